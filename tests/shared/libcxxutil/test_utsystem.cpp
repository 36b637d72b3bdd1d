// Argument vectors, pipe ends and the starts that make them, bounded waits
// for children and the working-directory guard, with real children.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/plat_poll.h"
#include "platform/plat_proc.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_host.h"
#include "shared/indgensys_proc.h"
#include "shared/libcxxutil/log_host.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_system.h"
#include "support/argv.h"
#include "support/child.h"
#include "support/scoped.h"
#include "support/take.h"
#include "support/tempdir.h"

namespace {

using h7ftest::Argv;
using h7ftest::TempDir;

// The helper program that the tests below start; its first argument selects what it does, such as
// "write", "cat", "fds" or "sleep".
const std::string kChild = H7F_child_spawn;

// The count leaves out the closing null entry, so argv[n] must be null. Code that hands the vector
// to an exec call depends on that entry.
std::vector<std::string> words_of(char **argv, int32_t n) {
  std::vector<std::string> w;
  for (int32_t i = 0; i < n; ++i) w.push_back(argv[i]);
  EXPECT_EQ(argv[n], nullptr);
  return w;
}

std::vector<std::string> split(const char *text, bool dash, bool decode) {
  // The count starts at -1 so that a split that finds no words must still store 0.
  int32_t n = -1;
  char **argv = ut_split_command_line(text, &n, dash, decode);
  std::vector<std::string> w = words_of(argv, n);
  ut_argv_free(argv);
  return w;
}

using Words = std::vector<std::string>;

TEST(SplitCommandLine, Rules) {
  struct Case {
    const char *text;
    bool dash, decode;
    Words words;
  } cases[] = {
      {"a \"b c\" 'd\"e'", false, false, {"a", "b c", "d\"e"}},
      {"a\\ b", false, false, {"a\\ b"}},
      {"a\\ b", false, true, {"a b"}},
      {"a\\tb", false, false, {"a\\tb"}},
      {"a\\tb", false, true, {"a\tb"}},
      {"", false, false, {}},
      {" x", false, false, {"", "x"}},
      {"a  \t", false, false, {"a"}},
      {"a\tb", false, false, {"a", "b"}},
      {"x \"a b", false, false, {"x", "a b"}},
      {"a'b c'd e", false, false, {"ab cd", "e"}},
      {"a\\\"b c", false, false, {"a\\\"b", "c"}},
      {"a\\\"b c", false, true, {"a\"b", "c"}},
      {"'it\\'s' x", false, true, {"it's", "x"}},
      {"a\\0b", false, true, {"ab"}},
      {"\\101\\x42 \\q", false, true, {"AB", "q"}},
      {"ab\\", false, false, {"ab\\"}},
      {"ab\\", false, true, {"ab"}},
      {"prog x", true, false, {"-prog", "x"}},
      {" x", true, false, {"-", "x"}},
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.text, c.dash, c.decode), c.words) << c.text;

  // Every word is followed by a blank, the last one too, so this checks a longer vector and also
  // that the closing blank adds no 26th word.
  std::string many;
  Words expected;
  for (int i = 0; i < 25; ++i) {
    many += "w" + std::to_string(i) + " ";
    expected.push_back("w" + std::to_string(i));
  }
  EXPECT_EQ(split(many.c_str(), false, false), expected);
}

TEST(SplitCommandLine, ToList) {
  // A text without words gives a null pointer, not an empty list, so callers must test the result
  // before using it.
  EXPECT_EQ(ut_split_command_line_to_list("", false), nullptr);
  // There is no decode argument: escapes are decoded here, so d\te comes out with a real tab. The
  // list belongs to the caller.
  UTStringList *list = ut_split_command_line_to_list("a 'b c' d\\te", true);
  ASSERT_NE(list, nullptr);
  Words got;
  for (UTStringListNode *n = list->head(); n; n = n->next) got.push_back(n->value.c_str());
  EXPECT_EQ(got, (Words{"-a", "b c", "d\te"}));
  delete list;
}

struct Vec {
  explicit Vec(const Words &w) {
    std::vector<char *> p;
    for (const std::string &s : w) p.push_back(const_cast<char *>(s.c_str()));
    // The words passed in are often temporaries that end with the constructor call, so the vector
    // must hold copies of the texts and not these pointers.
    argv = ut_argv_copy(p.data(), static_cast<int32_t>(w.size()));
    count = static_cast<int32_t>(w.size());
  }
  ~Vec() { ut_argv_free(argv); }
  Words words() const { return words_of(argv, count); }
  char **argv;
  int32_t count;
};

TEST(ArgumentVectors, InsertRemoveAndOptions) {
  Vec v({"a", "b"});
  // A position equal to the count appends. The two calls with 5 and -1 and the one with a null
  // text change neither vector nor count. The functions update the pointer and the count in place,
  // as an insertion may need a larger vector.
  ut_argv_insert(v.argv, v.count, 2, "end");
  ut_argv_insert(v.argv, v.count, 0, "start");
  ut_argv_insert(v.argv, v.count, 5, "beyond");
  ut_argv_insert(v.argv, v.count, -1, "before");
  ut_argv_insert(v.argv, v.count, 1, nullptr);
  EXPECT_EQ(v.words(), (Words{"start", "a", "b", "end"}));
  char x[] = "x", y[] = "y";
  char *two[] = {x, y, nullptr};
  char *none[] = {nullptr};
  ut_argv_insert_all(v.argv, v.count, 1, two);
  ut_argv_insert_all(v.argv, v.count, 1, none);
  EXPECT_EQ(v.words(), (Words{"start", "x", "y", "a", "b", "end"}));

  // The pointer is saved first because ut_argv_remove only closes the gap in the vector and does
  // not free the text.
  char *removed = v.argv[0];
  ut_argv_remove(v.argv, v.count, 0);
  ut_argv_remove(v.argv, v.count, v.count);
  EXPECT_EQ(h7ftest::take(removed), "start");  // the removed text stays with the caller
  EXPECT_TRUE(ut_argv_remove_string(v.argv, v.count, "a"));
  EXPECT_FALSE(ut_argv_remove_string(v.argv, v.count, "zzz"));
  EXPECT_FALSE(ut_argv_remove_string(v.argv, v.count, nullptr));
  EXPECT_EQ(v.words(), (Words{"x", "y", "b", "end"}));

  Vec opt({"-o", "out"});
  // The option and its value both leave the vector, and the value passes to the caller. When the
  // option is the last word there is no value to take, so the result is null and the option stays
  // where it is.
  EXPECT_EQ(h7ftest::take(ut_argv_take_option(opt.argv, opt.count, "-o")), "out");
  EXPECT_EQ(opt.words(), Words{});
  Vec last({"x", "-o"});
  EXPECT_EQ(ut_argv_take_option(last.argv, last.count, "-o"), nullptr);
  EXPECT_EQ(last.words(), (Words{"x", "-o"}));

  char *text = gen_strdup("name");
  // The text is replaced by a longer one, so the pointer itself changes and copies of the old
  // pointer must not be used afterwards. A null pointer stays null.
  ut_prefix_dash(text);
  EXPECT_EQ(h7ftest::take(text), "-name");
  char *null_text = nullptr;
  ut_prefix_dash(null_text);
  EXPECT_EQ(null_text, nullptr);
  // With no source vector the count of 3 is ignored and the result is just the closing null entry,
  // which still has to be freed.
  char **empty = ut_argv_copy(nullptr, 3);
  EXPECT_EQ(empty[0], nullptr);
  ut_argv_free(empty);
  ut_argv_free(nullptr);
}

TEST(PipeEnd, ReadsWritesAndBreaks) {
  int server = -2, client = -2;
  ut_make_pipe(&server, &client);
  ASSERT_GE(server, 0);
  ASSERT_GE(client, 0);
  // The reader must not block: the first read finds an empty pipe and would otherwise wait for
  // data that this same thread has yet to write.
  ASSERT_TRUE(plat::setBlocking(client, false));
  UTPipeEnd reader(client, false), writer(server, false);
  EXPECT_FALSE(reader.hasDataOrBroken());
  int32_t n = -1;
  char buf[8];
  // Success with a count of 0 means "nothing yet"; the end of the stream is reported as failure.
  // Loops must look at both the result and the count.
  EXPECT_TRUE(reader.read(&n, buf, sizeof buf));  // nothing yet: not an error
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(writer.write(&n, "hello world", 11));
  EXPECT_EQ(n, 11);
  EXPECT_TRUE(reader.hasDataOrBroken());
  // One byte of the buffer is kept for a terminating NUL, so 8 bytes take 7 of the 11 waiting, and
  // the rest stays in the pipe for the next read.
  EXPECT_TRUE(reader.read(&n, buf, sizeof buf));
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(buf, "hello w");
  // A buffer of size 0 is refused, but the pipe end is not marked broken, as the next read shows.
  EXPECT_FALSE(reader.read(&n, buf, 0));
  EXPECT_TRUE(reader.read(&n, buf, sizeof buf));
  EXPECT_STREQ(buf, "orld");
  EXPECT_EQ(reader.getHandle(), reader.getFd());

  // The writer goes: the reader sees the end once and is broken from then on.
  {
    // The second object takes over the descriptor and closes it at the end of the block.
    // setBorrowed() stops the first one from closing the same number again later, when it might
    // already belong to another file.
    UTPipeEnd gone(writer.getFd(), false);
    writer.setBorrowed();
  }
  // A closed writer counts as something to handle, so a caller that waits on this test goes on to
  // read and learns of the end.
  EXPECT_TRUE(reader.hasDataOrBroken());
  EXPECT_FALSE(reader.read(&n, buf, sizeof buf));
  EXPECT_FALSE(reader.isOk());
  EXPECT_FALSE(reader.read(&n, buf, sizeof buf));

  // A writer whose reader went away fails without a SIGPIPE ending us.
  int s2, c2;
  ut_make_pipe(&s2, &c2);
  // With its only reader closed the pipe rejects data at once, so the first write already finds
  // the end broken and later ones fail as well.
  close(c2);
  UTPipeEnd lonely(s2, false);
  EXPECT_FALSE(lonely.write(&n, "x", 1));
  EXPECT_FALSE(lonely.isOk());
  EXPECT_FALSE(lonely.write(&n, "x", 1));
  UTPipeEnd marked(-1, true);
  marked.markBroken();
  EXPECT_FALSE(marked.write(&n, "x", 1));
}

// Reads both ends to their end, one poll at a time.
void drain(UTPipeEnd *out, UTPipeEnd *err, std::string *o, std::string *e) {
  UTPipeEnd *ends[2] = {out, err};
  std::string *to[2] = {o, e};
  // read() keeps a byte for the NUL, so this takes up to 8192 bytes of data at a time.
  char buf[8193];
  for (;;) {
    struct pollfd p[2];
    int k = 0;
    // Ends that are null or already broken are left out of the poll, and when none is left the
    // loop is done. A broken end left in would be reported as ready again and again.
    for (UTPipeEnd *end : ends)
      if (end && end->isOk()) p[k++] = {end->getFd(), POLLIN, 0};
    if (k == 0) return;
    ASSERT_GT(poll(p, static_cast<nfds_t>(k), 10000), 0);
    // Both ends are read although perhaps only one was ready. This relies on their being
    // non-blocking: the idle one succeeds with 0 bytes.
    for (int i = 0; i < 2; ++i) {
      if (!ends[i] || !ends[i]->isOk()) continue;
      int32_t n = 0;
      if (ends[i]->read(&n, buf, sizeof buf)) to[i]->append(buf, static_cast<size_t>(n));
    }
  }
}

// The order matters: the status can be read only once the child has ended, and only while the
// handle is still held. After the release the handle must not be used again.
int32_t finish(int32_t process) {
  EXPECT_EQ(plat::processWait(process, -1), plat::kWaitEnded);
  int raw = -1;
  EXPECT_TRUE(plat::processStatus(process, &raw));
  plat::processRelease(process);
  return plat::exitCodeOf(raw);
}

TEST(Spawn, PipesAndMergedErrors) {
  // Both amounts exceed 65536 bytes, the usual capacity of a Linux pipe, so the child cannot
  // finish unless both pipes are emptied while it runs.
  Argv argv({kChild, "write", "100000", "70000"});
  int32_t process = -1;
  UTPipeEnd *out = nullptr, *err = nullptr;
  ASSERT_TRUE(ut_spawn(argv.get(), nullptr, &process, nullptr, &out, &err, false, false, nullptr, nullptr));
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(plat::isBlocking(out->getFd()));
  std::string o, e;
  drain(out, err, &o, &e);
  EXPECT_EQ(o, std::string(100000, 'o'));
  EXPECT_EQ(e, std::string(70000, 'e'));
  EXPECT_EQ(finish(process), 0);
  delete out;
  delete err;

  // Merged: the errors arrive on the output pipe, and no error end is made.
  err = reinterpret_cast<UTPipeEnd *>(1);
  // err was set to a marker that is not a real object, to show that a merged start stores null
  // there instead of leaving the caller's old value.
  ASSERT_TRUE(ut_spawn(argv.get(), nullptr, &process, nullptr, &out, &err, true, false, nullptr, nullptr));
  EXPECT_EQ(err, nullptr);
  o.clear();
  drain(out, nullptr, &o, nullptr);
  // The two streams can mix in any order, so only the total, 100000 + 70000, and the set of
  // characters are checked.
  EXPECT_EQ(o.size(), 170000u);
  EXPECT_EQ(o.find_first_not_of("oe"), std::string::npos);
  EXPECT_EQ(finish(process), 0);
  delete out;
}

TEST(Spawn, StandardInputDescriptorsAndProgramName) {
  Argv cat({kChild, "cat"});
  int32_t process = -1;
  UTPipeEnd *in = nullptr, *out = nullptr;
  ASSERT_TRUE(ut_spawn(cat.get(), nullptr, &process, &in, &out, nullptr, false, false, nullptr, nullptr));
  int32_t n = 0;
  EXPECT_TRUE(in->write(&n, "through\n", 8));
  // Deleting our end closes the child's input. The child copies until it sees the end, so without
  // this the drain below would wait until its poll times out.
  delete in;
  std::string o;
  drain(out, nullptr, &o, nullptr);
  EXPECT_EQ(o, "through\n");
  EXPECT_EQ(finish(process), 0);
  delete out;

  // All three pipes, and still nothing else of ours in the child.
  int loose = open("/dev/null", O_RDONLY);
  // The extra descriptor was opened without O_CLOEXEC, so it is the start itself that must keep it
  // from the child, along with our ends of the three pipes.
  Argv fds({kChild, "fds"});
  UTPipeEnd *err = nullptr;
  ASSERT_TRUE(ut_spawn(fds.get(), nullptr, &process, &in, &out, &err, false, false, nullptr, nullptr));
  std::string e;
  o.clear();
  drain(out, err, &o, &e);
  EXPECT_EQ(o, "0 1 2\n");
  EXPECT_EQ(finish(process), 0);
  delete in;
  delete out;
  delete err;
  close(loose);

  // The program file without argv[0]'s first character; argv[0] as it is.
  Argv dashed({"-" + kChild, "args"});
  // The eighth argument, true here, drops the leading '-' from the file to run, while the child
  // still finds it in its argv[0].
  ASSERT_TRUE(ut_spawn(dashed.get(), nullptr, &process, nullptr, &out, nullptr, false, true, nullptr, nullptr));
  o.clear();
  drain(out, nullptr, &o, nullptr);
  EXPECT_EQ(o, "[-" + kChild + "]\n[args]\n");
  EXPECT_EQ(finish(process), 0);
  delete out;

  // From a command line, in a working directory.
  TempDir dir;
  std::string line = kChild + " cwd";
  ASSERT_TRUE(ut_spawn_command_line(line.c_str(), &process, nullptr, &out, nullptr, false, dir.path().c_str()));
  o.clear();
  drain(out, nullptr, &o, nullptr);
  // The child reports a path with symbolic links resolved, and the temporary directory may be
  // reached through one, so the expected path is resolved too.
  EXPECT_EQ(o, std::string(std::filesystem::canonical(dir.path())) + "\n");
  EXPECT_EQ(finish(process), 0);
  delete out;
  // An empty line holds no program name, so nothing can be started.
  EXPECT_FALSE(ut_spawn_command_line("", &process, nullptr, &out, nullptr, false, nullptr));
}

TEST(Spawn, EnvironmentAdditionsComeFirstAndReplace) {
  setenv("H7F_INHERITED", "parent", 1);
  setenv("H7F_REPLACED", "parent", 1);
  // Names and values are paired by position. H7F_ADDED appears twice and the first value wins;
  // that value also contains an '=', which must not be taken for the one between name and value.
  UTStringList names, values;
  names.pushBack("H7F_ADDED");
  values.pushBack("one=1");
  names.pushBack("H7F_REPLACED");
  values.pushBack("child");
  names.pushBack("H7F_ADDED");
  values.pushBack("second");
  Argv env({kChild, "env", "H7F_ADDED", "H7F_REPLACED", "H7F_INHERITED"});
  int32_t process = -1;
  UTPipeEnd *out = nullptr;
  ASSERT_TRUE(ut_spawn(env.get(), nullptr, &process, nullptr, &out, nullptr, false, false, &names, &values));
  std::string o;
  drain(out, nullptr, &o, nullptr);
  EXPECT_EQ(o, "H7F_ADDED=one=1\nH7F_REPLACED=child\nH7F_INHERITED=parent\n");
  EXPECT_EQ(finish(process), 0);
  delete out;
  // These variables belong to the test process itself and would otherwise be passed on to the
  // children of later tests.
  unsetenv("H7F_INHERITED");
  unsetenv("H7F_REPLACED");
}

TEST(Spawn, FailuresLeaveNothingBehind) {
  Argv missing({"no-such-program-h7f"});
  int32_t process = -1;
  UTPipeEnd *in = nullptr, *out = nullptr, *err = nullptr;
  EXPECT_FALSE(ut_spawn(missing.get(), nullptr, &process, &in, &out, &err, false, false, nullptr, nullptr));
  // A failed start of the program sets the process to 0 and the pipe pointers to null. When
  // already the pipe cannot be made, as below, the process variable keeps its -1.
  EXPECT_EQ(process, 0);
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(err, nullptr);
  // A pipe that cannot be made: nothing is started.
  plat::sys().pipe2 = [](int *, int) -> int {
    errno = EMFILE;
    return -1;
  };
  process = -1;
  Argv argv({kChild, "exit", "0"});
  EXPECT_FALSE(ut_spawn(argv.get(), nullptr, &process, nullptr, &out, nullptr, false, false, nullptr, nullptr));
  // The replaced call affects the whole process, so it is restored before anything else might need
  // a pipe.
  plat::resetSys();
  EXPECT_EQ(process, -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ut_get_process_id(1234), 1234);
  EXPECT_EQ(ut_get_process_id(-1), 0);
  // 0 and -1 must be refused before they reach kill(), where 0 means the caller's own process
  // group and -1 every process it may signal.
  EXPECT_FALSE(ut_terminate_process(0));
  EXPECT_FALSE(ut_terminate_process(-1));
}

TEST(RunToStream, FileOutputAndAlivePipe) {
  TempDir dir;
  std::string file = dir.write("log.txt", "old\n");
  // The blank, the semicolon and the quote would split or end a shell command, so this name shows
  // that the directory arrives as one piece.
  std::string odd = dir.path() + "/x ; y'z";
  std::filesystem::create_directories(odd);
  int32_t process = 0;
  UTPipeEnd *alive = nullptr;
  std::string line = kChild + " cwd";
  ASSERT_TRUE(ut_run_to_file(line.c_str(), &process, &alive, true, true, file.c_str(), false, odd.c_str()));
  ASSERT_NE(alive, nullptr);
  EXPECT_EQ(finish(process), 0);
  // The child holds the other end of the alive pipe, and its exit closes it. The caller can thus
  // wait for the end of the child in a poll, without asking for its status.
  struct pollfd p = {alive->getFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_TRUE(alive->hasDataOrBroken());
  delete alive;
  // The old line is still there, so the output was added behind it and the file was not emptied.
  EXPECT_EQ(TempDir::read(file), "old\n" + std::string(std::filesystem::canonical(odd)) + "\n");

  // The alive pipe stays quiet while the child runs.
  line = kChild + " sleep 60000";
  ASSERT_TRUE(ut_run_to_file(line.c_str(), &process, &alive, false, false, nullptr, false, nullptr));
  EXPECT_FALSE(alive->hasDataOrBroken());
  EXPECT_TRUE(ut_terminate_process(process));
  // An end by signal is reported as 128 plus the signal number, here 128 + 9 = 137 for SIGKILL.
  EXPECT_EQ(finish(process), 128 + 9);
  p.fd = alive->getFd();
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_TRUE(alive->hasDataOrBroken());
  delete alive;

  // An empty command, a missing stream and a file that cannot be opened all fail before a child
  // exists, so there is nothing to wait for.
  EXPECT_FALSE(ut_run_to_stream("", &process, nullptr, true, true, stdout, false, nullptr));
  EXPECT_FALSE(ut_run_to_stream("x", &process, nullptr, true, true, nullptr, false, nullptr));
  EXPECT_FALSE(ut_run_to_file("x", &process, nullptr, true, true, (dir.path() + "/no/dir/f").c_str(), false,
                              nullptr));
}

// The sleeper outlasts the waits of 0 in the tests below, so a timeout there is certain. It does
// not end soon by itself: whoever starts one has to kill it.
int32_t start_sleeper() {
  Argv argv({kChild, "sleep", "60000"});
  int32_t process = -1;
  EXPECT_TRUE(ut_spawn(argv.get(), nullptr, &process, nullptr, nullptr, nullptr, false, false, nullptr, nullptr));
  return process;
}

// The '|' after each text marks where one log event ends, which newlines could not do, as the
// warnings contain one themselves.
std::string joined_log(const loghost::Host &host) {
  std::string s;
  for (const loghost::Event &e : host.named("ut_waitpid")) s += e.text + "|";
  return s;
}

TEST(WaitForChild, OutcomesAndTheirTexts) {
  // Run where standard error can be compared byte for byte; the handles come
  // first on standard output.
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    loghost::Host host;
    int32_t sleeper = start_sleeper(), other = start_sleeper();
    std::printf("%d %d\n", sleeper, other);
    // These are static so that the lambda can set them without capturing anything. The callback is
    // expected to run before the kill, when the child is still alive.
    static bool alive_at_callback = false;
    static std::string callback_name;
    UTChildCallback callback = [](int32_t process, const char *name) {
      alive_at_callback = gen_process_alive(process);
      callback_name = name;
    };
    bool killed = ut_wait_for_child(sleeper, "svc", 0, true, true, callback);
    int raw = 0;
    // The status can still be read after the wait, so waiting and killing do not release the
    // handle; 137 shows that the child was killed.
    bool known = plat::processStatus(sleeper, &raw);
    std::printf("killed=%d callback=%d/%s status=%d\n", killed, alive_at_callback, callback_name.c_str(),
                known ? plat::exitCodeOf(raw) : -1);
    // Without permission to kill, the wait returns false and the child keeps running, so it has to
    // be ended by hand before the next wait, which has no time limit.
    bool left = ut_wait_for_child(other, nullptr, 0, true, false, nullptr);
    std::printf("left=%d alive=%d\n", left, gen_process_alive(other));
    ut_terminate_process(other);
    bool ended = ut_wait_for_child(other, "o", -1, false, false, nullptr);
    // A wait that fails also returns true, although no child ended. Only the log tells the cases
    // apart, by its text "wait returned -1".
    bool failed = ut_wait_for_child(-1, "bad", 10, true, true, nullptr);
    std::printf("ended=%d failed=%d\n%s", ended, failed, joined_log(host).c_str());
  });
  int sleeper = 0, other = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &sleeper, &other), 2) << r.out;
  std::string s = std::to_string(sleeper), o = std::to_string(other);
  std::string app = ut_get_application_name();
  std::string warn_kill = app + ": svc (handle=" + s + ") took more than 0 msecs to shut down, terminating process\n";
  // A missing name is left empty in the warning but written as (null) in the log line, so the two
  // texts differ for the same call.
  std::string warn_only = app + ":  (handle=" + o + ") took more than 0 msecs to shut down\n";
  EXPECT_EQ(r.err, warn_kill + warn_only);
  EXPECT_EQ(r.out, s + " " + o + "\n" +
                       "killed=1 callback=1/svc status=137\n"
                       "left=0 alive=1\n"
                       "ended=1 failed=1\n"
                       "ut_wait_for_child: pid=" + s + ",name='svc', timeout=0, warn_if_no_exit=true, kill_if_no_exit=true|" +
                       warn_kill + "|TerminateProcess(" + s + ")|" +
                       "ut_wait_for_child: pid=" + o + ",name='(null)', timeout=0, warn_if_no_exit=true, kill_if_no_exit=false|" +
                       warn_only + "|" +
                       "ut_wait_for_child: pid=" + o + ",name='o', timeout=-1, warn_if_no_exit=false, kill_if_no_exit=false|" +
                       "o (handle=" + o + ") exited|" +
                       "ut_wait_for_child: pid=-1,name='bad', timeout=10, warn_if_no_exit=true, kill_if_no_exit=true|" +
                       "bad (handle=-1) wait returned -1|");
}

TEST(WaitForChild, SeveralChildren) {
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    loghost::Host host;
    Argv quick({kChild, "exit", "0"});
    int32_t done = -1;
    ut_spawn(quick.get(), nullptr, &done, nullptr, nullptr, nullptr, false, false, nullptr, nullptr);
    // The third entry is default-made and has no process. It must come out as done and must not
    // hold up the others.
    UTChildEntry entries[3] = {UTChildEntry("quick", done), UTChildEntry(UTString("slow"), start_sleeper()),
                               UTChildEntry()};
    ut_wait_for_children(3, entries, 0, false, true);
    // The quick one may still be ending when its wait of 0 ms runs: then it
    // is killed like the slow one, and counts as done all the same.
    std::printf("%d %d %d|%s", entries[0].done, entries[1].done, entries[2].done,
                host.named("ut_waitpid").front().text.c_str());
  });
  EXPECT_EQ(r.out, "1 1 1|ut_wait_for_children: num_children=3,timeout=0,warn_if_no_exit=false,kill_if_no_exit=true");
  EXPECT_EQ(r.err, "");
  // The program name is used when it is set and not empty; otherwise a fixed name takes its place,
  // so messages do not start with nothing.
  EXPECT_STREQ(ut_get_application_name(), gen_get_program_name() && *gen_get_program_name()
                                              ? gen_get_program_name() : "TARVO");
}

TEST(CwdGuard, ChangesAndRestores) {
  TempDir dir;
  std::string start = gen_getcwd();
  std::string base = std::filesystem::canonical(dir.path());
  {
    // The second argument allows missing directories to be created, here two levels at once.
    UTCwdGuard outer((base + "/a/b").c_str(), true);
    EXPECT_FALSE(outer.failed());
    EXPECT_EQ(std::string(gen_getcwd()), base + "/a/b");
    {
      UTCwdGuard inner("..", false);  // relative to where the outer guard went
      EXPECT_FALSE(inner.failed());
      EXPECT_EQ(std::string(gen_getcwd()), base + "/a");
      // A change that fails leaves the directory where the last one put it. The guard still goes
      // back to its own starting point at the end of the block, which is /a/b and not /a.
      inner.changeTo((base + "/missing").c_str(), false);
      EXPECT_TRUE(inner.failed());
      EXPECT_EQ(std::string(gen_getcwd()), base + "/a");
    }
    EXPECT_EQ(std::string(gen_getcwd()), base + "/a/b");
    // A null path asks for no change and is not a failure, so a guard can be declared even when
    // there may be no directory to go to.
    UTCwdGuard none(nullptr, true);
    EXPECT_FALSE(none.failed());
    EXPECT_EQ(std::string(gen_getcwd()), base + "/a/b");
  }
  EXPECT_EQ(std::string(gen_getcwd()), start);
  {
    UTCwdGuard failing((base + "/not/made").c_str(), false);
    EXPECT_TRUE(failing.failed());
    // Without the permission to create, even the first missing level must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(base + "/not"));
  }
  EXPECT_EQ(std::string(gen_getcwd()), start);
}

TEST(CwdGuard, RestoresWhereTheProcessReallyWas) {
  // The host may change directory without the library knowing: the guard
  // starts from the directory the process is in, not from one noted earlier.
  TempDir dir;
  std::string base = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(base + "/a");
  std::filesystem::create_directories(base + "/b/sub");
  gen_getcwd();  // noted here
  {
    h7ftest::ScopedCwd host(base + "/a");
    ASSERT_TRUE(host.ok());
    {
      // "../b" starts from /a, where the host went, and the guard must return to /a when it ends.
      // Going by the directory noted above would put the process back in the wrong place.
      UTCwdGuard guard("../b", false);
      EXPECT_FALSE(guard.failed());
      EXPECT_EQ(std::filesystem::current_path().string(), base + "/b");
    }
    EXPECT_EQ(std::filesystem::current_path().string(), base + "/a");
    // This guard is made before the process moves to /b, and the relative name is still resolved
    // from /b, so it cannot be joined to a path remembered at construction.
    UTCwdGuard later;
    ASSERT_EQ(chdir((base + "/b").c_str()), 0);
    later.changeTo("sub", false);  // from where the process is now
    EXPECT_FALSE(later.failed());
    EXPECT_EQ(std::filesystem::current_path().string(), base + "/b/sub");
  }
  // Dropping the noted directory makes the next gen_getcwd() look again, so later tests do not
  // start from an outdated path.
  gen_forget_cwd();  // the scope went back behind the library's back too
}

}  // namespace
