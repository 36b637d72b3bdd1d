// UTString: representation layout, sharing, copy-on-write, appends (also of
// the string's own text), edits, queries and wrapping, all under counting
// allocation hooks that catch leaks and frees of the static values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/alloc_count.h"
#include "shared/libcxxutil/ut_string.h"

namespace {

using h7ftest::AllocCheckedTest;

// The tests check the exact sizes requested through alloc(), so a change to a block's header or
// growth rule shows up here even when the text stays right.
class UTStringTest : public AllocCheckedTest {};

// A builder keeps pointers to its text end and its room's limit in front of the count word. Call
// these two helpers on builders only: a plain block has just 8 bytes before its text, so index -3
// or -2 would read outside the allocation.
char *endWord(const UTString &s) { return reinterpret_cast<char *const *>(s.c_str())[-3]; }
char *limitWord(const UTString &s) { return reinterpret_cast<char *const *>(s.c_str())[-2]; }
// The function-local static holds one reference to the shared null value until the program ends,
// so the returned pointer stays valid and can serve as the identity of that value. emptyText()
// does the same for the empty one.
const char *nullText() {
  static UTString n;
  return n.c_str();
}
const char *emptyText() {
  static UTString e("");
  return e.c_str();
}

// ---- Layout ----------------------------------------------------------------

TEST_F(UTStringTest, PlainAndBuilderLayout) {
  UTString s("abc");
  // The count word is a base plus 32 for each holder. A plain value has base 8, so one holder
  // reads 8 + 32 = 40; a builder has base 24, so one holder reads 56 and two read 88.
  EXPECT_EQ(s.countWord(), 40);
  EXPECT_FALSE(s.isBuilder());
  // A plain block is the 8-byte count word, the three characters and the NUL, 12 bytes in all,
  // with no spare room. That is why the next append has to move.
  EXPECT_EQ(alloc().lastSize(), 8u + 3 + 1);

  s.append('d');  // moves to a builder made for n = 5: 2n + 31 bytes
  EXPECT_EQ(alloc().lastSize(), 2u * 5 + 31);
  EXPECT_EQ(s.countWord(), 56);
  EXPECT_TRUE(s.isBuilder());
  EXPECT_EQ(endWord(s), s.c_str() + 4);
  // Of the 2n + 31 bytes, 24 are header and 2n + 7 are text room. With n = 5 (four characters and
  // the NUL) the block is 41 bytes and the limit lies 17 past the start of the text.
  EXPECT_EQ(limitWord(s), s.c_str() + 2 * 5 + 7);
  EXPECT_STREQ(s.c_str(), "abcd");
  EXPECT_EQ(s.length(), 4);

  UTString t(s);
  EXPECT_EQ(s.countWord(), 88);
  EXPECT_EQ(t.c_str(), s.c_str());
}

TEST_F(UTStringTest, InPlaceAppendKeepsTheBlockUntilFull) {
  UTString s;
  s.append("ab");  // builder for n = 3: room for 13 text bytes
  const char *block = s.c_str();
  // The number of recorded sizes is compared as well as the address, because a block that was
  // freed and handed out again at the same place would pass an address check alone.
  size_t allocations = alloc().sizes().size();
  for (int i = 0; i < 10; ++i) s.append('x');  // 12 characters + NUL fill the 13
  EXPECT_EQ(s.c_str(), block);
  EXPECT_EQ(alloc().sizes().size(), allocations);
  EXPECT_EQ(s.countWord(), 56);
  // The 13th character needs 14 bytes with its NUL, one more than the room of 13. The new block is
  // sized from that need, 2 * 14 + 31 = 59 bytes, and not from the old capacity.
  s.append('y');  // no room for the NUL any more: moves, made for n = 14
  EXPECT_NE(s.c_str(), block);
  EXPECT_EQ(alloc().lastSize(), 2u * 14 + 31);
  EXPECT_EQ(std::string(s.c_str()), "ab" + std::string(10, 'x') + "y");
  EXPECT_EQ(s.length(), 13);
}

TEST_F(UTStringTest, StaticValuesAreDistinctAndNeverFreed) {
  EXPECT_NE(nullText(), emptyText());
  // The base counts are taken after the first line has created the two static holders. Were
  // nullText() or emptyText() first called later in this test, their lasting references would make
  // the final counts differ from these.
  int64_t null_base = UTString().countWord();
  int64_t empty_base = UTString("").countWord();
  {
    std::vector<UTString> many;
    for (int i = 0; i < 1000; ++i) {
      many.emplace_back();
      many.emplace_back("");
      many.emplace_back(static_cast<const char *>(nullptr));
      many.emplace_back("abc", 0);
      // The source is an element of the same vector, and growing may relocate it during the call.
      // std::vector allows this, and the copy adds one more holder to a static value.
      many.push_back(many.back());
    }
    UTString a("x");
    // Both strings give up a block of their own for a static value, here the null one and below
    // the empty one, so the release of a real block and the switch to a shared one are counted
    // together.
    a.setNull();
    UTString b("x");
    b = "";
    UTString c = b.substr(0, 0);
  }
  EXPECT_EQ(UTString().countWord(), null_base);
  EXPECT_EQ(UTString("").countWord(), empty_base);
  // The fixture checks that neither static block reached the free hook.
}

// ---- Construction and assignment -------------------------------------------

struct CtorCase {
  const char *text;
  int length;  // -2: the character-string constructor
  const char *expect;
  bool null;
};

TEST_F(UTStringTest, ConstructionTable) {
  // A null text gives null whatever the length, while a length of 0 on real text gives the empty
  // value. A length beyond the NUL is cut there, so "" with 5 is still empty and reads nothing
  // further.
  const CtorCase cases[] = {
      {nullptr, -2, "", true},  {"", -2, "", false},      {"abc", -2, "abc", false},
      {nullptr, 3, "", true},   {"abc", 0, "", false},    {"", 5, "", false},
      {"abc", 2, "ab", false},  {"abcdef", 6, "abcdef", false},
  };
  for (const CtorCase &c : cases) {
    UTString s = c.length == -2 ? UTString(c.text) : UTString(c.text, c.length);
    UTString a;
    if (c.length == -2)
      a = c.text;
    else
      a.assign(c.text, c.length);
    // Construction and assignment to an existing string must agree, so both results go through the
    // same checks. isNull() is needed beside the text, because c_str() reads as "" for null and
    // empty alike.
    for (const UTString *v : {&s, &a}) {
      EXPECT_STREQ(v->c_str(), c.expect) << (c.text ? c.text : "NULL") << "," << c.length;
      EXPECT_EQ(v->isNull(), c.null) << (c.text ? c.text : "NULL") << "," << c.length;
    }
  }
  EXPECT_EQ(UTString("").c_str(), emptyText());  // '' shares the empty value
  EXPECT_EQ(UTString().c_str(), nullText());
}

TEST_F(UTStringTest, NullAndEmptyCompareEqualButDiffer) {
  UTString n, e("");
  EXPECT_TRUE(n.isNull());
  EXPECT_FALSE(e.isNull());
  EXPECT_EQ(e.length(), 0);
  // Comparison treats null as the empty text, so == cannot tell the two apart; code that cares
  // about the difference has to ask isNull().
  EXPECT_TRUE(n == e);
  EXPECT_TRUE(n == static_cast<const char *>(nullptr));
  EXPECT_TRUE(e == static_cast<const char *>(nullptr));
  EXPECT_FALSE(UTString("a") == static_cast<const char *>(nullptr));
}

TEST_F(UTStringTest, AssignmentsMayReadTheirOwnText) {
  UTString s("hello");
  // The source lies in the block that the assignment gives up. The new text has to be complete
  // before the old reference is dropped, otherwise the copy would read freed memory; the calls
  // below repeat this for a length, for several parts and for quoting.
  s = s.c_str() + 1;
  EXPECT_STREQ(s.c_str(), "ello");
  s.assign(s.c_str() + 1, 2);
  EXPECT_STREQ(s.c_str(), "ll");
  s.assignConcat(s.c_str(), "-", s.c_str());
  EXPECT_STREQ(s.c_str(), "ll-ll");
  s.assignQuoted(s.c_str());
  EXPECT_STREQ(s.c_str(), "\"ll-ll\"");
  s = s;  // same representation: nothing
  EXPECT_STREQ(s.c_str(), "\"ll-ll\"");
  const char *own = s.c_str();
  // Assigning the string's own start pointer leaves the block where it is, so pointers taken
  // earlier remain usable. An offset into the text, as in the first step, does produce new text.
  s = own;
  EXPECT_EQ(s.c_str(), own);
}

TEST_F(UTStringTest, AssignConcatAndPlus) {
  UTString s("x");
  s.assignConcat(nullptr, nullptr);
  EXPECT_TRUE(s.isNull());
  // One non-null part is enough to make the result non-null, even when it adds no characters. When
  // all parts are null the result is null, as in the step before; a null among real parts is
  // skipped.
  s.assignConcat("", nullptr);
  EXPECT_FALSE(s.isNull());
  EXPECT_EQ(s.c_str(), emptyText());
  s.assignConcat("a", nullptr, "c");
  EXPECT_STREQ(s.c_str(), "ac");
  s.assignConcat("a", "b", "c");
  EXPECT_STREQ(s.c_str(), "abc");

  UTString n1, n2;
  // The + operators differ from assignConcat here: two null operands give the empty value, not
  // null.
  UTString sum = n1 + n2;
  EXPECT_FALSE(sum.isNull());
  EXPECT_EQ(sum.length(), 0);
  EXPECT_FALSE((static_cast<const char *>(nullptr) + n1).isNull());
  EXPECT_STREQ((UTString("ab") + "cd").c_str(), "abcd");
  EXPECT_STREQ(("ab" + UTString("cd")).c_str(), "abcd");
  EXPECT_STREQ((UTString("ab") + UTString("cd")).c_str(), "abcd");
}

TEST_F(UTStringTest, MoveLeavesANullString) {
  UTString a("abc");
  const char *p = a.c_str();
  UTString b(std::move(a));
  // The block changes hands without a copy, so the address stays the same, and the source falls
  // back to the null value instead of keeping a pointer to a block it no longer holds.
  EXPECT_EQ(b.c_str(), p);
  EXPECT_TRUE(a.isNull());  // NOLINT: the moved-from value is defined
  UTString c;
  c = std::move(b);
  EXPECT_EQ(c.c_str(), p);
}

// ---- Sharing and copy-on-write ---------------------------------------------

TEST_F(UTStringTest, CopiesShareAndWritesCopy) {
  UTString a("shared");
  UTString b = a;
  UTString c;
  c = b;
  EXPECT_EQ(a.c_str(), b.c_str());
  EXPECT_EQ(a.c_str(), c.c_str());
  EXPECT_EQ(a.countWord(), 8 + 3 * 32);
  const char *before = a.c_str();

  // Three holders share the block, so b must leave it before writing. Its departure and that of c
  // below bring the count word from 104 down to 40, which is a alone.
  b.append("!");
  EXPECT_NE(b.c_str(), before);
  EXPECT_EQ(a.c_str(), before);
  EXPECT_STREQ(a.c_str(), "shared");
  EXPECT_STREQ(b.c_str(), "shared!");

  c.setCharAt(0, 'S');
  EXPECT_NE(c.c_str(), before);
  EXPECT_STREQ(a.c_str(), "shared");
  EXPECT_STREQ(c.c_str(), "Shared");
  EXPECT_EQ(a.countWord(), 40);

  // A builder shared by two is not appended in place.
  UTString d = b;
  // b's builder has room for one more character, but d would see it. b therefore moves to a new
  // block, and d remains the only holder of the old one: 24 + 32 = 56.
  b.append("?");
  EXPECT_STREQ(d.c_str(), "shared!");
  EXPECT_STREQ(b.c_str(), "shared!?");
  EXPECT_EQ(d.countWord(), 56);
}

TEST_F(UTStringTest, MakeUniqueCopiesEvenForNoOps) {
  UTString s;
  // Index 5 is out of range, so no character changes, but the string is made unique before the
  // range is checked. A caller can thus turn a null string into an empty, non-null one by an edit
  // that does nothing.
  s.setCharAt(5, 'x');
  EXPECT_FALSE(s.isNull());  // the null value was copied into a builder
  EXPECT_EQ(s.countWord(), 56);
  EXPECT_EQ(s.length(), 0);
  const char *p = s.c_str();
  s.erase(0, 1);
  EXPECT_EQ(s.c_str(), p);  // already a builder of its own
}

// ---- Appending ---------------------------------------------------------------

TEST_F(UTStringTest, AppendTable) {
  UTString s;
  // Appends that add no characters return before the string is made unique, so the null value
  // survives all four. This is the opposite of the edits in the previous test.
  s.append(static_cast<const char *>(nullptr));
  s.append("abc", 0);
  s.append("abc", -1);
  s.append('\0');
  EXPECT_TRUE(s.isNull());
  s.append("abc", 2);
  s.append('c');
  s.append(UTString("de"));
  s.append(UTString());
  s.append("f");
  s += "g";
  s += 'h';
  s += UTString("i");
  EXPECT_STREQ(s.c_str(), "abcdefghi");
  EXPECT_EQ(s.length(), 9);
}

TEST_F(UTStringTest, AppendingItselfDoubles) {
  UTString s("ab");
  // The argument is the string being grown, so its length must be taken before writing; a loop
  // that ran to the NUL would chase its own output. The lengths go 2, 4, 8, 16.
  for (int i = 0; i < 3; ++i) s.append(s);
  EXPECT_EQ(s.length(), 16);
  EXPECT_STREQ(s.c_str(), "abababababababab");

  UTString t("xy");
  // The first append makes a builder for n = 5 with 17 text bytes. The later ones reach 8, 10 and
  // 14 characters, each fitting with its NUL, so source and target lie in one block.
  t.append(t.c_str());      // moving case (plain source)
  t.append(t.c_str());      // in place (builder with room)
  t.append(t.c_str() + 1, 2);
  EXPECT_STREQ(t.c_str(), "xyxyxyxyyx");
  t.appendQuoted(t.c_str(), 2);
  EXPECT_STREQ(t.c_str(), "xyxyxyxyyx\"xy\"");

  // A length past the text's NUL: the opening quote written in place over
  // that NUL must not be read back as more text.
  UTString q;
  q.append("a\\b");  // a builder with room for the quoted copy
  const char *block = q.c_str();
  // The requested 100 is cut to the three characters present. Quoting adds one escape and two
  // quotes, 6 in all, so 9 characters and the NUL fit the 15 bytes of a builder made for n = 4.
  q.appendQuoted(q.c_str(), 100);
  EXPECT_EQ(q.c_str(), block);
  EXPECT_STREQ(q.c_str(), "a\\b\"a\\\\b\"");
  // The nine characters hold three backslashes and two quotes, so the quoted form is 9 + 5 + 2 =
  // 16 long. The total of 25 no longer fits, which makes this the moving counterpart of the
  // in-place case.
  q.appendQuotedIfNeeded(q.c_str(), 1000);
  EXPECT_STREQ(q.c_str(), "a\\b\"a\\\\b\"\"a\\\\b\\\"a\\\\\\\\b\\\"\"");
}

TEST_F(UTStringTest, QuotedForms) {
  UTString s("keep");
  // A null argument leaves the string as it was, while an empty one or a length of 0 sets it to
  // null and writes no pair of quotes.
  s.assignQuoted(nullptr);
  EXPECT_STREQ(s.c_str(), "keep");
  s.assignQuoted("");
  EXPECT_TRUE(s.isNull());
  s.assignQuoted("a\\b\"c", 5);
  EXPECT_STREQ(s.c_str(), "\"a\\\\b\\\"c\"");
  s.assignQuoted("abc", 0);
  EXPECT_TRUE(s.isNull());

  // A space and either kind of quote call for quoting, but a tab does not. Empty text adds nothing
  // at all, not even "".
  struct {
    const char *text;
    const char *expect;
  } const ifNeeded[] = {
      {"a b", "\"a b\""}, {"a\tb", "a\tb"}, {"ab", "ab"}, {"it's", "\"it's\""},
      {"q\"", "\"q\\\"\""}, {"", ""},
  };
  for (const auto &c : ifNeeded) {
    UTString t;
    t.appendQuotedIfNeeded(c.text);
    EXPECT_STREQ(t.c_str(), c.expect) << c.text;
  }
  UTString t;
  t.appendQuoted(static_cast<const char *>(nullptr));
  t.appendQuoted("");
  t.appendQuotedIfNeeded(static_cast<const char *>(nullptr));
  EXPECT_TRUE(t.isNull());
  t.appendQuotedIfNeeded("a b c", 3);  // the length limits the scan
  EXPECT_STREQ(t.c_str(), "\"a b\"");
  EXPECT_TRUE(UTString::needsQuoting("x y", 3));
  EXPECT_FALSE(UTString::needsQuoting("x y", 1));
  // The scan ends at the NUL although the length is 4, so the space behind it does not count.
  EXPECT_FALSE(UTString::needsQuoting("x\0 y", 4));
  EXPECT_EQ(UTString::quotedLength("a\\b", 3), 6);
}

TEST_F(UTStringTest, FormattedAppend) {
  UTString s("n=");
  s.appendf("%d,%s,%c", 42, "x", 'y');
  EXPECT_STREQ(s.c_str(), "n=42,x,y");
  EXPECT_EQ(s.length(), 8);
  // An empty result is a valid outcome and leaves text and length alone; it must not be taken for
  // a formatting failure.
  s.appendf("%s", "");
  EXPECT_STREQ(s.c_str(), "n=42,x,y");

  // Longer than the remaining room: moves and still holds everything.
  UTString t;
  t.append("ab");
  const char *block = t.c_str();
  std::string long_text(100, 'z');
  // The builder has 13 text bytes and the output is 102 characters, so the needed size is known
  // only after formatting. The final length is 2 + 102 = 104.
  t.appendf("<%s>", long_text.c_str());
  EXPECT_NE(t.c_str(), block);
  EXPECT_EQ(std::string(t.c_str()), "ab<" + long_text + ">");
  EXPECT_EQ(t.length(), 104);

  // The system's own dialect: 'l' is 32 bits, "I64" marks 64 bits.
  UTString d;
  d.appendf("%ld|%lu|%I64d|%lld", static_cast<int32_t>(-5), static_cast<uint32_t>(4000000000u),
            static_cast<int64_t>(1) << 40, static_cast<long long>(-(1LL << 33)));
  EXPECT_STREQ(d.c_str(), "-5|4000000000|1099511627776|-8589934592");

  UTString u("old");
  u.sprintf("%d", 7);
  EXPECT_STREQ(u.c_str(), "7");
  // sprintf replaces the text, so empty output leaves nothing, and the result is the null value
  // and not an empty one.
  u.sprintf("%s", "");
  EXPECT_TRUE(u.isNull());
}

TEST_F(UTStringTest, FormattingItsOwnText) {
  // In place: a builder with room for the output.
  UTString s;
  s.append("ab");
  const char *block = s.c_str();
  // The arguments end at the very NUL where the output starts. Writing straight there would remove
  // their terminator and make %s read its own output, so the arguments have to be read as they
  // were before the call.
  s.appendf("%s-%s", s.c_str(), s.c_str());
  EXPECT_EQ(s.c_str(), block);
  EXPECT_STREQ(s.c_str(), "abab-ab");
  EXPECT_EQ(s.length(), 7);

  // Moving: a plain value.
  UTString t("cd");
  // Here the text moves to a new block, and both arguments point into the old one, which must stay
  // alive until formatting is done.
  t.appendf("[%s|%s]", t.c_str(), t.c_str() + 1);
  EXPECT_STREQ(t.c_str(), "cd[cd|d]");

  // Replacing by a text made from itself.
  UTString u("uv");
  u.sprintf("<%s%s>", u.c_str(), u.c_str());
  EXPECT_STREQ(u.c_str(), "<uvuv>");

  // Exactly filling the room in place.
  UTString w;
  w.append("a");  // builder for n = 2: 11 text bytes, 10 free after the 'a'
  // One character, nine more and the NUL make exactly 11 bytes, the last size that fits. An
  // off-by-one in the room check would write past the block or move too early.
  w.appendf("%s%s", "123456789", "");
  EXPECT_STREQ(w.c_str(), "a123456789");
  // The same text as source now needs 20 characters and a NUL, so the full builder has to move
  // while it is being read.
  w.appendf("%s", w.c_str());
  EXPECT_STREQ(w.c_str(), "a123456789a123456789");
}

TEST_F(UTStringTest, AppendSpaceReservesAtTheEnd) {
  UTString s("ab");
  // The returned pointer is the old end of the text. The length already includes the three bytes
  // and the terminator is in place, so the caller must fill all of them before the string is read.
  char *p = s.appendSpace(3);
  std::memcpy(p, "cde", 3);
  EXPECT_STREQ(s.c_str(), "abcde");
  EXPECT_EQ(s.length(), 5);
  EXPECT_EQ(s.countWord(), 56);
  p = s.appendSpace(0);
  EXPECT_EQ(p, s.c_str() + 5);
}

// ---- Editing -----------------------------------------------------------------

struct EditCase {
  const char *start;
  int pos, count;
  const char *text;  // nullptr: erase, otherwise replace
  const char *expect;
};

TEST_F(UTStringTest, EraseAndReplaceTable) {
  // A count of -1 means up to the end, and larger counts are cut there; -2 or a negative position
  // changes nothing. A position equal to the length can still take an insertion ("abc", 3, 0, "d"
  // gives "abcd"), but one past it cannot.
  const EditCase cases[] = {
      {"abcd", 1, -1, nullptr, "a"},      {"abcd", 1, 10, nullptr, "a"},
      {"abcd", 1, 2, nullptr, "ad"},      {"abcd", 4, 1, nullptr, "abcd"},
      {"abcd", 0, 0, nullptr, "abcd"},    {"abcd", -1, 1, nullptr, "abcd"},
      {"abcd", 1, -2, nullptr, "abcd"},   {"abcd", 3, 1, nullptr, "abc"},
      {"abc", 1, 1, "XYZ", "aXYZc"},      {"abc", 3, 0, "d", "abcd"},
      {"abc", 0, 3, "", "", },            {"abc", 4, 0, "d", "abc"},
      {"abc", -1, 0, "d", "abc"},         {"abc", 1, 5, "Q", "aQ"},
      {"abc", 0, 1, "xy", "xybc"},        {"abc", 1, 2, "X", "aX"},
      {"abc", 1, -1, "Z", "aZ"},          {"abc", 0, 0, nullptr, "abc"},
  };
  for (const EditCase &c : cases) {
    UTString s(c.start);
    UTString other = s;  // another holder sees no change
    if (c.text)
      s.replace(c.pos, c.count, c.text);
    else
      s.erase(c.pos, c.count);
    EXPECT_STREQ(s.c_str(), c.expect) << c.start << " " << c.pos << "," << c.count;
    EXPECT_EQ(s.length(), static_cast<int>(std::strlen(c.expect)));
    EXPECT_STREQ(other.c_str(), c.start);
  }
}

TEST_F(UTStringTest, ReplaceWithItsOwnText) {
  UTString s;
  s.append("abc");  // builder with room: grows in place
  // Opening the gap at 1 shifts "bc" to the right, and the source lies in those same bytes. It has
  // to be read as it was before the shift: "a" + "abc" + "bc".
  s.replace(1, 0, s.c_str());
  EXPECT_STREQ(s.c_str(), "aabcbc");
  UTString t("abcdef");
  t.replace(0, 4, t.c_str() + 4);
  EXPECT_STREQ(t.c_str(), "efef");
}

TEST_F(UTStringTest, CharacterEdits) {
  UTString s("abc");
  // Writing a NUL cuts the string there, and the stored length must follow. Position 1 is then the
  // end, which is why the next call finds no character and returns 0.
  EXPECT_EQ(s.replaceCharAt(1, '\0'), 'b');
  EXPECT_STREQ(s.c_str(), "a");
  EXPECT_EQ(s.length(), 1);
  EXPECT_EQ(s.replaceCharAt(1, 'x'), 0);
  EXPECT_EQ(s.replaceCharAt(-1, 'x'), 0);
  s.setCharAt(0, 'z');
  EXPECT_STREQ(s.c_str(), "z");
  // This append shows that the end really moved: with a stale end the new text would land behind
  // the NUL and stay invisible.
  s.append("yx");
  EXPECT_STREQ(s.c_str(), "zyx");
}

TEST_F(UTStringTest, ResetPlain) {
  UTString s("old");
  UTString keep = s;
  // The string lets go of the shared block and gets a plain one of 8 + 5 + 1 bytes, which reads as
  // empty until the caller writes. The terminator for the full length is already there, since only
  // five bytes are copied in.
  char *p = s.resetPlain(5);
  EXPECT_EQ(s.countWord(), 40);
  EXPECT_EQ(s.length(), 0);
  std::memcpy(p, "hello", 5);
  EXPECT_STREQ(s.c_str(), "hello");
  EXPECT_STREQ(keep.c_str(), "old");
  EXPECT_EQ(alloc().lastSize(), 8u + 5 + 1);
}

// ---- Queries -----------------------------------------------------------------

TEST_F(UTStringTest, SubstrTable) {
  UTString abc("abc");
  struct {
    int pos, count;
    const char *expect;  // nullptr: null
    bool shares;
  } const cases[] = {
      {0, 0, nullptr, false}, {3, 1, nullptr, false}, {-1, 1, nullptr, false},
      {0, -1, "abc", true},   {0, 3, "abc", true},    {0, 7, "abc", true},
      {1, 1, "b", false},     {1, -2, nullptr, false}, {1, -1, "bc", false},
      {1, 9, "bc", false},    {0, 2, "ab", false},    {2, 1, "c", false},
  };
  for (const auto &c : cases) {
    UTString r = abc.substr(c.pos, c.count);
    if (!c.expect) {
      EXPECT_TRUE(r.isNull()) << c.pos << "," << c.count;
      continue;
    }
    EXPECT_STREQ(r.c_str(), c.expect) << c.pos << "," << c.count;
    EXPECT_EQ(r.sharesWith(abc), c.shares) << c.pos << "," << c.count;
  }
}

TEST_F(UTStringTest, SearchTable) {
  UTString s("banana");
  EXPECT_EQ(s.rfind("a", -1), 5);
  // The second argument of rfind bounds where a match may end, not where it may start: "ana"
  // within 5 is found at 1, because the one at 3 ends at 6. A bound above the length finds
  // nothing, and -1 stands for the whole text.
  EXPECT_EQ(s.rfind("an", 3), 1);
  EXPECT_EQ(s.rfind("x", -1), -1);
  EXPECT_EQ(s.rfind("ana", 6), 3);
  EXPECT_EQ(s.rfind("ana", 5), 1);
  EXPECT_EQ(s.rfind("banana", 5), -1);
  EXPECT_EQ(s.rfind("a", 7), -1);
  EXPECT_EQ(s.rfind("", -1), 6);
  EXPECT_EQ(s.find('a', 0), 1);
  EXPECT_EQ(s.find('a', 2), 3);
  EXPECT_EQ(s.find('z', 0), -1);
  EXPECT_EQ(s.find('a', 99), -1);
  EXPECT_EQ(s.find("na", 0), 2);
  EXPECT_EQ(s.find("na", 3), 4);
  EXPECT_EQ(s.find("nab", 0), -1);
  EXPECT_EQ(s.find(static_cast<const char *>(nullptr), 0), -1);
}

TEST_F(UTStringTest, CopyOutTable) {
  UTString s("abcd");
  struct {
    int count, pos;
    int copied;
    const char *bytes;
  } const cases[] = {
      {-1, 0, 5, "abcd\0"}, {-1, 2, 3, "cd\0"}, {2, 1, 2, "bc"},
      {10, 1, 4, "bcd\0"},  {0, 0, 0, ""},      {-1, 4, 1, "\0"},
  };
  for (const auto &c : cases) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(s.copyOut(buf, c.count, c.pos), c.copied);
    EXPECT_EQ(std::memcmp(buf, c.bytes, c.copied), 0);
    EXPECT_EQ(buf[c.copied], '#');  // nothing beyond the count
  }
}

TEST_F(UTStringTest, CompareOrdering) {
  // Only the sign of a comparison is fixed.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  struct {
    const char *a, *b;
    int sign;
  } const cases[] = {
      {"\x80", "a", -1}, {"a\x80", "aa", 1}, {"", "", 0},  {nullptr, "", 0},
      {"a", "", 1},      {"abc", "abd", -1}, {"b", "a", 1}, {"same", "same", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sign(UTString::compare(c.a, c.b)), c.sign) << (c.a ? c.a : "NULL");
    // Swapping the arguments must flip the sign, or a sort built on this comparison would be
    // inconsistent.
    EXPECT_EQ(sign(UTString::compare(c.b, c.a)), -c.sign);
  }
  UTString a("a"), aa("aa"), hi("\x80");
  EXPECT_TRUE(hi < a);
  EXPECT_TRUE(aa < UTString("a\x80"));
  EXPECT_FALSE(a < static_cast<const char *>(nullptr));
  EXPECT_TRUE(a < "b");
  EXPECT_TRUE(a != aa);
  EXPECT_TRUE(a == "a");
  EXPECT_TRUE("a" == a);
  EXPECT_TRUE(a != "b");
  EXPECT_EQ(UTString::compare(a, aa) < 0, true);
  EXPECT_EQ(UTString::compare(a, static_cast<const char *>(nullptr)) > 0, true);
}

TEST_F(UTStringTest, HashTable) {
  struct {
    const char *text;
    int n, expect;
  } const cases[] = {
      {"abc", 1000, 499},
      {"", 7, 0},
      {"the quick brown fox jumps", 997, 635},
      {"\xff\xfe\x80zz", 65536, 26650},
      {"abcdefghijklmnop", 2147483647, 196715280},
  };
  for (const auto &c : cases) EXPECT_EQ(UTString::hash(c.text, c.n), c.expect) << c.text;
  EXPECT_EQ(UTString("abc").hash(1000), 499);
}

TEST_F(UTStringTest, WordWrapTable) {
  struct {
    const char *text;
    int width;
    const char *prefix, *indent;
    const char *expect;
    int breaks;
  } const cases[] = {
      {"aaa bbb ccc ddd", 8, "", "  ", "aaa\n  bbb\n  ccc\n  ddd", 3},
      {"aaa bbb ccc ddd", 10, "> ", "..", "> aaa\n..bbb\n..ccc ddd", 2},
      {"abcdefghij klm", 5, "", "", "abcdefghij\nklm", 1},
      {"one\ntwo three", 40, "", "  ", "one\n  two three", 1},
      {"short", 40, "", "", "short", 0},
      {"", 10, "p:", "", "p:", 0},
  };
  for (const auto &c : cases) {
    UTString s(c.text);
    // Starting at -1 shows that the count is written even when there are no breaks.
    int breaks = -1;
    UTString w = s.wordWrap(c.width, c.prefix, c.indent, &breaks);
    EXPECT_STREQ(w.c_str(), c.expect) << c.text;
    EXPECT_EQ(breaks, c.breaks) << c.text;
    s.wordWrapInPlace(c.width, c.prefix, c.indent, nullptr);
    EXPECT_STREQ(s.c_str(), c.expect) << c.text;
  }
  EXPECT_TRUE(UTString().wordWrap(10, nullptr, nullptr, nullptr).isNull());
}

}  // namespace
