// Read-only operations of UTString: length, comparison, searches,
// substrings, copying out, hashing and word wrapping.
#include <cstring>
#include <string.h>  // strnlen

#include "shared/indgen_chars.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_string.h"
#include "shared/libcxxutil/ut_string_rep.h"

using namespace ut_string_rep;

namespace {

// The blank class of the wrapping rule: tab, newline and space.
bool isWrapBlank(char c) { return gen_char_blank_class(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Takes constant time for a builder, whose end pointer gives the length, but scans a plain text up
// to its NUL.
int UTString::length() const { return static_cast<int>(textLength(_text)); }

int UTString::compare(const char *a, const char *b) {
  if (!a) a = "";
  if (!b) b = "";
  int ca = static_cast<signed char>(a[0]);
  int cb = static_cast<signed char>(b[0]);
  // Bytes from 0x80 up are negative here, so they sort before ASCII in first place: 0x80 against
  // 'a' gives -128 - 97 = -225. From the second byte on, strcmp compares them as unsigned.
  if (ca != cb) return ca - cb;
  if (ca == 0) return 0;
  return std::strcmp(a + 1, b + 1);
}

// Positions outside [0, length] answer "not found" instead of reading
// outside the text; the check reads no further than pos.
bool UTString::validPos(int pos) const {
  if (pos < 0) return false;
  if (isBuilderRep(_text)) return pos <= endOf(_text) - _text;
  // A plain text stores no length, so strnlen looks for a NUL among the first pos bytes only.
  return ::strnlen(_text, static_cast<size_t>(pos)) == static_cast<size_t>(pos);
}

int UTString::find(char c, int pos) const {
  if (!validPos(pos)) return -1;
  const char *p = std::strchr(_text + pos, c);
  return p ? static_cast<int>(p - _text) : -1;
}

int UTString::find(const char *text, int pos) const {
  if (!text || !validPos(pos)) return -1;
  const char *p = std::strstr(_text + pos, text);
  return p ? static_cast<int>(p - _text) : -1;
}

int UTString::rfind(const char *text, int end) const {
  if (!text) return -1;
  int64_t len = length();
  if (end == -1) end = static_cast<int>(len);
  // The match must finish at or before end: in "abcab", searching "ab" with end 4 starts at 2 and
  // finds 0, not 3.
  int64_t start = end - static_cast<int64_t>(std::strlen(text));
  if (start < 0 || end > len) return -1;
  for (int64_t i = start; i >= 0; --i)
    if (gen_strprefix(_text + i, text)) return static_cast<int>(i);
  return -1;
}

UTString UTString::substr(int pos, int count) const {
  int64_t len = length();
  if (pos < 0 || pos >= len || count == 0 || count < -1) return UTString();
  // The whole text is returned by sharing the representation, without copying characters.
  if (pos == 0 && (count == -1 || count >= len)) return *this;
  if (count == -1 || count >= len - pos) return UTString(_text + pos, static_cast<int>(len - pos));
  return UTString(_text + pos, count);
}

int UTString::copyOut(char *buffer, int count, int pos) const {
  int64_t len = length();
  if (!buffer || pos < 0 || pos > len || count < -1) return 0;
  // The extra one is the NUL: "hello" from pos 1 gives 5 bytes, while a count of 3 copies "ell"
  // unterminated.
  int64_t n = len - pos + 1;
  if (count != -1 && count < n) n = count;
  std::memcpy(buffer, _text + pos, static_cast<size_t>(n));
  return static_cast<int>(n);
}

int UTString::hash(const char *text, int n) {
  if (!text || !*text || n <= 0) return 0;
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xF0000000u;
    if (g) {
      h ^= g >> 24;
      // Clears the top four bits, so the next shift by four loses nothing.
      h ^= g;
    }
  }
  return static_cast<int>(h % static_cast<uint32_t>(n));
}

// A line breaks at the last blank before the room runs out; a word longer
// than the room runs on to the first blank after it; a newline always breaks.
UTString UTString::wordWrap(int width, const char *prefix, const char *indent,
                            int *breaks) const {
  UTString result(prefix);
  UTString indentText(indent);
  const char *rest = _text;
  if (width != 0) --width;
  int room = width - result.length();
  int count = 0;
  while (*rest) {
    int restLen = static_cast<int>(std::strlen(rest));
    int last = restLen - 1;
    int limit = room < last ? room : last;
    int brk = -1;
    bool forced = false;
    // Past the room the scan goes on only until a first blank turns up. The last character is
    // never examined, so a trailing blank or newline stays in the text.
    for (int i = 0; (i < limit || brk < 0) && i < last; ++i) {
      if (rest[i] == '\n') {
        brk = i;
        forced = true;
        break;
      }
      if (isWrapBlank(rest[i])) brk = i;
    }
    // A remainder that fits stays whole despite its blanks, unless a newline forces the break.
    // With width 11 and no prefix, room is 10: "hello big world" breaks at index 9, then "world"
    // fits.
    if (brk < 0 || (!forced && restLen <= room)) {
      result.append(rest, restLen);
      break;
    }
    result.append(rest, brk);
    result.append('\n');
    result.append(indentText);
    // Drops only the blank at the break; further blanks start the next line.
    rest += brk + 1;
    room = width - indentText.length();
    ++count;
  }
  if (breaks) *breaks = count;
  return result;
}

void UTString::wordWrapInPlace(int width, const char *prefix, const char *indent, int *breaks) {
  // The result is complete before the swap, so prefix and indent may point into this string.
  UTString wrapped = wordWrap(width, prefix, indent, breaks);
  swap(wrapped);
}
