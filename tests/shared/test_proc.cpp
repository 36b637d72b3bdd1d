// Process and host facts, argument files and the socket wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/indgensys_proc.h"
#include "support/argv.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/scoped.h"

namespace {

using h7ftest::TempDir;

// Runs one expansion and copies the resulting entries out as strings. The slot at the returned
// count must be NULL, which is checked before the vector is released; a NULL inside the count
// becomes <NULL>, so it fails a comparison instead of reaching a std::string constructor.
std::vector<std::string> expand(const std::vector<std::string> &args, int *argc_out) {
  h7ftest::Argv argv(args);
  char **r = gen_expand_atat_args(argv.get(), static_cast<int>(args.size()), argc_out);
  std::vector<std::string> out;
  for (int i = 0; i < *argc_out; ++i) out.push_back(r[i] ? r[i] : "<NULL>");
  EXPECT_EQ(r[*argc_out], nullptr);
  // The call may hand back the caller's own vector, which argv still holds; only a different one
  // is freed here.
  if (r != argv.get()) gen_free_hook(r);
  return out;
}

TEST(ArgumentFiles, ExpandAndRemove) {
  TempDir dir;
  struct Case {
    const char *what;
    std::string content;
    std::vector<std::string> expected;  // "@@" stands for the argument naming the file
    bool removed;
  } cases[] = {
      {"removal marker", "-remove_atatfile\na\nb\n", {"prog", "a", "b", "x"}, true},
      {"last line without its end is not taken", "a\nb", {"prog", "a", "x"}, false},
      {"CR LF ends", "a\r\nb c\r\n", {"prog", "a", "b c", "x"}, false},
      {"leading blanks and empty lines", "  a\n\n\t\nb\n", {"prog", "a", "b", "x"}, false},
      {"only empty lines", "\n\n", {"prog", "x"}, false},
      {"empty file", "", {"prog", "x"}, false},
  };
  for (const Case &c : cases) {
    std::string f = dir.write("args", c.content);
    int n = 0;
    auto got = expand({"prog", "@@" + f, "x"}, &n);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.what;
    EXPECT_EQ(!std::filesystem::exists(f), c.removed) << c.what;
  }
}

// The removal marker is dropped wherever it stands (in the file, twice, or
// among the caller's arguments), and the count always matches the entries:
// a vector never has a NULL inside its count.
TEST(ArgumentFiles, RemovalMarkerAnywhere) {
  TempDir dir;
  struct Case {
    const char *what;
    std::string content;
    std::vector<std::string> args;      // "@@" is replaced by the argument naming the file
    std::vector<std::string> expected;
    bool removed;
  } cases[] = {
      {"twice in the file", "-remove_atatfile\na\n-remove_atatfile\nb\n", {"prog", "@@", "x"},
       {"prog", "a", "b", "x"}, true},
      {"before the file argument", "a\n", {"prog", "-remove_atatfile", "@@", "x"}, {"prog", "a", "x"}, true},
      {"after the file argument", "a\n", {"prog", "@@", "x", "-remove_atatfile"}, {"prog", "a", "x"}, true},
      {"only the marker", "-remove_atatfile\n", {"prog", "@@", "x"}, {"prog", "x"}, true},
      {"blank lines around the marker", " \n-remove_atatfile\n\t\n", {"prog", "@@"}, {"prog"}, true},
      {"two files", "a\n", {"prog", "@@", "@@", "y"}, {"prog", "a", "a", "y"}, false},
  };
  for (const Case &c : cases) {
    std::string f = dir.write("args", c.content);
    std::vector<std::string> args = c.args;
    // The path is known only now, so the placeholders are filled in here. With two files both get
    // the same path: the file must still be there for the second insertion, and its line a appears
    // twice.
    for (auto &a : args)
      if (a == "@@") a = "@@" + f;
    int n = 0;
    auto got = expand(args, &n);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.what;
    EXPECT_EQ(!std::filesystem::exists(f), c.removed) << c.what;
  }
}

// An argument naming a file is expanded only where the caller wrote it. The first line of outer is
// itself such an argument and comes through as text, while the same text as the last caller
// argument turns into deep. A name whose file does not exist is passed on unchanged.
TEST(ArgumentFiles, InsertedArgumentsAreNotExpandedAndMissingFilesStay) {
  TempDir dir;
  std::string inner = dir.write("inner", "deep\n");
  std::string outer = dir.write("outer", "@@" + inner + "\nmid\n");
  int n = 0;
  auto got = expand({"prog", "@@" + outer, "@@" + dir.file("missing"), "@@" + inner}, &n);
  EXPECT_EQ(got, (std::vector<std::string>{"prog", "@@" + inner, "mid", "@@" + dir.file("missing"),
                                           "deep"}));
}

TEST(ArgumentFiles, LongVectorsGoIntoAFileThatExpandsBack) {
  std::string a = "alpha", b = "b c";
  char *small[] = {a.data(), b.data(), nullptr};
  char *empty[] = {nullptr};
  gen_make_atat_file(empty, 0);  // nothing to carry, and no slot for more
  EXPECT_EQ(empty[0], nullptr);
  gen_make_atat_file(small, 100);  // 5 + 1 + 3 + 1 < 100: untouched
  EXPECT_EQ(small[0], a.data());
  EXPECT_EQ(small[1], b.data());

  char *argv[] = {a.data(), b.data(), nullptr};
  // The lengths again add up to 5 + 1 + 3 + 1 = 10, which is not below the limit of 10, so
  // reaching the limit is enough to move the vector into a file. Slot 0 then holds the new
  // argument and slot 1 the terminating NULL.
  gen_make_atat_file(argv, 10);
  ASSERT_EQ(std::strncmp(argv[0], "@@", 2), 0);
  EXPECT_EQ(argv[1], nullptr);
  std::string file = argv[0] + 2;
  EXPECT_EQ(TempDir::read(file), "-remove_atatfile\nalpha\nb c\n");
  int n = 0;
  auto got = expand({"prog", argv[0]}, &n);
  EXPECT_EQ(got, (std::vector<std::string>{"prog", "alpha", "b c"}));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Slot 0 no longer points into a but at allocated text, which the caller has to free.
  gen_free_hook(argv[0]);
}

// Arguments a line cannot carry unchanged keep the vector out of a file.
TEST(ArgumentFiles, VectorsAFileWouldAlterStayAsTheyAre) {
  // Read back from a file, the empty text would vanish as an empty line, leading blanks would be
  // stripped, the line feed would split the argument in two, a final CR would go with the line
  // end, and the marker would be dropped.
  const char *const awkward[] = {"", " lead", "\tlead", "two\nlines", "cr\r", "-remove_atatfile"};
  for (const char *odd : awkward) {
    std::string a = "alpha", b = odd;
    char *argv[] = {a.data(), b.data(), nullptr};
    // A limit of 1 is exceeded by each of these vectors, so only the content can keep them out of
    // a file.
    gen_make_atat_file(argv, 1);
    EXPECT_EQ(argv[0], a.data()) << "[" << odd << "]";
    EXPECT_EQ(argv[1], b.data()) << "[" << odd << "]";
  }
  // Blanks inside or at the end of an argument survive the round trip.
  std::string a = "a b", b = "tail ";
  char *argv[] = {a.data(), b.data(), nullptr};
  gen_make_atat_file(argv, 1);
  ASSERT_EQ(std::strncmp(argv[0], "@@", 2), 0);
  int n = 0;
  auto got = expand({"prog", argv[0]}, &n);
  EXPECT_EQ(got, (std::vector<std::string>{"prog", "a b", "tail "}));
  gen_free_hook(argv[0]);
}

TEST(HostFacts, ProcessorCountOverride) {
  // Numbers follow the C prefixes: 0x10 is 16 and 010 is octal 8. Zero, text without a number, an
  // empty value and an unset variable fall back to the system's count.
  struct Case {
    const char *value;  // NULL: unset
    int expected;       // 0: the system's count
  } cases[] = {{"0x10", 16}, {"12", 12}, {"010", 8}, {"0", 0}, {"text", 0}, {"", 0}, {nullptr, 0}};
  const int system = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  for (const Case &c : cases) {
    // The environment is changed in a child only, so this process and the next case keep theirs;
    // the count comes back as the child's output.
    h7ftest::ChildResult r = h7ftest::runInChild([&] {
      if (c.value)
        setenv("VXR_NUM_HOST_PROCESSORS", c.value, 1);
      else
        unsetenv("VXR_NUM_HOST_PROCESSORS");
      std::printf("%d", gen_host_processor_count());
    });
    EXPECT_EQ(r.out, std::to_string(c.expected ? c.expected : system)) << (c.value ? c.value : "unset");
  }
}

// The override variable counts only while its switch is on; the switch is
// read once per process, so each setting runs in a fresh program.
TEST(HostFacts, ProcessorCountOverrideNeedsItsSwitch) {
  const std::string system = std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + "\n";
  struct Case {
    const char *what;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"switch on by default", {}, {}, "16\n"},
      {"switch off in the environment", {{"VXR_KSW_HostProcessorsEnvVariable", "0"}}, {}, system},
      {"switch off on the command line", {}, {"-VXRZHostProcessorsEnvVariable"}, system},
  };
  for (Case &c : cases) {
    // The override is set in every case, so what differs between the results comes from the
    // switch.
    c.env["VXR_NUM_HOST_PROCESSORS"] = "0x10";
    c.args.insert(c.args.begin(), H7F_child_proc);
    std::vector<std::string> unset;
    // A switch inherited from the environment of the test run would change the default case, so it
    // is removed unless the case sets it.
    if (!c.env.count("VXR_KSW_HostProcessorsEnvVariable")) unset.push_back("VXR_KSW_HostProcessorsEnvVariable");
    h7ftest::ChildResult r = h7ftest::runProgram(c.args, c.env, unset);
    EXPECT_EQ(r.code, 0) << c.what << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

TEST(HostFacts, ProcessesPathsAndSizes) {
  EXPECT_TRUE(gen_process_alive(gen_getpid()));
  EXPECT_FALSE(gen_process_alive(0));
  EXPECT_FALSE(gen_process_alive(-1));
  pid_t child = fork();
  if (child == 0) _exit(0);
  // Ended but not yet waited for: not alive.
  for (int i = 0; i < 200 && gen_process_alive(child); ++i) gen_sleep_ms(5);
  EXPECT_FALSE(gen_process_alive(child));
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(gen_process_alive(child));

  TempDir dir;
  std::string file = dir.write("f", "0123456789");
  gen_path_id *a = gen_path_identity_copy(gen_path_identity(file.c_str()));
  gen_path_id *b;
  {
    // The relative name means this file only while the directory is current, so the identity is
    // taken and copied inside the scope.
    h7ftest::ScopedCwd inside(dir.path());
    ASSERT_TRUE(inside.ok());
    b = gen_path_identity_copy(gen_path_identity("./f"));
  }
  EXPECT_TRUE(gen_path_identity_equal(a, b));
  EXPECT_FALSE(gen_path_identity_equal(a, nullptr));
  EXPECT_EQ(gen_path_identity_copy(nullptr), nullptr);
  gen_free_hook(a);
  gen_free_hook(b);

  EXPECT_EQ(gen_truncate(file.c_str(), 4), 0);
  EXPECT_EQ(std::filesystem::file_size(file), 4u);
  EXPECT_EQ(gen_truncate(dir.file("none").c_str(), 4), -1);
  EXPECT_GT(gen_disk_free(dir.path().c_str()), 0u);
  EXPECT_EQ(gen_disk_free(dir.file("none/x").c_str()), 0u);
  EXPECT_GT(gen_physical_memory(), uint64_t{1} << 24);
  EXPECT_FALSE(gen_on_mvfs(file.c_str()));
  int64_t t = 0;
  EXPECT_EQ(gen_time(&t), t);
  EXPECT_GT(t, 1700000000);
}

TEST(SocketWait, ReadyNoneAndTimeout) {
  std::vector<int32_t> none = {-1, -1};
  // Entries of -1 are passed over. With none left there is nothing to wait on, yet the full time
  // is reported, the same result as a time-out.
  EXPECT_EQ(gen_wait_readable(20, 2, none.data()), 20u);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::vector<int32_t> socks = {-1, sv[0]};
  EXPECT_EQ(gen_wait_readable(30, 2, socks.data()), 30u);  // nothing to read: time-out
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  uint32_t waited = gen_wait_readable(5000, 2, socks.data());
  // A ready socket reports at least 1 even when the byte was there before the call, and less than
  // the full time, which is how a caller tells it from a time-out.
  EXPECT_GE(waited, 1u);
  EXPECT_LT(waited, 5000u);
  // Descriptors far above the first thousand wait like any other.
  const int high = fcntl(sv[0], F_DUPFD_CLOEXEC, 1500);
  // Where the descriptor limit is 1500 or lower the duplication fails and this part is left out.
  if (high >= 0) {
    std::vector<int32_t> far = {high};
    EXPECT_LT(gen_wait_readable(5000, 1, far.data()), 5000u);
    close(high);
  }
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
