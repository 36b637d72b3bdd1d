// UTCommand: one child program and the conversation with it. It can feed the
// child's standard input, gather its output and errors (separately or
// merged) into byte buffers while it runs, hand complete lines back as they
// arrive, wait for the end with a time limit and report the exit status.
//
// All waiting happens on the caller's thread: a pump pass reads whatever a
// pipe has ready or waits (in slices of at most a second) for the first of
// the output pipes, the process's end and, while standard input is being
// written, room in that pipe. The child counts as running until it has ended
// and both output pipes have ended.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_system.h"

class ByteBuffer;
class UTStringList;

class UTCommand {
 public:
  // Split into words by ut_split_command_line (no dash, escapes kept); NULL:
  // no command yet.
  explicit UTCommand(const char *commandLine = nullptr);
  // A copy of count entries (-1: up to the NULL entry); argv must not be NULL.
  UTCommand(char *const *argv, int32_t count);
  // Kills a child still running unless told not to (setKillOnDestroy).
  virtual ~UTCommand();
  UTCommand(const UTCommand &) = delete;
  UTCommand &operator=(const UTCommand &) = delete;

  // ---- Configuration ----------------------------------------------------------
  void setCommandLine(const char *text);
  void setArgv(char *const *argv, int32_t count);
  void appendArg(const char *text);                 // NULL: nothing
  void insertArg(const char *text, int32_t index);  // NULL: nothing
  void replaceArg(const char *text, int32_t index);
  void setWorkingDir(const char *text);
  // Added to the child's environment before what it inherits, replacing it.
  void addEnvironment(const char *name, const char *value);
  void setKillOnDestroy(bool on) { _kill_on_destroy = on; }
  void setWaitOnDestroy(bool on) { _wait_on_destroy = on; }
  // The program file is argv[0] without its first character.
  void setSkipFirstChar(bool on) { _skip_first_char = on; }
  void setWantStdin(bool on) { _want_stdin = on; }
  // Each start adds the program's directory to the child's LD_LIBRARY_PATH.
  void setLibraryPathFlag() { _add_library_path = true; }
  void setNoAmpersandQuoting() { _no_amp_quoting = true; }
  void setCollectStdout(bool on);
  void setCollectStderr(bool on);  // on also ends merging
  void setMergeStderr(bool on);    // on also ends collecting errors apart

  // ---- Running -------------------------------------------------------------------
  // False when there is no command, the child is still running, or it could
  // not be started (getPid then gives 0, or -1 when a pipe could not be made).
  bool start();
  bool kill();
  // One pump pass of at most ms (negative: without limit): true while there
  // is a child; otherwise the reads still outstanding are finished and the
  // result is false.
  bool step(int32_t ms);
  // True once the child has finished (ms < 0: waits for that).
  bool wait(int32_t ms);
  bool isRunning() const { return _is_executing; }
  // The process handle, -1 when there is none; with asProcessId the process id.
  int32_t getPid(bool asProcessId) const;
  // Only once the child has finished. The exit code (128 + the signal for a
  // child a signal ended); -1 with a warning when it could not be read.
  int32_t getExitStatus() const;
  // The same finished child's wait status as the system gives it (the W*
  // macros of <sys/wait.h> apply); -1 with a warning when unknown.
  int32_t getRawExitStatus() const;

  // ---- Output --------------------------------------------------------------------
  // Everything gathered and not compacted away (NULL when nothing arrived);
  // valid until the next pump pass or compactOutput.
  const char *getStdoutData(int32_t *length) const;
  const char *getStderrData(int32_t *length) const;
  // New NUL-terminated copies of the same, or NULL; length may be NULL.
  char *getStdoutText(int32_t *length) const;
  char *getStderrText(int32_t *length) const;
  // The next complete line (without its LF) as a new text; waits up to ms
  // (-1: without limit, 0: one pass) for one to arrive. NULL when none did.
  char *readStdoutLine(int32_t ms);
  char *readStderrLine(int32_t ms);
  // A complete line when one is there; else one more wait and the rest, an
  // unterminated last line included.
  char *readStdoutRest(int32_t ms);
  char *readStderrRest(int32_t ms);
  // Writes all bytes to the child's standard input, pumping the output while
  // the pipe is full; false without a standard-input pipe or when the child
  // stopped reading.
  bool writeStdin(const void *data, int32_t length);
  bool writeStdinText(const char *text);
  void compactOutput();
  // From now on only the process's end is waited for, not the pipes'.
  void stopPipeWaits() { _wait_set &= ~(kWaitStdin | kWaitStdout | kWaitStderr); }

  char **getArgv(int32_t *count) const;
  const char *getProgram() const { return _argv ? _argv[0] : nullptr; }
  UTPipeEnd *getStdinPipe() const { return _stdin_handle; }
  UTPipeEnd *getStdoutPipe() const { return _out.pipe; }
  UTPipeEnd *getStderrPipe() const { return _err.pipe; }

 private:
  enum : uint32_t { kWaitStdin = 1, kWaitStdout = 2, kWaitStderr = 4, kWaitProcess = 8 };

  // One output stream of the child, as the pump sees it.
  struct Output {
    bool collect = false;          // a pipe is made at start and read into buffer
    ByteBuffer *buffer = nullptr;  // gathered bytes; present exactly while collect is set
    UTPipeEnd *pipe = nullptr;     // our end after a start
    char *read_block = nullptr;    // 8193 bytes, allocated at the first read
    bool pending = false;          // waiting for the pipe to become readable
    uint32_t bit = 0;              // its bit in _wait_set
  };

  void pass(int32_t ms);
  // One read into the stream's buffer: 1 bytes came, 0 nothing yet, -1 the
  // stream ended (its bit is then gone and its end marked broken).
  int readInto(Output &o);
  void processEnded();
  void finishReads();
  void releaseChild();
  // The stream's gathered bytes; asserts that it is collected.
  const char *dataOf(const Output &o, int32_t *length) const;
  char *textOf(const Output &o, int32_t *length) const;
  char *readLine(Output &o, int32_t ms);
  char *readRest(Output &o, int32_t ms);
  void setCollect(Output &o, bool on);
  int32_t statusValue(int32_t value) const;

  char **_argv = nullptr;          // the command (owned); NULL until set
  int32_t _argc = -1;              // entries of _argv; -1 when unset
  bool _merge_stderr = false;      // the child's errors go into its output pipe
  char *_working_dir = nullptr;    // the child's working directory (owned) or NULL
  bool _kill_on_destroy = true;    // destruction kills a child still running
  bool _wait_on_destroy = false;   // destruction first waits for the child without limit
  bool _skip_first_char = false;   // the program file is argv[0] without its first character
  bool _want_stdin = false;        // start makes a standard-input pipe
  bool _add_library_path = false;  // start extends the child's LD_LIBRARY_PATH
  int32_t _child_pid = -1;         // the child's handle, -1 when none
  bool _is_executing = false;      // started and not found finished
  Output _out;                     // standard output
  Output _err;                     // standard error
  UTPipeEnd *_stdin_handle = nullptr;  // our end of the standard-input pipe
  UTStringList *_env_names = nullptr;  // environment additions, created together
  UTStringList *_env_values = nullptr;
  uint32_t _wait_set = 0;          // what the pump waits for (kWait* bits)
  bool _exit_known = false;        // the exit status was read
  int32_t _exit_status = -1;       // exit code; -1 initially or when unknown
  int32_t _raw_status = -1;        // the wait status behind it
  int32_t _pass_count = 0;         // pump passes so far
  bool _no_amp_quoting = false;    // start does not quote arguments holding '&'
};

// Runs text to its end, gathering output when stdoutOut is given and errors
// when stderrOut is. When the start and the wait succeed, the exit status and
// new texts (NULL when nothing came) go to the given outs and the result is
// true; the outs are untouched otherwise.
bool ut_run_command(const char *text, char **stdoutOut, char **stderrOut, int32_t *stdoutLength,
                    int32_t *stderrLength, int32_t *exitOut);
// result: the errors (when wanted and not empty) followed by the output (when
// wanted and not empty), the null string when neither; *stderrSeen tells
// whether errors were taken.
bool ut_run_command_to_string(UTString *result, const char *text, bool wantStdout, bool wantStderr,
                              bool *stderrSeen, int32_t *exitOut);
