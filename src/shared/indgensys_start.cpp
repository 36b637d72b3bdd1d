/*
 * Turns argument vectors and command lines into child processes without a shell. A command line is
 * cut into strings by split_line and copied into a null-terminated vector by to_words, and both
 * routes end in the local start function, which fills the platform's spawn request. A handle
 * handed out by the start functions is the caller's to wait for, whereas gen_run_to_file and
 * gen_system wait and release it through wait_and_release. gen_convert_quotes and
 * gen_quote_argument only produce text, and their escaping has to match the rules in
 * argument_words.
 */
#include "shared/indgensys_start.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/plat_proc.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/indgen_quote.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_file.h"

int gen_quote_ampersand = 1;

namespace {

int g_hide_child_window = 0;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The extra slot, left zero by the allocation, is the terminator that gen_free_words stops at.
// Words are copied, so the vector does not depend on the strings it came from.
char **to_words(const std::vector<std::string> &words) {
  char **v = static_cast<char **>(gen_calloc_hook(words.size() + 1, sizeof(char *)));
  for (size_t i = 0; i < words.size(); ++i) v[i] = gen_strdup(words[i].c_str());
  return v;
}

// The program word of a command line: up to the next double quote when it
// begins with one (the rest then begins at the first blank after it), else up
// to the first blank. false for an unclosed quote.
bool program_word(const char *text, std::string *word, const char **rest) {
  // Backslashes have no special meaning in this word, unlike in argument_words. Text between the
  // closing quote and the next blank is dropped: "a b"x c gives the program a b and leaves c as
  // the argument.
  if (*text == '"') {
    const char *close = std::strchr(text + 1, '"');
    if (!close) return false;
    word->assign(text + 1, static_cast<size_t>(close - text - 1));
    const char *p = close + 1;
    while (*p && !is_blank(*p)) ++p;
    *rest = p;
    return true;
  }
  const char *p = text;
  while (*p && !is_blank(*p)) ++p;
  word->assign(text, static_cast<size_t>(p - text));
  *rest = p;
  return true;
}

// The arguments after the program word, by the C runtime's rules.
void argument_words(const char *p, std::vector<std::string> *words) {
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!*p) return;
    std::string w;
    bool quoted = false;
    // A blank ends a word only outside quotes, and an unclosed quote takes in the rest of the
    // line. Two quotes standing alone still produce a word, an empty one.
    while (*p && (quoted || !is_blank(*p))) {
      if (*p == '\\') {
        size_t n = std::strspn(p, "\\");
        // Only a run of backslashes that meets a quote is halved. Three and a quote give one
        // backslash and a literal quote, which ++n also consumes. Two and a quote give one
        // backslash, and the quote is left for the next round to open or close a stretch.
        if (p[n] == '"') {
          w.append(n / 2, '\\');
          if (n % 2) {
            w += '"';
            ++n;
          }
        } else {
          w.append(n, '\\');
        }
        p += n;
      } else if (*p == '"') {
        // Inside a stretch a doubled quote is one literal quote and the stretch stays open: "a""b"
        // gives a"b.
        if (quoted && p[1] == '"') {
          w += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        w += *p++;
      }
    }
    words->push_back(w);
  }
}

// When the program word has an unclosed quote, words is left as it was. Otherwise it gains at
// least one entry, which is empty for an empty line.
bool split_line(const char *line, std::vector<std::string> *words) {
  std::string program;
  const char *rest = nullptr;
  if (!program_word(line, &program, &rest)) return false;
  words->push_back(program);
  argument_words(rest, words);
  return true;
}

// redirect is passed separately because three descriptors of -1 have two meanings:
// gen_start_process takes them as sharing our streams, a quiet gen_system as /dev/null for each.
bool start(const char *program, char *const *argv, const char *working_dir, int32_t *process, int in, int out,
           int err, bool redirect, char *const *envp) {
  plat::SpawnRequest r;
  r.program = program;
  r.argv = argv;
  r.envp = envp;
  r.cwd = working_dir && *working_dir ? working_dir : nullptr;
  r.redirect = redirect;
  r.stdio[0] = in;
  r.stdio[1] = out;
  r.stdio[2] = err;
  int pid = 0;
  bool ok = argv && argv[0] && plat::spawn(r, &pid) == 0;
  // Written on failure too, so that a caller never mistakes an old value for a running child.
  if (process) *process = ok ? pid : 0;
  return ok;
}

// Waits without a time limit. The result stays -1 when the wait fails or the status cannot be
// read. The release comes last because the status is read through the same handle.
int wait_and_release(int32_t process) {
  int code = -1, raw = 0;
  if (plat::processWait(process, -1) == plat::kWaitEnded && plat::processStatus(process, &raw))
    code = plat::exitCodeOf(raw);
  plat::processRelease(process);
  return code;
}

}  // namespace

int gen_set_hide_child_window(int value) {
  int old = g_hide_child_window;
  g_hide_child_window = value;
  return old;
}

int gen_get_hide_child_window() { return g_hide_child_window; }

bool gen_start_process(const char *program, char *const *argv, const char *working_dir, int32_t *process,
                       int stdin_fd, int stdout_fd, int stderr_fd, uint32_t, char *const *envp) {
  bool redirect = stdin_fd != -1 || stdout_fd != -1 || stderr_fd != -1;
  return start(program, argv, working_dir, process, stdin_fd, stdout_fd, stderr_fd, redirect, envp);
}

char *gen_convert_quotes(const char *line) {
  if (!line) return nullptr;
  std::string out;
  bool in_double = false, in_single = false;
  for (const char *p = line; *p; ++p) {
    // An escaped character is copied together with its backslash, so an escaped quote neither
    // opens nor closes a stretch. A backslash that ends the line has nothing to escape and is
    // copied as ordinary text.
    if (*p == '\\' && p[1]) {
      out += *p++;
      out += *p;
    } else if (*p == '"') {
      // A double quote within single quotes is plain text and must be escaped to survive the later
      // split: 'a "b"' becomes "a \"b\"".
      if (in_single) {
        out += "\\\"";
      } else {
        out += '"';
        in_double = !in_double;
      }
    } else if (*p == '\'') {
      if (in_double) {
        out += '\'';
      } else {
        out += '"';
        in_single = !in_single;
      }
    } else {
      out += *p;
    }
  }
  return gen_strdup(out.c_str());
}

// Escaped quotes are counted as well, and a null text gives 0.
int gen_count_quotes(const char *text) {
  int n = 0;
  for (const char *p = text; p && *p; ++p)
    if (*p == '"') ++n;
  return n;
}

char **gen_split_command_words(const char *line, int32_t *count) {
  std::vector<std::string> words;
  if (line) {
    while (is_blank(*line)) ++line;
    // An unclosed quote in the program word gives no words, just as a null or blank line does. The
    // caller still gets a vector, holding only its terminator, and has to release it.
    if (*line && !split_line(line, &words)) words.clear();
  }
  if (count) *count = static_cast<int32_t>(words.size());
  return to_words(words);
}

void gen_free_words(char **words) {
  for (char **w = words; w && *w; ++w) gen_free_hook(*w);
  gen_free_hook(words);
}

bool gen_run_command_line_in_dir(const char *line, const char *working_dir, int32_t *process, int stdin_fd,
                                 int stdout_fd, int stderr_fd, uint32_t flags) {
  // Cleared up front because several returns below come before start could write it.
  if (process) *process = 0;
  if (!line || !*line) return false;
  while (is_blank(*line)) ++line;
  std::string dir = working_dir ? working_dir : "";
  char *converted = nullptr;
  const char *command = nullptr;
  if (std::strncmp(line, "cd ", 3) == 0) {
    const char *p = line + 3;
    while (is_blank(*p)) ++p;
    // The directory runs to the first semicolon, less the blanks around it, and takes the place of
    // working_dir. For "cd src ; make all" the directory is src and the command is make all.
    const char *semi = std::strchr(p, ';');
    if (!semi) return false;
    const char *end = semi;
    while (end > p && is_blank(end[-1])) --end;
    std::string text(p, static_cast<size_t>(end - p));
    if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
      char *unquoted = gen_unquote_word(text.c_str());
      text = unquoted ? unquoted : "";
      gen_free_hook(unquoted);
    }
    dir = text;
    command = semi + 1;
    while (is_blank(*command)) ++command;
    if (!*command) return false;
  } else {
    converted = gen_convert_quotes(line);
    command = converted;
  }
  std::vector<std::string> words;
  // A line of blanks arrives here as an empty text, which split_line accepts as one empty word;
  // the second test turns it down.
  bool ok = split_line(command, &words) && !words[0].empty();
  // command may point into this text, so it is freed only after the words have been copied out.
  gen_free_hook(converted);
  if (!ok) return false;
  char **argv = to_words(words);
  ok = gen_start_process(nullptr, argv, dir.c_str(), process, stdin_fd, stdout_fd, stderr_fd, flags, nullptr);
  gen_free_words(argv);
  return ok;
}

bool gen_run_command_line(const char *line, int32_t *process, int stdin_fd, int stdout_fd, int stderr_fd,
                          uint32_t flags) {
  return gen_run_command_line_in_dir(line, nullptr, process, stdin_fd, stdout_fd, stderr_fd, flags);
}

bool gen_spawn_argv(const char *program, char *const *argv, const char *working_dir, int32_t *process,
                    int stdin_fd, int stdout_fd, int stderr_fd, uint32_t flags, char *const *envp) {
  return gen_start_process(program, argv, working_dir, process, stdin_fd, stdout_fd, stderr_fd, flags, envp);
}

bool gen_spawn_in_dir(const char *program, char *const *argv, const char *working_dir, int32_t *process,
                      int stdin_fd, int stdout_fd, int stderr_fd, uint32_t flags) {
  return gen_spawn_argv(program, argv, working_dir, process, stdin_fd, stdout_fd, stderr_fd, flags, nullptr);
}

bool gen_spawn(const char *program, char *const *argv, int32_t *process, int stdin_fd, int stdout_fd,
               int stderr_fd, uint32_t flags) {
  return gen_spawn_in_dir(program, argv, nullptr, process, stdin_fd, stdout_fd, stderr_fd, flags);
}

bool gen_spawn_program(const char *program, int32_t *process, int stdin_fd, int stdout_fd, int stderr_fd,
                       uint32_t flags) {
  // The program is its own only argument. A null program makes an empty vector, which start
  // refuses.
  char *argv[] = {const_cast<char *>(program), nullptr};
  return gen_spawn(program, argv, process, stdin_fd, stdout_fd, stderr_fd, flags);
}

int32_t gen_wait_processes(int32_t *exit_code, bool all, int32_t timeout_ms, const int32_t *handles,
                           int32_t count) {
  int which = 0;
  int r = plat::processWaitMany(handles, count, all, timeout_ms, &which);
  if (r == plat::kWaitTimedOut) return 0;
  int raw = 0;
  // which is used only after a wait that ended, and exit_code is written only on success. The
  // handle is not released here, unlike in wait_and_release.
  if (r != plat::kWaitEnded || !plat::processStatus(handles[which], &raw)) return -1;
  if (exit_code) *exit_code = plat::exitCodeOf(raw);
  return handles[which];
}

int gen_run_to_file(const char *line, const char *file) {
  int fd = -1;
  if (file) {
    // Truncated: output shorter than an earlier run's must not keep its tail.
    fd = gen_open(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return -1;
  }
  int32_t process = 0;
  int code = -1;
  // Standard input is -1 while the other two are given, so the child reads from /dev/null.
  if (gen_run_command_line(line, &process, -1, fd >= 0 ? fd : 1, 2, 0)) code = wait_and_release(process);
  if (fd >= 0) plat::sys().close(fd);
  return code;
}

int gen_system(const char *line, const char *options) {
  bool quiet = options && std::strchr(options, 'q');
  // Text still in our buffers would otherwise appear after the output of the child, which writes
  // to the same descriptors directly.
  std::fflush(stdout);
  std::fflush(stderr);
  int32_t count = 0;
  char **argv = gen_split_command_words(line, &count);
  int32_t process = 0;
  int code = -1;
  bool started = count > 0 && start(nullptr, argv, nullptr, &process, quiet ? -1 : 0, quiet ? -1 : 1,
                                    quiet ? -1 : 2, true, nullptr);
  gen_free_words(argv);
  if (started) code = wait_and_release(process);
  return code;
}

int gen_run_and_wait(const char *line) { return gen_system(line, ""); }

char *gen_quote_argument(const char *text) {
  if (!text) return nullptr;
  if (!*text) return gen_strdup("");
  std::string out = "\"";
  for (const char *p = text; *p;) {
    if (*p == '\\') {
      size_t n = std::strspn(p, "\\");
      // A run of n backslashes before a quote becomes 2n + 1, which argument_words turns back into
      // n and a literal quote. One backslash and a quote are thus written as three backslashes and
      // a quote.
      if (p[n] == '"') {
        out.append(2 * n + 1, '\\');
        out += '"';
        p += n + 1;
      } else {
        // A run that ends the text is doubled, so that the closing quote
        // stays a quote.
        out.append(p[n] ? n : 2 * n, '\\');
        p += n;
      }
    } else if (*p == '"') {
      out += "\\\"";
      ++p;
    } else {
      out += *p++;
    }
  }
  out += '"';
  return gen_strdup(out.c_str());
}

int gen_execvp_quoted(const char *program, char *const *argv) { return plat::execSearch(program, argv); }
