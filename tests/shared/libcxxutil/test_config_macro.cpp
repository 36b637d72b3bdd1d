/*
 * Checks a macro table and the static wrappers around a set of optional hooks; everything below
 * the first include is compiled only when H7F_CONFIG_ALL_DEPS is nonzero. The table tests
 * redefine, merge and remove names and look at the result through lookup(). The hook tests show
 * what a wrapper does when the hooks object is empty or null, and that its destroy callback runs.
 */
#include "shared/libcxxutil/ut_config_deps.h"
#if H7F_CONFIG_ALL_DEPS
#include <gtest/gtest.h>

#include <cstdio>

#include "shared/libcxxutil/ut_macro.h"
#include "support/tempdir.h"

namespace {

TEST(MacroTable, DefineMergeUndefineLookup) {
  ut_macro_table table;
  table.define("A", "1");
  table.define("A", "2");
  EXPECT_STREQ(table.lookup("A"), "2");
  // A null value is stored as an empty string, so a null from lookup() means just one thing: the
  // name is not defined.
  table.define("N", nullptr);
  ASSERT_NE(table.lookup("N"), nullptr);
  EXPECT_STREQ(table.lookup("N"), "");
  // The counts cut the name to "counted" and the value to "value"; the characters after them are
  // ignored.
  table.define("counted_name_not_terminated", 7, "value and more", 5);
  EXPECT_STREQ(table.lookup("counted"), "value");
  EXPECT_STREQ(table.lookup("countedXYZ", 7), "value");
  EXPECT_STREQ(table.lookup(UTString("counted")), "value");
  table.undefine("absent");
  table.undefine("countedXX", 7);
  EXPECT_EQ(table.lookup("counted"), nullptr);
  EXPECT_EQ(table.lookup(static_cast<const char *>(nullptr)), nullptr);

  ut_macro_table other;
  other.define("A", "other");
  other.define("B", "b");
  // Merging adds names that are absent and keeps those already present: A stays "2", B arrives.
  table.merge(&other);
  table.merge(nullptr);
  EXPECT_STREQ(table.lookup("A"), "2");
  EXPECT_STREQ(table.lookup("B"), "b");
  table.undefine(UTString("B"));
  EXPECT_EQ(table.lookup("B"), nullptr);
}

TEST(ConfigHooks, DefaultsThroughTheWrappers) {
  h7ftest::TempDir dir;
  std::string path = dir.write("f.txt", "x");
  ut_config_hooks empty;
  for (const ut_config_hooks *hooks : {static_cast<const ut_config_hooks *>(&empty),
                                       static_cast<const ut_config_hooks *>(nullptr)}) {
    EXPECT_FALSE(ut_config_hooks::hasValue(hooks, "X"));
    EXPECT_EQ(ut_config_hooks::getValue(hooks, "X"), nullptr);
    EXPECT_EQ(ut_config_hooks::runCommand(hooks, "echo"), nullptr);
    // Without a filter hook an include is accepted, and without an open hook the file is really
    // opened.
    EXPECT_TRUE(ut_config_hooks::includeFilter(hooks, nullptr, "p", 0));
    FILE *f = ut_config_hooks::openFile(hooks, path.c_str(), "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'x');
    std::fclose(f);
    ut_config_hooks::onWrite(hooks, nullptr, nullptr, false);
  }
}

int destroyed;
// Adding the pointed-to weight, 3, shows both the right pointer and a single call; a second call
// would make it 6.
void destroy(void *user) { destroyed += *static_cast<int *>(user); }

TEST(ConfigHooks, DestroyCallback) {
  int weight = 3;
  destroyed = 0;
  { ut_config_hooks hooks(&weight, destroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
  EXPECT_EQ(destroyed, 3);
}

}  // namespace

#endif  // H7F_CONFIG_ALL_DEPS
