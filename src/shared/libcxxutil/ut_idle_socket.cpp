// The blocking part of a loop step: socket registration, the wait over
// sockets, waitable handles and the window's queue, the readiness pass and
// the dispatch of what was found.
//
// Readiness is always established by a zero-timeout poll of its own; the
// wait only wakes the step. The socket table walk stays open for the whole
// step, so a nested step run from a callback never compacts under it.
//
// A registration makes the socket non-blocking. Asking the kernel for every
// socket on every step would cost a system call per socket per step, so each
// slot remembers the descriptor it made non-blocking (its table word holds
// the number + 1). The mark holds while the slot's listener names the same
// number and no descriptor was closed through the platform layer since the
// marks were made (the number could then name a new socket): a new slot, a
// listener whose socket changed, every socket after any such close, and a
// marked number the wait finds closed are asked again. Sockets that go back
// to blocking mode after each wait are made non-blocking on every step. As
// with the notification registration this stands for, which refuses to make
// a registered socket blocking, a marked socket's mode is not checked again
// for changes made behind the step's back.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/plat.h"
#include "platform/plat_poll.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_idle_step.h"
#include "shared/libcxxutil/ut_vxrlog.h"

namespace {

// Network-event masks of a registration; only their presence matters here.
constexpr int kMaskRead = 9;    // readable or a connection to accept
constexpr int kMaskWrite = 2;
constexpr int kMaskExcept = 4;  // out-of-band data
constexpr int kMaskClose = 0x20;

short waitEventsOf(int mask) {
  short ev = 0;
  if (mask & kMaskRead) ev |= plat::kWaitIn;
  if (mask & kMaskWrite) ev |= plat::kWaitOut;
  if (mask & kMaskExcept) ev |= plat::kWaitPri;
  if (mask & kMaskClose) ev |= plat::kWaitRdHup;
  return ev;
}

// A descriptor number that can go to the kernel, or -1.
int asFd(int64_t value) { return (value >= 0 && value <= INT_MAX) ? static_cast<int>(value) : -1; }

// Wait records of one step: the descriptors, the table slot each stands for
// and whether its socket goes back to blocking mode after the wait. One block
// from the allocation hooks, kept by the notifier between steps.
struct WaitBuffer {
  void *block = nullptr;
  int32_t cap = 0;
  int32_t count = 0;
  plat::WaitFd *fds = nullptr;
  int32_t *slots = nullptr;
  uint8_t *restore = nullptr;

  static size_t bytesFor(int32_t n) {
    return static_cast<size_t>(n) * (sizeof(plat::WaitFd) + sizeof(int32_t) + 1);
  }
  void bind(void *b, int32_t n) {
    block = b;
    cap = n;
    fds = static_cast<plat::WaitFd *>(b);
    slots = reinterpret_cast<int32_t *>(fds + n);
    restore = reinterpret_cast<uint8_t *>(slots + n);
  }
  void push(int fd, short events, int32_t slot, bool restoreAfter) {
    if (count == cap) {
      int32_t grown = cap ? cap * 2 : 32;
      WaitBuffer old = *this;
      bind(gen_calloc_hook(1, bytesFor(grown)), grown);
      if (old.block) {
        std::memcpy(fds, old.fds, static_cast<size_t>(count) * sizeof(plat::WaitFd));
        std::memcpy(slots, old.slots, static_cast<size_t>(count) * sizeof(int32_t));
        std::memcpy(restore, old.restore, static_cast<size_t>(count));
        gen_free_hook(old.block);
      }
    }
    fds[count] = plat::WaitFd{fd, events, 0};
    slots[count] = slot;
    restore[count] = restoreAfter ? 1 : 0;
    ++count;
  }
};

void printWaitFailed(int err) { std::fprintf(stderr, "Wait failed: %s\n", std::strerror(err)); }

}  // namespace

int drainSocketMessages(IdleWindow window) {
  plat::wakeChannelDrain(asFd(window));
  return 0;
}

void IdleNotifier::notifySocketActivity(int timeout, bool dispatch, bool nestedOnly) {
  UT_LOG_SPAM_SCOPE("void IdleNotifier::notifySocketActivity(signed int, bool, bool)");
  StepScope step(this);
  int T = timeout;
  bool pending = false;

  if (dispatch) {
    if (dispatchPending()) return;
    if (KSwitch_GetValue(&FixSocketActivityStarvation) && dispatchSignalled()) T = 0;
  } else if (hasPendingSocketWork()) {
    T = 0;
  }
  if (T > 0) {
    int t = msUntilNextTimer(nestedOnly);
    if (t >= 0 && t < T) T = t;
  }
  if (!dispatch && T <= 0 && !_always_poll) return;

  SocketListenerTable &sockets = _socket_listeners;
  sockets.openWalk();

  if (_sockwin == kNoIdleWindow) {
    int fd = plat::wakeChannelCreate();
    UT_IDLE_ASSERT(fd >= 0, "_sockwin != NULL");
    _sockwin = fd;
    UT_IDLE_ASSERT(_created_sockwin == kNoIdleWindow, "_created_sockwin == (HWND)0xffffffff");
    _created_sockwin = _sockwin;
  }

  // This step's records; a nested step started from a callback makes its own.
  WaitBuffer wb;
  if (_wait_scratch) wb.bind(_wait_scratch, _wait_scratch_cap);
  _wait_scratch = nullptr;
  _wait_scratch_cap = 0;

  // Registration: interests of valid sockets go into the wait (the socket
  // becomes non-blocking, as a registration for notifications makes it);
  // pseudo-sockets are ready at once.
  const uint32_t generation = plat::descriptorGeneration();
  const bool numbersReused = generation != _blocking_generation;  // marks may be stale
  _blocking_generation = generation;
  for (int32_t i = 0; i < sockets.len; ++i) {
    SocketListener *l = sockets.listeners[i];
    if (!l) continue;
    int mask = 0;
    if (l->wantsWrite()) {
      if (l->isSocketValid()) {
        mask |= kMaskWrite;
      } else {
        sockets.flags[kWritePending][i] = 1;
        T = 0;
        pending = true;
      }
    }
    if (l->wantsExcept()) {
      if (l->isSocketValid()) {
        mask |= kMaskExcept;
      } else {
        sockets.flags[kExceptPending][i] = 1;
        T = 0;
        pending = true;
      }
    }
    if (l->wantsRead()) {
      if (l->isSocketValid()) {
        mask |= kMaskRead;
      } else {
        sockets.flags[kReadPending][i] = 1;
        T = 0;
        pending = true;
      }
    }
    if (l->hasBufferedWork()) {
      T = 0;
      pending = true;
    }
    if (mask != 0) {
      mask |= kMaskClose;
      if (l->isSocketValid()) {
        bool restoreAfter = l->restoreBlocking();
        int fd = l->getSocket();
        uint32_t &mark = sockets.words[i];
        bool marked = fd >= 0 && !restoreAfter && !numbersReused && mark == static_cast<uint32_t>(fd) + 1u;
        if (!marked) {
          mark = 0;
          // A descriptor that cannot be registered takes no part in the wait.
          if (!plat::setBlocking(fd, false)) continue;
          if (!restoreAfter) mark = static_cast<uint32_t>(fd) + 1u;
        }
        wb.push(fd, waitEventsOf(mask), i, restoreAfter);
      }
    }
  }
  int32_t socketCount = wb.count;

  // Handles of the active object listeners, in table order.
  ObjectListenerTable &objects = _object_listeners;
  bool badHandle = false;
  for (int32_t k = 0; k < objects.len; ++k) {
    ObjectListener *o = objects.listeners[k];
    if (!o || !o->isActive()) continue;
    int fd = asFd(o->getHandle());
    if (fd < 0) badHandle = true;
    wb.push(fd, plat::kWaitIn, k, false);
  }
  int32_t handleCount = wb.count - socketCount;
  wb.push(asFd(_sockwin), plat::kWaitIn, -1, false);

  int r;
  int err = 0;
  if (badHandle) {
    // An invalid handle fails the whole wait, at once.
    r = -1;
    err = EBADF;
  } else {
    r = plat::waitFds(wb.fds, static_cast<size_t>(wb.count), T);
    if (r < 0) err = errno;
  }

  // Sockets that asked for it are blocking again before any callback runs,
  // most recently registered first. A marked descriptor that the wait found
  // closed is asked about again next time.
  for (int32_t j = socketCount - 1; j >= 0; --j) {
    if (wb.restore[j]) plat::setBlocking(wb.fds[j].fd, true);
    if (r > 0 && (wb.fds[j].revents & plat::kWaitNval)) sockets.words[wb.slots[j]] = 0;
  }

  if (r < 0) {
    if (err != EINTR) printWaitFailed(err);  // EINTR: a signal handler ran inside the wait
  } else if (r > 0) {
    int32_t first = -1;
    bool invalid = false;
    for (int32_t j = socketCount; j < socketCount + handleCount; ++j) {
      short re = wb.fds[j].revents;
      if (re & plat::kWaitNval)
        invalid = true;
      else if (first < 0 && (re & (plat::kWaitIn | plat::kWaitHup | plat::kWaitErr)))
        first = j;
    }
    if (invalid) {
      printWaitFailed(EBADF);
    } else if (first >= 0 &&
               (KSwitch_GetValue(&FixNotifySocketActivityObjectSignal) ||
                first - socketCount < handleCount - 1)) {
      int32_t k = wb.slots[first];
      if (k < objects.len && objects.listeners[k]) {
        objects.flags[0][k] = 1;
        pending = true;
      }
    } else if (_drain_callback) {
      _drain_callback(_sockwin);
    }
  }
  // The message pumps of the notification and timer windows have nothing to
  // dispatch here: the window's queue only ever wakes the wait.

  // Readiness pass over freshly asked interests.
  wb.count = 0;
  for (int32_t i = 0; i < sockets.len; ++i) {
    SocketListener *l = sockets.listeners[i];
    if (!l) continue;
    short ev = 0;
    if (l->wantsWrite()) {
      if (l->isSocketValid()) {
        ev |= plat::kWaitOut;
      } else {
        sockets.flags[kWritePending][i] = 1;
        pending = true;
      }
    }
    if (l->wantsExcept()) {
      if (l->isSocketValid()) {
        ev |= plat::kWaitPri;
      } else {
        sockets.flags[kExceptPending][i] = 1;
        pending = true;
      }
    }
    if (l->wantsRead()) {
      if (l->isSocketValid()) {
        ev |= plat::kWaitIn;
      } else {
        sockets.flags[kReadPending][i] = 1;
        pending = true;
      }
    }
    if (l->hasBufferedWork()) pending = true;
    if (ev) wb.push(l->getSocket(), ev, i, false);
  }
  if (wb.count > 0 && plat::waitFds(wb.fds, static_cast<size_t>(wb.count), 0) > 0) {
    for (int32_t j = 0; j < wb.count; ++j) {
      short asked = wb.fds[j].events, re = wb.fds[j].revents;
      int32_t i = wb.slots[j];
      if (re == 0 || (re & plat::kWaitNval) || i >= sockets.len || !sockets.listeners[i]) continue;
      // End of stream, reset and errors count as readable or writable, as a
      // read or write is what tells the listener about them.
      if ((asked & plat::kWaitIn) && (re & (plat::kWaitIn | plat::kWaitHup | plat::kWaitErr))) {
        sockets.flags[kReadPending][i] = 1;
        pending = true;
      }
      if ((asked & plat::kWaitPri) && (re & (plat::kWaitPri | plat::kWaitErr))) {
        sockets.flags[kExceptPending][i] = 1;
        pending = true;
      }
      if ((asked & plat::kWaitOut) && (re & (plat::kWaitOut | plat::kWaitHup | plat::kWaitErr))) {
        sockets.flags[kWritePending][i] = 1;
        pending = true;
      }
    }
  }

  // Keep the larger buffer for the next step.
  if (!_wait_scratch || _wait_scratch_cap < wb.cap) {
    gen_free_hook(_wait_scratch);
    _wait_scratch = wb.block;
    _wait_scratch_cap = wb.cap;
  } else {
    gen_free_hook(wb.block);
  }

  if (dispatch && pending) dispatchPending();
  sockets.closeWalk();
}

bool IdleNotifier::dispatchPending() {
  SocketListenerTable &t = _socket_listeners;
  bool any = false;
  t.openWalk();
  for (int32_t i = 0; i < t.len; ++i) {
    SocketListener *l = t.listeners[i];
    if (!l) continue;
    if (t.flags[kReadPending][i]) {
      t.flags[kReadPending][i] = 0;
      l->onReadable(i);
      any = true;
      if (!t.listeners[i]) continue;
    }
    if (t.flags[kExceptPending][i]) {
      t.flags[kExceptPending][i] = 0;
      l->onExcept(i);
      any = true;
      if (!t.listeners[i]) continue;
    }
    if (t.flags[kWritePending][i]) {
      t.flags[kWritePending][i] = 0;
      l->onWritable(i);
      any = true;
      if (!t.listeners[i]) continue;
    }
    if (l->hasBufferedWork()) {
      l->doBufferedWork();
      any = true;
      if (!t.listeners[i]) continue;
    }
    if (l->isDone()) {
      l->onDone();
      any = true;
    }
  }
  t.closeWalk();
  if (!KSwitch_GetValue(&FixSocketActivityStarvation)) {
    bool objectsRan = dispatchObjects();
    bool completionsRan = dispatchCompletions();
    any = any || objectsRan || completionsRan;
  }
  return any;
}

bool IdleNotifier::dispatchSignalled() {
  bool objectsRan = dispatchObjects();
  bool completionsRan = dispatchCompletions();
  return objectsRan || completionsRan;
}

bool IdleNotifier::hasPendingSocketWork() {
  SocketListenerTable &t = _socket_listeners;
  bool found = false;
  t.openWalk();
  for (int32_t i = 0; i < t.len && !found; ++i) {
    SocketListener *l = t.listeners[i];
    if (!l) continue;
    found = t.flags[kReadPending][i] || t.flags[kExceptPending][i] || t.flags[kWritePending][i] ||
            l->hasBufferedWork() || l->isDone();
  }
  t.closeWalk();
  return found;
}

bool IdleNotifier::anyBufferedWork() {
  SocketListenerTable &t = _socket_listeners;
  bool found = false;
  t.openWalk();
  for (int32_t i = 0; i < t.len && !found; ++i) {
    SocketListener *l = t.listeners[i];
    if (l && l->hasBufferedWork()) found = true;
  }
  t.closeWalk();
  return found;
}

void IdleNotifier::setSocketWindow(IdleWindow window) {
  _sockwin = window;  // a caller's window is never closed by the notifier
  SocketListenerTable &t = _socket_listeners;
  t.openWalk();
  for (int32_t i = 0; i < t.len; ++i) {
    SocketListener *l = t.listeners[i];
    if (!l || !l->isSocketValid() || t.flags[kWindowRegistered][i]) continue;
    bool write = l->wantsWrite();
    bool read = l->wantsRead();
    int fd = l->getSocket();
    // Registering for notifications makes the socket non-blocking.
    if (read || write) plat::setBlocking(fd, false);
    t.flags[kWindowRegistered][i] = 1;
  }
  t.closeWalk();
}
