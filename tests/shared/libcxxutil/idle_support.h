// Listeners that record what the dispatcher does to them, real descriptor
// pairs, and a tick that a test moves by hand.
#pragma once

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_idle.h"

namespace idletest {

using Log = std::vector<std::string>;

class RecordingIdler : public Idler {
 public:
  RecordingIdler() = default;
  RecordingIdler(std::string n, Log *l, bool nestedOk = true) : name(std::move(n)), log(l), nested_ok(nestedOk) {}
  void idle(IdleNotifier *n) override {
    seen = n;
    if (log) log->push_back(name);
    if (action) {
      auto run = action;
      run();
    }
  }
  bool runDuringNestedWait() override { return nested_ok; }

  std::string name;
  Log *log = nullptr;
  bool nested_ok = true;
  IdleNotifier *seen = nullptr;
  std::function<void()> action;
};

// A socket listener whose answers are fields and whose callbacks log
// "<name>.<callback>" and then run an optional action.
class TestSocket : public SocketListener {
 public:
  TestSocket() = default;
  TestSocket(std::string n, Log *l) : name(std::move(n)), log(l) {}
  bool isSocketValid() override { return valid; }
  int getSocket() override { return fd; }
  bool wantsRead() override { return want_read; }
  bool wantsWrite() override { return want_write; }
  bool wantsExcept() override { return want_except; }
  bool hasBufferedWork() override { return buffered; }
  bool isDone() override { return done; }
  bool restoreBlocking() override { return restore; }
  void onReadable(int index) override { note("read", index, on_read); }
  void onWritable(int index) override { note("write", index, on_write); }
  void onExcept(int index) override { note("except", index, on_except); }
  void doBufferedWork() override {
    buffered = false;
    note("buffered", -1, on_buffered);
  }
  void onDone() override { note("done", -1, on_done); }

  std::string name;
  Log *log = nullptr;
  bool valid = true;
  int fd = -1;
  bool want_read = false, want_write = false, want_except = false;
  bool buffered = false, done = false, restore = false;
  int last_index = -1;
  std::function<void()> on_read, on_write, on_except, on_buffered, on_done;

 private:
  void note(const char *what, int index, const std::function<void()> &action) {
    if (index >= 0) last_index = index;
    if (log) log->push_back(name + "." + what);
    // A copy runs, so that the action may replace or clear itself.
    if (action) {
      auto run = action;
      run();
    }
  }
};

class RecordingTimer : public TimerListener {
 public:
  RecordingTimer(std::string n, Log *l, bool nestedOk = true) : name(std::move(n)), log(l), nested_ok(nestedOk) {}
  void timerFired(int now) override {
    last_now = now;
    ++fired;
    if (log) log->push_back(name);
    if (action) {
      auto run = action;
      run();
    }
  }
  bool fireDuringNestedWait() override { return nested_ok; }

  std::string name;
  Log *log;
  bool nested_ok;
  int fired = 0;
  int last_now = 0;
  std::function<void()> action;
};

// A connected AF_UNIX stream pair, closed at the end of the test.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
      a = sv[0];
      b = sv[1];
    }
  }
  ~SocketPair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  SocketPair(const SocketPair &) = delete;
  SocketPair &operator=(const SocketPair &) = delete;
};

struct EventFd {
  int fd;
  EventFd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventFd() {
    if (fd >= 0) ::close(fd);
  }
  EventFd(const EventFd &) = delete;
  EventFd &operator=(const EventFd &) = delete;
  void signal() const {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  bool consume() const {
    uint64_t v;
    return ::read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v);
  }
};

// What a child ending through the exit hook wrote, without the leak report
// that the sanitizer build adds (the exit hook stops freeing on its way out).
inline std::string withoutSanitizerReport(std::string err) {
  size_t at = err.find("\n=================================================================");
  if (at != std::string::npos) err.erase(at);
  if (err.rfind("=================================================================", 0) == 0) err.clear();
  return err;
}

inline bool isNonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// The dispatcher's tick, held by the test while the object lives.
class ManualTick {
 public:
  explicit ManualTick(int32_t start) {
    value() = start;
    ut_idle_tick_hook = &ManualTick::read;
  }
  ~ManualTick() { ut_idle_tick_hook = ut_idle_default_tick; }
  void set(int32_t v) { value() = v; }
  void advance(int32_t ms) { value() = static_cast<int32_t>(static_cast<uint32_t>(value()) + static_cast<uint32_t>(ms)); }
  int32_t now() const { return value(); }

 private:
  static int32_t &value() {
    static int32_t v = 0;
    return v;
  }
  static int32_t read() { return value(); }
};

// Milliseconds of the real clock since t0.
inline int64_t msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace idletest
