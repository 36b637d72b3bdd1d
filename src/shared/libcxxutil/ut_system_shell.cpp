// Starts that do not wait: a debugger on a process, shell commands and
// scripts, the default browser and the desktop's opener.
#include <cstring>
#include <string>

#include "platform/plat_proc.h"
#include "shared/gen_format.h"
#include "shared/gen_viewpath.h"
#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/indgen_lines.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_host.h"
#include "shared/indgensys_proc.h"
#include "shared/indgensys_temp.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libcxxutil/ut_system_command.h"

namespace {

constexpr const char *kNoBrowser = "Error: Could not read Windows registry to find the default HTML browser.";
constexpr const char *kOpener = "xdg-open";  // the desktop's program for a document or URL
constexpr const char *kShell = "/bin/sh";
constexpr uint32_t kAttachSpins = 0x8FFFFFFF;

// Text that ut_split_command_line (escapes kept) gives back as exactly this
// one word, when it ends the command line: blanks, tabs and quote characters
// are quoted one by one; a backslash and the character after it stand as
// they are (the splitter keeps both and neither splits nor quotes).
std::string split_word(const char *word) {
  if (!*word) return "''";
  if (!std::strpbrk(word, " \t'\"\\")) return word;
  if (!std::strpbrk(word, "'\\")) return std::string("'") + word + "'";
  std::string out;
  for (const char *p = word; *p; ++p) {
    if (*p == '\\') {
      out += *p;
      if (p[1]) out += *++p;
    } else if (*p == '\'') {
      out += "\"'\"";
    } else if (*p == ' ' || *p == '\t' || *p == '"') {
      out += '\'';
      out += *p;
      out += '\'';
    } else {
      out += *p;
    }
  }
  return out;
}

// The word as the shell's -c text reads it back: in apostrophes when it holds
// anything beyond letters, digits and "_./-", an apostrophe as '\''.
std::string shell_word(const char *word) {
  if (*word && std::strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./-") ==
                   std::strlen(word))
    return word;
  std::string out = "'";
  for (const char *p = word; *p; ++p) out += *p == '\'' ? std::string("'\\''") : std::string(1, *p);
  return out + "'";
}

// Starts argv and lets the child run on when the command object goes.
bool start_detached(char **argv, int32_t count, int32_t *pid) {
  UTCommand command(argv, count);
  command.setKillOnDestroy(false);
  bool started = command.start();
  if (pid) *pid = command.getPid(true);
  return started;
}

// Keeps the process busy in one known place: every call goes through a
// pointer the compiler cannot see through.
void attach_point() {}
void (*volatile g_attach_point)() = attach_point;

}  // namespace

bool ut_attach_debugger(int32_t processId, const char *program, const char *arguments) {
  char *debugger = nullptr;
  if (program) {
    debugger = gen_strdup(program);
  } else {
    // Without a known install directory the relative name would be looked
    // for from wherever the process happens to be.
    const char *install = gen_getinstalldir(4);
    if (!install) return false;
    debugger = gen_path_join_abs(install, "../win64-ide/tarvo.exe");
    if (gen_executable_exists(debugger) == 0) {
      gen_free_hook(debugger);
      return false;
    }
  }
  // The program is one word whatever it holds; the arguments are split.
  int32_t count = 0;
  char **argv = ut_split_command_line(arguments ? arguments : "-sr_private -nosplash -P", &count);
  ut_argv_insert(argv, count, 0, debugger);
  char *pid_text = gen_asprintf("%d", processId);
  ut_argv_insert(argv, count, count, pid_text);
  gen_free_hook(pid_text);
  gen_free_hook(debugger);
  int32_t debugger_pid = 0;
  bool started = start_detached(argv, count, &debugger_pid);
  ut_argv_free(argv);
  if (!started) return false;
  if (processId == gen_getpid()) {
    plat::allowTracer(debugger_pid);
    gen_sleep(1);
    for (uint32_t i = 0; i < kAttachSpins; ++i) g_attach_point();
  }
  return true;
}

bool ut_attach_debugger_to_self(const char *program, const char *arguments) {
  return ut_attach_debugger(gen_getpid(), program, arguments);
}

bool ut_command_line_too_long(const char *text) { return text && std::strlen(text) > 31999; }

char *ut_make_shell_command(const char *command) {
  if (!command) return nullptr;
  return gen_strdup((std::string(kShell) + " -c " + split_word(command)).c_str());
}

char *ut_write_shell_script(const char *text, char **shellCommand) {
  *shellCommand = nullptr;
  char *name = gen_temp_file_name(nullptr, "cmd");
  if (!name) return nullptr;
  if (gen_fprintf_file(name, "%s", text ? text : "") != 0) {
    V_unlink(name);
    gen_free_hook(name);
    return nullptr;
  }
  gen_make_executable(name);
  *shellCommand = ut_make_shell_command(shell_word(name).c_str());
  return name;
}

char *ut_get_default_browser(const char **error) {
  char *opener = gen_find_executable(kOpener, false, false);
  if (!opener) {
    if (error) *error = kNoBrowser;
    return nullptr;
  }
  char *command = gen_strdup(split_word(opener).c_str());
  gen_free_hook(opener);
  return command;
}

char *ut_make_browser_command(const char *file, const char **error) {
  char *command = ut_get_default_browser(error);
  if (!command) return nullptr;
  if (!file) file = "";
  std::string text = command;
  gen_free_hook(command);
  size_t at = text.find("%1");
  if (at != std::string::npos) text.replace(at, 2, file);
  else if (*file) text += std::string(" ") + file;
  return gen_strdup(text.c_str());
}

bool ut_open_in_browser(const char *file, const char **error) {
  char *command = ut_get_default_browser(error);
  if (!command) return false;
  if (!file) file = "";
  // The file goes in as one argument of its own, whatever it holds: in place
  // of the first "%1" of a word, or after the command's words.
  int32_t count = 0;
  char **argv = ut_split_command_line(command, &count);
  gen_free_hook(command);
  bool placed = false;
  for (int32_t i = 0; i < count && !placed; ++i) {
    std::string word = argv[i];
    size_t at = word.find("%1");
    if (at == std::string::npos) continue;
    word.replace(at, 2, file);
    ut_argv_insert(argv, count, i, word.c_str());
    gen_free_hook(argv[i + 1]);
    ut_argv_remove(argv, count, i + 1);
    placed = true;
  }
  if (!placed && *file) ut_argv_insert(argv, count, count, file);
  bool started = count > 0 && start_detached(argv, count, nullptr);
  ut_argv_free(argv);
  return started;
}

bool ut_shell_open(const char *file) {
  if (!file) return false;
  char *opener = gen_find_executable(kOpener, false, false);
  if (!opener) return false;
  char *argv[] = {opener, const_cast<char *>(file), nullptr};
  bool started = start_detached(argv, 2, nullptr);
  gen_free_hook(opener);
  return started;
}
