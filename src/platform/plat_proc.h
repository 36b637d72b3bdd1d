// Platform layer, processes and pipes: starting a program from an argument
// vector, the table of started processes (waits, exit status, killing,
// release), pipes to and from children, and replacing the process image.
//
// A process is named by its pid, as the system names it by a process handle.
// The table keeps a pidfd beside every pid it started, so that a wait can be
// polled together with pipes and a pid the kernel has handed to someone else
// is never signalled. An ended process's status can be asked for as often as
// needed until the pid is released, as with a handle; a pid released while
// its process still runs is reaped later, without waiting, by the next call
// that starts or releases a process.
//
// Divisions, in order:
//   1. Starting a program
//   2. The process table
//   3. Pipes
//   4. Replacing the process
//   5. Debuggers
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace plat {

// ---- 1. Starting a program ---------------------------------------------------
struct SpawnRequest {
  const char *program = nullptr;   // file to run; NULL: argv[0]. Without '/' it is searched on PATH
  char *const *argv = nullptr;     // NULL-terminated; reaches the child verbatim
  char *const *envp = nullptr;     // NULL: the current environment
  const char *cwd = nullptr;       // NULL: the current directory
  bool redirect = false;           // standard streams from stdio[] (else inherited)
  int stdio[3] = {-1, -1, -1};     // with redirect: descriptors; -1 gives /dev/null
};

// Starts the program: 0 with *pid set, or the error number (a program that
// cannot be found or run is reported here, not by the child). The child keeps
// none of our descriptors but its three standard streams, starts with no
// signal blocked and SIGPIPE at its default action.
int spawn(const SpawnRequest &request, int *pid);
// The process's own environment ("name=value" texts, NULL-terminated); read
// it, never change it.
char *const *environment();

// ---- 2. The process table ------------------------------------------------------
enum WaitResult { kWaitEnded = 0, kWaitTimedOut = 1, kWaitFailed = -1 };

// Waits up to timeoutMs (negative: without limit) for the process to end. A
// process this table did not start can be waited for too (its status then
// stays unknown). kWaitFailed for a pid <= 0 or one that does not exist.
int processWait(int pid, int timeoutMs);
// The same for several processes: until any (or, with all, every) one ended.
// *which receives the index of the one that ended (0 when waiting for all).
int processWaitMany(const int *pids, int count, bool all, int timeoutMs, int *which);
// The raw wait status of an ended process (the W* macros apply); false while
// it runs, when the table does not know it, or when its status was taken by
// someone else (a host that reaps children itself).
bool processStatus(int pid, int *raw);
// The exit code a raw status stands for: the code, or 128 + the signal.
int exitCodeOf(int raw);
// A descriptor that polls readable once the process has ended; -1 when the
// table has none for it.
int processPollFd(int pid);
// Sends SIGKILL. False for a pid <= 0, an ended process of the table, or a
// failed signal.
bool processKill(int pid);
// The caller is done with the pid: the table forgets it (once reaped).
void processRelease(int pid);

// ---- 3. Pipes --------------------------------------------------------------------
// A pipe with both ends close-on-exec: fds[0] reads, fds[1] writes. 0, or -1
// with errno.
int pipeMake(int fds[2]);
// One write to a pipe. When the reader is gone: -1 with EPIPE, and no SIGPIPE
// reaches the process (its disposition, which belongs to the host, is left
// alone).
ssize_t pipeWrite(int fd, const void *buf, size_t n);

// ---- 4. Replacing the process ----------------------------------------------------
// Runs the program in place of this process (searched on PATH when it has no
// '/'), the arguments as they are. Returns -1 only when that fails.
int execSearch(const char *program, char *const argv[]);

// ---- 5. Debuggers ------------------------------------------------------------------
// Lets the process pid (a debugger we started) attach to this one where the
// system allows only ancestors to; false when the system refused.
bool allowTracer(int pid);

}  // namespace plat
