// A child process that takes a lock file and holds it, for the lock tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/plat_proc.h"
#include "shared/indgensys_start.h"
#include "support/argv.h"

namespace h7ftest {

class LockHolder {
 public:
  // Runs the child's "lock" behaviour and reads what it reports ("locked",
  // "busy" or "failed") before returning.
  LockHolder(const std::string &child, const std::string &path, int wait, int stale, int hold_ms) {
    Argv argv({child, "lock", path, std::to_string(wait), std::to_string(stale), std::to_string(hold_ms)});
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    started_ = gen_spawn_argv(nullptr, argv.get(), nullptr, &handle_, -1, fds[1], -1, 0, nullptr);
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') said_ += c;
    close(fds[0]);
  }
  ~LockHolder() {
    if (!started_) return;
    if (!ended_) plat::processKill(handle_);
    plat::processWait(handle_, -1);
    plat::processRelease(handle_);
  }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  const std::string &said() const { return said_; }
  int32_t pid() const { return handle_; }
  // Ends the holder at once, leaving its lock file behind.
  void kill() {
    plat::processKill(handle_);
    plat::processWait(handle_, -1);
    ended_ = true;
  }
  // Waits for the holder to end by itself (its exit releases the lock).
  void waitForEnd() {
    plat::processWait(handle_, -1);
    ended_ = true;
  }

 private:
  bool started_ = false;
  bool ended_ = false;
  int32_t handle_ = 0;
  std::string said_;
};

}  // namespace h7ftest
