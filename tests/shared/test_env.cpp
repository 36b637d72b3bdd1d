// Environment variables, full paths, volume roots and the cwd cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "shared/indgensys_env.h"
#include "shared/path_test_util.h"
#include "support/tempdir.h"
#include "support/scoped.h"

using h7ftest::SeparatorScope;
using h7ftest::take;

namespace {

// Checks the environment, path and volume-root helpers by comparing whole results. The environment
// tests set H7F_T_ variables in this process and leave them set, so a new test needs names of its
// own. The path and root tests run in the POSIX form unless a SeparatorScope selects the backslash
// form until its scope ends. Relative paths are resolved inside a temporary directory entered
// through ScopedCwd.
TEST(Env, GetenvTreatsEmptyAsUnset) {
  setenv("H7F_T_EMPTY", "", 1);
  setenv("H7F_T_SET", "v", 1);
  unsetenv("H7F_T_UNSET");
  EXPECT_STREQ(gen_getenv("H7F_T_EMPTY", "dflt"), "dflt");
  EXPECT_STREQ(gen_getenv("H7F_T_SET", "dflt"), "v");
  EXPECT_STREQ(gen_getenv("H7F_T_UNSET", "dflt"), "dflt");
  EXPECT_EQ(gen_getenv_nonempty("H7F_T_EMPTY"), nullptr);
  EXPECT_EQ(gen_getenv_nonempty(""), nullptr);
  EXPECT_EQ(gen_getenv_nonempty(nullptr), nullptr);
  EXPECT_STREQ(gen_getenv_nonempty("H7F_T_SET"), "v");
}

TEST(Env, PutenvSetsAndKeepsText) {
  EXPECT_TRUE(gen_putenv("H7F_T_PUT", "x=y"));
  EXPECT_STREQ(getenv("H7F_T_PUT"), "x=y");
  // A null value stores empty text rather than removing the variable: plain getenv still finds it,
  // while gen_getenv would take the default.
  EXPECT_TRUE(gen_putenv("H7F_T_PUT", nullptr));
  ASSERT_NE(getenv("H7F_T_PUT"), nullptr);
  EXPECT_STREQ(getenv("H7F_T_PUT"), "");
  EXPECT_FALSE(gen_putenv("", "v"));
  EXPECT_FALSE(gen_putenv(nullptr, "v"));
}

TEST(Env, FullPathIsLexical) {
  h7ftest::TempDir t;
  t.write("d/f", "x");
  h7ftest::ScopedCwd inside(t.path());
  ASSERT_TRUE(inside.ok());
  char cwd[4096];
  // The expected prefix comes from getcwd, not t.path(), because the two spellings can differ when
  // the temporary directory is reached through a symbolic link.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string c = cwd;
  EXPECT_EQ(take(gen_full_path("d/f")), c + "/d/f");
  EXPECT_EQ(take(gen_full_path("d/../d/./f")), c + "/d/f");
  EXPECT_EQ(take(gen_full_path("d\\f")), c + "/d/f");
  EXPECT_EQ(take(gen_full_path("missing/x/")), c + "/missing/x/");  // need not exist
  EXPECT_EQ(take(gen_full_path("")), c);
  EXPECT_EQ(take(gen_full_path("/a/../b")), "/b");
  EXPECT_EQ(take(gen_full_path(nullptr)), "<null>");
  {
    SeparatorScope s('\\');
    // The x/.. pair cancels out, slashes become backslashes and the drive letter is raised to
    // upper case.
    EXPECT_EQ(take(gen_full_path("c:/x/../y")), "C:\\y");
  }
  // Cutting c at its last slash gives the parent, as /tmp/a gives /tmp.
  EXPECT_EQ(take(gen_full_path("..")), c.substr(0, c.rfind('/')));
  // Past the 1024 characters of the Windows call, up to the platform's limit.
  std::string mid(2000, 'm');
  EXPECT_EQ(take(gen_full_path(mid.c_str())), c + "/" + mid);
  // A result that would not fit the platform's limit comes back as given.
  std::string longname(5000, 'a');
  EXPECT_EQ(take(gen_full_path(longname.c_str())), longname);
}

TEST(Env, VolumeRootWindows) {
  SeparatorScope s('\\');
  EXPECT_TRUE(gen_is_volume_root("C:", 2));
  EXPECT_TRUE(gen_is_volume_root("C:\\", 3));
  EXPECT_FALSE(gen_is_volume_root("C:\\x", 4));
  // The length covers two backslashes, srv, one backslash and share: 2 + 3 + 1 + 5 = 11.
  EXPECT_TRUE(gen_is_volume_root("\\\\srv\\share", 11));
  EXPECT_TRUE(gen_is_volume_root("\\\\srv\\share\\", 12));
  EXPECT_FALSE(gen_is_volume_root("\\\\srv", 5));
  EXPECT_FALSE(gen_is_volume_root("\\\\srv\\", 6));
  EXPECT_FALSE(gen_is_volume_root("\\\\srv\\share\\x", 13));
  EXPECT_TRUE(gen_is_volume_root("//srv/share/more", 11));  // only the first n count
}

TEST(Env, VolumeRootPosix) {
  EXPECT_TRUE(gen_is_volume_root("/", 1));
  EXPECT_TRUE(gen_is_volume_root("//", 2));
  EXPECT_FALSE(gen_is_volume_root("/x", 2));
  EXPECT_FALSE(gen_is_volume_root("C:", 2));
  EXPECT_FALSE(gen_is_volume_root("//srv/share", 11));
  EXPECT_FALSE(gen_is_volume_root(nullptr, 1));
}

TEST(Env, CwdCacheStartsEmptyAndIsForgotten) {
  EXPECT_STREQ(gen_curdir_name(), ".");
  char *c = gen_cwd_cache();
  // Writes through the returned pointer, which must still be readable after the forget call.
  c[0] = 'x';
  c[1] = '\0';
  gen_forget_cwd();
  EXPECT_EQ(c[0], '\0');
}

}  // namespace
