// Lock waits that take seconds by design: a waiter against a live holder, a
// waiter that gets the lock once its holder ends, and processes contending for
// one lock without ever holding it together.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/plat_proc.h"
#include "shared/gen_lockfile.h"
#include "shared/indgensys_start.h"
#include "shared/lock_holder.h"
#include "support/argv.h"
#include "support/tempdir.h"

namespace {

using h7ftest::Argv;
using h7ftest::LockHolder;
using h7ftest::TempDir;

const std::string kChild = H7F_child_spawn;

TEST(LockWait, LiveHolderOutlastsTheWait) {
  TempDir dir;
  LockHolder holder(kChild, dir.file("reg"), 0, 60, 60000);
  ASSERT_EQ(holder.said(), "locked");
  gen_lock_handle *h = nullptr;
  bool failed = true;
  EXPECT_FALSE(gen_lockfile(dir.file("reg").c_str(), &h, 2, 60, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(h, nullptr);
}

TEST(LockWait, WaiterGetsTheLockWhenItsHolderEnds) {
  TempDir dir;
  // The holder ends by itself after a second and a half; its exit releases.
  LockHolder holder(kChild, dir.file("reg"), 0, 60, 1500);
  ASSERT_EQ(holder.said(), "locked");
  gen_lock_handle *h = nullptr;
  bool failed = true;
  ASSERT_TRUE(gen_lockfile(dir.file("reg").c_str(), &h, 20, 60, &failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(gen_unlockfile(h));
  holder.waitForEnd();

  // A second process waits for this one in the same way.
  gen_lock_handle *mine = nullptr;
  ASSERT_TRUE(gen_lockfile_simple(dir.file("reg").c_str(), &mine, 0, 60));
  Argv argv({kChild, "lock", dir.file("reg"), "20", "60", "0"});
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  int32_t waiter = 0;
  ASSERT_TRUE(gen_spawn_argv(nullptr, argv.get(), nullptr, &waiter, -1, fds[1], -1, 0, nullptr));
  close(fds[1]);
  int32_t code = -1;
  EXPECT_EQ(gen_wait_processes(&code, false, 500, &waiter, 1), 0);  // still waiting
  EXPECT_TRUE(gen_unlockfile(mine));
  char said[16] = {0};
  EXPECT_EQ(read(fds[0], said, sizeof said - 1), 7);
  EXPECT_STREQ(said, "locked\n");
  close(fds[0]);
  EXPECT_EQ(gen_wait_processes(&code, false, -1, &waiter, 1), waiter);
  plat::processRelease(waiter);
}

TEST(LockWait, ContendersNeverOverlap) {
  TempDir dir;
  std::string marker = dir.file("inside");
  Argv argv({kChild, "cycle", dir.file("reg"), "25", marker});
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::vector<int32_t> children(4, 0);
  for (int32_t &c : children)
    ASSERT_TRUE(gen_spawn_argv(nullptr, argv.get(), nullptr, &c, -1, fds[1], -1, 0, nullptr));
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(out, "done\ndone\ndone\ndone\n");
  for (int32_t c : children) {
    int32_t code = -1;
    EXPECT_EQ(gen_wait_processes(&code, false, -1, &c, 1), c);
    EXPECT_EQ(code, 0);
    plat::processRelease(c);
  }
}

}  // namespace
