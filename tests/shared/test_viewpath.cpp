// The view path: folds in this process, configurations and file operations in
// child processes that read NVPATH once, as the library does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "shared/gen_viewpath.h"
#include "shared/path_test_util.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/scoped.h"

using h7ftest::ChildResult;
using h7ftest::runProgram;
using h7ftest::TempDir;

namespace {

// The folds take a writable char pointer, so each case is copied into a local buffer with its own
// terminator. The result is turned into a std::string before buf goes away, which keeps it valid
// even when the fold returns a pointer into its argument.
std::string fold(const char *in, bool second = false) {
  std::string buf = in;
  buf.push_back('\0');
  return second ? V2_compath(&buf[0]) : V_compath(&buf[0]);
}

// A ".." cancels the real component before it. One with nothing left to cancel is kept, so
// "a/b/../../.." loses a and b and ends as "..", while "/.." stays as it is. A path that folds to
// nothing becomes ".".
TEST(ViewPathFold, Compath) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"a/../b", "b"},     {"../x", "../x"},   {"/..", "/.."},         {"./", "."},
      {"a//b/./c/", "a/b/c"}, {"a/b/../../..", ".."}, {"/", "/"},     {"/a/./b/..", "/a"},
      {"../../a/..", "../.."}, {".", "."},     {"a/..", "."},          {"//a//", "/a"},
  };
  for (const auto &c : cases) EXPECT_EQ(fold(c.first), c.second) << c.first;
  // The argument is a string literal, so this case also needs the fold to answer an empty path
  // without writing to it.
  EXPECT_STREQ(V_compath(const_cast<char *>("")), ".");
  EXPECT_EQ(V_compath(nullptr), nullptr);
}

// This fold removes only the first run of dot components and leaves later ones: "/a/../b/../c"
// becomes "/b/../c", and "/x/./y/./z" keeps its second dot. In "/a/b/../.." the two ".." are
// adjacent, so both are folded and "/" remains. Doubled and trailing slashes go too.
TEST(ViewPathFold, Compath2) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"/a/../b/../c", "/b/../c"}, {"/a/./b", "/a/b"}, {"/a//b/", "/a/b"},
      {"/..", "/.."},              {"/a/b/../..", "/"}, {"/x/./y/./z", "/x/y/./z"},
  };
  for (const auto &c : cases) EXPECT_EQ(fold(c.first, true), c.second) << c.first;
}

TEST(ViewPathFold, TooManyComponents) {
  std::string deep;
  // 129 "d" components plus the final "x" make 130. A path beyond the limit is handed back
  // unchanged, with a message on standard error, rather than cut short.
  for (int i = 0; i < 129; ++i) deep += "d/";
  deep += "x";
  testing::internal::CaptureStderr();
  std::string out = fold(deep.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, deep);
  EXPECT_NE(err.find("[V_compath]: too many directory components for \""), std::string::npos) << err;
}

TEST(ViewPathFold, RelativePathToCompath2EndsProcess) {
  // The fold exits with code 1 on a path that is not absolute, so it has to run in a child or it
  // would take the test program down.
  ChildResult r = h7ftest::runInChild([] {
    char p[] = "rel/x";
    // The fatal message ends with the text for the current errno. Setting it here makes the
    // expected "No such file or directory" predictable.
    errno = ENOENT;
    V2_compath(p);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "fatal: INTERNAL ERROR: libvp: chdir: compath2: (1) [rel/x] not absolute path: "
            "No such file or directory\n");
}

// Runs in the test process itself, where no mode has been set, so each operation must behave as if
// there were no view path: the name comes back as given and there is no relative path to report.
TEST(ViewPathFold, InactiveIsPlain) {
  EXPECT_FALSE(V_is_active());
  TempDir t;
  std::string f = t.write("f.txt", "abc");
  char *r = V_resolve(f.c_str(), 1);
  EXPECT_EQ(h7ftest::take(r), f);
  EXPECT_EQ(V_access(f.c_str(), 4), 0);
  EXPECT_EQ(V_relpath(f.c_str()), nullptr);
  gen_stat_record st;
  ASSERT_EQ(V_stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.size, 3);
  char buf[kVPathBufferSize];
  // The full path depends on the directory the tests run in, so only its leading slash is checked.
  EXPECT_EQ(std::string(V_full_path("a/../b", buf)).substr(0, 1), "/");
  EXPECT_EQ(V_full_path(nullptr, buf), nullptr);
  // Starts at a value other than zero so that the later check proves the call itself cleared it.
  int count = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(gen_getviewpathnodes(&count, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: [gen_getviewpathnodes]: not implemented\n");
  EXPECT_EQ(count, 0);
}

// Two node trees: n1 (working tree) and n2 (below it).
struct Nodes {
  TempDir t;
  std::string n1, n2;
  // The contents tell which node answered: both.txt differs between the nodes, and the other text
  // files exist only in n2. The directory sub is missing from n1, so a copy of lower.txt has to
  // create it first.
  Nodes() {
    t.write("n1/.keep", "");
    t.write("n2/sub/lower.txt", "from n2");
    t.write("n2/only2.txt", "two");
    t.write("n2/both.txt", "n2 copy");
    t.write("n1/both.txt", "n1 copy");
    t.write("n2/ro.txt", "read only");
    n1 = t.path() + "/n1";
    n2 = t.path() + "/n2";
    // Without the owner's write bit on the original, a copy that kept the mode unchanged could not
    // be opened for writing.
    chmod((n2 + "/ro.txt").c_str(), 0444);
  }
  // Order matters: n1 is searched first and receives the copies.
  std::string nvpath() const { return n1 + ":" + n2; }
};

// Each op is one argument, with its fields separated by bars. The ops run in order in a single
// process, so the mode, the separator, the current directory and failwrites carry over to the ops
// after them. A second call starts again from nothing.
ChildResult vp(const std::map<std::string, std::string> &env, std::vector<std::string> ops,
               const std::string &cwd = "") {
  std::vector<std::string> argv = {H7F_child_viewpath};
  argv.insert(argv.end(), ops.begin(), ops.end());
  return runProgram(argv, env, {"NVSRPATH", "VXR_VP_OFF", "VXR_VP_SLOW", "VXR_VP_DEBUG", "VXR_VP_XSW"}, cwd);
}

TEST(ViewPathConfig, NodesModesAndOverrides) {
  Nodes n;
  // Mode 2 asks for the fast form, 1 for the slow one and 0 for none.
  ChildResult r = vp({{"NVPATH", n.nvpath()}}, {"mode|2", "nodes"});
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nnodes: 2\nnode 1: " + n.n1 + "\nnode 2: " + n.n2 + "\nalt: <null>\n");
  EXPECT_EQ(r.err, "");

  // VXR_VP_OFF wins over a valid node list, and the slow flag then reads 1 although mode 2 was
  // asked for.
  r = vp({{"NVPATH", n.nvpath()}, {"VXR_VP_OFF", "1"}}, {"mode|2"});
  EXPECT_EQ(r.out, "mode: active 0 slow 1\n");
  r = vp({{"NVPATH", n.nvpath()}, {"VXR_VP_SLOW", "1"}}, {"mode|2"});
  EXPECT_EQ(r.out, "mode: active 1 slow 1\n");
  // An empty list also leaves the view path inactive, but the slow flag stays 0, unlike with
  // VXR_VP_OFF.
  r = vp({{"NVPATH", ""}}, {"mode|2", "nodes"});
  EXPECT_EQ(r.out, "mode: active 0 slow 0\nnodes: 0\nalt: <null>\n");
  // A mode outside the known ones is reported and leaves the same state as switching the view path
  // off.
  r = vp({{"NVPATH", n.nvpath()}}, {"mode|7"});
  EXPECT_EQ(r.out, "mode: active 0 slow 1\n");
  EXPECT_EQ(r.err, "error: Illegal viewpath option passed to gen_viewpathing\n");
}

TEST(ViewPathConfig, DebugMessages) {
  Nodes n;
  // The nodes are announced when the first mode call reads the list. Switching off afterwards adds
  // just the one OFF line.
  ChildResult r = vp({{"NVPATH", n.nvpath()}, {"VXR_VP_DEBUG", "1"}, {"VXR_VP_SLOW", "1"}}, {"mode|2", "mode|0"});
  EXPECT_EQ(r.err,
            "info: Disabling FAST viewpathing mode \n\tbecause environment variable (VXR_VP_SLOW) is set.\n"
            "info: Viewpathing support is ON (SLOW).\n"
            "info: Adding viewpath node 1: " + n.n1 + "\ninfo: Adding viewpath node 2: " + n.n2 + "\n"
            "info: Viewpathing support is OFF.\n");
}

TEST(ViewPathConfig, DebugMessagesOfOffAndAlternateRoot) {
  Nodes n;
  ChildResult r = vp({{"NVPATH", n.nvpath()}, {"VXR_VP_DEBUG", "1"}, {"VXR_VP_OFF", "1"}}, {"mode|2"});
  EXPECT_EQ(r.out, "mode: active 0 slow 1\n");
  EXPECT_EQ(r.err,
            "info: Disabling viewpathing mode \n\tbecause environment variable (VXR_VP_OFF) is set.\n"
            "info: Viewpathing support is OFF.\n");
  // The extra "/./" makes the written text differ from its folded form. The folded form becomes
  // node 1 and the written one is kept as the alternate root, announced between the two nodes
  // because it belongs to the first.
  const std::string written = n.t.path() + "/./n1";
  r = vp({{"NVPATH", written + ":" + n.n2}, {"VXR_VP_DEBUG", "1"}}, {"mode|1"});
  EXPECT_EQ(r.err, "info: Viewpathing support is ON (SLOW).\ninfo: Adding viewpath node 1: " + n.n1 +
                       "\ninfo: Using alternate root: " + written + "\ninfo: Adding viewpath node 2: " + n.n2 + "\n");
}

TEST(ViewPathConfig, At128NodesTheRestIsIgnoredAndResetIsFinal) {
  TempDir t;
  std::string list;
  // One entry more than the 128 that are kept, here separated by semicolons. None of these
  // directories is created, so a node need not exist to be listed.
  for (int i = 1; i <= 129; ++i) list += (i > 1 ? ";" : "") + t.path() + "/n" + std::to_string(i);
  // NVPATH is still set when the second mode call comes, yet the view path stays inactive after
  // the reset.
  ChildResult r = vp({{"NVPATH", list}}, {"mode|1", "nodes", "reset", "mode|2"});
  EXPECT_NE(r.out.find("nodes: 128\n"), std::string::npos);
  EXPECT_NE(r.out.find("node 128: " + t.path() + "/n128\n"), std::string::npos);
  EXPECT_EQ(r.out.find("n129"), std::string::npos);
  EXPECT_NE(r.out.find("reset: active 0\nmode: active 0 slow 0\n"), std::string::npos) << r.out;
}

TEST(ViewPathConfig, AlternateRoot) {
  Nodes n;
  const std::string written = n.t.path() + "/./n1";
  // A path is relative to the first node whether it starts with the folded or the written form.
  // The node itself gives ".". The prefix must end at a component boundary, so n1 followed by
  // "x/y" does not match although its text begins with n1.
  ChildResult r = vp({{"NVPATH", written + ":" + n.n2}}, {"mode|2", "nodes", "relpath|" + written + "/sub/x",
                                                          "relpath|" + n.n1 + "/a/b", "relpath|" + n.n1,
                                                          "relpath|" + n.n1 + "x/y", "relpath|/elsewhere"});
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nnodes: 2\nnode 1: " + n.n1 + "\nnode 2: " + n.n2 + "\nalt: " + written +
                       "\nrelpath: sub/x\nrelpath: a/b\nrelpath: .\nrelpath: <null>\nrelpath: <null>\n");
  // With VXR_VP_XSW set, the written form of the first node is dropped and only the folded one
  // counts.
  r = vp({{"NVPATH", written + ":" + n.n2}, {"VXR_VP_XSW", "1"}}, {"mode|2", "nodes"});
  EXPECT_NE(r.out.find("alt: <null>\n"), std::string::npos) << r.out;
}

TEST(ViewPathConfig, RelpathOfRelativePathsUsesTrackedCwd) {
  Nodes n;
  // The relative name is joined to the current directory, n1, before folding: n1/x/../y becomes
  // n1/y, which leaves "y".
  ChildResult r = vp({{"NVPATH", n.nvpath()}}, {"mode|2", "relpath|x/../y", "relpath|."}, n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nrelpath: y\nrelpath: .\n");
}

TEST(ViewPathConfig, PosixNodesAreCaseSensitive) {
  Nodes n;
  std::string upper = n.n1;
  // Changes the whole path, so it names the same text in another case and must match no node.
  for (auto &c : upper) c = static_cast<char>(toupper(c));
  ChildResult r = vp({{"NVPATH", n.nvpath()}}, {"mode|2", "relpath|" + upper + "/x"});
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nrelpath: <null>\n");
}

TEST(ViewPathConfig, WindowsFormDrivesAndCase) {
  // sep comes before mode because the node list is parsed when the mode is set. Here "c:/top" is
  // stored as "C:\top" and its written form kept as alternate root. Matching ignores case, so
  // "C:\TOP" is the node itself, while "C:\topshop" fails at the component boundary.
  ChildResult r = vp({{"NVPATH", "c:/top;D:\\lower"}},
                     {"sep|\\", "mode|2", "nodes", "relpath|C:\\TOP", "relpath|c:/top/x/y", "relpath|C:\\topshop\\x"});
  EXPECT_EQ(r.out,
            "mode: active 1 slow 0\nnodes: 2\nnode 1: C:\\top\nnode 2: D:\\lower\nalt: c:/top\n"
            "relpath: .\nrelpath: x/y\nrelpath: <null>\n");
}

TEST(ViewPathConfig, WindowsNodeListKeepsDriveColons) {
  // The colon after a drive letter is part of the path and does not split the list. This first
  // node is already in its stored form, so there is no alternate root.
  ChildResult r = vp({{"NVPATH", "C:\\top;D:\\lower"}}, {"sep|\\", "mode|2", "nodes"});
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nnodes: 2\nnode 1: C:\\top\nnode 2: D:\\lower\nalt: <null>\n");
  r = vp({{"NVPATH", "c:/top;D:\\lower"}, {"VXR_VP_XSW", "1"}, {"VXR_VP_DEBUG", "1"}}, {"sep|\\", "mode|2", "nodes"});
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nnodes: 2\nnode 1: C:\\top\nnode 2: D:\\lower\nalt: <null>\n");
  EXPECT_EQ(r.err,
            "info: Viewpathing support is ON (FAST).\ninfo: Adding viewpath node 1: C:\\top\n"
            "info: Ignoring alternate root: c:/top\ninfo: Adding viewpath node 2: D:\\lower\n");
}

TEST(ViewPathConfig, NodeMapping) {
  Nodes n;
  // tofirst only swaps the node prefix and does not look at the disk: n1/sub/lower.txt is returned
  // though n1 has no sub. tonext does look, so a name missing from n2 gives null. A bare lower
  // node has nothing below it to map and gives null as well.
  ChildResult r = vp({{"NVPATH", n.nvpath()}},
                     {"mode|2", "tofirst|" + n.n2 + "/sub/lower.txt", "tofirst|" + n.n1 + "/q", "tofirst|/nowhere",
                      "tonext|" + n.n1 + "/sub/lower.txt", "tonext|" + n.n1 + "/missing", "tofirst|" + n.n2});
  EXPECT_EQ(r.out, "mode: active 1 slow 0\ntofirst: " + n.n1 + "/sub/lower.txt\ntofirst: " + n.n1 +
                       "/q\ntofirst: <null>\ntonext: " + n.n2 + "/sub/lower.txt\ntonext: <null>\ntofirst: <null>\n");
}

TEST(ViewPathOps, ReadsComeFromLowerNodes) {
  Nodes n;
  // A leading "^" stands for the first node, yet a name below it is still searched through the
  // lower nodes, so "^/only2.txt" is found in n2. both.txt exists twice and the upper copy wins.
  // Errno 2 is ENOENT.
  ChildResult r = vp({{"NVPATH", n.nvpath()}},
                     {"mode|2", "read|sub/lower.txt|rb", "read|both.txt", "read|^/only2.txt", "stat|only2.txt",
                      "access|only2.txt|4", "access|missing.txt|0", "resolve|only2.txt|0", "resolve|^|0"},
                     n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nread: from n2\nread: n1 copy\nread: two\nstat: size 3\naccess: 0\n"
                   "access: -1 errno 2\nresolve: " + n.n2 + "/only2.txt\nresolve: " + n.n1 + "\n");
  EXPECT_NE(access((n.n1 + "/sub").c_str(), F_OK), 0) << "reading must not copy up";
}

TEST(ViewPathOps, ModificationsCopyUpFirst) {
  Nodes n;
  // Opening for update is enough to copy lower.txt up, even though nothing is written. The append
  // lands after the copied text, giving "two+more", and "r+" overwrites just the first byte,
  // turning "read only" into "Read only".
  ChildResult r = vp({{"NVPATH", n.nvpath()}},
                     {"mode|1", "open|sub/lower.txt|rw", "write|only2.txt|a|+more", "write|ro.txt|r+|R"}, n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 1\nopen: 0\nwrite: 0\nwrite: 0\n");
  EXPECT_EQ(TempDir::read(n.n1 + "/sub/lower.txt"), "from n2");
  EXPECT_EQ(TempDir::read(n.n1 + "/only2.txt"), "two+more");
  // The lower original must stay as it was.
  EXPECT_EQ(TempDir::read(n.n2 + "/only2.txt"), "two");
  EXPECT_EQ(TempDir::read(n.n1 + "/ro.txt"), "Read only");
  struct stat st;
  ASSERT_EQ(stat((n.n1 + "/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "owner write added, nothing made group- or world-writable";
}

TEST(ViewPathOps, DebugMessagesOfLookupsAndCopies) {
  Nodes n;
  const std::string on = "info: Viewpathing support is ON (FAST).\ninfo: Adding viewpath node 1: " + n.n1 +
                         "\ninfo: Adding viewpath node 2: " + n.n2 + "\n";
  // Both the read and the open locate the file in n2, hence two "Located" lines, but only the open
  // for update copies it.
  ChildResult r = vp({{"NVPATH", n.nvpath()}, {"VXR_VP_DEBUG", "1"}},
                     {"mode|2", "read|only2.txt", "open|only2.txt|rw"}, n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nread: two\nopen: 0\n");
  EXPECT_EQ(r.err, on + "info: Located file: " + n.n2 + "/only2.txt\ninfo: Located file: " + n.n2 +
                       "/only2.txt\ninfo: Copied file to only2.txt\n");

  // A copy that cannot be written is reported, removed, and the open fails
  // rather than hiding the lower file behind an empty one.
  r = vp({{"NVPATH", n.nvpath()}, {"VXR_VP_DEBUG", "1"}}, {"mode|2", "failwrites", "write|sub/lower.txt|a|x"}, n.n1);
  // failwrites makes the copy run out of space, and that errno has to reach the caller.
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nwrite: -1 errno " + std::to_string(ENOSPC) + "\n");
  EXPECT_EQ(r.err, on + "info: Located file: " + n.n2 + "/sub/lower.txt\n"
                        "fatal: Unable to copy file to sub/lower.txt: No space left on device\n");
  EXPECT_NE(access((n.n1 + "/sub/lower.txt").c_str(), F_OK), 0) << "the partial copy is deleted";
  EXPECT_EQ(TempDir::read(n.n2 + "/sub/lower.txt"), "from n2");
}

TEST(ViewPathOps, ModifierLettersOfTheCLibraryDoNotCopyUp) {
  Nodes n;
  // In the GNU C library "e" asks for close-on-exec and "m" for mapped reading. Neither asks for
  // writing, so a mode parser must not take an unfamiliar letter as a reason to copy.
  ChildResult r = vp({{"NVPATH", n.nvpath()}}, {"mode|2", "read|only2.txt|rbe", "read|only2.txt|rm"}, n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nread: two\nread: two\n");
  EXPECT_NE(access((n.n1 + "/only2.txt").c_str(), F_OK), 0) << "a read must not copy up";
}

TEST(ViewPathOps, WriteOnlyOpensFastAndSlow) {
  Nodes fast;
  // For write access the name itself is returned instead of the n2 path, so the open creates the
  // file in n1. The old content does not matter, as "w" truncates.
  ChildResult r = vp({{"NVPATH", fast.nvpath()}}, {"mode|2", "resolve|only2.txt|2", "open|only2.txt|w|new"},
                     fast.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nresolve: only2.txt\nopen: 0\n");
  EXPECT_EQ(TempDir::read(fast.n1 + "/only2.txt"), "new");

  Nodes slow;
  // n1 has no sub directory, so it must be made before the file can be created. Writing an empty
  // text still leaves a file behind.
  r = vp({{"NVPATH", slow.nvpath()}}, {"mode|1", "write|sub/lower.txt|w|"}, slow.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 1\nwrite: 0\n");
  EXPECT_EQ(access((slow.n1 + "/sub/lower.txt").c_str(), F_OK), 0);
}

TEST(ViewPathOps, AccessUnlinkAndCreate) {
  Nodes n;
  // A file that lives only in n2 counts as writable, because writing would go to n1. It cannot be
  // unlinked, though, and gives errno 1 (EPERM). For both.txt only the n1 copy is removed.
  ChildResult r = vp({{"NVPATH", n.nvpath()}},
                     {"mode|2", "access|only2.txt|2", "access|nowhere.txt|2", "unlink|only2.txt", "unlink|both.txt",
                      "unlink|nowhere.txt", "creat|sub/made.txt"},
                     n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\naccess: 0\naccess: -1 errno 2\nunlink: -1 errno 1\nunlink: 0\n"
                   "unlink: -1 errno 2\ncreat: 0\n");
  EXPECT_EQ(access((n.n2 + "/only2.txt").c_str(), F_OK), 0);
  EXPECT_EQ(access((n.n2 + "/both.txt").c_str(), F_OK), 0);
  EXPECT_EQ(access((n.n1 + "/sub/made.txt").c_str(), F_OK), 0) << "directory made in the first node";
}

TEST(ViewPathOps, ChangeDirectoryIntoLowerOnlyDirectory) {
  Nodes n;
  // sub exists only in n2, so the change creates n1/sub and enters that. From there lower.txt is
  // still found in n2/sub. Both failed changes, with ENOENT and then ENOTDIR (20) for a plain
  // file, leave the tracked and the real directory where they were.
  ChildResult r = vp({{"NVPATH", n.nvpath()}},
                     {"mode|2", "dirstat|sub", "dirstat|only2.txt", "chdir|sub", "read|lower.txt", "chdir|nowhere",
                      "chdir|" + n.n1 + "/only2.txt"},
                     n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\ndirstat: dir 1\ndirstat: dir 0\nchdir: 0\ntracked: " + n.n1 +
                       "/sub\ncwd: " + n.n1 + "/sub\nread: from n2\nchdir: -1 errno 2\ntracked: " + n.n1 +
                       "/sub\ncwd: " + n.n1 + "/sub\nchdir: -1 errno 20\ntracked: " + n.n1 + "/sub\ncwd: " +
                       n.n1 + "/sub\n");
}

TEST(ViewPathOps, StreamsAreNotInherited) {
  Nodes n;
  ChildResult r = vp({{"NVPATH", n.nvpath()}}, {"mode|2", "cloexec|only2.txt"}, n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\ncloexec: 1\ninheritable: 1\n");
  // No view path and no mode here, so the plain open has to give the same answers.
  r = vp({}, {"cloexec|" + n.n1 + "/both.txt"});
  EXPECT_EQ(r.out, "cloexec: 1\ninheritable: 1\n");
}

TEST(ViewPathOps, FailedCopyUpDoesNotHideTheLowerFile) {
  Nodes n;
  // The first node's directory cannot receive the copy (a plain file stands
  // where the directory would be made).
  n.t.write("n1/sub", "in the way");
  ChildResult r = vp({{"NVPATH", n.nvpath()}}, {"mode|2", "write|sub/lower.txt|a|x", "read|sub/lower.txt"}, n.n1);
  // 28 characters cover the 21 of the mode line, its newline and "write:".
  EXPECT_EQ(r.out.substr(0, 28), "mode: active 1 slow 0\nwrite:");
  // The errno is left open; only the failure itself is required.
  EXPECT_NE(r.out.find("write: -1"), std::string::npos) << r.out;
  EXPECT_EQ(TempDir::read(n.n2 + "/sub/lower.txt"), "from n2");
}

TEST(ViewPathOps, PairMode) {
  TempDir t;
  t.write("src1/a/f.txt", "pair two");
  // Gives obj1 a file so that the directory exists and the child can start in it.
  t.write("obj1/.keep", "");
  const std::string obj = t.path() + "/obj1", src = t.path() + "/src1";
  ChildResult r = vp({{"NVSRPATH", obj + ":" + src}}, {"mode|2", "resolve|a/f.txt|0", "read|a/f.txt"}, obj);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nresolve: " + src + "/a/f.txt\nread: pair two\n");
}

TEST(ViewPathOps, AStartedProgramDoesNotGetTheStream) {
  Nodes n;
  ChildResult r = vp({{"NVPATH", n.nvpath()}}, {"mode|2", "childsees|only2.txt"}, n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nchildsees: 0 then 1\n");
  r = vp({}, {"childsees|" + n.n1 + "/both.txt"});
  EXPECT_EQ(r.out, "childsees: 0 then 1\n");
}

TEST(ViewPathOps, CopyUpDoesNotFollowALinkPlantedInTheFirstNode) {
  Nodes n;
  // Only a name: the file is not created, so the link dangles. The lookup in n1 therefore finds
  // nothing and goes on to n2, and the copy then meets the link. EEXIST is what an exclusive
  // create gives for a name already taken by a link, even a dangling one.
  const std::string outside = n.t.file("outside.txt");
  ASSERT_EQ(symlink(outside.c_str(), (n.n1 + "/only2.txt").c_str()), 0);
  ChildResult r = vp({{"NVPATH", n.nvpath()}}, {"mode|2", "write|only2.txt|a|x"}, n.n1);
  EXPECT_EQ(r.out, "mode: active 1 slow 0\nwrite: -1 errno " + std::to_string(EEXIST) + "\n");
  EXPECT_NE(access(outside.c_str(), F_OK), 0) << "the copy went through the link";
  EXPECT_EQ(TempDir::read(n.n2 + "/only2.txt"), "two");
}

TEST(ViewPathOps, UnknownCurrentDirectoryNeverEndsTheProcess) {
  // The current directory is gone when the view path becomes active, so no
  // tracked directory is known; lookups of relative names must fail cleanly
  // instead of handing a relative text to the absolute fold.
  Nodes n;
  const std::string gone = n.t.file("gone");
  // The first change to a missing name has to fail with no directory known. "chdir .." then
  // reaches the parent, from which tracking starts again, and the later steps show it working
  // through n1 and into sub, which only n2 has.
  ChildResult r = vp({{"NVPATH", n.nvpath()}},
                     {"enter-removed|" + gone, "mode|2", "dirstat|missing", "chdir|missing", "chdir|..",
                      "chdir|n1", "chdir|missing", "chdir|sub"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.err;
  // The child reports directories with links resolved, so the expected text must be resolved too.
  const std::string top = h7ftest::realdir(n.t.path());
  EXPECT_EQ(r.out, "enter-removed: 0\nmode: active 1 slow 0\ndirstat: -1 errno 2\n"
                   "chdir: -1 errno 2\ntracked: <null>\ncwd: <null>\n"
                   "chdir: 0\ntracked: " + top + "\ncwd: " + top + "\n"
                   "chdir: 0\ntracked: " + top + "/n1\ncwd: " + top + "/n1\n"
                   "chdir: -1 errno 2\ntracked: " + top + "/n1\ncwd: " + top + "/n1\n"
                   "chdir: 0\ntracked: " + top + "/n1/sub\ncwd: " + top + "/n1/sub\n");
}

TEST(ViewPathOps, InactiveOperationsEqualThePlainWrappers) {
  ASSERT_FALSE(V_is_active());
  TempDir t;
  t.write("f.txt", "abc");
  t.write("d/.keep", "");
  chmod(t.file("f.txt").c_str(), 0644);
  // The last two names fail for different reasons, a missing parent and a plain file used as a
  // directory, so the errno comparison covers both.
  for (const std::string name : {"f.txt", "d", "missing", "d/missing/x", "f.txt/x"}) {
    const std::string p = t.file(name);
    for (int mode : {0, 2, 4}) {
      // A successful call may leave errno alone, so it is cleared before each call to keep an
      // older value out of the comparison.
      errno = 0;
      int a = V_access(p.c_str(), mode), ea = errno;
      errno = 0;
      int b = gen_plain_access(p.c_str(), mode), eb = errno;
      EXPECT_EQ(a, b) << name << " mode " << mode;
      EXPECT_EQ(ea, eb) << name << " mode " << mode;
    }
    // The execute bit is asked as the read bit.
    EXPECT_EQ(V_access(p.c_str(), 1), gen_plain_access(p.c_str(), 4)) << name;
    gen_stat_record s1, s2;
    errno = 0;
    int a = V_stat(p.c_str(), &s1), ea = errno;
    errno = 0;
    int b = gen_plain_stat(p.c_str(), &s2), eb = errno;
    EXPECT_EQ(a, b) << name;
    EXPECT_EQ(ea, eb) << name;
    // A failed stat leaves no sizes worth comparing.
    if (a == 0) {
      EXPECT_EQ(s1.size, s2.size) << name;
    }
    EXPECT_EQ(h7ftest::take(V_resolve(p.c_str(), 0)), p);
    // The descriptors differ while both are open, so only success or failure is compared.
    int fd1 = V_open(p.c_str(), O_RDONLY, 0), fd2 = gen_plain_open(p.c_str(), O_RDONLY, 0);
    EXPECT_EQ(fd1 >= 0, fd2 >= 0) << name;
    if (fd1 >= 0) close(fd1);
    if (fd2 >= 0) close(fd2);
  }
  t.write("u1", "");
  t.write("u2", "");
  EXPECT_EQ(V_unlink(t.file("u1").c_str()), 0);
  EXPECT_EQ(gen_plain_unlink(t.file("u2").c_str()), 0);
  errno = 0;
  EXPECT_EQ(V_unlink(t.file("u1").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // Declared after t and so destroyed before it: the process has left the directory by the time
  // the tree is removed.
  h7ftest::ScopedCwd restore(nullptr, V_chdir);
  EXPECT_EQ(V_chdir(t.file("d").c_str()), 0);
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), h7ftest::realdir(t.file("d")));
  errno = 0;
  EXPECT_EQ(V_chdir("missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ViewPathPlain, FreopenOfAStandardStreamStaysInherited) {
  // Redirecting standard output and then starting a program: the program
  // writes into the file, as with any redirection.
  TempDir t;
  const std::string out = t.file("out.txt");
  ChildResult r = h7ftest::runInChild([&] {
    // Codes 3 and 4 tell a failed redirection from a failed exec. A 0 can only come from echo
    // itself.
    if (!gen_plain_freopen(out.c_str(), "w", stdout)) _exit(3);
    execl("/bin/echo", "echo", "inherited", static_cast<char *>(nullptr));
    _exit(4);
  });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(TempDir::read(out), "inherited\n");
  EXPECT_EQ(gen_plain_freopen(out.c_str(), "r", nullptr), nullptr);
}

TEST(ViewPathPlain, InterruptedOpenIsRepeatedTenTimes) {
  TempDir t;
  std::string fifo = t.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ChildResult r = h7ftest::runInChild([&] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    // The handler does nothing but must exist: the default action would kill the child, and an
    // ignored signal would not interrupt the open.
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr);  // no SA_RESTART: the open is interrupted
    // The timer repeats every 5 ms because each retry blocks again on a fifo without a writer. A
    // single alarm would leave the second attempt waiting forever.
    struct itimerval it = {{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &it, nullptr);
    int fd = gen_plain_open(fifo.c_str(), O_RDONLY, 0);
    std::printf("%d %d\n", fd, errno);
  });
  EXPECT_EQ(r.out, "-1 " + std::to_string(EINTR) + "\n");
}

}  // namespace
