#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attrfile_dump.h"
#include "support/message_capture.h"
#include "shared/libcxxutil/ut_attrfile.h"
#include "support/tempdir.h"

namespace {

std::string writeToText(AttributeFile &file) {
  h7ftest::TempDir dir;
  std::string path = dir.file("out.odb");
  EXPECT_TRUE(file.writeFile(path.c_str()));
  return h7ftest::TempDir::read(path);
}

// Writes the tree, reads the output into a new context, and gives both dumps.
void roundTrip(AttributeFile &file, bool intLists) {
  h7ftest::TempDir dir;
  std::string path = dir.file("out.odb");
  ASSERT_TRUE(file.writeFile(path.c_str()));
  AttributeFile back("back", nullptr, false);
  back.setIntLists(intLists);
  h7ftest::MessageCapture capture;
  EXPECT_TRUE(back.parseFile(path.c_str())) << h7ftest::TempDir::read(path);
  EXPECT_EQ(capture.joined(), "");
  EXPECT_EQ(h7ftest::dumpTree(&back), h7ftest::dumpTree(&file)) << h7ftest::TempDir::read(path);
}

TEST(AttributeFileWriter, RegistryBytes) {
  AttributeFile registry("Service Router", nullptr, false);
  registry.addInt("Port", 5000);
  registry.addInt("Pid", 12);
  EXPECT_EQ(writeToText(registry), "Port = 5000\nPid = 12\n");
}

TEST(AttributeFileWriter, NestedFormExactBytes) {
  AttributeFile file("t", nullptr, false);
  file.setString("s", "a\tb\"c\\d");
  AttributeNode *child = file.createChild("a-b");
  child->setInt("n", -3);
  child->setInt64("w", 0x100000000ll);
  child->setInt64("neg", -1);
  AttributeNode *inner = child->createChild("inner");
  inner->setStrListItem("l", "x");
  inner->appendStrList("l", "y\n");
  inner->setIntListItem("i", 1);
  inner->appendIntList("i", -2);
  EXPECT_EQ(writeToText(file),
            "s = \"a\\tb\\\"c\\\\d\"\n"
            "\"a-b\" {\n"
            "    n = -3\n"
            "    w = 0x100000000\n"
            "    neg = 0xffffffffffffffff\n"
            "    inner {\n"
            "        l = { \"x\", \"y\\n\" }\n"
            "        i = { 1, -2 }\n"
            "    }\n"
            "}\n");
}

TEST(AttributeFileWriter, OutputReadsBackIntoTheSameTree) {
  AttributeFile file("t", nullptr, false);
  std::string control = "ctl\x01\x02\x03 tab\t quote\" back\\ bell\a";
  file.setString("s", control.c_str());
  file.setString("empty", "");
  file.setInt("i", -2147483647 - 1);
  file.setInt64("big", 0x123456789ll);
  AttributeNode *a = file.createChild("a-b");
  a->setStrListItem("l", "one");
  a->appendStrList("l", "t\"wo");
  a->createChild("c d")->setIntListItem("n", 7);
  a->findChild("c d")->appendIntList("n", 0);
  file.createChild("empty_block");
  roundTrip(file, true);
}

TEST(AttributeFileWriter, SmallInt64ReadsBackAsInt32) {
  AttributeFile file("t", nullptr, false);
  file.setInt64("x", 16);
  EXPECT_EQ(writeToText(file), "x = 0x10\n");
  h7ftest::TempDir dir;
  std::string path = dir.write("x.odb", "x = 0x10\n");
  AttributeFile back("b", nullptr, false);
  EXPECT_TRUE(back.parseFile(path.c_str()));
  EXPECT_EQ(h7ftest::dumpTree(&back), "x:int32=16\n");
}

TEST(AttributeFileWriter, FlatForm) {
  AttributeFile file("t", nullptr, false);
  file.setRawMode(true);
  file.setInt("top", 1);
  AttributeNode *b = file.createChild("b");
  AttributeNode *c = b->createChild("c");
  c->setString("x", "v\"q");
  c->setStrListItem("l", "e");
  c->setInt64("w", 16);
  EXPECT_EQ(writeToText(file), "top=1\nb.c.x=\"v\\\"q\"\nb.c.l=...\nb.c.w=0x10\n");
}

struct WriteLog {
  std::vector<std::string> calls;
};

void onWrite(void *user, FILE *, const char *prefix, bool raw) {
  static_cast<WriteLog *>(user)->calls.push_back(std::string(prefix ? prefix : "<root>") + (raw ? " raw" : ""));
}

TEST(AttributeFileWriter, OnWriteBeforeEveryNode) {
  WriteLog log;
  ut_config_hooks hooks(&log, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, onWrite);
  AttributeFile empty("t", &hooks, false);
  EXPECT_EQ(writeToText(empty), "");
  EXPECT_EQ(log.calls, (std::vector<std::string>{"<root>"}));
  log.calls.clear();
  AttributeFile file("t", &hooks, false);
  file.createChild("a")->createChild("b");
  writeToText(file);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"<root>", "", "    "}));
}

TEST(AttributeFileWriter, WriteFailures) {
  h7ftest::MessageCapture capture;
  AttributeFile file("t", nullptr, false);
  file.setInt("x", 1);
  EXPECT_FALSE(file.writeFile("/nonexistent-dir/x.odb"));
  EXPECT_EQ(capture.joined(), "");
  EXPECT_FALSE(file.writeFile("/dev/full"));
  EXPECT_EQ(capture.joined(), "E:failed when writing /dev/full");
}

}  // namespace

