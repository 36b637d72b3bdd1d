// Program directory, executables, absolute paths, the current directory and
// host facts. Queries cached per process run in a child with its own
// environment and program path.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/indgensys_host.h"
#include "shared/path_test_util.h"
#include "support/child.h"
#include "support/tempdir.h"

using h7ftest::ChildResult;
using h7ftest::realdir;
using h7ftest::SeparatorScope;
using h7ftest::str;
using h7ftest::take;
using h7ftest::TempDir;

namespace {

// Checks path, executable, user and host name queries, partly by direct calls and partly through a
// helper program. host starts that program with a program path and a list of operations, whose
// fields are separated by '|', and the tests compare the lines it prints, one per operation, in
// order. Operations of one call share a process, so a repeated or later one shows what was cached,
// while each new call starts afresh. Tests that need no program path pass "-". Directory trees are
// built in a TempDir first, with execute permission added separately by make_exec.
ChildResult host(const std::string &progpath, std::vector<std::string> ops,
                 const std::map<std::string, std::string> &env = {}, const std::string &cwd = "",
                 const std::vector<std::string> &unset = {}) {
  std::vector<std::string> argv = {H7F_child_host, progpath};
  argv.insert(argv.end(), ops.begin(), ops.end());
  return h7ftest::runProgram(argv, env, unset, cwd);
}

void make_exec(const std::string &p) { chmod(p.c_str(), 0755); }

TEST(HostProgdir, FromAbsoluteRelativeAndPathNames) {
  TempDir t;
  make_exec(t.write("inst/bin/prog", "#!/bin/sh\n"));
  const std::string bin = realdir(t.file("inst/bin"));
  ChildResult r = host(bin + "/prog", {"progdir", "progdir"});
  EXPECT_EQ(r.out, "progdir: " + bin + "\nprogdir: " + bin + "\n");
  r = host("bin/prog", {"progdir"}, {}, realdir(t.file("inst")));
  EXPECT_EQ(r.out, "progdir: " + bin + "\n");
  // A bare name is looked up on PATH, and the entry that does not exist is passed over.
  r = host("prog", {"progdir"}, {{"PATH", "/nonexistent:" + bin}});
  EXPECT_EQ(r.out, "progdir: " + bin + "\n");
  // The query fails twice but the expected warning appears once.
  r = host("nosuchprog", {"progdir", "progdir"}, {{"PATH", bin}});
  EXPECT_EQ(r.out, "progdir: <null>\nprogdir: <null>\n");
  EXPECT_EQ(r.err,
            "warning: gen_getprogdir(): for nosuchprog returns NULL\n\tmost likely gen_init() was not called "
            "with the correct argv[0] value\n");
  // An explicitly set directory replaces the failed lookup and is stored in normal form, so
  // "/../bin" is folded away.
  r = host("nosuchprog", {"setprogdir|" + bin + "/../bin", "progdir"});
  EXPECT_EQ(r.out, "setprogdir: " + bin + "\nprogdir: " + bin + "\n");

  // A loaded library records its own path, which need not be executable.
  const std::string lib = t.write("inst/lib/module.so", "");
  chmod(lib.c_str(), 0644);
  // The library's full path is found although its mode is 0644, while the bare name on PATH still
  // needs execute permission and gives null.
  r = host(lib, {"progdir", "find|" + lib + "|0|0", "find|module.so|0|0"}, {{"PATH", realdir(t.file("inst/lib"))}});
  EXPECT_EQ(r.out, "progdir: " + realdir(t.file("inst/lib")) + "\nfind: " + lib + "\nfind: <null>\n");
  EXPECT_EQ(r.err, "");
}

TEST(HostExecutables, SearchOrder) {
  TempDir t;
  make_exec(t.write("p1/other", ""));
  make_exec(t.write("p2/tool", ""));
  t.write("p3/tool", "not executable");
  make_exec(t.write("prog/bin/tool", ""));
  t.write("prog/bin/main", "");
  make_exec(t.file("prog/bin/main"));
  // A directory usually has execute bits, so a test of permission alone would accept p1/tool.
  ASSERT_EQ(mkdir(t.file("p1/tool").c_str(), 0755), 0);
  const std::string base = realdir(t.path());
  // The first two entries hold decoys: a file without execute permission in p3 and a directory in
  // p1. The search must pass both and reach p2.
  const std::string path = base + "/p3:" + base + "/p1:" + base + "/p2";
  // With the first flag at 1 the program's own directory comes before PATH, giving prog/bin/tool
  // instead of p2/tool. "./tool" is resolved against the current directory, p2.
  ChildResult r = host(base + "/prog/bin/main",
                       {"find|tool|0|0", "find|tool|1|0", "finddir|tool|0|1", "find|./tool|0|0", "find|none|0|0"},
                       {{"PATH", path}}, base + "/p2/../p2");
  EXPECT_EQ(r.out, "find: " + base + "/p2/tool\nfind: " + base + "/prog/bin/tool\nfinddir: " + base +
                       "/p2\nfind: " + base + "/p2/tool\nfind: <null>\n");
  // With the flag at 0 the program's directory is no fallback: an empty or unset PATH finds
  // nothing, although prog/bin holds a tool.
  r = host(base + "/prog/bin/main", {"find|tool|0|0"}, {{"PATH", ""}});
  EXPECT_EQ(r.out, "find: <null>\n");
  r = host(base + "/prog/bin/main", {"find|tool|0|0"}, {}, "", {"PATH"});
  EXPECT_EQ(r.out, "find: <null>\n");
  // A name with a directory part is never searched on PATH.
  r = host(base + "/prog/bin/main", {"find|p2/tool|0|0", "find|bin/tool|0|0"}, {{"PATH", base}}, base + "/prog");
  // p2/tool exists below the PATH entry but not below the current directory, so it gives null;
  // bin/tool exists below the current directory.
  EXPECT_EQ(r.out, "find: <null>\nfind: " + base + "/prog/bin/tool\n");
  // An unknown program directory is not the current one.
  r = host("nosuchprog", {"find|tool|1|0"}, {{"PATH", base + "/p2"}}, base + "/prog/bin");
  EXPECT_EQ(r.out, "find: " + base + "/p2/tool\n");
}

TEST(HostExecutables, Exists) {
  TempDir t;
  std::string x = t.write("x", "");
  make_exec(x);
  std::string nx = t.write("nx", "");
  // The answer has three values: 1 for an executable file, 0 for a directory, and -1 for a
  // missing, empty or null name or a file that may not be executed.
  EXPECT_EQ(gen_executable_exists(x.c_str()), 1);
  EXPECT_EQ(gen_executable_exists(t.path().c_str()), 0);
  ASSERT_EQ(mkdir(t.file("ro").c_str(), 0555), 0);
  EXPECT_EQ(gen_executable_exists(t.file("ro").c_str()), 0) << "a read-only directory is still a directory";
  EXPECT_EQ(gen_executable_exists(t.file("none").c_str()), -1);
  EXPECT_EQ(gen_executable_exists(""), -1);
  EXPECT_EQ(gen_executable_exists(nullptr), -1);
  // Permission checks treat root differently, so this result is required of ordinary users only.
  if (getuid() != 0) {
    EXPECT_EQ(gen_executable_exists(nx.c_str()), -1);
  }
}

TEST(HostSourceTree, RedirectAndLayout) {
  TempDir t;
  make_exec(t.write("tree/bin/prog", ""));
  // The layout that counts as a source tree has src/target and src/configuration beside bin. A
  // target directory inside bin, as in inst, is not enough.
  t.write("tree/src/target/.keep", "");
  t.write("tree/src/configuration/.keep", "");
  t.write("inst/bin/prog", "");
  t.write("inst/bin/target/.keep", "");
  const std::string tree = realdir(t.file("tree")), inst = realdir(t.file("inst"));
  EXPECT_TRUE(gen_is_source_tree_dir((tree + "/bin").c_str()));
  EXPECT_FALSE(gen_is_source_tree_dir((inst + "/bin").c_str()));
  // The path is relative to the directory that holds the redirect file, and its newline is not
  // part of it: inst/bin plus ../../tree/bin gives tree/bin.
  t.write("inst/bin/.redirect_host32", "../../tree/bin\n");
  EXPECT_TRUE(gen_is_source_tree((inst + "/bin").c_str())) << "the redirect is followed";
  EXPECT_EQ(take(gen_read_redirect_file((inst + "/bin").c_str(), ".redirect_host32")), tree + "/bin");
  EXPECT_EQ(take(gen_read_redirect_file((inst + "/bin").c_str(), ".none")), "<null>");
  ChildResult r = host(tree + "/bin/prog", {"srctree"});
  EXPECT_EQ(r.out, "srctree: 1\n");
  // Without a program directory the current one is not taken in its place.
  r = host("nosuchprog", {"srctree"}, {{"PATH", "/nonexistent"}}, tree + "/bin");
  EXPECT_EQ(r.out, "srctree: 0\n");
}

TEST(HostPaths, AbsoluteAndResolve) {
  TempDir t;
  const std::string cwd = realdir(t.path());
  // Only "~" alone or before a slash stands for HOME; "~user/x" is taken as a relative name. A URL
  // passes unchanged, an empty path stays empty, and a trailing slash survives while doubled ones
  // are folded.
  ChildResult r = host("-", {"abs|~", "abs|~/x/../y", "abs|~user/x", "abs|rel/./f", "abs|http://h/p", "abs|/a//b/",
                             "abs|", "cwd"},
                       {{"HOME", "/home/someone/"}}, cwd);
  EXPECT_EQ(r.out, "abs: /home/someone/\nabs: /home/someone/y\nabs: " + cwd + "/~user/x\nabs: " + cwd +
                       "/rel/f\nabs: http://h/p\nabs: /a/b/\nabs: \ncwd: " + cwd + "\n");
  EXPECT_EQ(take(gen_resolve_path("/base", "rel")), "/base/rel");
  EXPECT_EQ(take(gen_resolve_path("/base", "/abs/./x")), "/abs/x");
  EXPECT_EQ(take(gen_resolve_path("/base", "")), "");
  EXPECT_EQ(take(gen_resolve_path("/base", nullptr)), "<null>");
  EXPECT_EQ(take(gen_absolute_path(nullptr)), "<null>");
  {
    // The separator is changed only inside this block. A path with a drive letter is not joined to
    // the base, and its letter comes out in upper case.
    SeparatorScope s('\\');
    EXPECT_EQ(take(gen_resolve_path("C:\\base", "d:x/./y")), "D:x\\y");
  }
}

TEST(HostPaths, CurrentDirectoryCacheAndDeletedDirectory) {
  TempDir t;
  t.write("a/.keep", "");
  const std::string base = realdir(t.path());
  // The second cwd still answers the old directory because chdir does not touch the cached value;
  // after forget the query sees base/a.
  ChildResult r = host("-", {"cwd", "chdir|a", "cwd", "forget", "cwd"}, {}, base);
  EXPECT_EQ(r.out, "cwd: " + base + "\nchdir: 0\ncwd: " + base + "\ncwd: " + base + "/a\n");
  t.write("gone/.keep", "");
  // The file served only to create the directory, which must be empty before the child can remove
  // it.
  unlink(t.file("gone/.keep").c_str());
  r = host("-", {"rmcwd", "cwd"}, {}, base + "/gone");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "rmcwd: 0\n");
  EXPECT_EQ(r.err, "fatal: Could not get current working directory.\n");
}

TEST(HostPaths, Within) {
  EXPECT_TRUE(gen_path_is_within("/a/b", "/a/b"));
  EXPECT_TRUE(gen_path_is_within("/a/b/c", "/a/b/"));
  EXPECT_TRUE(gen_path_is_within("/a/b/", "/a/b"));
  // The prefix must end at a component boundary: "/a/bc" starts with the text "/a/b" but lies
  // beside it.
  EXPECT_FALSE(gen_path_is_within("/a/bc", "/a/b"));
  EXPECT_TRUE(gen_path_is_within("/anything", "/"));
  EXPECT_FALSE(gen_path_is_within("/A/b/c", "/a/b")) << "case-sensitive names";
  EXPECT_FALSE(gen_path_is_within(nullptr, "/"));
  // From here to the end of the test backslash is the separator, where case is ignored and both
  // kinds of slash match.
  SeparatorScope s('\\');
  EXPECT_TRUE(gen_path_is_within("C:\\A\\b\\c", "c:/a/b"));
  EXPECT_TRUE(gen_path_is_within("C:\\x", "C:\\"));
}

TEST(HostUser, HomeAppdataAndNames) {
  TempDir t;
  const std::string home = realdir(t.path());
  // With both variables unset the answer falls back to .config below HOME, and the second query
  // must agree with the first.
  ChildResult r = host("-", {"home", "appdata", "appdata"}, {{"HOME", home}}, "", {"APPDATA", "XDG_CONFIG_HOME"});
  EXPECT_EQ(r.out, "home: " + home + "\nappdata: " + home + "/.config\nappdata: " + home + "/.config\n");
  struct stat s;
  ASSERT_EQ(stat((home + "/.config").c_str(), &s), 0);
  // The new temporary directory had no .config, so the query created it, open to its owner alone.
  // The mask drops the file type bits.
  EXPECT_EQ(s.st_mode & 0777, 0700u);
  t.write("ad/.keep", "");
  r = host("-", {"appdata"}, {{"HOME", home}, {"APPDATA", home + "/ad"}});
  EXPECT_EQ(r.out, "appdata: " + home + "/ad\n");

  char *user = gen_getusername();
  ASSERT_NE(user, nullptr);
  EXPECT_GT(std::string(user).size(), 0u);
  // The name belongs to the caller and goes back through the free hook.
  gen_free_hook(user);
  EXPECT_NE(std::string(gen_gethostname_short()), "");
  EXPECT_NE(std::string(gen_gethostname(false)), "");
  EXPECT_EQ(std::string(gen_os_name(0)).substr(0, 6), "Linux ");
  EXPECT_STREQ(gen_os_name(1), gen_os_name(0));
  EXPECT_EQ(gen_os_name(2), nullptr);
  EXPECT_FALSE(gen_os_is_win98());
  EXPECT_TRUE(gen_os_is_xp_or_later());
  EXPECT_TRUE(gen_os_is_vista_or_later());
  EXPECT_TRUE(gen_os_is_win8_or_later());
}

// The fully qualified name: the short name when it holds a dot, else the
// resolver's official name for it (asked here independently), else the short
// name. The cached text is the buffer returned: a mark put there is what a
// cached call gives back, and what an uncached call replaces.
TEST(HostUser, FullHostNameAndItsCache) {
  const std::string shortName = gen_gethostname_short();
  ASSERT_NE(shortName, "");
  std::string expected = shortName;
  if (shortName.find('.') == std::string::npos) {
    addrinfo hints{};
    // Without this flag getaddrinfo does not fill ai_canonname.
    hints.ai_flags = AI_CANONNAME;
    addrinfo *res = nullptr;
    if (getaddrinfo(shortName.c_str(), nullptr, &hints, &res) == 0 && res) {
      if (res->ai_canonname && res->ai_canonname[0]) expected = res->ai_canonname;
      freeaddrinfo(res);
    }
  }
  char *buffer = const_cast<char *>(gen_gethostname(false));
  EXPECT_EQ(std::string(buffer), expected);

  struct Refill {
    // The destructor runs at the end of the test, after the mark and the emptied buffer, so later
    // tests in this process see the real name.
    ~Refill() { gen_gethostname(false); }  // the cache holds the real name again
  } refill;
  std::strcpy(buffer, "mark.of.the.cache");
  EXPECT_STREQ(gen_gethostname(true), "mark.of.the.cache");
  // The argument false bypasses the cache, so the mark is overwritten, and the cached call after
  // it returns the fresh name.
  EXPECT_EQ(std::string(gen_gethostname(false)), expected);
  EXPECT_EQ(std::string(gen_gethostname(true)), expected);
  buffer[0] = '\0';  // an empty cache is filled even when asked for
  EXPECT_EQ(std::string(gen_gethostname(true)), expected);
}

TEST(HostLists, NextPathEntry) {
  char dst[8];
  {
    SeparatorScope s('\\');
    const char *list = ";;abc;d";
    // The limit counts characters without the terminator. Empty entries are skipped and "abc" is
    // cut to "ab", yet the result points behind the whole entry, at the separator at index 5.
    const char *p = gen_next_path_entry(list, dst, 2);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(p, list + 5);
    p = gen_next_path_entry(p, dst, 2);
    EXPECT_STREQ(dst, "d");
    EXPECT_EQ(*p, '\0');
    // At the end of the list there is no further entry, and null is what ends a caller's loop.
    EXPECT_EQ(gen_next_path_entry(p, dst, 2), nullptr);
  }
  const char *list = "/usr/bin::/bin";
  const char *p = gen_next_path_entry(list, dst, 7);
  EXPECT_STREQ(dst, "/usr/bi");
  // "/usr/bin" has 8 characters, of which 7 are copied; the pointer still moves on by 8, to the
  // first colon.
  EXPECT_EQ(p, list + 8);
  p = gen_next_path_entry(p, dst, 7);
  EXPECT_STREQ(dst, "/bin");
}

TEST(HostLists, PrependProgdir) {
  TempDir t;
  make_exec(t.write("bin/prog", ""));
  const std::string bin = realdir(t.file("bin"));
  ChildResult r = host(bin + "/prog", {"prepend"}, {{"PATH", "/usr/bin"}});
  EXPECT_EQ(r.out, "prepend: " + bin + ":/usr/bin\n");
  r = host(bin + "/prog", {"prepend"}, {}, "", {"PATH"});
  // No colon may follow when PATH is unset, since an empty entry would mean the current directory.
  EXPECT_EQ(r.out, "prepend: " + bin + "\n");
}

TEST(HostHash, HashAndShortNames) {
  EXPECT_EQ(gen_string_hash(nullptr), 0u);
  EXPECT_EQ(gen_string_hash(""), 0u);
  EXPECT_EQ(gen_string_hash("a"), 0x61u);
  // Each step shifts the hash left by 7 bits and mixes in the next character: 0x61 becomes 0x3080,
  // and with 0x62 the result is 0x30E2.
  EXPECT_EQ(gen_string_hash("ab"), (0x61u << 7) ^ 0x62u);
  std::string name;
  for (int i = 0; i < 100; ++i) name += static_cast<char>('a' + i % 26);
  // Both separators lie in the part that is kept, which starts at index 45.
  name[60] = '/';
  name[70] = ':';
  char *h = gen_hashed_name(name.c_str(), 64, true);
  ASSERT_NE(h, nullptr);
  std::string s = h;
  gen_free_hook(h);
  // The limit of 64 includes the terminator, leaving 63 characters: 8 hex digits and the last 55
  // of the 100 in the name.
  EXPECT_EQ(s.size(), 63u);
  std::string tail = name.substr(45);
  char hex[9];
  // The hash covers the kept tail with its separators still in place, so it is computed before
  // they are replaced by '@'.
  snprintf(hex, sizeof hex, "%08x", gen_string_hash(tail.c_str()));
  for (auto &c : tail)
    if (c == '/' || c == ':') c = '@';
  EXPECT_EQ(s, std::string(hex) + tail);
  // Nine bytes hold just the hex digits and the terminator, with no room for any of the name.
  EXPECT_EQ(gen_hashed_name("x", 9, true), nullptr);
  h = gen_hashed_name_default("short\\n");
  snprintf(hex, sizeof hex, "%08x", gen_string_hash("short\\n"));
  EXPECT_EQ(take(h), std::string(hex) + "short@n");
}

TEST(HostRename, TransactedIsAPlainMove) {
  TempDir t;
  std::string a = t.write("a", "A");
  EXPECT_EQ(gen_rename_transacted(a.c_str(), t.file("b").c_str()), 0);
  EXPECT_EQ(TempDir::read(t.file("b")), "A");
  // The source is gone after the first move, so the second fails and must leave the target's
  // content alone.
  EXPECT_EQ(gen_rename_transacted(a.c_str(), t.file("b").c_str()), -1);
  EXPECT_EQ(TempDir::read(t.file("b")), "A");
}

}  // namespace
