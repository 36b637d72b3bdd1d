/*
 * Splits command lines and URLs, picks a quote character for shell words, and converts between raw
 * and escaped text. Escaping measures and then writes in two passes that share the same helpers,
 * stepping by whole characters of the current locale. Decoding runs through gen_unescape_char,
 * which consumes one character or escape and moves the caller's cursor; the unquoting functions
 * differ in which quote they drop and whether escapes are decoded. Functions that return char *
 * hand over a new buffer, while those returning const char * point into their argument.
 */
#include "shared/indgen_quote.h"

#include <cctype>
#include <cstring>

#include "shared/gen_mbstring.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"

namespace {

// Length of the character at p in the current locale (at least 1 before the
// end of the string).
inline int char_length(const char *p) {
  const int n = gen_mblen(p);
  // A result below 1 still counts as one byte, so the loops that step by this value cannot stall.
  return n < 1 ? 1 : n;
}

inline bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The letter that follows the backslash for a byte, or 0 when the byte is
// written as it is. The bytes 1 to 3 are written as their digit.
char escape_letter(unsigned char c, bool controls) {
  switch (c) {
    case '\\': return '\\';
    case '"': return '"';
    case '\'': return '\'';
    default: break;
  }
  // Backslash and both quotes are escaped in either mode; the control bytes below only on request.
  if (!controls) return 0;
  switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case 1: return '1';
    case 2: return '2';
    case 3: return '3';
    case 7: return 'a';
    case 8: return 'b';
    case 11: return 'v';
    case 12: return 'f';
    default: return 0;
  }
}

// Bytes 1 to 3 before an octal digit take the three-digit form ("\001"), so
// that decoding does not read the digit as part of the escape.
inline bool needs_long_octal(char letter, const char *next) {
  // Byte 1 followed by '7' would otherwise be written "\17" and decode as the single byte 15.
  return letter >= '1' && letter <= '3' && is_octal(*next);
}

// The writers store no terminator and rely on the extra zeroed byte.
inline char *alloc_text(size_t length) {
  return static_cast<char *>(gen_calloc_hook(length + 1, 1));
}

}  // namespace

// ---- Command lines and URLs -------------------------------------------------------

char *gen_split_first_arg(const char *text, char **word, const char **rest) {
  if (!text) {
    if (word) *word = nullptr;
    if (rest) *rest = nullptr;
    return nullptr;
  }
  size_t i = 0;
  bool in_quotes = false;
  while (text[i]) {
    // An escaped quote or backslash is skipped as a pair, so it does not open or close quoting.
    // The backslashes stay in the copied word.
    if (text[i] == '\\' && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      i += 2;
    } else if (text[i] == '"') {
      in_quotes = !in_quotes;
      ++i;
    } else if (text[i] == ' ' && !in_quotes) {
      break;
    } else {
      ++i;
    }
  }
  // Exactly one space is consumed: "a  b" leaves " b", and "a " leaves an empty text, whereas NULL
  // means the text ended with the word.
  const char *rest_at = text[i] == ' ' ? text + i + 1 : nullptr;
  size_t start = 0, length = i;
  // For a first word of "a b" in double quotes, i is 5, so the copy starts at 1 with length 3. A
  // lone quote gives an empty word.
  if (text[0] == '"' && i >= 1 && text[i - 1] == '"') {
    start = 1;
    length = i >= 2 ? i - 2 : 0;
  }
  // A word in doubled quotes loses the inner pair as well.
  if (length >= 2 && text[start] == '"' && text[start + length - 1] == '"') {
    start += 1;
    length -= 2;
  }
  char *copy = gen_strndup(text + start, static_cast<int64_t>(length));
  // *word and the return value are the same buffer, to be released once.
  if (word) *word = copy;
  if (rest) *rest = rest_at;
  return copy;
}

bool gen_is_url(const char *text) {
  if (!text) return false;
  const char *sep = std::strstr(text, "://");
  return sep && std::strchr(text, ':') == sep && std::strchr(text, '/') == sep + 1;
}

const char *gen_url_host_span(const char *text, int64_t *length) {
  if (!text) return nullptr;
  const char *sep = std::strstr(text, "://");
  if (!sep) return nullptr;
  const char *host = sep + 3;
  const char *slash = std::strchr(host, '/');
  if (length) {
    *length = static_cast<int64_t>(slash ? slash - host : static_cast<ptrdiff_t>(std::strlen(host)));
  }
  return host;
}

char *gen_url_host(const char *text) {
  int64_t length = 0;
  const char *host = gen_url_host_span(text, &length);
  return host ? gen_strndup(host, length) : nullptr;
}

const char *gen_url_path(const char *text) {
  int64_t length = 0;
  const char *host = gen_url_host_span(text, &length);
  // Without a path this points at the terminator, so the result is an empty text; NULL means there
  // was no "://".
  return host ? host + length : nullptr;
}

char *gen_url_scheme(const char *text) {
  if (!text) return nullptr;
  const char *sep = std::strstr(text, "://");
  return sep ? gen_strndup(text, sep - text) : nullptr;
}

int gen_shell_quote_char(const char *text) {
  if (!text) return '"';  // taken as the empty text rather than read through
  const size_t n = std::strlen(text);
  if (n == 0) return '"';
  // A text enclosed in backquotes is left alone; 0 means that no quotes are to be added.
  if (text[0] == '`' && text[n - 1] == '`') return 0;
  bool needed = false, dq = false, sq = false;
  for (const char *p = text; *p; ++p) {
    // isspace needs an unsigned value, since plain char may be negative for bytes above 127.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') dq = true;
    else if (c == '\'') sq = true;
    else if (std::isspace(c) || c == '(' || c == ')' || c == ';') needed = true;
  }
  if (needed) return '"';
  // With one kind of quote inside, the other kind is chosen to surround the text.
  if (dq && !sq) return '\'';
  if (sq && !dq) return '"';
  return 0;
}

// ---- Escaping and quoting -----------------------------------------------------------

char *gen_escape_quote(const char *text, int quote, bool escape_controls) {
  if (!text) return nullptr;
  const char q = static_cast<char>(quote);
  // The two passes must decide alike for each character, because the buffer is sized from the
  // first. For a"b in double quotes: length 3, extra 1 and 2 for the quotes, 6 characters in all.
  size_t length = 0, extra = 0;
  for (const char *p = text; *p;) {
    const int n = char_length(p);
    // Only single-byte characters are examined; in some encodings a later byte of a longer
    // character can equal a backslash.
    if (n == 1) {
      const char letter = escape_letter(static_cast<unsigned char>(*p), escape_controls);
      // The long form adds a backslash and two zeros, the short one only the backslash.
      if (letter) extra += needs_long_octal(letter, p + 1) ? 3 : 1;
    }
    p += n;
    length += static_cast<size_t>(n);
  }
  char *out = alloc_text(length + extra + 2);
  char *w = out;
  if (q) *w++ = q;
  for (const char *p = text; *p;) {
    const int n = char_length(p);
    if (n == 1) {
      const char letter = escape_letter(static_cast<unsigned char>(*p), escape_controls);
      if (letter) {
        *w++ = '\\';
        if (needs_long_octal(letter, p + 1)) {
          *w++ = '0';
          *w++ = '0';
        }
        *w++ = letter;
      } else {
        *w++ = *p;
      }
    } else {
      std::memcpy(w, p, static_cast<size_t>(n));
      w += n;
    }
    p += n;
  }
  if (q) *w++ = q;
  return out;
}

// Control bytes stay raw, and the other kind of quote is escaped too: it's becomes "it\'s".
char *gen_quote_string(const char *text) { return gen_escape_quote(text, '"', false); }

char *gen_quote_string_single(const char *text) { return gen_escape_quote(text, '\'', false); }

char *gen_escape_string(const char *text) { return gen_escape_quote(text, 0, true); }

bool gen_needs_quoting(const char *text) {
  return text && (std::strchr(text, ' ') || std::strchr(text, '"'));
}

char *gen_quote_if_needed(const char *text, bool escape) {
  if (!text) return nullptr;
  if (!gen_needs_quoting(text)) return gen_strdup(text);
  if (escape) return gen_quote_string(text);
  // Here the text goes between single quotes unchanged, with nothing inside it escaped.
  return gen_strcat3("'", text, "'");
}

// ---- Decoding ------------------------------------------------------------------------

int gen_unescape_char(const char **cursor) {
  // The cursor must not stand on the terminator, as it would be moved past it; callers test for
  // the end first.
  const char *p = *cursor;
  if (*p != '\\') {
    *cursor = p + 1;
    return static_cast<unsigned char>(*p);
  }
  ++p;  // past the backslash
  const char c = *p;
  // A backslash at the very end leaves the cursor on the terminator, so the caller's loop stops
  // there.
  if (c == '\0') {
    *cursor = p;
    return 0;
  }
  ++p;
  int value;
  switch (c) {
    case 'a': value = 7; break;
    case 'b': value = 8; break;
    case 'f': value = 12; break;
    case 'n': value = 10; break;
    case 'r': value = 13; break;
    case 't': value = 9; break;
    case 'v': value = 11; break;
    // At most two hex digits are taken: "\x41B" is the byte 0x41 and then 'B'. With no digit the
    // value is 0.
    case 'x': {
      value = 0;
      for (int k = 0; k < 2; ++k) {
        int d = (*p >= '0' && *p <= '9')   ? *p - '0'
                : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
                : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                                           : -1;
        if (d < 0) break;
        value = value * 16 + d;
        ++p;
      }
      break;
    }
    default:
      if (is_octal(c)) {
        value = c - '0';
        // Up to three octal digits in all; "\777" is 511 and the mask brings it to 255.
        for (int k = 0; k < 2 && is_octal(*p); ++k) value = value * 8 + (*p++ - '0');
        value &= 0xFF;
      } else {
        value = static_cast<unsigned char>(c);  // " ' ? \ and anything else: itself
      }
      break;
  }
  *cursor = p;
  return value;
}

char *gen_unescape_string(const char *text, int quote, bool decode) {
  if (!text) return nullptr;
  const char q = static_cast<char>(quote);
  // Each step writes at most one byte for one or more bytes read, so the input length is enough.
  char *out = alloc_text(std::strlen(text));
  char *w = out;
  for (const char *p = text; *p;) {
    // Drops this quote wherever it stands unescaped, not only at the ends: a"b"c becomes abc. With
    // decode set, an escaped quote is taken by the next branch and survives.
    if (q && *p == q) {
      ++p;
    } else if (decode) {
      *w++ = static_cast<char>(gen_unescape_char(&p));
    } else {
      *w++ = *p++;
    }
  }
  return out;
}

char *gen_unquote_string(const char *text) {
  if (!text) return nullptr;
  // The first character decides which quote is dropped; the other kind inside the text is kept.
  if (text[0] == '\'' || text[0] == '"') return gen_unescape_string(text, text[0], true);
  if (!text[0]) return alloc_text(0);
  return gen_unescape_string(text, 0, true);
}

char *gen_unquote_single(const char *text) { return gen_unescape_string(text, '\'', true); }

char *gen_unquote_double(const char *text) { return gen_unescape_string(text, '"', true); }

char *gen_unescape(const char *text) { return gen_unescape_string(text, 0, true); }

char *gen_unquote_word(const char *text) {
  if (!text) return nullptr;
  // Single quotes are literal: only the outer ones go and backslashes remain. A missing closing
  // quote is accepted, and the test on n covers a text that is just one quote.
  if (text[0] == '\'') {
    const char *body = text + 1;
    size_t n = std::strlen(body);
    if (n > 0 && body[n - 1] == '\'') --n;
    return gen_strndup(body, static_cast<int64_t>(n));
  }
  if (text[0] == '"') return gen_unquote_string(text);
  return gen_strdup(text);
}
