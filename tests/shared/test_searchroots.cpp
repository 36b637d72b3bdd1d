// Search roots: paths made relative to the first root that holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/gen_searchroots.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "support/tempdir.h"
#include "support/scoped.h"

namespace {

struct Found {
  std::string rel;  // "<NULL>" when outside every root
  int index;
};

Found find(const char *path) {
  // 77 is neither an index used here nor the -1 for a path outside every root, so an index left
  // unwritten shows.
  int index = 77;
  char *r = gen_find_search_root(path, &index);
  Found f{r ? r : "<NULL>", index};
  gen_free_hook(r);
  return f;
}

class SearchRoots : public ::testing::Test {
 protected:
  // The roots and the separator outlive a test; without this the backslash set by one test would
  // still be in force for the next.
  void TearDown() override {
    gen_free_search_roots();
    gen_set_path_separator('/');
  }
};

TEST_F(SearchRoots, WindowsTextsAsWritten) {
  gen_set_path_separator('\\');
  EXPECT_EQ(gen_add_search_roots("C:\\tools;D:\\lib\\", false, false, nullptr, nullptr), 2);
  char **roots = nullptr, **alts = nullptr;
  ASSERT_EQ(gen_get_search_roots(&roots, &alts), 2);
  EXPECT_STREQ(roots[0], "C:\\tools");
  EXPECT_STREQ(roots[1], "D:\\lib");
  EXPECT_EQ(roots[2], nullptr);
  // Under the backslash separator letters match regardless of case, the root itself becomes a dot,
  // and doubled separators after the root are skipped. D:\library merely begins with the same
  // letters as D:\lib, so a match has to end at a separator.
  struct Case {
    const char *path;
    std::string rel;
    int index;
  } cases[] = {
      {"C:\\TOOLS\\bin\\x.exe", "bin\\x.exe", 0},
      {"c:\\tools", ".", 0},
      {"D:\\lib\\\\a", "a", 1},
      {"D:\\lib\\", ".", 1},
      {"D:\\library", "<NULL>", -1},
      {"E:\\x", "<NULL>", -1},
  };
  for (const Case &c : cases) {
    Found f = find(c.path);
    EXPECT_EQ(f.rel, c.rel) << c.path;
    EXPECT_EQ(f.index, c.index) << c.path;
  }
  EXPECT_EQ(find(nullptr).rel, "<NULL>");
}

TEST_F(SearchRoots, IndexArrayReusesRootsAndMarksEmptyItems) {
  int *idx = nullptr, n = 0;
  // Two distinct roots come from four items: /a is 0, the empty item is marked -2, /b is 1, and
  // /a/ without its last slash is root 0 again.
  EXPECT_EQ(gen_add_search_roots("/a;;/b,/a/", false, false, &idx, &n), 2);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::vector<int>(idx, idx + n), (std::vector<int>{0, -2, 1, 0}));
  gen_free_hook(idx);
  // Appending keeps what is there.
  EXPECT_EQ(gen_add_search_roots("/c", false, true, nullptr, nullptr), 1);
  EXPECT_EQ(gen_get_search_roots(nullptr, nullptr), 3);
  EXPECT_EQ(find("/c/d").rel, "d");
  EXPECT_EQ(find("/c/d").index, 2);
  // Without appending, an empty text replaces the list by nothing.
  EXPECT_EQ(gen_add_search_roots("", false, false, nullptr, nullptr), 0);
  EXPECT_EQ(gen_get_search_roots(nullptr, nullptr), 0);
}

TEST_F(SearchRoots, CanonicalRootsAlternatesAndRelativePaths) {
  h7ftest::TempDir dir;
  // Neither a nor b is created, yet the .. is resolved. The written form is kept as the alternate,
  // so paths spelled either way are found.
  std::string written = dir.path() + "/a/../b";
  std::string text = dir.path() + "/lib/;" + written;
  EXPECT_EQ(gen_set_search_roots(text.c_str(), true), 2);
  char **roots = nullptr, **alts = nullptr;
  ASSERT_EQ(gen_get_search_roots(&roots, &alts), 2);
  EXPECT_EQ(std::string(roots[1]), dir.path() + "/b");
  ASSERT_NE(alts[1], nullptr);
  EXPECT_EQ(std::string(alts[1]), written);
  // Dropping a trailing slash alone creates no alternate.
  EXPECT_EQ(alts[0], nullptr);
  EXPECT_EQ(find((dir.path() + "/lib/x/y").c_str()).rel, "x/y");
  EXPECT_EQ(find((dir.path() + "/b/f").c_str()).index, 1);
  EXPECT_EQ(find((written + "/g").c_str()).rel, "g");
  EXPECT_EQ(find((dir.path() + "/libx").c_str()).rel, "<NULL>");
  // A relative path is taken from the current directory.
  h7ftest::TempDir here;
  gen_free_search_roots();
  EXPECT_EQ(gen_set_search_roots(here.path().c_str(), false), 1);
  Found rel;
  {
    h7ftest::ScopedCwd inside(here.path(), V_chdir);  // also forgets the cached directory
    ASSERT_TRUE(inside.ok());
    rel = find("sub/file");
  }
  EXPECT_EQ(rel.rel, "sub/file");
  EXPECT_EQ(rel.index, 0);
}

}  // namespace
