/*
 * Implements a growable byte store with separate read and write cursors, where the write cursor
 * also marks the end of what readers may see. Writers reserve room for a value plus its worst
 * padding, then align and store; the raw helpers check nothing, so that order matters. Readers
 * align, compare with the write cursor, and turn missing data into zeros or NULL. Positioned
 * readers and the positioned array writer borrow the same cursors and restore them afterwards. The
 * word-order flag changes both 64-bit values and array headers, so writer and reader must agree on
 * it.
 */
#include "shared/stp_transport/stp_bytebuffer.h"

#include <climits>
#include <cstring>

#include "shared/indgen.h"
#include "shared/indgen_string.h"

namespace {

// Eight-byte values align to 4 because they are stored as two 32-bit words; an unknown width gets
// no alignment.
int alignment(int width) { return width == 2 ? 2 : (width == 4 || width == 8) ? 4 : 1; }

// Works in 64 bits so that an offset near INT_MAX cannot overflow while rounding: offset 5 with
// align 4 gives 8 / 4 * 4 = 8.
int64_t roundUp(int64_t offset, int align) { return (offset + align - 1) / align * align; }

uint32_t loadU32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void storeU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

int clampOffset(int64_t v, int64_t hi) { return static_cast<int>(v < 0 ? 0 : v > hi ? hi : v); }

}  // namespace

ByteBuffer::ByteBuffer(int capacity) {
  if (capacity > 0) {
    start_ = static_cast<uint8_t *>(gen_calloc_hook(static_cast<uint64_t>(capacity), 1));
    capacity_ = capacity;
  }
}

ByteBuffer::ByteBuffer(const void *bytes, int n) {
  // The capacity equals n exactly, so the whole copy is readable at once and the first append has
  // to grow the block.
  if (bytes && n > 0) {
    start_ = static_cast<uint8_t *>(gen_memdup(bytes, static_cast<uint64_t>(n)));
    capacity_ = write_ = n;
  }
}

ByteBuffer::~ByteBuffer() { gen_free_hook(start_); }

void ByteBuffer::clear() {
  start_ = nullptr;
  read_ = write_ = capacity_ = 0;
  lowWordFirst_ = pendingCR_ = false;
}

// ---- Storage and cursors -----------------------------------------------------

uint8_t *ByteBuffer::grow(int k) {
  expand(k, 0);
  return start_ + write_;
}

// Growth by k; the new bytes are zero except the `overwritten` bytes at the
// write cursor, which the caller fills at once.
void ByteBuffer::expand(int k, int64_t overwritten) {
  // Roughly doubles, so repeated small appends stay cheap: an empty buffer asked for 7 gets 21
  // bytes, and asked for 7 more gets 2 * 21 + 7 = 49. The size saturates at INT_MAX; only a need
  // beyond that is fatal.
  int64_t c = capacity_;
  int64_t need = c + (k > 0 ? k : 0);
  int64_t cap = c == 0 ? static_cast<int64_t>(k) + 14 : 2 * c + k;
  if (cap > INT_MAX) cap = INT_MAX;
  if (need > INT_MAX) OUT_OF_MEM(static_cast<uint64_t>(need));
  if (cap <= c) return;
  bool fresh = start_ == nullptr;  // the hook hands a new block out zeroed
  start_ = static_cast<uint8_t *>(gen_realloc_hook(start_, cap));
  // Zeroing starts after the bytes the caller will fill, but never below the old capacity, where
  // existing data lives. With capacity 21, write cursor 20 and 10 overwritten bytes, it starts at
  // 30 and leaves 21 to 29 to the caller.
  int64_t from = static_cast<int64_t>(write_) + overwritten;
  if (from < c) from = c;
  if (!fresh && from < cap) std::memset(start_ + from, 0, static_cast<size_t>(cap - from));
  capacity_ = static_cast<int>(cap);
}

void ByteBuffer::reserve(int64_t bytes, int64_t overwritten) {
  if (bytes > INT_MAX) OUT_OF_MEM(static_cast<uint64_t>(bytes));
  // Room is measured from the write cursor, but growth is by the full request, not just the
  // shortfall.
  if (static_cast<int64_t>(capacity_) - write_ < bytes) expand(static_cast<int>(bytes), overwritten);
}

int ByteBuffer::setReadOffset(int n) {
  int previous = read_;
  // An offset between the write cursor and the capacity is kept as it is, so read_ may lie beyond
  // write_; each reader has to cope with that.
  read_ = n > capacity_ ? write_ : (n < 0 ? 0 : n);
  return previous;
}

int ByteBuffer::setWriteOffset(int n) {
  int previous = write_;
  if (n < 0) n = 0;
  // Moving the cursor forward exposes whatever the skipped bytes hold: zeros if new, older data if
  // the cursor had been moved back earlier.
  if (n > capacity_) grow(n - capacity_);
  write_ = n;
  return previous;
}

int ByteBuffer::skip(int n) {
  int previous = read_;
  // A negative n steps back, and a read cursor beyond the write cursor is pulled back to it.
  read_ = clampOffset(static_cast<int64_t>(read_) + n, write_);
  return previous;
}

// A limit of 0 leaves nothing to read, which is how findTag reports an absent field to the value
// readers.
void ByteBuffer::setLimit(int n) { write_ = clampOffset(static_cast<int64_t>(read_) + n, capacity_); }

void ByteBuffer::setReadFromEnd(int n) { read_ = clampOffset(static_cast<int64_t>(write_) - n, write_); }

void ByteBuffer::compact() {
  if (read_ == 0 || !start_) return;
  // Moves everything up to the capacity, not just up to the write cursor, so bytes stored ahead of
  // the cursor keep their place relative to it. Offsets held by callers are stale afterwards, and
  // alignment now counts from the new start.
  int moved = capacity_ - read_;
  std::memmove(start_, start_ + read_, static_cast<size_t>(moved));
  std::memset(start_ + moved, 0, static_cast<size_t>(read_));
  write_ = write_ > read_ ? write_ - read_ : 0;
  read_ = 0;
}

// ---- Writers -----------------------------------------------------------------

void ByteBuffer::alignWrite(int width) {
  // Relies on the caller having reserved the padding; nothing here checks the capacity.
  int a = alignment(width);
  write_ = static_cast<int>(roundUp(write_, a));
}

void ByteBuffer::putRaw(const void *bytes, int n) {
  std::memcpy(start_ + write_, bytes, static_cast<size_t>(n));
  write_ += n;
}

void ByteBuffer::putU8(uint8_t v) {
  reserve(1);
  start_[write_++] = v;
}

void ByteBuffer::putU16(uint16_t v) {
  // One byte of possible padding plus two of value; putU32 likewise reserves 3 + 4 = 7.
  reserve(3);
  alignWrite(2);
  putRaw(&v, 2);
}

void ByteBuffer::putU32(uint32_t v) {
  reserve(7);
  alignWrite(4);
  storeU32(start_ + write_, v);
  write_ += 4;
}

void ByteBuffer::putU64(uint64_t v) {
  // For 0x0000000100000002 the default order stores the word 1 and then 2; with lowWordFirst_ it
  // is 2 and then 1.
  uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
  putU32(lowWordFirst_ ? lo : hi);
  putU32(lowWordFirst_ ? hi : lo);
}

void ByteBuffer::putFloat(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  putU32(bits);
}

void ByteBuffer::putDouble(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  putU64(bits);
}

void ByteBuffer::putText(const char *text) {
  if (!text) return;
  size_t n = std::strlen(text);
  if (n == 0) return;
  putBytes(text, static_cast<int>(n < INT_MAX ? n : INT_MAX));
}

// The count includes the NUL, so NULL (count 0) and an empty text (count 1) stay distinct for the
// reader; "ab" is stored as count 3 and three bytes.
void ByteBuffer::putString(const char *text) {
  if (!text) {
    putU32(0);
    return;
  }
  int64_t l = static_cast<int64_t>(std::strlen(text)) + 1;
  if (l > INT_MAX) OUT_OF_MEM(static_cast<uint64_t>(l));
  putU32(static_cast<uint32_t>(l));
  putBytes(text, static_cast<int>(l));
}

void ByteBuffer::putBytes(const void *bytes, int n) {
  if (n <= 0) return;
  // Every reserved byte is copied over next, so growth may skip zeroing all n of them.
  reserve(n, n);
  putRaw(bytes, n);
}

void ByteBuffer::putArray(const void *source, int count, int width) {
  // The width byte goes before the alignment: at offset 4 a width of 8 is stored there, and the
  // elements start at 8.
  if (lowWordFirst_) putU8(static_cast<uint8_t>(width));
  int64_t n = (count > 0 && width > 0) ? static_cast<int64_t>(count) * width : 0;
  // Bytes copied at once need no zeroing first; gaps and zero-filled widths do.
  bool copied = source && width == 1;
  reserve(n + (width > 0 ? width - 1 : 0), copied ? n : 0);
  alignWrite(width);
  uint8_t *out = start_ + write_;
  if (n == 0) return;
  if (!source || (width != 1 && width != 2 && width != 4 && width != 8)) {
    // Written explicitly because these positions may hold older data if the write cursor was moved
    // back.
    std::memset(out, 0, static_cast<size_t>(n));
  } else if (width != 8 || lowWordFirst_) {
    // Host order is wire order; an 8-byte element low word first is the
    // host's own layout.
    std::memcpy(out, source, static_cast<size_t>(n));
  } else {
    // The high word goes first, matching putU64, so the host's eight bytes cannot be copied
    // straight across.
    const uint8_t *in = static_cast<const uint8_t *>(source);
    for (int i = 0; i < count; ++i) {
      uint64_t v;
      std::memcpy(&v, in + 8 * i, 8);
      storeU32(out + 8 * i, static_cast<uint32_t>(v >> 32));
      storeU32(out + 8 * i + 4, static_cast<uint32_t>(v));
    }
  }
  write_ += static_cast<int>(n);
}

void ByteBuffer::putCountedArray(const void *source, int count, int width) {
  putU32(static_cast<uint32_t>(count));
  putArray(source, count, width);
}

// ---- Readers -----------------------------------------------------------------

bool ByteBuffer::alignRead(int width) {
  // Landing exactly on the write cursor still succeeds with nothing left; callers must check the
  // remaining bytes themselves.
  int64_t aligned = roundUp(read_, alignment(width));
  if (aligned > write_) {
    read_ = write_ > read_ ? write_ : read_;
    return false;
  }
  read_ = static_cast<int>(aligned);
  return true;
}

uint8_t ByteBuffer::getU8() {
  if (read_ >= write_) {
    if (read_ > write_) read_ = write_;
    return 0;
  }
  return start_[read_++];
}

uint16_t ByteBuffer::getU16() {
  if (!alignRead(2)) {
    read_ = write_;
    return 0;
  }
  int left = write_ - read_;
  if (left >= 2) {
    uint16_t v;
    std::memcpy(&v, start_ + read_, 2);
    read_ += 2;
    return v;
  }
  // A lone last byte is returned as the low byte, and the cursor still ends at the write cursor.
  uint16_t v = left == 1 ? start_[read_] : 0;
  read_ = write_;
  return v;
}

uint32_t ByteBuffer::getU32() {
  if (!alignRead(4)) {
    read_ = write_;
    return 0;
  }
  int left = write_ - read_;
  if (left >= 4) {
    uint32_t v = loadU32(start_ + read_);
    read_ += 4;
    return v;
  }
  // A short tail of two bytes gives the low half, so 34 12 reads as 0x1234, and one byte gives the
  // low byte; three or none give 0. The tail is consumed in each case.
  uint32_t v = 0;
  if (left == 2) {
    uint16_t h;
    std::memcpy(&h, start_ + read_, 2);
    v = h;
  } else if (left == 1) {
    v = start_[read_];
  }
  read_ = write_;
  return v;
}

uint64_t ByteBuffer::getU64() {
  // Separate statements fix the order of the two reads, which a single expression would leave
  // open.
  uint64_t first = getU32();
  uint64_t second = getU32();
  return lowWordFirst_ ? (second << 32 | first) : (first << 32 | second);
}

float ByteBuffer::getFloat() {
  uint32_t bits = getU32();
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

double ByteBuffer::getDouble() {
  uint64_t bits = getU64();
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

const char *ByteBuffer::getStringRef(int *length) {
  if (length) *length = 0;
  uint32_t l = getU32();
  if (l == 0) return nullptr;
  // Compared unsigned in 64 bits, so a count of 2^31 or more is refused rather than turning
  // negative.
  if (static_cast<uint64_t>(l) > static_cast<uint64_t>(getRemaining())) {
    read_ = write_;
    return nullptr;
  }
  const char *p = reinterpret_cast<const char *>(start_ + read_);
  read_ += static_cast<int>(l);
  if (length) *length = static_cast<int>(l);
  return p;
}

char *ByteBuffer::getString() {
  int l;
  const char *p = getStringRef(&l);
  if (!p) return nullptr;
  // The extra zeroed byte terminates the copy even when the counted bytes contain no NUL.
  char *copy = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(l) + 1, 1));
  std::memcpy(copy, p, static_cast<size_t>(l));
  return copy;
}

void ByteBuffer::getArray(void *destination, int count, int width) {
  // The width byte is consumed before the count is checked, so an empty array still moves past its
  // header.
  int s = lowWordFirst_ ? getU8() : width;
  if (count <= 0 || width <= 0) return;
  uint8_t *dst = static_cast<uint8_t *>(destination);
  int64_t wantBytes = static_cast<int64_t>(count) * width;
  bool aligned = alignRead(s);
  int64_t left = aligned ? getRemaining() : 0;
  int64_t need = static_cast<int64_t>(count) * (s > 0 ? s : 0);
  if (aligned && need <= left) {
    convertElements(dst, width, start_ + read_, s, count, lowWordFirst_);
    read_ += static_cast<int>(need);
    return;
  }
  // Only whole stored elements are converted: with 10 bytes left and three 4-byte elements wanted,
  // two are read, the third is zeroed and the 2 odd bytes are skipped.
  int m = s > 0 ? static_cast<int>(left / s) : 0;
  if (m > 0) convertElements(dst, width, start_ + read_, s, m, lowWordFirst_);
  std::memset(dst + static_cast<int64_t>(m) * width, 0,
              static_cast<size_t>(wantBytes - static_cast<int64_t>(m) * width));
  read_ = write_;
}

void *ByteBuffer::getCountedArray(int *count, int width) {
  uint32_t n = getU32();
  // Refuse a count the data cannot hold before allocating for it: the
  // count comes from a peer, and each stored element takes a byte at least.
  int stored = width;
  // Peeks at the width byte without consuming it, since getArray reads it again. A stored width of
  // 0 counts as 1, so the count stays bounded by the remaining bytes.
  if (lowWordFirst_) stored = read_ < write_ ? start_[read_] : 0;
  int64_t unit = stored > 0 ? stored : 1;
  if (n > static_cast<uint64_t>(INT_MAX) || width <= 0 ||
      static_cast<int64_t>(n) * unit > getRemaining()) {
    if (count) *count = 0;
    read_ = write_;
    return nullptr;
  }
  if (count) *count = static_cast<int>(n);
  if (n == 0) {
    // putArray writes the width byte even for no elements, so it must be taken here to keep later
    // reads in step.
    if (lowWordFirst_) getU8();
    return nullptr;
  }
  void *array = gen_calloc_hook(n, static_cast<uint64_t>(width));
  getArray(array, static_cast<int>(n), width);
  return array;
}

void ByteBuffer::convertElements(void *destination, int w, const void *source, int s, int count,
                                 bool lowWordFirst) {
  if (count <= 0 || w <= 0) return;
  uint8_t *dst = static_cast<uint8_t *>(destination);
  const uint8_t *src = static_cast<const uint8_t *>(source);
  size_t total = static_cast<size_t>(count) * static_cast<size_t>(w);
  auto known = [](int width) { return width == 1 || width == 2 || width == 4; };
  // Width 8 is left out of the plain copy because its two words may need swapping.
  if (s == w && known(s)) {
    std::memcpy(dst, src, total);
  } else if (s == 8 && w == 8) {
    for (int i = 0; i < count; ++i) {
      uint64_t first = loadU32(src + 8 * i), second = loadU32(src + 8 * i + 4);
      uint64_t v = lowWordFirst ? (second << 32 | first) : (first << 32 | second);
      std::memcpy(dst + 8 * i, &v, 8);
    }
  } else if (s < w && known(s)) {
    // On a little-endian host the low bytes come first, so copying s bytes into a zeroed slot
    // widens without sign: a stored 0xFF becomes 255, not -1.
    std::memset(dst, 0, total);
    for (int i = 0; i < count; ++i)
      std::memcpy(dst + static_cast<size_t>(i) * w, src + static_cast<size_t>(i) * s, s);
  } else if (s > w && known(w)) {
    for (int i = 0; i < count; ++i)
      std::memcpy(dst + static_cast<size_t>(i) * w, src + static_cast<size_t>(i) * s, w);
  } else {
    // Width pairs with no rule, such as a stored width of 0 or 3 read into 4, give zeros.
    std::memset(dst, 0, total);
  }
}

// ---- Positioned access -------------------------------------------------------

void ByteBuffer::putU32At(int *offset, uint32_t v) {
  int64_t at = roundUp(*offset < 0 ? 0 : *offset, 4);
  if (at + 4 > INT_MAX) OUT_OF_MEM(static_cast<uint64_t>(at + 4));
  if (at + 4 > capacity_) grow(static_cast<int>(at + 4 - capacity_));
  storeU32(start_ + at, v);
  *offset = static_cast<int>(at + 4);
}

void ByteBuffer::putU64At(int *offset, uint64_t v) {
  uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
  putU32At(offset, lowWordFirst_ ? lo : hi);
  putU32At(offset, lowWordFirst_ ? hi : lo);
}

void ByteBuffer::putArrayAt(int *offset, const void *source, int count, int width) {
  // Writing below existing data is why growth never zeroes beneath the old capacity. The offset
  // handed back includes the width byte and the padding.
  int previous = setWriteOffset(*offset);
  putArray(source, count, width);
  *offset = write_;
  setWriteOffset(previous);
}

// The cursor reader run with the held offset standing in for the read cursor.
template <typename Fn>
auto ByteBuffer::readAt(int *offset, Fn fn) -> decltype(fn()) {
  int saved = read_;
  // Clamped to the capacity, not the write cursor; the reader run by fn applies the write cursor
  // itself.
  read_ = clampOffset(*offset, capacity_);
  auto result = fn();
  *offset = read_;
  read_ = saved;
  return result;
}

uint8_t ByteBuffer::getU8At(int *offset) { return readAt(offset, [&] { return getU8(); }); }
uint16_t ByteBuffer::getU16At(int *offset) { return readAt(offset, [&] { return getU16(); }); }
uint32_t ByteBuffer::getU32At(int *offset) { return readAt(offset, [&] { return getU32(); }); }
uint64_t ByteBuffer::getU64At(int *offset) { return readAt(offset, [&] { return getU64(); }); }
float ByteBuffer::getFloatAt(int *offset) { return readAt(offset, [&] { return getFloat(); }); }
double ByteBuffer::getDoubleAt(int *offset) { return readAt(offset, [&] { return getDouble(); }); }
char *ByteBuffer::getStringAt(int *offset) { return readAt(offset, [&] { return getString(); }); }

const char *ByteBuffer::getStringRefAt(int *offset, int *length) {
  return readAt(offset, [&] { return getStringRef(length); });
}

void ByteBuffer::getArrayAt(int *offset, void *destination, int count, int width) {
  // The dummy result is there because readAt stores and returns what fn yields, which cannot be
  // void.
  readAt(offset, [&] {
    getArray(destination, count, width);
    return 0;
  });
}

void *ByteBuffer::getCountedArrayAt(int *offset, int *count, int width) {
  return readAt(offset, [&] { return getCountedArray(count, width); });
}

// ---- Text side ---------------------------------------------------------------

int ByteBuffer::appendText(const void *bytes, int n) {
  // Taken before the append so that only the new bytes are converted; width 1 adds no padding, so
  // they start exactly here.
  int w = write_;
  bool saved = lowWordFirst_;
  lowWordFirst_ = false;  // text bytes carry no width byte
  putArray(bytes, n, 1);
  lowWordFirst_ = saved;
  return convertCRLF(w);
}

int ByteBuffer::convertCRLF(int s) {
  s = clampOffset(s, write_);
  // The CR a previous call left at the end is at s - 1; with nothing before
  // s it has already been taken by a reader.
  if (pendingCR_ && s == 0) pendingCR_ = false;
  // A held CR at s - 1 is reopened for overwriting. After "a\r" the next append "\nb" has s = 2
  // and out = 1, so LF replaces the CR and the data becomes "a\nb". Output cannot overtake input,
  // because a held CR leaves one slot free.
  int out = pendingCR_ ? s - 1 : s;
  for (int in = s; in < write_; ++in) {
    uint8_t c = start_[in];
    if (pendingCR_) {
      if (c == '\n') {
        start_[out++] = '\n';
        pendingCR_ = false;
      } else if (c == '\r') {
        // Of two CRs in a row the first is now known to stand alone and is written, while the
        // second stays pending.
        start_[out++] = '\r';
      } else {
        start_[out++] = '\r';
        start_[out++] = c;
        pendingCR_ = false;
      }
    } else if (c == '\r') {
      pendingCR_ = true;
    } else {
      start_[out++] = c;
    }
  }
  // The last CR is stored so readers can see it, while the flag stays set for the next call.
  if (pendingCR_) start_[out++] = '\r';
  write_ = out;
  return write_;
}

int ByteBuffer::expandLF(int s) {
  s = clampOffset(s, write_);
  int n = 0;
  // Counting first gives the final size, so the loop below can fill from the back without
  // overwriting unread bytes: "a\nb\n" grows from 4 to 6. An LF that already follows a CR gains
  // another one.
  for (int i = s; i < write_; ++i) n += start_[i] == '\n';
  if (n == 0) return write_;
  reserve(n);
  int in = write_, out = write_ + n;
  while (in > s) {
    uint8_t c = start_[--in];
    start_[--out] = c;
    if (c == '\n') start_[--out] = '\r';
  }
  write_ += n;
  return write_;
}

char *ByteBuffer::getLine(bool lastLine) {
  if (read_ >= write_) return nullptr;
  const uint8_t *from = start_ + read_;
  int left = write_ - read_;
  for (int i = 0; i < left; ++i) {
    // A NUL ends a line just as LF does, and the cursor moves past either one.
    if (from[i] == '\n' || from[i] == '\0') {
      char *line = gen_strndup(reinterpret_cast<const char *>(from), i);
      read_ += i + 1;
      return line;
    }
  }
  // The cursor stays put, so the partial line is scanned again once more data has arrived.
  if (!lastLine) return nullptr;
  char *line = gen_strndup(reinterpret_cast<const char *>(from), left);
  read_ = write_;
  return line;
}
