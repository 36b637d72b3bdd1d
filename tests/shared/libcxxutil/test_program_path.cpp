// Directory lookups (program, install and configuration directories) anchor
// on the start-up path. A real program records it in gen_init; this test
// program records only the path, so that message prefixes stay unchanged.
#include "support/program_path.h"

namespace {

const auto *const g_program_path = ::testing::AddGlobalTestEnvironment(new h7ftest::ProgramPath);

}  // namespace
