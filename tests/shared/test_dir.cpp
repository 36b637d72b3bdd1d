// Directory listings, searches, permissions, removal, moving and copying over
// real trees in a fresh temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "shared/indgensys_dir.h"
#include "shared/indgensys_file.h"
#include "shared/path_test_util.h"
#include "support/child.h"
#include "support/tempdir.h"

using h7ftest::SeparatorScope;
using h7ftest::take;
using h7ftest::TempDir;

namespace {

// The tests here build a small tree with TempDir, call the gen_ functions on it and then judge the
// result on disk, through this helper, mode_of and TempDir::read, as well as by the return value.
// lstat does not follow links, so a symbolic link counts as existing by itself, even when its
// target is gone; the removal tests depend on that to tell a link from what it points to.
bool exists(const std::string &p) {
  struct stat s;
  return lstat(p.c_str(), &s) == 0;
}
// Unlike exists this follows links. The mask drops the file type and keeps the permission and
// set-id bits; a missing file gives 0.
unsigned mode_of(const std::string &p) {
  struct stat s;
  return stat(p.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

// Reads the iterator to its end but leaves it open, so the caller still has to close it. Each name
// is copied into a string before the next one is fetched.
std::vector<std::string> listing(gen_dir_iter &it) {
  std::vector<std::string> names;
  while (const char *n = gen_dir_next(&it)) names.push_back(n);
  std::sort(names.begin(), names.end());  // the file system's order is its own
  return names;
}

// The top level holds three files, two version-control directories and sub. a.c and A.C differ
// only in case, which lets the extension filters show that they ignore it.
struct Tree {
  TempDir t;
  Tree() {
    t.write("a.c", "int a;");
    t.write("b.h", "int b;");
    t.write("A.C", "upper");
    t.write("CVS/Entries", "");
    t.write(".svn/x", "");
    t.write("sub/deep/z.c", "z");
  }
};

TEST(DirListing, FiltersTable) {
  Tree tr;
  struct C {
    bool skip_files, skip_dirs, skip_dots, skip_vcs;
    const char *ext;
    std::vector<std::string> want;
  };
  // An extension filters files only, so sub stays in the first two rows; "c" and ".c" mean the
  // same. Expected names are in byte order, with dots and capitals before small letters.
  const std::vector<C> cases = {
      {false, false, true, true, "c", {"A.C", "a.c", "sub"}},
      {false, false, true, true, ".c", {"A.C", "a.c", "sub"}},
      {false, false, true, false, nullptr, {".svn", "A.C", "CVS", "a.c", "b.h", "sub"}},
      {true, false, false, true, nullptr, {".", "..", "sub"}},
      {false, true, true, true, nullptr, {"A.C", "a.c", "b.h"}},
  };
  for (const auto &c : cases) {
    gen_dir_iter it;
    ASSERT_TRUE(gen_dir_open(&it, tr.t.path().c_str()));
    // Opening already turns the dot filter on, before any option is set.
    EXPECT_TRUE(it.skip_dots);
    gen_dir_set_filter(&it, c.skip_files, c.ext);
    gen_dir_set_options(&it, c.skip_dirs, c.skip_dots, c.skip_vcs);
    EXPECT_EQ(listing(it), c.want) << (c.ext ? c.ext : "-");
    gen_dir_close(&it);
    // Closing clears the handle, so a closed iterator can be recognised.
    EXPECT_EQ(it.dir, nullptr);
  }
}

// gen_dir_read applies no filter, unlike gen_dir_next. A failed open, on a plain file or on null,
// leaves the iterator fit to be opened again.
TEST(DirListing, RawReadsPathsAndOpenFailures) {
  Tree tr;
  gen_dir_iter it;
  EXPECT_FALSE(gen_dir_open(&it, tr.t.file("a.c").c_str()));
  EXPECT_FALSE(gen_dir_open(&it, nullptr));
  ASSERT_TRUE(gen_dir_open(&it, tr.t.path().c_str()));
  int n = 0;
  bool saw_sub = false;
  while (const char *name = gen_dir_read(&it)) {
    ++n;
    // Joins fold "." and "..": their paths are the directory and its parent.
    if (std::string(name) != "." && std::string(name) != "..") {
      EXPECT_EQ(std::string(it.path), tr.t.path() + "/" + name);
    }
    // is_dir describes the entry just read and changes with the next read, so it is picked up
    // inside the loop.
    if (std::string(name) == "sub") saw_sub = it.is_dir;
  }
  // Two dot entries, a.c, b.h, A.C, CVS, .svn and sub make eight; the content of sub is not
  // counted, because a read does not descend.
  EXPECT_EQ(n, 8);  // raw: dots and version-control directories included
  EXPECT_TRUE(saw_sub);
  // Reading past the end goes on giving null.
  EXPECT_EQ(gen_dir_read(&it), nullptr);
  gen_dir_close(&it);
}

TEST(DirListing, EntryPathsNameTheEntryWhateverItsName) {
  // A backslash, a ':' or a leading '~' is an ordinary character of a name
  // here: the path must still be the directory and that name.
  TempDir t;
  const std::vector<std::string> names = {"a\\b", "..\\x", "\\v", "~", "~u", "c:d", "plain"};
  for (const auto &n : names) t.write(n, "");
  gen_dir_iter it;
  ASSERT_TRUE(gen_dir_open(&it, t.path().c_str()));
  int seen = 0;
  while (const char *name = gen_dir_next(&it)) {
    ++seen;
    EXPECT_EQ(std::string(it.path), t.path() + "/" + name);
  }
  gen_dir_close(&it);
  // Every name was checked against its path above; the count makes sure that none of the seven was
  // dropped.
  EXPECT_EQ(seen, static_cast<int>(names.size()));
  // A slash already at the end of the directory must not be doubled in the entry paths.
  ASSERT_TRUE(gen_dir_open(&it, (t.path() + "/").c_str()));
  while (const char *name = gen_dir_next(&it)) EXPECT_EQ(std::string(it.path), t.path() + "/" + name);
  gen_dir_close(&it);
}

// The total includes "." and "..", so two files give 4. A null list pointer asks for the count
// alone.
TEST(DirListing, ListCountsDotsAndReturnsPaths) {
  TempDir t;
  t.write("one", "1");
  t.write("two", "2");
  EXPECT_EQ(gen_dir_list(t.path().c_str(), nullptr), 4);
  char **list = nullptr;
  EXPECT_EQ(gen_dir_list(t.path().c_str(), &list), 4);
  std::vector<std::string> got;
  // The array ends with a null pointer. The caller owns both the strings and the array, and frees
  // the strings first.
  for (char **p = list; *p; ++p) {
    got.push_back(*p);
    gen_free_hook(*p);
  }
  gen_free_hook(list);
  std::sort(got.begin(), got.end());
  // Dot entries come back folded: "." as the directory itself and ".." as its parent.
  std::string parent = t.path().substr(0, t.path().rfind('/'));
  std::vector<std::string> want = {parent, t.path(), t.path() + "/one", t.path() + "/two"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // list still holds the freed array at this point; a failed call must return 0 and reset it to
  // null, so that nobody walks old memory.
  EXPECT_EQ(gen_dir_list(t.file("none").c_str(), &list), 0);
  EXPECT_EQ(list, nullptr);

  // More entries than the first allocation holds.
  for (int i = 0; i < 70; ++i) t.write("many/f" + std::to_string(i), "");
  EXPECT_EQ(gen_dir_list(t.file("many").c_str(), &list), 72);
  for (char **p = list; *p; ++p) gen_free_hook(*p);
  gen_free_hook(list);
}

TEST(DirListing, FindFileAndEmptiness) {
  Tree tr;
  tr.t.write("sub/deep/target.txt", "t");
  // This directory bears the name being searched for and lies nearer the top than the file, so a
  // search that took directories would stop here instead of at sub/deep.
  tr.t.write("sub/target.txt/inner", "a directory of that name does not count");
  EXPECT_EQ(take(gen_find_file(tr.t.path().c_str(), "target.txt", 0, true)), tr.t.path() + "/sub/deep/target.txt");
  EXPECT_EQ(take(gen_find_file(tr.t.path().c_str(), "target.txt", 0, false)), "<null>");
  EXPECT_EQ(take(gen_find_file(tr.t.path().c_str(), "a.c", 4, false)), tr.t.path() + "/a.c");
  EXPECT_EQ(take(gen_find_file(tr.t.path().c_str(), "sub/x", 0, true)), "<null>");
  EXPECT_EQ(take(gen_find_file(tr.t.file("a.c").c_str(), "a.c", 0, true)), "<null>");
  EXPECT_FALSE(gen_dir_is_empty(tr.t.path().c_str()));
  ASSERT_EQ(mkdir(tr.t.file("empty").c_str(), 0755), 0);
  EXPECT_TRUE(gen_dir_is_empty(tr.t.file("empty").c_str()));
  EXPECT_TRUE(gen_is_empty_dir(tr.t.file("empty").c_str()));
  // A directory that cannot be opened is not reported as empty.
  EXPECT_FALSE(gen_dir_is_empty(tr.t.file("missing").c_str()));
  EXPECT_TRUE(gen_is_vcs_admin_name("CVS"));
  EXPECT_TRUE(gen_is_vcs_admin_name(".svn"));
  EXPECT_TRUE(gen_is_vcs_admin_name(".git"));
  EXPECT_FALSE(gen_is_vcs_admin_name("cvs"));
  EXPECT_FALSE(gen_is_vcs_admin_name(nullptr));
}

TEST(DirTests, ExistenceAgeAndSameFile) {
  TempDir t;
  std::string a = t.write("a", "a"), b = t.write("b", "b");
  EXPECT_EQ(gen_isdir_in(t.path().c_str(), "a"), 0);
  // A null name asks about the directory itself.
  EXPECT_EQ(gen_isdir_in(t.path().c_str(), nullptr), 1);
  // An unusual value shows that neither the successful nor the failed existence test disturbs the
  // caller's errno.
  errno = 1234;
  EXPECT_TRUE(gen_file_exists(a.c_str()));
  EXPECT_FALSE(gen_file_exists(t.file("none").c_str()));
  EXPECT_EQ(errno, 1234);
  // Fixed times keep the comparisons independent of the clock. The modification time is the second
  // number: a, set to 2000, was modified after 1999 but not after 2000, so the test is strict.
  ASSERT_EQ(gen_set_file_times(a.c_str(), 1000, 2000, false), 0);
  ASSERT_EQ(gen_set_file_times(b.c_str(), 1000, 3000, false), 0);
  EXPECT_EQ(gen_file_is_newer(b.c_str(), a.c_str()), 1);
  EXPECT_EQ(gen_file_is_newer(a.c_str(), b.c_str()), 0);
  // A missing second file counts as older, giving 1, while a missing first file is an error,
  // giving -1.
  EXPECT_EQ(gen_file_is_newer(a.c_str(), t.file("none").c_str()), 1);
  EXPECT_EQ(gen_file_is_newer(t.file("none").c_str(), a.c_str()), -1);
  EXPECT_EQ(gen_file_modified_after(a.c_str(), 1999), 1);
  EXPECT_EQ(gen_file_modified_after(a.c_str(), 2000), 0);
  EXPECT_EQ(gen_file_modified_after(t.file("none").c_str(), 0), -1);
  EXPECT_EQ(gen_copy_file_times(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(gen_file_is_newer(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(gen_copy_file_times(t.file("none").c_str(), a.c_str()), -1);

  EXPECT_TRUE(gen_same_file(a.c_str(), (t.path() + "/./a").c_str()));
  EXPECT_TRUE(gen_same_file((t.path() + "/").c_str(), t.path().c_str()));
  EXPECT_FALSE(gen_same_file(a.c_str(), b.c_str()));
  // Two nulls are the same, one null is not. Neither is treated as an error.
  EXPECT_TRUE(gen_same_file(nullptr, nullptr));
  EXPECT_FALSE(gen_same_file(a.c_str(), nullptr));
  EXPECT_FALSE(gen_same_file("/X/y", "/x/y")) << "POSIX names are case-sensitive";
  EXPECT_FALSE(gen_same_file_quick("/d/a", "/d/b"));
  EXPECT_TRUE(gen_is_same_file("/d/a", "/d/./a"));
  {
    // The inner block limits how long the backslash is the separator. In that mode case and a
    // trailing separator are ignored, so C:\Dir\X equals c:\dir\x\.
    SeparatorScope s('\\');
    EXPECT_TRUE(gen_same_file("C:\\Dir\\X", "c:\\dir\\x\\"));
    EXPECT_TRUE(gen_same_file_quick("C:\\d\\A", "c:\\d\\a"));
  }
}

TEST(DirTests, SymbolicLinksAreReported) {
  TempDir t;
  std::string a = t.write("a", "a");
  ASSERT_EQ(symlink(a.c_str(), t.file("l").c_str()), 0);
  EXPECT_EQ(gen_is_symlink(t.file("l").c_str()), 1);
  EXPECT_EQ(gen_is_symlink(a.c_str()), 0);
  char buf[4096];
  // The result is the length of the target without its terminator. The buffer is terminated as
  // well, or the string built from it next would run on.
  EXPECT_EQ(gen_read_link(t.file("l").c_str(), buf, sizeof buf), static_cast<int>(a.size()));
  EXPECT_EQ(std::string(buf), a);
  EXPECT_EQ(gen_read_link(a.c_str(), buf, sizeof buf), -1);
}

// Each row gives a helper, the file's starting mode, the mode passed in and the mode expected.
// Passing 0 makes the helper start from the file's own mode: owner_write_only takes 0466, drops
// the write bits of group and others to get 0444, then adds 0200 for 0644. In the last row 0400 is
// the base instead of the file's 0444, and adding 0220 gives 0620.
TEST(DirPermissions, HelpersTable) {
  TempDir t;
  struct C {
    uint32_t (*fn)(const char *, uint32_t);
    unsigned start, given, want;
  };
  const std::vector<C> cases = {
      {gen_chmod_remove_read, 0644, 0, 0200},  {gen_chmod_remove_write, 0664, 0, 0444},
      {gen_chmod_add_read, 0200, 0, 0640},     {gen_chmod_add_write, 0444, 0, 0664},
      {gen_chmod_add_read_write, 0400, 0, 0660}, {gen_chmod_owner_write_only, 0466, 0, 0644},
      {gen_chmod_add_write, 0444, 0400, 0620},
  };
  for (const auto &c : cases) {
    std::string f = t.write("p", "x");
    // Set explicitly, because the mode of a newly written file depends on the umask.
    chmod(f.c_str(), c.start);
    // The return value is the mode the file had before, even when another base was passed in.
    uint32_t previous = c.fn(f.c_str(), c.given);
    EXPECT_EQ(previous & 07777, c.start);
    EXPECT_EQ(mode_of(f), c.want) << std::oct << c.start;
    chmod(f.c_str(), 0644);
    unlink(f.c_str());
  }
  std::string f = t.write("x", "x");
  chmod(f.c_str(), 0644);
  // Execute is added for owner and group only, 0644 | 0110 = 0754, and the old mode is returned.
  EXPECT_EQ(gen_make_executable(f.c_str()) & 0777, 0644u);
  EXPECT_EQ(mode_of(f), 0754u);
  uint32_t m = 0;
  EXPECT_EQ(gen_file_mode(f.c_str(), &m) & 0777, 0754u);
  EXPECT_EQ(m & 0777, 0754u);
  EXPECT_EQ(gen_file_mode(t.file("none").c_str(), &m), 0u);
  EXPECT_EQ(gen_chmod_add_write(t.file("none").c_str(), 0), 0u) << "applied to 0664, nothing to change";
  std::string g = t.write("g", "g");
  chmod(g.c_str(), 0600);
  // The first path receives the mode of the second: g goes from 0600 to the 0754 of f. A missing
  // source gives 0.
  EXPECT_EQ(gen_copy_file_mode(g.c_str(), f.c_str()) & 0777, 0754u);
  EXPECT_EQ(mode_of(g), 0754u);
  EXPECT_EQ(gen_copy_file_mode(g.c_str(), t.file("none").c_str()), 0u);
  EXPECT_EQ(gen_dir_unsupported("x", 0), -1);
}

// gen_mkdir_p answers 0 for success and gen_mkdir_parents true. Both accept a directory that
// already exists, and an empty path counts as done.
TEST(DirCreate, ParentsAreMade) {
  TempDir t;
  EXPECT_EQ(gen_mkdir_p(t.file("a/b/c").c_str(), 0755), 0);
  EXPECT_EQ(gen_isdir(t.file("a/b/c").c_str()), 1);
  EXPECT_EQ(gen_mkdir_p(t.file("a/b/c").c_str(), 0755), 0);
  EXPECT_TRUE(gen_mkdir_parents(t.file("x/y/z/").c_str(), 0755));
  EXPECT_EQ(gen_isdir(t.file("x/y/z").c_str()), 1);
  EXPECT_TRUE(gen_mkdir_parents(t.path().c_str(), 0755));
  EXPECT_TRUE(gen_mkdir_parents("", 0755));
  t.write("file", "f");
  // A regular file in the middle of the path cannot be passed through, so creation fails.
  EXPECT_FALSE(gen_mkdir_parents(t.file("file/sub").c_str(), 0755));
}

TEST(DirRemove, FilesAndTrees) {
  TempDir t;
  std::string ro = t.write("ro", "r");
  // Removal has to work on a read-only file too. Directories, an empty name and a missing file are
  // refused with -1.
  chmod(ro.c_str(), 0444);
  EXPECT_EQ(gen_remove_file(ro.c_str()), 0);
  EXPECT_FALSE(exists(ro));
  EXPECT_EQ(gen_remove_file(t.path().c_str()), -1);
  EXPECT_EQ(gen_remove_file(""), -1);
  EXPECT_EQ(gen_remove_file(t.file("none").c_str()), -1);

  // A tree with read-only files and a link to a directory outside it: the
  // outside directory and its content survive.
  std::string outside = t.write("outside/keep.txt", "keep");
  t.write("tree/a/b/c.txt", "c");
  std::string rof = t.write("tree/a/ro.txt", "r");
  chmod(rof.c_str(), 0444);
  ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("tree/a/link").c_str()), 0);
  EXPECT_EQ(gen_remove_tree(t.file("tree").c_str()), 0);
  EXPECT_FALSE(exists(t.file("tree")));
  EXPECT_EQ(TempDir::read(outside), "keep");

  t.write("e/x/y", "y");
  t.write("e/z", "z");
  // Emptying removes the same kind of content as removing the tree, but keeps the top directory.
  EXPECT_EQ(gen_empty_tree(t.file("e").c_str()), 0);
  EXPECT_TRUE(exists(t.file("e")));
  EXPECT_TRUE(gen_dir_is_empty(t.file("e").c_str()));
}

TEST(DirRemove, TreeRemovalNeverLeavesTheTree) {
  // Entries whose names a join would read as separators, the parent, the
  // home directory or an absolute path, and links to a directory given as
  // the tree itself: nothing outside the tree is touched. Run in a child
  // whose current directory holds what a name taken as relative would hit.
  TempDir t;
  const std::string victim_b = t.write("outside/b", "outside");
  const std::string victim_x = t.write("x", "parent");
  const std::string cwd_v = t.write("cwd/\\v", "cwd");
  const std::string cwd_home = t.write("cwd/~/keep", "cwd home");
  // If a backslash were read as a separator, a\b would go through the link tree/a to outside/b,
  // and both ..\x and d/..\..\x would reach x beside the tree. \v and ~ have counterparts in cwd,
  // which a bare name taken as relative would delete.
  t.write("tree/a\\b", "");
  t.write("tree/..\\x", "");
  t.write("tree/\\v", "");
  t.write("tree/~/inner", "");
  t.write("tree/d/..\\..\\x", "");
  ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("tree/a").c_str()), 0);
  ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("link").c_str()), 0);
  const std::string tree = t.file("tree"), link = t.file("link"), cwd = t.file("cwd");
  // chdir affects the whole process, so it is kept to the child. The exit code tells which step
  // failed: 3 for the chdir, 4 for the links, 5 for the tree.
  h7ftest::ChildResult r = h7ftest::runInChild([&] {
    if (chdir(cwd.c_str()) != 0) _exit(3);
    // A link given as the tree: not followed, and not a directory to remove.
    if (gen_remove_tree(link.c_str()) != -1 || gen_empty_tree((link + "/").c_str()) != 0 ||
        gen_remove_tree((link + "//").c_str()) != -1)
      _exit(4);
    _exit(gen_remove_tree(tree.c_str()) == 0 ? 0 : 5);
  });
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(exists(tree));
  for (const auto &v : {victim_b, victim_x, cwd_v, cwd_home}) EXPECT_TRUE(exists(v)) << v;
  // The link was given three times, twice with slashes at its end, and still stands, as does the
  // file it leads to.
  EXPECT_TRUE(exists(link));
}

// The extension ignores case, so b.O goes with a.o. Only the directory's own files are touched:
// sub/s.o survives all three calls.
TEST(DirRemove, PlainFilesOfADirectory) {
  TempDir t;
  t.write("d/a.o", "");
  t.write("d/b.O", "");
  t.write("d/c.c", "");
  t.write("d/sub/s.o", "");
  EXPECT_EQ(gen_remove_files_with_ext(t.file("d").c_str(), "o"), 0);
  EXPECT_FALSE(exists(t.file("d/a.o")));
  EXPECT_FALSE(exists(t.file("d/b.O")));
  EXPECT_TRUE(exists(t.file("d/c.c")));
  EXPECT_TRUE(exists(t.file("d/sub/s.o")));
  t.write("d/k1", "");
  t.write("d/k2", "");
  std::string keep = t.file("d/k2");
  // The null before keep does not end the list of exceptions; it is just an unused place.
  // Everything else that is a plain file goes, c.c included.
  EXPECT_EQ(gen_remove_files_except(t.file("d").c_str(), nullptr, keep.c_str(), nullptr), 0);
  EXPECT_TRUE(exists(keep));
  EXPECT_FALSE(exists(t.file("d/k1")));
  EXPECT_FALSE(exists(t.file("d/c.c")));
  EXPECT_EQ(gen_remove_files(t.file("d").c_str()), 0);
  EXPECT_FALSE(exists(keep));
  EXPECT_TRUE(exists(t.file("d/sub/s.o")));
}

TEST(DirMove, RenameKeepsTheTargetWhenItFails) {
  TempDir t;
  std::string from = t.write("from", "new"), to = t.write("to", "old");
  EXPECT_EQ(gen_move_file(t.file("missing").c_str(), to.c_str()), -1);
  EXPECT_EQ(TempDir::read(to), "old") << "a failed move must not delete the destination";
  // An existing target is replaced. A directory is refused on either side, although a plain rename
  // could move one.
  EXPECT_EQ(gen_move_file(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(TempDir::read(to), "new");
  EXPECT_FALSE(exists(from));
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0755), 0);
  EXPECT_EQ(gen_move_file(to.c_str(), t.file("dir").c_str()), -1);
  EXPECT_EQ(gen_move_file(t.file("dir").c_str(), t.file("dir2").c_str()), -1);
}

TEST(DirMove, AcrossFileSystemsCopies) {
  // Renaming between two file systems fails, so the move has to copy the data and the mode and
  // then delete the source.
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm to move across";
  TempDir t;
  std::string from = t.write("m.txt", "moved");
  chmod(from.c_str(), 0640);
  // This path lies outside the TempDir, so the test unlinks it itself; the process id keeps
  // simultaneous runs apart.
  std::string to = "/dev/shm/h7f_move_" + std::to_string(getpid());
  EXPECT_EQ(gen_move_or_copy(from.c_str(), to.c_str()), 0);
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(TempDir::read(to), "moved");
  EXPECT_EQ(mode_of(to), 0640u);
  unlink(to.c_str());
  EXPECT_EQ(gen_move_or_copy(t.file("missing").c_str(), to.c_str()), -1);
}

TEST(DirMove, MoveFilesWithExtension) {
  TempDir t;
  t.write("src/a.txt", "a");
  t.write("src/b.log", "b");
  ASSERT_EQ(mkdir(t.file("dst").c_str(), 0755), 0);
  EXPECT_EQ(gen_move_files(t.file("src").c_str(), t.file("dst").c_str(), "txt"), 0);
  EXPECT_TRUE(exists(t.file("dst/a.txt")));
  EXPECT_TRUE(exists(t.file("src/b.log")));
  // "*" stands for every extension and picks up the b.log that "txt" left behind.
  EXPECT_EQ(gen_move_files(t.file("src").c_str(), t.file("dst").c_str(), "*"), 0);
  EXPECT_TRUE(exists(t.file("dst/b.log")));

  // A name holding a backslash keeps it in the target: it never goes through
  // a link "a" of the target directory.
  std::string outside = t.write("outside/b", "outside");
  t.write("src/a\\b", "moved");
  // Were the name split at its backslash, the target would become dst/a/b, and this link would
  // lead it onto outside/b.
  ASSERT_EQ(symlink(t.file("outside").c_str(), t.file("dst/a").c_str()), 0);
  EXPECT_EQ(gen_move_files(t.file("src").c_str(), t.file("dst").c_str(), "*"), 0);
  EXPECT_EQ(TempDir::read(t.file("dst/a\\b")), "moved");
  EXPECT_EQ(TempDir::read(outside), "outside");
}

TEST(DirCopy, VariantsAndModes) {
  TempDir t;
  std::string big(20000, 'q');
  std::string from = t.write("from", big);
  chmod(from.c_str(), 0444);
  EXPECT_EQ(gen_copy_file_keep_mode(from.c_str(), t.file("k").c_str()), 0);
  EXPECT_EQ(TempDir::read(t.file("k")), big);
  EXPECT_EQ(mode_of(t.file("k")), 0444u) << "a read-only file gives a read-only copy";
  EXPECT_EQ(gen_copy_file_data(from.c_str(), t.file("d").c_str()), 0);
  EXPECT_EQ(TempDir::read(t.file("d")), big);
  EXPECT_EQ(gen_copy_file_with_mode(from.c_str(), t.file("w").c_str()), 0);
  EXPECT_EQ(mode_of(t.file("w")), 0444u);
  // gen_copy_file replaces a read-only target.
  EXPECT_EQ(gen_copy_file(from.c_str(), t.file("k").c_str()), 0);
  EXPECT_EQ(TempDir::read(t.file("k")), big);
  // Cleared first, so that the ENOENT can only come from this call.
  errno = 0;
  EXPECT_EQ(gen_copy_file(t.file("none").c_str(), t.file("x").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(gen_copy_file_data(from.c_str(), t.file("no/dir/x").c_str()), -1);
}

// Opening the target for writing would empty it before anything was read, so each variant must
// notice that both paths are one file. The extra "/./" defeats a plain comparison of strings.
TEST(DirCopy, OntoItselfIsRefusedAndKeepsTheData) {
  TempDir t;
  std::string f = t.write("self", "precious");
  using Copy = int (*)(const char *, const char *);
  for (Copy c : {gen_copy_file_keep_mode, gen_copy_file_data, gen_copy_file_with_mode, gen_copy_file}) {
    EXPECT_EQ(c(f.c_str(), (t.path() + "/./self").c_str()), -1);
    EXPECT_EQ(TempDir::read(f), "precious");
  }
  // Two hard links have different paths even after folding, so only the identity of the file on
  // disk shows that they are the same.
  ASSERT_EQ(link(f.c_str(), t.file("hard").c_str()), 0);
  EXPECT_EQ(gen_copy_file(f.c_str(), t.file("hard").c_str()), -1);
  EXPECT_EQ(TempDir::read(f), "precious");
}

TEST(DirTimes, Touch) {
  TempDir t;
  std::string f = t.file("new");
  EXPECT_EQ(gen_touch(f.c_str()), 0);
  EXPECT_TRUE(exists(f));
  // Puts the time far in the past, so that a later value can only come from the second touch.
  ASSERT_EQ(gen_set_file_times(f.c_str(), 10, 10, false), 0);
  EXPECT_EQ(gen_touch(f.c_str()), 0);
  EXPECT_EQ(gen_file_modified_after(f.c_str(), 1000), 1);
  EXPECT_EQ(gen_touch(t.file("no/dir/x").c_str()), -1);
}

// The answers are 0 for equal, 1 for different and -1 when a file cannot be opened.
TEST(DirCompare, Files) {
  TempDir t;
  std::string big(30000, 'x');
  std::string a = t.write("a", big), b = t.write("b", big);
  // c keeps the length of a and differs only at byte 25000 of 30000, so neither the size nor the
  // first few blocks give it away.
  big[25000] = 'y';
  std::string c = t.write("c", big);
  std::string d = t.write("d", "short");
  EXPECT_EQ(gen_compare_files(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(gen_compare_files(a.c_str(), c.c_str()), 1);
  EXPECT_EQ(gen_compare_files(a.c_str(), d.c_str()), 1);
  // Captures only around the failing call, since the message is compared as a whole.
  testing::internal::CaptureStderr();
  EXPECT_EQ(gen_compare_files(a.c_str(), t.file("none").c_str()), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "error: Could not open file: " + t.file("none") + "\n");
}

}  // namespace
