// Child processes of the class library: command lines cut into argument
// vectors and the small operations on those vectors, the parent's ends of
// pipes to a child and the starts that make them, the debugger, shell and
// browser launches, bounded waits for children, and the working-directory
// guard. UTCommand (ut_system_command.h) is built on these.
//
// Argument vectors are arrays of texts ended by a NULL entry, with a separate
// count of the entries before it. The array and every text come from
// gen_calloc_hook; whoever holds the vector owns both, unless an operation
// says otherwise. Returned texts belong to the caller (gen_free_hook).
//
// A child is named by its process handle: the pid as a signed 32-bit value.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/libcxxutil/ut_string.h"

class UTStringList;

// ---- Command lines and argument vectors ----------------------------------
// Words end at a blank or tab outside quotes; ' and " open a quoted stretch
// that the same character closes (both dropped), the quote state carrying on
// from word to word; a backslash escapes the next character (kept with it, or
// decoded with decodeEscapes; a decoded NUL adds nothing). Blanks before the
// first word give an empty first word. dashFirst puts "-" before the first
// word. *count receives the number of words.
char **ut_split_command_line(const char *text, int32_t *count, bool dashFirst = false,
                             bool decodeEscapes = false);
// The decoded words as a new list; NULL when there is none.
UTStringList *ut_split_command_line_to_list(const char *text, bool dashFirst);
char **ut_argv_copy(char *const *values, int32_t count);
void ut_argv_free(char **argv);
// Copies text in at 0 <= index <= count (else, or for a NULL text, nothing).
void ut_argv_insert(char **&argv, int32_t &count, int32_t index, const char *text);
// Copies every text of the NULL-terminated values in at index.
void ut_argv_insert_all(char **&argv, int32_t &count, int32_t index, char *const *values);
// Removes entry index (0 <= index < count); its text stays with the caller.
void ut_argv_remove(char **argv, int32_t &count, int32_t index);
// Removes and releases the first of the count entries equal to text.
bool ut_argv_remove_string(char **argv, int32_t &count, const char *text);
// For the first entry i < count - 1 equal to option: a copy of entry i + 1;
// both entries are removed and released. NULL when there is none.
char *ut_argv_take_option(char **argv, int32_t &count, const char *option);
// Replaces the text by "-" followed by it.
void ut_prefix_dash(char *&text);

// ---- Pipe ends and child starts --------------------------------------------
// The parent's end of a pipe to or from a child. Reads and writes never
// block on the ends made here (they are non-blocking): with nothing to read,
// or no room to write, they succeed with a count of 0. The end of the data,
// a reader that went away or any other failure clears ok, after which every
// read and write fails at once.
class UTPipeEnd {
 public:
  UTPipeEnd(int fd, bool borrowed);
  ~UTPipeEnd();
  UTPipeEnd(const UTPipeEnd &) = delete;
  UTPipeEnd &operator=(const UTPipeEnd &) = delete;

  // At most size - 1 bytes, followed by a NUL; *count the bytes read.
  bool read(int32_t *count, char *buffer, int32_t size);
  bool write(int32_t *count, const void *data, int32_t length);
  // Data waits, or the other end is gone.
  bool hasDataOrBroken();
  bool isOk() const { return _ok; }
  int getFd() const { return _fd; }
  int getHandle() const { return _handle; }
  void markBroken() { _ok = false; }
  void setBorrowed() { _borrowed = true; }

 private:
  int32_t _fd;     // descriptor of the end, -1 for none
  bool _borrowed;  // destruction leaves the end open
  bool _ok;        // cleared by the first failed read or write
  int _handle;     // the system's handle of the end: the descriptor itself
};

// A one-way pipe: *server writes, *client reads. Both -1 on failure.
void ut_make_pipe(int *server, int *client);
// Starts argv[0] (without its first character with skipFirstChar; argv itself
// unchanged) with pipes for the streams whose outs are given; mergeStderr
// sends the child's errors into its output pipe (and leaves *stderrOut NULL).
// envNames/envValues (may be NULL) are added to our environment, in list
// order, before the variables inherited, which they replace.
bool ut_spawn(char *const *argv, const char *workingDir, int32_t *process, UTPipeEnd **stdinOut,
              UTPipeEnd **stdoutOut, UTPipeEnd **stderrOut, bool mergeStderr, bool skipFirstChar,
              const UTStringList *envNames, const UTStringList *envValues);
bool ut_spawn_command_line(const char *text, int32_t *process, UTPipeEnd **stdinOut, UTPipeEnd **stdoutOut,
                           UTPipeEnd **stderrOut, bool mergeStderr, const char *workingDir);
// The child's process id (the handle itself); 0 for none.
int32_t ut_get_process_id(int32_t process);
// Kills the child (SIGKILL); false for a handle <= 0.
bool ut_terminate_process(int32_t process);
// Runs a command line with its output and/or errors into the stream. With
// aliveOut the child's standard input is the writing end of a pipe whose
// reading end *aliveOut receives: it turns readable once every holder of the
// writing end, the child included, has gone.
bool ut_run_to_stream(const char *text, int32_t *process, UTPipeEnd **aliveOut, bool stdoutToStream,
                      bool stderrToStream, FILE *stream, bool unbuffered, const char *workingDir);
// The same into a file opened for appending (NULL: our standard output).
bool ut_run_to_file(const char *text, int32_t *process, UTPipeEnd **aliveOut, bool stdoutToFile,
                    bool stderrToFile, const char *fileName, bool unbuffered, const char *workingDir);

// ---- Debugger, shell and browser ---------------------------------------------
// Starts the debugger ("program arguments processId"; program NULL: the IDE's
// debugger of the install tree; arguments NULL: "-sr_private -nosplash -P")
// without waiting for it. On this process itself, the process then stays
// busy in a known place for a while so that the debugger can attach.
bool ut_attach_debugger(int32_t processId, const char *program, const char *arguments);
bool ut_attach_debugger_to_self(const char *program, const char *arguments);
bool ut_command_line_too_long(const char *text);  // longer than 31999 characters
// A command line that runs command through /bin/sh -c; cut by
// ut_split_command_line it gives exactly {"/bin/sh", "-c", command}.
char *ut_make_shell_command(const char *command);
// The text in a new temporary script file ("cmd" suffix, made executable);
// *shellCommand receives the command line that runs it. NULL on failure.
char *ut_write_shell_script(const char *text, char **shellCommand);
// The default browser's command line; NULL with *error (a constant) when none.
char *ut_get_default_browser(const char **error);
// The browser command with file in place of its first "%1", else appended.
char *ut_make_browser_command(const char *file, const char **error);
bool ut_open_in_browser(const char *file, const char **error);
// Opens the document with the desktop's program for it.
bool ut_shell_open(const char *file);

// ---- Waiting for children ------------------------------------------------------
using UTChildCallback = void (*)(int32_t process, const char *name);

// Waits up to timeoutMs (negative: without limit). A child that does not end
// in time is reported on standard error with warnIfNoExit and, with
// killIfNoExit, handed to callback (may be NULL) and killed. False only when
// it was left running. Every step is logged under "ut_waitpid".
bool ut_wait_for_child(int32_t process, const char *name, int32_t timeoutMs, bool warnIfNoExit,
                       bool killIfNoExit, UTChildCallback callback);

struct UTChildEntry {
  UTChildEntry() = default;
  UTChildEntry(const UTString &childName, int32_t childHandle) : handle(childHandle), name(childName) {}
  UTChildEntry(const char *childName, int32_t childHandle) : handle(childHandle), name(childName) {}

  int32_t handle = 0;  // the child's process handle
  UTString name;       // for messages
  bool done = false;   // it ended, was killed, or could not be waited for
};
// Each entry in turn, with the full timeout each.
void ut_wait_for_children(int32_t count, UTChildEntry *entries, int32_t timeoutMs, bool warnIfNoExit,
                          bool killIfNoExit);
// The program name, or "TARVO" when there is none.
const char *ut_get_application_name();

// ---- The working-directory guard -------------------------------------------------
// Changes the working directory for the guard's lifetime; the destructor
// always changes back to where the process was when the guard was made.
class UTCwdGuard {
 public:
  UTCwdGuard();
  UTCwdGuard(const char *dir, bool create);
  ~UTCwdGuard();
  UTCwdGuard(const UTCwdGuard &) = delete;
  UTCwdGuard &operator=(const UTCwdGuard &) = delete;

  // dir made absolute, created first with its parents (0777) when create is
  // set; NULL changes nothing.
  void changeTo(const char *dir, bool create);
  bool failed() const { return _failed; }

 private:
  char *_saved;  // the working directory when the guard was made
  bool _failed;  // the last change of directory failed
};
