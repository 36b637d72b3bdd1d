/*
 * Translates between the header fields of a message and the bytes of its packet. An outgoing
 * message reserves the header space, takes its body from the writers and gets its header in
 * finalize; a field changed after that reaches the bytes only through rewriteHeader. A received
 * one copies the packet, loads the fields from it and sets the readers to the start of the body.
 */
#include "shared/stp_transport/stp_message.h"

#include <cstring>

STPMessage::STPMessage(int32_t srcRN_, int32_t dstRN_, int32_t type_, int32_t id_, int32_t replyTo_,
                       uint32_t flags_, int32_t originator_, int32_t depth_)
    : ByteBuffer(108),
      hdrLen(kSTPHeaderBytes),
      srcRN(srcRN_),
      dstRN(dstRN_),
      replyTo(replyTo_),
      type(type_),
      id(id_),
      flags(flags_),
      originator(originator_),
      depth(depth_) {
  setWriteOffset(kSTPHeaderBytes);
  setLowWordFirst((flags & STP_HDR_LOW_WORD_FIRST) != 0);
}

STPMessage::STPMessage(const void *packet, int hdrLen_, int bodyLen_)
    : ByteBuffer(hdrLen_ + bodyLen_ + 4) {
  int n = hdrLen_ + bodyLen_;
  if (n > 0) std::memcpy(getStart(), packet, static_cast<size_t>(n));
  setWriteOffset(n);
  packetEnd_ = n;
  // Words that a short header lacks stay 0: 32 bytes give 8 words, leaving flags, originator and
  // depth at 0. Longer headers are cut to 11 words.
  int32_t words[kSTPHeaderWords] = {};
  int count = hdrLen_ / 4 < kSTPHeaderWords ? hdrLen_ / 4 : kSTPHeaderWords;
  int at = 0;
  getArrayAt(&at, words, count, 4);
  hdrLen = words[0];
  bodyLen = words[1];
  srcRN = words[2];
  dstRN = words[3];
  seq = words[4];
  replyTo = words[5];
  type = words[6];
  id = words[7];
  flags = static_cast<uint32_t>(words[8]);
  originator = words[9];
  depth = words[10];
  setLowWordFirst((flags & STP_HDR_LOW_WORD_FIRST) != 0);
  setReadOffset(hdrLen);
  resumeOffset = hdrLen_;
  scopeEnd = n;
  textCursor = reinterpret_cast<const char *>(getReadPtr());
}

STPMessage::~STPMessage() = default;

STPMessage *STPMessage::withName(const char *name) {
  STPMessage *m = new STPMessage(0, 0, 0, 0, 0, 0, 0, 0);
  m->putAsciiWord(name);
  return m;
}

STPMessage *STPMessage::forText(const char *text) {
  int n = text ? static_cast<int>(std::strlen(text)) : 0;
  // The text and its zero word form the body.
  ByteBuffer body(n + 4);
  if (n > 0) std::memcpy(body.getStart(), text, static_cast<size_t>(n));
  // The constructor copies the bytes, so the local buffer may go on return.
  return new STPMessage(body.getStart(), 0, n + 4);
}

void STPMessage::writeHeader(int32_t headerLength) {
  hdrLen = headerLength;
  const int32_t words[kSTPHeaderWords] = {hdrLen, bodyLen, srcRN, dstRN, seq, replyTo, type, id,
                                          static_cast<int32_t>(flags), originator, depth};
  setLowWordFirst(false);  // the header never carries a width byte
  int at = 0;
  putArrayAt(&at, words, kSTPHeaderWords, 4);
  setLowWordFirst((flags & STP_HDR_LOW_WORD_FIRST) != 0);
}

void STPMessage::finalize(int32_t seq_) {
  seq = seq_;
  // Must precede the length: 12 body bytes end at offset 56, the zero word moves that to 60, and
  // bodyLen becomes 16. A second finalize would append another word.
  putU32(0);
  bodyLen = getWriteOffset() - kSTPHeaderBytes;
  writeHeader(kSTPHeaderBytes);
}

void STPMessage::rewriteHeader() {
  bodyLen = getWriteOffset() - kSTPHeaderBytes;
  writeHeader(kSTPHeaderBytes);
}

// In an outgoing message bodyLen is 0 until finalize or rewriteHeader has run.
const uint8_t *STPMessage::getBytes(int *hdrLen_, int *bodyLen_) const {
  if (hdrLen_) *hdrLen_ = hdrLen;
  if (bodyLen_) *bodyLen_ = bodyLen;
  return getStart();
}
