#include "platform/plat_proc.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/plat.h"

extern char **environ;

namespace plat {

namespace {

int openPidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int sendSignal(int pidfd, int pid, int sig) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#endif
  (void)pidfd;
  return ::kill(pid, sig);
}

// waitid's id type for a pidfd (P_PIDFD; older headers lack the name).
constexpr int kPidfdIdType = 3;

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// ---- 2. The process table (state; the operations follow the start) ----------
namespace {

struct Entry {
  int pid;
  int pidfd;      // -1 when the kernel gave none (waits then poll the pid)
  bool reaped;    // the process has ended and was waited for
  bool known;     // raw holds its status (false: someone else took it)
  bool released;  // the caller is done with it; dropped once reaped
  int raw;        // wait status
  bool started;   // started by this table (else only looked at: never reaped here)
};

// Never destroyed: children may still be waited for by exit handlers.
std::vector<Entry> &table() {
  static auto *entries = new std::vector<Entry>;
  return *entries;
}

Entry *find(int pid) {
  for (Entry &e : table())
    if (e.pid == pid) return &e;
  return nullptr;
}

int rawFrom(const siginfo_t &si) {
  switch (si.si_code) {
    case CLD_EXITED: return (si.si_status & 0xff) << 8;
    case CLD_KILLED: return si.si_status & 0x7f;
    case CLD_DUMPED: return (si.si_status & 0x7f) | 0x80;
    default: return 0;
  }
}

// Takes the status of an ended child without blocking; true once it is gone.
// A process that is not (or no longer) ours to wait for, because it is not
// our child or because someone else reaped it, is gone once its pidfd polls
// readable (or its pid no longer exists); its status is then unknown.
bool reapNow(Entry &e) {
  if (e.reaped) return true;
  siginfo_t si;
  std::memset(&si, 0, sizeof si);
  // A child someone else started (the host's) is looked at, never reaped:
  // its status stays for its owner.
  int options = WEXITED | WNOHANG | (e.started ? 0 : WNOWAIT);
  int r = e.pidfd >= 0 ? ::waitid(static_cast<idtype_t>(kPidfdIdType), static_cast<id_t>(e.pidfd), &si, options)
                       : ::waitid(P_PID, static_cast<id_t>(e.pid), &si, options);
  if (r == 0 && si.si_pid == 0) return false;  // still running
  if (r == 0) {
    e.known = true;
    e.raw = rawFrom(si);
  } else if (e.pidfd >= 0) {
    struct pollfd p = {e.pidfd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
  } else if (::kill(e.pid, 0) == 0 || errno == EPERM) {
    return false;
  }
  e.reaped = true;
  return true;
}

void closeEntry(Entry &e) {
  if (e.pidfd >= 0) sys().close(e.pidfd);
  e.pidfd = -1;
}

// Drops released processes that have ended since.
void sweep() {
  std::vector<Entry> &t = table();
  for (size_t i = 0; i < t.size();) {
    if (t[i].released && reapNow(t[i])) {
      closeEntry(t[i]);
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void record(int pid) {
  sweep();
  Entry *old = find(pid);
  if (old) {  // an ended pid the kernel handed out again
    closeEntry(*old);
  } else {
    table().push_back(Entry{});
    old = &table().back();
  }
  *old = Entry{pid, openPidfd(pid), false, false, false, 0, true};
}

}  // namespace

// ---- 1. Starting a program ---------------------------------------------------
int spawn(const SpawnRequest &request, int *pid) {
  if (pid) *pid = 0;
  if (!request.argv || !request.argv[0]) return EINVAL;
  const char *program = request.program ? request.program : request.argv[0];

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  // A standard descriptor moved to another standard slot is copied out of the
  // way first, so that the dup2 order cannot overwrite it.
  int moved[3] = {-1, -1, -1};
  int err = 0;
  if (request.redirect) {
    for (int i = 0; i < 3 && err == 0; ++i) {
      int fd = request.stdio[i];
      if (fd >= 0 && fd < 3 && fd != i) {
        moved[i] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved[i] < 0) err = errno;
        fd = moved[i];
      }
      if (err) break;
      if (fd >= 0)
        err = posix_spawn_file_actions_adddup2(&actions, fd, i);
      else
        err = posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (!err && request.cwd) err = posix_spawn_file_actions_addchdir_np(&actions, request.cwd);
  if (!err) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!err) {
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    char *const *envp = request.envp ? request.envp : environ;
    err = std::strchr(program, '/')
              ? sys().posix_spawn(&child, program, &actions, &attr, request.argv, envp)
              : sys().posix_spawnp(&child, program, &actions, &attr, request.argv, envp);
    if (!err) {
      record(static_cast<int>(child));
      if (pid) *pid = static_cast<int>(child);
    }
  }
  for (int fd : moved)
    if (fd >= 0) sys().close(fd);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

char *const *environment() { return environ; }

// ---- 2. The process table ------------------------------------------------------
int processWaitMany(const int *pids, int count, bool all, int timeoutMs, int *which) {
  if (which) *which = 0;
  if (!pids || count <= 0) return kWaitFailed;
  for (int i = 0; i < count; ++i)
    if (pids[i] <= 0) return kWaitFailed;

  // Processes outside the table are waited for through pidfds of their own,
  // held for this call only; find() is asked again after each wait, since
  // nothing here changes the table.
  std::vector<Entry> foreign;
  std::vector<bool> ended(static_cast<size_t>(count), false);
  auto entryOf = [&](int i) -> Entry * {
    if (Entry *e = find(pids[i])) return e;
    for (Entry &f : foreign)
      if (f.pid == pids[i]) return &f;
    int fd = openPidfd(pids[i]);
    if (fd < 0 && errno != ENOSYS) return nullptr;
    foreign.push_back(Entry{pids[i], fd, false, false, true, 0, false});
    return &foreign.back();
  };
  // Entries move when foreign grows: open them all before taking pointers.
  for (int i = 0; i < count; ++i)
    if (!entryOf(i)) {
      for (Entry &f : foreign) closeEntry(f);
      return kWaitFailed;
    }

  int result = kWaitTimedOut;
  int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
  std::vector<struct pollfd> fds;
  for (;;) {
    int running = 0;
    bool polling = true;
    fds.clear();
    for (int i = 0; i < count; ++i) {
      Entry *e = entryOf(i);
      if (!ended[i] && reapNow(*e)) ended[i] = true;
      if (ended[i]) {
        if (!all) {
          if (which) *which = i;
          result = kWaitEnded;
          break;
        }
        continue;
      }
      ++running;
      if (e->pidfd < 0) polling = false;
      fds.push_back({e->pidfd, POLLIN, 0});
    }
    if (result == kWaitEnded) break;
    if (running == 0) {
      result = kWaitEnded;
      break;
    }
    int left = -1;
    if (deadline >= 0) {
      int64_t rest = deadline - nowMs();
      if (rest <= 0) break;
      left = rest > INT_MAX ? INT_MAX : static_cast<int>(rest);
    }
    // Without pidfds the pids are looked at again every few milliseconds.
    if (!polling && (left < 0 || left > 10)) left = 10;
    int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), left);
    if (r < 0 && errno != EINTR) {
      result = kWaitFailed;
      break;
    }
  }
  for (Entry &f : foreign) closeEntry(f);
  return result;
}

int processWait(int pid, int timeoutMs) { return processWaitMany(&pid, 1, false, timeoutMs, nullptr); }

bool processStatus(int pid, int *raw) {
  Entry *e = find(pid);
  if (!e || !reapNow(*e) || !e->known) return false;
  if (raw) *raw = e->raw;
  return true;
}

int exitCodeOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return raw;
}

int processPollFd(int pid) {
  Entry *e = find(pid);
  return e ? e->pidfd : -1;
}

bool processKill(int pid) {
  // Never 0 or below: those name process groups, or every process we may signal.
  if (pid <= 0) return false;
  Entry *e = find(pid);
  if (e && e->reaped) return false;
  return sendSignal(e ? e->pidfd : -1, pid, SIGKILL) == 0;
}

void processRelease(int pid) {
  if (Entry *e = find(pid)) e->released = true;
  sweep();
}

// ---- 3. Pipes --------------------------------------------------------------------
int pipeMake(int fds[2]) { return sys().pipe2(fds, O_CLOEXEC); }

ssize_t pipeWrite(int fd, const void *buf, size_t n) {
  // SIGPIPE is held back for this thread during the write; one raised by it is
  // taken off again, one that was already pending stays for its owner.
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigemptyset(&pending);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t r = sys().write(fd, buf, n);
  int e = errno;
  if (r < 0 && e == EPIPE && !was_pending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return r;
}

// ---- 4. Replacing the process ----------------------------------------------------
int execSearch(const char *program, char *const argv[]) {
  if (!program || !argv) return -1;
  ::execvp(program, argv);
  return -1;
}

// ---- 5. Debuggers ------------------------------------------------------------------
bool allowTracer(int pid) {
  if (pid <= 0) return false;
  return ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0) == 0;
}

}  // namespace plat
