// One STP packet in memory: the eleven header words beside a ByteBuffer that
// holds the packet bytes (header space, body, terminating zero word), and the
// body writers and readers of both body forms.
//
// Wire packet, all words 32-bit little-endian:
//   0 hdrLen  1 bodyLen  2 srcRN  3 dstRN  4 seq  5 replyTo  6 type  7 id
//   8 flags  9 originator  10 depth, then the body, whose last word (counted
//   in bodyLen) is zero. Packets on a stream follow one another, each padded
//   with zeros to a size divisible by 4.
//
// Ownership: a message is created with new and belongs to whoever created or
// received it. Pointers returned by the readers point into the message and
// stay valid while it lives (received messages never grow).
#pragma once

#include <cstdint>

#include "shared/gen_switch.h"
#include "shared/stp_transport/stp_bytebuffer.h"

// On by default: a binary field once found is marked, so that fields
// repeated under one id are found one after another.
KSWITCH_DECLARE(FixOutOfOrderSTPTagFinding);

// Header word 6.
enum STPMessageType : int32_t {
  STP_MSG_REPLY = -1,
  STP_MSG_INVALID = 0,
  STP_MSG_DISCARD = 4,   // dropped on receipt
  STP_MSG_SYNC = 5,      // transport sync
  STP_MSG_CHANNEL = 6,   // not supported; dropped with a warning
  STP_MSG_CONTROL = 12,  // CTL_MID_* control messages, text body
  STP_MSG_COMMAND = 13,  // text body with an "__action" item
  STP_MSG_TEXT = 14,     // text body
  STP_MSG_BINARY = 15,   // binary tagged body
};

// Header word 8.
enum STPHeaderFlags : uint32_t {
  STP_HDR_REPLY_EXPECTED = 0x001,  // the receiver answers with a reply
  STP_HDR_ONE_WAY = 0x002,         // the sender does not wait for an answer
  STP_HDR_NON_REENTRANT = 0x004,   // delivered nested only deeper in its own chain
  STP_HDR_ANY_TIME = 0x010,        // deliverable at any time
  STP_HDR_PEER = 0x020,            // carried for the peer, not interpreted
  STP_HDR_STRICT_WAIT = 0x040,     // while awaiting the reply, defer foreign requests
  STP_HDR_LOW_WORD_FIRST = 0x200,  // body: 64-bit values low word first, arrays with width
};

// Control message ids (type 12).
enum : int32_t { CTL_MID_NEGOTIATE = 1, CTL_MID_INTERFACE = 2, CTL_MID_SYNC = 3 };

constexpr int kSTPHeaderWords = 11;
constexpr int kSTPHeaderBytes = 44;
// Largest packet (header, body and padding) a transport accepts; a larger one
// is refused as an invalid packet. Far above anything the protocols send.
constexpr int32_t kSTPMaxPacketBytes = 64 * 1024 * 1024;

// The scope of the binary-body readers saved by entering a record or array.
struct STPTagScope {
  int32_t resumeOffset;  // where the next tag search of the outer scope starts
  int32_t scopeEnd;      // end of the outer scope
};

class STPMessage : public ByteBuffer {
 public:
  // An outgoing message: header words as given, hdrLen 44, bodyLen and seq 0;
  // the body starts at offset 44 behind the still empty header space.
  STPMessage(int32_t srcRN, int32_t dstRN, int32_t type, int32_t id, int32_t replyTo, uint32_t flags,
             int32_t originator, int32_t depth);
  // A received packet of hdrLen + bodyLen bytes (lengths already checked by
  // the caller: hdrLen 0 or 32 to 128, bodyLen >= 0). A zero word always
  // follows the copy, so text readers find a terminator even when the peer
  // sent none.
  STPMessage(const void *packet, int hdrLen, int bodyLen);
  ~STPMessage();

  // An outgoing message whose body starts with a name word and a blank; all
  // header words but hdrLen are 0.
  static STPMessage *withName(const char *name);
  // A message for reading the given text as a body (hdrLen 0).
  static STPMessage *forText(const char *text);

  // Stamps seq, appends the terminating zero word and writes the header.
  void finalize(int32_t seq);
  // Writes the header words again (hdrLen 44, bodyLen recomputed) without
  // touching seq or appending a terminator.
  void rewriteHeader();
  // The first byte of the packet and its header and body lengths.
  const uint8_t *getBytes(int *hdrLen, int *bodyLen) const;
  int getPacketEnd() const { return packetEnd_; }  // end of the received bytes

  // ---- Header words (0 to 10) -------------------------------------------------
  int32_t hdrLen = 0;
  int32_t bodyLen = 0;
  int32_t srcRN = 0;
  int32_t dstRN = 0;
  int32_t seq = 0;
  int32_t replyTo = 0;
  int32_t type = 0;
  int32_t id = 0;
  uint32_t flags = 0;
  int32_t originator = 0;
  int32_t depth = 0;
  bool delayed = false;  // its delivery was deferred by a protocol end

  // ---- Text bodies (types 12, 13, 14 and their replies) -------------------------
  // Writers; every item ends with one blank.
  void putAsciiWord(const char *word);
  void putAsciiInt(const char *name, uint32_t value);    // name:0x%x
  void putAsciiInt64(const char *name, uint64_t value);  // name:0x%x%08x
  void putAsciiUInt(uint32_t value);
  void putAsciiUInt64(uint64_t value);
  void putAsciiToken(const char *name, const char *token);
  void putAsciiString(const char *name, const char *text);  // quoted, or null
  void putAsciiQuoted(const char *text);
  void putAsciiRawString(const char *name, const char *text);  // quoted without escapes
  void putAsciiRawQuoted(const char *text);
  void beginAsciiRecord(const char *name);
  void beginAsciiRecord();
  void endAsciiRecord();
  void beginAsciiArray(const char *name, int count);  // count < 0: no count
  void beginAsciiArray(int count);
  void endAsciiArray();
  void putAsciiText(const char *text);
  void putAsciiBytes(const void *data, int n);

  // Readers. Absent or malformed items read as 0, NULL or empty; nothing is
  // ever read past the end of the text. "saved" holds the enclosing scope's
  // resume position between entering and leaving a record or array.
  const char *findAsciiField(const char *name);
  static const char *skipAsciiValue(const char *p);
  int32_t getAsciiInt(const char *name);
  int64_t getAsciiInt64(const char *name);
  int32_t parseAsciiInt();
  int64_t parseAsciiInt64();
  char *getAsciiString(const char *name);  // new text; the caller frees it (free hook)
  char *parseAsciiString();
  const char *getAsciiToken(const char *name, int *length);
  const char *readAsciiWord(int *length);
  const char *peekAsciiWord(int *length);
  const char *getAsciiRawString(const char *name, int *length);
  const char *readAsciiRawString(int *length);
  const char *enterAsciiRecord(const char **saved, const char *name);
  const char *enterAsciiRecord(const char **saved);
  void openAsciiRecord();
  void leaveAsciiRecord(const char *saved);
  int enterAsciiArray(const char **saved, const char *name);
  int enterAsciiArray(const char **saved);
  void leaveAsciiArray(const char *saved);
  const char *nextAsciiField(const char **name);
  const char *nextAsciiElement();
  const char *getAsciiBody() const;
  const char *getAsciiCursor() const;
  static const char *skipAsciiBlanks(const char *p);
  static const char *skipAsciiName(const char *p);
  // The end of the bare word at p (a blank, "}", "]" or the end of the text).
  static const char *asciiWordEnd(const char *p);

  // ---- Binary tagged bodies (type 15) --------------------------------------------
  // Tag word: bits 0-3 value length (0: a length word follows), bits 4-7
  // kind, bits 8-31 the tag id. Writers take the own field index; readers
  // take the peer's index (the tag map's translation), -1 finding nothing.
  void putTagU8(int32_t id, uint8_t v);
  void putTagU16(int32_t id, uint16_t v);
  void putTagU32(int32_t id, uint32_t v);
  void putTagU64(int32_t id, uint64_t v);
  void putTagFloat(int32_t id, float v);
  void putTagDouble(int32_t id, double v);
  void putTagString(int32_t id, const char *s);
  int beginTagRecord(int32_t id);  // the offset after the length word
  int beginTagRecord();
  void endTagRecord(int offset);
  int beginTagArray(int32_t id);
  int beginTagArray();
  void endTagArray(int offset);
  void putTagArray(int32_t id, const void *data, int n, int width);
  void putTagCountedArray(int32_t id, const void *data, int n, int width);

  uint32_t findTag(int32_t id);  // the tag word, 0 when absent
  uint32_t skipToTag(int32_t id);
  uint8_t getTagU8(int32_t id);
  uint16_t getTagU16(int32_t id);
  uint32_t getTagU32(int32_t id);
  uint64_t getTagU64(int32_t id);
  float getTagFloat(int32_t id);
  double getTagDouble(int32_t id);
  char *getTagString(int32_t id);  // new text; the caller frees it (free hook)
  const char *getTagStringRef(int32_t id);
  void getTagArray(int32_t id, void *dst, int n, int width);
  void *getTagCountedArray(int32_t id, int *count, int width);  // new array; the caller frees it
  void enterTagRecord(STPTagScope *saved, int32_t id);
  void enterTagRecord(STPTagScope *saved);
  void enterTagArray(STPTagScope *saved, int32_t id);
  void enterTagArray(STPTagScope *saved);
  void leaveTagRecord(const STPTagScope &saved);
  void leaveTagArray(const STPTagScope &saved);

  // Where the binary readers stand (received messages).
  int32_t resumeOffset = 0;  // next tag search starts here
  int32_t scopeEnd = 0;      // end of the current scope

 private:
  STPMessage() = default;
  void writeHeader(int32_t headerLength);
  void appendRaw(const char *bytes, int n);
  void appendHex32(uint32_t v);
  void appendHex64(uint64_t v);
  void appendName(const char *name);
  const char *textEnd() const;
  const char *parkAtEnd();
  void setCursor(const char *p);
  void putTagWord(int32_t id, uint32_t kind);
  bool enterTagScope(STPTagScope *saved, int32_t id);

  const char *textCursor = nullptr;  // resume position of the text readers
  int32_t packetEnd_ = 0;            // end of the received bytes (text parking)
};
