// The parent's pipe ends and the starts of children joined to them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/plat_poll.h"
#include "platform/plat_proc.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/indgensys_start.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_system.h"

// ---- UTPipeEnd ------------------------------------------------------------------
UTPipeEnd::UTPipeEnd(int fd, bool borrowed) : _fd(fd), _borrowed(borrowed), _ok(true), _handle(fd) {}

// A borrowed descriptor stays open because its owner closes it; otherwise this object owns the
// descriptor and closes it exactly once.
UTPipeEnd::~UTPipeEnd() {
  if (!_borrowed && _fd >= 0) plat::sys().close(_fd);
}

namespace {
// These errors mean "nothing moved this time", not "the pipe is finished". EINTR belongs here
// because an interrupted call can simply be repeated by the caller.
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }
}  // namespace

// True with a count of 0 means nothing has arrived yet; false means no more will come. One byte of
// size is kept for the terminating NUL, so a block of 8193 bytes takes at most 8192 bytes of data.
bool UTPipeEnd::read(int32_t *count, char *buffer, int32_t size) {
  *count = 0;
  if (!_ok || !buffer || size < 1) return false;
  buffer[0] = '\0';
  if (size == 1) return true;
  ssize_t n = plat::sys().read(_fd, buffer, static_cast<size_t>(size - 1));
  if (n > 0) {
    buffer[n] = '\0';
    *count = static_cast<int32_t>(n);
    return true;
  }
  if (n < 0 && would_block(errno)) return true;
  _ok = false;  // the end of the data: the writer has gone
  return false;
}

// May take fewer bytes than offered: the caller must go on from *count. A full pipe gives true
// with a count of 0, while any other error clears _ok, and later reads and writes then fail at
// once.
bool UTPipeEnd::write(int32_t *count, const void *data, int32_t length) {
  *count = 0;
  if (!_ok) return false;
  if (length <= 0) return true;
  ssize_t n = plat::pipeWrite(_fd, data, static_cast<size_t>(length));
  if (n >= 0) {
    *count = static_cast<int32_t>(n);
    return true;
  }
  if (would_block(errno)) return true;
  _ok = false;
  return false;
}

// Asks with a zero timeout, so it never waits. A hang-up or error counts as ready too, since the
// next read will then report the end instead of leaving the caller waiting for data.
bool UTPipeEnd::hasDataOrBroken() {
  if (_fd < 0) return true;
  plat::WaitFd w = {_fd, plat::kWaitIn, 0};
  if (plat::waitFds(&w, 1, 0) < 0) return false;
  return (w.revents & (plat::kWaitIn | plat::kWaitHup | plat::kWaitErr | plat::kWaitNval)) != 0;
}

// ---- Starting children with pipes ---------------------------------------------
void ut_make_pipe(int *server, int *client) {
  // By pipe convention fds[0] is read and fds[1] written, so server receives the writing end and
  // client the reading end. On failure both become -1, which lets callers test just one of them.
  int fds[2];
  if (plat::pipeMake(fds) != 0) {
    *server = *client = -1;
    return;
  }
  *server = fds[1];
  *client = fds[0];
}

namespace {

void close_fd(int &fd) {
  if (fd >= 0) plat::sys().close(fd);
  fd = -1;
}

// The environment handed to a child: the additions in list order (the first
// of a name counts), then every inherited variable not named among them.
std::vector<std::string> merged_environment(const UTStringList *names, const UTStringList *values) {
  std::vector<std::string> env;
  std::vector<std::string> added;
  const UTStringListNode *v = values ? values->head() : nullptr;
  // The value list advances in the loop header, so names skipped by continue still use up their
  // value and the pairs stay aligned. Names A, B, A with values 1, 2, 3 give A=1 and B=2; an
  // inherited A=9 is dropped below.
  for (const UTStringListNode *n = names->head(); n; n = n->next, v = v ? v->next : nullptr) {
    const char *name = n->value.c_str();
    if (!name || !*name) continue;
    bool seen = false;
    for (const std::string &a : added) seen = seen || a == name;
    if (seen) continue;
    added.push_back(name);
    // A value list that is shorter than the name list yields an empty value, as in "NAME=".
    const char *value = v && v->value.c_str() ? v->value.c_str() : "";
    env.push_back(std::string(name) + "=" + value);
  }
  for (char *const *e = plat::environment(); e && *e; ++e) {
    const char *eq = std::strchr(*e, '=');
    std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
    bool replaced = false;
    for (const std::string &a : added) replaced = replaced || a == name;
    if (!replaced) env.push_back(*e);
  }
  return env;
}

}  // namespace

bool ut_spawn(char *const *argv, const char *workingDir, int32_t *process, UTPipeEnd **stdinOut,
              UTPipeEnd **stdoutOut, UTPipeEnd **stderrOut, bool mergeStderr, bool skipFirstChar,
              const UTStringList *envNames, const UTStringList *envValues) {
  // Cleared before anything can fail, so a caller sees null pipe ends after a false result.
  if (stdinOut) *stdinOut = nullptr;
  if (stdoutOut) *stdoutOut = nullptr;
  if (stderrOut) *stderrOut = nullptr;
  if (!argv || !argv[0]) return false;
  int child[3] = {-1, -1, -1};   // the child's ends, closed here after the start
  int parent[3] = {-1, -1, -1};  // ours
  bool ok = true;
  if (stdinOut) {
    ut_make_pipe(&parent[0], &child[0]);
    ok = parent[0] >= 0;
  }
  if (ok && stdoutOut) {
    // The arguments swap sides compared with standard input: here the child writes and we read.
    ut_make_pipe(&child[1], &parent[1]);
    ok = parent[1] >= 0;
  }
  if (ok && !mergeStderr && stderrOut) {
    ut_make_pipe(&child[2], &parent[2]);
    ok = parent[2] >= 0;
  }
  if (ok) {
    int err_fd = mergeStderr ? child[1] : child[2];
    // Only the file to run loses the character; argv itself is passed on unchanged. With argv[0]
    // "-sh" the program is "sh", yet the child still sees "-sh".
    const char *program = skipFirstChar && argv[0][0] ? argv[0] + 1 : argv[0];
    std::vector<std::string> env;
    std::vector<char *> envp;
    if (envNames && envNames->count() > 0) {
      env = merged_environment(envNames, envValues);
      // These pointers refer into the strings of env, so env must not change or go away before the
      // spawn call returns.
      for (std::string &e : env) envp.push_back(&e[0]);
      envp.push_back(nullptr);
    }
    ok = gen_spawn_argv(program, argv, workingDir, process, child[0], child[1], err_fd, GEN_DETACHED_PROCESS,
                        envp.empty() ? nullptr : envp.data());
  }
  // Needed after success as well: while we held a copy of the child's writing end, our reads would
  // never reach the end of the data.
  for (int &fd : child) close_fd(fd);
  if (!ok) {
    for (int &fd : parent) close_fd(fd);
    return false;
  }
  UTPipeEnd **outs[3] = {stdinOut, stdoutOut, stderrOut};
  for (int i = 0; i < 3; ++i) {
    if (parent[i] < 0) continue;
    // Non-blocking mode makes an empty or full pipe return would-block, which read and write turn
    // into a count of 0 instead of stalling the caller. The new UTPipeEnd owns the descriptor and
    // passes to the caller.
    plat::setBlocking(parent[i], false);
    *outs[i] = new UTPipeEnd(parent[i], false);
  }
  return true;
}

bool ut_spawn_command_line(const char *text, int32_t *process, UTPipeEnd **stdinOut, UTPipeEnd **stdoutOut,
                           UTPipeEnd **stderrOut, bool mergeStderr, const char *workingDir) {
  int32_t n = 0;
  char **argv = ut_split_command_line(text, &n, false, false);
  bool ok = n > 0 && ut_spawn(argv, workingDir, process, stdinOut, stdoutOut, stderrOut, mergeStderr, false,
                              nullptr, nullptr);
  ut_argv_free(argv);
  return ok;
}

int32_t ut_get_process_id(int32_t process) { return process > 0 ? process : 0; }

bool ut_terminate_process(int32_t process) { return plat::processKill(process); }

bool ut_run_to_stream(const char *text, int32_t *process, UTPipeEnd **aliveOut, bool stdoutToStream,
                      bool stderrToStream, FILE *stream, bool unbuffered, const char *workingDir) {
  if (aliveOut) *aliveOut = nullptr;
  if (!stream || !text || !*text) return false;
  if (unbuffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  std::fflush(stream);  // what we wrote comes before what the child writes
  int alive_read = -1, alive_write = -1;
  if (aliveOut) {
    // This pipe is meant for its hang-up, not for data: the child gets the writing end, and the
    // reading end reports broken once the last copy of it is closed.
    ut_make_pipe(&alive_write, &alive_read);
    if (alive_read < 0) return false;
  }
  int fd = fileno(stream);
  int old = gen_set_hide_child_window(1);
  bool ok = gen_run_command_line_in_dir(text, workingDir, process, alive_write, stdoutToStream ? fd : -1,
                                        stderrToStream ? fd : -1, GEN_DETACHED_PROCESS);
  gen_set_hide_child_window(old);
  // Our own copy must go, or the reading end would never show that the child has ended.
  close_fd(alive_write);
  if (!ok) {
    close_fd(alive_read);
    return false;
  }
  if (aliveOut) *aliveOut = new UTPipeEnd(alive_read, false);
  return true;
}

bool ut_run_to_file(const char *text, int32_t *process, UTPipeEnd **aliveOut, bool stdoutToFile,
                    bool stderrToFile, const char *fileName, bool unbuffered, const char *workingDir) {
  FILE *f = fileName ? V_fopen(fileName, "a+") : stdout;
  if (!f) return false;
  bool ok = ut_run_to_stream(text, process, aliveOut, stdoutToFile, stderrToFile, f, unbuffered, workingDir);
  // Closing our stream does not disturb a running child, which has its own copy of the descriptor.
  // Without a file name the stream is our stdout, which must stay open.
  if (fileName) gen_fclose(f);
  return ok;
}
