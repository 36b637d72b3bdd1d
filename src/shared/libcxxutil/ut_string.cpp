// Representation management, construction, assignment and appending of
// UTString. Every block comes zero-filled from the calloc hook, so a NUL
// after the copied characters is already there.
#include "shared/libcxxutil/ut_string.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_string_rep.h"

using namespace ut_string_rep;

namespace {

// A static plain representation: its count word starts at 40, the library's
// own reference, which is never released.
struct StaticRep {
  int64_t count;
  char text[8];
};
StaticRep g_null_rep = {40, {0}};
StaticRep g_empty_rep = {40, {0}};

bool isQuoteSpecial(char c) { return c == '\\' || c == '"'; }

}  // namespace

// ---- Representation ------------------------------------------------------

void UTString::freeRep(char *text) {
  int64_t header = countWord(text) & 31;
  gen_free_hook(text - header);
}

char *UTString::shareNull() {
  g_null_rep.count += 32;
  return g_null_rep.text;
}

char *UTString::shareEmpty() {
  g_empty_rep.count += 32;
  return g_empty_rep.text;
}

// A zero-filled plain representation with room for length characters.
char *UTString::allocPlain(int64_t length) {
  char *block = static_cast<char *>(gen_calloc_hook(1, kPlainHeader + length + 1));
  char *p = block + kPlainHeader;
  countWord(p) = kPlainHeader + 32;
  return p;
}

char *UTString::newPlain(const char *text, int64_t length) {
  char *p = allocPlain(length);
  if (length > 0) std::memcpy(p, text, static_cast<size_t>(length));
  return p;
}

// A builder made for n bytes of text including the NUL: room for 2n + 7.
char *UTString::newBuilder(int64_t n) {
  char *block = static_cast<char *>(gen_calloc_hook(1, 2 * n + 31));
  char *p = block + kBuilderHeader;
  endOf(p) = p + n - 1;
  limitOf(p) = p + 2 * n + 7;
  countWord(p) = kUniqueBuilder;
  return p;
}

char *UTString::fromText(const char *text) {
  if (!text) return shareNull();
  if (!*text) return shareEmpty();
  return newPlain(text, static_cast<int64_t>(std::strlen(text)));
}

char *UTString::fromText(const char *text, int length) {
  if (!text) return shareNull();
  int64_t n = length > 0 ? boundedLength(text, length) : 0;
  if (n == 0) return shareEmpty();
  return newPlain(text, n);
}

// The core of every append: makes room for len more characters (with the NUL
// after them already written) and returns where they go. *old receives the
// representation to release once they are copied; until then the previous
// text stays readable, which is what lets a string append itself.
char *UTString::reserveTail(int len, char **old) {
  char *cur = _text;
  *old = cur;
  if (countWord(cur) == kUniqueBuilder && limitOf(cur) - endOf(cur) > len) {
    char *place = endOf(cur);
    place[len] = '\0';
    endOf(cur) = place + len;
    countWord(cur) += 32;  // the transient reference the caller releases
    return place;
  }
  int64_t pos = textLength(cur);
  char *rep = newBuilder(pos + len + 1);
  std::memcpy(rep, cur, static_cast<size_t>(pos));
  _text = rep;
  return rep + pos;
}

// ---- Construction and assignment ----------------------------------------

UTString::UTString() : _text(shareNull()) {}

UTString::UTString(const char *text) : _text(fromText(text)) {}

UTString::UTString(const char *text, int length) : _text(fromText(text, length)) {}

UTString::UTString(UTString &&other) noexcept : _text(other._text) { other._text = shareNull(); }

UTString &UTString::operator=(const UTString &other) {
  if (other._text != _text) {
    countWord(other._text) += 32;
    replaceRep(other._text);
  }
  return *this;
}

UTString &UTString::operator=(UTString &&other) noexcept {
  swap(other);
  return *this;
}

UTString &UTString::operator=(const char *text) {
  if (text != _text) replaceRep(fromText(text));
  return *this;
}

void UTString::assign(const char *text, int length) { replaceRep(fromText(text, length)); }

void UTString::assignConcat(const char *a, const char *b) { assignConcat(a, b, nullptr); }

void UTString::assignConcat(const char *a, const char *b, const char *c) {
  int64_t la = a ? static_cast<int64_t>(std::strlen(a)) : 0;
  int64_t lb = b ? static_cast<int64_t>(std::strlen(b)) : 0;
  int64_t lc = c ? static_cast<int64_t>(std::strlen(c)) : 0;
  char *rep;
  if (la + lb + lc == 0) {
    rep = (a || b || c) ? shareEmpty() : shareNull();
  } else {
    rep = allocPlain(la + lb + lc);
    if (la) std::memcpy(rep, a, static_cast<size_t>(la));
    if (lb) std::memcpy(rep + la, b, static_cast<size_t>(lb));
    if (lc) std::memcpy(rep + la + lb, c, static_cast<size_t>(lc));
  }
  replaceRep(rep);
}

void UTString::assignQuoted(const char *text, int length) {
  char *rep;
  if (!text || length <= 0) {
    rep = shareNull();
  } else if (!*text) {
    rep = shareEmpty();
  } else {
    rep = allocPlain(quotedLength(text, length));
    writeQuoted(rep, text, length);
  }
  replaceRep(rep);
}

void UTString::assignQuoted(const char *text) {
  if (text) assignQuoted(text, static_cast<int>(std::strlen(text)));
}

void UTString::setNull() { replaceRep(shareNull()); }

void UTString::swap(UTString &other) noexcept {
  char *t = _text;
  _text = other._text;
  other._text = t;
}

// ---- Appending -----------------------------------------------------------

void UTString::append(const char *text, int length) {
  if (!text || length <= 0) return;
  int n = static_cast<int>(boundedLength(text, length));
  if (n == 0) return;
  if (countWord(_text) == kUniqueBuilder && limitOf(_text) - endOf(_text) > n) {
    char *&end = endOf(_text);  // in place; a source in the text stays below end
    std::memmove(end, text, static_cast<size_t>(n));
    end += n;
    *end = '\0';
    return;
  }
  char *old;
  char *place = reserveTail(n, &old);
  std::memmove(place, text, static_cast<size_t>(n));
  release(old);
}

void UTString::append(const char *text) {
  if (text) append(text, static_cast<int>(std::strlen(text)));
}

void UTString::append(const UTString &other) { append(other._text, other.length()); }

void UTString::appendCharMoving(char c) {
  if (c == '\0') return;
  char *old;
  *reserveTail(1, &old) = c;
  release(old);
}

void UTString::appendQuoted(const char *text, int length) {
  if (!text || length <= 0) return;
  int q = quotedLength(text, length);
  char *old;
  char *place = reserveTail(q, &old);
  writeQuoted(place, text, length);
  release(old);
}

void UTString::appendQuoted(const char *text) {
  if (text) appendQuoted(text, static_cast<int>(std::strlen(text)));
}

void UTString::appendQuotedIfNeeded(const char *text, int length) {
  if (!text) return;
  if (needsQuoting(text, length))
    appendQuoted(text, length);
  else
    append(text, length);
}

void UTString::appendQuotedIfNeeded(const char *text) {
  if (text) appendQuotedIfNeeded(text, static_cast<int>(std::strlen(text)));
}

char *UTString::appendSpace(int n) {
  if (n < 0) n = 0;
  char *old;
  char *place = reserveTail(n, &old);
  release(old);
  return place;
}

namespace {

struct FormatCursor {
  char *at;    // next character goes here
  char *stop;  // one past the reserved room; nothing is written from here on
};

void storeFormatted(int ch, void *user) {
  auto *cur = static_cast<FormatCursor *>(user);
  if (cur->at < cur->stop) *cur->at++ = static_cast<char>(ch);
}

}  // namespace

// Measures, reserves, then formats straight into the string's storage. The
// arguments may point into this string's own text, so that text (and its
// NUL) must stay intact while the second pass reads it: in place, the output
// is written one byte above the old end and moved down afterwards; when the
// string moves, the old representation is released only after the pass.
void UTString::appendvf(const char *format, va_list args) {
  int n = gen_vformat(nullptr, nullptr, format, args);
  if (n <= 0) return;
  char *cur = _text;
  if (countWord(cur) == kUniqueBuilder && limitOf(cur) - endOf(cur) > n + 1) {
    char *place = endOf(cur);
    FormatCursor c = {place + 1, place + 1 + n};
    gen_vformat(&c, storeFormatted, format, args);
    int64_t written = c.at - (place + 1);
    std::memmove(place, place + 1, static_cast<size_t>(written));
    std::memset(place + written, 0, static_cast<size_t>(n + 1 - written));
    endOf(cur) = place + written;
    return;
  }
  int64_t pos = textLength(cur);
  char *rep = newBuilder(pos + n + 1);
  std::memcpy(rep, cur, static_cast<size_t>(pos));
  FormatCursor c = {rep + pos, rep + pos + n};
  gen_vformat(&c, storeFormatted, format, args);
  endOf(rep) = c.at;  // the zero fill already terminates it
  replaceRep(rep);
}

void UTString::appendf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  appendvf(format, ap);
  va_end(ap);
}

void UTString::vsprintf(const char *format, va_list args) {
  UTString fresh;
  fresh.appendvf(format, args);
  swap(fresh);
}

void UTString::sprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsprintf(format, ap);
  va_end(ap);
}

// ---- Quoting ---------------------------------------------------------------

bool UTString::needsQuoting(const char *text, int length) {
  if (!text) return false;
  for (int i = 0; i < length && text[i]; ++i)
    if (text[i] == ' ' || text[i] == '"' || text[i] == '\'') return true;
  return false;
}

bool UTString::needsQuoting(const char *text) {
  return text && needsQuoting(text, static_cast<int>(std::strlen(text)));
}

int UTString::quotedLength(const char *text, int length) {
  int q = 2;
  for (int i = 0; i < length && text[i]; ++i) q += isQuoteSpecial(text[i]) ? 2 : 1;
  return q;
}

// The source is measured before anything is written: it may be this very
// string's text, whose NUL the opening quote overwrites when appending in
// place.
int UTString::writeQuoted(char *out, const char *text, int length) {
  int n = length > 0 ? static_cast<int>(boundedLength(text, length)) : 0;
  char *o = out;
  *o++ = '"';
  for (int i = 0; i < n; ++i) {
    if (isQuoteSpecial(text[i])) *o++ = '\\';
    *o++ = text[i];
  }
  *o++ = '"';
  return static_cast<int>(o - out);
}

// ---- Operators -----------------------------------------------------------

bool operator==(const UTString &a, const UTString &b) {
  return a.c_str() == b.c_str() || UTString::compare(a.c_str(), b.c_str()) == 0;
}

bool operator==(const UTString &a, const char *b) {
  if (b == a.c_str()) return true;
  if (!b) return a.isEmpty();
  return UTString::compare(a.c_str(), b) == 0;
}

UTString operator+(const UTString &a, const UTString &b) {
  UTString r;
  r.assignConcat(a.c_str(), b.c_str());
  return r;
}

UTString operator+(const char *a, const UTString &b) {
  UTString r;
  r.assignConcat(a, b.c_str());
  return r;
}

UTString operator+(const UTString &a, const char *b) {
  UTString r;
  r.assignConcat(a.c_str(), b);
  return r;
}

bool UTString::isNull() const { return _text == g_null_rep.text; }
