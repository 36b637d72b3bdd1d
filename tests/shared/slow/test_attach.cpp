// A debugger started on this process itself: the process then stays busy in
// one place for a while (seconds, by design) so that the debugger can attach.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "shared/libcxxutil/shell_standin.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/tempdir.h"

namespace {

TEST(DebuggerOnSelf, StartsAndWaitsForTheAttach) {
  h7ftest::TempDir dir;
  h7ftest::StandIn debugger(dir, "h7f-fake-debugger");
  EXPECT_TRUE(ut_attach_debugger_to_self("h7f-fake-debugger", "--attach"));
  EXPECT_EQ(debugger.recorded(), "[--attach][" + std::to_string(getpid()) + "]");
  EXPECT_FALSE(ut_attach_debugger_to_self("no-such-debugger-h7f", nullptr));
}

}  // namespace
