// Debugger launch, shell commands and scripts, the browser and the opener,
// with stand-in programs on PATH that record how they were started.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat_proc.h"
#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/libcxxutil/shell_standin.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libcxxutil/ut_system_command.h"
#include "support/take.h"
#include "support/tempdir.h"

namespace {

using h7ftest::StandIn;
using h7ftest::take;
using h7ftest::TempDir;

// Held as a std::string so that a test can append arguments with + and pass the whole line to
// UTCommand.
const std::string kChild = H7F_child_spawn;

TEST(Shell, CommandLineLimit) {
  // The limit lies between these two lengths: 31999 characters still fit and 32000 do not. A null
  // line counts as fitting.
  EXPECT_FALSE(ut_command_line_too_long(std::string(31999, 'x').c_str()));
  EXPECT_TRUE(ut_command_line_too_long(std::string(32000, 'x').c_str()));
  EXPECT_FALSE(ut_command_line_too_long(nullptr));
}

// A round trip: each command is wrapped by ut_make_shell_command and taken apart again by
// ut_split_command_line, and the third argument must equal the input byte for byte. Quoting in the
// one has to match unquoting in the other, so a change to either shows here.
TEST(Shell, CommandComesBackAsTheShellsArgument) {
  const char *commands[] = {
      "ls",
      "tools/bin/x a/b",
      "echo 'single' \"double\"",
      "printf '%s\\n' a\\ b",
      "end\\",
      "it's \"mixed\"\tand\\\"escaped\\'",
      "",
  };
  for (const char *cmd : commands) {
    char *line = ut_make_shell_command(cmd);
    int32_t n = 0;
    char **argv = ut_split_command_line(line, &n);
    // An assertion rather than an expectation, because argv[0] to argv[2] are read next. The empty
    // command must also give three arguments, so its empty text has to stay quoted.
    ASSERT_EQ(n, 3) << line;
    EXPECT_STREQ(argv[0], "/bin/sh") << line;
    EXPECT_STREQ(argv[1], "-c") << line;
    EXPECT_STREQ(argv[2], cmd) << line;
    ut_argv_free(argv);
    gen_free_hook(line);
  }
  EXPECT_EQ(ut_make_shell_command(nullptr), nullptr);

  // Run as UTCommand runs a command line.
  char *line = ut_make_shell_command("printf '%s|' \"a b\" c; exit 6");
  UTCommand c(line);
  // The line is freed before start, so the test depends on UTCommand no longer needing the
  // caller's buffer once it is constructed.
  gen_free_hook(line);
  c.setCollectStdout(true);
  ASSERT_TRUE(c.start());
  EXPECT_TRUE(c.wait(-1));
  // The shell's printf repeats its format for each argument, so "a b" and c print as "a b|c|". A
  // lost pair of quotes would give "a|b|c|" instead.
  EXPECT_EQ(take(c.getStdoutText(nullptr)), "a b|c|");
  EXPECT_EQ(c.getExitStatus(), 6);
}

TEST(Shell, ScriptInATemporaryFile) {
  // Starts as a junk non-null pointer, so the function has to store a real string here before
  // UTCommand reads it.
  char *command = reinterpret_cast<char *>(1);
  char *script = ut_write_shell_script("echo \"from the script\"\nexit 4\n", &command);
  ASSERT_NE(script, nullptr);
  ASSERT_NE(command, nullptr);
  struct stat st;
  ASSERT_EQ(stat(script, &st), 0);
  EXPECT_EQ(st.st_mode & 0100, 0100u);
  EXPECT_EQ(st.st_mode & 0022, 0u);  // nobody else may change what runs
  EXPECT_EQ(h7ftest::TempDir::read(script), "echo \"from the script\"\nexit 4\n");
  UTCommand c(command);
  c.setCollectStdout(true);
  ASSERT_TRUE(c.start());
  EXPECT_TRUE(c.wait(-1));
  EXPECT_EQ(take(c.getStdoutText(nullptr)), "from the script\n");
  EXPECT_EQ(c.getExitStatus(), 4);
  // The file must exist until the shell has read it, so it is removed only after wait.
  unlink(script);
  gen_free_hook(script);
  gen_free_hook(command);
}

TEST(Browser, OpenerOnPathOrThePlainAnswer) {
  TempDir dir;
  {
    // A directory named "%1" twice: only the first one is the file's place.
    StandIn opener(dir, "xdg-open", "%1/%1");
    const char *error = nullptr;
    std::string browser = take(ut_get_default_browser(&error));
    EXPECT_EQ(browser, opener.program());
    EXPECT_EQ(error, nullptr);
    std::string expected = opener.program();
    // find gives the first "%1" only, so a path ending in "%1/%1/xdg-open" becomes one ending in
    // "page.html/%1/xdg-open", with no page appended after it.
    expected.replace(expected.find("%1"), 2, "page.html");
    EXPECT_EQ(take(ut_make_browser_command("page.html", &error)), expected);
  }
  {
    StandIn opener(dir, "xdg-open");
    const char *error = nullptr;
    // With no "%1" in the path the page follows the program after one blank; an empty page adds
    // nothing, not even the blank.
    EXPECT_EQ(take(ut_make_browser_command("page.html", &error)), opener.program() + " page.html");
    EXPECT_EQ(take(ut_make_browser_command("", &error)), opener.program());
    EXPECT_TRUE(ut_open_in_browser("my page \"1\".html", &error));
    // The record puts each argument in its own brackets, so a single pair shows that the blank and
    // the quotes arrived inside one argument.
    EXPECT_EQ(opener.recorded(), "[my page \"1\".html]");
  }
  {
    StandIn opener(dir, "xdg-open", "other");
    EXPECT_TRUE(ut_shell_open("doc with blanks.pdf"));
    EXPECT_EQ(opener.recorded(), "[doc with blanks.pdf]");
  }
  const char *saved = getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string path = saved ? saved : "";
  setenv("PATH", dir.file("nothing-here").c_str(), 1);
  const char *error = nullptr;
  EXPECT_EQ(ut_get_default_browser(&error), nullptr);
  EXPECT_STREQ(error, "Error: Could not read Windows registry to find the default HTML browser.");
  // Cleared so that the check below proves that ut_open_in_browser sets a message itself.
  error = nullptr;
  EXPECT_FALSE(ut_open_in_browser("x.html", &error));
  EXPECT_NE(error, nullptr);
  EXPECT_FALSE(ut_shell_open("x.pdf"));
  // The checks made under the changed PATH are expectations, which do not leave the test early, so
  // the restore is reached even when one fails.
  setenv("PATH", path.c_str(), 1);
}

TEST(Debugger, StartedOnAnotherProcess) {
  TempDir dir;
  StandIn debugger(dir, "h7f-fake-debugger");
  // A child that stays alive supplies a real process id to attach to.
  UTCommand target((kChild + " sleep 60000").c_str());
  ASSERT_TRUE(target.start());
  std::string pid = std::to_string(target.getPid(true));
  EXPECT_TRUE(ut_attach_debugger(target.getPid(true), "h7f-fake-debugger", "-a 'b c'"));
  // The given arguments are split with their quotes honoured, and the process id comes last.
  EXPECT_EQ(debugger.recorded(), "[-a][b c][" + pid + "]");

  StandIn spaced(dir, "dbg", "with blank");
  EXPECT_TRUE(ut_attach_debugger(target.getPid(true), spaced.program().c_str(), nullptr));
  // Null arguments select these default switches, again followed by the process id. The blank in
  // the program's directory must not split its path.
  EXPECT_EQ(spaced.recorded(), "[-sr_private][-nosplash][-P][" + pid + "]");

  EXPECT_FALSE(ut_attach_debugger(target.getPid(true), "no-such-debugger-h7f", nullptr));
}

TEST(Debugger, InstalledDebuggerThatIsADirectory) {
  const char *install = gen_getinstalldir(4);
  ASSERT_NE(install, nullptr);
  std::string where = take(gen_path_join_abs(install, "../win64-ide/tarvo.exe"));
  // True only if this test created the directory, so the cleanup below leaves an existing
  // installation alone.
  bool made = !std::filesystem::exists(where) && std::filesystem::create_directories(where);
  ASSERT_TRUE(std::filesystem::is_directory(where)) << where;
  // The path exists but cannot be executed, so the attach has to report failure rather than
  // success.
  EXPECT_FALSE(ut_attach_debugger(1, nullptr, nullptr));
  if (made) {
    // Innermost first, because remove takes a directory only when it is empty.
    std::filesystem::remove(where);
    std::filesystem::remove(std::filesystem::path(where).parent_path());
  }
}

}  // namespace
