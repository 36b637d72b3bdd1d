// A child for the process tests: shows what it was started with, or behaves
// as told. The first argument names the behaviour:
//   args            each argument (argv[0] included) as "[text]" on a line
//   env NAME...     "NAME=value" or "NAME unset" for each name
//   fds             the open descriptors, from /proc/self/fd, blank-separated
//   cwd             the working directory
//   exit N          ends with exit code N
//   signal N        ends by signal N
//   write N [M]     N bytes to standard output and M (default N) to standard
//                   error, in alternating 4 KiB pieces
//   text T          T on standard output, as it is (no newline)
//   cat             copies standard input to standard output
//   echo N          copies N bytes of standard input to standard output
//   answer          for every byte of standard input: 100 bytes of 'o' on
//                   standard output, then 100 of 'e' on standard error
//   quiet MS        closes its standard output and error, then sleeps MS
//   sleep MS        sleeps MS milliseconds (at most a minute), then exits 0
//   lock PATH WAIT STALE HOLD_MS
//                   takes the lock of PATH, prints "locked" or "busy" or
//                   "failed", holds it HOLD_MS milliseconds and ends without
//                   releasing it (the exit release does that)
//   cycle PATH N MARKER
//                   N times: waits for the lock of PATH, creates MARKER
//                   exclusively (failing with "overlap" when it exists),
//                   removes it again and releases the lock; then "done"
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/gen_lockfile.h"

namespace {

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void sleep_ms(long ms) {
  ms = std::min(ms, 60000L);
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") {
    for (int i = 0; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  } else if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char *v = getenv(argv[i]);
      if (v) std::printf("%s=%s\n", argv[i], v);
      else std::printf("%s unset\n", argv[i]);
    }
  } else if (mode == "fds") {
    DIR *d = opendir("/proc/self/fd");
    std::vector<int> fds;
    while (struct dirent *e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d)) fds.push_back(atoi(e->d_name));
    if (d) closedir(d);
    std::sort(fds.begin(), fds.end());
    for (size_t i = 0; i < fds.size(); ++i) std::printf(i ? " %d" : "%d", fds[i]);
    std::printf("\n");
  } else if (mode == "cwd") {
    char buf[4096];
    std::printf("%s\n", getcwd(buf, sizeof buf) ? buf : "?");
  } else if (mode == "exit" && argc > 2) {
    // Ends at once: tests kill this child while it ends, and a leak check
    // run at exit under the sanitizers would then report the lost thread.
    std::fflush(nullptr);
    _exit(atoi(argv[2]));
  } else if (mode == "signal" && argc > 2) {
    std::fflush(stdout);
    signal(atoi(argv[2]), SIG_DFL);
    raise(atoi(argv[2]));
    return 99;
  } else if (mode == "write" && argc > 2) {
    size_t out = strtoul(argv[2], nullptr, 10);
    size_t err = argc > 3 ? strtoul(argv[3], nullptr, 10) : out;
    static char o[4096], e[4096];
    std::memset(o, 'o', sizeof o);
    std::memset(e, 'e', sizeof e);
    while (out > 0 || err > 0) {
      size_t a = std::min(out, sizeof o), b = std::min(err, sizeof e);
      write_all(1, o, a);
      write_all(2, e, b);
      out -= a;
      err -= b;
    }
  } else if (mode == "text" && argc > 2) {
    write_all(1, argv[2], std::strlen(argv[2]));
  } else if (mode == "cat") {
    char buf[4096];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) write_all(1, buf, static_cast<size_t>(n));
  } else if (mode == "echo" && argc > 2) {
    static char buf[65536];
    for (size_t left = strtoul(argv[2], nullptr, 10); left > 0;) {
      ssize_t n = read(0, buf, std::min(left, sizeof buf));
      if (n <= 0) return 1;
      write_all(1, buf, static_cast<size_t>(n));
      left -= static_cast<size_t>(n);
    }
  } else if (mode == "answer") {
    char c, o[100], e[100];
    std::memset(o, 'o', sizeof o);
    std::memset(e, 'e', sizeof e);
    while (read(0, &c, 1) == 1) {
      write_all(1, o, sizeof o);
      write_all(2, e, sizeof e);
    }
  } else if (mode == "quiet" && argc > 2) {
    close(1);
    close(2);
    sleep_ms(atol(argv[2]));
  } else if (mode == "sleep" && argc > 2) {
    sleep_ms(atol(argv[2]));
  } else if (mode == "lock" && argc > 5) {
    gen_lock_handle *h = nullptr;
    bool failed = false;
    bool locked = gen_lockfile(argv[2], &h, atoi(argv[3]), atoi(argv[4]), &failed);
    std::printf("%s\n", locked ? "locked" : failed ? "failed" : "busy");
    std::fflush(stdout);
    sleep_ms(atol(argv[5]));
  } else if (mode == "cycle" && argc > 4) {
    for (int i = 0, n = atoi(argv[3]); i < n; ++i) {
      gen_lock_handle *h = nullptr;
      if (!gen_lockfile_simple(argv[2], &h, -1, -1)) {
        std::printf("lock failed\n");
        return 1;
      }
      int fd = open(argv[4], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        std::printf("overlap\n");
        return 1;
      }
      close(fd);
      sleep_ms(1);
      unlink(argv[4]);
      gen_unlockfile(h);
    }
    std::printf("done\n");
  } else {
    std::fprintf(stderr, "child_spawn: unknown behaviour\n");
    return 64;
  }
  return 0;
}
