/*
 * Splits configuration text into names, identifiers, quoted strings, numbers and comments, and
 * converts strings to and from their escaped form. Scanners return the address where a piece
 * stops; getters apply the same stop rule, report it through end unless that is NULL, and return a
 * converted value or a new string that the caller must free. Names, comments and quoted strings
 * are walked by whole characters, so a later byte of a multibyte character is never taken for a
 * quote or backslash. No state is kept between calls.
 */
#include "shared/libcxxutil/ut_config_deps.h"
#if H7F_CONFIG_LEX_DEPS
#include "shared/libcxxutil/ut_config_lex.h"

#include <cstring>

#include "shared/gen_mbstring.h"
#include "shared/indgen.h"
#include "shared/indgen_number.h"

namespace {

// Fixed ranges give the same answer in every locale, and a negative char value matches nothing.
bool isLetter(int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Bytes of the character at p: a multibyte character counts whole, anything
// the locale cannot read counts as one byte.
int charLength(const char *p) {
  if (static_cast<unsigned char>(*p) < 0x80) return 1;
  int n = gen_mblen(p);
  return n >= 2 ? n : 1;
}

char *copyRange(const char *from, const char *to) {
  size_t n = to > from ? static_cast<size_t>(to - from) : 0;
  char *out = static_cast<char *>(gen_calloc_hook(1, n + 1));
  if (n) std::memcpy(out, from, n);
  return out;
}

int hexValue(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

bool ut_is_name_char(int ch) { return isLetter(ch) || ut_is_digit(ch) || ch == '_' || ch == '"'; }
bool ut_is_ident_start(int ch) { return isLetter(ch) || ch == '_'; }
bool ut_is_ident_char(int ch) { return isLetter(ch) || ut_is_digit(ch) || ch == '_'; }
bool ut_is_digit(int ch) { return ch >= '0' && ch <= '9'; }
bool ut_is_quote(int ch) { return ch == '"'; }

const char *ut_skip_blanks(const char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

const char *ut_trim_end(const char *text) {
  const char *end = text + std::strlen(text);
  while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
  return end;
}

// Returns the blanks before the # as part of the comment, or the terminating NUL when there is
// none. In a = "x#y"  # note the quoted # is passed over and the result is the first blank after
// the closing quote.
const char *ut_find_comment(const char *text) {
  if (!text) return nullptr;
  bool inSingle = false, inDouble = false;
  const char *p = text;
  while (*p) {
    char c = *p;
    if ((inSingle || inDouble) && c == '\\') {
      ++p;
      // A backslash that ends the text must not carry p beyond the NUL.
      if (!*p) return p;
      p += charLength(p);
      continue;
    }
    if (c == '"' && !inSingle) {
      inDouble = !inDouble;
    } else if (c == '\'' && !inDouble) {
      inSingle = !inSingle;
    } else if (c == '#' && !inSingle && !inDouble) {
      while (p > text && (p[-1] == ' ' || p[-1] == '\t')) --p;
      return p;
    }
    p += charLength(p);
  }
  return p;
}

// A quoted name runs through its closing quote, or stops at a newline or the end of text;
// backslashes have no meaning in it. A bare name may contain slashes.
const char *ut_scan_name(const char *text) {
  const char *p = text;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"' && *p != '\n') p += charLength(p);
    if (*p == '"') ++p;
    return p;
  }
  while (ut_is_ident_char(*p) || *p == '/') ++p;
  return p;
}

char *ut_get_name(const char *text, const char **end) {
  const char *stop = ut_scan_name(text);
  if (end) *end = stop;
  const char *from = text, *to = stop;
  if (*text == '"') {
    ++from;
    // The test keeps a lone opening quote from being stripped twice; it yields an empty name.
    if (to > from && to[-1] == '"') --to;
  }
  return copyRange(from, to);
}

const char *ut_scan_ident(const char *text) {
  if (!ut_is_ident_start(*text)) return text;
  const char *p = text + 1;
  while (ut_is_ident_char(*p)) ++p;
  return p;
}

char *ut_get_ident(const char *text, const char **end) {
  const char *stop = ut_scan_ident(text);
  if (end) *end = stop;
  // Without an identifier the range is empty, so the caller gets an empty string, not NULL.
  return copyRange(text, stop);
}

const char *ut_scan_quoted(const char *text) {
  if (*text != '"') return text;
  const char *p = text + 1;
  while (*p && *p != '"') {
    if (*p == '\\') {
      ++p;
      if (!*p) break;
    }
    p += charLength(p);
  }
  if (*p == '"') ++p;
  return p;
}

char *ut_get_quoted(const char *text, const char **end) {
  const char *stop = ut_scan_quoted(text);
  if (end) *end = stop;
  // NULL means no string starts here; "" yields an empty string instead.
  if (stop == text) return nullptr;
  // Decoding never lengthens the text, so the scanned length plus a NUL is enough.
  char *out = static_cast<char *>(gen_calloc_hook(1, static_cast<size_t>(stop - text) + 1));
  // Decode a bounded copy so that the text after the string is never read.
  char *scanned = copyRange(text, stop);
  ut_decode_quoted(out, scanned);
  gen_free_hook(scanned);
  return out;
}

const char *ut_scan_number(const char *text) {
  char *end = nullptr;
  gen_strtoull(text, &end, 0);
  return end;
}

uint64_t ut_get_number(const char *text, const char **end) {
  char *stop = nullptr;
  uint64_t value = gen_strtoull(text, &stop, 0);
  if (end) *end = stop;
  return value;
}

const char *ut_scan_hex(const char *text) {
  char *end = nullptr;
  gen_strtoull(text, &end, 16);
  return end;
}

uint64_t ut_get_hex(const char *text, const char **end) {
  char *stop = nullptr;
  uint64_t value = gen_strtoull(text, &stop, 16);
  if (end) *end = stop;
  return value;
}

const char *ut_scan_sized_number(const char *text) {
  const char *end = nullptr;
  ut_get_sized_number(text, &end);
  return end;
}

uint64_t ut_get_sized_number(const char *text, const char **end) {
  char *stop = nullptr;
  uint64_t value = gen_strtoull(text, &stop, 0);
  // A suffix counts only after a number: 4K gives 4 << 10 = 4096, while a bare K consumes nothing.
  if (stop != text) {
    switch (*stop) {
      case 'K': value <<= 10; ++stop; break;
      case 'M': value <<= 20; ++stop; break;
      case 'G': value <<= 30; ++stop; break;
      default: break;
    }
  }
  if (end) *end = stop;
  return value;
}

char ut_escape_letter(int ch) {
  switch (ch) {
    case 7: return 'a';
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    // These bytes stand for themselves after the backslash; the default case of ut_decode_quoted
    // turns the pair back into the same byte.
    case 1: case 2: case 3: return static_cast<char>(ch);
    default: return 0;
  }
}

// Can decode in place, because d never gets ahead of s. The returned address of the final NUL
// gives the true length even when escapes produced NUL bytes.
char *ut_decode_quoted(char *destination, const char *source) {
  const char *s = source;
  char *d = destination;
  if (*s == '"') ++s;
  for (;;) {
    char c = *s;
    if (!c || c == '"') break;
    int n = charLength(s);
    if (n > 1) {
      std::memmove(d, s, static_cast<size_t>(n));
      d += n;
      s += n;
      continue;
    }
    if (c != '\\' || !s[1]) {
      *d++ = c;
      ++s;
      continue;
    }
    char e = s[1];
    s += 2;
    switch (e) {
      case 'a': *d++ = 7; break;
      case 'b': *d++ = 8; break;
      case 'f': *d++ = 12; break;
      case 'n': *d++ = 10; break;
      case 'r': *d++ = 13; break;
      case 't': *d++ = 9; break;
      case 'v': *d++ = 11; break;
      case '0': case '1': case '2': case '3': {
        unsigned value = static_cast<unsigned>(e - '0');
        // Takes at most two more octal digits: \101 is (1 * 8 + 0) * 8 + 1 = 65. With a first
        // digit up to 3 the largest value is 255.
        for (int i = 0; i < 2 && *s >= '0' && *s <= '7'; ++i) value = value * 8 + static_cast<unsigned>(*s++ - '0');
        *d++ = static_cast<char>(value & 0xFF);
        break;
      }
      case 'x': {
        unsigned value = 0;
        // At most two digits are read, so \x414 gives 65 followed by a plain 4; with no digits the
        // result is a zero byte.
        for (int i = 0; i < 2 && hexValue(static_cast<unsigned char>(*s)) >= 0; ++i)
          value = value * 16 + static_cast<unsigned>(hexValue(static_cast<unsigned char>(*s++)));
        *d++ = static_cast<char>(value);
        break;
      }
      default: *d++ = e; break;  // \" \' \? \\ and every other character
    }
  }
  *d = 0;
  return d;
}

char *ut_quote_escaped(const char *text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  // Worst case: every byte gains a backslash, plus two quotes and the NUL.
  char *out = static_cast<char *>(gen_calloc_hook(1, 2 * len + 3));
  char *d = out;
  *d++ = '"';
  for (const char *s = text; *s;) {
    int n = charLength(s);
    if (n > 1) {
      std::memcpy(d, s, static_cast<size_t>(n));
      d += n;
      s += n;
      continue;
    }
    char letter = ut_escape_letter(static_cast<unsigned char>(*s));
    if (letter) {
      *d++ = '\\';
      *d++ = letter;
    } else {
      *d++ = *s;
    }
    ++s;
  }
  *d++ = '"';
  *d = 0;
  return out;
}

#endif  // H7F_CONFIG_LEX_DEPS
