// Binary tagged bodies: the bytes of every field kind with and without the
// low-word-first flag, the tag search and its scopes, hostile bodies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"
#include "stp_test_util.h"
#include "support/alloc_count.h"
#include "support/message_capture.h"
#include "support/take.h"

namespace {

using h7ftest::asReceived;
using h7ftest::fromHex;
using h7ftest::hexOf;

// The body starts at offset 44, behind the packet header, so the expected strings below hold field
// bytes alone. The message is not finalized yet when this runs, so nothing follows the last field.
std::string bodyHex(const STPMessage &m) { return hexOf(m.getStart() + 44, m.getWriteOffset() - 44); }

// A received binary message with this body (hex; the terminator is added).
std::unique_ptr<STPMessage> withBody(const std::string &hex, uint32_t flags = 0) {
  STPMessage out(1, 2, STP_MSG_BINARY, 0, 0, flags, 0, 1);
  std::vector<uint8_t> b = fromHex(hex);
  // Width 1 copies the hex bytes as they stand, without a tag or a count, so a case can lay down
  // fields that the tag writers would not produce. With flags at 0, as in each call here, no width
  // byte goes in front of them.
  out.putArray(b.data(), static_cast<int>(b.size()), 1);
  return asReceived(out);
}

class BinaryBodyTest : public h7ftest::AllocCheckedTest {};

TEST_F(BinaryBodyTest, FieldBytes) {
  // Shared by the array cases. Counted, the length word is 8: a 4-byte count and 4 bytes of data.
  // With the low word first it is 10, because a width byte and one alignment byte come between the
  // two. The plain array has no count, so its length is 4.
  const uint16_t u16s[] = {1, 2};
  struct Case {
    const char *name;
    uint32_t flags;
    std::function<void(STPMessage &)> write;
    const char *hex;
  };
  // A field opens with a 4-byte little-endian tag word: kind in the high nibble of the low byte,
  // value length in the low nibble, id above that byte. 24 03 00 00 is kind 2, length 4, id 3. A
  // low nibble of 0, as in 10, 40 and 50, means that a count or length word follows.
  const Case cases[] = {
      {"u32", 0, [](STPMessage &m) { m.putTagU32(3, 7); }, "2403000007000000"},
      {"u8 then padding", 0, [](STPMessage &m) {
         // The value takes one byte after its tag; three zero bytes then bring the next tag to a
         // multiple of 4.
         m.putTagU8(2, 1);
         m.putTagU32(3, 7);
       }, "2102000001000000" "2403000007000000"},
      {"u16", 0, [](STPMessage &m) { m.putTagU16(9, 0x1234); }, "220900003412"},
      {"string", 0, [](STPMessage &m) { m.putTagString(1, "ab"); }, "1001000003000000616200"},
      {"NULL string", 0, [](STPMessage &m) { m.putTagString(1, nullptr); }, "1001000000000000"},
      {"u64 high word first", 0, [](STPMessage &m) { m.putTagU64(4, 0x0000000100000002ull); },
       "280400000100000002000000"},
      {"u64 low word first", STP_HDR_LOW_WORD_FIRST, [](STPMessage &m) { m.putTagU64(4, 0x0000000100000002ull); },
       "280400000200000001000000"},
      {"float and double", 0, [](STPMessage &m) {
         // 1.0f is 0x3f800000, stored little-endian. The double 2.0 is 0x4000000000000000, and its
         // high word goes first because the flag is clear.
         m.putTagFloat(1, 1.0f);
         m.putTagDouble(2, 2.0);
       }, "340100000000803f" "380200000000004000000000"},
      {"record", 0, [](STPMessage &m) {
         // The length can be settled only by endTagRecord, once the nested fields are written.
         // Here it is 8, 4 bytes of tag and 4 of value; the record's own tag and length word do
         // not count.
         int at = m.beginTagRecord(6);
         m.putTagU32(3, 7);
         m.endTagRecord(at);
       }, "4006000008000000" "2403000007000000"},
      {"anonymous record", 0, [](STPMessage &m) {
         int at = m.beginTagRecord();
         m.endTagRecord(at);
       }, "4000000000000000"},
      {"counted u16 array", 0, [&](STPMessage &m) { m.putTagCountedArray(5, u16s, 2, 2); },
       "50050000080000000200000001000200"},
      {"counted u16 array low word first", STP_HDR_LOW_WORD_FIRST,
       [&](STPMessage &m) { m.putTagCountedArray(5, u16s, 2, 2); }, "500500000a00000002000000020001000200"},
      {"plain array", 0, [&](STPMessage &m) { m.putTagArray(5, u16s, 2, 2); }, "500500000400000001000200"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    STPMessage m(1, 2, STP_MSG_BINARY, 0, 0, c.flags, 0, 1);
    c.write(m);
    EXPECT_EQ(c.hex, bodyHex(m));
  }
}

// The flag is given to the writer only. The parsed copy has to take the word order from the packet
// itself, so both passes use the same getters.
TEST_F(BinaryBodyTest, EveryKindReadsBackWithAndWithoutLowWordFirst) {
  for (uint32_t flags : {0u, static_cast<uint32_t>(STP_HDR_LOW_WORD_FIRST)}) {
    SCOPED_TRACE(flags);
    const uint32_t u32s[] = {10, 20, 30};
    const uint64_t u64s[] = {0x1122334455667788ull};
    STPMessage out(1, 2, STP_MSG_BINARY, 0, 0, flags, 0, 1);
    out.putTagU8(1, 0xab);
    out.putTagU16(2, 0xbeef);
    out.putTagU32(3, 0xdeadbeef);
    out.putTagU64(4, 0x0102030405060708ull);
    out.putTagFloat(5, -1.5f);
    out.putTagDouble(6, 3.25);
    out.putTagString(7, "text");
    out.putTagString(8, "");
    out.putTagString(9, nullptr);
    // Id 3 occurs again inside the record with 99, while outside it holds 0xdeadbeef. The reads
    // below tell the two apart by scope, not by id.
    int rec = out.beginTagRecord(10);
    out.putTagU32(3, 99);
    out.putTagCountedArray(11, u32s, 3, 4);
    out.endTagRecord(rec);
    out.putTagArray(12, u64s, 1, 8);
    out.putTagU32(13, 1313);
    auto in = asReceived(out);
    EXPECT_EQ(0xab, in->getTagU8(1));
    EXPECT_EQ(0xbeef, in->getTagU16(2));
    EXPECT_EQ(0xdeadbeefu, in->getTagU32(3));
    EXPECT_EQ(0x0102030405060708ull, in->getTagU64(4));
    EXPECT_EQ(-1.5f, in->getTagFloat(5));
    EXPECT_EQ(3.25, in->getTagDouble(6));
    EXPECT_EQ("text", h7ftest::take(in->getTagString(7)));
    EXPECT_EQ("", h7ftest::take(in->getTagString(8)));
    EXPECT_EQ("<null>", h7ftest::take(in->getTagString(9)));
    STPTagScope saved;
    in->enterTagRecord(&saved, 10);
    EXPECT_EQ(99u, in->getTagU32(3));
    int n = 0;
    uint32_t *got = static_cast<uint32_t *>(in->getTagCountedArray(11, &n, 4));
    ASSERT_EQ(3, n);
    EXPECT_EQ(30u, got[2]);
    gen_free_hook(got);
    in->leaveTagRecord(saved);
    // Preset to 7 so that the 0 expected in low[1] has to come from the reader.
    uint32_t low[2] = {7, 7};
    // With the width on the wire the 8-byte element is cut to its low word
    // and the missing second one is 0; without it the reader's width is taken
    // as the stored one, so the two words are read as two elements.
    in->getTagArray(12, low, 2, 4);
    EXPECT_EQ(flags ? 0x55667788u : 0x11223344u, low[0]);
    EXPECT_EQ(flags ? 0u : 0x55667788u, low[1]);
    EXPECT_EQ(1313u, in->getTagU32(13));
  }
}

TEST_F(BinaryBodyTest, SearchOrderAndRepeatedIds) {
  STPMessage out(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
  out.putTagU32(1, 11);
  out.putTagU32(2, 22);
  out.putTagU32(3, 33);
  out.putTagU32(4, 1);
  out.putTagU32(4, 2);
  {
    auto in = asReceived(out);
    EXPECT_EQ(33u, in->getTagU32(3));  // out of order: the resume position stays
    EXPECT_EQ(11u, in->getTagU32(1));
    EXPECT_EQ(22u, in->getTagU32(2));
    // Field 3 still lies between the resume position and the 4s, so these are found out of order.
    // The first is marked when read, which sends the next call on to the second and leaves the
    // third call with nothing.
    EXPECT_EQ(1u, in->getTagU32(4));
    EXPECT_EQ(2u, in->getTagU32(4));  // the repeat after the first
    EXPECT_EQ(0u, in->getTagU32(4));
    EXPECT_EQ(0u, in->getTagU32(-1));  // a name the peer lacks
  }
  {
    auto in = asReceived(out);
    EXPECT_EQ(11u, in->getTagU32(1));
    EXPECT_EQ(22u, in->getTagU32(2));
    // Reads in order move the resume position along with the read cursor. It now stands past field
    // 2, and the search for 1 starts from there.
    EXPECT_EQ(in->resumeOffset, in->getReadOffset());
    EXPECT_EQ(0u, in->getTagU32(1));  // consumed in order: not found again
  }
  h7ftest::MessageCapture quiet;  // the switch was read before: changing it is reported
  KSwitch_SetValue(&FixOutOfOrderSTPTagFinding, false);
  {
    STPMessage again(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
    // Field 1 stands first and stays unread so that 4 is found out of order. Read in order, the
    // first 4 would simply be left behind, with or without the switch.
    again.putTagU32(1, 0);
    again.putTagU32(4, 1);
    again.putTagU32(4, 2);
    auto in = asReceived(again);
    EXPECT_EQ(1u, in->getTagU32(4));
    EXPECT_EQ(1u, in->getTagU32(4));  // without the mark the first is found again
  }
  // The switch outlives this test, so it has to be put back for the tests that run later. Only
  // EXPECTs stand between the two calls; a failing ASSERT would return early and leave it off.
  KSwitch_SetValue(&FixOutOfOrderSTPTagFinding, true);
}

TEST_F(BinaryBodyTest, ScopesLeftUnreadAndAbsentRecords) {
  STPMessage out(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
  int rec = out.beginTagRecord(5);
  out.putTagU32(1, 1);
  out.putTagString(2, "inner");
  out.endTagRecord(rec);
  out.putTagU32(6, 66);
  auto in = asReceived(out);
  STPTagScope saved;
  // Nothing inside the record is read, yet leaving it must put the outer search where field 6 can
  // still be found.
  in->enterTagRecord(&saved, 5);
  in->leaveTagRecord(saved);
  EXPECT_EQ(66u, in->getTagU32(6));
  auto again = asReceived(out);
  again->enterTagRecord(&saved, 9);  // absent: an empty scope
  EXPECT_EQ(0u, again->getTagU32(1));
  again->leaveTagRecord(saved);
  EXPECT_EQ(66u, again->getTagU32(6));
  auto empty = withBody("");
  EXPECT_EQ(0u, empty->getTagU32(1));
  EXPECT_EQ(nullptr, empty->getTagStringRef(1));
  // Starts at 5 to show that the call stores 0 even when the field is absent.
  int n = 5;
  EXPECT_EQ(nullptr, empty->getTagCountedArray(1, &n, 4));
  EXPECT_EQ(0, n);
}

TEST_F(BinaryBodyTest, HostileBodiesReadAsAbsent) {
  h7ftest::MessageCapture capture;
  struct Case {
    const char *name;
    const char *hex;
    uint32_t wanted;  // u32 of field 7 expected
  };
  // In the first row fcffffff is a length of -4, which would lead the search back onto the length
  // word just read. The search ends there instead, and the valid field 7 behind it counts as
  // absent. The row with 23 differs: its 3 bytes and one of padding are skipped, so field 7 is
  // found.
  const Case cases[] = {
      {"negative length word skips nothing backwards", "40010000fcffffff" "2407000005000000", 0},
      {"length past the end", "4001000000001000" "2407000005000000", 0},
      {"zero tag ends the search", "00000000" "2407000005000000", 0},
      {"huge string count", "10010000ffffff7f" "2407000005000000", 0},
      {"string count -4", "10070000fcffffff", 0},
      {"field cut at the end of the message", "2407000005", 5},
      {"unknown length nibble is a length", "23010000aabbcc00" "2407000005000000", 5},
      {"string count past the end of the message", "1001000010000000616200", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = withBody(c.hex);
    int capacity = m->getCapacity();
    EXPECT_EQ(c.wanted, m->getTagU32(7));
    // No field 1 here holds a whole string within the received bytes.
    EXPECT_EQ(nullptr, m->getTagStringRef(1));
    // A fresh copy, because the searches on m may already have moved its position.
    auto again = withBody(c.hex);
    EXPECT_EQ(nullptr, again->getTagString(1));
    int n = 0;
    gen_free_hook(m->getTagCountedArray(1, &n, 8));
    EXPECT_LE(m->getReadOffset(), m->getPacketEnd());
    EXPECT_EQ(capacity, m->getCapacity());  // a received message never grows
  }
  // An empty record is legal but reported.
  auto m = withBody("4003000000000000");
  STPTagScope saved;
  // Drops whatever the hostile cases reported, so that the one expected line can come only from
  // the empty record.
  capture.clear();
  m->enterTagRecord(&saved, 3);
  m->leaveTagRecord(saved);
  EXPECT_EQ("W:findTag: Length is 0\n", capture.joined());
}

}  // namespace
