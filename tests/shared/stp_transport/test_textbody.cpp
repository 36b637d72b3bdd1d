/*
 * Checks the text form of message bodies from both sides: writers against the exact characters
 * they produce, readers against hand-written text, well formed or not. Several tests are tables
 * whose rows pair a text with a lambda and the expected outcome. The readers of a message share
 * one cursor, so what a lookup finds depends on the calls before it. Entering a record or array
 * stores a way back in the caller's pointer, and leaving hands it back, innermost scope first,
 * also when the entering failed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"
#include "stp_test_util.h"
#include "support/alloc_count.h"
#include "support/message_capture.h"
#include "support/take.h"

namespace {

using h7ftest::asReceived;

// The write offset counts from the start of the message, so the 44 header bytes are taken off both
// the pointer and the length. This holds only for messages with the plain 44-byte header, which
// the ones built here have.
std::string body(const STPMessage &m) {
  return std::string(reinterpret_cast<const char *>(m.getStart()) + 44, m.getWriteOffset() - 44);
}

// forText hands over a heap object, which the unique_ptr takes.
std::unique_ptr<STPMessage> reading(const char *text) { return std::unique_ptr<STPMessage>(STPMessage::forText(text)); }

class TextBodyTest : public h7ftest::AllocCheckedTest {};

// The expected texts are compared as whole strings, blanks included, because the blanks separate
// the fields for the reader. NULL and empty strings differ on the wire: null without quotes
// against a pair of quotes. Quote, backslash and newline are escaped in a quoted string, while
// carriage return and tab go out as they are; a raw string escapes nothing.
TEST_F(TextBodyTest, WritersProduceTheWireForms) {
  struct Case {
    const char *name;
    std::function<void(STPMessage &)> write;
    const char *text;
  };
  const Case cases[] = {
      {"word", [](STPMessage &m) { m.putAsciiWord("target_read"); }, "target_read "},
      {"NULL word", [](STPMessage &m) { m.putAsciiWord(nullptr); }, " "},
      {"32-bit number", [](STPMessage &m) { m.putAsciiInt("block", 5); }, "block:0x5 "},
      {"32-bit all ones", [](STPMessage &m) { m.putAsciiInt("v", 0xffffffff); }, "v:0xffffffff "},
      {"64-bit 5", [](STPMessage &m) { m.putAsciiInt64("bi", 5); }, "bi:0x000000005 "},
      {"64-bit 2^32", [](STPMessage &m) { m.putAsciiInt64("bi", 1ull << 32); }, "bi:0x100000000 "},
      {"bare numbers", [](STPMessage &m) {
         // The 32-bit form has no leading zeros. The 64-bit form is the high half without padding
         // and then eight digits for the low half, so 0xc3f88000 becomes 0x0c3f88000 and 2^32
         // becomes 0x100000000.
         m.putAsciiUInt(0x1f);
         m.putAsciiUInt64(0xc3f88000);
       }, "0x1f 0x0c3f88000 "},
      {"token", [](STPMessage &m) { m.putAsciiToken("name", "server"); }, "name:server "},
      {"NULL token", [](STPMessage &m) { m.putAsciiToken("name", nullptr); }, "name: "},
      {"quoted with escapes", [](STPMessage &m) { m.putAsciiString("str", "a\"b\\c\nd\r\t"); },
       "str:\"a\\\"b\\\\c\\nd\r\t\" "},
      {"NULL string", [](STPMessage &m) { m.putAsciiString("str", nullptr); }, "str:null "},
      {"empty string", [](STPMessage &m) { m.putAsciiString("str", ""); }, "str:\"\" "},
      {"raw string", [](STPMessage &m) { m.putAsciiRawString("fmt", "a:%num% \\n"); }, "fmt:\"a:%num% \\n\" "},
      {"record", [](STPMessage &m) {
         // The field ends in a blank and the closing brace brings one of its own, which is why two
         // stand before "}".
         m.beginAsciiRecord("einfo");
         m.putAsciiInt("id", 0);
         m.putAsciiString("str", nullptr);
         m.endAsciiRecord();
       }, "einfo:{ id:0x0 str:null  } "},
      {"address record", [](STPMessage &m) {
         m.beginAsciiRecord("addr");
         m.putAsciiUInt64(0x1000);
         m.endAsciiRecord();
       }, "addr:{ 0x000001000  } "},
      {"counted array", [](STPMessage &m) {
         // The count stands before the bracket and is written from the argument, not taken from
         // the elements that follow. With -1 the parentheses are left out altogether.
         m.beginAsciiArray("data", 2);
         m.putAsciiUInt(1);
         m.putAsciiUInt(2);
         m.endAsciiArray();
       }, "data:(0x2 )[ 0x1 0x2  ] "},
      {"empty counted array", [](STPMessage &m) {
         m.beginAsciiArray("tags", 0);
         m.endAsciiArray();
       }, "tags:(0x0 )[  ] "},
      {"array without a count", [](STPMessage &m) { m.beginAsciiArray("data", -1); }, "data:[ "},
      {"anonymous array and record", [](STPMessage &m) {
         m.beginAsciiArray(1);
         m.beginAsciiRecord();
         m.endAsciiRecord();
         m.endAsciiArray();
       }, "(0x1 )[ {  }  ] "},
      {"text and bytes", [](STPMessage &m) {
         // These two add no separator. putAsciiBytes takes 2 of the 3 characters of "xyz", and a
         // zero byte inside the given length adds nothing.
         m.putAsciiText("raw ");
         m.putAsciiText("");
         m.putAsciiBytes("xyz", 2);
         m.putAsciiBytes("", 1);
       }, "raw xy"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, 0, 0, 1);
    c.write(m);
    EXPECT_EQ(c.text, body(m));
  }
}

TEST_F(TextBodyTest, NamedMessageKeepsItsTextTerminated) {
  std::unique_ptr<STPMessage> m(STPMessage::withName("get_rank"));
  EXPECT_EQ(44, m->hdrLen);
  EXPECT_EQ(0, m->type);
  // The comparison reads up to a zero byte, so it also shows that the name and its blank are
  // terminated inside the message.
  EXPECT_STREQ("get_rank ", reinterpret_cast<const char *>(m->getStart()) + 44);
}

// Numbers take a sign and a lower-case 0x; other digits are decimal, so 010 is 10 and 0X10 stops
// after its 0. Values too wide keep their low bits: 0x100000005 gives 5 in 32 bits. For strings,
// an unknown escape such as \t loses its backslash and keeps the letter, a missing closing quote
// ends the string at the end of the text, and a value without quotes reads as NULL.
TEST_F(TextBodyTest, NumbersAndStringsReadBack) {
  struct Case {
    const char *text;
    std::function<std::string(STPMessage &)> read;
    const char *result;
  };
  // Widened to 64 bits so that both readers can share it without losing sign or size.
  auto num = [](int64_t v) { return std::to_string(v); };
  const Case cases[] = {
      {"v:-0x10 ", [&](STPMessage &m) { return num(m.getAsciiInt("v")); }, "-16"},
      {"v:+7 ", [&](STPMessage &m) { return num(m.getAsciiInt("v")); }, "7"},
      {"v:010 ", [&](STPMessage &m) { return num(m.getAsciiInt("v")); }, "10"},
      {"v:0X10 ", [&](STPMessage &m) { return num(m.getAsciiInt("v")); }, "0"},
      {"v:0xFfFf ", [&](STPMessage &m) { return num(m.getAsciiInt("v")); }, "65535"},
      {"v:0x100000005 ", [&](STPMessage &m) { return num(m.getAsciiInt("v")); }, "5"},
      {"v:0xffffffff ", [&](STPMessage &m) { return num(m.getAsciiInt64("v")); }, "4294967295"},
      {"v:0x1ffffffffffffffff ", [&](STPMessage &m) { return num(m.getAsciiInt64("v")); }, "-1"},
      {"v:0x5 ", [&](STPMessage &m) { return num(m.getAsciiInt("w")); }, "0"},
      {"s:\"a\\\"b\\\\c\\nd\\te\" ", [](STPMessage &m) { return h7ftest::take(m.getAsciiString("s")); },
       "a\"b\\c\nd" "te"},
      {"s:null ", [](STPMessage &m) { return h7ftest::take(m.getAsciiString("s")); }, "<null>"},
      {"s:\"\" ", [](STPMessage &m) { return h7ftest::take(m.getAsciiString("s")); }, ""},
      {"s:bare ", [](STPMessage &m) { return h7ftest::take(m.getAsciiString("s")); }, "<null>"},
      {"s:\"unterminated", [](STPMessage &m) { return h7ftest::take(m.getAsciiString("s")); }, "unterminated"},
      {"s:\"ends in \\", [](STPMessage &m) { return h7ftest::take(m.getAsciiString("s")); }, "ends in \\"},
      {"name:server x:1 ", [](STPMessage &m) {
         // The token is a pointer into the message and is not terminated, so the length has to be
         // used. Reading x afterwards shows that the cursor went past the token.
         int n;
         const char *t = m.getAsciiToken("name", &n);
         return std::string(t, n) + "/" + std::to_string(m.getAsciiInt("x"));
       }, "server/1"},
      {"name: vstamp:\"1\" ", [](STPMessage &m) {
         // An empty token has length 0 and must not swallow the field that follows its blank.
         int n;
         m.getAsciiToken("name", &n);
         std::string s = std::to_string(n);
         return s + "/" + h7ftest::take(m.getAsciiString("vstamp"));
       }, "0/1"},
      {"fmt:\"a:%num% | b:%str% \" n:2 ", [](STPMessage &m) {
         // The blanks, colons and bars inside the quotes belong to the value; the field n is found
         // only if the reader stops at the closing quote.
         int n;
         const char *t = m.getAsciiRawString("fmt", &n);
         return std::string(t, n) + "/" + std::to_string(m.getAsciiInt("n"));
       }, "a:%num% | b:%str% /2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    auto m = reading(c.text);
    EXPECT_EQ(c.result, c.read(*m));
  }
}

TEST_F(TextBodyTest, StringsRoundTripThroughTheWire) {
  // The text with a backslash followed by n must come back as two characters and not as a newline,
  // and NULL must stay distinct from the empty string.
  const char *texts[] = {"plain", "", "new\nline", "quote\"d", "back\\slash", "\r\t mixed \\n \"", nullptr};
  for (const char *t : texts) {
    SCOPED_TRACE(t ? t : "NULL");
    STPMessage out(1, 2, STP_MSG_TEXT, 0, 0, 0, 0, 1);
    out.putAsciiString("s", t);
    // A second field behind the string shows that the reader finds its true end, whatever quotes
    // and backslashes it holds.
    out.putAsciiInt("after", 9);
    auto in = asReceived(out);
    auto got = h7ftest::takeText(in->getAsciiString("s"));
    if (t) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(t, *got);
    } else {
      EXPECT_FALSE(got.has_value());
    }
    EXPECT_EQ(9, in->getAsciiInt("after"));
  }
}

// A lookup searches forward from the cursor. Only a field that stands right at the cursor is
// consumed; one found further on leaves the cursor where it was, so the fields skipped over can
// still be read.
TEST_F(TextBodyTest, FieldsAreFoundInAnyOrderButConsumedInOrder) {
  auto m = reading("a:0x1 b:0x2 c:0x3 ");
  // The last first: found, and the earlier ones stay findable.
  EXPECT_EQ(3, m->getAsciiInt("c"));
  EXPECT_EQ(1, m->getAsciiInt("a"));
  EXPECT_EQ(2, m->getAsciiInt("b"));
  auto n = reading("a:0x1 b:0x2 c:0x3 ");
  EXPECT_EQ(1, n->getAsciiInt("a"));
  EXPECT_EQ(2, n->getAsciiInt("b"));
  // a was consumed in order: a second lookup does not go back for it.
  EXPECT_EQ(0, n->getAsciiInt("a"));
  // The failed lookup of a did not move the cursor either, so c is still there.
  EXPECT_EQ(3, n->getAsciiInt("c"));
  // A prefix of a name is not the name.
  auto p = reading("target_readarray8:0x1 target_read:0x2 ");
  // target_readarray8 begins with the wanted name, so the match has to include the colon behind
  // it.
  EXPECT_EQ(2, p->getAsciiInt("target_read"));
}

TEST_F(TextBodyTest, WordsRecordsAndArrays) {
  auto m = reading("target_read ti:0x000000010 address:{ 0x0c3f88000  } "
                   "arch:{ count:0x2 data:(0x2 )[ 0x5 0x6  ]  } einfo_set:0x1 ");
  int n;
  const char *w = m->peekAsciiWord(&n);
  EXPECT_EQ("target_read", std::string(w, n));
  // Peeking leaves the cursor at the start of the body; the read below moves it by 12, the 11
  // letters of target_read and one blank.
  EXPECT_EQ(m->getAsciiBody(), m->getAsciiCursor());
  w = m->readAsciiWord(&n);
  EXPECT_EQ("target_read", std::string(w, n));
  EXPECT_EQ(m->getAsciiBody() + 12, m->getAsciiCursor());  // past the name and its blank
  EXPECT_EQ(0x10, m->getAsciiInt64("ti"));
  const char *saved;
  ASSERT_NE(nullptr, m->enterAsciiRecord(&saved, "address"));
  // The element in the braces has no name, so it is parsed at the cursor and not looked up.
  EXPECT_EQ(0xc3f88000ll, m->parseAsciiInt64());
  m->leaveAsciiRecord(saved);
  ASSERT_NE(nullptr, m->enterAsciiRecord(&saved, "arch"));
  EXPECT_EQ(2, m->getAsciiInt("count"));
  // The nested array needs its own variable: saved still holds the way out of the record around
  // it.
  const char *arraySaved;
  EXPECT_EQ(2, m->enterAsciiArray(&arraySaved, "data"));
  EXPECT_EQ(5, m->parseAsciiInt());
  EXPECT_EQ(6, m->parseAsciiInt());
  // The closing bracket bounds the parse. Without that the next number, the 0x1 of einfo_set,
  // could be taken for an element.
  EXPECT_EQ(0, m->parseAsciiInt());  // past the last element: nothing
  m->leaveAsciiArray(arraySaved);
  m->leaveAsciiRecord(saved);
  EXPECT_EQ(1, m->getAsciiInt("einfo_set"));
}

TEST_F(TextBodyTest, RecordsLeftUnreadAndMissingFields) {
  // Leaving an unread record has to skip its nested record, the array and the brace inside quotes,
  // which closes nothing.
  auto m = reading("r:{ x:0x1 y:{ z:\"}\" } w:[ 0x1 ] } after:0x7 ");
  const char *saved;
  m->enterAsciiRecord(&saved, "r");
  m->leaveAsciiRecord(saved);
  EXPECT_EQ(7, m->getAsciiInt("after"));

  auto missing = reading("a:0x1 b:0x2 ");
  const char *s2;
  EXPECT_EQ(nullptr, missing->enterAsciiRecord(&s2, "nothere"));
  // The field a exists, but a scope that could not be entered is treated as empty, so its reads
  // cannot pick up fields of the surrounding text. Leaving restores the position from before.
  EXPECT_EQ(0, missing->getAsciiInt("a"));  // inside the failed scope nothing is found
  missing->leaveAsciiRecord(s2);
  EXPECT_EQ(1, missing->getAsciiInt("a"));
  EXPECT_EQ(2, missing->getAsciiInt("b"));

  auto empty = reading("");
  EXPECT_EQ(0, empty->getAsciiInt("x"));
  EXPECT_EQ(nullptr, empty->findAsciiField("x"));
  int n;
  // The comma operator makes the read happen before n is looked at.
  EXPECT_EQ(0, (empty->readAsciiWord(&n), n));
}

// Without a count the array reports 0, whether or not it has elements. An empty one passes
// silently, while one with elements raises a warning but is still entered, so its elements can be
// parsed.
TEST_F(TextBodyTest, ArraysWithoutCounts) {
  {
    h7ftest::MessageCapture capture;
    auto m = reading("data:[  ] next:0x3 ");
    const char *saved;
    EXPECT_EQ(0, m->enterAsciiArray(&saved, "data"));
    m->leaveAsciiArray(saved);
    EXPECT_EQ(3, m->getAsciiInt("next"));
    EXPECT_EQ("", capture.joined());
  }
  {
    h7ftest::MessageCapture capture;
    auto m = reading("data:[ 0x9 ] ");
    const char *saved;
    EXPECT_EQ(0, m->enterAsciiArray(&saved, "data"));
    EXPECT_EQ("W:unspecified stp ascii array size", capture.joined());
    EXPECT_EQ(9, m->parseAsciiInt());  // the cursor is inside the array
  }
}

// A count from the peer never exceeds the characters after it, also when
// the array cannot be entered, so that a caller sizing storage by it stays
// within the size of the text.
TEST_F(TextBodyTest, ArrayCountsStayWithinTheText) {
  // The third row shows the limit: behind the bracket stand the five characters " 0x1 " and the
  // four zero bytes that end the body, so a claimed 0x7fffffff is cut to 9. A count that fits is
  // returned unchanged.
  struct Case {
    const char *text;
    int count;
  } cases[] = {
      // At most the bytes left after the count, the body's zero word included.
      {"x:(0x7fffffff ~ 0x1 ", 4 + 4},  // no "[" after the count
      {"x:(0x3 ) y ", 3},
      {"x:(0x7fffffff )[ 0x1 ", 5 + 4},  // entered
      {"x:(0x2 )[ 0x1 0x2 ] ", 2},
      {"x:(0xffffffff )[ 0x1 ", -1},  // a negative count asks for no storage
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    auto m = reading(c.text);
    const char *saved;
    EXPECT_EQ(c.count, m->enterAsciiArray(&saved, "x"));
    m->leaveAsciiArray(saved);
  }
}

// Both walks move on without the values being read. For each field, value points behind the colon
// and name at its first letter, so the difference gives "id:" with the colon. Leaving the record
// puts the cursor behind its brace, ready for the next element.
TEST_F(TextBodyTest, WalkingFieldsAndElements) {
  auto m = reading("{ id:0x1 name:alpha } { id:0x2 name:beta } ");
  std::string seen;
  while (m->nextAsciiElement()) {
    const char *saved;
    m->enterAsciiRecord(&saved);
    const char *name;
    while (const char *value = m->nextAsciiField(&name)) seen += std::string(name, value - name) + "|";
    m->leaveAsciiRecord(saved);
  }
  EXPECT_EQ("id:|name:|id:|name:|", seen);
}

TEST_F(TextBodyTest, HostileTextNeverReadsPastTheEnd) {
  // Skipping a value of this depth by recursion would take one call per bracket, 200000 here,
  // which can exhaust the stack.
  std::string deep(200000, '{');
  std::string deepArrays;
  for (int i = 0; i < 100000; ++i) deepArrays += "[ ";
  const std::string cases[] = {
      "r:{ a:0x1 b:{ c:0x2 ",  // brackets never closed
      "s:\"never closed",
      "x:(0x5 ",
      "x:(0xffffffff )[ 0x1 ",
      "a " + deep,
      "a:" + deepArrays,
      "no colon anywhere at all",
      "}}}]]] a:0x1",
      ":0x5 : :: ",
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    h7ftest::MessageCapture capture;
    auto m = reading(text.c_str());
    // Each text goes through the same calls, whether or not it has the fields, so the failure path
    // of each reader runs too. The scopes are still left in reverse order of entering.
    const char *saved, *inner;
    int n;
    m->getAsciiInt("a");
    m->enterAsciiRecord(&saved, "r");
    m->getAsciiInt("c");
    int count = m->enterAsciiArray(&inner, "x");
    EXPECT_LE(count, static_cast<int>(text.size()));
    for (int i = 0; i < 3; ++i) m->parseAsciiInt();
    m->leaveAsciiArray(inner);
    m->leaveAsciiRecord(saved);
    gen_free_hook(m->getAsciiString("s"));
    m->getAsciiToken("", &n);
    m->skipAsciiValue(m->getAsciiBody());
    // The 4 allows for the zero word that ends the body; the cursor may reach its end but not go
    // beyond.
    EXPECT_LE(m->getAsciiCursor(), m->getAsciiBody() + text.size() + 4);
  }
}

}  // namespace
