// Lock files between real processes: names, content, leftovers broken by a
// dead owner or by age, live owners never broken, hard failures, release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/plat.h"
#include "shared/gen_lockfile.h"
#include "shared/indgensys_start.h"
#include "shared/lock_holder.h"
#include "support/argv.h"
#include "support/child.h"
#include "support/message_capture.h"
#include "support/scoped.h"
#include "support/tempdir.h"

namespace {

using h7ftest::LockHolder;
using h7ftest::MessageCapture;
using h7ftest::TempDir;

// Helper program run as a real second process; its first argument picks what it does, such as
// "exit" or "lock".
const std::string kChild = H7F_child_spawn;

bool exists(const std::string &p) {
  // lstat does not follow links, so a dangling link in the lock's place still counts as existing.
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// This machine's identifier text, as a lock file of ours records it.
std::string disk_id() {
  TempDir dir;
  gen_lock_handle *h = nullptr;
  EXPECT_TRUE(gen_lockfile_simple(dir.file("probe").c_str(), &h, 0, -1));
  std::string content = TempDir::read(dir.file("probe.lock"));
  gen_unlockfile(h);
  // Drops the 8 bytes of pid and length in front and the terminating zero at the end, hence size
  // minus 9.
  return content.substr(8, content.size() - 9);
}

// A pid that no longer runs: a child that has ended and was waited for.
int32_t dead_pid() {
  h7ftest::Argv argv({kChild, "exit", "0"});
  int32_t h = 0;
  EXPECT_TRUE(gen_spawn_argv(nullptr, argv.get(), nullptr, &h, -1, -1, -1, 0, nullptr));
  int32_t code = -1;
  // The wait has to come before the pid is used: an ended child that nobody waited for still
  // occupies its pid and could pass for a live owner.
  gen_wait_processes(&code, false, -1, &h, 1);
  plat::processRelease(h);
  return h;
}

// Builds a lock file image: a 4-byte pid and a 4-byte length in native byte order, then the
// identifier and a zero. The length includes the zero, so "Disk1" is stored with length 6 and
// makes 14 bytes in all.
std::string content(uint32_t pid, const std::string &id) {
  std::string s(reinterpret_cast<const char *>(&pid), 4);
  uint32_t n = static_cast<uint32_t>(id.size() + 1);
  s.append(reinterpret_cast<const char *>(&n), 4);
  s += id;
  s += '\0';
  return s;
}

// Backdates a file by whole seconds. Call it after writing the file, because a write sets the
// modification time to now.
void age(const std::string &path, time_t seconds) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = time(nullptr) - seconds;
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

TEST(LockFile, NameContentAndRelease) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  std::filesystem::create_directories(dir.file("sub.d"));
  // The extension of the last path part is replaced by .lock, so a.b.c becomes a.b.lock. A
  // trailing slash, backslash or colon turns into an underscore, and a dot before it is kept:
  // sub.d/ becomes sub.d_.lock.
  struct Case {
    std::string path;
    std::string lock;
  } cases[] = {
      {dir.file("reg.txt"), dir.file("reg.lock")},
      {dir.file("reg"), dir.file("reg.lock")},
      {dir.file("a.b.c"), dir.file("a.b.lock")},
      {dir.file("sub/"), dir.file("sub_.lock")},
      {dir.file("sub\\"), dir.file("sub_.lock")},
      {dir.file("sub.d/"), dir.file("sub.d_.lock")},
      {dir.file("x:"), dir.file("x_.lock")},
      {dir.file("x.y:"), dir.file("x.y_.lock")},
  };
  for (const Case &c : cases) {
    gen_lock_handle *h = nullptr;
    // Starts as true so that the check below proves a successful call clears it.
    bool failed = true;
    ASSERT_TRUE(gen_lockfile(c.path.c_str(), &h, 0, -1, &failed)) << c.path;
    EXPECT_FALSE(failed);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->path(), c.lock);
    std::string id = TempDir::read(c.lock).substr(8);
    // Rebuilds the whole file from this process's pid and the identifier found in it, so the
    // length field and the terminator are checked along with the pid.
    EXPECT_EQ(TempDir::read(c.lock), content(static_cast<uint32_t>(getpid()), id.substr(0, id.size() - 1)));
    EXPECT_EQ(id.substr(0, 4), "Disk");
    EXPECT_TRUE(gen_unlockfile(h));
    EXPECT_FALSE(exists(c.lock)) << c.lock;
  }
  EXPECT_EQ(disk_id().find_first_not_of("Disk0123456789abcdef"), std::string::npos);

  // The same process cannot take a lock it holds; after release it can.
  gen_lock_handle *a = nullptr, *b = nullptr;
  ASSERT_TRUE(gen_lockfile_simple(dir.file("reg").c_str(), &a, 0, 60));
  EXPECT_FALSE(gen_lockfile_simple(dir.file("reg").c_str(), &b, 0, 60));
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(gen_unlockfile(a));
  ASSERT_TRUE(gen_lockfile_simple(dir.file("reg").c_str(), &b, 0, 60));
  EXPECT_TRUE(gen_unlockfile(b));

  EXPECT_FALSE(gen_unlockfile(nullptr));
  auto *bare = static_cast<gen_lock_handle *>(gen_calloc_hook(1, sizeof(gen_lock_handle) + 1));
  // 0 is a valid descriptor, so the zero-filled handle needs -1 to mean that no file is open.
  bare->fd = -1;
  EXPECT_FALSE(gen_unlockfile(bare));
}

TEST(LockFile, RelativePathReleasedFromAnotherDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("here"));
  std::filesystem::create_directories(dir.file("elsewhere"));
  // The lock path is built from the current directory, which the system reports with links
  // resolved, so the expected text has to be resolved too.
  std::string here = std::filesystem::canonical(dir.file("here"));
  gen_lock_handle *h = nullptr;
  {
    h7ftest::ScopedCwd in(here.c_str());
    ASSERT_TRUE(in.ok());
    // The relative name is made absolute when the lock is taken. If the handle kept "reg.txt" as
    // given, the release below would look in the wrong directory.
    ASSERT_TRUE(gen_lockfile_simple("reg.txt", &h, 0, 60));
  }
  EXPECT_EQ(h->path(), here + "/reg.lock");
  {
    h7ftest::ScopedCwd away(dir.file("elsewhere").c_str());
    ASSERT_TRUE(away.ok());
    EXPECT_TRUE(gen_unlockfile(h));
  }
  EXPECT_FALSE(exists(here + "/reg.lock"));
  gen_lock_handle *again = nullptr;
  // Taking the lock again by its absolute path shows that the release really freed it.
  EXPECT_TRUE(gen_lockfile_simple((here + "/reg.txt").c_str(), &again, 0, 60));
  EXPECT_TRUE(gen_unlockfile(again));
}

TEST(LockFile, AnotherProcessHoldsIt) {
  TempDir dir;
  std::string path = dir.file("reg.txt");
  // The large last number keeps the child holding the lock while the checks run; the holders
  // started with 0 just report what they got.
  LockHolder holder(kChild, path, 0, -1, 60000);
  ASSERT_EQ(holder.said(), "locked");
  int32_t owner = holder.pid();
  EXPECT_EQ(TempDir::read(dir.file("reg.lock")).substr(0, 4), std::string(reinterpret_cast<const char *>(&owner), 4));
  // A live owner's file is never broken, however old it looks.
  age(dir.file("reg.lock"), 120);
  MessageCapture messages;
  gen_lock_handle *h = nullptr;
  bool failed = true;
  EXPECT_FALSE(gen_lockfile(path.c_str(), &h, 0, 60, &failed));
  // A false result with failed cleared means that somebody else has the lock. HardFailures covers
  // the other kind of false, where failed is set.
  EXPECT_FALSE(failed);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(exists(dir.file("reg.lock")));
  EXPECT_EQ(messages.joined(), "");
  // A second process is refused too.
  LockHolder second(kChild, path, 0, 60, 0);
  EXPECT_EQ(second.said(), "busy");
}

TEST(LockFile, KilledOwnerIsBrokenInOneAttempt) {
  TempDir dir;
  std::string path = dir.file("reg.txt");
  LockHolder holder(kChild, path, 0, -1, 60000);
  ASSERT_EQ(holder.said(), "locked");
  holder.kill();
  ASSERT_TRUE(exists(dir.file("reg.lock")));  // nothing removed it
  MessageCapture messages;
  gen_lock_handle *h = nullptr;
  // A stale limit of -1 turns the age rule off, so the break can rest only on the owner's pid
  // being dead. That kind of break gives no warning, unlike one by age.
  ASSERT_TRUE(gen_lockfile_simple(path.c_str(), &h, 0, -1));
  EXPECT_EQ(messages.joined(), "");
  int32_t me = getpid();
  EXPECT_EQ(TempDir::read(dir.file("reg.lock")).substr(0, 4), std::string(reinterpret_cast<const char *>(&me), 4));
  EXPECT_TRUE(gen_unlockfile(h));
  EXPECT_FALSE(exists(dir.file("reg.lock.lock")));  // the guard is gone again
}

TEST(LockFile, LeftoverOfADeadProcess) {
  TempDir dir;
  std::string id = disk_id();
  std::string upper = id;
  // Upper-cases the whole identifier, "Disk" included. The cast matters because toupper is
  // undefined for negative char values.
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int32_t dead = dead_pid();
  // Age plays no part here, so pid and identifier decide. A pid says nothing about a process on
  // another machine, so that row stays locked even though the number is dead here. The parent's
  // pid stands for a live owner other than this process.
  struct Case {
    const char *what;
    std::string file;
    bool broken;
  } cases[] = {
      {"this machine", content(static_cast<uint32_t>(dead), id), true},
      {"letter case of the digits", content(static_cast<uint32_t>(dead), upper), true},
      {"another machine", content(static_cast<uint32_t>(dead), "Disk1"), false},
      {"a live process", content(static_cast<uint32_t>(getppid()), id), false},
  };
  for (const Case &c : cases) {
    std::string lock = dir.write("reg.lock", c.file);
    gen_lock_handle *h = nullptr;
    bool failed = true;
    EXPECT_EQ(gen_lockfile(dir.file("reg").c_str(), &h, 0, -1, &failed), c.broken) << c.what;
    EXPECT_FALSE(failed) << c.what;
    if (h) {
      EXPECT_TRUE(gen_unlockfile(h));
    }
    // Clears the file that an unbroken case leaves behind. After a broken one the release has
    // already removed it, and remove does not mind a missing file.
    std::filesystem::remove(lock);
  }
}

TEST(LockFile, GuardHeldElsewhereDefersTheBreak) {
  TempDir dir;
  // Another process is already breaking the leftover: it holds the guard.
  LockHolder guard(kChild, dir.file("reg.lock._rlock"), 0, -1, 60000);
  ASSERT_EQ(guard.said(), "locked");
  // The guard is itself an ordinary lock: the extension "_rlock" is replaced by the usual rule,
  // which gives reg.lock.lock.
  ASSERT_TRUE(exists(dir.file("reg.lock.lock")));
  std::string lock = dir.write("reg.lock", content(static_cast<uint32_t>(dead_pid()), disk_id()));
  // The owner is dead and the file is far past the limit of 60, so both rules would allow the
  // break and only the held guard prevents it.
  age(lock, 1000);
  gen_lock_handle *h = nullptr;
  bool failed = true;
  EXPECT_FALSE(gen_lockfile(dir.file("reg").c_str(), &h, 0, 60, &failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(exists(lock));
}

TEST(LockFile, FifoInItsPlaceIsBusyNotAWaitForEver) {
  // Anyone who can write beside the path can put a FIFO there: looking at it
  // must not wait for a writer that never comes.
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("reg.lock").c_str(), 0600), 0);
  h7ftest::ChildResult r = h7ftest::runInChild([&] {
    alarm(5);  // ends the child that would hang
    gen_lock_handle *h = nullptr;
    bool failed = true;
    bool locked = gen_lockfile(dir.file("reg").c_str(), &h, 0, -1, &failed);
    // Not locked and not failed: the FIFO is treated like a lock held by somebody else.
    std::printf("%d %d\n", locked, failed);
  });
  // If the alarm fires, the child ends by a signal and not by an exit, and this check reports it.
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.out, "0 0\n");
  EXPECT_TRUE(exists(dir.file("reg.lock")));
}

TEST(LockFile, AgeBreaksLeftovers) {
  TempDir dir;
  std::string lock = dir.file("reg.lock");
  int32_t dead = dead_pid();
  // Just the pid, without length or identifier, so the file does not say which machine its owner
  // ran on.
  std::string pid_only(reinterpret_cast<const char *>(&dead), 4);
  // Without a usable identifier a dead pid is not enough, and the break waits for the age limit.
  // The warning names the pid and the exact age when four bytes can be read, otherwise just the
  // limit. A fresh empty file is left alone, since its owner may not have written to it yet.
  struct Case {
    const char *what;
    std::string file;
    time_t age;
    bool broken;
    std::string message;
  } cases[] = {
      {"shorter than a pid", "ab", 61, true,
       "W:Breaking lock on " + lock + ". It is more than 60 seconds old.\n"},
      {"a pid and no length", pid_only + "xy", 61, true,
       "W:Breaking lock from pid " + std::to_string(dead) + ", on " + lock + ". It is 61 seconds old.\n"},
      {"a length of 0", pid_only + std::string(4, '\0'), 100, true,
       "W:Breaking lock from pid " + std::to_string(dead) + ", on " + lock + ". It is 100 seconds old.\n"},
      {"another machine", content(static_cast<uint32_t>(dead), "Disk1"), 61, true,
       "W:Breaking lock from pid " + std::to_string(dead) + ", on " + lock + ". It is 61 seconds old.\n"},
      {"empty, fresh", "", 0, false, ""},
  };
  for (const Case &c : cases) {
    dir.write("reg.lock", c.file);
    // Has to follow the write, which would otherwise make the file new again.
    age(lock, c.age);
    MessageCapture messages;
    gen_lock_handle *h = nullptr;
    EXPECT_EQ(gen_lockfile_simple(dir.file("reg").c_str(), &h, 0, 60), c.broken) << c.what;
    EXPECT_EQ(messages.joined(), c.message) << c.what;
    if (h) {
      EXPECT_TRUE(gen_unlockfile(h));
    }
    std::filesystem::remove(lock);
  }
}

TEST(LockFile, StaleLimitIsExclusive) {
  TempDir dir;
  std::string lock = dir.file("reg.lock");
  // An owner on another machine cannot be checked by pid, which leaves age as the only reason to
  // break this file.
  std::string other = content(1, "Disk1");
  // Exactly the limit old: left alone (the check is repeated should the clock
  // have passed a second boundary meanwhile).
  for (int tries = 0; tries < 5; ++tries) {
    dir.write("reg.lock", other);
    time_t before = time(nullptr);
    age(lock, 60);
    gen_lock_handle *h = nullptr;
    bool locked = gen_lockfile_simple(dir.file("reg").c_str(), &h, 0, 60);
    // If the second changed during the call, the file may have been 61 seconds old when it was
    // looked at and either answer is right. The round is dropped, with the lock released if it was
    // taken.
    if (time(nullptr) != before) {
      if (h) gen_unlockfile(h);
      continue;
    }
    EXPECT_FALSE(locked);
    EXPECT_TRUE(exists(lock));
    break;
  }
  // One second past the limit is enough: 61 is greater than 60, while 60 is not.
  age(lock, 61);
  MessageCapture messages;
  gen_lock_handle *h = nullptr;
  EXPECT_TRUE(gen_lockfile_simple(dir.file("reg").c_str(), &h, 0, 60));
  EXPECT_TRUE(gen_unlockfile(h));
  // Without a stale limit an old leftover of another machine stays.
  dir.write("reg.lock", other);
  age(lock, 100000);
  EXPECT_FALSE(gen_lockfile_simple(dir.file("reg").c_str(), &h, 0, -1));
}

TEST(LockFile, HardFailures) {
  TempDir dir;
  MessageCapture messages;
  gen_lock_handle *h = nullptr;
  // Starts as false, the reverse of the other tests, so that the check proves a hard failure sets
  // it.
  bool failed = false;
  EXPECT_FALSE(gen_lockfile(dir.file("no/such/dir/reg").c_str(), &h, -1, 60, &failed));
  EXPECT_TRUE(failed);
  EXPECT_EQ(h, nullptr);

  // A full disk.
  plat::sys().open = [](const char *, int, mode_t) -> int {
    errno = ENOSPC;
    return -1;
  };
  failed = false;
  EXPECT_FALSE(gen_lockfile(dir.file("reg").c_str(), &h, -1, 60, &failed));
  // Undone straight after the call, because the replacement affects the whole process and would
  // break later opens through the same table.
  plat::resetSys();
  EXPECT_TRUE(failed);

  // A leftover that cannot be removed (a directory in the lock file's place).
  std::filesystem::create_directories(dir.file("reg.lock"));
  age(dir.file("reg.lock"), 1000);
  failed = false;
  EXPECT_FALSE(gen_lockfile(dir.file("reg").c_str(), &h, -1, 60, &failed));
  EXPECT_TRUE(failed);
  // Two messages are expected: the break is announced before the removal is tried, and the failed
  // removal is reported with its error number. On Linux, unlinking a directory gives 21, EISDIR.
  EXPECT_EQ(messages.joined(), "W:Breaking lock on " + dir.file("reg.lock") + ". It is more than 60 seconds old.\n\n"
                               "W:Unable to remove stale lock file: " + dir.file("reg.lock") + " (errno=21)");
}

TEST(LockFile, HeldLocksAreReleasedAtExit) {
  TempDir dir;
  // The exit release gives nothing back (memory included): leak checking is
  // off in that child.
  h7ftest::ChildResult r = h7ftest::runProgram({kChild, "lock", dir.file("a"), "0", "-1", "0"},
                                               {{"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(r.out, "locked\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(exists(dir.file("a.lock")));
}

TEST(LockFile, ForkedCopyLeavesTheParentsLockAtItsExit) {
  // A host that forks may let the copy run the exit handlers (exit instead of
  // _exit after a failed exec): the copy shares the held file, yet the lock
  // stays the parent's.
  TempDir dir;
  std::string path = dir.file("reg.txt");
  gen_lock_handle *h = nullptr;
  ASSERT_TRUE(gen_lockfile_simple(path.c_str(), &h, 0, -1));
  // The copy inherits both the list of held locks and the open descriptor, so the release has to
  // tell the owner from a copy.
  pid_t copy = fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    gen_unlock_all_file_locks();  // what its exit would run
    // Leaves without running the exit handlers inherited from the test program.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(exists(dir.file("reg.lock")));
  // The file still being there does not prove that the lock still holds, so a separate process
  // tries to take it. Its limit of 60 does not matter, as the parent is alive.
  LockHolder other(kChild, path, 0, 60, 0);
  EXPECT_EQ(other.said(), "busy");
  EXPECT_TRUE(gen_unlockfile(h));
  EXPECT_FALSE(exists(dir.file("reg.lock")));
}

}  // namespace
