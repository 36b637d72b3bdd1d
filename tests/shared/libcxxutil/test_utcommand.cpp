// UTCommand with real children: both streams gathered without deadlock,
// lines, standard input, exit codes and signals, the environment and the
// library path, failures and destruction.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/plat.h"
#include "platform/plat_proc.h"
#include "shared/indgensys_proc.h"
#include "shared/libcxxutil/ut_system_command.h"
#include "support/message_capture.h"
#include "support/take.h"
#include "support/tempdir.h"

namespace {

using h7ftest::take;
using h7ftest::TempDir;

// Runs UTCommand against a helper child whose first argument picks its behaviour: write so many
// bytes, exit with a code, die of a signal, sleep, echo and so on. A typical test sets the
// collect, merge or input options, calls start(), drives the child with wait(), step() or a line
// reader, and then compares the gathered data and the exit status. Some tests change state of the
// whole process: environment variables, descriptors 1 and 2, or the pipe2 entry of plat::sys().
// They put it back later in the same test, because the tests after them start children too.
const std::string kChild = H7F_child_spawn;

// A null pointer turns into the text "<null>", so a comparison can tell "no data" from an empty
// string.
std::string data_of(const char *p, int32_t n) { return p ? std::string(p, static_cast<size_t>(n)) : "<null>"; }

std::string out_of(const UTCommand &c) {
  // If a getter returned data without setting the length, -1 would become a huge size_t and the
  // string constructor would throw, so the mistake cannot pass unnoticed.
  int32_t n = -1;
  const char *p = c.getStdoutData(&n);
  return data_of(p, n);
}

std::string err_of(const UTCommand &c) {
  int32_t n = -1;
  const char *p = c.getStderrData(&n);
  return data_of(p, n);
}

TEST(Command, BothStreamsBeyondWhatAPipeHolds) {
  const size_t mib = 1 << 20;
  // The child writes 1048576 bytes to each stream, while a Linux pipe holds 64 KiB by default. A
  // parent that drained one stream to its end before the other would leave the child blocked on
  // the second.
  UTCommand c((kChild + " write " + std::to_string(mib)).c_str());
  c.setCollectStdout(true);
  c.setCollectStderr(true);
  ASSERT_TRUE(c.start());
  EXPECT_TRUE(c.isRunning());
  EXPECT_TRUE(c.wait(-1));
  EXPECT_FALSE(c.isRunning());
  // Once the end of the child has been collected, the object no longer holds a process id.
  EXPECT_EQ(c.getPid(false), -1);
  EXPECT_EQ(out_of(c), std::string(mib, 'o'));
  EXPECT_EQ(err_of(c), std::string(mib, 'e'));
  EXPECT_EQ(c.getExitStatus(), 0);

  // Merged into one stream, and started a second time from the same object.
  c.setMergeStderr(true);
  // Switching collection off drops the first run's bytes, so the size below counts the second run
  // alone: 2 * 1048576 = 2097152.
  c.setCollectStdout(false);
  c.setCollectStdout(true);
  ASSERT_TRUE(c.start());
  EXPECT_TRUE(c.wait(-1));
  std::string both = out_of(c);
  EXPECT_EQ(both.size(), 2 * mib);
  // How the two letters interleave is not checked, just that nothing else got in between.
  EXPECT_EQ(both.find_first_not_of("oe"), std::string::npos);
}

TEST(Command, CollectionEndedWhileTheChildRuns) {
  // More than the pipes hold, so that the child is still writing both when
  // the buffers go: the rest is read and dropped, and the child ends.
  UTCommand c((kChild + " write 1000000").c_str());
  c.setCollectStdout(true);
  c.setCollectStderr(true);
  ASSERT_TRUE(c.start());
  // One pass runs first, so collection is under way when the buffers are taken away.
  EXPECT_TRUE(c.step(1000));
  c.setMergeStderr(true);  // the error buffer goes
  c.setCollectStdout(false);
  EXPECT_TRUE(c.wait(-1));
  EXPECT_EQ(c.getExitStatus(), 0);
  // Collecting again starts with an empty buffer: nothing of the dropped output comes back.
  c.setCollectStdout(true);
  EXPECT_EQ(out_of(c), "<null>");
}

// Waits until the pipe end has something to read.
void await_readable(UTPipeEnd *end) {
  struct pollfd p = {end->getFd(), POLLIN, 0};
  // ASSERT in a helper leaves only the helper, so after a timeout of ten seconds the calling test
  // goes on, marked as failed.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
}

TEST(Command, BusyStreamsAreReadInTurn) {
  // The child answers every byte of input on both streams, so that both are
  // ready at once in the passes that follow.
  UTCommand c((kChild + " answer").c_str());
  c.setWantStdin(true);
  c.setCollectStdout(true);
  c.setCollectStderr(true);
  ASSERT_TRUE(c.start());
  EXPECT_TRUE(c.step(0));  // nothing yet: both streams wait
  ASSERT_TRUE(c.writeStdinText("x"));
  await_readable(c.getStdoutPipe());
  // Both streams have to be ready before the step. Otherwise the error text could be missing
  // merely because it was late, and the check of the turn would prove nothing.
  await_readable(c.getStderrPipe());
  EXPECT_TRUE(c.step(0));
  // One pass read one stream: the 100 bytes of output are here, while those of the error stream
  // still wait in their pipe.
  EXPECT_EQ(out_of(c), std::string(100, 'o'));
  EXPECT_EQ(err_of(c), "<null>");
  // Both ready again: this time the error stream comes first.
  ASSERT_TRUE(c.writeStdinText("x"));
  // Waiting for the output is enough here, as the error pipe still holds its unread bytes from the
  // first answer.
  await_readable(c.getStdoutPipe());
  EXPECT_TRUE(c.step(0));
  // Still 100 bytes and not 200: the second answer on the output stays in the pipe while the error
  // stream has its turn.
  EXPECT_EQ(out_of(c), std::string(100, 'o'));
  EXPECT_NE(err_of(c), "<null>");
}

TEST(Command, ExitCodesAndSignals) {
  struct Case {
    std::string behaviour;
    // An exit code is reported as it is, a signal as 128 plus its number, as shells do: signal 15
    // gives 143.
    int32_t status;
    bool signalled;
    int value;  // exit code or signal
  } cases[] = {
      {"exit 0", 0, false, 0},
      {"exit 3", 3, false, 3},
      {"signal 15", 128 + 15, true, 15},
  };
  for (const Case &k : cases) {
    UTCommand c((kChild + " " + k.behaviour).c_str());
    ASSERT_TRUE(c.start()) << k.behaviour;
    EXPECT_TRUE(c.wait(-1)) << k.behaviour;
    EXPECT_EQ(c.getExitStatus(), k.status) << k.behaviour;
    // The raw status is the one from the wait call, so the W... macros can tell a signal from an
    // exit code, which the combined number cannot.
    int raw = c.getRawExitStatus();
    EXPECT_EQ(WIFSIGNALED(raw), k.signalled) << k.behaviour;
    EXPECT_EQ(k.signalled ? WTERMSIG(raw) : WEXITSTATUS(raw), k.value) << k.behaviour;
  }
}

TEST(Command, ChildThatNeverEndsIsKilled) {
  UTCommand c((kChild + " sleep 60000").c_str());
  c.setCollectStdout(true);
  // No start yet, so there is no process id to give.
  EXPECT_EQ(c.getPid(true), -1);
  ASSERT_TRUE(c.start());
  int32_t pid = c.getPid(true);
  EXPECT_EQ(pid, c.getPid(false));
  // A wait that runs out returns false and leaves the child running, so it can be repeated; 0 just
  // looks.
  EXPECT_FALSE(c.wait(0));
  EXPECT_FALSE(c.wait(50));
  EXPECT_TRUE(c.isRunning());
  EXPECT_TRUE(c.kill());
  EXPECT_TRUE(c.wait(-1));
  // Signal 9 is SIGKILL, so the status is 137.
  EXPECT_EQ(c.getExitStatus(), 128 + 9);
  // After the end has been collected there is no process left to signal, and the kernel may give
  // the number to another one.
  EXPECT_FALSE(c.kill());
  EXPECT_FALSE(gen_process_alive(pid));

  // A child that closed its output still runs until it ends.
  UTCommand quiet((kChild + " quiet 60000").c_str());
  quiet.setCollectStdout(true);
  quiet.setCollectStderr(true);
  ASSERT_TRUE(quiet.start());
  // Both streams are at their end here, so a wait that took closed pipes for the end of the
  // process would wrongly return true.
  EXPECT_FALSE(quiet.wait(100));
  EXPECT_TRUE(quiet.isRunning());
}

TEST(Command, LinesAsTheyArrive) {
  UTCommand c((kChild + " text 'a\r\nb'").c_str());
  c.setCollectStdout(true);
  ASSERT_TRUE(c.start());
  // The line comes back without its line end. The full text further down shows that "\r\n" was
  // also reduced to "\n" in the buffer.
  EXPECT_EQ(take(c.readStdoutLine(-1)), "a");
  // "b" has no line end, so it does not count as a line even when the stream is over; it stays for
  // readStdoutRest().
  EXPECT_EQ(take(c.readStdoutLine(-1)), "<null>");
  EXPECT_EQ(take(c.readStdoutRest(-1)), "b");
  EXPECT_EQ(take(c.readStdoutRest(-1)), "<null>");
  EXPECT_EQ(take(c.getStdoutText(nullptr)), "a\nb");
  // Compacting discards what the readers have already handed out, which by now is everything.
  c.compactOutput();
  EXPECT_EQ(take(c.getStdoutText(nullptr)), "<null>");

  UTCommand e((kChild + " write 0 3").c_str());
  e.setCollectStderr(true);
  ASSERT_TRUE(e.start());
  EXPECT_EQ(take(e.readStderrLine(5000)), "<null>");  // no line end ever comes
  // The three bytes arrived during the wait for a line, so no further time is needed.
  EXPECT_EQ(take(e.readStderrRest(0)), "eee");
  int32_t n = 0;
  EXPECT_EQ(take(e.getStderrText(&n)), "eee");
  EXPECT_EQ(n, 3);
}

TEST(Command, StandardInputAsItIs) {
  // More than a pipe holds, while the child echoes it back: writing pumps the
  // output so that neither side waits for the other for ever.
  std::string data;
  for (int i = 0; data.size() < (1u << 20); ++i) data += "line " + std::to_string(i) + "\n";
  // The loop stops at the first line end at or past 1 MiB, so the child is given the exact size
  // and not a round one.
  UTCommand c((kChild + " echo " + std::to_string(data.size())).c_str());
  c.setWantStdin(true);
  c.setCollectStdout(true);
  ASSERT_TRUE(c.start());
  ASSERT_NE(c.getStdinPipe(), nullptr);
  EXPECT_TRUE(c.writeStdin(data.data(), static_cast<int32_t>(data.size())));
  EXPECT_TRUE(c.wait(-1));
  EXPECT_EQ(out_of(c), data);
  // The child is gone: nothing more can be written.
  EXPECT_FALSE(c.writeStdinText("x\n"));

  UTCommand none((kChild + " exit 0").c_str());
  // Neither wanted nor started: there is no input pipe, and the write is refused.
  EXPECT_FALSE(none.writeStdinText("x"));
}

TEST(Command, EnvironmentLibraryPathAndDescriptors) {
  TempDir dir;
  std::string child_dir = std::filesystem::path(kChild).parent_path();
  const char *saved = getenv("LD_LIBRARY_PATH");
  // Copied, because setenv() and unsetenv() may invalidate the pointer that getenv() returned.
  std::string restore = saved ? saved : "";
  struct Case {
    const char *current;  // LD_LIBRARY_PATH here, NULL: unset
    // Unset gives the child's directory alone; "/opt/lib" stays in front, with the directory after
    // a colon. A stray colon would be an empty entry, which the dynamic loader takes as the
    // current directory.
    std::string expected;
  } cases[] = {{nullptr, child_dir}, {"/opt/lib", "/opt/lib:" + child_dir}};
  for (const Case &k : cases) {
    if (k.current) setenv("LD_LIBRARY_PATH", k.current, 1);
    else unsetenv("LD_LIBRARY_PATH");
    UTCommand c((kChild + " env LD_LIBRARY_PATH H7F_ONE").c_str());
    c.setLibraryPathFlag();
    c.addEnvironment("H7F_ONE", "1");
    c.setCollectStdout(true);
    ASSERT_TRUE(c.start());
    EXPECT_TRUE(c.wait(-1));
    EXPECT_EQ(out_of(c), "LD_LIBRARY_PATH=" + k.expected + "\nH7F_ONE=1\n");
  }
  if (saved) setenv("LD_LIBRARY_PATH", restore.c_str(), 1);
  else unsetenv("LD_LIBRARY_PATH");

  // A program found on PATH gives its directory; the first character skipped.
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  std::filesystem::copy_file(kChild, dir.file("h7f-child"));
  std::filesystem::permissions(dir.file("h7f-child"), std::filesystem::perms::owner_all);
  setenv("PATH", (dir.path() + ":" + path).c_str(), 1);
  // With the first character skipped the program is "h7f-child", a name that is found through the
  // directory put in front of PATH.
  UTCommand found("-h7f-child env LD_LIBRARY_PATH");
  found.setSkipFirstChar(true);
  found.setLibraryPathFlag();
  found.setCollectStdout(true);
  found.setWorkingDir("/");
  bool started = found.start();
  // PATH is restored before the assertion, which would otherwise leave the test with the changed
  // value.
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(started);
  EXPECT_TRUE(found.wait(-1));
  // The child reports resolved paths, so the temporary directory is resolved too in case a
  // symbolic link leads to it. The newline in the search below makes the directory the last entry.
  std::string real = std::filesystem::canonical(dir.path());
  EXPECT_NE(out_of(found).find(real + "\n"), std::string::npos) << out_of(found);

  UTCommand fds((kChild + " fds").c_str());
  fds.setWantStdin(true);
  fds.setCollectStdout(true);
  fds.setCollectStderr(true);
  ASSERT_TRUE(fds.start());
  EXPECT_TRUE(fds.wait(-1));
  // No pipe end of the parent may leak into the child: one that inherited the write end of its own
  // input would never see end of file.
  EXPECT_EQ(out_of(fds), "0 1 2\n");

  UTCommand cwd((kChild + " cwd").c_str());
  cwd.setWorkingDir(dir.path().c_str());
  cwd.setCollectStdout(true);
  ASSERT_TRUE(cwd.start());
  EXPECT_TRUE(cwd.wait(-1));
  EXPECT_EQ(out_of(cwd), real + "\n");
}

TEST(Command, FailedStarts) {
  UTCommand missing("no-such-program-h7f x");
  missing.setCollectStdout(true);
  EXPECT_FALSE(missing.start());
  // A program that cannot be started leaves 0, whereas a failed pipe, at the end of this test,
  // leaves -1.
  EXPECT_EQ(missing.getPid(false), 0);
  EXPECT_FALSE(missing.isRunning());
  EXPECT_FALSE(missing.wait(-1));
  EXPECT_FALSE(missing.step(0));
  {
    h7ftest::MessageCapture messages;
    EXPECT_EQ(missing.getExitStatus(), -1);
    EXPECT_EQ(messages.joined(), "W:Unable to get exit status of program");
  }
  // A failed start after a run: the earlier run's status is not reported.
  UTCommand again((kChild + " exit 0").c_str());
  ASSERT_TRUE(again.start());
  EXPECT_TRUE(again.wait(-1));
  EXPECT_EQ(again.getExitStatus(), 0);
  again.setCommandLine("no-such-program-h7f");
  EXPECT_FALSE(again.start());
  {
    h7ftest::MessageCapture messages;
    EXPECT_EQ(again.getExitStatus(), -1);
    EXPECT_EQ(again.getRawExitStatus(), -1);
  }
  UTCommand empty;
  EXPECT_FALSE(empty.start());
  EXPECT_EQ(empty.getProgram(), nullptr);

  // Makes each pipe creation fail as if the process had run out of descriptors.
  plat::sys().pipe2 = [](int *, int) -> int {
    errno = EMFILE;
    return -1;
  };
  UTCommand nopipe((kChild + " exit 0").c_str());
  nopipe.setCollectStdout(true);
  bool started = nopipe.start();
  // Reset before the checks, so nothing that follows runs with the failing call.
  plat::resetSys();
  EXPECT_FALSE(started);
  EXPECT_EQ(nopipe.getPid(false), -1);
}

TEST(Command, DestructionKillsUnlessToldNot) {
  int32_t pid = 0;
  {
    UTCommand c((kChild + " sleep 60000").c_str());
    ASSERT_TRUE(c.start());
    pid = c.getPid(false);
  }
  // By default the destructor kills, so the child is gone long before its minute is over.
  EXPECT_FALSE(gen_process_alive(pid));
  {
    UTCommand c((kChild + " sleep 60000").c_str());
    c.setKillOnDestroy(false);
    ASSERT_TRUE(c.start());
    pid = c.getPid(false);
  }
  // This child outlives its object, so the test has to end and collect it by process id.
  EXPECT_TRUE(gen_process_alive(pid));
  EXPECT_TRUE(plat::processKill(pid));
  EXPECT_EQ(plat::processWait(pid, 5000), plat::kWaitEnded);
  {
    UTCommand c((kChild + " exit 0").c_str());
    // With killing off and waiting on, the destructor returns only after the child has ended by
    // itself.
    c.setWaitOnDestroy(true);
    c.setKillOnDestroy(false);
    ASSERT_TRUE(c.start());
    pid = c.getPid(false);
  }
  EXPECT_FALSE(gen_process_alive(pid));
}

TEST(Command, ArgumentsAndCollection) {
  char a[] = "prog", b[] = "x";
  char *argv[] = {a, b, nullptr};
  UTCommand c(argv, -1);
  // The -1 made the constructor count up to the null entry. From "prog x" the calls give "prog x
  // z", then "prog x y z", then "prog X y z"; the null argument and index 9, past the end, change
  // nothing, so four remain.
  c.appendArg("z");
  c.insertArg("y", 2);
  c.insertArg(nullptr, 0);
  c.replaceArg("X", 1);
  c.replaceArg("never", 9);
  int32_t n = 0;
  char **v = c.getArgv(&n);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(v[0], "prog");
  EXPECT_STREQ(v[1], "X");
  EXPECT_STREQ(v[2], "y");
  EXPECT_STREQ(v[3], "z");
  EXPECT_EQ(v[4], nullptr);
  EXPECT_STREQ(c.getProgram(), "prog");
  c.setCommandLine("one 'two three'");
  EXPECT_STREQ(c.getArgv(&n)[1], "two three");
  UTCommand appended;
  appended.appendArg("only");
  EXPECT_STREQ(appended.getProgram(), "only");

  UTCommand merged((kChild + " write 2 3").c_str());
  merged.setCollectStderr(true);
  merged.setCollectStdout(true);
  merged.setMergeStderr(true);  // the error buffer goes; errors join the output
  ASSERT_TRUE(merged.start());
  EXPECT_TRUE(merged.wait(-1));
  // Both streams share one pipe, so the bytes keep the order in which the child wrote them, output
  // first.
  EXPECT_EQ(out_of(merged), "ooeee");
  EXPECT_EQ(merged.getStderrPipe(), nullptr);
}

TEST(RunCommand, ToTextsAndToAString) {
  char *out = nullptr, *err = nullptr;
  int32_t out_n = -1, err_n = -1, code = -1;
  ASSERT_TRUE(ut_run_command((kChild + " write 3 2").c_str(), &out, &err, &out_n, &err_n, &code));
  EXPECT_EQ(take(out), "ooo");
  EXPECT_EQ(take(err), "ee");
  EXPECT_EQ(out_n, 3);
  EXPECT_EQ(err_n, 2);
  EXPECT_EQ(code, 0);
  // A marker that is never dereferenced; it shows whether a failed call writes to the result.
  out = reinterpret_cast<char *>(1);
  EXPECT_FALSE(ut_run_command("no-such-program-h7f", &out, nullptr, nullptr, nullptr, &code));
  EXPECT_EQ(out, reinterpret_cast<char *>(1));  // untouched

  struct Case {
    bool out, err;
    // Errors are put before the output, although the child writes the output first: "write 3 2"
    // gives "eeooo". With neither gathered the string becomes null, not empty.
    const char *text;
    bool seen;
  } cases[] = {{true, true, "eeooo", true}, {true, false, "ooo", false}, {false, true, "ee", true},
               {false, false, nullptr, false}};
  // What is not gathered goes where ours goes: here, nowhere.
  std::fflush(stdout);
  int saved_out = dup(1), saved_err = dup(2), null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // dup2() does not pass on the close-on-exec flag, so the children inherit 1 and 2.
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  // Messages of failed checks inside this loop go to /dev/null as well, but the test still counts
  // as failed.
  for (const Case &k : cases) {
    UTString s("old");
    // Starts as the opposite of the expected value, so a call that never sets it fails.
    bool seen = !k.seen;
    code = -1;
    EXPECT_TRUE(ut_run_command_to_string(&s, (kChild + " write 3 2").c_str(), k.out, k.err, &seen, &code));
    if (k.text) EXPECT_STREQ(s.c_str(), k.text);
    else EXPECT_TRUE(s.isNull());
    EXPECT_EQ(seen, k.seen);
    EXPECT_EQ(code, 0);
  }
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(null_fd);
}

}  // namespace
