// Temporary directory and names. Names made from a fresh counter come from a
// child process; the rest runs here on real directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "shared/indgensys_temp.h"
#include "shared/path_test_util.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/scoped.h"

using h7ftest::ChildResult;
using h7ftest::take;
using h7ftest::TempDir;

namespace {

// The child sees only the temporary-directory variables that env gives it:
// one inherited from the test's own environment would come before the
// directories the tests name.
ChildResult host(std::vector<std::string> ops, const std::map<std::string, std::string> &env = {}) {
  std::vector<std::string> argv = {H7F_child_host, "-"};
  argv.insert(argv.end(), ops.begin(), ops.end());
  std::vector<std::string> unset;
  for (const char *v : {"BUILDER_TEMPORARY_NAME", "TMPDIR", "TMP", "TEMP"})
    if (!env.count(v)) unset.push_back(v);
  return h7ftest::runProgram(argv, env, unset);
}

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

TEST(TempNames, ProcessIdAndCounterDigits) {
  TempDir t;
  const std::string d = t.path();
  ChildResult r = host({"pid|0x1234", "tempname|" + d + "|tmp", "tempname|" + d + "|.tmp"});
  EXPECT_EQ(r.out, "tempname: " + d + "/vx_00004hk1.tmp\ntempname: " + d + "/vx_00004hk2.tmp\n");
  struct stat s;
  ASSERT_EQ(stat((d + "/vx_00004hk1.tmp").c_str(), &s), 0) << "the name is reserved by creating its file";
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  EXPECT_EQ(s.st_size, 0);

  // Existing files push the counter on.
  t.write("vx_00004hk1.o", "");
  t.write("vx_00004hk2.o", "");
  r = host({"pid|0x1234", "tempname|" + d + "|o"});
  EXPECT_EQ(r.out, "tempname: " + d + "/vx_00004hk3.o\n");
}

TEST(TempNames, CounterWraps) {
  // A directory that does not exist: nothing is created, every name is free.
  const std::string d = "/nonexistent-h7f-dir";
  ChildResult r = host({"pid|1", "tempmany|" + d + "|33", "tempmany|" + d + "|1048542", "tempmany|" + d + "|1"});
  EXPECT_EQ(r.out, "tempmany: " + d + "/vx_000000111.t\ntempmany: " + d + "/vx_0000001vvvv.t\ntempmany: " + d +
                       "/vx_00000011.t\n");
}

TEST(TempNames, BuilderName) {
  TempDir t;
  const std::string d = t.path();
  ChildResult r = host({"tempname|" + d + "|tmp", "tempname|" + d + "|tmp", "tempname|" + d + "|tmp"},
                       {{"BUILDER_TEMPORARY_NAME", "build"}});
  EXPECT_EQ(r.out, "tempname: " + d + "/build.tmp\ntempname: " + d + "/1.tmp\ntempname: " + d + "/2.tmp\n");
  // A one-letter base name leaves too little room for the counter digits in
  // a buffer sized for the name itself.
  r = host({"tempname|" + d + "|x", "tempname|" + d + "|x"}, {{"BUILDER_TEMPORARY_NAME", "a."}});
  EXPECT_EQ(r.out, "tempname: " + d + "/a.x\ntempname: " + d + "/1.x\n");
}

TEST(TempNames, RelatedNamesMustAllBeFree) {
  TempDir t;
  t.write("one/.keep", "");
  t.write("two/.keep", "");
  const std::string a = t.file("one"), b = t.file("two");
  t.write("two/vx_00004hk1.s", "taken in the second directory");
  ChildResult r = host({"pid|0x1234", "tempboth|" + a + "|o|" + b + "|s"});
  // out1 settles at once; the second name is tried again until it is free.
  EXPECT_EQ(r.out, "tempboth: " + a + "/vx_00004hk1.o\n");
  EXPECT_TRUE(exists(b + "/vx_00004hk2.s"));

  t.write("one/vx_00004hk1.d", "out3 collides");
  TempDir u;
  u.write("vx_00004hk1.d", "");
  r = host({"pid|0x1234", "tempnames|" + u.path() + "|o|d"});
  EXPECT_EQ(r.out, "tempnames: " + u.path() + "/vx_00004hk1.o\nout3: " + u.path() + "/vx_00004hk2.d\n");
}

TEST(TempNames, ANameLongerThanAnOutBufferIsRefused) {
  // The directory comes from outside (TMP, a caller's path): a name that
  // would not fit the documented buffer is no name, never an overrun.
  const std::string dir = "/nonexistent-h7f/" + std::string(kGenTempNameMax, 'd');
  EXPECT_EQ(gen_make_temp_name(dir.c_str(), nullptr, "t", nullptr, nullptr, nullptr, nullptr), nullptr);
  std::vector<char> out(kGenTempNameMax, 'x');
  EXPECT_EQ(gen_make_temp_name(dir.c_str(), out.data(), "t", nullptr, nullptr, nullptr, nullptr), nullptr);
  const std::string fits = "/nonexistent-h7f/" + std::string(kGenTempNameMax - 40, 'd');
  EXPECT_NE(take(gen_make_temp_name(fits.c_str(), nullptr, "t", nullptr, nullptr, nullptr, nullptr)), "<null>");
}

TEST(TempNames, FileNameBesideAPath) {
  TempDir t;
  std::string p = t.write("sub/file.c", "");
  char *n = gen_temp_file_name(p.c_str(), "tmp");
  ASSERT_NE(n, nullptr);
  std::string s = take(n);
  EXPECT_EQ(s.substr(0, t.file("sub/vx_").size()), t.file("sub/vx_"));
  EXPECT_EQ(s.substr(s.size() - 4), ".tmp");
  EXPECT_TRUE(exists(s));
  std::string other = take(gen_temp_file_name(p.c_str(), "tmp"));
  EXPECT_NE(other, s);
}

TEST(TempDirectory, EnvironmentOrder) {
  TempDir t;
  t.write("temp/.keep", "");
  const std::string temp = t.file("temp");
  ChildResult r = host({"tempdir"}, {{"TMP", t.file("missing")}, {"TEMP", temp}});
  EXPECT_EQ(r.out, "tempdir: " + temp + "\n");
  r = host({"tempdir", "tempdir|" + temp, "tempdir"});
  EXPECT_EQ(r.out, "tempdir: /tmp\ntempdir: " + temp + "\ntempdir: " + temp + "\n");
  r = host({"tempdir"}, {{"TMPDIR", temp}, {"TMP", "/"}});
  EXPECT_EQ(r.out, "tempdir: " + temp + "\n");
}

TEST(TempDirectory, DirectoryNames) {
  TempDir t;
  const std::string d = t.path();
  // The directory comes before the fallback when the environment names one:
  // name it here, so that the test's own environment does not decide.
  h7ftest::ScopedEnv tmpdir("TMPDIR", d.c_str());
  char hex[8];
  snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(getpid() & 0xFFFF));
  const std::string base = d + "/vx" + hex;
  EXPECT_EQ(take(gen_temp_dir_name(d.c_str())), base + "aa");
  for (char c = 'a'; c <= 'z'; ++c) t.write(std::string("vx") + hex + "a" + c, "");
  for (char c = '0'; c <= '9'; ++c) t.write(std::string("vx") + hex + "a" + c, "");
  EXPECT_EQ(take(gen_temp_dir_name(d.c_str())), base + "ba");
  char *made = gen_make_temp_dir(d.c_str(), 0700);
  ASSERT_NE(made, nullptr);
  struct stat s;
  ASSERT_EQ(stat(made, &s), 0);
  EXPECT_TRUE(S_ISDIR(s.st_mode));
  EXPECT_EQ(s.st_mode & 0777, 0700u);
  EXPECT_EQ(take(made), base + "ba");
}

TEST(TempFiles, Mkstemp) {
  TempDir t;
  std::string templ = t.file("fileXXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = gen_mkstemp(buf.data());
  ASSERT_GE(fd, 0);
  std::string made = buf.data();
  EXPECT_NE(made, templ);
  struct stat s;
  ASSERT_EQ(fstat(fd, &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  close(fd);
  std::string bad = t.file("noxs");
  std::vector<char> b2(bad.begin(), bad.end());
  b2.push_back('\0');
  EXPECT_EQ(gen_mkstemp(b2.data()), -1);
  EXPECT_EQ(std::string(b2.data()), bad);
  std::vector<char> b3(templ.begin(), templ.end());
  b3.push_back('\0');
  FILE *f = gen_fmkstemp(b3.data(), "w+");
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  EXPECT_EQ(TempDir::read(b3.data()), "x");
}

}  // namespace
