/*
 * Builds STP messages field by field and compares the finished packets byte for byte, then feeds
 * raw bytes back through the receiving constructor. Outgoing tests construct a message, put body
 * data, call finalize with a sequence number and then look at the bytes, because finalize appends
 * the zero word and settles the lengths. Incoming tests pass a pointer with a header and a body
 * length and check where reading starts and what the header fields become.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/stp_transport/stp_message.h"
#include "stp_test_util.h"
#include "support/alloc_count.h"

namespace {

using h7ftest::fromHex;
using h7ftest::hexOf;

// getBytes reports the two lengths separately, but header and body lie back to back, so h + b
// spans the whole packet.
std::string packetHex(const STPMessage &m) {
  int h, b;
  const uint8_t *p = m.getBytes(&h, &b);
  return hexOf(p, h + b);
}

class MessageTest : public h7ftest::AllocCheckedTest {};

TEST_F(MessageTest, RequestHeaderIs48BytesOnTheWire) {
  STPMessage m(2, 1, STP_MSG_TEXT, 5, 0, 0x41, 1, 1);
  m.finalize(2);
  EXPECT_EQ(44, m.hdrLen);
  EXPECT_EQ(4, m.bodyLen);
  EXPECT_EQ(
      "2c000000" "04000000" "02000000" "01000000" "02000000" "00000000"
      "0e000000" "05000000" "41000000" "01000000" "01000000" "00000000",
      packetHex(m));
}

TEST_F(MessageTest, TextPacketIs60Bytes) {
  STPMessage m(1, 2, STP_MSG_TEXT, -1, 0, STP_HDR_REPLY_EXPECTED, 1, 1);
  m.putAsciiWord("ping");
  m.putAsciiInt("n", 1);
  m.finalize(2);
  // The text "ping n:0x1 " is 11 bytes; one zero pads it to 12 and the 4-byte terminator makes 16,
  // which with the 44-byte header gives 60.
  EXPECT_EQ(16, m.bodyLen);
  EXPECT_EQ(
      "2c000000" "10000000" "01000000" "02000000" "02000000" "00000000"
      "0e000000" "ffffffff" "01000000" "01000000" "01000000"
      "70696e67" "206e3a30" "78312000" "00000000",
      packetHex(m));
}

TEST_F(MessageTest, RewriteHeaderKeepsSeqAndAddsNoTerminator) {
  STPMessage m(3, 4, STP_MSG_BINARY, 7, 0, 0, 0, 1);
  m.finalize(9);
  m.putU32(0xabcdef01);
  // finalize left a 4-byte terminator and putU32 added 4 bytes, so the body is 8. A second
  // terminator would make it 12 and move the write offset from 52 to 56.
  m.rewriteHeader();
  EXPECT_EQ(8, m.bodyLen);
  EXPECT_EQ(9, m.seq);
  EXPECT_EQ(52, m.getWriteOffset());
}

TEST_F(MessageTest, LowWordFirstAppliesToTheBodyNotTheHeader) {
  STPMessage m(1, 2, STP_MSG_BINARY, 0, 0, STP_HDR_LOW_WORD_FIRST, 0, 1);
  EXPECT_TRUE(m.getLowWordFirst());
  m.putU64(0x0000000100000002ull);
  m.finalize(2);
  EXPECT_TRUE(m.getLowWordFirst());
  std::string hex = packetHex(m);
  EXPECT_EQ("2c000000" "0c000000", hex.substr(0, 16));  // no width byte before the header
  // Hex position 88 is byte 44, the start of the body. The low word 2 precedes the high word 1,
  // while the bytes inside each word keep their usual order.
  EXPECT_EQ("0200000001000000" "00000000", hex.substr(88));
  int h, b;
  const uint8_t *bytes = m.getBytes(&h, &b);
  STPMessage in(bytes, h, b);
  EXPECT_TRUE(in.getLowWordFirst());
  EXPECT_EQ(0x200u, in.flags);
  EXPECT_EQ(0x0000000100000002ull, in.getU64());
}

TEST_F(MessageTest, ParsesHeadersOfEveryAcceptedLength) {
  struct Case {
    const char *name;
    int hdrLen;
    int32_t flags, originator, depth;
    int bodyStart;
  };
  const Case cases[] = {
      {"short header: missing words are 0", 32, 0, 0, 0, 32},
      {"standard header", 44, 0x41, 7, 3, 44},
      {"long header: the twelfth word is skipped", 48, 0x41, 7, 3, 48},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Header words 0..11 hold hdrLen, 8, then 2, 3, ... so each is recognisable.
    std::vector<int32_t> words = {c.hdrLen, 8, 2, 1, 5, 0, 14, 3, 0x41, 7, 3, 0x77};
    // This leaves 8, 11 or 12 words. With 8, the flags, originator and depth words at indexes 8 to
    // 10 are cut off.
    words.resize(static_cast<size_t>(c.hdrLen / 4));
    words.push_back(0x2a);  // body
    words.push_back(0);     // terminator
    STPMessage m(words.data(), c.hdrLen, 8);
    EXPECT_EQ(c.hdrLen, m.hdrLen);
    EXPECT_EQ(8, m.bodyLen);
    EXPECT_EQ(2, m.srcRN);
    EXPECT_EQ(14, m.type);
    EXPECT_EQ(static_cast<uint32_t>(c.flags), m.flags);
    EXPECT_EQ(c.originator, m.originator);
    EXPECT_EQ(c.depth, m.depth);
    EXPECT_EQ(c.bodyStart, m.getReadOffset());
    EXPECT_EQ(c.bodyStart, m.resumeOffset);
    EXPECT_EQ(c.hdrLen + 8, m.scopeEnd);
    EXPECT_EQ(0x2au, m.getU32());
  }
}

TEST_F(MessageTest, ReceivedBodyAlwaysEndsInZero) {
  // A peer that sends text without a terminator still leaves a NUL behind it.
  std::vector<uint8_t> packet(44, 0);
  packet[0] = 44;
  packet[4] = 4;
  const char text[] = "abcd";
  packet.insert(packet.end(), text, text + 4);
  // The declared body is 4 bytes, all of them text, so the NUL must come from the constructor and
  // not from the packet.
  STPMessage m(packet.data(), 44, 4);
  EXPECT_STREQ("abcd", m.getAsciiBody());
}

}  // namespace
