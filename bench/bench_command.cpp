// Running a child to its end and taking all its output: UTCommand (start,
// gather, wait) against posix_spawn, read and waitpid of the same program,
// for a child that writes nothing (/bin/true) and one that writes 1 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shared/libcxxutil/ut_system_command.h"

// Every iteration starts a new child, drains its stdout and waits for its end, so process creation
// and exit are part of the time. Both functions take the same null-terminated argv arrays and add
// up the bytes actually received, so the reported rate is zero for a child that writes nothing.
extern char **environ;

namespace {

const char *const kTrue[] = {"/bin/true", nullptr};
const char *const kWriter[] = {"/usr/bin/head", "-c", "1048576", "/dev/zero", nullptr};

void BM_UTCommand(benchmark::State &state, const char *const *argv) {
  size_t bytes = 0;
  for (auto _ : state) {
    UTCommand c(const_cast<char *const *>(argv), -1);
    c.setCollectStdout(true);
    if (!c.start() || !c.wait(-1)) {
      state.SkipWithError("the child did not run");
      return;
    }
    int32_t n = 0;
    benchmark::DoNotOptimize(c.getStdoutData(&n));
    bytes += static_cast<size_t>(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_PosixSpawn(benchmark::State &state, const char *const *argv) {
  std::vector<char> out;
  char buf[8192];
  size_t bytes = 0;
  for (auto _ : state) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on descriptor 1
    // lacks the flag and survives exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = 0;
    int err = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed before the read loop, or read would never report end
    // of file.
    close(fds[1]);
    if (err != 0) {
      close(fds[0]);
      state.SkipWithError("the child did not run");
      return;
    }
    // clear keeps the capacity, so later iterations need not grow the vector again.
    out.clear();
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    close(fds[0]);
    int status = 0;
    // Waiting comes after draining, because a child with 1 MiB to write blocks on a full pipe and
    // would not exit.
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(BM_UTCommand, true, kTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PosixSpawn, true, kTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UTCommand, writer_1MiB, kWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PosixSpawn, writer_1MiB, kWriter)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
