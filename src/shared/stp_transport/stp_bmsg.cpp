// Binary tagged bodies: a sequence of fields, each a 4-aligned tag word
// (bits 0-3 the value length, 0 for a length word that follows; bits 4-7 the
// kind; bits 8-31 the tag id) and its value, found by tag id.
//
// The readers keep a scope (resumeOffset, scopeEnd) and set the buffer's
// write cursor to the end of what may be read, so the ByteBuffer readers
// stop there. A search runs forward from resumeOffset; reading fields in the
// order they were written costs one tag word each. Nothing from the peer is
// trusted: a length that runs past the scope or backwards ends the search.
#include <climits>
#include <cstring>

#include "shared/gen_switch.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"

// A field once found is marked, so that fields repeated under one id are
// found one after another rather than the first one again.
KSWITCH_DEFINE(FixOutOfOrderSTPTagFinding, true);

namespace {

enum : uint32_t {
  kString = 0x10,
  kU8 = 0x21,
  kU16 = 0x22,
  kU32 = 0x24,
  kU64 = 0x28,
  kFloat = 0x34,
  kDouble = 0x38,
  kRecord = 0x40,
  kArray = 0x50,
};

}  // namespace

// ---- Writers -----------------------------------------------------------------

void STPMessage::putTagWord(int32_t tagId, uint32_t kind) { putU32(static_cast<uint32_t>(tagId) << 8 | kind); }

// The scalar kinds, each with its value writer and reader.
#define STP_TAG_SCALARS(X)   \
  X(U8, uint8_t, kU8)        \
  X(U16, uint16_t, kU16)     \
  X(U32, uint32_t, kU32)     \
  X(U64, uint64_t, kU64)     \
  X(Float, float, kFloat)    \
  X(Double, double, kDouble)

#define STP_PUT_TAG(Name, Type, kind)                    \
  void STPMessage::putTag##Name(int32_t tagId, Type v) { \
    putTagWord(tagId, kind);                             \
    put##Name(v);                                        \
  }
STP_TAG_SCALARS(STP_PUT_TAG)
#undef STP_PUT_TAG

void STPMessage::putTagString(int32_t tagId, const char *s) {
  putTagWord(tagId, kString);
  putString(s);  // its count word is the field's length word
}

int STPMessage::beginTagRecord(int32_t tagId) {
  putTagWord(tagId, kRecord);
  putU32(0);
  return getWriteOffset();
}

int STPMessage::beginTagRecord() { return beginTagRecord(0); }

void STPMessage::endTagRecord(int offset) {
  int at = offset - 4;
  putU32At(&at, static_cast<uint32_t>(getWriteOffset() - offset));
}

int STPMessage::beginTagArray(int32_t tagId) {
  putTagWord(tagId, kArray);
  putU32(0);
  return getWriteOffset();
}

int STPMessage::beginTagArray() { return beginTagArray(0); }

void STPMessage::endTagArray(int offset) { endTagRecord(offset); }

void STPMessage::putTagArray(int32_t tagId, const void *data, int n, int width) {
  int at = beginTagArray(tagId);
  putArray(data, n, width);
  endTagArray(at);
}

void STPMessage::putTagCountedArray(int32_t tagId, const void *data, int n, int width) {
  int at = beginTagArray(tagId);
  putCountedArray(data, n, width);
  endTagArray(at);
}

// ---- The search ----------------------------------------------------------------

uint32_t STPMessage::findTag(int32_t wanted) {
  bool inOrder = getReadOffset() == resumeOffset;
  if (getPacketEnd() > 0 && scopeEnd > getPacketEnd()) scopeEnd = getPacketEnd();
  setReadOffset(resumeOffset);
  setWriteOffset(scopeEnd);
  auto absent = [this] {
    setLimit(0);
    return 0u;
  };
  if (wanted == -1) return absent();
  for (bool first = true;; first = false) {
    int64_t tagAt = (static_cast<int64_t>(getReadOffset()) + 3) & ~int64_t(3);
    if (tagAt + 4 > scopeEnd) return absent();
    uint32_t tag = getU32();
    if (tag == 0) return absent();
    int64_t length = tag & 0xF;
    if (length == 0) {
      if (getRemaining() < 4) return absent();
      length = static_cast<int32_t>(getU32());  // a count from the peer: signed, checked below
    }
    int64_t valueAt = getReadOffset();
    int32_t id = static_cast<int32_t>(tag) >> 8;
    bool isString = (tag & 0xFF) == kString;
    if (id != wanted) {
      // A length that runs backwards or past the scope ends the search.
      if (length < 0 || valueAt + length > scopeEnd) return absent();
      setReadOffset(static_cast<int>(valueAt + length));
      continue;
    }
    if (KSwitch_GetValue(&FixOutOfOrderSTPTagFinding)) {
      int at = static_cast<int>(tagAt);
      putU32At(&at, tag | 0xFFFFFF00u);
    }
    if (isString) {
      if (length <= -4) return absent();
      valueAt -= 4;  // the string reader reads its own count word
      length += 4;
    } else if (length <= 0) {
      gen_warning("findTag: Length is %d\n", static_cast<int32_t>(length));
      length = 0;
    }
    int64_t valueEnd = valueAt + length;
    if (valueEnd > scopeEnd) valueEnd = scopeEnd;  // never past the received bytes
    setReadOffset(static_cast<int>(valueAt));
    setWriteOffset(static_cast<int>(valueEnd));
    if (inOrder && first) resumeOffset = static_cast<int32_t>(valueEnd);
    return tag;
  }
}

uint32_t STPMessage::skipToTag(int32_t tagId) { return findTag(tagId); }

#define STP_GET_TAG(Name, Type, kind) \
  Type STPMessage::getTag##Name(int32_t tagId) { return findTag(tagId) ? get##Name() : Type(); }
STP_TAG_SCALARS(STP_GET_TAG)
#undef STP_GET_TAG

char *STPMessage::getTagString(int32_t tagId) { return findTag(tagId) ? getString() : nullptr; }
const char *STPMessage::getTagStringRef(int32_t tagId) { return findTag(tagId) ? getStringRef() : nullptr; }

void STPMessage::getTagArray(int32_t tagId, void *dst, int n, int width) {
  if (findTag(tagId)) {
    getArray(dst, n, width);  // elements the field lacks read as 0
  } else if (dst && n > 0 && width > 0) {
    std::memset(dst, 0, static_cast<size_t>(n) * static_cast<size_t>(width));
  }
}

void *STPMessage::getTagCountedArray(int32_t tagId, int *count, int width) {
  if (findTag(tagId)) return getCountedArray(count, width);
  if (count) *count = 0;
  return nullptr;
}

// ---- Scopes ----------------------------------------------------------------------

bool STPMessage::enterTagScope(STPTagScope *saved, int32_t tagId) {
  bool found = findTag(tagId) != 0;
  saved->resumeOffset = resumeOffset;
  saved->scopeEnd = scopeEnd;
  if (found) {
    resumeOffset = getReadOffset();
    scopeEnd = getWriteOffset();
  } else {
    resumeOffset = scopeEnd;  // an empty scope: nothing inside is found
  }
  return found;
}

void STPMessage::enterTagRecord(STPTagScope *saved, int32_t tagId) { enterTagScope(saved, tagId); }
void STPMessage::enterTagRecord(STPTagScope *saved) { enterTagScope(saved, 0); }
void STPMessage::enterTagArray(STPTagScope *saved, int32_t tagId) { enterTagScope(saved, tagId); }
void STPMessage::enterTagArray(STPTagScope *saved) { enterTagScope(saved, 0); }

void STPMessage::leaveTagRecord(const STPTagScope &saved) {
  setWriteOffset(scopeEnd);
  setReadOffset(scopeEnd);
  resumeOffset = saved.resumeOffset;
  scopeEnd = saved.scopeEnd;
}

void STPMessage::leaveTagArray(const STPTagScope &saved) { leaveTagRecord(saved); }
