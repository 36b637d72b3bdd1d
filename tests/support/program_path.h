// Directory lookups (program, install and configuration directories) anchor
// on the start-up path. A real program records it in gen_init; a test
// program that needs the lookups records only the path (so that message
// prefixes stay unchanged) through this environment.
#pragma once

#include <gtest/gtest.h>

#include <climits>

#include "platform/plat.h"
#include "shared/indgeninit.h"

namespace h7ftest {

class ProgramPath : public ::testing::Environment {
 public:
  void SetUp() override {
    char exe[PATH_MAX];
    if (!gen_program_path && plat::executablePath(exe, sizeof exe) >= 0) gen_set_program_path(exe);
  }
};

}  // namespace h7ftest
