// AttributeNode: the child chain and its name index, paths, every getter
// family against every record type (value or default, warning text and the
// incomplete flag), setters, sorting and copies. Messages are captured at the
// message hook; the counting hooks prove that every name, text and list
// element is released.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "support/alloc_count.h"
#include "support/message_capture.h"
#include "support/take.h"
#include "shared/genout.h"
#include "shared/indgeninit.h"
#include "support/child.h"
#include "shared/libcxxutil/ut_attribute.h"

namespace {

// Every message of the system while it lives, formatted.
struct CapturedMessages : h7ftest::MessageCapture {
  // The texts so far; forgets them.
  static std::vector<std::string> take() {
    // Copying before clearing matters because the list is shared by the captures. After a call,
    // the next take sees only newer messages, and the empty list satisfies the check in TearDown.
    std::vector<std::string> out;
    for (const h7ftest::Message &m : h7ftest::capturedMessages()) out.push_back(m.text);
    h7ftest::capturedMessages().clear();
    return out;
  }
};

// TearDown runs after the locals of a test body are gone but while the two members still live, so
// each test must free the texts and nodes it was handed and take the messages it expects. Anything
// left over fails the test, even where its own checks passed.
class AttributeTest : public ::testing::Test {
 protected:
  h7ftest::AllocCount blocks;
  CapturedMessages messages;
  void TearDown() override {
    EXPECT_EQ(blocks.live(), 0u) << "blocks leaked";
    // front() is reached only when the check fails, because gtest evaluates the streamed part on
    // failure alone. On an empty list it would be undefined.
    EXPECT_TRUE(messages.messages().empty()) << "unexpected message: "
                                             << messages.messages().front().text;
  }
};

// getPath hands over a newly allocated text. Going through take turns it into a std::string
// without leaving a block for TearDown to count.
std::string path(const AttributeNode *n, bool withFile) { return h7ftest::take(n->getPath(withFile)); }

// Walks the sibling chain and also compares its length with countChildren, so each use of this
// helper checks that the two agree for the same visibility. A nameless child appears as an empty
// string.
std::vector<std::string> childNames(const AttributeNode *n, bool visibleOnly = false) {
  std::vector<std::string> out;
  for (AttributeNode *c = n->firstChild(visibleOnly); c; c = c->nextSibling(visibleOnly))
    out.push_back(c->getName());
  EXPECT_EQ(out.size(), n->countChildren(visibleOnly));
  return out;
}

using Names = std::vector<std::string>;

// A root of an attribute file, standing in for the parser's own class.
class FileRoot : public AttributeNode {
 public:
  // Shared by all FileRoot objects, because the prefix source is a lambda without captures and has
  // no other place to read from. A test that sets it must put NULL back, or the value carries over
  // into later tests.
  static inline const char *filesRead = nullptr;  // the one file, or NULL
  FileRoot() : AttributeNode("") {
    // The flag and the prefix source are separate: the flag keeps the root's name out of paths,
    // while the source supplies the text before the colon. A copy can carry one without the other.
    setFlags(FLAG_FILE_ROOT);
    setFilePrefixSource([](const AttributeNode *) { return filesRead; });
  }
};

// ---- Children --------------------------------------------------------------

TEST_F(AttributeTest, NamelessChildrenAreNotIndexed) {
  // NULL and the empty string both become an empty name. Such children are reached only along the
  // chain, since the lookup gives NULL for either form of the name.
  AttributeNode root("r");
  AttributeNode *a = root.createChild(nullptr);
  AttributeNode *b = root.createChild("");
  EXPECT_STREQ(a->getName(), "");
  EXPECT_STREQ(b->getName(), "");
  EXPECT_EQ(root.findChild(""), nullptr);
  EXPECT_EQ(root.findChild(nullptr), nullptr);
  EXPECT_EQ(root.firstChild(), a);
  EXPECT_EQ(a->nextSibling(), b);
  EXPECT_EQ(a->getParent(), &root);
}

// The index holds one child per name, and the later x takes the entry. Removing either x drops
// that entry, so even when x1 goes, x2 is no longer found by name although it is still in the
// chain.
TEST_F(AttributeTest, SameNameTwiceIndexesTheLaterAndRemovalDropsTheName) {
  for (int removeFirst = 0; removeFirst < 2; ++removeFirst) {
    AttributeNode root("r");
    AttributeNode *x1 = root.createChild("x");
    AttributeNode *x2 = root.createChild("x");
    EXPECT_EQ(childNames(&root), (Names{"x", "x"}));
    EXPECT_EQ(root.findChild("x"), x2);
    // With true the removed child is deleted and NULL comes back. With false, as in the next test,
    // the detached node is returned and belongs to the caller.
    EXPECT_EQ(root.removeChild(removeFirst ? x1 : x2, true), nullptr);
    EXPECT_EQ(root.findChild("x"), nullptr);
    EXPECT_EQ(childNames(&root), (Names{"x"}));
    EXPECT_EQ(root.firstChild(), removeFirst ? x2 : x1);
    EXPECT_EQ(root.lastChild(), root.firstChild());
  }
}

// Removing the first, middle and last child changes different links: the parent's first pointer, a
// sibling's next pointer and the parent's last pointer.
TEST_F(AttributeTest, RemoveChildFromEveryPositionKeepsTheChain) {
  for (int pos = 0; pos < 3; ++pos) {
    AttributeNode root("r");
    AttributeNode *kids[3] = {root.createChild("a"), root.createChild("b"), root.createChild("c")};
    AttributeNode *removed = root.removeChild(kids[pos], false);
    ASSERT_EQ(removed, kids[pos]);
    EXPECT_EQ(removed->getParent(), nullptr) << "a removed child is detached";
    EXPECT_EQ(removed->nextSibling(), nullptr);
    EXPECT_EQ(root.findChild(removed->getName()), nullptr);
    Names want{"a", "b", "c"};
    want.erase(want.begin() + pos);
    EXPECT_EQ(childNames(&root), want);
    EXPECT_STREQ(root.lastChild()->getName(), want.back().c_str());
    // Appending after the removal tests the last pointer. If it still named the removed child, d
    // would be linked behind a detached node and be missing from the parent's chain.
    AttributeNode *again = root.createChild("d");
    EXPECT_EQ(root.lastChild(), again);
    EXPECT_EQ(root.findChild("d"), again);
    // The node was detached with false, so the root no longer frees it.
    delete removed;
  }
}

TEST_F(AttributeTest, RemovingANodeOfAnotherParentChangesNothingHere) {
  AttributeNode a("a"), b("b");
  AttributeNode *ax = a.createChild("x");
  AttributeNode *bx = b.createChild("x");
  // The argument true does not delete a node that belongs to another parent: bx comes back as it
  // was, still linked under b. Both parents have a child x, so a removal that went by name would
  // have hit ax.
  EXPECT_EQ(a.removeChild(bx, true), bx);
  EXPECT_EQ(a.findChild("x"), ax);
  EXPECT_EQ(b.findChild("x"), bx);
  EXPECT_EQ(bx->getParent(), &b);
  EXPECT_EQ(a.removeChild(nullptr, true), nullptr);
  EXPECT_EQ(a.removeChildNamed("missing", true), nullptr);
}

TEST_F(AttributeTest, FindCreateReplaceAndDescendants) {
  AttributeNode root("r");
  AttributeNode *a = root.findOrCreateChild("a");
  EXPECT_EQ(root.findOrCreateChild("a"), a);
  AttributeNode *b = a->createChild("b");
  AttributeNode *c = b->createChild("c");
  EXPECT_EQ(root.findDescendant("a", "b"), b);
  EXPECT_EQ(root.findDescendant("a", "b", "c"), c);
  // A missing step or a NULL name anywhere on the way ends the search with NULL.
  EXPECT_EQ(root.findDescendant("a", "x", "c"), nullptr);
  EXPECT_EQ(root.findDescendant(nullptr, "b"), nullptr);
  a->setInt("v", 1);
  // This deletes the old a together with b and c, so those three pointers dangle from here on. The
  // new node may even get the old address, which is why the test looks at its contents and does
  // not compare it with a.
  AttributeNode *a2 = root.replaceChild("a");
  EXPECT_NE(a2, nullptr);
  EXPECT_EQ(root.findChild("a"), a2);
  EXPECT_EQ(a2->getInt("v", 0), 0);
  EXPECT_EQ(a2->firstChild(), nullptr);
  EXPECT_EQ(childNames(&root), (Names{"a"}));
}

// The name handed to replaceChild may be the old child's own.
TEST_F(AttributeTest, ReplaceChildByTheOldChildsOwnName) {
  AttributeNode root("r");
  root.createChild("a");
  AttributeNode *old = root.createChild("name");
  old->addInt("v", 1);
  root.createChild("z");
  // The argument points into the node that is about to be deleted, so replaceChild may not read it
  // after that without a copy of its own. The new child goes to the end of the chain, not into the
  // old place: a, z, name.
  AttributeNode *fresh = root.replaceChild(old->getName());
  EXPECT_STREQ(fresh->getName(), "name");
  EXPECT_EQ(root.findChild("name"), fresh);
  EXPECT_EQ(fresh->getAttributeCount(), 0u);
  EXPECT_EQ(childNames(&root), (Names{"a", "z", "name"}));
  EXPECT_EQ(root.lastChild(), fresh);
}

// Hidden children stand at the start, in the middle and at the end, so firstChild has to skip h1,
// nextSibling has to skip h2, and the step from b must give NULL instead of h3.
TEST_F(AttributeTest, HiddenChildrenAreSkippedOnlyByTheVisibleForms) {
  AttributeNode root("r");
  root.createChild("h1")->setHidden(true);
  root.createChild("a");
  root.createChild("h2")->setHidden(true);
  root.createChild("b");
  root.createChild("h3")->setHidden(true);
  EXPECT_EQ(childNames(&root, false), (Names{"h1", "a", "h2", "b", "h3"}));
  EXPECT_EQ(childNames(&root, true), (Names{"a", "b"}));
}

TEST_F(AttributeTest, DeletingALinkedChildUnlinksItFirst) {
  AttributeNode root("r");
  root.createChild("a");
  AttributeNode *b = root.createChild("b");
  root.createChild("c");
  // b is still linked here. Its destructor has to take it out of the chain and the index, or the
  // root would later delete it a second time.
  delete b;
  EXPECT_EQ(childNames(&root), (Names{"a", "c"}));
  EXPECT_EQ(root.findChild("b"), nullptr);
}

TEST_F(AttributeTest, DeepTreesAreDestroyedWithoutRecursion) {
  AttributeNode *root = new AttributeNode("root");
  AttributeNode *n = root;
  // Each level carries a text, and every third level a leaf beside the long branch, so the
  // destruction must deal with siblings and attributes as well as with a single line of nodes.
  for (int i = 0; i < 20000; ++i) {
    n = n->createChild("n");
    n->addString("s", "text");
    if (i % 3 == 0) n->createChild("leaf")->addIntList("l", i);
  }
  // Destroyed on a 128 KiB stack: a recursive destruction 20000 levels deep
  // would run off its end.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  // The root is deleted on the small stack, and the join must come before TearDown counts the live
  // blocks.
  ASSERT_EQ(pthread_create(&thread, &attr, [](void *p) -> void * {
    delete static_cast<AttributeNode *>(p);
    return nullptr;
  }, root), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// ---- Paths -----------------------------------------------------------------

TEST_F(AttributeTest, PathsUnderPlainAndFileRoots) {
  // A plain root contributes its name even when it is empty, which gives the leading dot in
  // \".a.b.c\". A file root is left out together with its dot, so the same node reads \"a.b.c\"
  // there.
  AttributeNode r("r");
  AttributeNode *c = r.createChild("a")->createChild("b")->createChild("c");
  EXPECT_EQ(path(c, false), "r.a.b.c");
  EXPECT_EQ(path(c, true), "r.a.b.c");
  EXPECT_EQ(path(&r, true), "r");
  AttributeNode unnamed("");
  AttributeNode *u = unnamed.createChild("a")->createChild("b")->createChild("c");
  EXPECT_EQ(path(u, false), ".a.b.c");

  FileRoot f;
  AttributeNode *fc = f.createChild("a")->createChild("b")->createChild("c");
  FileRoot::filesRead = "f";
  EXPECT_EQ(path(fc, true), "f:a.b.c");
  EXPECT_EQ(path(fc, false), "a.b.c");
  // For the file root itself nothing follows the prefix, so the path is the prefix alone, or empty
  // without it.
  EXPECT_EQ(path(&f, true), "f:");
  EXPECT_EQ(path(&f, false), "");
  FileRoot::filesRead = nullptr;  // two files read: no prefix
  EXPECT_EQ(path(fc, true), "a.b.c");
}

TEST_F(AttributeTest, TemplateCopyOfAFileRootHasNoFilePrefix) {
  FileRoot f;
  f.createChild("a");
  FileRoot::filesRead = "f";
  AttributeNode *copy = AttributeNode::createFromTemplate(&f);
  // The flag is copied but the prefix source is not. The child's path is therefore \"a\": neither
  // \".a\", as under a plain nameless root, nor \"f:a\", as under the source.
  EXPECT_EQ(copy->getFlags(), AttributeNode::FLAG_FILE_ROOT);
  EXPECT_EQ(path(copy->firstChild(), true), "a");
  delete copy;
  FileRoot::filesRead = nullptr;
}

// ---- Getters by record type ------------------------------------------------

// One node with one record of each type, plus a few texts for the loose
// getters; "missing" is absent.
void fillTypes(AttributeNode &n) {
  // The tables rely on these names and values. The int32 value -1 tells sign from zero extension,
  // the int64 value does not fit into 32 bits, and \"absent\" is a str record whose text is NULL,
  // which differs from having no record. RecordIterationAndAccessors also needs \"str\" first and
  // \"yes\" last.
  n.addString("str", "hello");
  n.addInt("int32", -1);
  n.addStrList("str_list", "x");
  n.appendStrList("str_list", "y");
  n.addIntList("int32_list", 7);
  n.appendIntList("int32_list", 8);
  n.addInt64("int64", int64_t(0x123456789));
  n.addString("hex", "0x10");
  n.addString("minus1", "-1");
  n.addString("ones", "0xffffffff");
  n.addString("trailing", "12abc");
  n.addString("empty", "");
  n.addString("absent", nullptr);
  n.addString("big", "0x123456789");
  n.addString("yes", "yes");
}

// The path \"r.n\" is fixed, so a test that compares with this text must name its root r and its
// node n.
std::string missing(const char *type, const char *name) {
  return std::string("\"r.n\": is missing required ") + type + " attribute \"" + name + "\"";
}

// One row gives the results for one record of fillTypes when the default is 99, so a 99 in a row
// means that the getter fell back.
struct IntCase {
  const char *name;
  int32_t strict;   // getRequiredInt / getInt
  int32_t loose;    // getRequiredIntLoose / getIntLoose
  const char *strictWarn;  // type named in getRequiredInt's warning, NULL: none
  const char *looseWarn;   // type named in getRequiredIntLoose's warning
};

// The strict getters take int32 records only. The loose ones also parse str records: \"0x10\"
// gives 16, while \"-1\", \"0xffffffff\" and \"12abc\" give the default. A str record that does
// not parse brings no warning from the loose form, since the attribute is there; a list or int64
// record does, and the warning then names the type str.
TEST_F(AttributeTest, Int32GettersTable) {
  const IntCase cases[] = {
      {"int32", -1, -1, nullptr, nullptr},
      {"str", 99, 99, "int32", nullptr},
      {"hex", 99, 16, "int32", nullptr},
      {"minus1", 99, 99, "int32", nullptr},
      {"ones", 99, 99, "int32", nullptr},
      {"trailing", 99, 99, "int32", nullptr},
      {"empty", 99, 99, "int32", nullptr},
      {"absent", 99, 99, "int32", nullptr},
      {"int64", 99, 99, "int32", "str"},
      {"str_list", 99, 99, "int32", "str"},
      {"missing", 99, 99, "int32", "str"},
  };
  AttributeNode root("r");
  AttributeNode *n = root.createChild("n");
  fillTypes(*n);
  for (const IntCase &c : cases) {
    // The plain getters run first and must leave no message, so that each take further down
    // belongs to the one required getter just above it.
    EXPECT_EQ(n->getInt(c.name, 99), c.strict) << c.name;
    EXPECT_EQ(n->getIntLoose(c.name, 99), c.loose) << c.name;
    EXPECT_TRUE(CapturedMessages::take().empty()) << "plain getters are silent: " << c.name;
    EXPECT_EQ(n->getRequiredInt(c.name, 99), c.strict) << c.name;
    EXPECT_EQ(CapturedMessages::take(),
              c.strictWarn ? Names{missing(c.strictWarn, c.name)} : Names{})
        << c.name;
    EXPECT_EQ(n->getRequiredIntLoose(c.name, 99), c.loose) << c.name;
    EXPECT_EQ(CapturedMessages::take(), c.looseWarn ? Names{missing(c.looseWarn, c.name)} : Names{})
        << c.name;
  }
  EXPECT_TRUE(n->isIncomplete());
}

// A record of the wrong type counts as missing: v exists as int32, yet asking for a str gives the
// default and a warning. The mark goes on the node that was asked, not on its parent.
TEST_F(AttributeTest, WarningsGoOutAtWarningLevelAndMarkTheNode) {
  AttributeNode root("r");
  AttributeNode *n = root.createChild("n");
  n->addInt("v", 1);
  EXPECT_EQ(n->getRequiredInt("v", 0), 1);
  EXPECT_FALSE(n->isIncomplete());
  EXPECT_EQ(n->getRequiredString("v", "d"), std::string("d"));
  // The code is read before take, because take clears the list.
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_EQ(messages.messages()[0].code, 4u);
  EXPECT_EQ(CapturedMessages::take(), Names{missing("str", "v")});
  EXPECT_TRUE(n->isIncomplete());
  EXPECT_FALSE(root.isIncomplete());
  // A NULL name and a type without a name both print as empty texts, which explains the two spaces
  // after \"required\" in the expected line.
  n->getRequiredAttribute(nullptr, 9);
  EXPECT_EQ(CapturedMessages::take(), Names{"\"r.n\": is missing required  attribute \"\""});
}

// The whole line on standard error, as a chip database walk shows it.
TEST(AttributeWarningLine, MissingAttributeOnStandardError) {
  // Uses plain TEST and a child process, so no capture of the fixture stands between the message
  // and standard error.
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    gen_set_program_name("prog");
    AttributeNode root("h7f_chips");
    AttributeNode *chip = root.createChild("chip_a");
    chip->addString("midr", "0x5554");
    // midr holds a number but is a str record, and the strict getter does not parse it, so the
    // default 7 comes back with the first warning.
    if (chip->getRequiredInt("midr", 7) != 7) _exit(9);
    // One call gives two warnings: path is missing, and the default \"C:dir\" that replaces it
    // then goes through the drive letter check itself.
    if (!chip->getFilename("path", "C:dir")) _exit(9);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "prog: warning: \"h7f_chips.chip_a\": is missing required int32 attribute \"midr\"\n"
            "prog: warning: \"h7f_chips.chip_a\": is missing required str attribute \"path\"\n"
            "prog: warning: filename attribute \"path\" appears to not have been backslashed "
            "\"C:dir\"\n");
}

// Each pair holds the results without and with zero extension. The two differ only for an int32
// record with a negative value.
struct Int64Case {
  const char *name;
  int64_t signExt, zeroExt;          // getInt64 / getRequiredInt64
  int64_t looseSign, looseZero;      // the loose forms
  bool strictWarns, looseWarns;
};

// The strict forms take int64 and int32 records, widening the latter: -1 stays -1 with sign
// extension and becomes 0xFFFFFFFF with zero extension. The loose forms also parse str records,
// here up to 0x123456789, but give the default for the text \"-1\", as the 32-bit ones do.
TEST_F(AttributeTest, Int64GettersTable) {
  const int64_t D = 55;
  const Int64Case cases[] = {
      {"int64", 0x123456789, 0x123456789, 0x123456789, 0x123456789, false, false},
      {"int32", -1, 0xFFFFFFFF, -1, 0xFFFFFFFF, false, false},
      {"big", D, D, 0x123456789, 0x123456789, true, false},
      {"hex", D, D, 16, 16, true, false},
      {"minus1", D, D, D, D, true, false},
      {"str", D, D, D, D, true, false},
      {"str_list", D, D, D, D, true, true},
      {"missing", D, D, D, D, true, true},
  };
  AttributeNode root("r");
  AttributeNode *n = root.createChild("n");
  fillTypes(*n);
  for (const Int64Case &c : cases) {
    EXPECT_EQ(n->getInt64(c.name, D, false), c.signExt) << c.name;
    EXPECT_EQ(n->getInt64(c.name, D, true), c.zeroExt) << c.name;
    EXPECT_EQ(n->getInt64Loose(c.name, D, false), c.looseSign) << c.name;
    EXPECT_EQ(n->getInt64Loose(c.name, D, true), c.looseZero) << c.name;
    EXPECT_TRUE(CapturedMessages::take().empty());
    EXPECT_EQ(n->getRequiredInt64(c.name, D, false), c.signExt) << c.name;
    EXPECT_EQ(n->getRequiredInt64(c.name, D, true), c.zeroExt) << c.name;
    // Both required calls above warn for themselves, so a failing row expects the same text twice.
    Names want = c.strictWarns ? Names{missing("int64", c.name), missing("int64", c.name)} : Names{};
    EXPECT_EQ(CapturedMessages::take(), want) << c.name;
    EXPECT_EQ(n->getRequiredInt64Loose(c.name, D, false), c.looseSign) << c.name;
    EXPECT_EQ(CapturedMessages::take(), c.looseWarns ? Names{missing("str", c.name)} : Names{});
  }
  // The casts to unsigned show the upper 32 bits, which the extension decides.
  EXPECT_EQ(uint64_t(n->getRequiredInt64("int32", 0, false)), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(uint64_t(n->getRequiredInt64("int32", 0, true)), 0x00000000FFFFFFFFull);
}

// A str record with a NULL text counts as present. The getters then return NULL even when the
// default is not NULL, and the required form stays silent, so a caller has to expect NULL in spite
// of its default.
TEST_F(AttributeTest, StringGettersTable) {
  AttributeNode root("r");
  AttributeNode *n = root.createChild("n");
  fillTypes(*n);
  EXPECT_STREQ(n->getString("str", "d"), "hello");
  EXPECT_EQ(n->getString("absent", "d"), nullptr) << "an absent text is a value";
  EXPECT_STREQ(n->getString("int32", "d"), "d");
  EXPECT_STREQ(n->getString("missing", "d"), "d");
  EXPECT_TRUE(CapturedMessages::take().empty());
  EXPECT_STREQ(n->getRequiredString("str", "d"), "hello");
  EXPECT_EQ(n->getRequiredString("absent", "d"), nullptr);
  EXPECT_TRUE(CapturedMessages::take().empty());
  EXPECT_STREQ(n->getRequiredString("int32", "d"), "d");
  EXPECT_EQ(n->getRequiredString("missing", nullptr), nullptr);
  EXPECT_EQ(CapturedMessages::take(), (Names{missing("str", "int32"), missing("str", "missing")}));
}

TEST_F(AttributeTest, QuotedAndEscapedStringsAreNewTexts) {
  AttributeNode root("r");
  AttributeNode *n = root.createChild("n");
  n->addString("s", "a\"b\\c\n");
  // Both functions return newly allocated texts that the caller frees with gen_free_hook, unlike
  // getString, whose result stays with the node. The test fixes the opening quote and that
  // escaping changes the text, not the exact escapes.
  char *q = n->getRequiredQuotedString("s", nullptr);
  char *e = n->getRequiredEscapedString("s", nullptr);
  ASSERT_NE(q, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(q[0], '"');
  EXPECT_NE(std::string(e), "a\"b\\c\n");
  gen_free_hook(q);
  gen_free_hook(e);
}

// The check warns for a letter and a colon that are not followed by a slash or backslash, which
// includes \"c:\" with nothing behind it. A digit before the colon does not count as a drive.
TEST_F(AttributeTest, FilenameCheckWarnsForADriveLetterWithoutBackslash) {
  AttributeNode root("r");
  AttributeNode *n = root.createChild("n");
  struct {
    const char *text;
    bool warns;
  } cases[] = {{"C:foo", true}, {"c:", true}, {"C:\\foo", false}, {"C:/foo", false},
               {"1:foo", false}, {"foo", false}, {"", false}};
  for (const auto &c : cases) {
    n->setString("f", c.text);
    EXPECT_STREQ(n->getFilename("f", nullptr), c.text);
    EXPECT_STREQ(n->getOptionalFilename("f", nullptr), c.text);
    Names want;
    if (c.warns) {
      std::string w = std::string("filename attribute \"f\" appears to not have been backslashed \"") +
                      c.text + "\"";
      // Twice, because the plain and the optional getter each run the check on the same text.
      want = {w, w};
    }
    EXPECT_EQ(CapturedMessages::take(), want) << c.text;
  }
  n->setString("f", nullptr);
  EXPECT_EQ(n->getOptionalFilename("f", "x"), nullptr);
  EXPECT_STREQ(n->getOptionalFilename("missing", "C:x"), "C:x");
  // Drops whatever the default \"C:x\" may have caused. Whether the optional form checks its
  // default is left open here.
  CapturedMessages::take();
}

// getBool reads int32 records, where a value other than zero is true, and does not interpret
// texts. The str record \"yes\" is asked with both defaults to show that the result follows the
// default.
TEST_F(AttributeTest, BoolGettersAndTruth) {
  AttributeNode root("r");
  AttributeNode *n = root.createChild("n");
  n->addInt("zero", 0);
  n->addInt("two", 2);
  n->addString("yes", "yes");
  EXPECT_TRUE(n->getBool("two", false));
  EXPECT_FALSE(n->getBool("zero", true));
  EXPECT_TRUE(n->getBool("yes", true));
  EXPECT_FALSE(n->getBool("yes", false)) << "a str record gives the default";
  EXPECT_TRUE(n->getRequiredBool("two", false));
  EXPECT_TRUE(CapturedMessages::take().empty());
  EXPECT_FALSE(n->getRequiredBool("yes", false));
  EXPECT_EQ(CapturedMessages::take(), Names{missing("int32", "yes")});

  // attributeIsTrue does look at texts. It skips leading spaces, tabs and newlines and ignores
  // case, but the rest must match in full: \"yes \" and \"true1\" are false, and a vertical tab is
  // not skipped.
  struct {
    const char *text;
    bool truth;
  } texts[] = {{" TRUE", true}, {"\t\nYes", true}, {"on", true}, {"1", true},
               {"yes ", false}, {"no", false}, {"", false}, {"true1", false},
               {"\vtrue", false}, {nullptr, false}};
  for (const auto &t : texts) {
    AttributeNode a("a");
    a.addString("s", t.text);
    EXPECT_EQ(a.attributeIsTrue(a.findAttribute("s")), t.truth) << (t.text ? t.text : "NULL");
  }
  AttributeNode a("a");
  a.addStrList("l", "yes");
  EXPECT_FALSE(a.attributeIsTrue(a.findAttribute("l")));
  EXPECT_FALSE(a.attributeIsTrue(nullptr));
}

// A list getter returns NULL for a missing attribute and for another type alike; only the required
// forms tell the caller by a warning, which names the list type that was wanted.
TEST_F(AttributeTest, ListGetters) {
  AttributeNode root("r");
  AttributeNode *n = root.createChild("n");
  fillTypes(*n);
  AttributeStrListItem *s = n->getStrList("str_list");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->text, "x");
  EXPECT_STREQ(s->next->text, "y");
  EXPECT_EQ(s->next->next, nullptr);
  AttributeIntListItem *i = n->getRequiredIntList("int32_list");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->value, 7);
  EXPECT_EQ(i->next->value, 8);
  EXPECT_EQ(n->getIntList("str_list"), nullptr);
  EXPECT_EQ(n->getStrList("missing"), nullptr);
  EXPECT_TRUE(CapturedMessages::take().empty());
  EXPECT_EQ(n->getRequiredStrList("int32_list"), nullptr);
  EXPECT_EQ(n->getRequiredIntList("str"), nullptr);
  EXPECT_EQ(CapturedMessages::take(),
            (Names{missing("str_list", "int32_list"), missing("int32_list", "str")}));
  // The same pointer as above: the list is the node's own and not a copy, so callers must not free
  // its elements.
  EXPECT_EQ(AttributeNode::attributeIntList(n->findAttribute("int32_list")), i);
  EXPECT_EQ(AttributeNode::attributeIntList(n->findAttribute("str")), nullptr);
  EXPECT_EQ(AttributeNode::attributeIntList(nullptr), nullptr);
}

// Both levels use the same attribute names with different values, so a lookup that stopped one
// level early or late would return the wrong one. The value 1 << 40 would be lost if it passed
// through 32 bits.
TEST_F(AttributeTest, GettersOneAndTwoLevelsDown) {
  AttributeNode root("r");
  AttributeNode *c = root.createChild("c");
  AttributeNode *g = c->createChild("g");
  c->addString("s", "cs");
  c->addInt("i", 3);
  c->addInt("b", 1);
  c->addInt64("l", -5);
  g->addString("s", "gs");
  g->addInt("i", 4);
  g->addInt64("l", 1ll << 40);
  EXPECT_STREQ(root.getRequiredStringAt("c", "s", "d"), "cs");
  EXPECT_STREQ(root.getRequiredStringAt("c", "g", "s", "d"), "gs");
  EXPECT_STREQ(root.getStringAt("c", "s", "d"), "cs");
  EXPECT_EQ(root.getRequiredIntAt("c", "i", 0), 3);
  EXPECT_EQ(root.getRequiredIntAt("c", "g", "i", 0), 4);
  EXPECT_EQ(root.getIntAt("c", "i", 0), 3);
  EXPECT_EQ(root.getRequiredInt64At("c", "l", 0), -5);
  EXPECT_EQ(root.getRequiredInt64At("c", "i", 0), 3);
  EXPECT_EQ(root.getRequiredInt64At("c", "g", "l", 0), 1ll << 40);
  EXPECT_EQ(root.getInt64At("c", "l", 0), -5);
  EXPECT_TRUE(root.getBoolAt("c", "b", false));
  // A missing node on the way gives the default silently.
  EXPECT_STREQ(root.getRequiredStringAt("x", "s", "d"), "d");
  EXPECT_STREQ(root.getRequiredStringAt("c", "x", "s", "d"), "d");
  EXPECT_EQ(root.getRequiredIntAt("x", "i", 9), 9);
  EXPECT_EQ(root.getRequiredInt64At("c", "x", "l", 9), 9);
  EXPECT_EQ(root.getStringAt("x", "s", nullptr), nullptr);
  EXPECT_TRUE(CapturedMessages::take().empty());
  // A missing attribute on a node that exists warns with that node's path.
  EXPECT_EQ(root.getRequiredIntAt("c", "g", "nope", 9), 9);
  EXPECT_EQ(CapturedMessages::take(), Names{"\"r.c.g\": is missing required int32 attribute \"nope\""});
}

// ---- Setters ---------------------------------------------------------------

TEST_F(AttributeTest, SetReplacesWhateverTypeAndAddAppends) {
  // The setters return whether the name existed before. They change the first record of that name
  // in place, whatever its type, while the add functions append without looking for it.
  AttributeNode n("n");
  n.addString("a", "text");
  EXPECT_TRUE(n.setInt("a", 5));
  EXPECT_EQ(n.getAttributeCount(), 1u);
  EXPECT_EQ(n.attributeType(n.firstAttribute()), ATTR_INT32);
  n.addInt("a", 6);
  EXPECT_EQ(n.getAttributeCount(), 2u);
  EXPECT_EQ(n.getInt("a", 0), 5) << "lookups find the first record";
  EXPECT_FALSE(n.setString("b", "x"));
  EXPECT_TRUE(n.setInt64("b", 1ll << 33));
  EXPECT_EQ(n.getInt64("b", 0), 1ll << 33);
  EXPECT_TRUE(n.setStrListItem("b", "one"));
  EXPECT_STREQ(n.getStrList("b")->text, "one");
  EXPECT_TRUE(n.setIntListItem("b", 3));
  EXPECT_EQ(n.getIntList("b")->value, 3);
  EXPECT_FALSE(n.setIntListItem("c", 4));
  EXPECT_FALSE(n.setStrListItem("d", "s"));
  EXPECT_FALSE(n.setInt64("e", 1));
  EXPECT_FALSE(n.setInt("f", 1));
  // Two records named a and one each for b, c, d, e and f. The repeated sets of b changed its type
  // but added nothing.
  EXPECT_EQ(n.getAttributeCount(), 7u);
}

// The source text or list belongs to the record that is being replaced. A setter that released the
// old value before copying the new one would read freed memory.
TEST_F(AttributeTest, SettersAcceptTheAttributesOwnText) {
  AttributeNode n("n");
  n.addString("s", "self");
  EXPECT_TRUE(n.setString("s", n.getString("s", nullptr)));
  EXPECT_STREQ(n.getString("s", nullptr), "self");
  EXPECT_TRUE(n.appendString("s", n.getString("s", nullptr)));
  EXPECT_STREQ(n.getString("s", nullptr), "selfself");
  n.addStrList("l", "e");
  EXPECT_TRUE(n.setStrListItem("l", n.getStrList("l")->text));
  EXPECT_TRUE(n.appendStrList("l", n.getStrList("l")->text));
  // The list is rebuilt from itself, so all of its elements must be copied before the old ones are
  // released. It holds e twice by now, once from the set and once from the append.
  EXPECT_TRUE(n.setStrListFrom("l", n.getStrList("l")));
  std::vector<std::string> got;
  for (AttributeStrListItem *i = n.getStrList("l"); i; i = i->next) got.push_back(i->text);
  EXPECT_EQ(got, (Names{"e", "e"}));
  n.addIntList("il", 1);
  n.appendIntList("il", 2);
  EXPECT_TRUE(n.setIntListFrom("il", n.getIntList("il")));
  EXPECT_EQ(n.getIntList("il")->next->value, 2);
}

// A NULL in want stands for a str record with a NULL text, not for a missing record.
struct AppendStringCase {
  int type;  // record present before: -1 none
  const char *before;
  const char *text;
  const char *want;  // NULL: absent
  bool existed;
};

// Only a str record is extended. Another type is replaced, so 5 followed by \"cd\" gives \"cd\".
// Appending NULL keeps the existing text, and with no record it still creates one whose text is
// NULL.
TEST_F(AttributeTest, AppendStringTable) {
  const AppendStringCase cases[] = {
      {ATTR_STR, "ab", "cd", "abcd", true},
      {ATTR_STR, "ab", nullptr, "ab", true},
      {ATTR_STR, "ab", "", "ab", true},
      {ATTR_STR, "", "cd", "cd", true},
      {ATTR_STR, nullptr, "cd", "cd", true},
      {ATTR_STR, nullptr, nullptr, nullptr, true},
      {ATTR_INT32, nullptr, "cd", "cd", true},
      {ATTR_STR_LIST, nullptr, "cd", "cd", true},
      {-1, nullptr, "cd", "cd", false},
      {-1, nullptr, nullptr, nullptr, false},
  };
  for (const AppendStringCase &c : cases) {
    AttributeNode n("n");
    if (c.type == ATTR_STR) n.addString("s", c.before);
    if (c.type == ATTR_INT32) n.addInt("s", 5);
    if (c.type == ATTR_STR_LIST) n.addStrList("s", "old");
    EXPECT_EQ(n.appendString("s", c.text), c.existed);
    ASSERT_EQ(n.getAttributeCount(), 1u);
    EXPECT_EQ(n.attributeType(n.firstAttribute()), ATTR_STR);
    // The default would appear if the record were missing or had another type, so a NULL result
    // can only be the stored text.
    const char *got = n.getString("s", "<default>");
    if (c.want) {
      EXPECT_STREQ(got, c.want);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
}

// The append functions return whether the name existed before, even when the old value had another
// type and was discarded.
TEST_F(AttributeTest, AppendListsAndSetListsFrom) {
  AttributeNode n("n");
  EXPECT_FALSE(n.appendStrList("s", "a"));
  EXPECT_TRUE(n.appendStrList("s", "b"));
  n.addString("t", "text");
  EXPECT_TRUE(n.appendStrList("t", "c")) << "another type becomes a one-element list";
  EXPECT_STREQ(n.getStrList("t")->text, "c");
  EXPECT_EQ(n.getStrList("t")->next, nullptr);
  EXPECT_FALSE(n.appendIntList("i", 1));
  EXPECT_TRUE(n.appendIntList("i", 2));
  // t is a str_list by now, and its element is released when the int32 list takes its place.
  EXPECT_TRUE(n.appendIntList("t", 3));
  EXPECT_EQ(n.getIntList("t")->value, 3);

  AttributeNode src("src");
  src.addStrList("l", "x");
  src.appendStrList("l", "y");
  EXPECT_TRUE(n.setStrListFrom("s", src.getStrList("l")));
  int32_t count = 0;
  // With false the array points at the node's own texts, so the array is the only block to free,
  // and its entries are valid only as long as the attribute is unchanged.
  char **texts = AttributeNode::attributeStrings(n.findAttribute("s"), false, &count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(texts[0], "x");
  EXPECT_STREQ(texts[1], "y");
  EXPECT_EQ(texts[2], nullptr);
  gen_free_hook(texts);
  EXPECT_FALSE(n.setStrListFrom("new", src.getStrList("l")));
  EXPECT_FALSE(n.setStrListFrom("none", nullptr));
  EXPECT_FALSE(n.hasAttribute("none")) << "an empty source adds nothing";
  n.addInt("k", 9);
  EXPECT_TRUE(n.setStrListFrom("k", nullptr));
  EXPECT_EQ(n.attributeType(n.findAttribute("k")), ATTR_INT32);
  EXPECT_EQ(n.getInt("k", -1), 0) << "the value is emptied, the type kept";
  n.addString("k2", "gone");
  // Emptying a str record leaves a NULL text, which getString returns in place of the default.
  EXPECT_TRUE(n.setIntListFrom("k2", nullptr));
  EXPECT_EQ(n.attributeType(n.findAttribute("k2")), ATTR_STR);
  EXPECT_EQ(n.getString("k2", "d"), nullptr);
}

// Removal takes the first record of the name only. Starting from a, b, a, the first call leaves b
// and the list, and the second a, hidden from lookups until then, is now found.
TEST_F(AttributeTest, RemoveAttributeShiftsAndReleases) {
  AttributeNode n("n");
  n.addString("a", "1");
  n.addIntList("b", 2);
  n.addStrList("a", "3");
  EXPECT_TRUE(n.removeAttribute("a"));
  EXPECT_EQ(n.getAttributeCount(), 2u);
  EXPECT_STREQ(n.attributeName(n.firstAttribute()), "b");
  EXPECT_STREQ(n.getStrList("a")->text, "3");
  EXPECT_FALSE(n.removeAttribute("zz"));
  EXPECT_FALSE(n.removeAttribute(nullptr));
  EXPECT_TRUE(n.removeAttribute("a"));
  EXPECT_TRUE(n.removeAttribute("b"));
  EXPECT_EQ(n.getAttributeCount(), 0u);
  EXPECT_EQ(n.firstAttribute(), nullptr);
}

// The accessors return -1 or NULL for a record of another type. Since -1 can also be a real value,
// as in the int32 record here, a caller that must tell them apart has to look at attributeType.
TEST_F(AttributeTest, RecordIterationAndAccessors) {
  AttributeNode n("n");
  fillTypes(n);
  std::vector<std::string> names;
  for (Attribute *a = n.firstAttribute(); a; a = n.nextAttribute(a)) names.push_back(n.attributeName(a));
  EXPECT_EQ(names.size(), n.getAttributeCount());
  EXPECT_EQ(names.front(), "str");
  EXPECT_EQ(names.back(), "yes");
  Attribute *s = n.findAttribute("str"), *i = n.findAttribute("int32"), *l = n.findAttribute("int64");
  EXPECT_STREQ(n.attributeString(s), "hello");
  EXPECT_EQ(n.attributeString(i), nullptr);
  EXPECT_EQ(n.attributeInt(i), -1);
  EXPECT_EQ(n.attributeInt(s), -1);
  EXPECT_EQ(n.attributeInt64(l), 0x123456789);
  // An int32 record is widened with its sign here; the getters leave that choice to the caller.
  EXPECT_EQ(n.attributeInt64(i), -1);
  EXPECT_EQ(n.attributeInt64(s), -1);
  EXPECT_EQ(n.attributeType(l), ATTR_INT64);
  EXPECT_TRUE(n.hasAttribute("absent"));
  EXPECT_FALSE(n.hasAttribute(""));
  const char *typeNames[] = {"str", "int32", "str_list", "int32_list", "int64", ""};
  // The names are in the order of the type numbers 0 to 4. Numbers on either side of that range
  // give an empty text.
  for (int t = 0; t < 6; ++t) EXPECT_STREQ(AttributeNode::typeName(t), typeNames[t]);
  EXPECT_STREQ(AttributeNode::typeName(-1), "");
}

// The array ends with a NULL entry, but a list may hold NULL texts too: l gives a, b, NULL and the
// end mark, with a count of 3. Callers therefore have to go by the count.
TEST_F(AttributeTest, AttributeStringsTable) {
  AttributeNode n("n");
  n.addString("s", "one");
  n.addString("absent", nullptr);
  n.addStrList("l", "a");
  n.appendStrList("l", "b");
  n.appendStrList("l", nullptr);
  n.addInt("i", 1);
  n.addStrList("e", "x");
  n.setStrListFrom("e", nullptr);
  for (bool copy : {false, true}) {
    int32_t count = -1;
    char **a = AttributeNode::attributeStrings(n.findAttribute("s"), copy, &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(a[0], "one");
    EXPECT_EQ(a[1], nullptr);
    // Without copying, the entry is the very pointer that the node holds. With copying, each text
    // is a block of its own and is freed apart from the array.
    EXPECT_EQ(a[0] == n.getString("s", nullptr), !copy);
    if (copy) gen_free_hook(a[0]);
    gen_free_hook(a);
    a = AttributeNode::attributeStrings(n.findAttribute("absent"), copy, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(a[0], nullptr);
    gen_free_hook(a);
    a = AttributeNode::attributeStrings(n.findAttribute("l"), copy, &count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(a[0], "a");
    EXPECT_STREQ(a[1], "b");
    EXPECT_EQ(a[2], nullptr);
    EXPECT_EQ(a[3], nullptr);
    if (copy) {
      for (int k = 0; k < 3; ++k) gen_free_hook(a[k]);
    }
    gen_free_hook(a);
    for (const char *name : {"i", "e", "missing"}) {
      // The count starts at -1 so that the test sees it being set to 0 when NULL is returned. e is
      // a list that was emptied, i is an int32, and missing has no record.
      count = -1;
      EXPECT_EQ(AttributeNode::attributeStrings(n.findAttribute(name), copy, &count), nullptr);
      EXPECT_EQ(count, 0);
    }
  }
}

// ---- Sorting and moving -----------------------------------------------------

AttributeNode *kid(AttributeNode &root, const char *name, const char *key, bool hidden = false) {
  // A NULL key leaves out the attribute k, which the sorts treat differently from an empty value.
  AttributeNode *c = root.createChild(name);
  if (key) c->addString("k", key);
  c->setHidden(hidden);
  return c;
}

TEST_F(AttributeTest, SortByNameAndByKeys) {
  AttributeNode root("r");
  kid(root, "d", nullptr);
  kid(root, "b", "y");
  kid(root, "a", "z", true);
  kid(root, "c", "y");
  kid(root, "e", nullptr);
  root.createChild("f")->addInt("k", 1);  // not a str: counts as absent
  root.sortChildrenByName();
  EXPECT_EQ(childNames(&root), (Names{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(root.lastChild()->nextSibling(), nullptr);
  // b and c with y come before a with z. d and e have no k, f has one that is not a str, and these
  // three follow in the order of their names. The hidden child a is sorted like the others.
  root.sortChildren("k", nullptr, false, false);
  EXPECT_EQ(childNames(&root), (Names{"b", "c", "a", "d", "e", "f"}));
  // The last argument moves the children without a str k to the front; both groups keep the order
  // they have within themselves.
  root.sortChildren("k", nullptr, false, true);
  // Without the attribute a child sorts as if its name were the value.
  EXPECT_EQ(childNames(&root), (Names{"d", "e", "f", "b", "c", "a"}));
  EXPECT_STREQ(root.lastChild()->getName(), "a");
  EXPECT_EQ(root.findChild("c")->getParent(), &root);
  EXPECT_EQ(root.findChild("a"), root.lastChild()) << "the index is untouched and still right";
}

TEST_F(AttributeTest, SortWithTwoKeysAndIgnoringCase) {
  AttributeNode root("r");
  auto two = [&](const char *name, const char *k, const char *k2) {
    AttributeNode *c = root.createChild(name);
    if (k) c->addString("k", k);
    if (k2) c->addString("k2", k2);
  };
  two("n1", "B", "2");
  two("n2", "a", "9");
  two("n3", "B", "1");
  two("n4", nullptr, "0");
  two("n5", "b", nullptr);
  // Case counts here, so \"B\" comes before \"a\" and \"b\". k2 settles the tie between the two B
  // children, n3 with 1 before n1 with 2, and n4 goes last for lack of k.
  root.sortChildren("k", "k2", false, false);
  EXPECT_EQ(childNames(&root), (Names{"n3", "n1", "n2", "n5", "n4"}));
  // Ignoring case, n5 ties with n3 and n1 on k and comes after them because it has no k2.
  root.sortChildren("k", "k2", true, false);
  EXPECT_EQ(childNames(&root), (Names{"n2", "n3", "n1", "n5", "n4"}));
  // n4 leads because it has no k, although its name would sort after the values a and B. n5 lacks
  // only k2 and stays at the end, so the last argument acts on the first key.
  root.sortChildren("k", "k2", true, true);
  EXPECT_EQ(childNames(&root), (Names{"n4", "n2", "n3", "n1", "n5"}));
  root.sortChildren(nullptr, "k2", false, false);  // key2 alone is ignored
  EXPECT_EQ(childNames(&root), (Names{"n1", "n2", "n3", "n4", "n5"}));
}

// Each match is moved to the front as it is met, so the last one ends up first. The match goes by
// node name: the children of r2 have no attributes at all.
TEST_F(AttributeTest, MoveChildrenToFrontReversesTheMatches) {
  AttributeNode root("r");
  for (const char *n : {"A", "X", "B", "X"}) root.createChild(n)->addString("id", n);
  root.moveChildrenToFront("X");
  EXPECT_EQ(childNames(&root), (Names{"X", "X", "A", "B"}));
  // The second X was the last child, so moving it away has to set the last pointer back to B.
  EXPECT_STREQ(root.lastChild()->getName(), "B");
  AttributeNode r2("r2");
  for (const char *n : {"X", "A", "X"}) r2.createChild(n);
  // Both nodes are named X, so only their pointers can show that they changed places.
  AttributeNode *first = r2.firstChild(), *last = r2.lastChild();
  r2.moveChildrenToFront("X");
  EXPECT_EQ(childNames(&r2), (Names{"X", "X", "A"}));
  EXPECT_EQ(r2.firstChild(), last);
  EXPECT_EQ(r2.firstChild()->nextSibling(), first);
  EXPECT_EQ(r2.lastChild()->nextSibling(), nullptr);
  r2.moveChildrenToFront(nullptr);
  r2.moveChildrenToFront("none");
  EXPECT_EQ(childNames(&r2), (Names{"X", "X", "A"}));
}

// ---- Copies -------------------------------------------------------------------

// A canonical text of a subtree: names, flags, records with values.
std::string dump(const AttributeNode *n) {
  // The form is name[flags]{name:type=value;children}, with a comma after each list element. List
  // texts must not be NULL here, since each one is made into a std::string.
  std::string out = std::string(n->getName()) + "[" + std::to_string(n->getFlags()) + "]{";
  for (Attribute *a = n->firstAttribute(); a; a = n->nextAttribute(a)) {
    out += std::string(n->attributeName(a)) + ":" + AttributeNode::typeName(a->type) + "=";
    switch (a->type) {
      case ATTR_STR:
        out += a->value.text ? a->value.text : "<null>";
        break;
      case ATTR_INT32:
        out += std::to_string(a->value.i32);
        break;
      case ATTR_INT64:
        out += std::to_string(a->value.i64);
        break;
      case ATTR_STR_LIST:
        for (AttributeStrListItem *i = a->value.strList; i; i = i->next) out += std::string(i->text) + ",";
        break;
      case ATTR_INT32_LIST:
        for (AttributeIntListItem *i = a->value.intList; i; i = i->next) out += std::to_string(i->value) + ",";
        break;
    }
    out += ";";
  }
  // Recurses once per level, so it suits the shallow trees of these tests.
  for (AttributeNode *c = n->firstChild(); c; c = c->nextSibling()) out += dump(c);
  return out + "}";
}

TEST_F(AttributeTest, CreateFromTemplateCopiesDeeplyAndClearsTheOpenBlock) {
  AttributeNode *src = new AttributeNode("t");
  src->setFlags(0xFF);
  fillTypes(*src);
  // On the root copy the second str record sets the first, so its 14 records become 13 and the
  // value is the later one, 5.
  src->addInt("str", 5);  // a repeated name: the root copy goes through the setters
  AttributeNode *child = src->createChild("c");
  child->setFlags(AttributeNode::FLAG_HIDDEN);
  child->addStrList("l", "v");
  child->addInt("dup", 1);
  child->addInt("dup", 2);
  child->createChild("g")->addIntList("il", 4);
  AttributeNode *copy = AttributeNode::createFromTemplate(src);
  // The root copy keeps its flags except for bit 0x40: 0xFF becomes 0xBF.
  EXPECT_EQ(copy->getFlags(), 0xBF);
  EXPECT_EQ(copy->getAttributeCount(), src->getAttributeCount() - 1);
  EXPECT_EQ(copy->getInt("str", 0), 5) << "the later record of the name is set over the first";
  // The child copies keep their arrays record by record; their flags are zero.
  EXPECT_EQ(dump(copy->firstChild()), "c[0]{l:str_list=v,;dup:int32=1;dup:int32=2;g[0]{il:int32_list=4,;}}");
  std::string before = dump(copy);
  // Deleting the source before the second dump brings out any text, list or node that the copy
  // still shares with it.
  delete src;
  EXPECT_EQ(dump(copy), before) << "nothing is shared with the source";
  EXPECT_EQ(copy->findDescendant("c", "g")->getParent(), copy->findChild("c"));
  delete copy;
  EXPECT_EQ(AttributeNode::createFromTemplate(nullptr), nullptr);
}

// Without recursion only the attributes are copied, and a NULL name keeps the source's own. With
// recursion the new name applies to the top node alone, and k keeps its name.
TEST_F(AttributeTest, AddChildCopyWithAndWithoutRecursion) {
  AttributeNode src("s");
  src.addString("a", "1");
  src.createChild("k")->addInt("b", 2);
  AttributeNode root("r");
  AttributeNode *flat = root.addChildCopy(&src, false, nullptr);
  AttributeNode *deep = root.addChildCopy(&src, true, "renamed");
  EXPECT_EQ(dump(flat), "s[0]{a:str=1;}");
  EXPECT_EQ(dump(deep), "renamed[0]{a:str=1;k[0]{b:int32=2;}}");
  EXPECT_EQ(root.findChild("renamed"), deep);
  // Copying a node into itself copies what it held when the call began.
  AttributeNode *self = root.addChildCopy(&root, true, "self");
  EXPECT_EQ(dump(self), "self[0]{s[0]{a:str=1;}renamed[0]{a:str=1;k[0]{b:int32=2;}}}");
}

// Copying a node under one of its own descendants copies the subtree as it
// stood before the copy, once.
TEST_F(AttributeTest, AddChildCopyOfAnAncestorEnds) {
  AttributeNode root("r");
  root.addInt("v", 1);
  AttributeNode *a = root.createChild("a");
  AttributeNode *b = a->createChild("b");
  // The copy is linked under b, which lies inside the subtree being copied. A walk that met the
  // new r below b would copy it again and again, so the inner b has to stay empty.
  AttributeNode *copy = b->addChildCopy(&root, true, nullptr);
  EXPECT_EQ(dump(copy), "r[0]{v:int32=1;a[0]{b[0]{}}}");
  EXPECT_EQ(dump(&root), "r[0]{v:int32=1;a[0]{b[0]{r[0]{v:int32=1;a[0]{b[0]{}}}}}}");
  EXPECT_EQ(b->findChild("r"), copy);
  EXPECT_EQ(copy->getParent(), b);
  EXPECT_EQ(copy->findDescendant("a", "b")->getParent(), copy->findChild("a"));
}

TEST_F(AttributeTest, CopyAttributesWithAndWithoutOverwrite) {
  AttributeNode src("s"), dst("d");
  src.addString("a", "new");
  src.addIntList("l", 1);
  src.appendIntList("l", 2);
  src.addInt64("w", 7);
  dst.addString("a", "old");
  // Without overwrite a name that exists is left alone, whatever its value, and the others are
  // appended with their lists copied.
  dst.copyAttributesFrom(&src, false);
  EXPECT_EQ(dump(&dst), "d[0]{a:str=old;l:int32_list=1,2,;w:int64=7;}");
  // With overwrite the value changes in place, so a stays first and the record count is the same.
  dst.copyAttributesFrom(&src, true);
  EXPECT_EQ(dump(&dst), "d[0]{a:str=new;l:int32_list=1,2,;w:int64=7;}");
  dst.copyAttributesFrom(nullptr, true);
  // Copying a node onto itself must change nothing, although source and target values are the same
  // blocks.
  dst.copyAttributesFrom(&dst, true);
  EXPECT_EQ(dump(&dst), "d[0]{a:str=new;l:int32_list=1,2,;w:int64=7;}");
}

}  // namespace
