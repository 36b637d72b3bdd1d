// Stand-ins for string, character and number helpers whose owners have not
// landed them yet. Each behaves as the helper it stands in for; the callers
// switch to the real one (and this file goes) once it exists.
#pragma once

#include <cstdint>
#include <cstring>

#include "shared/indgen.h"
#include "shared/indgen_string.h"

namespace pend {

// Copies at most n characters and stops sooner at a terminator, so s needs no terminator when n
// characters can be read. A null s or a negative n gives null, while an n of 0 gives a new empty
// text.
inline char *strndup(const char *s, int64_t n) {
  if (!s || n < 0) return nullptr;
  size_t len = 0;
  while (static_cast<int64_t>(len) < n && s[len]) ++len;
  char *p = static_cast<char *>(gen_calloc_hook(len + 1, 1));
  std::memcpy(p, s, len);
  return p;
}

// A null part is left out by joining the other two, so all three lengths can be taken after these
// tests.
inline char *strcat3(const char *a, const char *b, const char *c) {
  if (!a) return gen_strcat2(b, c);
  if (!b) return gen_strcat2(a, c);
  if (!c) return gen_strcat2(a, b);
  size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  char *p = static_cast<char *>(gen_calloc_hook(la + lb + lc + 1, 1));
  std::memcpy(p, a, la);
  std::memcpy(p + la, b, lb);
  std::memcpy(p + la + lb, c, lc);
  return p;
}

// The separator appears only between two non-null texts. Empty texts still count as present: ""
// and "b" with ',' give ",b".
inline char *strjoin_char(const char *a, char ch, const char *b) {
  if (!a) return gen_strdup(b);
  if (ch == 0) return gen_strcat2(a, b);
  if (!b) return gen_strdup(a);
  size_t la = std::strlen(a), lb = std::strlen(b);
  char *p = static_cast<char *>(gen_calloc_hook(la + lb + 2, 1));
  std::memcpy(p, a, la);
  p[la] = ch;
  std::memcpy(p + la + 1, b, lb);
  return p;
}

inline int fold(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

inline bool strequal_exact(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// Ignores case for ASCII letters only. The loop stops at the first difference or at the end of a,
// and the last comparison decides: "ab" and "abc" stop at a terminator against 'c' and differ.
inline bool strequal(const char *a, const char *b) {
  if (!a || !b) return a == b;
  while (*a && fold(static_cast<unsigned char>(*a)) == fold(static_cast<unsigned char>(*b))) ++a, ++b;
  return fold(static_cast<unsigned char>(*a)) == fold(static_cast<unsigned char>(*b));
}

inline bool strnequal(const char *a, const char *b, uint64_t n) {
  if (!a || !b) return a == b;
  uint64_t i = 0;
  for (; a[i] && i < n; ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  return i == n || fold(static_cast<unsigned char>(a[i])) == fold(static_cast<unsigned char>(b[i]));
}

inline int strcasecmp(const char *a, const char *b) {
  if (!a) a = "";
  if (!b) b = "";
  // The end of a text is tested before the values are compared, because a byte above 127 folds to
  // a negative number and would otherwise sort before the terminator.
  for (;;) {
    int ca = fold(static_cast<signed char>(*a)), cb = fold(static_cast<signed char>(*b));
    if (ca != cb) {
      if (!*a) return -1;
      if (!*b) return 1;
      return ca < cb ? -1 : 1;
    }
    if (!*a) return 0;
    ++a, ++b;
  }
}

inline bool isspace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// An empty text counts as blank, a null one does not.
inline bool is_blank_string(const char *s) {
  if (!s) return false;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t') return false;
  return true;
}

inline bool is_url(const char *s) {
  if (!s) return false;
  const char *sep = std::strstr(s, "://");
  if (!sep) return false;
  const char *colon = std::strchr(s, ':');
  const char *slash = std::strchr(s, '/');
  return colon == sep && slash == sep + 1;
}

}  // namespace pend
