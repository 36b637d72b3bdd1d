// UTCommand: a child with pipes, pumped on the caller's thread.
#include "shared/libcxxutil/ut_system_command.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/plat.h"
#include "platform/plat_poll.h"
#include "platform/plat_proc.h"
#include "shared/gen_format.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_host.h"
#include "shared/indgensys_start.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_bytebuffer.h"

// Runs a child process and moves its output into buffers without a thread of its own: nothing is
// read unless the caller steps, waits, reads a line or writes. start spawns the child and notes in
// _wait_set what is still open, the process and each output pipe. Each pass then handles at most
// one ready event and strikes out what has ended; when the set is empty the run is over and the
// pid is given up. The exit status can be asked for only after that, while collected output can be
// fetched at any time.
#define UT_SYSTEM_ASSERT(cond, text) ASSERT((cond) ? 1 : 0, text, H7F_UNIT_PREFIX __FILE_NAME__, __LINE__, 0)

namespace {

constexpr int kReadBlock = 8192;   // bytes asked for by one read
constexpr int kSliceMs = 1000;     // the longest single wait of a pump
// A killed child is gone within moments; the destructor waits that long for
// it so that it does not linger as a zombie.
constexpr int kReapAfterKillMs = 1000;
// Without a pidfd to poll, the end of the process is looked for this often.
constexpr int kProcessPollMs = 50;

// EINTR counts as "nothing yet", so an interrupted read is tried again later instead of closing
// the stream.
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

}  // namespace

// ---- Construction and configuration ------------------------------------------------
UTCommand::UTCommand(const char *commandLine) {
  _out.bit = kWaitStdout;
  _err.bit = kWaitStderr;
  if (commandLine) setCommandLine(commandLine);
}

UTCommand::UTCommand(char *const *argv, int32_t count) : UTCommand(nullptr) {
  UT_SYSTEM_ASSERT(argv != nullptr, "argv != NULL");
  setArgv(argv, count);
}

UTCommand::~UTCommand() {
  if (_kill_on_destroy && _is_executing && _child_pid > 0) {
    ut_terminate_process(_child_pid);
    plat::processWait(_child_pid, kReapAfterKillMs);
  }
  // Must come before the pipes and buffers are deleted, since waiting still reads into them. A run
  // that ends here has already released its pid, and releaseChild then does nothing.
  if (_wait_on_destroy) wait(-1);
  releaseChild();
  gen_free_hook(_out.read_block);
  gen_free_hook(_err.read_block);
  ut_argv_free(_argv);
  gen_free_hook(_working_dir);
  delete _out.buffer;
  delete _err.buffer;
  delete _stdin_handle;
  delete _out.pipe;
  if (_err.pipe && _out.pipe) UT_SYSTEM_ASSERT(_err.pipe != _out.pipe, "_stderr_handle != _stdout_handle");
  delete _err.pipe;
  delete _env_names;
  delete _env_values;
}

void UTCommand::setCommandLine(const char *text) {
  ut_argv_free(_argv);
  // Escapes are not decoded here: a backslash stays in the word together with the character after
  // it.
  _argv = ut_split_command_line(text, &_argc, false, false);
}

void UTCommand::setArgv(char *const *argv, int32_t count) {
  if (count < 0)
    for (count = 0; argv && argv[count]; ++count) {
    }
  // Copied before the old vector is released, so argv may be this command's own vector as getArgv
  // returns it.
  char **copy = ut_argv_copy(argv, count);
  ut_argv_free(_argv);
  _argv = copy;
  _argc = count;
}

void UTCommand::appendArg(const char *text) {
  if (!text) return;
  if (!_argv) setArgv(nullptr, 0);
  ut_argv_insert(_argv, _argc, _argc, text);
}

void UTCommand::insertArg(const char *text, int32_t index) {
  if (!text) return;
  if (!_argv) setArgv(nullptr, 0);
  ut_argv_insert(_argv, _argc, index, text);
}

void UTCommand::replaceArg(const char *text, int32_t index) {
  if (!text || !_argv || index < 0 || index >= _argc) return;
  gen_free_hook(_argv[index]);
  _argv[index] = gen_strdup(text);
}

void UTCommand::setWorkingDir(const char *text) {
  gen_free_hook(_working_dir);
  _working_dir = gen_strdup(text);
}

void UTCommand::addEnvironment(const char *name, const char *value) {
  if (!_env_names) {
    _env_names = new UTStringList;
    _env_values = new UTStringList;
  }
  // Names and values are parallel lists: entry i of one belongs to entry i of the other, so they
  // must always grow together.
  _env_names->pushBack(name);
  _env_values->pushBack(value);
}

void UTCommand::setCollect(Output &o, bool on) {
  o.collect = on;
  // Switching on again keeps what was collected, and start does not empty the buffer either: a
  // second run adds its output behind the first. Switching off deletes the buffer and with it the
  // memory getStdoutData and getStderrData point into.
  if (on && !o.buffer) {
    o.buffer = new ByteBuffer;
    o.buffer->clear();
  } else if (!on) {
    delete o.buffer;
    o.buffer = nullptr;
  }
}

void UTCommand::setCollectStdout(bool on) { setCollect(_out, on); }

void UTCommand::setCollectStderr(bool on) {
  setCollect(_err, on);
  if (on) _merge_stderr = false;
}

void UTCommand::setMergeStderr(bool on) {
  _merge_stderr = on;
  // Merged errors arrive through the output pipe, so separate collection ends. The two settings
  // exclude each other, and the later call wins.
  if (on) setCollectStderr(false);
}

// ---- Running ---------------------------------------------------------------------------
bool UTCommand::start() {
  if (!_argv || _argc <= 0 || _is_executing) return false;
  // An earlier run's status is not this one's, also when this start fails.
  _exit_known = false;
  _exit_status = _raw_status = -1;
  // Pipe ends of an earlier run are done with; this run makes its own.
  delete _stdin_handle;
  delete _out.pipe;
  delete _err.pipe;
  _stdin_handle = _out.pipe = _err.pipe = nullptr;
  if (_add_library_path) {
    // The skipped character is not part of the program's path. An empty argv[0] is not stepped
    // over, which would pass its NUL.
    const char *program = _argv[0] + (_skip_first_char && _argv[0][0] ? 1 : 0);
    char *dir = gen_is_absolute_path(program) ? gen_dirname(program) : gen_find_executable_dir(program, false, true);
    if (dir && *dir) {
      const char *current = gen_getenv("LD_LIBRARY_PATH", nullptr);
      // The program's directory goes last, so directories already listed are searched first: "/a"
      // and "/b" give "/a:/b".
      char *value = current ? gen_asprintf("%s:%s", current, dir) : gen_strdup(dir);
      addEnvironment("LD_LIBRARY_PATH", value);
      gen_free_hook(value);
    }
    gen_free_hook(dir);
  }
  char **copy = ut_argv_copy(_argv, _argc);
  int saved = gen_quote_ampersand;
  // This setting is global, so it is changed only around the spawn and put back afterwards,
  // whether the spawn worked or not.
  gen_quote_ampersand = _no_amp_quoting ? 0 : 1;
  _is_executing = ut_spawn(copy, _working_dir, &_child_pid, _want_stdin ? &_stdin_handle : nullptr,
                           _out.collect ? &_out.pipe : nullptr, _err.collect ? &_err.pipe : nullptr, _merge_stderr,
                           _skip_first_char, _env_names, _env_values);
  gen_quote_ampersand = saved ? 1 : 0;
  ut_argv_free(copy);
  if (_is_executing) {
    // The run counts as executing until all these bits are gone. A child that has ended while a
    // grandchild still holds its output pipe open therefore keeps the run going.
    _wait_set = kWaitProcess;
    for (Output *o : {&_out, &_err}) {
      o->pending = false;
      if (o->pipe) _wait_set |= o->bit;
    }
  }
  return _is_executing;
}

void UTCommand::releaseChild() {
  // A child left running is the system's to reap once it ends.
  if (_is_executing && _child_pid > 0) plat::processRelease(_child_pid);
}

bool UTCommand::kill() {
  if (!_is_executing || _child_pid <= 0) return false;
  // Only sends the signal. The end is noticed and the status recorded by later passes, so the
  // caller still has to step or wait.
  ut_terminate_process(_child_pid);
  return true;
}

// Gives 1 when bytes came, 0 when there is nothing yet, and -1 at the end of the data or on an
// error, after which the stream is no longer waited for. A read of 100 bytes sets pending; a full
// 8192 leaves it clear, so the next pass reads again at once.
int UTCommand::readInto(Output &o) {
  if (!o.read_block) o.read_block = static_cast<char *>(gen_calloc_hook(kReadBlock + 1, 1));
  ssize_t n = plat::sys().read(o.pipe->getFd(), o.read_block, kReadBlock);
  if (n > 0) {
    // Collection turned off while the child runs: the pipe is still read, so
    // that the child never blocks on it, and what comes is dropped.
    if (o.buffer) o.buffer->appendText(o.read_block, static_cast<int>(n));
    // A short read emptied the pipe: the next pass waits for more instead of
    // asking for it at once.
    o.pending = n < kReadBlock;
    return 1;
  }
  if (n < 0 && would_block(errno)) return 0;
  _wait_set &= ~o.bit;
  o.pipe->markBroken();
  return -1;
}

void UTCommand::processEnded() {
  plat::processWait(_child_pid, 0);
  int raw = 0;
  // The status has to be fetched here, while the pid is still held: pass releases it as soon as
  // the wait set is empty.
  _exit_known = plat::processStatus(_child_pid, &raw);
  _raw_status = _exit_known ? raw : -1;
  _exit_status = _exit_known ? plat::exitCodeOf(raw) : -1;
  _wait_set &= ~kWaitProcess;
}

void UTCommand::pass(int32_t ms) {
  if (_wait_set != 0) {
    ++_pass_count;
    enum Kind { kOut, kErr, kProcess, kStdin };
    plat::WaitFd list[4];
    Kind kinds[4];
    int n = 0;
    for (Output *o : {&_out, &_err}) {
      if (!(_wait_set & o->bit)) continue;
      if (!o->pending) {
        int r = readInto(*o);
        if (r > 0) return;  // data came at once: this pass is done
        if (r < 0) continue;
        o->pending = true;  // nothing yet: wait for it
      }
      list[n] = {o->pipe->getFd(), plat::kWaitIn, 0};
      kinds[n++] = o == &_out ? kOut : kErr;
    }
    // A busy stream must not starve the other: every other pass the error
    // stream is looked at first.
    if (n == 2 && (_pass_count & 1)) {
      std::swap(list[0], list[1]);
      std::swap(kinds[0], kinds[1]);
    }
    // The process is listed behind the streams, and the first ready entry is served, so waiting
    // output is taken before the end of the process is recorded.
    if (_wait_set & kWaitProcess) {
      int fd = plat::processPollFd(_child_pid);
      if (fd >= 0) {
        list[n] = {fd, plat::kWaitIn, 0};
        kinds[n++] = kProcess;
      } else if (plat::processWait(_child_pid, 0) == plat::kWaitEnded) {
        processEnded();
      } else if (ms < 0 || ms > kProcessPollMs) {
        // Without a descriptor the end cannot wake the wait, so long or unlimited waits are cut to
        // 50 ms; a wait of 20 ms stays as it is.
        ms = kProcessPollMs;
      }
    }
    if (_wait_set & kWaitStdin) {
      list[n] = {_stdin_handle->getFd(), plat::kWaitOut, 0};
      kinds[n++] = kStdin;
    }
    int r = 0;
    if (n > 0) r = plat::waitFds(list, static_cast<size_t>(n), ms);
    else if (_wait_set != 0) plat::sleepMs(ms);  // only the pidless process is left to look at
    if (r > 0) {
      // As one wait for several objects: the first ready one, in list order.
      int i = 0;
      while (i < n && list[i].revents == 0) ++i;
      switch (kinds[i]) {
        case kOut:
        case kErr: {
          Output &o = kinds[i] == kOut ? _out : _err;
          if (readInto(o) < 0) o.pending = false;
          break;
        }
        case kProcess: processEnded(); break;
        // Room in the pipe needs no action here: waking up is enough, and writeStdin does the
        // writing once step returns.
        case kStdin: break;
      }
    } else if (r < 0 && errno != EINTR) {
      // A failed wait gives up on everything at once. If the end of the process was not recorded
      // before, the exit status stays unknown.
      _wait_set = 0;
    }
  }
  // Tested outside the block above because the set may be empty on entry: writeStdin can take out
  // the last bit itself, and the next pass then ends the run.
  if (_wait_set == 0) {
    plat::processRelease(_child_pid);
    _is_executing = false;
    _child_pid = -1;
  }
}

void UTCommand::finishReads() {
  // What arrived for a read still outstanding is taken; the pipe's writer may
  // live on (a grandchild), so only what is there now.
  for (Output *o : {&_out, &_err}) {
    if (!o->pending) continue;
    // Stops after 128 reads, at most 1 MiB, so that a writer living on cannot hold the caller
    // here.
    for (int i = 0; i < 128 && o->pipe->isOk() && o->buffer && readInto(*o) > 0; ++i) {
    }
    o->pending = false;
  }
}

// Returns true even when this pass ended the run; the call after it returns false. Loops on step
// therefore stop one call after the end.
bool UTCommand::step(int32_t ms) {
  if (_is_executing && _child_pid > 0) {
    pass(ms);
    return true;
  }
  finishReads();
  return false;
}

// False means either that the time ran out or that nothing was running. Passes return early when
// data comes, so the clock decides, not the number of slices: for a quiet child, 2500 ms becomes
// waits of 1000, 1000 and 500.
bool UTCommand::wait(int32_t ms) {
  if (!_is_executing || _child_pid <= 0) return false;
  if (ms < 0) {
    while (step(kSliceMs)) {
    }
    return true;
  }
  int32_t startTick = ut_get_tick_count();
  int32_t slice = ms < kSliceMs ? ms : kSliceMs;
  while (step(slice)) {
    int32_t elapsed = ut_tick_diff(ut_get_tick_count(), startTick);
    if (elapsed >= ms) break;
    slice = ms - elapsed < kSliceMs ? ms - elapsed : kSliceMs;
  }
  // One more look without waiting, so that an end falling right at the deadline still counts.
  if (ms > 0) step(0);
  if (_is_executing) return false;
  finishReads();
  return true;
}

int32_t UTCommand::getPid(bool asProcessId) const {
  if (asProcessId && _child_pid != 0 && _child_pid != -1) return ut_get_process_id(_child_pid);
  return _child_pid;
}

int32_t UTCommand::statusValue(int32_t value) const {
  UT_SYSTEM_ASSERT(!_is_executing, "!_is_executing");
  // A start that failed leaves 0: nothing ran, and nothing is known.
  UT_SYSTEM_ASSERT(_child_pid <= 0, "_child_pid == -1");
  // An unknown status gives a warning and -1, whichever of the two values was asked for.
  if (_exit_known) return value;
  gen_warning("Unable to get exit status of program");
  return -1;
}

int32_t UTCommand::getExitStatus() const { return statusValue(_exit_status); }
int32_t UTCommand::getRawExitStatus() const { return statusValue(_raw_status); }

// ---- Output ----------------------------------------------------------------------------
const char *UTCommand::dataOf(const Output &o, int32_t *length) const {
  UT_SYSTEM_ASSERT(o.collect, o.bit == kWaitStdout ? "_collect_stdout" : "_collect_stderr");
  int32_t n = o.buffer && o.buffer->getStart() ? o.buffer->getWriteOffset() : 0;
  if (length) *length = n;
  return o.buffer && o.buffer->getStart() ? reinterpret_cast<const char *>(o.buffer->getStart()) : nullptr;
}

const char *UTCommand::getStdoutData(int32_t *length) const {
  return dataOf(_out, length);
}

const char *UTCommand::getStderrData(int32_t *length) const {
  return dataOf(_err, length);
}

char *UTCommand::textOf(const Output &o, int32_t *length) const {
  int32_t n = 0;
  const char *data = dataOf(o, &n);
  if (length) *length = data ? n : 0;
  if (!data || n == 0) return nullptr;
  // The extra zeroed byte ends the text, though the data may hold NULs of its own, so the length
  // is the reliable size. No output gives NULL, not an empty text.
  char *text = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, 1));
  std::memcpy(text, data, static_cast<size_t>(n));
  return text;
}

char *UTCommand::getStdoutText(int32_t *length) const { return textOf(_out, length); }
char *UTCommand::getStderrText(int32_t *length) const { return textOf(_err, length); }

char *UTCommand::readLine(Output &o, int32_t ms) {
  if (!o.buffer) return nullptr;
  char *line = o.buffer->getLine(false);
  if (line) return line;
  bool limited = ms != 0 && ms != -1;
  // A fixed deadline keeps steady output from stretching the wait: of 300 ms with 120 gone, the
  // next step gets 180. With ms 0 there is a single pass, and the last getLine still finds a line
  // that pass completed.
  int32_t deadline = limited ? ut_get_tick_count() + ms : 0;
  while (step(ms)) {
    if (limited) {
      int32_t left = ut_tick_diff(deadline, ut_get_tick_count());
      ms = left > 0 ? left : 0;
    }
    if (ms == 0) break;
    if ((line = o.buffer->getLine(false)) != nullptr) return line;
  }
  return o.buffer->getLine(false);
}

char *UTCommand::readRest(Output &o, int32_t ms) {
  if (!o.buffer) return nullptr;
  if (char *line = o.buffer->getLine(false)) return line;
  step(ms);
  // The first step may return after a single block, so this one takes what else is there without
  // waiting.
  step(0);
  return o.buffer->getLine(true);
}

char *UTCommand::readStdoutLine(int32_t ms) { return readLine(_out, ms); }
char *UTCommand::readStderrLine(int32_t ms) { return readLine(_err, ms); }
char *UTCommand::readStdoutRest(int32_t ms) { return readRest(_out, ms); }
char *UTCommand::readStderrRest(int32_t ms) { return readRest(_err, ms); }

bool UTCommand::writeStdin(const void *data, int32_t length) {
  if (!_stdin_handle) return false;
  // Bytes go as they are: the child reads exactly what it is given.
  const char *p = static_cast<const char *>(data);
  int32_t left = length > 0 ? length : 0;
  // With this bit set, step also wakes when the child's input has room. Output is still read
  // meanwhile; otherwise the child could block on a full output pipe while we wait for it to read.
  _wait_set |= kWaitStdin;
  while (left > 0) {
    int32_t n = 0;
    if (!_stdin_handle->write(&n, p, left)) break;
    p += n;
    left -= n;
    if (left > 0 && !step(kSliceMs)) break;
  }
  // If this bit stayed, the wait set could never become empty and the run would not end.
  _wait_set &= ~kWaitStdin;
  return left == 0;
}

bool UTCommand::writeStdinText(const char *text) {
  return writeStdin(text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

void UTCommand::compactOutput() {
  for (Output *o : {&_out, &_err})
    if (o->buffer) o->buffer->compact();
}

char **UTCommand::getArgv(int32_t *count) const {
  if (count) *count = _argc;
  // The command's own vector, not a copy: a later argument change may release the array or its
  // texts.
  return _argv;
}

// ---- Running a command to its end ----------------------------------------------------
bool ut_run_command(const char *text, char **stdoutOut, char **stderrOut, int32_t *stdoutLength,
                    int32_t *stderrLength, int32_t *exitOut) {
  UTCommand command(text);
  if (stdoutOut) command.setCollectStdout(true);
  if (stderrOut) command.setCollectStderr(true);
  // On failure none of the out parameters is written, so callers must preset them.
  if (!command.start() || !command.wait(-1)) return false;
  if (exitOut) *exitOut = command.getExitStatus();
  if (stdoutOut) *stdoutOut = command.getStdoutText(stdoutLength);
  if (stderrOut) *stderrOut = command.getStderrText(stderrLength);
  return true;
}

bool ut_run_command_to_string(UTString *result, const char *text, bool wantStdout, bool wantStderr,
                              bool *stderrSeen, int32_t *exitOut) {
  char *out = nullptr, *err = nullptr;
  bool ok = ut_run_command(text, wantStdout ? &out : nullptr, wantStderr ? &err : nullptr, nullptr, nullptr, exitOut);
  UTString r;
  bool seen = wantStderr && err && *err;
  // Errors come first, whatever order the child wrote in: error text "E" and output "O" give "EO".
  if (seen) r = err;
  if (wantStdout && out && *out) r.append(out);
  if (result) *result = r;
  if (stderrSeen) *stderrSeen = seen;
  gen_free_hook(out);
  gen_free_hook(err);
  return ok;
}
