// Descriptor event sets over real pipes and socket pairs, descriptor numbers
// above select's 1024 included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "shared/gen_fdset.h"

namespace {

// Drives a descriptor event set through its cycle of reset, add, select and result query, over
// real socket pairs. Pair and Set own the descriptors and the set's storage and release them at
// scope end. The wait helper turns milliseconds into the timeval that the select call takes.
// Select rewrites the lists it is given, so a test that waits again first resets the set and adds
// its descriptors anew.
struct Pair {
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    close(fd[0]);
    close(fd[1]);
  }
  int fd[2];
};

struct Set {
  // The initializer of s zeroes it before this body runs, so reset meets null pointers and not
  // garbage.
  Set() { gen_fdset_reset(&s); }
  ~Set() { gen_fdset_free(&s); }
  gen_fdset s{};
};

int wait(gen_fdset *s, long ms) {
  // Whole seconds and the rest in microseconds: 1500 ms gives {1, 500000}.
  struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
  return gen_fdset_select(s, &tv);
}

TEST(FdSet, ResultsPerDescriptor) {
  Pair quiet, busy;
  ASSERT_EQ(write(busy.fd[1], "x", 1), 1);
  Set set;
  // busy.fd[0] is readable and writable; quiet.fd[0] only writable.
  gen_fdset_add(busy.fd[0], &set.s, GEN_FDSET_READ | GEN_FDSET_WRITE | GEN_FDSET_ERROR);
  gen_fdset_add(quiet.fd[0], &set.s, GEN_FDSET_READ | GEN_FDSET_WRITE);
  EXPECT_EQ(set.s.max_fd_plus_1, std::max(busy.fd[0], quiet.fd[0]) + 1);
  EXPECT_EQ(wait(&set.s, 1000), 3);  // entries ready: busy read, busy write, quiet write
  EXPECT_EQ(gen_fdset_result(busy.fd[0], &set.s, 3), 3);
  // The last argument masks the answer: the ready bits are 3, so asking for 4 alone gives 0.
  EXPECT_EQ(gen_fdset_result(busy.fd[0], &set.s, 4), 0);
  EXPECT_EQ(gen_fdset_result(quiet.fd[0], &set.s, 7), GEN_FDSET_WRITE);
  EXPECT_EQ(gen_fdset_result(busy.fd[1], &set.s, 7), 0);  // never added
  // The lists keep only what was ready.
  EXPECT_EQ(set.s.read_set->count, 1u);
  EXPECT_EQ(set.s.read_set->slot()[0], busy.fd[0]);
  EXPECT_EQ(set.s.write_set->count, 2u);
  EXPECT_EQ(set.s.error_set->count, 0u);

  // A closed peer makes the reader readable (its read gives the end).
  gen_fdset_reset(&set.s);
  gen_fdset_add(quiet.fd[0], &set.s, GEN_FDSET_READ);
  close(quiet.fd[1]);
  // Puts a live descriptor back in the slot, since the destructor would otherwise close the old
  // number a second time.
  quiet.fd[1] = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(wait(&set.s, 1000), 1);
  EXPECT_EQ(gen_fdset_result(quiet.fd[0], &set.s, GEN_FDSET_READ), GEN_FDSET_READ);
}

TEST(FdSet, TimeoutClearsEarlierResults) {
  Pair p;
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  Set set;
  gen_fdset_add(p.fd[0], &set.s, GEN_FDSET_READ);
  EXPECT_EQ(wait(&set.s, 0), 1);
  char c;
  // Drains the single byte so that the second wait has nothing to report and must run into its
  // timeout.
  ASSERT_EQ(read(p.fd[0], &c, 1), 1);
  gen_fdset_reset(&set.s);
  gen_fdset_add(p.fd[0], &set.s, GEN_FDSET_READ);
  EXPECT_EQ(wait(&set.s, 10), 0);
  EXPECT_EQ(gen_fdset_result(p.fd[0], &set.s, 7), 0);
}

TEST(FdSet, DescriptorAboveSelectLimit) {
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Only the soft limit is raised, and only when the hard limit allows it. The duplicate below
  // needs a limit above 1500.
  if (lim.rlim_cur < 2000 && lim.rlim_max >= 2000) {
    struct rlimit raised = {2000, lim.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  Pair p;
  int high = fcntl(p.fd[0], F_DUPFD_CLOEXEC, 1500);
  ASSERT_GE(high, 1500) << "the descriptor limit could not be raised";
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  Set set;
  gen_fdset_add(high, &set.s, GEN_FDSET_READ);
  EXPECT_EQ(set.s.max_fd_plus_1, high + 1);
  EXPECT_EQ(wait(&set.s, 1000), 1);
  EXPECT_EQ(gen_fdset_result(high, &set.s, GEN_FDSET_READ), GEN_FDSET_READ);
  close(high);
  setrlimit(RLIMIT_NOFILE, &lim);
}

TEST(FdSet, ListsAndMapGrow) {
  // Sized at construction so that no Pair is ever copied; a copy's destructor would close
  // descriptors still in use.
  std::vector<Pair> pairs(40);
  Set set;
  EXPECT_EQ(set.s.read_capacity, 64);
  // 80 entries (two per descriptor) grow the read list past 64.
  for (Pair &p : pairs) {
    // The same descriptor is added twice on purpose: the list keeps both entries, while the map
    // holds one per descriptor, hence 80 against 40 below.
    gen_fdset_add(p.fd[0], &set.s, GEN_FDSET_READ);
    gen_fdset_add(p.fd[0], &set.s, GEN_FDSET_READ);
    ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  }
  EXPECT_EQ(set.s.read_capacity, 128);
  EXPECT_EQ(set.s.read_set->count, 80u);
  EXPECT_EQ(wait(&set.s, 1000), 80);
  // Forty distinct descriptors took the map from 16 buckets through 32 to 64
  // without losing one.
  EXPECT_EQ(set.s.result->bucket_count, 64);
  EXPECT_EQ(set.s.result->entry_count, 40);
  for (Pair &p : pairs) EXPECT_EQ(gen_fdset_result(p.fd[0], &set.s, 7), GEN_FDSET_READ);

  // Entries of a cleared map are reused, not allocated again.
  gen_fdset_reset(&set.s);
  EXPECT_EQ(set.s.result->entry_count, 0);
  EXPECT_EQ(set.s.read_set->count, 0u);
  gen_fdset_add(pairs[0].fd[0], &set.s, GEN_FDSET_READ);
  // All forty sockets still hold an unread byte, but only the first was added again, so a result
  // for the second could only be a stale one.
  EXPECT_EQ(wait(&set.s, 1000), 1);
  EXPECT_EQ(gen_fdset_result(pairs[0].fd[0], &set.s, 1), 1);
  EXPECT_EQ(gen_fdset_result(pairs[1].fd[0], &set.s, 1), 0);
}

// One descriptor more than the 16 starting buckets must double the map to 32. An idle socket with
// buffer space is writable, so each of the 17 entries counts as ready.
TEST(FdSet, SeventeenthDescriptorGrowsTheMap) {
  std::vector<Pair> pairs(17);
  Set set;
  for (Pair &p : pairs) gen_fdset_add(p.fd[0], &set.s, GEN_FDSET_WRITE);
  EXPECT_EQ(wait(&set.s, 1000), 17);
  EXPECT_EQ(set.s.result->bucket_count, 32);
  for (Pair &p : pairs) EXPECT_EQ(gen_fdset_result(p.fd[0], &set.s, GEN_FDSET_WRITE), GEN_FDSET_WRITE);
}

TEST(FdSet, ClosedDescriptorFailsTheWait) {
  Pair p;
  // Duplicating and then closing yields a number that was valid a moment ago and now names no open
  // descriptor.
  int gone = dup(p.fd[0]);
  close(gone);
  Set set;
  gen_fdset_add(p.fd[0], &set.s, GEN_FDSET_WRITE);
  gen_fdset_add(gone, &set.s, GEN_FDSET_READ);
  errno = 0;
  // The other descriptor is writable, yet one bad entry must fail the whole wait rather than be
  // skipped.
  EXPECT_LT(wait(&set.s, 100), 0);
  EXPECT_EQ(errno, EBADF);
}

TEST(FdSet, NoDescriptorIsASleep) {
  Set set;
  EXPECT_EQ(set.s.max_fd_plus_1, 0);
  EXPECT_EQ(wait(&set.s, 20), 0);
}

}  // namespace
