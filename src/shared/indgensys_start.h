// Starting child processes: the core start from an argument vector, shell-like
// command lines (a leading change of directory, a quoted program name), a
// wait for one or several children with their exit codes, two run-and-wait
// helpers and the quoting of single arguments. Nothing here waits for a child
// unless it says so, and nothing goes through a shell: a command line is cut
// into words by the C runtime's rules (blanks separate, double quotes group,
// backslashes escape only before a double quote) and those words are the
// child's arguments.
//
// A child is named by its process handle, the pid as a signed 32-bit value;
// 0 means none. Standard streams: when any of the three descriptors is given
// (not -1) the child gets exactly those, /dev/null in place of a -1;
// otherwise it shares ours. The child inherits no other descriptor.
#pragma once

#include <cstdint>

// Creation flags of the system's origin, accepted and without effect here.
constexpr uint32_t GEN_DETACHED_PROCESS = 8;
constexpr uint32_t GEN_CREATE_NEW_CONSOLE = 0x10;

// Process-wide; without effect here (children have no console window).
int gen_set_hide_child_window(int value);  // returns the previous value
int gen_get_hide_child_window();
// Process-wide, initially 1: put arguments holding '&' in quotes. Arguments
// reach children verbatim here, so nothing reads it; callers that set it for
// one start put it back afterwards.
extern int gen_quote_ampersand;

// The core start. program NULL: argv[0]. A program without '/' is searched on
// PATH. envp NULL: our environment. True when the child runs; *process gets
// its handle, 0 when the start failed.
bool gen_start_process(const char *program, char *const *argv, const char *working_dir, int32_t *process,
                       int stdin_fd, int stdout_fd, int stderr_fd, uint32_t flags, char *const *envp);
// A command line: "cd dir ; command" runs the command in dir (the directory
// may be quoted; without ';' or without a command the result is false); the
// program is the first word (quoted: up to the next double quote), single-
// quoted stretches count as double-quoted ones.
bool gen_run_command_line(const char *line, int32_t *process, int stdin_fd, int stdout_fd, int stderr_fd,
                          uint32_t flags);
// The same, started in working_dir (NULL or empty: here) without the
// directory ever becoming part of the command text.
bool gen_run_command_line_in_dir(const char *line, const char *working_dir, int32_t *process, int stdin_fd,
                                 int stdout_fd, int stderr_fd, uint32_t flags);
bool gen_spawn_argv(const char *program, char *const *argv, const char *working_dir, int32_t *process,
                    int stdin_fd, int stdout_fd, int stderr_fd, uint32_t flags, char *const *envp);
bool gen_spawn_in_dir(const char *program, char *const *argv, const char *working_dir, int32_t *process,
                      int stdin_fd, int stdout_fd, int stderr_fd, uint32_t flags);
bool gen_spawn(const char *program, char *const *argv, int32_t *process, int stdin_fd, int stdout_fd,
               int stderr_fd, uint32_t flags);
bool gen_spawn_program(const char *program, int32_t *process, int stdin_fd, int stdout_fd, int stderr_fd,
                       uint32_t flags);

// A new line in which single-quoted stretches became double-quoted ones.
char *gen_convert_quotes(const char *line);
int gen_count_quotes(const char *text);
// Cuts a command line into words by the C runtime's rules (the first word
// ends at the next double quote when it begins with one); a new vector of
// new texts, NULL-terminated, *count words. Release with gen_free_words.
char **gen_split_command_words(const char *line, int32_t *count);
void gen_free_words(char **words);

// Waits up to timeout_ms (negative: without limit) for any, or all, of count
// children. The handle of one that ended (its exit code into *exit_code: the
// code, or 128 + the signal that ended it), 0 on timeout, -1 on failure or
// when its exit code cannot be read.
int32_t gen_wait_processes(int32_t *exit_code, bool all, int32_t timeout_ms, const int32_t *handles,
                           int32_t count);
// Runs the line with its output into file (truncated first; NULL: our standard
// output) and waits: the exit code, or -1.
int gen_run_to_file(const char *line, const char *file);
// Runs the command line and waits: the exit code, -1 when it could not be
// started. Options holding 'q' give the child /dev/null for its streams.
int gen_system(const char *line, const char *options);
int gen_run_and_wait(const char *line);

// The argument in double quotes such that the C runtime's rules give it back
// unchanged; an empty text gives a new empty text.
char *gen_quote_argument(const char *text);
// Replaces the process with the program (searched on PATH), the arguments as
// they are. Returns -1 only when that fails.
int gen_execvp_quoted(const char *program, char *const *argv);
