// Floating-point conversions: sign and special values, the decimal digit
// generator, the e/f/g layouts and the hexadecimal a layout.
#include "shared/gen_float.h"

#include <cmath>
#include <cstring>

#include "platform/plat_locale.h"

namespace {

constexpr int kNoPrecision = GEN_FORMAT_NO_PRECISION;
constexpr int kMaxDigits = 17;  // significant digits the generator yields

// Scaling steps of the digit generator: values are brought into [1e7, 1e8)
// from above, or into [1, 1e8) from below, a few powers of ten at a time.
struct ScaleStep {
  double down_threshold;
  double down_factor;
  double up_threshold;
  double up_factor;
  int change;  // decimal exponent change per multiplication
};
const ScaleStep kSteps[] = {
    {1e108, 1e-100, 1e-92, 1e100, 100},
    {1e18, 1e-10, 0.01, 1e10, 10},
    {1e8, 0.1, 1.0, 10, 1},
};

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

// Longest decimal-point string the a layout copies into its work buffer.
constexpr size_t kMaxPointInWork = 32;

inline void put_repeat(const gen_format_record *r, char c, int64_t n) {
  gen_format_emit_repeat(r, c, n);
}

inline void put_run(const gen_format_record *r, const char *s, int64_t n) { gen_format_emit(r, s, n); }

// count digits of D from position from; positions past its end print '0'.
void put_digits(const gen_format_record *r, const char *D, int64_t dlen, int64_t from,
                int64_t count) {
  const int64_t avail = from < dlen ? (dlen - from < count ? dlen - from : count) : 0;
  put_run(r, D + from, avail);
  put_repeat(r, '0', count - avail);
}

const char *decimal_point() {
  const char *p = plat::localeDecimalPointText();
  return (p && p[0]) ? p : ".";
}

uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

bool gen_format_special(char *work, const gen_format_record *rec, double value) {
  const uint64_t bits = bits_of(value);
  const bool negative = (bits >> 63) != 0;
  const bool all_ones = ((bits >> 52) & 0x7FF) == 0x7FF;
  const bool fraction = (bits & ((uint64_t{1} << 52) - 1)) != 0;
  const bool is_nan = all_ones && fraction;
  work[0] = rec->sign;
  if (negative && !is_nan) work[0] = '-';  // negative zero keeps its '-', a NaN never shows one
  if (!all_ones) return false;
  const bool upper = rec->letter >= 'A' && rec->letter <= 'Z';
  std::memcpy(work + 1, is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"), 4);
  return true;
}

int gen_digits(char *out, double value, int n, bool fixed) {
  double x = std::fabs(value);
  int E = 0;
  if (!std::isfinite(x)) {  // callers print these through gen_format_special
    out[0] = '\0';
    return 0;
  }
  if (x != 0 && x >= 1e8) {
    for (const ScaleStep &s : kSteps) {
      while (x >= s.down_threshold && E <= 20000) {
        x *= s.down_factor;
        E += s.change;
      }
    }
  } else if (x != 0 && x < 1) {
    for (const ScaleStep &s : kSteps) {
      while (x < s.up_threshold) {
        x *= s.up_factor;
        if (x == 0) break;
        E -= s.change;
      }
    }
  }
  int K = (n > kMaxDigits || fixed) ? kMaxDigits : n;
  uint32_t d = static_cast<uint32_t>(x);
  double rest = (x - d) * 1e8;
  int i = 0;
  for (uint32_t e = 10000000; e >= 1; e /= 10) {
    if (d >= e) {
      if (i <= K) out[i++] = static_cast<char>('0' + (d / e) % 10);
      ++E;
    }
  }
  if (fixed) {
    n += E;
    K = n < kMaxDigits ? n : kMaxDigits;
  }
  while (i <= K) {
    const uint32_t chunk = static_cast<uint32_t>(rest);
    rest = (rest - chunk) * 1e8;
    for (uint32_t e = 10000000; e >= 1 && i <= K; e /= 10)
      out[i++] = static_cast<char>('0' + (chunk / e) % 10);
  }
  out[i] = '\0';
  // Half up at position n, on the generated digits.
  if (n < 0) {
    n = 0;
  } else if (n > K) {
    n = K;
  } else if (out[n] >= '5') {
    if (n == 0) {
      out[0] = '1';
      n = 1;
      ++E;
    } else {
      ++out[n - 1];
      for (int j = n - 1; j >= 1 && out[j] > '9'; --j) {
        out[j] = '0';
        ++out[j - 1];
      }
      if (out[0] > '9') {
        out[0] = '1';
        ++E;
        if (fixed) out[n++] = '0';
      }
    }
  }
  out[n] = '\0';
  return E;
}

int gen_format_fixed_exp(char *work, const gen_format_record *rec, double value) {
  // The letter's code picks the form: odd codes (e, E, g, G) are the
  // exponent form, a low nibble of 7 or more (g, G, H) strips trailing zeros,
  // and code & 0x65 is the exponent letter.
  const int L = static_cast<unsigned char>(rec->letter);
  const bool exp_form = (L & 1) != 0;
  const bool strip = (L & 0x0F) >= 7 && !rec->alt;
  const int P = rec->precision == kNoPrecision ? 6 : rec->precision;
  const char S = work[0];
  char *D = work + 1;
  const int E = gen_digits(D, value, exp_form ? P + 1 : P, !exp_form);
  const int dlen = static_cast<int>(std::strlen(D));
  auto digit_at = [&](int64_t k) { return k < dlen ? D[k] : '0'; };

  int I;
  int Z = 0;
  char exptext[8];
  int explen = 0;
  if (exp_form) {
    I = 1;
    const int X = value != 0 ? E - 1 : 0;
    const int ax = X < 0 ? -X : X;
    exptext[explen++] = static_cast<char>(L & 0x65);
    exptext[explen++] = X < 0 ? '-' : '+';
    if (ax >= 100) exptext[explen++] = static_cast<char>('0' + ax / 100 % 10);
    exptext[explen++] = static_cast<char>('0' + ax / 10 % 10);
    exptext[explen++] = static_cast<char>('0' + ax % 10);
  } else if (E > 0) {
    I = E;
    if (I > kMaxDigits) Z = P;  // no fraction digits are left
  } else {
    I = 0;
    Z = -E < P ? -E : P;
  }
  int F = P - Z;
  if (strip) {
    if (I >= kMaxDigits) {
      F = 0;
      Z = 0;
    } else {
      if (F > kMaxDigits - I) F = kMaxDigits - I;
      while (F > 0 && digit_at(I + F - 1) == '0') --F;
    }
  }
  const char *point = decimal_point();
  const int64_t plen = static_cast<int64_t>(std::strlen(point));
  const bool has_point = F > 0 || Z > 0 || rec->alt;
  const int64_t body = int64_t{I} + (has_point ? plen : 0) + Z + F + explen + (S ? 1 : 0) +
                       (I == 0 ? 1 : 0);
  const int64_t result = rec->width > body ? rec->width : body;
  const int64_t fill = result - body;
  if (rec->out) {
    const bool zero_fill = rec->zero_pad && !rec->left;
    if (!rec->left && !zero_fill) put_repeat(rec, ' ', fill);
    if (S) put_repeat(rec, S, 1);
    if (zero_fill) put_repeat(rec, '0', fill);
    if (I == 0) put_repeat(rec, '0', 1);
    put_digits(rec, D, dlen, 0, I);
    if (has_point) put_run(rec, point, plen);
    put_repeat(rec, '0', Z);
    put_digits(rec, D, dlen, I, F);
    put_run(rec, exptext, explen);
    if (rec->left) put_repeat(rec, ' ', fill);
  }
  return result > INT32_MAX ? INT32_MAX : static_cast<int>(result);
}

int gen_format_hex_double(char *work, const gen_format_record *rec, double value) {
  const bool upper = rec->letter == 'A';
  const char *alphabet = upper ? kUpperHex : kLowerHex;
  const uint64_t bits = bits_of(value);
  const unsigned field = static_cast<unsigned>((bits >> 52) & 0x7FF);
  uint64_t high = (bits >> 32) & 0xFFFFF;  // hidden bit and the first five digits
  uint64_t low = bits & 0xFFFFFFFF;        // the last eight digits
  int exp2;
  if (field != 0) {
    high |= uint64_t{1} << 20;
    exp2 = static_cast<int>(field) - 1023;
  } else {
    exp2 = (high | low) != 0 ? -1022 : 0;
  }
  const bool given = rec->precision != kNoPrecision;
  const int P = given ? rec->precision : 13;
  if (P <= 4) {
    const uint64_t unit = uint64_t{1} << (4 * (5 - P));
    high = (high + unit / 2) & ~(unit - 1);
  } else if (P <= 12) {
    const uint64_t unit = uint64_t{1} << (4 * (13 - P));
    const uint64_t l = low + unit / 2;
    if (l >> 32) ++high;
    low = l & 0xFFFFFFFF & ~(unit - 1);
  }

  const char *point = decimal_point();
  size_t plen = std::strlen(point);
  if (plen > kMaxPointInWork) {
    point = ".";
    plen = 1;
  }
  char *t = work + 1;
  int len = 0;
  t[len++] = alphabet[high >> 20];
  const bool has_point = P > 0 || rec->alt;
  if (has_point) {
    std::memcpy(t + len, point, plen);
    len += static_cast<int>(plen);
  }
  const int frac_start = len;
  const int shown = P < 13 ? P : 13;
  for (int k = 0; k < shown; ++k) {
    const unsigned nibble = k < 5 ? static_cast<unsigned>((high >> (16 - 4 * k)) & 0xF)
                                  : static_cast<unsigned>((low >> (28 - 4 * (k - 5))) & 0xF);
    t[len++] = alphabet[nibble];
  }
  if (!given) {
    while (len > frac_start && t[len - 1] == '0') --len;
    if (len == frac_start && has_point && !rec->alt) len -= static_cast<int>(plen);
  }
  const int exp_at = len;
  t[len++] = upper ? 'P' : 'p';
  t[len++] = exp2 < 0 ? '-' : '+';
  char digits[8];
  int nd = 0;
  unsigned ae = static_cast<unsigned>(exp2 < 0 ? -exp2 : exp2);
  do {
    digits[nd++] = static_cast<char>('0' + ae % 10);
    ae /= 10;
  } while (ae != 0);
  while (nd > 0) t[len++] = digits[--nd];

  // Printed as a hexadecimal integer text: "0x" after the sign, zero-padding
  // after the prefix, the missing digits of a long precision before 'p'.
  gen_format_record r = *rec;
  r.alt = '#';
  r.precision = kNoPrecision;
  r.letter = upper ? 'X' : 'x';
  r.extra_zeros = P > 13 ? P - 13 : 0;
  return gen_format_put_number(&r, work[0], upper ? "0X" : "0x", t, len, exp_at);
}

int gen_format_double(const gen_format_record *rec, double value) {
  char work[GEN_FLOAT_WORK_SIZE];
  if (gen_format_special(work, rec, value)) {
    // Precision 0 given: zero-padding is off, so the fill is always blanks.
    gen_format_record r = *rec;
    r.precision = 0;
    r.alt = 0;
    return gen_format_put_number(&r, work[0], nullptr, work + 1, 3, -1);
  }
  switch (rec->letter) {
    case 'a':
    case 'A':
      return gen_format_hex_double(work, rec, value);
    case 'g':
    case 'G': {
      int P = rec->precision == kNoPrecision ? 6 : rec->precision;
      if (P <= 0) P = 1;
      char scratch[24];
      int X = gen_digits(scratch, value, P, false);
      gen_format_record r = *rec;
      if (X < -3 || X > P) {
        r.precision = P - 1;
      } else {
        if (rec->alt && value == 0) ++X;
        r.precision = P - X;
        r.letter = 'H';  // the fixed form with trailing zeros removed
      }
      return gen_format_fixed_exp(work, &r, value);
    }
    default:
      return gen_format_fixed_exp(work, rec, value);
  }
}
