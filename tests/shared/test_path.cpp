// Path algebra: joins, normalisation, relative paths, components and
// extensions, in the Windows form (separator '\\') and the POSIX form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"
#include "support/tempdir.h"
#include "support/scoped.h"
#include "shared/path_test_util.h"

using h7ftest::SeparatorScope;
using h7ftest::str;
using h7ftest::take;

namespace {

// One row of the in-place tests: sep picks the path form, in is the text before the call, out is
// the expected text afterwards.
struct Case2 {
  char sep;
  const char *in;
  const char *out;
};

// The setter hands back its argument even when it refuses it: 'x' is returned, yet the getter
// still gives '/'. A return value therefore does not prove that the separator changed.
TEST(PathSeparator, OnlySlashAndBackslashAreStored) {
  EXPECT_EQ(gen_path_separator(), '/');
  EXPECT_EQ(gen_set_path_separator('x'), 'x');
  EXPECT_EQ(gen_path_separator(), '/');
  {
    // The change lasts for the enclosing braces, and the check after them expects '/' again. Tests
    // here that open no scope depend on '/' being in force.
    SeparatorScope s('\\');
    EXPECT_EQ(gen_path_separator(), '\\');
  }
  EXPECT_EQ(gen_path_separator(), '/');
}

// In the first row the drive letter is raised, "//" shrinks to one separator, "." goes and "c/.."
// cancels, leaving D:\a\b\d. A ".." at the root is dropped, but a leading ".." on a relative path
// stays. A trailing separator survives ("a/b/"), whereas "a/b/.." ends without one. The leading
// double separator is kept in the Windows form and collapsed in the POSIX form.
TEST(PathNormalize, NativeTable) {
  const std::vector<Case2> cases = {
      {'\\', "d:/a//b/./c/../d", "D:\\a\\b\\d"},
      {'\\', "/../x", "\\x"},
      {'\\', "a/b/", "a\\b\\"},
      {'\\', "a/b/..", "a"},
      {'\\', "./a/./b", ".\\a\\b"},
      {'\\', "//server/share/../x", "\\\\server\\x"},
      {'\\', "c:x/../y", "C:y"},
      {'\\', "a/./", "a\\"},
      {'\\', "/..", "\\"},
      {'\\', "./../x", "..\\x"},
      {'\\', "../a/../b", "..\\b"},
      {'/', "d:/a//b/./c/../d", "d:/a/b/d"},
      {'/', "/../x", "/x"},
      {'/', "a\\b\\..\\c", "a/c"},
      {'/', "//server/share/../x", "/server/x"},
      {'/', "/a/b/../../c", "/c"},
      {'/', "a/b/", "a/b/"},
      {'/', "a//b/", "a/b/"},
      {'/', "", ""},
      {'/', ".", "."},
      {'/', "./", "./"},
  };
  for (const auto &c : cases) {
    SeparatorScope s(c.sep);
    // The function edits its argument in place, so each literal is first copied into a writable
    // buffer.
    std::string buf = c.in;
    gen_path_normalize(&buf[0]);
    // Going through c_str() stops at the new terminator. The string object still has its old size,
    // so comparing buf directly would include leftover characters whenever the result is shorter.
    EXPECT_EQ(std::string(buf.c_str()), c.out) << c.sep << " " << c.in;
  }
  // Null has to be tolerated; there is no result to compare, so getting past this call is the
  // whole check.
  gen_path_normalize(nullptr);
}

TEST(PathNormalize, SlashesOnly) {
  // The expected texts are the same under both settings: this variant treats '/' as the separator
  // and leaves backslashes as ordinary characters, so "a\..\b" comes back untouched.
  for (char sep : {'\\', '/'}) {
    SeparatorScope s(sep);
    std::string a = "a\\..\\b";
    gen_path_normalize_slashes(&a[0]);
    EXPECT_EQ(std::string(a.c_str()), "a\\..\\b");
    std::string b = "a/../b";
    gen_path_normalize_slashes(&b[0]);
    EXPECT_EQ(std::string(b.c_str()), "b");
    std::string c = "//srv/x/../y";  // no prefix handling without the native flag
    gen_path_normalize_slashes(&c[0]);
    EXPECT_EQ(std::string(c.c_str()), "/srv/y");
  }
}

// Either input may be null. An out of "<null>" stands for a null result, as opposed to an empty
// string.
struct JoinCase {
  char sep;
  const char *dir, *name, *out;
};

// Joining also normalises, which is why "a" plus ".." gives "." and not "a/..". An absolute name
// replaces the directory, and in the Windows form "/abs" even keeps its slash. "~/x" does not
// count as absolute here and is appended, while "d:x" is an ordinary name in the POSIX form.
TEST(PathJoin, Table) {
  const std::vector<JoinCase> cases = {
      {'\\', "a", "..", "."},
      {'\\', "c:\\dir", "d:\\x", "d:\\x"},
      {'\\', "dir", "/abs", "/abs"},
      {'\\', "dir", "~/x", "dir\\~\\x"},
      {'\\', "dir\\", "x", "dir\\x"},
      {'\\', "dir", nullptr, "dir"},
      {'\\', nullptr, "x", "x"},
      {'\\', "", nullptr, "<null>"},
      {'\\', "a/b", "c/./d", "a\\b\\c\\d"},
      {'/', "a", "..", "."},
      {'/', "/base", "flash\\flash_chips_h7f.odb", "/base/flash/flash_chips_h7f.odb"},
      {'/', "/base", "d:x", "/base/d:x"},
      {'/', "/base", "\\abs\\x", "/abs/x"},
      {'/', "dir", "~/x", "dir/~/x"},
      {'/', "dir/", "x", "dir/x"},
      {'/', "dir", "", "dir"},
  };
  for (const auto &c : cases) {
    SeparatorScope s(c.sep);
    EXPECT_EQ(take(gen_path_join(c.dir, c.name)), c.out) << c.sep << " " << str(c.dir) << " + " << str(c.name);
    // Both functions are held to the same table, so a new row must be true of each.
    EXPECT_EQ(take(gen_path_join_alt(c.dir, c.name)), c.out);
  }
}

TEST(PathJoin, AbsAndMultiPart) {
  EXPECT_EQ(take(gen_path_join_abs("a/../b", nullptr)), "a/../b");  // not normalised
  EXPECT_EQ(take(gen_path_join_abs(nullptr, nullptr)), "<null>");
  // Unlike gen_path_join, the abs variant takes a leading "~/" as absolute and drops the first
  // part.
  EXPECT_EQ(take(gen_path_join_abs("x", "~/y")), "~/y");
  EXPECT_EQ(take(gen_path_join_abs("", "y")), "y");
  EXPECT_EQ(take(gen_path_join_abs("x", "y")), "x/y");
  // An absolute middle part discards what came before it, so "a" vanishes from the result.
  EXPECT_EQ(take(gen_path_join3("a", "/b", "c")), "/b/c");
  EXPECT_EQ(take(gen_path_join3_abs("a", "b", "c")), "a/b/c");
  EXPECT_EQ(take(gen_path_join4("a", "b", "c", "d")), "a/b/c/d");
  EXPECT_EQ(take(gen_path_join_free(gen_strdup("a"), "b")), "a/b");
  EXPECT_EQ(take(gen_path_join_abs_free(gen_strdup("a"), "b")), "a/b");
}

TEST(PathAbsolute, BothForms) {
  // The loose columns differ from the strict ones in the "~user" row alone. A prefix such as "c:"
  // counts in the Windows form even with no separator after it, and "1:" shows that the character
  // before the colon need not be a letter.
  struct C {
    const char *p;
    bool win, posix, loose_win, loose_posix;
  };
  const std::vector<C> cases = {
      {"/x", true, true, true, true},   {"\\x", true, true, true, true},
      {"c:x", true, false, true, false}, {"1:", true, false, true, false},
      {"~", true, true, true, true},     {"~/a", true, true, true, true},
      {"~user", false, false, true, true}, {"rel", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto &c : cases) {
    {
      // The braces end this scope before the POSIX checks below; without them those checks would
      // still run with the backslash set.
      SeparatorScope s('\\');
      EXPECT_EQ(gen_is_absolute_path(c.p), c.win) << c.p;
      EXPECT_EQ(gen_path_is_absolute(c.p), c.win);
      EXPECT_EQ(gen_is_rooted_path(c.p), c.win);
      EXPECT_EQ(gen_is_absolute_path_loose(c.p), c.loose_win) << c.p;
    }
    EXPECT_EQ(gen_is_absolute_path(c.p), c.posix) << c.p;
    EXPECT_EQ(gen_is_absolute_path_loose(c.p), c.loose_posix) << c.p;
  }
  EXPECT_FALSE(gen_is_absolute_path(nullptr));
  EXPECT_FALSE(gen_is_absolute_path_loose(nullptr));
}

// max_up is the largest number of ".." steps the result may contain; needing more gives null
// instead of a longer path.
struct RelCase {
  char sep;
  const char *from, *to;
  int max_up;
  const char *out;
};

// From D:\a\b to D:\c takes two steps up, so limits 3 and 2 succeed and limit 1 yields null. A
// shared drive root is enough to build a result, but "/x" and "/y", which share just the leading
// slash, give null. Identical paths give ".", and a trailing separator on either side adds no
// step.
TEST(PathRelative, Table) {
  const std::vector<RelCase> cases = {
      {'\\', "D:\\a\\b", "D:\\c", 3, "..\\..\\c"},
      {'\\', "D:\\a\\b", "D:\\c", 1, "<null>"},
      {'\\', "/x", "/y", 3, "<null>"},
      {'\\', "D:\\a", "D:\\a", 3, "."},
      {'\\', "D:\\a", "D:\\a\\b\\c", 3, "b\\c"},
      {'\\', "D:\\a\\b\\", "D:\\c", 2, "..\\..\\c"},
      {'\\', "d:\\A\\b", "D:\\a\\c", 1, "..\\c"},  // letters fold in this form
      {'\\', "D:\\a\\b\\c\\d", "D:\\x", 9, "..\\..\\..\\..\\x"},
      {'\\', "D:\\a", "D:\\b", 0, "<null>"},
      {'\\', "rel", "D:\\b", 3, "<null>"},
      {'/', "/home/a", "/home/b/c", 3, "../b/c"},
      {'/', "/home/A", "/home/a/x", 3, "../a/x"},  // case-sensitive: share only /home/
      {'/', "/home/A/y", "/home/a/x", 3, "../../a/x"},
      {'/', "/p/q", "/p/q/", 3, "."},
      {'/', "/x", "/y", 3, "<null>"},
  };
  for (const auto &c : cases) {
    SeparatorScope s(c.sep);
    EXPECT_EQ(take(gen_path_relative(c.from, c.to, false, c.max_up)), c.out)
        << c.sep << " " << c.from << " -> " << c.to << " max " << c.max_up;
  }
  EXPECT_EQ(take(gen_path_relative(nullptr, "/a", false, 3)), "<null>");
}

TEST(PathRelative, RetryWithFullPaths) {
  h7ftest::TempDir t;
  // The file has to be written first so that the directory "sub" exists when the next line enters
  // it.
  t.write("sub/a/x.txt", "x");
  // Being declared after t, this object is destroyed before it, so the working directory is dealt
  // with ahead of the temporary tree.
  h7ftest::ScopedCwd inside(t.path() + "/sub");
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(take(gen_path_relative("a", "b/c", false, 3)), "<null>");
  // With the flag false these two names have nothing in common and give null. With it true they
  // are compared as full paths, which share "sub", so one step up is enough. "b/c" does not exist
  // on disk and need not.
  EXPECT_EQ(take(gen_path_relative("a", "b/c", true, 3)), "../b/c");
  EXPECT_EQ(take(gen_path_relative(".", "a/x.txt", true, 3)), "a/x.txt");
}

// Leading, trailing and doubled-up roles of the separator add no depth of their own, except that
// "/" alone counts as 1. Backslash separates here even though the POSIX form is in force.
TEST(PathDepth, Table) {
  EXPECT_EQ(gen_path_depth("a/b"), 2);
  EXPECT_EQ(gen_path_depth("/a/b"), 2);
  EXPECT_EQ(gen_path_depth("a/b/"), 2);
  EXPECT_EQ(gen_path_depth("/"), 1);
  EXPECT_EQ(gen_path_depth("a\\b\\c"), 3);
  EXPECT_EQ(gen_path_depth(""), 0);
  EXPECT_EQ(gen_path_depth(nullptr), 0);
}

// A colon ends the directory part just as a separator does, for longer prefixes like "srv:" too.
// The directory keeps its colon or root slash ("D:", "D:/"), and a name with no directory gives
// null. A path ending in a separator has an empty basename.
TEST(PathComponents, Windows) {
  SeparatorScope s('\\');
  EXPECT_EQ(take(gen_dirname("a/b/c")), "a/b");
  EXPECT_EQ(take(gen_dirname("c")), "<null>");
  EXPECT_EQ(take(gen_dirname("/c")), "/");
  EXPECT_EQ(take(gen_dirname("D:x")), "D:");
  EXPECT_EQ(take(gen_dirname("D:/x")), "D:/");
  EXPECT_EQ(take(gen_path_dir(nullptr)), "<null>");
  EXPECT_EQ(str(gen_basename("D:x")), "x");
  EXPECT_EQ(str(gen_basename("dir/")), "");
  EXPECT_EQ(str(gen_basename("a\\b")), "b");
  EXPECT_EQ(str(gen_path_leaf("srv:file")), "file");
  EXPECT_EQ(str(gen_file_part("plain")), "plain");
  EXPECT_EQ(take(gen_path_first_component("//a/b")), "a");
  EXPECT_EQ(take(gen_path_first_component("D:\\x")), "D:");
  EXPECT_EQ(take(gen_path_first_component("abc")), "abc");
  const char *p = "\\\\abc\\d";
  // The end pointer skips the leading separators: two of them plus "abc" is 5, the separator
  // before "d". For "C:x" it lies just past the colon, and it is null when nothing ends the
  // component.
  EXPECT_EQ(gen_path_first_component_end(p), p + 5);
  const char *q = "C:x";
  EXPECT_EQ(gen_path_first_component_end(q), q + 2);
  const char *r = "//";
  EXPECT_EQ(gen_path_first_component_end(r), r + 1);
  EXPECT_EQ(gen_path_first_component_end("abc"), nullptr);
  EXPECT_TRUE(gen_is_bare_name("x.c"));
  EXPECT_FALSE(gen_is_bare_name("d:x.c"));
  EXPECT_FALSE(gen_is_leaf_name("a:b"));
  EXPECT_TRUE(gen_is_file_part("ab"));
  EXPECT_FALSE(gen_is_bare_name(""));
}

TEST(PathComponents, Posix) {
  EXPECT_EQ(take(gen_dirname("D:x")), "<null>");
  EXPECT_EQ(take(gen_dirname("a:b/c")), "a:b");
  EXPECT_EQ(take(gen_dirname("/c")), "/");
  EXPECT_EQ(str(gen_basename("D:x")), "D:x");
  EXPECT_EQ(str(gen_path_leaf("srv:file")), "srv:file");
  EXPECT_EQ(take(gen_path_first_component("D:\\x")), "D:");  // '\\' still separates
  EXPECT_EQ(take(gen_path_first_component("a:b/c")), "a:b");
  EXPECT_TRUE(gen_is_bare_name("d:x.c"));
  EXPECT_TRUE(gen_basename_equal("/a/b.c", "b.c"));
  EXPECT_FALSE(gen_basename_equal("/a/B.c", "b.c"));
  // The basename of "/a/" is empty, yet an empty name to compare with does not match it.
  EXPECT_FALSE(gen_basename_equal("/a/", ""));
  EXPECT_FALSE(gen_basename_equal("/a/b", nullptr));
}

// Comparison folds letter case but does not treat '/' and '\' as equal in gen_path_equal, and two
// nulls are unequal. A child must sit directly in the directory: repeated separators are accepted,
// a further level or a mere text prefix such as "dirx" is not.
TEST(PathCompare, Windows) {
  SeparatorScope s('\\');
  EXPECT_TRUE(gen_path_equal("C:\\A", "c:\\a"));
  EXPECT_FALSE(gen_path_equal("c:/a", "c:\\a"));
  EXPECT_FALSE(gen_path_equal(nullptr, nullptr));
  EXPECT_TRUE(gen_path_same_dir("d/x.c", "D/y.c"));
  EXPECT_TRUE(gen_path_same_dir("d/x.c", "d/x.c"));
  EXPECT_FALSE(gen_path_same_dir("d/a/x", "d/b/x"));
  EXPECT_FALSE(gen_path_same_dir("c:x", "d:x"));
  EXPECT_TRUE(gen_path_is_child("D:\\Dir", "d:\\dir\\\\file"));
  EXPECT_FALSE(gen_path_is_child("d:\\dir", "d:\\dir\\sub\\file"));
  EXPECT_FALSE(gen_path_is_child("d:\\dir", "d:\\dirx"));
  EXPECT_TRUE(gen_path_is_child("", "file"));
  // With a trailing separator a directory counts as its own child, and likewise as below itself;
  // without one, "dir" is not below "dir".
  EXPECT_TRUE(gen_path_is_child("d:\\dir\\", "d:\\dir\\"));
  EXPECT_FALSE(gen_path_is_below("dir", "dir"));
  EXPECT_TRUE(gen_path_is_below("dir\\", "dir\\"));
  EXPECT_TRUE(gen_path_is_below("DIR", "dir/x"));
}

TEST(PathCompare, PosixIsCaseSensitive) {
  EXPECT_TRUE(gen_path_equal("/a/b", "/a/b"));
  EXPECT_FALSE(gen_path_equal("/A/b", "/a/b"));
  EXPECT_FALSE(gen_path_same_dir("/D/x", "/d/y"));
  EXPECT_TRUE(gen_path_same_dir("/d/x", "/d/y"));
  EXPECT_TRUE(gen_path_same_dir("/d/a:x", "/d/b:y"));  // ':' is a plain character
  EXPECT_FALSE(gen_path_is_child("/Dir", "/dir/f"));
  EXPECT_TRUE(gen_path_is_child("/dir", "/dir/f"));
  EXPECT_FALSE(gen_path_is_below("/Dir", "/dir/f"));
  EXPECT_TRUE(gen_path_is_below("/dir", "/dir/f/g"));
}

// The last argument alone decides case sensitivity, whichever form is set. Either separator
// matches the other, and a leading "./" on the suffix is ignored.
TEST(PathEndsWith, BothForms) {
  for (char sep : {'\\', '/'}) {
    SeparatorScope s(sep);
    EXPECT_TRUE(gen_path_ends_with("/a/b/c.txt", "b/c.txt", true));
    EXPECT_FALSE(gen_path_ends_with("/a/xb/c.txt", "b/c.txt", true));  // aligned on components
    EXPECT_TRUE(gen_path_ends_with("/a/b/c.txt", "./b/c.txt", true));
    EXPECT_FALSE(gen_path_ends_with("/a/B/c.txt", "b/c.txt", true));
    EXPECT_TRUE(gen_path_ends_with("/a/B/c.txt", "b/C.txt", false));
    EXPECT_FALSE(gen_path_ends_with("c.txt", "a/c.txt", true));
    EXPECT_TRUE(gen_path_ends_with("a\\b", "a/b", true));
    EXPECT_FALSE(gen_path_ends_with(nullptr, "a", true));
  }
}

// Up to two numeric parts after "so" or "sa" are taken as a version and skipped, so "libx.so.1.2"
// gives "so" while "x.so.1.2.3" gives "3". The skip needs a name before ".so" and pure digits
// after it. A final dot gives an empty extension, not null.
TEST(PathExtension, Table) {
  struct C {
    const char *path, *ext;
  };
  const std::vector<C> cases = {
      {"libx.so.1.2", "so"}, {"x.so.1.2.3", "3"},  {"a.so.1", "so"},  {"libz.sa.4", "sa"},
      {".so.1", "1"},       {"dir.d/file", "<null>"}, {"a/b.c", "c"},  {"x.so", "so"},
      {"libfoo.so.12a", "12a"}, {"file.", ""},      {"libx.so.1.", ""}, {"ab.1", "1"},
  };
  for (const auto &c : cases) EXPECT_EQ(str(gen_file_extension(c.path)), c.ext) << c.path;
  EXPECT_EQ(gen_file_extension(nullptr), nullptr);
  EXPECT_TRUE(gen_file_has_ext("a.C", "c"));
  EXPECT_TRUE(gen_file_has_ext("a.c", ".C"));
  // A null extension asks whether the file has one at all.
  EXPECT_TRUE(gen_file_has_ext2("a.c", nullptr));
  EXPECT_FALSE(gen_file_has_ext("a", nullptr));
  EXPECT_TRUE(gen_file_has_ext("libq.so.3", "so"));
}

TEST(PathExtension, ChangeAddAndStems) {
  EXPECT_EQ(take(gen_path_change_ext("d.x/a.b.c", ".o")), "d.x/a.b.o");
  EXPECT_EQ(take(gen_path_change_ext("d.x/a", "o")), "d.x/a.o");
  EXPECT_EQ(take(gen_path_change_ext("a.c", nullptr)), "a");
  EXPECT_EQ(take(gen_path_change_ext(nullptr, ".o")), "o");
  EXPECT_EQ(take(gen_basename_change_ext("/x/y.c", "h")), "y.h");
  EXPECT_EQ(take(gen_path_add_ext("a.c", ".o")), "a.c.o");
  EXPECT_EQ(take(gen_path_add_ext("a.c", nullptr)), "a.c");
  EXPECT_EQ(take(gen_path_add_ext(nullptr, "o")), "o");
  // The count runs over the whole string given, so the dot in "d.x" ends it after one character.
  // gen_same_stem, by contrast, disregards directories.
  EXPECT_EQ(gen_stem_length("d.x/abc"), 1);
  EXPECT_EQ(gen_stem_length("abc"), 3);
  EXPECT_TRUE(gen_same_stem("/x/a.c", "y/a.h"));
  EXPECT_FALSE(gen_same_stem("/x/a.c", "y/ab.h"));
}

// The source gives up its directory and extension, then the suffix and new extension are added:
// "src/a.c" with "_x" becomes "a_x.o". With a null source the suffix is dropped as well, leaving
// "dir/e".
TEST(PathExtension, MakeNameAndSymbolFile) {
  EXPECT_EQ(take(gen_path_make_name("out", "src/a.c", "_x", ".o")), "out/a_x.o");
  EXPECT_EQ(take(gen_path_make_name("", "src/a.c", nullptr, "o")), "a.o");
  EXPECT_EQ(take(gen_path_make_name(nullptr, "src/a.c", nullptr, nullptr)), "a");
  EXPECT_EQ(take(gen_path_make_name("o/./p", "a.c", nullptr, "d")), "o/p/a.d");
  EXPECT_EQ(take(gen_path_make_name("dir", nullptr, "s", "e")), "dir/e");
  {
    SeparatorScope s('\\');
    EXPECT_EQ(take(gen_path_make_name("out", "src/a.c", nullptr, "o")), "out\\a.o");
  }
  // Starting from null keeps a value in the caller's environment from affecting the default "sym".
  // Later changes take effect on the next call, and an empty value falls back to the default.
  h7ftest::ScopedEnv symbols("TARVOSYM", nullptr);
  EXPECT_EQ(take(gen_symbol_file_name("x.elf")), "x.sym");
  symbols.set(".dbg");
  EXPECT_EQ(take(gen_symbol_file_name("d/x.elf")), "d/x.dbg");
  symbols.set("");
  EXPECT_EQ(take(gen_symbol_file_name("x")), "x.sym");
}

}  // namespace
