/*
 * Converts between text, integers and bytes: number parsing in bases 2 to 36, hex encoding, and
 * byte-order helpers. The 64-bit parsers share one path, in which parse_front strips the prefix,
 * scan_magnitude gathers an unsigned magnitude, and the public function applies sign and range.
 * gen_strtoul has a scanner of its own with different prefix rules, and gen_strtoi reuses its
 * result. Errors in parsing are reported through errno, which is not cleared on success, so a
 * caller that tests it must reset it first.
 */
#include "shared/indgen_number.h"

#include <cerrno>
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"

namespace {

// Digit value in bases up to 36, or 99 for a byte that is no digit.
inline int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above every accepted base, so the digit loops stop on it with their single comparison,
  // the terminating NUL included.
  return 99;
}

inline bool has_hex_prefix(const char *s) { return s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// What parse_front hands on: where the digits start, the sign, and the base after automatic
// choice.
struct Front {
  const char *digits;  // first digit position
  bool negative;
  int base;            // 0 when the base is refused
};

// White space, sign and base prefix of the system's own conversions.
Front parse_front(const char *text, int base) {
  const char *s = text;
  while (*s == ' ' || (*s >= 8 && *s <= 13)) ++s;
  bool negative = false;
  if (*s == '-') {
    negative = true;
    ++s;
  } else if (*s == '+') {
    ++s;
  }
  if (base == 0) {
    // The prefix is taken even if no hex digit follows. "0x" alone then has no digits, and the
    // conversion reports nothing converted with END at the start of the text.
    if (has_hex_prefix(s)) {
      base = 16;
      s += 2;
    } else {
      // The leading zero is not skipped, so it counts as a digit and a plain "0" still converts.
      base = s[0] == '0' ? 8 : 10;
    }
  } else if (base == 16) {
    if (has_hex_prefix(s)) s += 2;
  } else if (base < 2 || base > 36) {
    base = 0;
  }
  return {s, negative, base};
}

inline void set_end(char **end, const char *at) {
  if (end) *end = const_cast<char *>(at);
}

struct Magnitude {
  bool converted;  // false: no digits or a refused base (END is then TEXT)
  bool negative;
  bool overflow;   // the digits went past 64 bits
  uint64_t value;  // modulo 2^64
};

// The common body of the 64-bit conversions: front, digits and END.
Magnitude scan_magnitude(const char *text, char **end, int base) {
  Front f = parse_front(text, base);
  if (f.base == 0) {
    errno = EINVAL;
    set_end(end, text);
    return {false, false, false, 0};
  }
  const uint64_t b = static_cast<uint64_t>(f.base);
  uint64_t value = 0;
  bool overflow = false;
  const char *s = f.digits;
  for (int d; (d = digit_value(*s)) < f.base; ++s) {
    // True exactly when value * b + d would pass 2^64 - 1, tested without overflowing. In base 10
    // with value 1844674407370955161, digit 5 still fits and digit 6 does not. Scanning goes on
    // after an overflow so that END lands behind the last digit.
    if ((UINT64_MAX - static_cast<uint64_t>(d)) / b < value) overflow = true;
    value = value * b + static_cast<uint64_t>(d);
  }
  // A sign or white space without digits is no number, so END goes back to the very start of the
  // text and not to where the scan stopped.
  if (s == f.digits) {
    set_end(end, text);
    return {false, false, false, 0};
  }
  set_end(end, s);
  return {true, f.negative, overflow, value};
}

}  // namespace

int64_t gen_strtoll(const char *text, char **end, int base) {
  if (!text) gen_fatal(1, "gen_strtoll(): str is NULL");
  if (!text) return 0;  // only when a replaced exit hook returned
  const Magnitude m = scan_magnitude(text, end, base);
  if (!m.converted) return 0;
  // The negative range reaches one further: a magnitude of 2^63 is valid with a minus sign and out
  // of range without it.
  const uint64_t max_magnitude = m.negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  if (m.overflow || m.value > max_magnitude) {
    errno = ERANGE;
    return m.negative ? INT64_MIN : INT64_MAX;
  }
  // The negation is done unsigned, because 2^63 has no positive int64_t to negate.
  return m.negative ? static_cast<int64_t>(0 - m.value) : static_cast<int64_t>(m.value);
}

uint64_t gen_strtoull(const char *text, char **end, int base) {
  if (!text) gen_fatal(1, "gen_strtoull(): str is NULL");
  if (!text) return 0;
  const Magnitude m = scan_magnitude(text, end, base);
  if (!m.converted) return 0;
  if (m.overflow) {
    errno = ERANGE;
    return UINT64_MAX;
  }
  // A minus sign wraps modulo 2^64 and is no range error, so "-1" gives UINT64_MAX with errno
  // untouched.
  return m.negative ? 0 - m.value : m.value;
}

// The standard conversion with a 32-bit unsigned long: standard white space,
// a "0x" prefix only when a hex digit follows it, values beyond 0xFFFFFFFF
// saturate with ERANGE, '-' negates modulo 2^32.
uint32_t gen_strtoul(const char *text, char **end, int base) {
  // NULL text gives 0 here, where the 64-bit conversions call gen_fatal.
  if (!text) {
    set_end(end, nullptr);
    return 0;
  }
  if (base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    set_end(end, text);
    return 0;
  }
  const char *s = text;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  // In "0xg" the prefix is refused, so the "0" is converted and END points at the "x". Reading
  // s[2] stays within the string because s[1] is known to be an x.
  if ((base == 0 || base == 16) && has_hex_prefix(s) && digit_value(s[2]) < 16) {
    base = 16;
    s += 2;
  } else if (base == 0) {
    base = s[0] == '0' ? 8 : 10;
  }
  uint64_t value = 0;
  bool overflow = false;
  const char *digits = s;
  for (int d; (d = digit_value(*s)) < base; ++s) {
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (value > UINT32_MAX) {
      overflow = true;
      // Clamping keeps the next multiplication well inside 64 bits, however many digits follow.
      value = UINT32_MAX;
    }
  }
  if (s == digits) {
    set_end(end, text);
    return 0;
  }
  set_end(end, s);
  if (overflow) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  uint32_t v = static_cast<uint32_t>(value);
  return negative ? 0u - v : v;
}

// Reinterprets the 32 unsigned bits, so values above INT32_MAX come back negative: "3000000000"
// gives -1294967296, without a range error.
int32_t gen_strtoi(const char *text, char **end, int base) {
  return static_cast<int32_t>(gen_strtoul(text, end, base));
}

int64_t gen_llabs(int64_t value) {
  // Negating in unsigned arithmetic avoids signed overflow; INT64_MIN has no positive counterpart
  // and is returned unchanged.
  return value < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
}

// ---- Hex ------------------------------------------------------------------------

char *gen_hex_encode(const void *data, int length) {
  if (!data) return nullptr;
  if (length < 0) length = 0;
  static const char digits[] = "0123456789abcdef";
  const unsigned char *in = static_cast<const unsigned char *>(data);
  char *out = static_cast<char *>(gen_calloc_hook(2 * static_cast<uint64_t>(length) + 1, 1));
  // The output index runs to twice an int's range: counted in size_t.
  for (size_t i = 0; i < static_cast<size_t>(length); ++i) {
    // The low half of the byte is written first, so 0x1A becomes "a1". gen_hex_decode expects this
    // same order.
    out[2 * i] = digits[in[i] & 0xF];
    out[2 * i + 1] = digits[in[i] >> 4];
  }
  return out;
}

int gen_hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses gen_hex_encode: "a1" gives 0x1A. An odd last character is ignored, so "a1f" decodes to
// one byte. The caller frees the result.
unsigned char *gen_hex_decode(const char *text, int *count) {
  if (count) *count = 0;
  if (!text || !*text) return nullptr;
  const int32_t length = gen_strlen_int(text);
  if (length <= 0) return nullptr;
  unsigned char *out = static_cast<unsigned char *>(gen_calloc_hook(static_cast<uint64_t>(length), 1));
  const int n = length / 2;
  for (int i = 0; i < n; ++i) {
    const int lo = gen_hex_digit_value(text[2 * i]);
    const int hi = gen_hex_digit_value(text[2 * i + 1]);
    if (lo < 0 || hi < 0) {
      // No count goes with a refused text, so that nobody reads through NULL.
      gen_free_hook(out);
      return nullptr;
    }
    out[i] = static_cast<unsigned char>(lo | (hi << 4));
  }
  if (count) *count = n;
  return out;
}

// ---- Byte order -------------------------------------------------------------------

int gen_store_u32(uint32_t value, void *destination, bool big_endian) {
  if (!destination) return 0;
  unsigned char *d = static_cast<unsigned char *>(destination);
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    d[i] = static_cast<unsigned char>(value >> shift);
  }
  return 1;
}

int gen_load_u32(const void *source, uint32_t *value, bool big_endian) {
  if (!source || !value) return 0;
  const unsigned char *s = static_cast<const unsigned char *>(source);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    // The cast comes before the shift: a byte of 0x80 or more, promoted to int, would otherwise be
    // shifted into the sign bit.
    v |= static_cast<uint32_t>(s[i]) << shift;
  }
  *value = v;
  return 1;
}

int gen_switch_endian(void *buffer, uint64_t size, uint64_t unit) {
  // The zero test must precede the remainder, which would divide by zero.
  if (!buffer || unit == 0 || size % unit != 0) {
    gen_error("[gen_switch_endian] null buf or unit_size does not divide buf_size evenly");
    return 0;
  }
  unsigned char *b = static_cast<unsigned char *>(buffer);
  for (uint64_t at = 0; at < size; at += unit) {
    // Swaps from both ends towards the middle; with an odd unit the middle byte stays in place.
    for (uint64_t i = 0; i < unit / 2; ++i) {
      unsigned char t = b[at + i];
      b[at + i] = b[at + unit - 1 - i];
      b[at + unit - 1 - i] = t;
    }
  }
  return 1;
}

// Works on the low 16 bits and drops the rest: 0x12345678 gives 0x7856.
uint32_t gen_bswap16(uint32_t value) { return ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu); }

uint32_t gen_bswap32(uint32_t value) { return __builtin_bswap32(value); }

uint64_t gen_bswap64(uint64_t value) { return __builtin_bswap64(value); }
