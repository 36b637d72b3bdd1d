// Target addresses as text: parsing, formatting and the hex scanner.
//
// The texts parsed here come from outside (the host's messages): every loop
// stops at the terminating NUL, and a number too large for its words is
// refused instead of being cut or saturated.
#include <cerrno>
#include <cstdio>

#include "services/flash/gadr.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_chars.h"
#include "shared/indgen_number.h"

namespace {

constexpr int kScratchRing = 8;  // buffers of the shared ring a text may occupy
constexpr int kShortSize = 32;   // gadr_format_fixed / gadr_format_short texts

bool is_hex(char c) { return gen_hex_digit_value(c) >= 0; }

// A refused number: reported, the invalid address, nothing read.
const char *refuse(gadr_t *out, const char *text, const char *reason) {
  gen_error("[gadr_parse]: %s", reason);
  gadr_invalid(out);
  return text;
}

// The whole text through the standard conversion (automatic base), high word 0.
const char *parse_u32(gadr_t *out, const char *text) {
  const int saved_errno = errno;
  errno = 0;
  char *end = nullptr;
  const uint32_t value = gen_strtoul(text, &end, 0);
  const bool overflow = errno == ERANGE;
  errno = saved_errno;
  if (overflow) return refuse(out, text, "address too large");
  gadr_from_u32(out, value);
  return end;
}

// n hex digits (all known to be digits) into *value; false when they do not
// fit in 32 bits. Leading zeros do not count.
bool read_hex_word(const char *digits, size_t n, uint32_t *value) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (v > 0x0FFFFFFFu) return false;
    v = (v << 4) | static_cast<uint32_t>(gen_hex_digit_value(digits[i]));
  }
  *value = v;
  return true;
}

// "0x" followed by digits and separators. Eight digits or fewer go through
// the standard conversion. Longer numbers are split before their last eight
// digits, where separators may stand; a separator anywhere else ends the
// number, as it ends a number of eight digits or fewer.
const char *parse_hex_prefixed(gadr_t *out, const char *text, char separator) {
  const char *digits = text + 2;
  size_t n_digits = 0, n_separators = 0;
  for (const char *p = digits;; ++p) {
    if (is_hex(*p))
      ++n_digits;
    else if (*p == separator)
      ++n_separators;
    else
      break;
  }
  if (n_digits <= 8) return parse_u32(out, text);

  size_t lead = n_digits - 8;
  bool in_place = true;
  for (size_t i = 0; i < lead + n_separators; ++i) {
    if (i < lead ? !is_hex(digits[i]) : digits[i] != separator) {
      in_place = false;
      break;
    }
  }
  if (!in_place) {
    n_digits = 0;
    while (is_hex(digits[n_digits])) ++n_digits;
    if (n_digits <= 8) return parse_u32(out, text);
    lead = n_digits - 8;
    n_separators = 0;
  }
  const char *low_digits = digits + lead + n_separators;
  uint32_t high = 0, low = 0;
  if (!read_hex_word(digits, lead, &high)) return refuse(out, text, "address too large");
  read_hex_word(low_digits, 8, &low);
  out->low = low;
  out->high = high;
  return low_digits + 8;
}

}  // namespace

const char *gadr_parse(gadr_t *out, const char *text, char separator) {
  if (!text) {
    gadr_invalid(out);
    return nullptr;
  }
  if (text[0] == '0' && text[1] == 'x')
    return parse_hex_prefixed(out, text, separator ? separator : '_');
  return parse_u32(out, text);
}

// ---- Formatting -------------------------------------------------------------------

void gadr_format(const gadr_t *a, char *buffer, int width, char separator) {
  const size_t size = GADR_FORMAT_SIZE;
  if (width <= 4 && a->high != 0) width = 0;
  if (width == 0) {
    if (a->high == 0)
      std::snprintf(buffer, size, "%#x", a->low);
    else if (separator)
      std::snprintf(buffer, size, "0x%x%c%08x", a->high, separator, a->low);
    else
      std::snprintf(buffer, size, "0x%x%08x", a->high, a->low);
  } else if (width >= 1 && width <= 8) {
    // Up to 4 bytes of the low word alone, or 1 to 4 bytes of the high word
    // followed by the whole low word.
    const int bytes = width <= 4 ? width : width - 4;
    const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    if (width <= 4)
      std::snprintf(buffer, size, "0x%0*x", 2 * bytes, a->low & mask);
    else if (separator)
      std::snprintf(buffer, size, "0x%0*x%c%08x", 2 * bytes, a->high & mask, separator, a->low);
    else
      std::snprintf(buffer, size, "0x%0*x%08x", 2 * bytes, a->high & mask, a->low);
  } else if (separator) {
    std::snprintf(buffer, size, "0x%08x%c%08x", a->high, separator, a->low);
  } else {
    std::snprintf(buffer, size, "0x%08x%08x", a->high, a->low);
  }
}

char *gadr_format_new(const gadr_t *a, int width) {
  char *text = static_cast<char *>(gen_calloc_hook(1, GADR_FORMAT_SIZE));
  gadr_format(a, text, width, 0);
  return text;
}

const char *gadr_format_scratch(const gadr_t *a, int width, char separator) {
  char *text = static_cast<char *>(gen_scratch_buffer(kScratchRing, GADR_FORMAT_SIZE));
  gadr_format(a, text, width, separator);
  return text;
}

const char *gadr_format_or_zero(const gadr_t *a, int width, char separator) {
  if (width == 0 && a->low == 0 && a->high == 0) return "0x0";
  return gadr_format_scratch(a, width, separator);
}

// The fixed and short texts differ only in their padding.
static const char *format_by_mode(const gadr_t *a, bool fixed) {
  char *text = static_cast<char *>(gen_scratch_buffer(kScratchRing, kShortSize));
  const uint32_t segment = a->low >> 16, offset = a->low & 0xFFFFu;
  switch (gadr_get_mode()) {
    case GADR_MODE_16BIT:
      std::snprintf(text, kShortSize, fixed ? "0x%04x" : "0x%x", offset);
      break;
    case GADR_MODE_16BIT_16SEG:
      if (segment != 0)
        std::snprintf(text, kShortSize, fixed ? "0x%04x%04x" : "0x%x%04x", segment, offset);
      else
        std::snprintf(text, kShortSize, fixed ? "0x%04x" : "0x%x", offset);
      break;
    case GADR_MODE_32BIT:
      std::snprintf(text, kShortSize, fixed ? "0x%08x" : "0x%x", a->low);
      break;
    default:
      if (fixed || a->high != 0)
        std::snprintf(text, kShortSize, fixed ? "0x%08x_%08x" : "0x%x_%08x", a->high, a->low);
      else
        std::snprintf(text, kShortSize, "0x%x", a->low);
      break;
  }
  return text;
}

const char *gadr_format_fixed(const gadr_t *a) { return format_by_mode(a, true); }
const char *gadr_format_short(const gadr_t *a) { return format_by_mode(a, false); }

// ---- Scanning -----------------------------------------------------------------------

const char *gadr_scan_hex(const char *text, uint32_t *low, uint32_t *high) {
  *low = *high = 0;
  if (!text) return nullptr;
  const char *p = text;
  while (*p == ' ' || (*p >= 8 && *p <= 13)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t first = 0, second = 0;
  int n_first = 0, n_second = 0;
  for (; n_first < 8 && is_hex(*p); ++n_first, ++p) first = (first << 4) | gen_hex_digit_value(*p);
  if (n_first == 8) {
    if (*p == '_') ++p;
    if (gen_isalnum(*p))
      for (; n_second < 8 && is_hex(*p); ++n_second, ++p) second = (second << 4) | gen_hex_digit_value(*p);
  }
  const uint64_t number = (static_cast<uint64_t>(first) << (4 * n_second)) | second;
  *low = static_cast<uint32_t>(number);
  *high = static_cast<uint32_t>(number >> 32);
  return p;
}

const char *gadr_scan(const char *text, uint32_t scale, gadr_t *out) {
  uint32_t low = 0, high = 0;
  const char *end = gadr_scan_hex(text, &low, &high);
  // Callers scale by at least 1; 0 is taken as 1 rather than divided by.
  const uint32_t divisor = scale ? scale : 1;
  switch (gadr_get_mode()) {
    case GADR_MODE_16BIT:
    case GADR_MODE_16BIT_16SEG: gadr_from_u32(out, (low / divisor) & 0xFFFFu); break;
    case GADR_MODE_32BIT: gadr_from_u32(out, low / divisor); break;
    default:
      if (scale != 1) gen_error("[gadr_scan]: illegal scale factor");
      out->low = low;
      out->high = high;
      break;
  }
  return end;
}

bool gadr_scan_cursor(const char **cursor, uint32_t scale, gadr_t *out) {
  const char *start = *cursor;
  *cursor = gadr_scan(start, scale, out);
  return *cursor != start;
}
