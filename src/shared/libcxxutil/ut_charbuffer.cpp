// UTCharBuffer: appends rely on the zeroed tail instead of terminating each
// time; consuming moves start; growth at least doubles the block.
#include "shared/libcxxutil/ut_charbuffer.h"

#include <cstring>

#include "shared/indgen.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Stops at the first NUL or after n bytes, so a source without a terminator is not read past n.
int64_t boundedLength(const char *text, int64_t n) {
  return static_cast<int64_t>(::strnlen(text, static_cast<size_t>(n)));
}

}  // namespace

// ---- Construction and ownership --------------------------------------------

void UTCharBuffer::initCopy(const char *text, int64_t length) {
  // The extra byte holds the NUL: "abc" gets a zeroed 4-byte block with end at base + 3 and limit
  // at base + 4.
  base = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(length + 1)));
  limit = base + length + 1;
  start = base;
  end = base + length;
  if (length > 0) std::memcpy(base, text, static_cast<size_t>(length));
}

UTCharBuffer::UTCharBuffer() : UTCharBuffer(8) {}

UTCharBuffer::UTCharBuffer(int capacity) {
  if (capacity <= 0) capacity = 1;
  base = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(capacity)));
  limit = base + capacity;
  start = end = base;
}

UTCharBuffer::UTCharBuffer(const char *text) {
  initCopy(text, text ? static_cast<int64_t>(std::strlen(text)) : 0);
}

UTCharBuffer::UTCharBuffer(const char *text, int n) {
  initCopy(text, text && n > 0 ? boundedLength(text, n) : 0);
}

UTCharBuffer::UTCharBuffer(const UTString &text) { initCopy(text.c_str(), text.length()); }

UTCharBuffer::UTCharBuffer(const UTCharBuffer &other) { initCopy(other.start, other.length()); }

UTCharBuffer::~UTCharBuffer() { gen_free_hook(base); }

// Sets base and limit only. The block may have moved, so callers must set start and end again
// before using them.
void UTCharBuffer::resizeTo(int64_t size) {
  base = static_cast<char *>(gen_realloc_hook(base, size));
  limit = base + size;
}

void UTCharBuffer::assign(const UTCharBuffer &other) {
  if (&other == this) return;
  int64_t len = other.length();
  // An exact fit, so a larger block shrinks here; the other buffer's consumed prefix and spare
  // room are not carried over.
  resizeTo(len + 1);
  if (len > 0) std::memcpy(base, other.start, static_cast<size_t>(len));
  base[len] = '\0';
  start = base;
  end = base + len;
}

void UTCharBuffer::assign(const char *text) {
  if (!text) text = "";
  int64_t len = static_cast<int64_t>(std::strlen(text));
  // A text inside this block moves down before the block is resized.
  bool inside = base && text >= base && text < limit;
  // The ranges can overlap, hence memmove. After the resize it would be too late: a smaller block
  // may have lost the tail.
  if (inside) std::memmove(base, text, static_cast<size_t>(len));
  resizeTo(len + 1);
  if (len > 0 && !inside) std::memcpy(base, text, static_cast<size_t>(len));
  base[len] = '\0';
  start = base;
  end = base + len;
}

char *UTCharBuffer::detach(bool deleteSelf) {
  // The count includes the NUL at end, so the block stays terminated once a consumed prefix is
  // squeezed out.
  if (base && start != base) std::memmove(base, start, static_cast<size_t>(end - start + 1));
  char *block = base;
  // Cleared before the optional delete, so the destructor cannot free the block being handed out.
  base = limit = start = end = nullptr;
  if (deleteSelf) delete this;
  return block;
}

void UTCharBuffer::clear() {
  start = end = base;
  // Wipes the whole block, not just the live text, which restores the zero tail now that end is
  // back at base.
  if (base) std::memset(base, 0, static_cast<size_t>(limit - base));
}

// ---- Growing ---------------------------------------------------------------

void UTCharBuffer::grow(int n) {
  if (n < 0) n = 0;
  int64_t startOff = start - base;
  int64_t endOff = end - base;
  // A capacity of 8 with n = 5 becomes 21.
  resizeTo(2 * static_cast<int64_t>(limit - base) + n);
  start = base + startOff;
  end = base + endOff;
  // Bytes gained from the resize have no known value; zeroing them keeps the tail rule that
  // appends depend on.
  std::memset(end, 0, static_cast<size_t>(limit - end));
}

void UTCharBuffer::reserve(int n) {
  int64_t cap = limit - base;
  if (cap < static_cast<int64_t>(n) + 1) grow(static_cast<int>(n + 1 - cap));
}

void UTCharBuffer::ensureRoom(int64_t n, const char **source) {
  // The last byte is kept for the NUL: with end 5 bytes into a block of 8, 2 more fit and 3 make
  // it grow.
  if (end + n <= limit - 1) return;
  bool inside = source && *source >= base && *source < limit;
  int64_t off = inside ? *source - base : 0;
  grow(static_cast<int>(n));
  if (inside) *source = base + off;
}

// ---- Appending -------------------------------------------------------------

void UTCharBuffer::append(char c) {
  if (c == '\0') return;
  if (end + 1 == limit) grow(1);
  *end++ = c;
}

void UTCharBuffer::terminate() {
  // Growing first leaves a zero byte after the stored NUL, so the content is still followed by a
  // terminator of its own.
  if (end + 1 == limit) grow(1);
  *end++ = '\0';
}

void UTCharBuffer::append(const char *text, int length) {
  if (!text || length <= 0) return;
  // May rebase text, so it has to come before text is measured or read.
  ensureRoom(length, &text);
  int64_t n = boundedLength(text, length);
  std::memmove(end, text, static_cast<size_t>(n));
  end += n;
}

void UTCharBuffer::append(const char *text) {
  if (text) append(text, static_cast<int>(std::strlen(text)));
}

void UTCharBuffer::append(const UTString &text) { append(text.c_str(), text.length()); }

void UTCharBuffer::appendQuoted(const char *text, int length) {
  if (!text || length < 0) return;
  int q = UTString::quotedLength(text, length);
  ensureRoom(q, &text);
  end += UTString::writeQuoted(end, text, length);
}

void UTCharBuffer::appendQuoted(const char *text) {
  if (text) appendQuoted(text, static_cast<int>(std::strlen(text)));
}

void UTCharBuffer::appendQuotedIfNeeded(const char *text, int length) {
  if (!text) return;
  if (UTString::needsQuoting(text, length))
    appendQuoted(text, length);
  else
    append(text, length);
}

void UTCharBuffer::appendQuotedIfNeeded(const char *text) {
  if (text) appendQuotedIfNeeded(text, static_cast<int>(std::strlen(text)));
}

// ---- Consuming and trimming ------------------------------------------------

void UTCharBuffer::skip(int n) {
  if (n <= 0) return;
  // Compares with what is left, so skipping 10 of 4 characters lands on end.
  start = n >= end - start ? end : start + n;
}

void UTCharBuffer::skipBlanks() {
  while (start < end && isBlank(*start)) ++start;
}

void UTCharBuffer::trimTrailing() {
  while (end > start && isBlank(end[-1])) *--end = '\0';
}

void UTCharBuffer::dropLast() {
  if (end > start) *--end = '\0';
}

// Removing 2 at position 1 from "abcdef" shifts "def" down, giving "adef", and zeroes the 2
// vacated bytes. A position outside the live text changes nothing.
void UTCharBuffer::erase(int pos, int count) {
  int64_t len = end - start;
  if (pos < 0 || pos >= len || count == 0 || count < -1) return;
  if (count == -1 || pos + static_cast<int64_t>(count) > len) count = static_cast<int>(len - pos);
  std::memmove(start + pos, start + pos + count, static_cast<size_t>(len - pos - count));
  end -= count;
  std::memset(end, 0, static_cast<size_t>(count));
}

// ---- Queries ---------------------------------------------------------------

int UTCharBuffer::find(char c, int from) const {
  // The position may equal the length, since end holds a NUL. strchr stops at the first NUL, so
  // tokens after it are not searched.
  if (from < 0 || from > length()) return -1;
  const char *p = std::strchr(start + from, c);
  return p ? static_cast<int>(p - start) : -1;
}

int UTCharBuffer::find(const char *text) const {
  if (!text) return -1;
  const char *p = std::strstr(start, text);
  return p ? static_cast<int>(p - start) : -1;
}

// A partial copy goes through the bounded constructor and ends at the first NUL; the whole-text
// case uses the copy constructor and keeps embedded NULs.
UTCharBuffer UTCharBuffer::substr(int pos, int count) const {
  int len = length();
  if (pos < 0 || pos >= len || count == 0 || count < -1) return UTCharBuffer();
  if (pos == 0 && (count == -1 || count >= len)) return *this;
  if (count == -1 || count >= len - pos) return UTCharBuffer(start + pos, len - pos);
  return UTCharBuffer(start + pos, count);
}

int UTCharBuffer::copyOut(char *buffer, int count, int pos) const {
  int len = length();
  if (!buffer || pos < 0 || pos > len || count < -1) return 0;
  int n = len - pos;
  if (count != -1 && count < n) n = count;
  std::memcpy(buffer, start + pos, static_cast<size_t>(n));
  return n;
}
