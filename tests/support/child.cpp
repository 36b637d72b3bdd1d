/*
 * Forks a child whose standard output and error go into two pipes, reads both until they end, then
 * reaps the child and records how it finished. Running a function and starting a program share
 * this path; the program case only prepares environment and directory in the child before
 * replacing it through execve.
 */
#include "support/child.h"
#include "support/argv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
// Set in a forked child. Its exit paths leave memory behind by design (the
// default exit hook turns frees into no-ops), so the leak checker's report at
// its exit would only pollute the standard error being compared.
bool g_forked_child = false;
}  // namespace

extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return g_forked_child ? 1 : 0;
}

namespace h7ftest {
namespace {

// Both pipes are polled together: reading one to its end first could hang once the child fills the
// other and blocks.
void drain(int out_fd, int err_fd, ChildResult &r) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe stays in the array without being
        // reported again.
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
}

void finish(pid_t pid, ChildResult &r) {
  int status = 0;
  // A wait interrupted by a signal is repeated.
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) {
    r.exited = true;
    r.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
}

ChildResult spawn(const std::function<void()> &in_child) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  // Text still buffered here would be copied by fork and written a second time by the child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    g_forked_child = true;
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    in_child();
    // _exit does not flush stdio, so output the function printed would be lost without this.
    std::fflush(nullptr);
    _exit(0);
  }
  // The parent must drop its write ends, or read would never report the end of the output.
  close(out[1]);
  close(err[1]);
  ChildResult r;
  drain(out[0], err[0], r);
  finish(pid, r);
  return r;
}

}  // namespace

ChildResult runInChild(const std::function<void()> &fn) { return spawn(fn); }

ChildResult runProgram(const std::vector<std::string> &argv,
                       const std::map<std::string, std::string> &env,
                       const std::vector<std::string> &unset_env, const std::string &cwd) {
  return spawn([&] {
    for (const auto &name : unset_env) unsetenv(name.c_str());
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // Code 126 marks a failed directory change and 127 a failed execve.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    Argv args(argv);
    execve(args.get()[0], args.get(), environ);
    _exit(127);
  });
}

}  // namespace h7ftest
