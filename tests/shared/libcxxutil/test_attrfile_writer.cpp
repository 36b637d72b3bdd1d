#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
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

// Writes the tree, reads the output into a new context (in raw mode for the
// flat form), and compares both dumps.
void roundTrip(AttributeFile &file, bool intLists, bool raw = false) {
  h7ftest::TempDir dir;
  std::string path = dir.file("out.odb");
  ASSERT_TRUE(file.writeFile(path.c_str()));
  AttributeFile back("back", nullptr, false);
  back.setIntLists(intLists);
  back.setRawMode(raw);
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
            "        i = { 1, 4294967294 }\n"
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

// Line ends in quoted names and in values are escaped, so that each
// statement stays on its line and reads back whole.
TEST(AttributeFileWriter, LineEndsInNamesAndValuesStayEscaped) {
  AttributeFile file("t", nullptr, false);
  file.createChild("two\nlines")->setString("v", "a\r\nb");
  file.setString("cr\rname", "x");
  roundTrip(file, false);
  AttributeFile flat("t", nullptr, false);
  flat.setRawMode(true);
  flat.createChild("c")->setString("v", "a\r\nb");
  EXPECT_EQ(writeToText(flat), "c.v=\"a\\r\\nb\"\n");
}

// The reader expands macros inside quoted strings, in values and in quoted
// names alike: the writer escapes every "$", so that a text that merely looks
// like a reference comes back as written, in both forms.
TEST(AttributeFileWriter, DollarTextsReadBackUnexpanded) {
  const char *const texts[] = {"$__TARVO_HOST__", "${__DIR__}", "$", "$$", "${", "${}", "\\$x",
                               "a$b${c}d", "$\n${__TARVO_HOST__}", "\"$\""};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    AttributeFile nested("t", nullptr, false);
    nested.setString("s", text);
    nested.setStrListItem("l", text);
    nested.appendStrList("l", text);
    nested.setString(text, "v");
    nested.createChild(text)->setString(text, text);
    roundTrip(nested, false);

    AttributeFile flat("t", nullptr, false);
    flat.setRawMode(true);
    flat.setString("s", text);
    flat.setString(text, "v");
    flat.createChild(text)->createChild("c")->setString(text, text);
    roundTrip(flat, false, true);
  }
}

// A file as a user writes it: the escaped "$" is read as text, written back
// and read again as the same text, never as the macro's value.
TEST(AttributeFileWriter, EscapedDollarInAFileSurvivesRewriting) {
  h7ftest::TempDir dir;
  std::string path = dir.write("in.odb", "s = \"\\$__TARVO_HOST__\"\n\"\\${__DIR__}\" = 1\n");
  AttributeFile file("t", nullptr, false);
  ASSERT_TRUE(file.parseFile(path.c_str()));
  EXPECT_EQ(h7ftest::dumpTree(&file), "s:str=\"$__TARVO_HOST__\"\n${__DIR__}:int32=1\n");
  EXPECT_EQ(writeToText(file), "s = \"\\$__TARVO_HOST__\"\n\"\\${__DIR__}\" = 1\n");
  roundTrip(file, false);
}

// Records the parser makes that a plain "name = value" per record would lose:
// further integer records of one name ("+=" adds them again, "=" would
// replace the first) and negative int32-list elements after the first (only
// the first may carry a sign).
TEST(AttributeFileWriter, RecordsTheParserMakesReadBackWhole) {
  h7ftest::TempDir dir;
  std::string path = dir.write("in.odb",
                               "x = 1\nx += 2\nx += 0x100000000\n"
                               "l = { - 5, 4294967295, 7 }\nl += { - 2147483648 }\n"
                               "s = \"a\"\ns += 3\n");
  AttributeFile file("t", nullptr, false);
  file.setIntLists(true);
  ASSERT_TRUE(file.parseFile(path.c_str()));
  EXPECT_EQ(h7ftest::dumpTree(&file),
            "x:int32=1\nx:int32=2\nx:int64=4294967296\nl:int32_list=[-5,-1,7,-2147483648]\n"
            "s:str=\"a\"\ns:int32=3\n");
  EXPECT_EQ(writeToText(file),
            "x = 1\nx += 2\nx += 0x100000000\nl = { -5, 4294967295, 7, 2147483648 }\n"
            "s = \"a\"\ns += 3\n");
  roundTrip(file, true);
}

// The flat form quotes what the reader would split or refuse in a path: names
// with dots, blanks, operators or comment signs, and empty names.
TEST(AttributeFileWriter, FlatNamesReadBackAsTheSameComponents) {
  AttributeFile flat("t", nullptr, false);
  flat.setRawMode(true);
  flat.setString("a.b", "1");
  flat.createChild("x y")->createChild("")->setString("#c", "2");
  flat.createChild("%include")->setString("k=v", "3");
  flat.createChild("plain_1")->setString("n", "4");
  EXPECT_EQ(writeToText(flat),
            "\"a.b\"=\"1\"\n\"x y\".\"\".\"#c\"=\"2\"\n\"%include\".\"k=v\"=\"3\"\n"
            "plain_1.n=\"4\"\n");
  roundTrip(flat, false, true);
}

// An empty name is never looked up: each mention makes a node of its own. The
// nested form writes each such node as a block and reads back whole; the flat
// form starts every line at the root, so the attributes below a node named ""
// come back as one node per line, each at its own path.
TEST(AttributeFileWriter, EmptyNamedNodes) {
  h7ftest::TempDir dir;
  std::string path = dir.write("in.odb", ".d = 5 e = 5\n.d = 5 e = 5\n");
  AttributeFile nested("t", nullptr, false);
  ASSERT_TRUE(nested.parseFile(path.c_str()));
  ASSERT_EQ(nested.countChildren(false), 2u);
  EXPECT_EQ(writeToText(nested), " {\n    d = 5\n    e = 5\n}\n {\n    d = 5\n    e = 5\n}\n");
  roundTrip(nested, false);

  AttributeFile flat("t", nullptr, false);
  flat.setRawMode(true);
  ASSERT_TRUE(flat.parseFile(path.c_str()));
  ASSERT_EQ(flat.countChildren(false), 2u);
  std::string text = writeToText(flat);
  EXPECT_EQ(text, "\"\".d=\"5\"\n\"\".e=\"5\"\n\"\".d=\"5\"\n\"\".e=\"5\"\n");
  AttributeFile back("back", nullptr, false);
  back.setRawMode(true);
  ASSERT_TRUE(back.parseFile(dir.write("flat.odb", text).c_str()));
  std::vector<std::string> attributes;
  for (const AttributeNode *c = back.firstChild(false); c; c = c->nextSibling(false)) {
    EXPECT_STREQ(c->getName(), "");
    EXPECT_EQ(c->firstChild(false), nullptr);
    ASSERT_EQ(c->getAttributeCount(), 1u);
    attributes.push_back(std::string(c->attributeName(c->firstAttribute())) + "=" +
                         c->attributeString(c->firstAttribute()));
  }
  EXPECT_EQ(attributes, (std::vector<std::string>{"d=5", "e=5", "d=5", "e=5"}));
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

TEST(AttributeFileWriter, SiblingsAfterDeepSubtrees) {
  AttributeFile file("t", nullptr, false);
  AttributeNode *a = file.createChild("a");
  a->createChild("b")->createChild("c")->setInt("x", 1);
  a->createChild("d")->setInt("y", 2);
  file.createChild("e")->setInt("z", 3);
  file.setInt("top", 0);
  EXPECT_EQ(writeToText(file),
            "top = 0\n"
            "a {\n"
            "    b {\n"
            "        c {\n"
            "            x = 1\n"
            "        }\n"
            "    }\n"
            "    d {\n"
            "        y = 2\n"
            "    }\n"
            "}\n"
            "e {\n"
            "    z = 3\n"
            "}\n");
  file.setRawMode(true);
  EXPECT_EQ(writeToText(file), "top=0\na.b.c.x=1\na.d.y=2\ne.z=3\n");
}

TEST(AttributeFileWriter, SubtreeUnderAGivenPrefix) {
  AttributeNode node("n");
  node.setInt("x", 1);
  node.createChild("k")->setInt("y", 2);
  h7ftest::TempDir dir;
  std::string path = dir.file("sub.odb");
  FILE *f = std::fopen(path.c_str(), "we");
  ASSERT_NE(f, nullptr);
  AttributeFile::writeNode(&node, f, "  ", false, nullptr);
  AttributeFile::writeNode(&node, f, "p", true, nullptr);
  AttributeFile::writeNode(nullptr, f, "p", true, nullptr);
  std::fclose(f);
  EXPECT_EQ(h7ftest::TempDir::read(path),
            "  n {\n      x = 1\n      k {\n          y = 2\n      }\n  }\n"
            "p.n.x=1\np.n.k.y=2\n");
}

// A tree nested as deep as a long file allows is written without recursion:
// the flat form of a very deep chain, and the nested form of a deep one on a
// thread with a small stack.
void *writeNestedToNull(void *tree) {
  static_cast<AttributeFile *>(tree)->writeFile("/dev/null");
  return nullptr;
}

TEST(AttributeFileWriter, DeepTreesNeedNoStack) {
  AttributeFile flat("t", nullptr, false);
  flat.setRawMode(true);
  AttributeNode *n = flat.root();
  std::string expect;
  for (int i = 0; i < 200000; ++i) {
    n = n->createChild("a");
    expect += i ? ".a" : "a";
  }
  n->setInt("x", 1);
  EXPECT_EQ(writeToText(flat), expect + ".x=1\n");

  AttributeFile nested("t", nullptr, false);
  n = nested.root();
  for (int i = 0; i < 3000; ++i) n = n->createChild("a");
  n->setInt("x", 1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, writeNestedToNull, &nested), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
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

