// Starting children: argument vectors reach them verbatim, command lines are
// cut by the C runtime's rules, waits report exit codes and signals, and a
// child inherits none of our descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/plat_poll.h"
#include "platform/plat_proc.h"
#include "platform/plat_socket.h"
#include "shared/gen_lockfile.h"
#include "shared/indgen.h"
#include "shared/indgensys_file.h"
#include "shared/indgensys_start.h"
#include "shared/indgensys_temp.h"
#include "support/argv.h"
#include "support/child.h"
#include "support/take.h"
#include "support/tempdir.h"

namespace {

using h7ftest::Argv;
using h7ftest::take;
using h7ftest::TempDir;

// Helper program that the tests start. Its first argument selects a behaviour: args, fds, cwd,
// env, exit, signal, sleep or text. Several tests paste this path unquoted in front of a command
// line, so a path with a blank in it would be cut into two words there.
const std::string kChild = H7F_child_spawn;

// Returns only when every copy of the write end is closed, so a caller has to close its own copy
// first or the read blocks for good. A read error ends the loop as well, and the bytes that came
// before it are returned.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The starting values differ from what a good run yields: waited holds -2 because a wait itself
// can return 0 or -1, so a run that never started cannot pass for one that was waited for.
struct Outcome {
  bool started = false;
  int32_t handle = 0;
  int32_t waited = -2;  // what the wait returned
  int32_t code = -1;
  std::string out;
};

// Starts argv with its standard output into a pipe, reads it to the end and
// waits for the child.
Outcome run(const std::vector<std::string> &words, const char *dir = nullptr, char *const *envp = nullptr) {
  Argv argv(words);
  int fds[2];
  // Close-on-exec matters here: without it the child could hold a second copy of the pipe besides
  // its standard output.
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Outcome r;
  r.started = gen_spawn_argv(nullptr, argv.get(), dir, &r.handle, -1, fds[1], -1, 0, envp);
  // Our write end must go before the read, otherwise read_all would never see the end of the pipe.
  close(fds[1]);
  // The pipe is drained before the wait. A child that writes more than the pipe can hold blocks
  // until somebody reads, so waiting first could hang both sides.
  r.out = read_all(fds[0]);
  close(fds[0]);
  if (r.started) {
    // A list of one handle with timeout -1: the wait lasts until this child ends, and the result
    // should be its handle.
    r.waited = gen_wait_processes(&r.code, false, -1, &r.handle, 1);
    // Waiting leaves the handle usable, so it has to be released separately once nothing more is
    // asked of it.
    plat::processRelease(r.handle);
  }
  return r;
}

// Builds the text that the helper's args behaviour is expected to print, one bracketed word per
// line and starting with the program itself. The brackets keep an empty word visible: {"p", ""}
// gives "[p]\n[]\n".
std::string lines(const std::vector<std::string> &words) {
  std::string s;
  for (const std::string &w : words) s += "[" + w + "]\n";
  return s;
}

TEST(SpawnArgv, ArgumentsReachTheChildVerbatim) {
  // Each word holds something that a shell or a splitter would change: blanks, quotes, trailing
  // backslashes, an ampersand, a variable, a wildcard, a newline, or nothing at all. The empty
  // word would vanish if the vector were ever joined and cut again without quoting.
  std::vector<std::string> words = {kChild, "args", "a b", "c\"d", "e f\\", "x\\\\", "&", "a&b", "tab\there",
                                    "", "'single'", "$HOME", "*", "new\nline"};
  Outcome r = run(words);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.waited, r.handle);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, lines(words));
}

TEST(SpawnArgv, ChildInheritsNoDescriptorOfOurs) {
  // Descriptors opened without close-on-exec (as a host might) stay here too.
  int loose = open("/dev/null", O_RDONLY);
  int loose_pipe[2];
  ASSERT_EQ(pipe(loose_pipe), 0);
  Outcome r = run({kChild, "fds"});
  // A leaked descriptor would show up as a further number after the three standard ones.
  EXPECT_EQ(r.out, "0 1 2\n");
  close(loose);
  close(loose_pipe[0]);
  close(loose_pipe[1]);
}

// The descriptors a child started by the host itself (fork and exec, not
// through us) finds open.
std::string host_child_fds() {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The copy made by dup2 does not carry the close-on-exec flag, so descriptor 1 survives the
    // exec while both original pipe ends close.
    dup2(fds[1], 1);
    execl(kChild.c_str(), kChild.c_str(), "fds", static_cast<char *>(nullptr));
    // Reached only if the exec failed. _exit skips the exit handlers and stdio flushing that this
    // forked copy of the test process would otherwise repeat.
    _exit(127);
  }
  close(fds[1]);
  std::string out = read_all(fds[0]);
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return out;
}

TEST(SpawnArgv, HostsOwnChildrenInheritNothingOfOurs) {
  // The test process may itself have been started with extra descriptors open, so the later list
  // is compared with this one and not with a fixed "0 1 2".
  std::string before = host_child_fds();
  TempDir dir;
  gen_lock_handle *lock = nullptr;
  ASSERT_TRUE(gen_lockfile_simple(dir.file("reg").c_str(), &lock, 0, -1));
  int opened = gen_open(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
  FILE *stream = gen_fopen(dir.file("g").c_str(), "w");
  std::string templ = dir.file("tmpXXXXXX");
  int temp = gen_mkstemp(&templ[0]);
  int pipe_ends[2] = {-1, -1};
  plat::pipeMake(pipe_ends);
  int socket = plat::tcpSocket();
  int wake = plat::wakeChannelCreate();
  // This child sleeps long enough to be still running, with its handle open, when the second list
  // is taken.
  Argv sleeper({kChild, "sleep", "60000"});
  int32_t child = 0;  // held by its pidfd
  ASSERT_TRUE(gen_spawn_argv(nullptr, sleeper.get(), nullptr, &child, -1, -1, -1, 0, nullptr));
  // A call that failed would have opened nothing, and the comparison below would then pass without
  // testing that kind of descriptor.
  for (int fd : {opened, temp, pipe_ends[0], pipe_ends[1], socket, wake}) EXPECT_GE(fd, 0);
  ASSERT_NE(stream, nullptr);

  // All the descriptors are still open here. One made without close-on-exec would pass through the
  // plain fork and exec and lengthen the list.
  EXPECT_EQ(host_child_fds(), before);

  // Kill, wait, release, in this order: the wait still needs the handle, and without the kill it
  // would last as long as the sleep does.
  plat::processKill(child);
  plat::processWait(child, -1);
  plat::processRelease(child);
  for (int fd : {opened, temp, pipe_ends[0], pipe_ends[1], socket, wake}) close(fd);
  std::fclose(stream);
  EXPECT_TRUE(gen_unlockfile(lock));
}

TEST(SpawnArgv, MissingProgramIsReportedAtOnce) {
  // A bare name, an absolute path and a relative path, so that each way of naming a program is
  // seen to fail.
  for (const char *program : {"no-such-program-h7f", "/nonexistent/dir/prog", "./not-here"}) {
    Argv argv({program});
    // The 77 is there to be overwritten: finding 0 afterwards proves that a failed start stores 0
    // and does not leave the variable alone.
    int32_t handle = 77;
    EXPECT_FALSE(gen_spawn_argv(nullptr, argv.get(), nullptr, &handle, -1, -1, -1, 0, nullptr)) << program;
    EXPECT_EQ(handle, 0) << program;
  }
  // A missing working directory fails the start the same way.
  Argv argv({kChild, "cwd"});
  int32_t handle = 77;
  EXPECT_FALSE(gen_spawn_in_dir(nullptr, argv.get(), "/nonexistent/dir", &handle, -1, -1, -1, 0));
  EXPECT_EQ(handle, 0);
}

TEST(SpawnArgv, WorkingDirectoryAndEnvironment) {
  TempDir dir;
  // The child prints the resolved directory. If the temporary directory is reached through a
  // symbolic link, its unresolved path would not match.
  std::string real = std::filesystem::canonical(dir.path());
  EXPECT_EQ(run({kChild, "cwd"}, real.c_str()).out, real + "\n");
  // Writable arrays, because the environment is passed as char pointers and string literals are
  // const.
  char a[] = "H7F_A=1", b[] = "H7F_B=two words";
  char *envp[] = {a, b, nullptr};
  // "HOME unset" shows that the given environment replaces the inherited one and is not added to
  // it.
  EXPECT_EQ(run({kChild, "env", "H7F_A", "H7F_B", "HOME"}, nullptr, envp).out,
            "H7F_A=1\nH7F_B=two words\nHOME unset\n");
}

// An exit code comes back as it is, up to 255, and death by a signal comes back as 128 plus its
// number, so signal 9 gives 137 and signal 15 gives 143.
TEST(WaitProcesses, ExitCodesAndSignals) {
  struct Case {
    std::vector<std::string> behaviour;
    int32_t code;
  } cases[] = {
      {{"exit", "0"}, 0},        {{"exit", "3"}, 3},     {{"exit", "255"}, 255},
      {{"signal", "9"}, 128 + 9}, {{"signal", "15"}, 128 + 15},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words = {kChild};
    words.insert(words.end(), c.behaviour.begin(), c.behaviour.end());
    Outcome r = run(words);
    EXPECT_EQ(r.waited, r.handle) << c.behaviour[0] << " " << c.behaviour[1];
    EXPECT_EQ(r.code, c.code) << c.behaviour[0] << " " << c.behaviour[1];
  }
}

TEST(WaitProcesses, AnyAllAndTimeouts) {
  // The slow child sits at index 0 and the quick one at index 1, so a wait that merely reported
  // the first entry would be caught.
  Argv quick({kChild, "exit", "4"}), slow({kChild, "sleep", "60000"});
  int32_t handles[2] = {0, 0};
  ASSERT_TRUE(gen_spawn_argv(nullptr, slow.get(), nullptr, &handles[0], -1, -1, -1, 0, nullptr));
  ASSERT_TRUE(gen_spawn_argv(nullptr, quick.get(), nullptr, &handles[1], -1, -1, -1, 0, nullptr));
  int32_t code = -1;
  // Timeout 0 only polls, and the result 0 means that the time ran out before the condition was
  // met.
  EXPECT_EQ(gen_wait_processes(&code, false, 0, &handles[0], 1), 0);  // still running
  // With the flag false, one ended child is enough, and the result names which one it was.
  EXPECT_EQ(gen_wait_processes(&code, false, -1, handles, 2), handles[1]);
  EXPECT_EQ(code, 4);
  // With the flag true, every child must have ended. The slow one has not, so the 50 run out and
  // the result is 0 although the quick child is long done.
  EXPECT_EQ(gen_wait_processes(&code, true, 50, handles, 2), 0);
  // The status of an ended child can be asked for again, as with a handle.
  code = -1;
  EXPECT_EQ(gen_wait_processes(&code, false, 0, &handles[1], 1), handles[1]);
  EXPECT_EQ(code, 4);
  ASSERT_TRUE(plat::processKill(handles[0]));
  // Both children have ended now. The wait for all returns the first handle of the list together
  // with that child's code, here 137 from the kill.
  EXPECT_EQ(gen_wait_processes(&code, true, -1, handles, 2), handles[0]);
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_FALSE(plat::processKill(handles[0]));  // ended: its pid is never signalled again
  for (int32_t h : handles) plat::processRelease(h);
  // An empty list and an invalid handle both give -1, which keeps failure apart from the 0 of a
  // timeout.
  EXPECT_EQ(gen_wait_processes(&code, false, 0, nullptr, 0), -1);
  int32_t none = -1;
  EXPECT_EQ(gen_wait_processes(&code, false, 0, &none, 1), -1);
}

// A child someone else started (a host's) can be waited for, but its status
// stays for its owner.
TEST(WaitProcesses, ForeignChildIsLeftToItsOwner) {
  pid_t pid = fork();
  if (pid == 0) _exit(9);
  ASSERT_GT(pid, 0);
  // A plain pid stands in for a handle here, since this child did not come from our own start
  // functions.
  int32_t handle = pid, code = -1;
  // Seeing that the child has ended must not collect its status, or the waitpid below would have
  // nothing left to return.
  EXPECT_EQ(plat::processWait(handle, -1), plat::kWaitEnded);
  EXPECT_EQ(gen_wait_processes(&code, false, -1, &handle, 1), -1);  // ended; its code is not ours to read
  int status = 0;
  // This succeeds only if neither wait above has reaped the child.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(plat::processWait(handle, 0), plat::kWaitFailed);  // gone altogether
}

// Backslashes count only in front of a quote: a\\b keeps both, while four before a quote become
// two and the quote opens a stretch. A doubled quote inside a stretch stands for one quote. The
// program word has rules of its own: text stuck to its closing quote is dropped, so "/my
// dir/prog"x y gives two words, and an unclosed quote there yields no words, whereas an unclosed
// argument runs to the end of the line.
TEST(CommandWords, CRuntimeRules) {
  struct Case {
    const char *line;
    std::vector<std::string> words;
  } cases[] = {
      {"prog a  b", {"prog", "a", "b"}},
      {"  prog\ta", {"prog", "a"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\\"b", {"prog", "a\"b"}},
      {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},
      {"prog a\\\\b \\\\\\\\\"x y\"", {"prog", "a\\\\b", "\\\\x y"}},
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},
      {"prog \"\"", {"prog", ""}},
      {"\"/my dir/prog\"x y", {"/my dir/prog", "y"}},
      {"prog \"unclosed stretch", {"prog", "unclosed stretch"}},
      {"\"unclosed program", {}},
      {"", {}},
  };
  for (const Case &c : cases) {
    int32_t n = -1;
    char **w = gen_split_command_words(c.line, &n);
    std::vector<std::string> got;
    for (int32_t i = 0; i < n; ++i) got.push_back(w[i]);
    // The list ends with a null entry even when it holds no words, so it can serve directly as an
    // argument vector.
    EXPECT_EQ(w[n], nullptr) << c.line;
    EXPECT_EQ(got, c.words) << c.line;
    gen_free_words(w);
  }
}

// Backslashes directly before a quote are doubled and one more is added for the quote itself: one
// becomes three, two become five. Backslashes before other characters stay as they are, as in a\b.
TEST(CommandWords, QuotedArgumentsComeBackUnchanged) {
  struct Case {
    const char *arg;
    const char *quoted;
  } cases[] = {
      {"", ""},
      {"plain", "\"plain\""},
      {"a b", "\"a b\""},
      {"c\"d", "\"c\\\"d\""},
      {"x\\\"y", "\"x\\\\\\\"y\""},
      {"x\\\\\"y", "\"x\\\\\\\\\\\"y\""},
      {"a\\b", "\"a\\b\""},
      {"a\\\\b", "\"a\\\\b\""},
      // A run of backslashes that ends the text is doubled, so the closing
      // quote stays a quote.
      {"end\\", "\"end\\\\\""},
      {"end\\\\", "\"end\\\\\\\\\""},
  };
  for (const Case &c : cases) {
    std::string quoted = take(gen_quote_argument(c.arg));
    EXPECT_EQ(quoted, c.quoted) << c.arg;
    // An empty argument is quoted to nothing rather than to a pair of quotes, so the line would
    // hold no second word to compare.
    if (!*c.arg) continue;
    std::string line = "prog " + quoted;
    int32_t n = 0;
    char **w = gen_split_command_words(line.c_str(), &n);
    ASSERT_EQ(n, 2) << c.arg;
    EXPECT_STREQ(w[1], c.arg);
    gen_free_words(w);
  }
  EXPECT_EQ(gen_quote_argument(nullptr), nullptr);
}

// A single-quoted stretch becomes a double-quoted one, and double quotes inside it gain a
// backslash. An apostrophe within double quotes, a quote after a backslash and a final backslash
// are left alone.
TEST(CommandWords, ConvertQuotesAndCount) {
  struct Case {
    const char *line;
    const char *converted;
  } cases[] = {
      {"a 'b c' d", "a \"b c\" d"},
      {"'say \"hi\"'", "\"say \\\"hi\\\"\""},
      {"\"it's\"", "\"it's\""},
      {"\\' \\\"", "\\' \\\""},
      {"end\\", "end\\"},
  };
  for (const Case &c : cases) EXPECT_EQ(take(gen_convert_quotes(c.line)), c.converted) << c.line;
  EXPECT_EQ(gen_count_quotes("a\"b\"\""), 3);
  EXPECT_EQ(gen_count_quotes(nullptr), 0);
}

TEST(RunCommandLine, ChangeOfDirectoryAndQuotedProgram) {
  TempDir dir;
  std::string spaced = dir.path() + "/my dir";
  std::filesystem::create_directories(spaced);
  std::string real = std::filesystem::canonical(spaced);
  // The program is copied into the directory with the blank, so that its own path has to be quoted
  // to be found.
  std::filesystem::copy_file(kChild, spaced + "/child");
  std::filesystem::permissions(spaced + "/child", std::filesystem::perms::owner_all);

  // A leading cd sets the child's directory, with either kind of quote and with or without a blank
  // before the semicolon. A line that names no program after it starts nothing.
  struct Case {
    std::string line;
    bool started;
    std::string out;
  } cases[] = {
      {"cd '" + real + "' ; " + kChild + " cwd", true, real + "\n"},
      {"cd \"" + real + "\";" + kChild + " cwd", true, real + "\n"},
      {"  \"" + real + "/child\" args 'a b' \"c\\\"d\"", true,
       lines({real + "/child", "args", "a b", "c\"d"})},
      {"cd " + real, false, ""},
      {"cd " + real + " ;   ", false, ""},
      {"", false, ""},
  };
  for (const Case &c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int32_t handle = 0;
    bool started = gen_run_command_line(c.line.c_str(), &handle, -1, fds[1], -1, 0);
    close(fds[1]);
    // When nothing was started, ours was the only write end, so the read ends at once with an
    // empty text.
    std::string out = read_all(fds[0]);
    close(fds[0]);
    EXPECT_EQ(started, c.started) << c.line;
    EXPECT_EQ(out, c.out) << c.line;
    if (started) {
      int32_t code = -1;
      EXPECT_EQ(gen_wait_processes(&code, false, -1, &handle, 1), handle);
      plat::processRelease(handle);
    }
  }
  // The directory given beside the line never becomes part of its text.
  std::string odd = dir.path() + "/x ; y'z";
  std::filesystem::create_directories(odd);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  int32_t handle = 0;
  ASSERT_TRUE(gen_run_command_line_in_dir((kChild + " cwd").c_str(), odd.c_str(), &handle, -1, fds[1], -1, 0));
  close(fds[1]);
  EXPECT_EQ(read_all(fds[0]), std::string(std::filesystem::canonical(odd)) + "\n");
  close(fds[0]);
  int32_t code = -1;
  EXPECT_EQ(gen_wait_processes(&code, false, -1, &handle, 1), handle);
  plat::processRelease(handle);
}

TEST(RunToFile, OutputReplacesTheFile) {
  TempDir dir;
  // The old content is far longer than the new, so a file that was overwritten without being
  // emptied would still show a tail of x characters after "short".
  std::string file = dir.write("out.txt", std::string(1000, 'x'));
  EXPECT_EQ(gen_run_to_file((kChild + " text short").c_str(), file.c_str()), 0);
  EXPECT_EQ(TempDir::read(file), "short");
  // The result is the child's exit code. A missing program and an output file that cannot be
  // created both give -1 instead.
  EXPECT_EQ(gen_run_to_file((kChild + " exit 5").c_str(), file.c_str()), 5);
  EXPECT_EQ(gen_run_to_file("no-such-program-h7f", file.c_str()), -1);
  EXPECT_EQ(gen_run_to_file((kChild + " exit 0").c_str(), (dir.path() + "/no/such/dir/f").c_str()), -1);
}

TEST(System, ExitStatusAndQuietMode) {
  // Runs in a separate process whose standard output is collected, because gen_system lets its
  // child write straight to the caller's output.
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    std::printf("before|");  // flushed before the child writes
    // The bar reaches the helper as plain text and is not taken as a shell pipe.
    int loud = gen_system((kChild + " text loud|").c_str(), "");
    // The "q" mode drops the child's output but still reports its exit code, hence no "quiet" in
    // the expected text.
    int quiet = gen_system((kChild + " text quiet").c_str(), "q");
    int code = gen_run_and_wait((kChild + " exit 7").c_str());
    int missing = gen_system("no-such-program-h7f", "");
    std::printf("%d %d %d %d", loud, quiet, code, missing);
  });
  EXPECT_EQ(r.out, "before|loud|0 0 7 -1");
}

TEST(Exec, ReplacesTheProcessWithArgumentsAsTheyAre) {
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    Argv argv({kChild, "args", "a b", "\"q\""});
    // A successful exec never returns, so the line after it prints only on failure. Despite the
    // function's name, the word with quotes arrives without any added quoting.
    gen_execvp_quoted(kChild.c_str(), argv.get());
    std::printf("exec failed");
  });
  EXPECT_EQ(r.out, lines({kChild, "args", "a b", "\"q\""}));
  h7ftest::ChildResult missing = h7ftest::runInChild([] {
    Argv argv({"no-such-program-h7f"});
    std::printf("%d", gen_execvp_quoted("no-such-program-h7f", argv.get()));
  });
  EXPECT_EQ(missing.out, "-1");
}

TEST(Settings, ProcessWideValues) {
  // The setter returns the previous value. The setting belongs to the whole process, so the test
  // ends with 0, the value it found.
  EXPECT_EQ(gen_get_hide_child_window(), 0);
  EXPECT_EQ(gen_set_hide_child_window(1), 0);
  EXPECT_EQ(gen_set_hide_child_window(0), 1);
  EXPECT_EQ(gen_quote_ampersand, 1);
}

}  // namespace
