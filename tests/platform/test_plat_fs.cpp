// The file-system and host-fact division of the platform layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/plat_fs.h"
#include "support/tempdir.h"

namespace {

TEST(PlatFs, KindsAndExecutables) {
  h7ftest::TempDir t;
  std::string f = t.write("f", "x");
  EXPECT_EQ(plat::pathKind(t.path().c_str()), plat::kDirectory);
  EXPECT_EQ(plat::pathKind(f.c_str()), plat::kFile);
  EXPECT_EQ(plat::pathKind(t.file("none").c_str()), plat::kMissing);
  EXPECT_EQ(plat::pathKind(nullptr), plat::kMissing);
  EXPECT_FALSE(plat::isExecutableFile(f.c_str()));
  chmod(f.c_str(), 0755);
  EXPECT_TRUE(plat::isExecutableFile(f.c_str()));
  // A directory carries execute bits too, where they mean search permission, so the mode alone
  // cannot decide the answer.
  EXPECT_FALSE(plat::isExecutableFile(t.path().c_str()));
  char cwd[4096];
  EXPECT_GT(plat::currentDirectory(cwd, sizeof cwd), 0);
  // One byte cannot hold even "/" and its terminator, so the call must report failure instead of a
  // cut path.
  EXPECT_EQ(plat::currentDirectory(cwd, 1), -1);
}

TEST(PlatFs, ListingTellsDirectoriesFromLinks) {
  h7ftest::TempDir t;
  t.write("d/x", "");
  t.write("f", "");
  // The link points at a directory on purpose: a listing that followed links would put "l" among
  // the directories, while the entry itself has to be judged.
  ASSERT_EQ(symlink(t.file("d").c_str(), t.file("l").c_str()), 0);
  void *dir = plat::dirOpen(t.path().c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> dirs, others;
  plat::DirEntry e;
  while (plat::dirRead(dir, &e)) (e.is_dir ? dirs : others).push_back(e.name);
  plat::dirClose(dir);
  // The system returns entries in no fixed order, so both lists are sorted before they are
  // compared.
  std::sort(dirs.begin(), dirs.end());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{".", "..", "d"}));
  EXPECT_EQ(others, (std::vector<std::string>{"f", "l"}));
  EXPECT_TRUE(plat::isSymlink(t.file("l").c_str()));
  EXPECT_FALSE(plat::isSymlink(t.file("d").c_str()));
  EXPECT_EQ(plat::dirOpen(t.file("f").c_str()), nullptr);
}

TEST(PlatFs, FactsAndTimes) {
  EXPECT_EQ(plat::mapGranularity(), static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  char buf[256];
  ASSERT_EQ(plat::systemName(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf).substr(0, 6), "Linux ");
  EXPECT_EQ(plat::hostName(buf, sizeof buf), 0);
  // Success is a positive value here, unlike the 0 of systemName and hostName.
  EXPECT_GT(plat::userName(buf, sizeof buf), 0);
  h7ftest::TempDir t;
  std::string f = t.write("f", "");
  // Access time comes first, then modification time, in seconds; two different values would show
  // them swapped.
  ASSERT_EQ(plat::setFileTimes(f.c_str(), 100, 200, false), 0);
  struct stat s;
  ASSERT_EQ(stat(f.c_str(), &s), 0);
  EXPECT_EQ(s.st_atime, 100);
  EXPECT_EQ(s.st_mtime, 200);
  EXPECT_EQ(plat::setFileTimes(t.file("none").c_str(), 0, 0, true), -1);
}

}  // namespace
