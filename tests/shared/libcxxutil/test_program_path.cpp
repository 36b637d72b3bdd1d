// Directory lookups (program, install and configuration directories) anchor
// on the start-up path. A real program records it in gen_init; this test
// program records only the path, so that message prefixes stay unchanged.
#include <gtest/gtest.h>

#include <climits>

#include "platform/plat.h"
#include "shared/indgeninit.h"

namespace {

class ProgramPath : public ::testing::Environment {
 public:
  void SetUp() override {
    char exe[PATH_MAX];
    if (!gen_program_path && plat::executablePath(exe, sizeof exe) >= 0) gen_set_program_path(exe);
  }
};

const auto *const g_program_path = ::testing::AddGlobalTestEnvironment(new ProgramPath);

}  // namespace
