/*
 * Builds, compares and searches byte strings through a few internal helpers, which the exported
 * functions wrap with their own NULL and limit rules. A builder measures its inputs, takes one
 * zero-filled block and copies into it, so the terminator is already in place and nothing is
 * resized. The variants that consume their first argument run the plain builder to its end and
 * only then free the old string. Several comparisons and searches share one loop with a case flag,
 * and the counted arrays hold copies made by the same duplicating functions.
 */
#include "shared/indgen_string.h"

#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"

namespace {

// Only A-Z change, by adding 32 ('A' 65 becomes 'a' 97); punctuation and bytes from 0x80 up pass
// unchanged whatever the locale.
inline unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// The extra byte is the terminator, and the zero fill supplies it: the helpers that copy into this
// block never store a NUL themselves.
inline char *alloc_text(size_t length) {
  return static_cast<char *>(gen_calloc_hook(length + 1, 1));
}

// Copies n bytes without looking for a terminator, so the caller must already know that s holds
// that many.
char *copy_n(const char *s, size_t n) {
  char *p = alloc_text(n);
  if (n) std::memcpy(p, s, n);
  return p;
}

// Measures every part, allocates once and copies the parts in order; a NULL
// part contributes nothing.
char *build(const char *const *parts, int count) {
  // Nine is the largest count passed here, by gen_strcat9; a builder with more parts needs a
  // larger array first.
  size_t lens[9];
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    // Storing 0 for a NULL part lets the copy loop skip it by length alone, and no part has to be
    // measured twice.
    lens[i] = parts[i] ? std::strlen(parts[i]) : 0;
    total += lens[i];
  }
  char *p = alloc_text(total);
  char *w = p;
  for (int i = 0; i < count; ++i) {
    if (lens[i]) std::memcpy(w, parts[i], lens[i]);
    w += lens[i];
  }
  return p;
}

// Both strings must be non-NULL. For "ab", '/' and "c" it reserves 2 + 1 + 1 characters, puts the
// separator at index 2 and copies b from index 3.
char *join_char(const char *a, char ch, const char *b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  char *p = alloc_text(la + 1 + lb);
  std::memcpy(p, a, la);
  p[la] = ch;
  std::memcpy(p + la + 1, b, lb);
  return p;
}

// Decimal text of a 32-bit value in a caller's buffer of 12 bytes.
const char *decimal(int32_t value, char *buffer) {
  // Digits are written from the right end. The longest text, "-2147483648", has 11 characters and
  // so starts exactly at index 0; -50 starts at index 8. Callers must therefore use the returned
  // pointer, not buffer, and only while buffer exists.
  char *w = buffer + 11;
  *w = '\0';
  // The negation is done in unsigned arithmetic because -INT32_MIN does not fit in int32_t; here
  // it gives 2147483648 as wanted.
  uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The body runs once before the test, so a value of 0 still produces the digit "0".
  do {
    *--w = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag);
  if (value < 0) *--w = '-';
  return w;
}

// The call evaluates result before this body runs, so the new string is complete when first is
// freed. That order lets the sources of the result lie inside first.
inline char *free_first(char *first, char *result) {
  gen_free_hook(first);
  return result;
}

// Three-way comparison of the system: signed characters, -1/0/1, limit < 0
// meaning none.
int compare3(const char *a, const char *b, int64_t limit, bool nocase) {
  if (!a) a = "";
  if (!b) b = "";
  for (int64_t i = 0;; ++i) {
    unsigned char ua = static_cast<unsigned char>(a[i]);
    unsigned char ub = static_cast<unsigned char>(b[i]);
    if (nocase) {
      ua = fold(ua);
      ub = fold(ub);
    }
    if (ua != ub) {
      // The end of a string is tested before the signed comparison. Otherwise "a" against "a"
      // followed by byte 0x80 would compare 0 with -128 and order the longer string first.
      if (!ua) return -1;
      if (!ub) return 1;
      return static_cast<signed char>(ua) < static_cast<signed char>(ub) ? -1 : 1;
    }
    if (!ua) return 0;
    // The limit is tested after a pair has matched, so even a limit of 0 would compare one pair;
    // the callers with a count answer n <= 0 themselves. With limit 2, "abX" and "abY" give 0 at i
    // = 1.
    if (limit >= 0 && i + 1 >= limit) return 0;
  }
}

// Equality over at most n characters, where two NULLs are equal and n = 0 makes any two non-NULL
// strings equal.
bool nequal(const char *a, const char *b, uint64_t n, bool nocase) {
  if (!a || !b) return a == b;
  uint64_t i = 0;
  for (; a[i] && i < n; ++i) {
    unsigned char ua = static_cast<unsigned char>(a[i]);
    unsigned char ub = static_cast<unsigned char>(b[i]);
    if (nocase ? fold(ua) != fold(ub) : ua != ub) return false;
  }
  // The loop ended at the limit or at the end of a. In the second case b must end there too: "ab"
  // and "abc" are equal for n = 2, but for n = 3 the 'c' at index 2 makes them differ.
  return i == n || b[i] == '\0';
}

// The NULL prefix is tested first, so it matches even a NULL s. An s shorter than the prefix needs
// no length check: its terminator differs from the prefix character and ends the loop with false.
bool nprefix(const char *s, const char *prefix, int32_t n, bool nocase) {
  if (!prefix) return true;
  if (!s) return false;
  for (int32_t i = 0; prefix[i]; ++i) {
    if (n >= 0 && i >= n) return true;
    unsigned char us = static_cast<unsigned char>(s[i]);
    unsigned char up = static_cast<unsigned char>(prefix[i]);
    if (nocase ? fold(us) != fold(up) : us != up) return false;
  }
  return true;
}

// Compares needle at text; 1 match, 0 mismatch, -1 text ended first.
int match_at(const char *text, const char *needle, bool nocase) {
  // The end of text is reported apart from a mismatch because a forward search can then give up:
  // every later start has even less text left.
  for (size_t k = 0; needle[k]; ++k) {
    unsigned char ut = static_cast<unsigned char>(text[k]);
    if (!ut) return -1;
    unsigned char un = static_cast<unsigned char>(needle[k]);
    if (nocase ? fold(ut) != fold(un) : ut != un) return 0;
  }
  return 1;
}

char *rsearch(const char *text, const char *needle, bool nocase) {
  if (!text || !needle) return nullptr;
  size_t lt = std::strlen(text), ln = std::strlen(needle);
  // A needle longer than the text is turned away here, since lt - ln is unsigned and would wrap to
  // a huge offset.
  if (ln > lt) return nullptr;
  // Starts at the last place where the needle fits and steps back, so the first hit is the
  // rightmost one. An empty needle matches at once, at the terminator. The test for p == text
  // comes before the step, so p never moves in front of the text.
  for (const char *p = text + (lt - ln);; --p) {
    if (match_at(p, needle, nocase) == 1) return const_cast<char *>(p);
    if (p == text) return nullptr;
  }
}

// Changes ASCII letters only and keeps the length, so the result needs exactly as much room as s.
char *dup_case(const char *s, bool upper) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  char *p = alloc_text(n);
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    p[i] = c;
  }
  return p;
}

}  // namespace

// ---- Copies and replacement ------------------------------------------------

char *gen_strdup(const char *s) {
  if (!s) return nullptr;
  return copy_n(s, std::strlen(s));
}

// strnlen looks at no more than n bytes, so s needs no terminator within that range. A count of 0
// gives a new empty string, not NULL.
char *gen_strndup(const char *s, int64_t n) {
  if (!s || n < 0) return nullptr;
  return copy_n(s, strnlen(s, static_cast<size_t>(n)));
}

char *gen_strreplace(char *old, const char *s) { return free_first(old, gen_strdup(s)); }

char *gen_strnreplace(char *old, const char *s, int32_t n) {
  return free_first(old, gen_strndup(s, n));
}

// A NULL s releases the old value and leaves *var NULL.
char *gen_strassign(char **var, const char *s) {
  if (!var) return nullptr;
  if (s == *var) return *var;
  // The copy is made before the old value is freed because s may point into the middle of *var,
  // for example to drop a leading part.
  char *copy = gen_strdup(s);
  gen_free_hook(*var);
  *var = copy;
  return copy;
}

// Passing *var itself as s is allowed and shortens the variable to its first n characters. A NULL
// s or a negative n leaves it NULL.
char *gen_strnassign(char **var, const char *s, int32_t n) {
  if (!var) return nullptr;
  char *copy = gen_strndup(s, n);
  gen_free_hook(*var);
  *var = copy;
  return copy;
}

char *gen_strdup_lower(const char *s) { return dup_case(s, false); }
char *gen_strdup_upper(const char *s) { return dup_case(s, true); }

// ---- Concatenation ----------------------------------------------------------

char *gen_strcat2(const char *a, const char *b) {
  if (!a || !*a) return gen_strdup(b);
  if (!b || !*b) return gen_strdup(a);
  const char *parts[2] = {a, b};
  return build(parts, 2);
}

// The limit applies to b alone. With an empty a the result is that of gen_strndup, so a negative n
// gives NULL there, while a non-empty a is copied whole for any n <= 0.
char *gen_strncat2(const char *a, const char *b, int64_t n) {
  if (!a || !*a) return gen_strndup(b, n);
  if (!b || n <= 0) return gen_strdup(a);
  size_t la = std::strlen(a), lb = strnlen(b, static_cast<size_t>(n));
  char *p = alloc_text(la + lb);
  std::memcpy(p, a, la);
  std::memcpy(p + la, b, lb);
  return p;
}

// Only NULL parts are routed to gen_strcat2, so three NULLs give NULL but three empty strings give
// a new empty string.
char *gen_strcat3(const char *a, const char *b, const char *c) {
  if (!a) return gen_strcat2(b, c);
  if (!b) return gen_strcat2(a, c);
  if (!c) return gen_strcat2(a, b);
  const char *parts[3] = {a, b, c};
  return build(parts, 3);
}

// The separator is dropped only when a side is NULL, not when it is empty: "a", '/' and "" give
// "a/", while "a", '/' and NULL give "a". The test on ch looks at its low byte, so 256 also means
// no separator.
char *gen_strjoin_char(const char *a, int ch, const char *b) {
  if (!a) return gen_strdup(b);
  if (static_cast<char>(ch) == '\0') return gen_strcat2(a, b);
  if (!b) return gen_strdup(a);
  return join_char(a, static_cast<char>(ch), b);
}

// From four parts up, the arguments go straight to build, and the count given to it must equal the
// size of the array.
char *gen_strcat4(const char *a, const char *b, const char *c, const char *d) {
  const char *parts[] = {a, b, c, d};
  return build(parts, 4);
}

char *gen_strcat5(const char *a, const char *b, const char *c, const char *d, const char *e) {
  const char *parts[] = {a, b, c, d, e};
  return build(parts, 5);
}

char *gen_strcat6(const char *a, const char *b, const char *c, const char *d, const char *e,
                  const char *f) {
  const char *parts[] = {a, b, c, d, e, f};
  return build(parts, 6);
}

char *gen_strcat7(const char *a, const char *b, const char *c, const char *d, const char *e,
                  const char *f, const char *g) {
  const char *parts[] = {a, b, c, d, e, f, g};
  return build(parts, 7);
}

char *gen_strcat8(const char *a, const char *b, const char *c, const char *d, const char *e,
                  const char *f, const char *g, const char *h) {
  const char *parts[] = {a, b, c, d, e, f, g, h};
  return build(parts, 8);
}

char *gen_strcat9(const char *a, const char *b, const char *c, const char *d, const char *e,
                  const char *f, const char *g, const char *h, const char *i) {
  const char *parts[] = {a, b, c, d, e, f, g, h, i};
  return build(parts, 9);
}

// The digits live in a local buffer, which is enough because gen_strcat2 copies them before
// returning. A NULL s gives the number alone.
char *gen_strcat_int(const char *s, int32_t value) {
  char buffer[12];
  return gen_strcat2(s, decimal(value, buffer));
}

char *gen_strjoin_char_long(const char *s, int ch, int32_t value) {
  char buffer[12];
  return gen_strjoin_char(s, ch, decimal(value, buffer));
}

// This and the following twins consume a: the caller must not use or free it afterwards and has to
// keep the returned pointer instead.
char *gen_strcat2_free(char *a, const char *b) { return free_first(a, gen_strcat2(a, b)); }

char *gen_strncat2_free(char *a, const char *b, int32_t n) {
  return free_first(a, gen_strncat2(a, b, n));
}

char *gen_strcat3_free(char *a, const char *b, const char *c) {
  return free_first(a, gen_strcat3(a, b, c));
}

char *gen_strjoin_char_free(char *a, int ch, const char *b) {
  return free_first(a, gen_strjoin_char(a, ch, b));
}

char *gen_strcat4_free(char *a, const char *b, const char *c, const char *d) {
  return free_first(a, gen_strcat4(a, b, c, d));
}

char *gen_strcat5_free(char *a, const char *b, const char *c, const char *d, const char *e) {
  return free_first(a, gen_strcat5(a, b, c, d, e));
}

char *gen_strcat6_free(char *a, const char *b, const char *c, const char *d, const char *e,
                       const char *f) {
  return free_first(a, gen_strcat6(a, b, c, d, e, f));
}

char *gen_strcat7_free(char *a, const char *b, const char *c, const char *d, const char *e,
                       const char *f, const char *g) {
  return free_first(a, gen_strcat7(a, b, c, d, e, f, g));
}

char *gen_strcat8_free(char *a, const char *b, const char *c, const char *d, const char *e,
                       const char *f, const char *g, const char *h) {
  return free_first(a, gen_strcat8(a, b, c, d, e, f, g, h));
}

char *gen_strcat9_free(char *a, const char *b, const char *c, const char *d, const char *e,
                       const char *f, const char *g, const char *h, const char *i) {
  return free_first(a, gen_strcat9(a, b, c, d, e, f, g, h, i));
}

char *gen_strcat_int_free(char *s, int32_t value) {
  return free_first(s, gen_strcat_int(s, value));
}

char *gen_strjoin_char_long_free(char *s, int ch, int32_t value) {
  return free_first(s, gen_strjoin_char_long(s, ch, value));
}

// ---- Length and letter case -------------------------------------------------

int32_t gen_strlen_int(const char *s) {
  if (!s) return 0;
  size_t n = std::strlen(s);
  if (n > static_cast<size_t>(INT32_MAX)) gen_error("result of strlen() call truncated");
  // Going through uint32_t keeps the low 32 bits: a length of 4294967301 comes back as 5.
  return static_cast<int32_t>(static_cast<uint32_t>(n));
}

int gen_letter_case(const char *s) {
  if (!s) return 3;
  bool upper = false, lower = false;
  for (; *s; ++s) {
    if (*s >= 'A' && *s <= 'Z') upper = true;
    else if (*s >= 'a' && *s <= 'z') lower = true;
    else continue;
    // Reached only after a letter, and once both cases have been seen nothing later can change the
    // answer.
    if (upper && lower) return 2;
  }
  if (upper) return 0;
  if (lower) return 1;
  return 3;
}

// ---- Equality ---------------------------------------------------------------

bool gen_strequal_exact(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

bool gen_strequal(const char *a, const char *b) {
  if (!a || !b) return a == b;
  for (;; ++a, ++b) {
    unsigned char ua = fold(static_cast<unsigned char>(*a));
    if (ua != fold(static_cast<unsigned char>(*b))) return false;
    // The two bytes are known to be equal here, so testing one for the terminator covers both
    // strings.
    if (!ua) return true;
  }
}

bool gen_strnequal_exact(const char *a, const char *b, uint64_t n) {
  return nequal(a, b, n, false);
}

bool gen_strnequal(const char *a, const char *b, uint64_t n) { return nequal(a, b, n, true); }

// ---- Ordering ---------------------------------------------------------------

int gen_strcmp(const char *a, const char *b) { return std::strcmp(a ? a : "", b ? b : ""); }

int gen_strcasecmp(const char *a, const char *b) { return compare3(a, b, -1, true); }

int gen_strncmp(const char *a, const char *b, int32_t n) {
  // compare3 would take a negative limit as no limit at all, so nothing to compare is answered
  // here.
  if (n <= 0) return 0;
  return compare3(a, b, n, false);
}

int gen_strncasecmp(const char *a, const char *b, int64_t n) {
  if (n <= 0) return 0;
  return compare3(a, b, n, true);
}

// ---- Prefix and suffix --------------------------------------------------------

bool gen_strprefix(const char *s, const char *prefix) { return nprefix(s, prefix, -1, false); }

bool gen_strnprefix(const char *s, const char *prefix, int32_t n) {
  return nprefix(s, prefix, n, false);
}

bool gen_strprefix_nocase(const char *s, const char *prefix) {
  return nprefix(s, prefix, -1, true);
}

bool gen_strnprefix_nocase(const char *s, const char *prefix, int32_t n) {
  return nprefix(s, prefix, n, true);
}

bool gen_strsuffix(const char *s, const char *suffix) {
  if (!suffix) return true;
  if (!s) return false;
  size_t ls = std::strlen(s), lx = std::strlen(suffix);
  // The length test must come first, as it keeps s + ls - lx inside s. For "file.c" and ".c" the
  // comparison starts at offset 4.
  return ls >= lx && std::memcmp(s + ls - lx, suffix, lx) == 0;
}

// ---- Search -------------------------------------------------------------------

char *gen_strstr(const char *text, const char *needle) {
  if (!text || !needle || !*needle) return nullptr;
  for (const char *p = text; *p; ++p) {
    // A cheap test of the first character avoids most calls of match_at; it relies on the needle
    // not being empty, which was checked above.
    if (*p != *needle) continue;
    int m = match_at(p, needle, false);
    if (m == 1) return const_cast<char *>(p);
    if (m < 0) return nullptr;
  }
  return nullptr;
}

char *gen_strcasestr(const char *text, const char *needle) {
  if (!text || !needle || !*text) return nullptr;
  for (const char *p = text; *p; ++p) {
    int m = match_at(p, needle, true);
    if (m == 1) return const_cast<char *>(p);
    // In "abab" a search for "abc" fails at index 0 by mismatch, and at index 2 the text runs out,
    // which ends the search.
    if (m < 0) return nullptr;
  }
  return nullptr;
}

char *gen_strrstr(const char *text, const char *needle) { return rsearch(text, needle, false); }

char *gen_strrcasestr(const char *text, const char *needle) { return rsearch(text, needle, true); }

// ---- Counted string arrays ------------------------------------------------------

char ***gen_strarray_init(char ***array, int32_t *count) {
  if (array) *array = nullptr;
  if (count) *count = 0;
  return array;
}

// The count tells how many strings to free, so a NULL count releases the pointer block alone.
// After a release the pair is empty again and can be appended to.
void gen_strarray_free(char ***array, int32_t *count) {
  if (!array || !*array) return;
  int32_t n = count ? *count : 0;
  for (int32_t i = 0; i < n; ++i) {
    gen_free_hook((*array)[i]);
    (*array)[i] = nullptr;
  }
  gen_free_hook(*array);
  *array = nullptr;
  if (count) *count = 0;
}

namespace {

// Takes over copy and stores it at index n. The block grows by one entry per call and may move, so
// a saved value of *array is stale afterwards.
char *append_owned(char ***array, int32_t *count, char *copy) {
  int32_t n = *count;
  // The size is computed in 64 bits: with 8-byte pointers, 300000001 entries need 2400000008
  // bytes, more than an int32_t holds. It leaves no room for a NULL entry at the end, so appending
  // to an array copied with terminate overwrites that entry.
  int64_t bytes = static_cast<int64_t>(sizeof(char *)) * (static_cast<int64_t>(n) + 1);
  *array = static_cast<char **>(gen_realloc_hook(*array, bytes));
  (*array)[n] = copy;
  *count = n + 1;
  return copy;
}

}  // namespace

// A NULL text still adds an entry, a NULL one, and raises the count; the returned NULL then does
// not mean that nothing was added.
char *gen_strarray_append(char ***array, int32_t *count, const char *text) {
  if (!array || !count) return nullptr;
  return append_owned(array, count, gen_strdup(text));
}

char *gen_strarray_append_n(char ***array, int32_t *count, const char *text, int64_t n) {
  if (!array || !count) return nullptr;
  return append_owned(array, count, gen_strndup(text, n));
}

void gen_strarray_copy(char ***array, int32_t *count, const char *const *source, int32_t n,
                       bool terminate) {
  // The previous *array is overwritten without being freed, so a caller that reuses a variable
  // releases it first. A NULL source gives NULL even when terminate is set.
  if (!array) return;
  if (!source) {
    *array = nullptr;
    if (count) *count = 0;
    return;
  }
  // Any negative count means "up to the first NULL entry": a count below -1
  // would otherwise size the array from a negative number.
  if (n < 0) {
    n = 0;
    while (source[n]) ++n;
  }
  uint64_t entries = static_cast<uint64_t>(n) + (terminate ? 1 : 0);
  char **copy = static_cast<char **>(gen_calloc_hook(entries, sizeof(char *)));
  for (int32_t i = 0; i < n; ++i) copy[i] = gen_strdup(source[i]);
  *array = copy;
  // The count leaves out the terminating entry, so gen_strarray_free and gen_strarray_find do not
  // visit it.
  if (count) *count = n;
}

int32_t gen_strarray_find(const char *const *array, int32_t count, const char *text, bool exact) {
  // With text known to be non-NULL, a NULL entry can never match. The lowest matching index wins
  // when there are duplicates.
  if (!array || !text) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (exact ? gen_strequal_exact(array[i], text) : gen_strequal(array[i], text)) return i;
  }
  return -1;
}
