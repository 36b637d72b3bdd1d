// A child process whose standard output is read line by line by a thread of
// the test while the test's own thread does other work (such as running a
// router client that the child talks to), with writes to its standard
// input and a bounded wait for its end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/argv.h"

extern char **environ;

namespace h7ftest {

class LineProcess {
 public:
  // env: variables added to (or replacing those of) the test's environment.
  // errFile: where its standard error goes ("": the test's own).
  LineProcess(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
              double timeout = 20, const std::string &errFile = "")
      : timeout_(timeout) {
    // A child that ended before the test wrote to it must not end the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    Argv cargv(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!errFile.empty()) posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> envText;
    for (const auto &e : env) envText.push_back(e.first + "=" + e.second);
    for (char **e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    Argv cenv(envText);
    int rc = posix_spawn(&pid_, cargv.get()[0], &actions, nullptr, cargv.get(), cenv.get());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    toChild_ = in[1];
    fromChild_ = out[0];
    reader_ = std::thread([this] { readLines(); });
  }
  virtual ~LineProcess() { kill(); }
  LineProcess(const LineProcess &) = delete;
  LineProcess &operator=(const LineProcess &) = delete;

  pid_t pid() const { return pid_; }

  // While waiting for lines, the test's thread runs this (one step of its
  // own router client), so that what the client queued is written.
  void setPump(std::function<void()> pump) { pump_ = std::move(pump); }

  void writeLine(const std::string &line) {
    std::string l = line + "\n";
    const char *p = l.c_str();
    size_t n = l.size();
    while (n > 0 && toChild_ >= 0) {
      ssize_t k = ::write(toChild_, p, n);
      if (k <= 0) break;
      p += k;
      n -= static_cast<size_t>(k);
    }
  }
  void closeInput() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
  }

  // The next line not taken before that match selects; throws when none
  // comes within the timeout. pump false: the pump is not run (a thread of
  // the test other than the one that drives the router client).
  std::string waitLine(const std::function<bool(const std::string &)> &match, double timeout = -1,
                       bool pump = true) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>((timeout < 0 ? timeout_ : timeout) * 1000));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      for (size_t k = 0; k < lines_.size(); ++k) {
        if (!taken_.count(k) && match(lines_[k])) {
          taken_.insert(k);
          return lines_[k];
        }
      }
      if (ended_) throw std::runtime_error("the child's output ended while a test waited for a line");
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no matching line within the timeout");
      if (pump_ && pump) {
        lock.unlock();
        pump_();
        lock.lock();
      } else {
        cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
      }
    }
  }
  // The next line that starts with prefix.
  std::string waitLine(const std::string &prefix, double timeout = -1) {
    return waitLine([&](const std::string &l) { return l.compare(0, prefix.size(), prefix) == 0; }, timeout);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Waits for the end (pumping meanwhile when a pump is set); the exit
  // code, 128 + signal for a signal, -1 when it did not end in time.
  int wait(double timeout = -1) {
    closeInput();
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>((timeout < 0 ? timeout_ : timeout) * 1000));
    while (pid_ > 0) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      if (pump_)
        pump_();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    finishReading();
    return status_;
  }

  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      status_ = 128 + SIGKILL;
    }
    finishReading();
  }

 private:
  void finishReading() {
    closeInput();
    if (reader_.joinable()) reader_.join();
    if (fromChild_ >= 0) close(fromChild_);
    fromChild_ = -1;
  }
  void readLines() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      ssize_t k = read(fromChild_, chunk, sizeof chunk);
      if (k <= 0) break;
      buffer.append(chunk, static_cast<size_t>(k));
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!buffer.empty()) lines_.push_back(buffer);
    ended_ = true;
    cv_.notify_all();
  }

  double timeout_;
  pid_t pid_ = -1;
  int status_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::set<size_t> taken_;
  bool ended_ = false;
  std::function<void()> pump_;  // run by the test's thread while it waits
};

}  // namespace h7ftest
