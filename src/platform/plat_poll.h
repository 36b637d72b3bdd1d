// The POSIX wait of the event dispatcher: one poll over descriptors, the
// descriptor that stands for a window's message queue, and the alert channel
// that stands for asynchronous procedure calls. Nothing above this file knows
// how waiting is done.
//
// Divisions, in order:
//   1. Wait sets and the wait
//   2. Blocking mode
//   3. Wake channels (a window's message queue)
//   4. The alert channel (asynchronous procedure calls)
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// ---- 1. Wait sets and the wait ---------------------------------------------
// One descriptor of a wait. Same layout as the system's poll record, so an
// array of these is handed to the kernel as it is.
struct WaitFd {
  int fd;          // descriptor; negative entries are skipped by the wait
  short events;    // kWait* bits asked for
  short revents;   // kWait* bits found; error bits are reported unasked
};

enum : short {
  kWaitIn = 0x001,      // readable, or a connection to accept
  kWaitPri = 0x002,     // out-of-band data
  kWaitOut = 0x004,     // writable
  kWaitErr = 0x008,     // error condition (never asked, always reported)
  kWaitHup = 0x010,     // peer hung up (never asked, always reported)
  kWaitNval = 0x020,    // not an open descriptor
  kWaitRdHup = 0x2000,  // peer closed its writing half
};

// Waits up to timeoutMs (negative: without limit) until one of the
// descriptors is ready. The number of ready entries, 0 on timeout, -1 with
// errno on failure; EINTR (a signal handler ran) is returned, not retried.
int waitFds(WaitFd *fds, size_t count, int timeoutMs);
// Sleeps the whole time, signal handlers running meanwhile or not.
void sleepMs(int ms);
// Gives the processor to another ready thread, if there is one.
void yieldThread();

// ---- 2. Blocking mode --------------------------------------------------------
// Clears or sets O_NONBLOCK; false when the descriptor is not open.
bool setBlocking(int fd, bool blocking);
// Whether the descriptor is in blocking mode (false also for a closed one).
bool isBlocking(int fd);

// ---- 3. Wake channels ------------------------------------------------------
// A non-blocking close-on-exec eventfd; -1 when none can be made.
int wakeChannelCreate();
void wakeChannelClose(int fd);
// Makes the channel readable. Async-signal-safe.
bool wakeChannelSignal(int fd);
// Reads the channel empty without ever blocking, whatever the descriptor's
// mode; the number of reads that gave data.
int wakeChannelDrain(int fd);

// ---- 4. The alert channel ----------------------------------------------------
// Stands for the thread's queue of asynchronous procedure calls: a routine
// that completes an operation (typically a signal handler) calls alertWake,
// and alertableWait returns after it. alertPrepare makes the channel before
// the caller tests its condition, so that a wake between that test and the
// wait is not lost.
void alertPrepare();
void alertWake();  // async-signal-safe; nothing before alertPrepare
// Blocks until alertWake was called since the last wait or a signal handler
// ran; consumes the wake.
void alertableWait();

}  // namespace plat
