/*
 * Waits on descriptors with poll and builds wake-ups from eventfds. Signalling a channel adds to
 * its counter, which makes it readable to any poll that includes it, and draining reads it back to
 * empty. The alert channel is one such eventfd kept in gAlertFd: alertPrepare makes it once,
 * alertWake signals it, and alertableWait polls and drains it.
 */
#include "platform/plat_poll.h"

#include "platform/plat.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace plat {

// ---- 1. Wait sets and the wait ---------------------------------------------
static_assert(sizeof(WaitFd) == sizeof(struct pollfd), "WaitFd is handed to poll as it is");
static_assert(offsetof(WaitFd, fd) == offsetof(struct pollfd, fd), "layout of WaitFd");
static_assert(offsetof(WaitFd, events) == offsetof(struct pollfd, events), "layout of WaitFd");
static_assert(offsetof(WaitFd, revents) == offsetof(struct pollfd, revents), "layout of WaitFd");
static_assert(kWaitIn == POLLIN && kWaitPri == POLLPRI && kWaitOut == POLLOUT &&
                  kWaitErr == POLLERR && kWaitHup == POLLHUP && kWaitNval == POLLNVAL &&
                  kWaitRdHup == POLLRDHUP,
              "kWait bits are the poll bits");

int waitFds(WaitFd *fds, size_t count, int timeoutMs) {
  if (timeoutMs < 0) timeoutMs = -1;
  return ::poll(reinterpret_cast<struct pollfd *>(fds), static_cast<nfds_t>(count), timeoutMs);
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  // Splitting keeps tv_nsec below one second, as nanosleep requires: 1500 ms becomes 1 s and
  // 500000000 ns.
  struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the unslept rest in left, so the next round sleeps only what
  // remains.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void yieldThread() { ::sched_yield(); }

// ---- 2. Blocking mode --------------------------------------------------------
bool setBlocking(int fd, bool blocking) {
  if (fd < 0) return false;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (want == flags) return true;
  return ::fcntl(fd, F_SETFL, want) == 0;
}

bool isBlocking(int fd) {
  if (fd < 0) return false;
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// ---- 3. Wake channels ------------------------------------------------------
int wakeChannelCreate() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void wakeChannelClose(int fd) {
  if (fd >= 0) closeDescriptor(fd);
}

bool wakeChannelSignal(int fd) {
  if (fd < 0) return false;
  // A signal handler may call this between a failed call and the interrupted code's look at errno,
  // so the old value is put back.
  int saved = errno;
  uint64_t one = 1;
  ssize_t r;
  do {
    // An eventfd takes exactly eight bytes and adds them to its counter; signals sent before a
    // drain merge into one readable state.
    r = ::write(fd, &one, sizeof one);
  } while (r < 0 && errno == EINTR);
  errno = saved;
  return r == static_cast<ssize_t>(sizeof one);
}

int wakeChannelDrain(int fd) {
  if (fd < 0) return 0;
  int reads = 0;
  // Large enough for an eventfd counter, and for a pipe handed in as a window.
  unsigned char buf[64];
  for (;;) {
    // A descriptor handed in as a window may be in blocking mode: read only
    // what is there, never wait for more.
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & POLLIN) == 0) return reads;
    ssize_t r = ::read(fd, buf, sizeof buf);
    // An eventfd read resets the whole counter, so three signals count as one read; a pipe holding
    // 100 bytes takes two, 64 and then 36.
    if (r > 0) {
      ++reads;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return reads;
  }
}

// ---- 4. The alert channel ----------------------------------------------------
namespace {
// Written once by the loop thread, read by signal handlers.
volatile int gAlertFd = -1;
}  // namespace

void alertPrepare() {
  if (gAlertFd < 0) gAlertFd = wakeChannelCreate();
}

void alertWake() { wakeChannelSignal(gAlertFd); }

void alertableWait() {
  alertPrepare();
  WaitFd w = {gAlertFd, kWaitIn, 0};
  // Without a channel the count is 0, and poll then returns only when a signal handler runs.
  int r = waitFds(&w, gAlertFd >= 0 ? 1 : 0, -1);
  if (r > 0) wakeChannelDrain(gAlertFd);
}

}  // namespace plat
