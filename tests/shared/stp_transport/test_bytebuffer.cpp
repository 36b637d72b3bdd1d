/*
 * Pins how ByteBuffer lays out, reads and converts bytes, largely through tables whose rows pair a
 * lambda with its expected outcome. A writer row is judged by the bytes up to the write cursor and
 * by the exact capacity, a reader row by a result string and the final read cursor. The
 * low-word-first setting is applied before the lambda runs, since it decides the word order of
 * 64-bit values and whether arrays carry a width byte. Further tests cover cursor moves, a round
 * trip, element conversion, and text that is appended in pieces and taken out as lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_bytebuffer.h"
#include "support/alloc_count.h"
#include "support/take.h"
#include "stp_test_util.h"

namespace {

using h7ftest::fromHex;
using h7ftest::hexOf;

// Stops at the write cursor, so bytes that a positioned writer stores beyond it do not show here.
std::string written(const ByteBuffer &b) { return hexOf(b.getStart(), b.getWriteOffset()); }

// ---- Writers -------------------------------------------------------------------

struct WriteCase {
  const char *name;
  int initialCapacity;
  bool lowWordFirst;
  std::function<void(ByteBuffer &)> ops;
  const char *bytes;  // everything up to the write cursor, hex
  int capacity;       // exact capacity afterwards
};

class ByteBufferTest : public h7ftest::AllocCheckedTest {};

TEST_F(ByteBufferTest, WritersLayOutBytesAndGrowExactly) {
  const uint16_t u16s[] = {1, 2};
  const uint8_t u8s[] = {0x0a, 0x0b, 0x0c};
  const uint64_t u64s[] = {0x0000000100000002ull};
  const uint32_t u32s[] = {7, 8};
  // The capacities follow from the request, which is the size plus room for alignment: 4 + 3 = 7
  // for a u32, 1 for a u8. An empty buffer grows to the request plus 14, giving 21 and 15. A
  // buffer of capacity c grows to 2c plus the request, as in 2 * 8 + 7 = 23. A first putU64 also
  // ends at 21, because it asks for one word at a time.
  const WriteCase cases[] = {
      {"first putU32 of an empty buffer", 0, false, [](ByteBuffer &b) { b.putU32(0x11223344); },
       "44332211", 21},
      {"gap before a word", 0, false,
       [](ByteBuffer &b) {
         // The word is aligned to offset 4 and the three skipped bytes are written as zeros. Both
         // writes fit in the 15 bytes that the first one brought.
         b.putU8(1);
         b.putU32(0xaabbccdd);
       },
       "01000000ddccbbaa", 15},
      {"u16 on an even offset", 0, false,
       [](ByteBuffer &b) {
         b.putU8(1);
         b.putU16(0x0203);
       },
       "01000302", 15},
      {"u64 high word first", 0, false, [](ByteBuffer &b) { b.putU64(0x0000000100000002ull); },
       "0100000002000000", 21},
      {"u64 low word first", 0, true, [](ByteBuffer &b) { b.putU64(0x0000000100000002ull); },
       "0200000001000000", 21},
      {"u64 only 4-aligned", 0, false,
       [](ByteBuffer &b) {
         // A 64-bit value is aligned to 4, not 8, so it follows the first word without a gap and
         // the total is 12 bytes.
         b.putU32(9);
         b.putU64(0x0000000300000004ull);
       },
       "090000000300000004000000", 21},
      {"NULL string", 0, false, [](ByteBuffer &b) { b.putString(nullptr); }, "00000000", 21},
      {"counted string then a word", 0, false,
       [](ByteBuffer &b) {
         // The count of 3 includes the NUL. The string ends at offset 7, and the padding byte
         // behind it comes from aligning the next word.
         b.putString("ab");
         b.putU32(5);
       },
       "0300000061620000" "05000000", 21},
      {"full buffer grows to 2c + 7", 8, false,
       [](ByteBuffer &b) {
         // Two words fill the 8 bytes exactly, so it is the third that makes the buffer grow.
         b.putU32(1);
         b.putU32(2);
         b.putU32(3);
       },
       "010000000200000003000000", 23},
      {"text without count or NUL", 0, false, [](ByteBuffer &b) { b.putText("hi"); }, "6869", 16},
      {"bytes carry a width with lowWordFirst", 0, true,
       [&](ByteBuffer &b) { b.putArray(u8s, 3, 1); }, "010a0b0c", 15},
      {"u16 array with width byte and gap", 0, true, [&](ByteBuffer &b) { b.putArray(u16s, 2, 2); },
       "0200" "01000200", 15},
      {"u16 array without width byte", 0, false, [&](ByteBuffer &b) { b.putArray(u16s, 2, 2); },
       "01000200", 19},
      {"8-byte elements high word first", 0, false, [&](ByteBuffer &b) { b.putArray(u64s, 1, 8); },
       "0100000002000000", 29},
      {"8-byte elements low word first", 0, true, [&](ByteBuffer &b) { b.putArray(u64s, 1, 8); },
       "08000000" "0200000001000000", 45},
      {"odd width writes zeros", 0, false, [&](ByteBuffer &b) { b.putArray(u8s, 1, 3); }, "000000",
       19},
      {"counted array", 0, false, [&](ByteBuffer &b) { b.putCountedArray(u32s, 2, 4); },
       "020000000700000008000000", 21},
      {"positioned word leaves the write cursor", 0, false,
       [](ByteBuffer &b) {
         // These writes leave the write cursor at 9. The positioned word is aligned from 1 to 4
         // and fills bytes 4 to 7, so at ends as 8. The ee that still closes the output shows that
         // the cursor did not move.
         b.putU32(0);
         b.putU32(0);
         b.putU8(0xee);
         int at = 1;
         b.putU32At(&at, 0x55);
         EXPECT_EQ(8, at);
       },
       "0000000055000000ee", 21},
      {"positioned word past the capacity grows", 0, false,
       [](ByteBuffer &b) {
         // Offset 30 is aligned to 32 and the word ends at 36, so the capacity becomes 36 + 14 =
         // 50. The write cursor is still 0, hence the empty expected string and the direct look at
         // byte 32.
         int at = 30;
         b.putU32At(&at, 1);
         EXPECT_EQ(36, at);
         EXPECT_EQ(0x01, b.getStart()[32]);
       },
       "", 50},
      {"positioned array", 0, false,
       [&](ByteBuffer &b) {
         // The ff bytes show exactly what the array replaces, bytes 2 to 5. Offset 2 already suits
         // 2-byte elements, and no width byte is written while low-word-first is off.
         b.putU32(0xffffffff);
         b.putU32(0xffffffff);
         b.putU32(0xffffffff);
         int at = 2;
         b.putArrayAt(&at, u16s, 2, 2);
         EXPECT_EQ(6, at);
       },
       "ffff01000200ffffffffffff", 21},
      {"expand LF", 0, false,
       [](ByteBuffer &b) {
         // Each LF gets a CR in front of it: 4 bytes become 6, the value returned. They still fit
         // the 4 + 14 = 18 bytes that putText allocated.
         b.putText("a\nb\n");
         EXPECT_EQ(6, b.expandLF(0));
       },
       "610d0a620d0a", 18},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer b(c.initialCapacity);
    b.setLowWordFirst(c.lowWordFirst);
    c.ops(b);
    EXPECT_EQ(c.bytes, written(b));
    EXPECT_EQ(c.capacity, b.getCapacity());
  }
}

TEST_F(ByteBufferTest, ConstructionAndCursorMoves) {
  {
    ByteBuffer empty(0);
    EXPECT_EQ(nullptr, empty.getStart());
    // A capacity of 0 must not allocate anything until the first write.
    EXPECT_EQ(0, alloc().live());
  }
  // The vector from fromHex dies at the end of this statement, so the checks below rely on the
  // buffer holding its own copy of the bytes.
  ByteBuffer b(fromHex("00010203040506070809").data(), 10);
  EXPECT_EQ(10, b.getWriteOffset());
  EXPECT_EQ(10, b.getCapacity());
  EXPECT_EQ(0, b.setReadOffset(11));  // beyond the capacity: to the write cursor
  EXPECT_EQ(10, b.getReadOffset());
  // Cursor moves return the position before the move, here 10. Going back by 20 stops at 0.
  EXPECT_EQ(10, b.skip(-20));
  EXPECT_EQ(0, b.getReadOffset());
  b.skip(3);
  // The limit counts from the read cursor: 3 + 4 = 7. The limit of 100 below is cut to the
  // capacity, 10.
  b.setLimit(4);
  EXPECT_EQ(7, b.getWriteOffset());
  b.setLimit(100);
  EXPECT_EQ(10, b.getWriteOffset());
  // Counts back from the end, 10 - 2 = 8; asking for 50 stops at 0.
  b.setReadFromEnd(2);
  EXPECT_EQ(8, b.getReadOffset());
  b.setReadFromEnd(50);
  EXPECT_EQ(0, b.getReadOffset());
  b.skip(3);
  // Moves the 7 unread bytes to the front and zeroes the 3 bytes left behind them.
  b.compact();
  EXPECT_EQ(0, b.getReadOffset());
  EXPECT_EQ(7, b.getWriteOffset());
  EXPECT_EQ("03040506070809000000", hexOf(b.getStart(), 10));
  // Returns the old cursor, 7. Offset 12 is 2 past the capacity of 10, so the buffer grows to 2 *
  // 10 + 2 = 22.
  EXPECT_EQ(7, b.setWriteOffset(12));
  EXPECT_EQ(12, b.getWriteOffset());
  EXPECT_EQ(22, b.getCapacity());
}

// ---- Readers -------------------------------------------------------------------

struct ReadCase {
  const char *name;
  const char *input;  // hex, all of it written
  bool lowWordFirst;
  std::function<std::string(ByteBuffer &)> ops;
  const char *result;
  int readOffset;  // afterwards
};

std::string num(uint64_t v) { return std::to_string(v); }

TEST_F(ByteBufferTest, ReadersHandleShortAndHostileData) {
  const ReadCase cases[] = {
      {"u32 with two bytes left", "0201", false,
       [](ByteBuffer &b) {
         // Two bytes still form a value, 0x0102 = 258, and with nothing left the next read gives
         // 0. Three leftover bytes, two rows down, give 0 but are consumed all the same.
         std::string s = num(b.getU32());
         return s + "," + num(b.getU32());
       },
       "258,0", 2},
      {"u32 with one byte left", "07", false, [](ByteBuffer &b) { return num(b.getU32()); }, "7", 1},
      {"u32 with three bytes left", "010203", false, [](ByteBuffer &b) { return num(b.getU32()); },
       "0", 3},
      {"u32 aligns first", "ff00000005000000", false,
       [](ByteBuffer &b) {
         // The cursor stands at 1 after this read; the u32 skips to offset 4 and ends at 8.
         b.getU8();
         return num(b.getU32());
       },
       "5", 8},
      {"u16 with one byte left", "0109", false,
       [](ByteBuffer &b) {
         // Aligning from 1 to 2 uses up the last byte, 09, so nothing is left to read.
         b.getU8();
         return num(b.getU16());
       },
       "0", 2},
      {"u16 one byte after alignment", "01000900", false,
       [](ByteBuffer &b) {
         // The limit cuts the input to three bytes. After aligning to 2 the single byte 09 is
         // left, and it makes up the value.
         b.setLimit(3);
         b.getU8();
         return num(b.getU16());
       },
       "9", 3},
      {"u64 high word first", "0100000002000000", false, [](ByteBuffer &b) { return num(b.getU64()); },
       "4294967298", 8},
      {"u64 low word first", "0200000001000000", true, [](ByteBuffer &b) { return num(b.getU64()); },
       "4294967298", 8},
      {"NULL string", "00000000", false,
       [](ByteBuffer &b) { return h7ftest::take(b.getString()); }, "<null>", 4},
      {"counted string", "0300000061620000", false,
       [](ByteBuffer &b) { return h7ftest::take(b.getString()); }, "ab", 7},
      {"string without its NUL is terminated", "020000006162", false,
       [](ByteBuffer &b) { return h7ftest::take(b.getString()); }, "ab", 6},
      {"string count beyond the data", "0900000061626300", false,
       [](ByteBuffer &b) { return h7ftest::take(b.getString()); }, "<null>", 8},
      {"string count with the top bit", "0000008061626300", false,
       [](ByteBuffer &b) { return h7ftest::take(b.getString()); }, "<null>", 8},
      {"string reference", "0300000061620000", false,
       [](ByteBuffer &b) {
         // n counts the NUL, so the text itself has n - 1 characters.
         int n;
         const char *p = b.getStringRef(&n);
         return std::string(p, n - 1) + "/" + num(n);
       },
       "ab/3", 7},
      {"bytes widened with a width byte", "010a0b0c", true,
       [](ByteBuffer &b) {
         uint32_t v[3];
         b.getArray(v, 3, 4);
         return num(v[0]) + "," + num(v[1]) + "," + num(v[2]);
       },
       "10,11,12", 4},
      {"8-byte elements cut to their low words", "08000000" "0200000001000000" "0400000003000000",
       true,
       [](ByteBuffer &b) {
         // The width byte 08 is padded to 4 and two 8-byte elements follow, 4 + 16 = 20. With the
         // low word first, each element gives its first word, 2 and then 4.
         uint32_t v[2];
         b.getArray(v, 2, 4);
         return num(v[0]) + "," + num(v[1]);
       },
       "2,4", 20},
      {"8-byte elements high word first", "0000000102000000", false,
       [](ByteBuffer &b) {
         // The bytes 00 00 00 01 are the high word, little-endian 0x01000000, and the low word is
         // 2. The value is 0x0100000000000002, the decimal number expected below.
         uint64_t v;
         b.getArray(&v, 1, 8);
         return num(v);
       },
       "72057594037927938", 8},
      {"array with two of five elements", "0100000002000000", false,
       [](ByteBuffer &b) {
         // Preset to 9 to show that the three elements without data are set to 0 rather than left
         // alone.
         uint32_t v[5] = {9, 9, 9, 9, 9};
         b.getArray(v, 5, 4);
         std::string s;
         for (uint32_t x : v) s += num(x);
         return s;
       },
       "12000", 8},
      {"u16 array aligned after the width byte", "020001000200", true,
       [](ByteBuffer &b) {
         uint16_t v[2];
         b.getArray(v, 2, 2);
         return num(v[0]) + "," + num(v[1]);
       },
       "1,2", 6},
      {"counted array", "020000000700000008000000", false,
       [](ByteBuffer &b) {
         // The returned array is the caller's to release, through gen_free_hook.
         int n = -1;
         uint32_t *v = static_cast<uint32_t *>(b.getCountedArray(&n, 4));
         std::string s = num(n) + ":" + num(v[0]) + "," + num(v[1]);
         gen_free_hook(v);
         return s;
       },
       "2:7,8", 12},
      {"counted array beyond the data", "ffffff7f07000000", false,
       [](ByteBuffer &b) {
         // The count is 0x7fffffff, and at width 8 its size in bytes would not fit in 32 bits. The
         // reader returns no array, sets n to 0 and moves to the end of the data.
         int n = -1;
         void *v = b.getCountedArray(&n, 8);
         return num(n) + (v ? "array" : "NULL");
       },
       "0NULL", 8},
      {"counted array with the top bit", "0000008007000000", false,
       [](ByteBuffer &b) {
         int n = -1;
         void *v = b.getCountedArray(&n, 4);
         return num(n) + (v ? "array" : "NULL");
       },
       "0NULL", 8},
      {"empty counted array consumes its width byte", "0000000001ff", true,
       [](ByteBuffer &b) {
         // With a count of 0 the width byte 01 must still be consumed, or getU8 would return 1
         // instead of 255.
         int n = -1;
         void *v = b.getCountedArray(&n, 4);
         return num(n) + (v ? "array" : "NULL") + num(b.getU8());
       },
       "0NULL255", 6},
      {"positioned reader short at the end", "0100000002", false,
       [](ByteBuffer &b) {
         // Only at advances, from 4 to 5; the buffer's own read cursor stays at 0. The one byte
         // left makes up the value 2.
         int at = 4;
         uint32_t v = b.getU32At(&at);
         return num(v) + "@" + num(at);
       },
       "2@5", 0},
      {"positioned string", "000000000300000061620000", false,
       [](ByteBuffer &b) {
         int at = 4;
         std::string s = h7ftest::take(b.getStringAt(&at));
         return s + "@" + num(at);
       },
       "ab@11", 0},
      {"lines", "780a79", false,
       [](ByteBuffer &b) {
         // The y has no line end yet. With false it stays unread and the result is null; with true
         // it is handed out as a last line.
         std::string s = h7ftest::take(b.getLine(false));
         s += "|" + h7ftest::take(b.getLine(false));
         s += "|" + h7ftest::take(b.getLine(true));
         s += "|" + h7ftest::take(b.getLine(true));
         return s;
       },
       "x|<null>|y|<null>", 3},
      {"a CR before LF stays in the line; NUL ends a line", "610d0a6200630a", false,
       [](ByteBuffer &b) {
         // These bytes came in through the constructor. Folding CR LF into LF is done by
         // appendText, not by getLine, so the CR is still part of the line.
         std::string s = h7ftest::take(b.getLine(false));
         s += "|" + h7ftest::take(b.getLine(false));
         s += "|" + h7ftest::take(b.getLine(false));
         return s;
       },
       "a\r|b|c", 7},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> in = fromHex(c.input);
    ByteBuffer b(in.data(), static_cast<int>(in.size()));
    b.setLowWordFirst(c.lowWordFirst);
    EXPECT_EQ(c.result, c.ops(b));
    EXPECT_EQ(c.readOffset, b.getReadOffset());
  }
}

TEST_F(ByteBufferTest, RoundTripsEveryWriterThroughItsReader) {
  for (bool lwf : {false, true}) {
    SCOPED_TRACE(lwf ? "low word first" : "high word first");
    ByteBuffer b(0);
    b.setLowWordFirst(lwf);
    const uint64_t u64s[] = {0x1122334455667788ull, 3};
    b.putU8(0x7f);
    b.putU16(0xbeef);
    b.putU64(0x0102030405060708ull);
    b.putFloat(1.5f);
    b.putDouble(-2.25);
    // An empty string is stored with a count of 1 for its NUL, which keeps it apart from a null
    // string, stored as a count of 0.
    b.putString("");
    b.putCountedArray(u64s, 2, 8);
    b.putString("end");
    // Nothing in the bytes names a type, so the reads must repeat the writes in the same order and
    // with the same widths. A mismatch in alignment or width bytes would also show in the final
    // count of remaining bytes.
    EXPECT_EQ(0x7f, b.getU8());
    EXPECT_EQ(0xbeef, b.getU16());
    EXPECT_EQ(0x0102030405060708ull, b.getU64());
    EXPECT_EQ(1.5f, b.getFloat());
    EXPECT_EQ(-2.25, b.getDouble());
    EXPECT_EQ("", h7ftest::take(b.getString()));
    int n = 0;
    uint64_t *v = static_cast<uint64_t *>(b.getCountedArray(&n, 8));
    ASSERT_EQ(2, n);
    EXPECT_EQ(u64s[0], v[0]);
    EXPECT_EQ(u64s[1], v[1]);
    gen_free_hook(v);
    EXPECT_EQ("end", h7ftest::take(b.getString()));
    EXPECT_EQ(0, b.getRemaining());
  }
}

TEST(ByteBufferConvert, ElementWidths) {
  struct Case {
    const char *name;
    const char *source;
    // s is the width of the source elements and w that of the destination.
    int s, w, count;
    bool lwf;
    const char *result;
  };
  // For 8-byte elements the flag decides whether words are swapped: high word first, the stored
  // words 1 and 2 come out as 2 and 1, the order of a little-endian 64-bit value. Narrowing 4 to 1
  // keeps the lowest byte of each element, 01 and 05.
  const Case cases[] = {
      {"same width copies", "01000200", 2, 2, 2, false, "01000200"},
      {"widen 1 to 2", "0102", 1, 2, 2, false, "01000200"},
      {"widen 4 to 8", "05000000", 4, 8, 1, false, "0500000000000000"},
      {"narrow 4 to 1", "0102030405060708", 4, 1, 2, false, "0105"},
      {"narrow 8 to 4 takes the first word", "0200000001000000", 8, 4, 1, true, "02000000"},
      {"8 to 8 high word first", "0100000002000000", 8, 8, 1, false, "0200000001000000"},
      {"8 to 8 low word first", "0200000001000000", 8, 8, 1, true, "0200000001000000"},
      {"unknown equal width zeros", "010203", 3, 3, 1, false, "000000"},
      {"unknown source width zeros", "010203", 3, 4, 1, false, "00000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> src = fromHex(c.source);
    // The 0xcc filler proves that the expected zeros are really written when a width is not
    // supported.
    std::vector<uint8_t> dst(static_cast<size_t>(c.w) * c.count, 0xcc);
    ByteBuffer::convertElements(dst.data(), c.w, src.data(), c.s, c.count, c.lwf);
    EXPECT_EQ(c.result, hexOf(dst.data(), static_cast<int>(dst.size())));
  }
}

TEST_F(ByteBufferTest, TextAppendConvertsLineEndsAcrossCalls) {
  struct Case {
    const char *name;
    std::vector<std::string> chunks;
    const char *text;
    bool pending;
  };
  const Case cases[] = {
      {"CR then LF b", {"a\r", "\nb"}, "a\nb", false},
      {"CR then b", {"a\r", "b"}, "a\rb", false},
      {"CR CR LF in one call", {"a\r\r\n"}, "a\r\n", false},
      {"CR LF in one call", {"x\r\ny\r\n"}, "x\ny\n", false},
      {"a trailing CR stays until its successor is known", {"a\r"}, "a\r", true},
      {"lone CRs", {"\r", "\r", "z"}, "\r\rz", false},
      {"empty chunk keeps the state", {"a\r", "", "\n"}, "a\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer b(0);
    // A chunk may end between CR and LF. The CR is then stored and remembered, and an LF at the
    // start of the next non-empty chunk takes its place: "a\r" and "\nb" give "a\nb". Any other
    // byte leaves the CR in the text, so CR CR LF loses only its second CR.
    for (const std::string &chunk : c.chunks) b.appendText(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_EQ(c.text, std::string(reinterpret_cast<char *>(b.getStart()), b.getWriteOffset()));
    EXPECT_EQ(c.pending, b.getPendingCR());
  }
}

TEST_F(ByteBufferTest, PipeReaderReusesOneBuffer) {
  // What a child-output reader does: append, take whole lines, compact.
  ByteBuffer b(16);
  std::vector<std::string> lines;
  // The cuts fall inside a CR LF pair and inside words. After the first chunk there is no whole
  // line, as the CR may still belong to an LF; the second completes "one" and leaves "tw" for the
  // third.
  const char *chunks[] = {"one\r", "\ntw", "o\r\nthree", "\r\n"};
  for (const char *chunk : chunks) {
    b.appendText(chunk, static_cast<int>(std::strlen(chunk)));
    while (char *line = b.getLine(false)) lines.push_back(h7ftest::take(line));
    // Shifts the unfinished line to the front, so that the space of lines already taken is used
    // again. The remembered CR has to survive this step, or the LF that opens the second chunk
    // would not replace it.
    b.compact();
  }
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), lines);
  EXPECT_EQ(0, b.getWriteOffset());
}

}  // namespace
