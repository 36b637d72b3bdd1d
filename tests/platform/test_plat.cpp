// The divisions of plat.h: raw descriptor calls, process facts, process exit
// and the environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/plat.h"
#include "platform/plat_fs.h"
#include "platform/plat_poll.h"
#include "support/child.h"

namespace {

TEST(PlatProcess, AliveMeansRunningAndNotEnded) {
  EXPECT_TRUE(plat::processAlive(plat::processId()));
  EXPECT_EQ(plat::processId(), static_cast<int>(getpid()));
  EXPECT_FALSE(plat::processAlive(0));
  EXPECT_FALSE(plat::processAlive(-1));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Ended but not waited for: a zombie is not alive.
  for (int i = 0; i < 2000 && plat::processAlive(child); ++i) usleep(1000);
  EXPECT_FALSE(plat::processAlive(child));
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(plat::processAlive(child));
  EXPECT_GE(plat::onlineProcessorCount(), 1);
  EXPECT_GT(plat::physicalMemoryBytes(), 0u);
}

TEST(PlatProcess, AliveWhateverTheProcessIsCalled) {
  // The name stands in parentheses in /proc and may hold ") Z " itself.
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "x) Z (y", 0, 0, 0);
    ssize_t w = write(ready[1], "r", 1);
    (void)w;
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
  EXPECT_EQ(name, "x) Z (y");
  EXPECT_TRUE(plat::processAlive(child));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

void sayGoodbye() { std::fputs("at exit\n", stdout); }

// exitProcess runs what was registered and flushes streams; exitImmediately
// runs nothing more, so buffered output is lost too.
TEST(PlatProcess, ExitWithAndWithoutAtExitRoutines) {
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    ASSERT_TRUE(plat::atProcessExit(sayGoodbye));
    std::fputs("buffered ", stdout);
    plat::exitProcess(7);
  });
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "buffered at exit\n");
  r = h7ftest::runInChild([] {
    ASSERT_TRUE(plat::atProcessExit(sayGoodbye));
    std::fputs("buffered ", stdout);
    plat::exitImmediately(8);
  });
  EXPECT_EQ(r.code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(plat::atProcessExit(nullptr));
}

TEST(PlatProcess, EnvironmentKeepsTheTextItIsGiven) {
  static char text[] = "H7F_PLAT_ENV=one";
  ASSERT_TRUE(plat::environmentPut(text));
  EXPECT_STREQ(plat::environmentValue("H7F_PLAT_ENV"), "one");
  std::memcpy(text + std::strlen("H7F_PLAT_ENV="), "two", 3);  // the text is the entry
  EXPECT_STREQ(plat::environmentValue("H7F_PLAT_ENV"), "two");
  static char removal[] = "H7F_PLAT_ENV";  // a name without "=" removes it
  EXPECT_TRUE(plat::environmentPut(removal));
  EXPECT_EQ(plat::environmentValue("H7F_PLAT_ENV"), nullptr);
  EXPECT_EQ(plat::environmentValue(nullptr), nullptr);
  EXPECT_FALSE(plat::environmentPut(nullptr));
}

TEST(PlatRawIo, CloseOnExecFlag) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(plat::setCloseOnExec(fds[0], true));
  EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(plat::setCloseOnExec(fds[0], false));
  EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(plat::setCloseOnExec(fds[0], true));
  EXPECT_FALSE(plat::setCloseOnExec(-1, true));
}

// Every close made by the layer changes the generation; nothing else does.
TEST(PlatRawIo, DescriptorGenerationCountsTheLayersCloses) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  uint32_t g = plat::descriptorGeneration();
  EXPECT_TRUE(plat::setCloseOnExec(fds[0], true));
  EXPECT_EQ(plat::descriptorGeneration(), g);
  EXPECT_EQ(plat::sys().close(fds[0]), 0);
  EXPECT_NE(plat::descriptorGeneration(), g);
  g = plat::descriptorGeneration();
  int wake = plat::wakeChannelCreate();
  ASSERT_GE(wake, 0);
  plat::wakeChannelClose(wake);
  EXPECT_NE(plat::descriptorGeneration(), g);
  g = plat::descriptorGeneration();
  void *dir = plat::dirOpen("/");
  ASSERT_NE(dir, nullptr);
  plat::dirClose(dir);
  EXPECT_NE(plat::descriptorGeneration(), g);
  g = plat::descriptorGeneration();
  ::close(fds[1]);  // outside the layer: not counted
  EXPECT_EQ(plat::descriptorGeneration(), g);
}

}  // namespace
