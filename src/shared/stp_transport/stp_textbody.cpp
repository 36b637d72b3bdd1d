// Text bodies: blank-separated items written left to right and found again by
// name. A reader keeps two positions: the cursor (the ByteBuffer read
// position: where the value found last starts, or where the last value read
// ended) and the resume position (textCursor: the first item of the current
// scope not yet consumed in order, where lookups start). Reading items in the
// order they stand costs one comparison each.
//
// Every scan stops at a NUL: a received message always has a zero word behind
// its bytes, so no reader passes the end of the text, whatever the peer sent.
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_number.h"
#include "shared/indgen_string.h"
#include "shared/stp_transport/stp_hex.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// Values nested deeper than this are malformed: the skip ends at the end of
// the text, as for any unterminated value, instead of recursing further.
constexpr int kMaxNesting = 256;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

const char *textTail(const char *p) { return p + std::strlen(p); }

const char *skipValue(const char *p, int depth);

const char *skipQuoted(const char *p) {
  ++p;
  while (*p && *p != '"') {
    if (*p == '\\' && (p[1] == '\\' || p[1] == '"' || p[1] == 'n'))
      p += 2;
    else
      ++p;
  }
  if (*p) ++p;
  return STPMessage::skipAsciiBlanks(p);
}

const char *skipValue(const char *p, int depth) {
  if (depth > kMaxNesting) return textTail(p);
  for (;;) {
    char c = *p;
    if (c == '\0') return p;
    // A value that is empty (a NULL token is written as the name, the colon
    // and a blank) ends at once; it does not swallow the next item.
    if (isBlank(c)) return STPMessage::skipAsciiBlanks(p);
    if (c == '(') {
      while (*p && *p != ')') ++p;
      if (*p) ++p;
      p = STPMessage::skipAsciiBlanks(p);
      continue;  // with what follows the count, normally its "["
    }
    if (c == '"') return skipQuoted(p);
    if (c == '{') {
      p = STPMessage::skipAsciiBlanks(p + 1);
      while (*p && *p != '}') {
        if (*p == '"' || *p == '{' || *p == '[')
          p = skipValue(p, depth + 1);
        else
          ++p;
      }
      if (*p) ++p;
      return STPMessage::skipAsciiBlanks(p);
    }
    if (c == '[') {
      p = STPMessage::skipAsciiBlanks(p + 1);
      while (*p && *p != ']') p = skipValue(p, depth + 1);
      if (*p) ++p;
      return STPMessage::skipAsciiBlanks(p);
    }
    // A bare value's first character always belongs to it.
    return STPMessage::skipAsciiBlanks(STPMessage::asciiWordEnd(p + 1));
  }
}

// The first character after the next colon, or the end of the text.
const char *afterColon(const char *p) {
  while (*p && *p != ':') ++p;
  return *p ? p + 1 : p;
}

}  // namespace

// ---- Writers -----------------------------------------------------------------

void STPMessage::appendRaw(const char *bytes, int n) { putBytes(bytes, n); }

void STPMessage::appendHex32(uint32_t v) {
  char digits[10];
  char *end = digits + sizeof digits, *p = stpHexDigits(v, end);
  *--p = 'x';
  *--p = '0';
  appendRaw(p, static_cast<int>(end - p));
}

void STPMessage::appendHex64(uint64_t v) {
  appendHex32(static_cast<uint32_t>(v >> 32));
  char low[8];
  std::memset(low, '0', sizeof low);  // the low word always takes eight digits
  stpHexDigits(static_cast<uint32_t>(v), low + sizeof low);
  appendRaw(low, 8);
}

void STPMessage::appendName(const char *name) {
  if (name) appendRaw(name, static_cast<int>(std::strlen(name)));
  appendRaw(":", 1);
}

void STPMessage::putAsciiWord(const char *word) {
  if (word) appendRaw(word, static_cast<int>(std::strlen(word)));
  appendRaw(" ", 1);
}

void STPMessage::putAsciiInt(const char *name, uint32_t value) {
  appendName(name);
  putAsciiUInt(value);
}

void STPMessage::putAsciiInt64(const char *name, uint64_t value) {
  appendName(name);
  putAsciiUInt64(value);
}

void STPMessage::putAsciiUInt(uint32_t value) {
  appendHex32(value);
  appendRaw(" ", 1);
}

void STPMessage::putAsciiUInt64(uint64_t value) {
  appendHex64(value);
  appendRaw(" ", 1);
}

void STPMessage::putAsciiToken(const char *name, const char *token) {
  appendName(name);
  putAsciiWord(token);
}

void STPMessage::putAsciiString(const char *name, const char *text) {
  appendName(name);
  putAsciiQuoted(text);
}

void STPMessage::putAsciiQuoted(const char *text) {
  if (!text) {
    appendRaw("null ", 5);
    return;
  }
  appendRaw("\"", 1);
  const char *run = text;
  for (const char *p = text;; ++p) {
    char c = *p;
    if (c != '\0' && c != '\n' && c != '"' && c != '\\') continue;
    appendRaw(run, static_cast<int>(p - run));
    if (c == '\0') break;
    appendRaw(c == '\n' ? "\\n" : c == '"' ? "\\\"" : "\\\\", 2);
    run = p + 1;
  }
  appendRaw("\" ", 2);
}

void STPMessage::putAsciiRawString(const char *name, const char *text) {
  appendName(name);
  putAsciiRawQuoted(text);
}

void STPMessage::putAsciiRawQuoted(const char *text) {
  appendRaw("\"", 1);
  if (text) appendRaw(text, static_cast<int>(std::strlen(text)));
  appendRaw("\" ", 2);
}

void STPMessage::beginAsciiRecord(const char *name) {
  appendName(name);
  beginAsciiRecord();
}

void STPMessage::beginAsciiRecord() { appendRaw("{ ", 2); }

void STPMessage::endAsciiRecord() { appendRaw(" } ", 3); }

void STPMessage::beginAsciiArray(const char *name, int count) {
  appendName(name);
  beginAsciiArray(count);
}

void STPMessage::beginAsciiArray(int count) {
  if (count >= 0) {
    appendRaw("(", 1);
    appendHex32(static_cast<uint32_t>(count));
    appendRaw(" )", 2);
  }
  appendRaw("[ ", 2);
}

void STPMessage::endAsciiArray() { appendRaw(" ] ", 3); }

void STPMessage::putAsciiText(const char *text) {
  if (text && *text) appendRaw(text, static_cast<int>(std::strlen(text)));
}

void STPMessage::putAsciiBytes(const void *data, int n) {
  if (data && *static_cast<const char *>(data)) appendRaw(static_cast<const char *>(data), n);
}

// ---- Positions -----------------------------------------------------------------

const char *STPMessage::skipAsciiBlanks(const char *p) {
  while (isBlank(*p)) ++p;
  return p;
}

const char *STPMessage::skipAsciiName(const char *p) { return skipAsciiBlanks(afterColon(p)); }

const char *STPMessage::skipAsciiValue(const char *p) { return skipValue(p, 0); }

const char *STPMessage::asciiWordEnd(const char *p) {
  while (*p && !isBlank(*p) && *p != '}' && *p != ']') ++p;
  return p;
}

const char *STPMessage::getAsciiBody() const {
  return reinterpret_cast<const char *>(getStart()) + (hdrLen > 0 ? hdrLen : 0);
}

const char *STPMessage::getAsciiCursor() const { return reinterpret_cast<const char *>(getReadPtr()); }

void STPMessage::setCursor(const char *p) {
  setReadOffset(static_cast<int>(p - reinterpret_cast<const char *>(getStart())));
}

const char *STPMessage::textEnd() const {
  return reinterpret_cast<const char *>(getStart()) + packetEnd_;
}

// A scope that cannot be entered or left parks both positions on the body's
// last word (its terminator), so every lookup inside finds nothing. A packet
// that ends in text instead parks on the zero word behind the received bytes.
const char *STPMessage::parkAtEnd() {
  const char *base = reinterpret_cast<const char *>(getStart());
  const char *p = packetEnd_ >= 4 ? textEnd() - 4 : base;
  if (*p) p = textEnd();
  setCursor(p);
  textCursor = p;
  return p;
}

// ---- Lookup ----------------------------------------------------------------------

const char *STPMessage::findAsciiField(const char *name) {
  if (!name) name = "";
  const char *resume = skipAsciiBlanks(textCursor);
  const char *cursor = skipAsciiBlanks(getAsciiCursor());
  textCursor = resume;
  bool inOrder = resume == cursor;
  setCursor(resume);
  size_t n = std::strlen(name);
  bool first = true;
  for (const char *p = resume;;) {
    char c = *p;
    if (c == '\0' || c == ']' || c == '}') return nullptr;
    if (std::strncmp(p, name, n) == 0 && p[n] == ':') {
      const char *value = skipAsciiBlanks(p + n + 1);
      setCursor(value);
      if (inOrder && first) textCursor = skipAsciiValue(p + n + 1);
      return value;
    }
    p = skipAsciiValue(afterColon(p));
    first = false;
  }
}

int64_t STPMessage::parseAsciiInt64() {
  const char *p = skipAsciiBlanks(getAsciiCursor());
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  uint64_t v = 0;
  if (p[0] == '0' && p[1] == 'x') {
    for (p += 2;; ++p) {
      char c = *p;
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) break;
      v = v * 16 + static_cast<uint64_t>(d);
    }
  } else {
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  setCursor(p);
  return static_cast<int64_t>(negative ? 0 - v : v);
}

int32_t STPMessage::parseAsciiInt() { return static_cast<int32_t>(static_cast<uint64_t>(parseAsciiInt64())); }

int32_t STPMessage::getAsciiInt(const char *name) { return findAsciiField(name) ? parseAsciiInt() : 0; }

int64_t STPMessage::getAsciiInt64(const char *name) { return findAsciiField(name) ? parseAsciiInt64() : 0; }

char *STPMessage::parseAsciiString() {
  const char *p = skipAsciiBlanks(getAsciiCursor());
  if (std::strncmp(p, "null ", 5) == 0) {
    setCursor(p + 5);
    return nullptr;
  }
  if (*p != '"') return nullptr;
  const char *from = p + 1, *q = from;
  bool escaped = false;
  while (*q && *q != '"') {
    if (*q == '\\') {
      escaped = true;
      q += q[1] ? 2 : 1;
    } else {
      ++q;
    }
  }
  setCursor(*q ? q + 1 : q);
  if (!escaped) return gen_strndup(from, q - from);
  char *out = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(q - from) + 1, 1));
  char *w = out;
  for (const char *s = from; s < q; ++s) {
    if (*s == '\\' && s + 1 < q) {
      ++s;
      *w++ = *s == 'n' ? '\n' : *s;
    } else {
      *w++ = *s;  // also a backslash that ends the text
    }
  }
  return out;
}

char *STPMessage::getAsciiString(const char *name) { return findAsciiField(name) ? parseAsciiString() : nullptr; }

const char *STPMessage::getAsciiToken(const char *name, int *length) {
  *length = 0;
  const char *p = findAsciiField(name);
  if (!p) return "";
  // A blank right after the colon: the token is empty (what a NULL or empty
  // token is written as), and p already stands on the next item.
  if (isBlank(p[-1])) {
    textCursor = p;
    return p;
  }
  const char *end = STPMessage::asciiWordEnd(p);
  *length = static_cast<int>(end - p);
  const char *after = skipAsciiBlanks(end);
  setCursor(after);
  textCursor = after;
  return p;
}

const char *STPMessage::peekAsciiWord(int *length) {
  const char *p = skipAsciiBlanks(getAsciiCursor());
  const char *end = STPMessage::asciiWordEnd(p);
  *length = static_cast<int>(end - p);
  textCursor = skipAsciiBlanks(end);
  return p;
}

const char *STPMessage::readAsciiWord(int *length) {
  const char *p = peekAsciiWord(length);
  setCursor(textCursor);
  return p;
}

const char *STPMessage::readAsciiRawString(int *length) {
  *length = 0;
  const char *p = skipAsciiBlanks(getAsciiCursor());
  if (*p != '"') return "";
  const char *from = p + 1, *q = from;
  while (*q && *q != '"') ++q;
  *length = static_cast<int>(q - from);
  const char *after = skipAsciiBlanks(*q ? q + 1 : q);
  setCursor(after);
  textCursor = after;
  return from;
}

const char *STPMessage::getAsciiRawString(const char *name, int *length) {
  *length = 0;
  return findAsciiField(name) ? readAsciiRawString(length) : "";
}

// ---- Records and arrays ------------------------------------------------------------

const char *STPMessage::enterAsciiRecord(const char **saved, const char *name) {
  const char *p = findAsciiField(name);
  if (!p) {
    *saved = textCursor;
    parkAtEnd();
    return nullptr;
  }
  return enterAsciiRecord(saved);
}

const char *STPMessage::enterAsciiRecord(const char **saved) {
  *saved = textCursor;
  const char *p = skipAsciiBlanks(getAsciiCursor());
  if (*p != '{') {
    parkAtEnd();
    return nullptr;
  }
  setCursor(p + 1);
  textCursor = p + 1;
  return p;
}

void STPMessage::openAsciiRecord() {
  const char *p = skipAsciiBlanks(getAsciiCursor());
  if (*p != '{') return;
  setCursor(p + 1);
  textCursor = p + 1;
}

void STPMessage::leaveAsciiRecord(const char *saved) {
  const char *p = skipAsciiBlanks(getAsciiCursor());
  while (*p && *p != '}') {
    p = afterColon(p);
    if (*p == '}') break;  // an empty last value
    p = skipAsciiValue(p);
  }
  if (*p)
    setCursor(p + 1);
  else
    parkAtEnd();
  textCursor = saved;
}

int STPMessage::enterAsciiArray(const char **saved, const char *name) {
  const char *p = findAsciiField(name);
  *saved = textCursor;
  if (!p) {
    parkAtEnd();
    return 0;
  }
  return enterAsciiArray(saved);
}

int STPMessage::enterAsciiArray(const char **saved) {
  const char *p = skipAsciiBlanks(getAsciiCursor());
  *saved = textCursor;
  int count = 0;
  if (*p == '(') {
    char *end = nullptr;
    count = static_cast<int>(gen_strtoul(p + 1, &end, 0));
    const char *q = skipAsciiBlanks(end ? end : p + 1);
    if (*q) ++q;  // the closing parenthesis
    q = skipAsciiBlanks(q);
    if (*q != '[') {
      // The count read so far goes back, but never more than the text holds.
      int64_t rest = textEnd() - q;
      if (count > rest) count = static_cast<int>(rest > 0 ? rest : 0);
      parkAtEnd();
      return count;
    }
    setCursor(q + 1);
    textCursor = q + 1;
    // The count comes from the peer: no array holds more elements than the
    // characters left, so callers never size storage beyond the text.
    int64_t left = textEnd() - (q + 1);
    if (count > left) count = static_cast<int>(left > 0 ? left : 0);
    return count;
  }
  if (*p == '[') {
    if (*skipAsciiBlanks(p + 1) != ']') gen_warning("unspecified stp ascii array size");
    setCursor(p + 1);
    textCursor = p + 1;
    return 0;
  }
  parkAtEnd();
  return 0;
}

void STPMessage::leaveAsciiArray(const char *saved) {
  const char *p = skipAsciiBlanks(getAsciiCursor());
  while (*p && *p != ']') p = skipAsciiValue(p);
  if (*p)
    setCursor(p + 1);
  else
    parkAtEnd();
  textCursor = saved;
}

const char *STPMessage::nextAsciiField(const char **name) {
  const char *p = skipAsciiBlanks(textCursor);
  if (*p == '\0' || *p == '}' || *p == ']') {
    *name = nullptr;
    return nullptr;
  }
  *name = p;
  const char *value = afterColon(p);
  setCursor(skipAsciiBlanks(value));
  textCursor = skipAsciiValue(value);
  return getAsciiCursor();
}

const char *STPMessage::nextAsciiElement() {
  const char *p = skipAsciiBlanks(textCursor);
  if (*p == '\0' || *p == '}' || *p == ']') return nullptr;
  setCursor(p);
  textCursor = skipAsciiValue(p);
  return p;
}
