#include "shared/indgen_chars.h"

namespace {

inline signed char low8(int c) { return static_cast<signed char>(c); }

inline bool is_letter(signed char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(signed char c) { return c >= '0' && c <= '9'; }
inline bool is_tab_nl_space(signed char c) { return c == '\t' || c == '\n' || c == ' '; }

// One- and two-character sets are compared directly; longer ones are searched.
struct DelimiterSet {
  const char *set;
  int size;  // 0, 1, 2, or 3 for "longer"
  explicit DelimiterSet(const char *s) : set(s ? s : ""), size(0) {
    while (size < 3 && set[size]) ++size;
  }
  bool contains(char c) const {
    if (c == '\0') return false;
    switch (size) {
      case 0: return false;
      case 1: return c == set[0];
      case 2: return c == set[0] || c == set[1];
      default:
        for (const char *p = set; *p; ++p) {
          if (*p == c) return true;
        }
        return false;
    }
  }
};

// Iterative matcher with one resume point: the last '*' that was expanded as
// a wildcard. Any longer expansion of an earlier '*' reaches this '*' at the
// same text position or further on, and everything the rest of the pattern
// can match from there this '*' already covers; so when the rest fails, only
// the last wildcard takes one more character. The answers are those of
// trying every expansion of every '*' (shortest first), in time of the order
// of pattern length x text length and without recursion, so a pattern of
// many stars cannot hang the caller.
bool wildcard(const char *pattern, const char *text, int length, bool case_sensitive) {
  const char *p = pattern;
  int q = 0;                        // text position
  const char *star_p = nullptr;     // last '*' expanded as a wildcard
  int star_q = 0;                   // where its expansion currently ends
  for (;;) {
    if (*p) {
      const char pc = *p;
      // The literal test comes first: a '*' or '?' meeting the same character
      // is consumed as that character. Only the counted length is looked at.
      if (q < length && (pc == text[q] || (!case_sensitive && is_letter(pc) &&
                                           (pc | 0x20) == (text[q] | 0x20)))) {
        ++p;
        ++q;
        continue;
      }
      if (q < length && pc == '?') {
        ++p;
        ++q;
        continue;
      }
      if (pc == '*') {
        star_p = p++;
        star_q = q;
        continue;
      }
    } else if (q == length) {
      return true;
    }
    // Mismatch, or the pattern ended early: the last wildcard takes one more
    // character, when there is one left.
    if (!star_p || star_q >= length) return false;
    p = star_p + 1;
    q = ++star_q;
  }
}

const uint32_t kHashTable[16] = {0x96696996, 0x3CC3C33C, 0x5AA5A55A, 0xF00F0FF0,
                                 0x66999966, 0xCC3333CC, 0xAA5555AA, 0x00FFFF00,
                                 0x69699696, 0xC3C33C3C, 0xA5A55A5A, 0x0F0FF0F0,
                                 0x99999999, 0x33333333, 0x55555555, 0xFFFFFFFF};

struct TableHash {
  uint32_t s1 = 0, s2 = 0;
  int steps = 0;
  void step(char c) {
    const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    s2 += v ^ kHashTable[s1 % 16];
    s1 += s2;
    ++steps;
  }
  uint32_t result() const { return s1 & 0x7FFFFFFFu; }
};

}  // namespace

// ---- Character and text classes -------------------------------------------------

bool gen_isspace(int c) {
  signed char s = low8(c);
  return s == '\t' || s == '\n' || s == '\f' || s == '\r' || s == ' ';
}

bool gen_isalnum(int c) {
  signed char s = low8(c);
  return is_letter(s) || is_digit(s);
}

bool gen_isupper(int c) {
  signed char s = low8(c);
  return s >= 'A' && s <= 'Z';
}

bool gen_isblank(int c) {
  signed char s = low8(c);
  return s == ' ' || s == '\t';
}

bool gen_is_blank_string(const char *s) {
  if (!s) return false;
  for (; *s; ++s) {
    if (*s != ' ' && *s != '\t') return false;
  }
  return true;
}

bool gen_is_separator_char(int c) { return c == ';' || c <= 32 || c >= 127; }

int gen_utf8_bom_length(const char *s) {
  if (!s) return 0;
  const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
  return (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) ? 3 : 0;
}

bool gen_is_path_separator(int c) {
  signed char s = low8(c);
  return s == '/' || s == '\\';
}

bool gen_is_word_char(int c) {
  signed char s = low8(c);
  return s < 0 || is_letter(s) || is_digit(s) || s == '$';
}

int gen_char_word_class(int c) {
  signed char s = low8(c);
  if (s == '\0') return -1;
  if (s < 0 || is_letter(s) || is_digit(s) || s == '_' || s == '$') return 0;
  if (is_tab_nl_space(s)) return 2;
  return 3;
}

int gen_char_blank_class(int c) { return is_tab_nl_space(low8(c)) ? 2 : 0; }

int gen_char_operator_class(int c) {
  switch (low8(c)) {
    case '!': case '&': case '*': case '+': case '-': case '/':
    case ':': case '<': case '=': case '>': case '|':
      return 9;
    default:
      return 0;
  }
}

int gen_char_token_class(int previous, int current, int next, bool escapes, bool comments) {
  const signed char p = low8(previous), c = low8(current), n = low8(next);
  if (c == '\0') return 0;
  if (escapes && (c == '\\' || p == '\\')) return 8;
  if (gen_is_word_char(c)) return 1;
  if (is_tab_nl_space(c)) return 2;
  if (c == '-') return 9;
  if (c == '/') return (comments && (p == '*' || p == '/' || n == '*' || n == '/')) ? 10 : 13;
  if (c == '*') return (comments && (p == '/' || n == '/')) ? 10 : 13;
  if (c == '\'') return (gen_is_word_char(p) && gen_is_word_char(n)) ? 1 : 13;
  if (c == '_') return 1;
  if (c == ';') return 3;
  if (c == ',') return 4;
  if (c == '(') return n == ')' ? 12 : 5;
  if (p == '(') return c == ')' ? 12 : 5;
  if (c == '{') return n == '}' ? 12 : 6;
  if (p == '{') return c == '}' ? 12 : 6;
  if (c == '[') return n == ']' ? 12 : 7;
  if (p == '[') return c == ']' ? 12 : 7;
  return 13;
}

// ---- Tokenizers -------------------------------------------------------------------

char *gen_strtok(char *text, const char *set, char **rest) {
  if (!text) return nullptr;
  const DelimiterSet delims(set);
  if (delims.size == 0) {
    if (rest) *rest = nullptr;
    return *text ? text : nullptr;
  }
  while (delims.contains(*text)) ++text;
  char *end = text;
  while (*end && !delims.contains(*end)) ++end;
  if (*end) {
    *end = '\0';
    if (rest) *rest = end + 1;
  } else if (rest) {
    *rest = nullptr;
  }
  return end == text ? nullptr : text;
}

char *gen_strsep(char *text, const char *set, char **rest) {
  if (!text || !*text) return nullptr;
  const DelimiterSet delims(set);
  if (delims.size == 0) {
    if (rest) *rest = nullptr;
    return nullptr;
  }
  char *end = text;
  while (*end && !delims.contains(*end)) ++end;
  if (*end) {
    *end = '\0';
    if (rest) *rest = end + 1;
  } else if (rest) {
    *rest = nullptr;
  }
  return text;
}

// ---- Matching and hashing -------------------------------------------------------------

bool gen_wildcard_match(const char *pattern, const char *text, int length, bool case_sensitive) {
  if (!pattern || (!text && length > 0)) return false;
  return wildcard(pattern, text, length, case_sensitive);
}

uint32_t gen_table_hash(const char *text, int length) {
  TableHash h;
  if (!text || length <= 0) return h.result();
  if (length <= 9) {
    for (int i = 0; i < length; ++i) h.step(text[i]);
  } else {
    const int half = length / 2;
    const int at[9] = {0, 1, 2, half - 1, half, half + 1, length - 3, length - 2, length - 1};
    for (int i : at) h.step(text[i]);
  }
  return h.result();
}

uint32_t gen_table_hash_padded(const char *text, int length) {
  TableHash h;
  if (text) {
    for (int i = 0; i < length; ++i) h.step(text[i]);
  }
  while (h.steps < 9) h.step(' ');
  return h.result();
}
