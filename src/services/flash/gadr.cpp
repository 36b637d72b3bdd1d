// Target addresses by address mode: construction, tests, arithmetic, bit
// operations, comparisons and ranges. The text forms are in gadr_text.cpp.
#include "services/flash/gadr.h"

#include "shared/genout.h"

namespace {

// Treats a target address as two 32-bit words whose meaning depends on one process-wide mode, held
// here. The public operations are mostly thin wrappers: adding and subtracting funnel into
// number_op, scaling into scale_pow2, ordering into compare_key and range tests into
// range_position. The mode is read afresh on each call and is not stored in an address, so set it
// before building addresses and keep it while they are in use. Problems such as an unknown mode or
// an invalid range are reported and a fallback value is used. Helpers that compute in place rely
// on their inputs being read before the result is written.
int g_mode = GADR_MODE_32BIT;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kPartMask = 0xFFFFu;         // the 16-bit part (offset)
constexpr uint32_t kSegmentMask = 0xFFFF0000u;  // the segment half of the low word

// The mode the operations follow: values outside 0..2 behave as 64-bit.
int mode() {
  // g_mode keeps the raw value, so gadr_get_mode and the four gadr_mode_is tests see exactly what
  // was set, while the operations go through this folding: a stored 7 calculates as 64-bit.
  return g_mode >= GADR_MODE_16BIT && g_mode <= GADR_MODE_32BIT ? g_mode : GADR_MODE_64BIT;
}
bool mode_is_16(int m) { return m == GADR_MODE_16BIT || m == GADR_MODE_16BIT_16SEG; }

uint32_t part16(const gadr_t *a) { return a->low & kPartMask; }
// Masking the new part drops any carry, so it cannot spill into the segment: storing 0x10002 over
// 0x00051234 gives 0x00050002.
void set_part16(gadr_t *a, uint32_t part) { a->low = (a->low & kSegmentMask) | (part & kPartMask); }

template <typename T>
int three_way(T a, T b) {
  // Compared rather than subtracted, because the operands are unsigned and a 64-bit difference
  // would not fit the int result.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// a + v or a - v into r (r may be a). An out form clears what the mode does
// not use (the segment too in mode 0); an assign form changes only the part
// the mode uses.
void number_op(gadr_t *r, const gadr_t *a, uint64_t v, bool subtract, bool out_form) {
  const int m = mode();
  if (m == GADR_MODE_64BIT) {
    const uint64_t x = gadr_to_u64(a);
    gadr_from_u64(r, subtract ? x - v : x + v);
    return;
  }
  const uint32_t v32 = static_cast<uint32_t>(v);
  const uint32_t sum = subtract ? a->low - v32 : a->low + v32;
  // Picked up before r is written, as is `kept` below: r and a may be the same address, and the
  // old upper bits must survive in an assign form.
  const uint32_t high = out_form ? 0 : a->high;
  if (m == GADR_MODE_32BIT) {
    r->low = sum;
  } else {
    // With low word 0x0005FFFF plus 1, mode 1 and both modes' assign forms give 0x00050000, since
    // the offset wraps without touching the segment. The out form in mode 0 drops the 5 as well
    // and gives 0.
    const uint32_t kept = (out_form && m == GADR_MODE_16BIT) ? 0 : a->low & kSegmentMask;
    r->low = kept | (sum & kPartMask);
  }
  r->high = high;
}

// a + b or a - b with an address operand: as a number, except that the
// segmented out forms combine segments and offsets separately.
void address_op(gadr_t *r, const gadr_t *a, const gadr_t *b, bool subtract, bool out_form) {
  if (out_form && mode() == GADR_MODE_16BIT_16SEG) {
    // No carry passes from offset to segment: 0x0001FFFF + 0x00020001 gives segment 3 and offset
    // 0, so 0x00030000. Both halves are computed before r is written, which lets r be one of the
    // operands; a segment overflow is lost in the shift.
    const uint32_t seg =
        subtract ? (a->low >> 16) - (b->low >> 16) : (a->low >> 16) + (b->low >> 16);
    const uint32_t off = subtract ? a->low - b->low : a->low + b->low;
    r->low = (seg << 16) | (off & kPartMask);
    r->high = 0;
    return;
  }
  // The whole 64-bit number of b is handed over; number_op then cuts it to the width of the mode,
  // so upper bits of b have no effect in modes 0 to 2.
  number_op(r, a, gadr_to_u64(b), subtract, out_form);
}

// A copy of a changed by an assign form.
template <typename Op, typename T>
gadr_t changed_copy(const gadr_t *a, Op op, T operand) {
  gadr_t r = *a;
  op(&r, operand);
  return r;
}

// Going through int64_t makes -4 into 0xFFFFFFFFFFFFFFFC, so that in mode 3 adding it to
// 0x100000000 borrows from the high word and gives 0xFFFFFFFC. In the narrower modes the extra
// bits are cut off again.
uint64_t sign_extend(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// Highest set bit of a nonzero value.
int highest_bit(uint32_t v) { return 31 - __builtin_clz(v); }

// The value comparisons look at: the 16-bit part, the low word, or 64 bits.
uint64_t compare_key(const gadr_t *a, int m) {
  if (m == GADR_MODE_16BIT) return part16(a);
  if (m == GADR_MODE_64BIT) return gadr_to_u64(a);
  // Modes 1 and 2 share this key: in mode 1 the segment therefore weighs more than the offset, and
  // 0x00020000 sorts after 0x0001FFFF.
  return a->low;
}

// Range position of v against [start, end). An end below the start is a
// range round the top of the space when `wraps` says so, else invalid.
template <typename T>
int range_position(T v, T start, T end, bool wraps) {
  if (v < start) {
    // Here v may lie in the lower piece of a wrapped range. With 16-bit start 0xFFF0 and end
    // 0x0010, v = 5 is inside, while v = 0x20 lies in the gap and gives -1.
    if (v < end && end < start) {
      if (wraps) return 0;
      gadr_report_invalid_range();
    }
    return -1;
  }
  if (end > v) return 0;
  // Reached with v at or above start and end. An end below start means v is in the upper piece,
  // such as 0xFFF8 in 0xFFF0 to 0x0010. With start equal to end the range is empty, nothing is
  // reported, and v = start gives 1.
  if (end < start) {
    if (wraps) return 0;
    gadr_report_invalid_range();
  }
  return 1;
}

}  // namespace

// ---- Construction and mode ---------------------------------------------------

void gadr_from_u32(gadr_t *out, uint32_t value) {
  out->low = value;
  out->high = 0;
}

void gadr_from_u64(gadr_t *out, uint64_t value) {
  out->low = static_cast<uint32_t>(value);
  out->high = static_cast<uint32_t>(value >> 32);
}

void gadr_zero(gadr_t *out) { out->low = out->high = 0; }
// Setting both words whatever the mode makes the value invalid under every mode, so it stays
// recognisable after a mode change.
void gadr_invalid(gadr_t *out) { out->low = out->high = kAllOnes; }
void gadr_assign(gadr_t *dst, const gadr_t *src) { *dst = *src; }
uint64_t gadr_to_u64(const gadr_t *a) { return (static_cast<uint64_t>(a->high) << 32) | a->low; }

void gadr_sign_extend(gadr_t *a) {
  // A high word that is already set is taken as a full 64-bit address and kept. With high word 0,
  // 0x80000000 becomes 0xFFFFFFFF80000000.
  if (mode() == GADR_MODE_64BIT && a->high == 0) a->high = (a->low & 0x80000000u) ? kAllOnes : 0;
}

int gadr_set_mode(int new_mode) {
  // Existing addresses are not converted; their words are simply read differently from now on. The
  // returned value lets a caller switch temporarily and then restore the old mode.
  const int previous = g_mode;
  g_mode = new_mode;
  return previous;
}

int gadr_get_mode() { return g_mode; }
bool gadr_mode_is_16bit() { return g_mode == GADR_MODE_16BIT; }
bool gadr_mode_is_16bit_16seg() { return g_mode == GADR_MODE_16BIT_16SEG; }
bool gadr_mode_is_32bit() { return g_mode == GADR_MODE_32BIT; }
bool gadr_mode_is_64bit() { return g_mode == GADR_MODE_64BIT; }

const char *adr_name_from_mode(int m) {
  switch (m) {
    case GADR_MODE_16BIT: return "16bit";
    case GADR_MODE_16BIT_16SEG: return "16bit-16seg";
    case GADR_MODE_32BIT: return "32bit";
    case GADR_MODE_64BIT: return "64bit";
    default:
      gen_error("[adr_name_from_mode]: unknown mode!");
      return "unknown";
  }
}

int gadr_get_mode_for_adr_byte_size(int byte_size, int segment_size) {
  if (segment_size == 0) {
    if (byte_size == 2) return GADR_MODE_16BIT;
    if (byte_size == 4) return GADR_MODE_32BIT;
    if (byte_size == 8) return GADR_MODE_64BIT;
  } else if (segment_size == 2 && byte_size == 2) {
    return GADR_MODE_16BIT_16SEG;
  }
  // Also reached from the branches above when no size matches, for instance byte size 3 without a
  // segment, or byte size 4 with a 2-byte segment.
  gen_error("[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
  return GADR_MODE_32BIT;
}

int gadr_encoding_from_mode(int m) {
  switch (m) {
    case GADR_MODE_16BIT: return 2;
    case GADR_MODE_16BIT_16SEG: return 0x42;
    case GADR_MODE_32BIT: return 4;
    case GADR_MODE_64BIT: return 8;
    default:
      gen_error("[gadr_encoding_from_mode]: unknown mode!");
      return 4;
  }
}

// Inverse of gadr_encoding_from_mode for the four known modes; the two fallbacks agree as well,
// since encoding 4 maps to the 32-bit mode. Change both switches together.
int gadr_mode_from_encoding(int encoding) {
  switch (encoding) {
    case 2: return GADR_MODE_16BIT;
    case 0x42: return GADR_MODE_16BIT_16SEG;
    case 4: return GADR_MODE_32BIT;
    case 8: return GADR_MODE_64BIT;
    default:
      gen_error("[gadr_mode_from_encoding]: unknown mode!");
      return GADR_MODE_32BIT;
  }
}

// ---- Tests -----------------------------------------------------------------------

bool gadr_is_invalid(const gadr_t *a) {
  // The same words can be valid in one mode and not in another: low 0xFFFFFFFF with high 0 is
  // invalid in mode 2 but an ordinary address in mode 3, and 0x0001FFFF is invalid in modes 0 and
  // 1 only.
  switch (mode()) {
    case GADR_MODE_16BIT: return part16(a) == kPartMask || a->low == kAllOnes;
    case GADR_MODE_16BIT_16SEG: return part16(a) == kPartMask;
    case GADR_MODE_32BIT: return a->low == kAllOnes;
    default: return a->low == kAllOnes && a->high == kAllOnes;
  }
}

bool gadr_is_valid(const gadr_t *a) { return !gadr_is_invalid(a); }

bool gadr_is_zero(const gadr_t *a) {
  if (mode() == GADR_MODE_16BIT_16SEG) return part16(a) == 0 && a->high == 0;
  return a->low == 0 && a->high == 0;
}

bool gadr_is_nonzero(const gadr_t *a) { return !gadr_is_zero(a); }

bool gadr_is_zero_or_invalid(const gadr_t *a) {
  switch (mode()) {
    case GADR_MODE_16BIT: return a->low == 0 || gadr_is_invalid(a);
    // Zero here means the whole low word, segment included, whereas gadr_is_zero looks at the
    // offset in this mode: 0x00050000 counts as zero there but gives false here.
    case GADR_MODE_16BIT_16SEG: return a->low == 0 || part16(a) == kPartMask;
    case GADR_MODE_32BIT: return a->low == 0 || a->low == kAllOnes;
    default: return (a->low == 0 && a->high == 0) || (a->low == kAllOnes && a->high == kAllOnes);
  }
}

bool gadr_is_set(const gadr_t *a) {
  switch (mode()) {
    case GADR_MODE_16BIT:
    case GADR_MODE_16BIT_16SEG: return part16(a) != 0 && part16(a) != kPartMask;
    case GADR_MODE_32BIT: return a->low != 0 && a->low != kAllOnes;
    default: return !(a->low == 0 && a->high == 0) && !(a->low == kAllOnes && a->high == kAllOnes);
  }
}

bool gadr_check_format(gadr_t *a, bool report) {
  // Tested before the mode, because the invalid address has a nonzero high word that the 16- and
  // 32-bit checks below would refuse.
  if (a->low == kAllOnes && a->high == kAllOnes) return true;
  const char *refusal = nullptr;
  switch (mode()) {
    case GADR_MODE_16BIT:
      // Two shapes pass: a bare 16-bit number such as 0x1234, and low word 0xFFFFFFFF with high
      // word 0, the unset value as a 32-bit number. 0x00011234 is refused.
      if (!((a->high == 0 && (a->low & kSegmentMask) == 0) || (a->low == kAllOnes && a->high == 0)))
        refusal = "gadr: invalid 16bit address format";
      break;
    case GADR_MODE_16BIT_16SEG:
      if (a->high != 0) refusal = "gadr: invalid 16bit_16seg address format";
      break;
    case GADR_MODE_32BIT:
      if (a->high != 0) refusal = "gadr: invalid 32bit address format";
      break;
    default: break;
  }
  if (!refusal) return true;
  if (report) gen_warning("%s", refusal);
  // Done whether or not the refusal is reported. The low word stays as it was, so a mode 0 address
  // refused for its segment bits still carries them afterwards.
  a->high = 0;
  return false;
}

// ---- Arithmetic ---------------------------------------------------------------------

void gadr_add(gadr_t *out, const gadr_t *a, const gadr_t *b) { address_op(out, a, b, false, true); }
void gadr_sub(gadr_t *out, const gadr_t *a, const gadr_t *b) { address_op(out, a, b, true, true); }
// As an assign form this takes the plain number path even in mode 1, so b's segment is ignored:
// 0x00020010 and 0x00010005 give 0x00020015 here but 0x00030015 from gadr_add.
void gadr_add_assign(gadr_t *a, const gadr_t *b) { address_op(a, a, b, false, false); }
// Unlike the other assign forms this one clears what the mode does not use.
void gadr_sub_assign(gadr_t *a, const gadr_t *b) { address_op(a, a, b, true, true); }

void gadr_add_int(gadr_t *out, const gadr_t *a, int32_t v) {
  number_op(out, a, sign_extend(v), false, true);
}
void gadr_sub_int(gadr_t *out, const gadr_t *a, int32_t v) {
  number_op(out, a, sign_extend(v), true, true);
}
void gadr_add_assign_int(gadr_t *a, int32_t v) { number_op(a, a, sign_extend(v), false, false); }
void gadr_sub_assign_int(gadr_t *a, int32_t v) { number_op(a, a, sign_extend(v), true, false); }

void gadr_add_u64(gadr_t *out, const gadr_t *a, uint64_t v) { number_op(out, a, v, false, true); }
void gadr_sub_u64(gadr_t *out, const gadr_t *a, uint64_t v) { number_op(out, a, v, true, true); }
void gadr_add_assign_u64(gadr_t *a, uint64_t v) { number_op(a, a, v, false, false); }
void gadr_sub_assign_u64(gadr_t *a, uint64_t v) { number_op(a, a, v, true, false); }

void gadr_add_assign_if_valid(gadr_t *a, const gadr_t *b) {
  // The guard keeps an unset address unset: in mode 2, 0xFFFFFFFF plus 4 would otherwise wrap to 3
  // and look like a real address. Only a is tested, not b.
  if (gadr_is_valid(a)) gadr_add_assign(a, b);
}

void gadr_add_assign_int_if_valid(gadr_t *a, int32_t v) {
  if (gadr_is_valid(a)) gadr_add_assign_int(a, v);
}

gadr_t gadr_plus(const gadr_t *a, const gadr_t *b) { return changed_copy(a, gadr_add_assign, b); }
gadr_t gadr_plus_int(const gadr_t *a, int32_t v) {
  return changed_copy(a, gadr_add_assign_u64, sign_extend(v));
}
gadr_t gadr_plus_uint(const gadr_t *a, uint32_t v) {
  // Widened without a sign, unlike gadr_plus_int: in mode 3, 0xFFFFFFFF adds 4294967295 here,
  // while the int -1 with the same bits subtracts 1.
  return changed_copy(a, gadr_add_assign_u64, uint64_t{v});
}
// Built on gadr_sub_assign, which is an out form underneath. In mode 1 it therefore subtracts
// segments too, 0x00030020 minus 0x00010005 giving 0x0002001B, whereas gadr_plus keeps a's
// segment.
gadr_t gadr_minus(const gadr_t *a, const gadr_t *b) { return changed_copy(a, gadr_sub_assign, b); }
gadr_t gadr_minus_int(const gadr_t *a, int32_t v) {
  return changed_copy(a, gadr_sub_assign_u64, sign_extend(v));
}
gadr_t gadr_minus_uint(const gadr_t *a, uint32_t v) {
  return changed_copy(a, gadr_sub_assign_u64, uint64_t{v});
}

gadr_t gadr_plus_raw_i64(const gadr_t *a, int64_t v) {
  // The cast turns a negative v into its value modulo 2^64, so adding it unsigned subtracts the
  // magnitude, without signed overflow.
  return gadr_plus_raw_u64(a, static_cast<uint64_t>(v));
}

gadr_t gadr_plus_raw_u64(const gadr_t *a, uint64_t v) {
  gadr_t r;
  // Carries reach the high word even in the narrow modes: 0xFFFFFFFF plus 1 gives low 0 and high
  // 1, where gadr_plus_uint in mode 2 gives 0.
  gadr_from_u64(&r, gadr_to_u64(a) + v);
  return r;
}

gadr_t gadr_minus_raw_i64(const gadr_t *a, int64_t v) {
  return gadr_minus_raw_u64(a, static_cast<uint64_t>(v));
}

gadr_t gadr_minus_raw_u64(const gadr_t *a, uint64_t v) {
  gadr_t r;
  gadr_from_u64(&r, gadr_to_u64(a) - v);
  return r;
}

gadr_t gadr_post_increment(gadr_t *a) {
  const gadr_t old = *a;
  gadr_add_assign_u64(a, 1);
  return old;
}

gadr_t gadr_post_decrement(gadr_t *a) {
  const gadr_t old = *a;
  gadr_sub_assign_u64(a, 1);
  return old;
}

int32_t gadr_diff_int(const gadr_t *a, const gadr_t *b) {
  const int m = mode();
  // Wrapping to 16 bits and then reading the sign gives the shorter way round: 0x0002 minus 0xFFFE
  // is 4, not -65532. Segments play no part, so in mode 1 the result is meaningful only within one
  // segment.
  if (mode_is_16(m)) return static_cast<int16_t>(static_cast<uint16_t>(part16(a) - part16(b)));
  if (m == GADR_MODE_32BIT) return static_cast<int32_t>(a->low - b->low);
  // Keeps the low 32 bits of the 64-bit difference, so the result is exact only if it fits an
  // int32_t; two addresses 2^32 apart give 0. Use gadr_diff_u64 for larger distances.
  return static_cast<int32_t>(static_cast<uint32_t>(gadr_to_u64(a) - gadr_to_u64(b)));
}

uint64_t gadr_diff_u64(const gadr_t *a, const gadr_t *b) {
  const int m = mode();
  // Negative results look different by mode: 2 minus 5 is 0xFFFFFFFFFFFFFFFD here, but
  // 0x00000000FFFFFFFD in mode 2, so a caller that casts to int64_t sees -3 only here and in mode
  // 3.
  if (mode_is_16(m)) return static_cast<uint64_t>(static_cast<int64_t>(gadr_diff_int(a, b)));
  if (m == GADR_MODE_32BIT) return static_cast<uint32_t>(a->low - b->low);
  return gadr_to_u64(a) - gadr_to_u64(b);
}

// ---- Bit operations, scaling and alignment ---------------------------------------

void gadr_and_assign(gadr_t *a, const gadr_t *b) {
  a->low &= b->low;
  a->high &= b->high;
}

void gadr_or_assign(gadr_t *a, const gadr_t *b) {
  a->low |= b->low;
  a->high |= b->high;
}

// The high word is left alone, so a mask such as 0xFFFFFFF0 rounds a 64-bit address down to 16
// without losing its upper half. Use gadr_and_assign to mask both words.
void gadr_and_assign_u32(gadr_t *a, uint32_t v) { a->low &= v; }
void gadr_or_assign_u32(gadr_t *a, uint32_t v) { a->low |= v; }

gadr_t gadr_and_int(const gadr_t *a, int32_t v) {
  return gadr_and_uint(a, static_cast<uint32_t>(v));
}

gadr_t gadr_and_uint(const gadr_t *a, uint32_t v) {
  return changed_copy(a, gadr_and_assign_u32, v);
}

// Callers pass a factor of at least 1; 0 is taken as 1 so that a slip can
// never divide by zero.
static void scale_pow2(gadr_t *a, uint32_t factor, bool divide) {
  if (factor <= 1) return;
  const int m = mode();
  if (mode_is_16(m)) {
    // Products wrap within the part: 0x8001 times 2 leaves 0x0002, and the segment is kept.
    // Skipping invalid addresses stops an unset value from turning into a plausible one.
    if (gadr_is_valid(a)) set_part16(a, divide ? part16(a) / factor : part16(a) * factor);
  } else if (m == GADR_MODE_32BIT) {
    if (a->low != kAllOnes) a->low = divide ? a->low / factor : a->low * factor;
    a->high = 0;
  } else {
    // Only the top bit of the factor counts, so a factor of 12 shifts by 3 and scales by 8, while
    // the narrower modes scale by the full 12. The modes agree for powers of two.
    const int k = highest_bit(factor);
    const uint64_t x = gadr_to_u64(a);
    gadr_from_u64(a, divide ? x >> k : x << k);
  }
}

void gadr_mul_pow2(gadr_t *a, uint32_t factor) { scale_pow2(a, factor, false); }
void gadr_div_pow2(gadr_t *a, uint32_t divisor) { scale_pow2(a, divisor, true); }

// Steps of at most 2^30. After three whole steps every address has reached
// the value further steps keep (0, or an invalid value left alone), so a
// count beyond four steps is cut there instead of looping for a huge n.
static void shift_by_steps(gadr_t *a, int n, bool divide) {
  if (n > 120) n = 120;
  while (n > 0) {
    // Keeping each step at 30 or less keeps 1u << step, and the 64-bit shift it leads to, within
    // range. n = 70 runs as 30, 30 and 10; n = 64 ends at 0 in mode 3, where a single shift by 64
    // would be undefined.
    const int step = n < 30 ? n : 30;
    scale_pow2(a, 1u << step, divide);
    n -= 30;
  }
}

void gadr_shl_assign(gadr_t *a, int n) { shift_by_steps(a, n, false); }
void gadr_shr_assign(gadr_t *a, int n) { shift_by_steps(a, n, true); }

gadr_t gadr_shl(const gadr_t *a, int n) { return changed_copy(a, gadr_shl_assign, n); }
gadr_t gadr_shr(const gadr_t *a, int n) { return changed_copy(a, gadr_shr_assign, n); }

void gadr_align_down(gadr_t *a, uint32_t alignment) {
  // Rounding by division works for any nonzero alignment: 100 with 24 gives 96. In mode 3 only the
  // low word is divided, which is enough for powers of two because 2^32 is a multiple of each that
  // fits the parameter.
  if (alignment == 0 || gadr_is_invalid(a)) return;
  if (mode_is_16(mode()))
    set_part16(a, part16(a) / alignment * alignment);
  else
    a->low = a->low / alignment * alignment;
}

void gadr_align_up(gadr_t *a, uint32_t alignment) {
  if (alignment == 0 || gadr_is_invalid(a)) return;
  if (alignment & (alignment - 1))
    gen_warning("gadr_align_up: expected alignment to be power of 2");
  // For alignment 16 the mask is 0xFFFFFFF0: 0x1234 becomes 0x1243 and then 0x1240, and 0x1240
  // stays put. The mask clears the right bits only for powers of two, hence the warning; the
  // rounding still goes ahead.
  const uint32_t mask = ~(alignment - 1);
  const int m = mode();
  if (mode_is_16(m)) {
    // Rounding past the top wraps to offset 0 in the same segment: 0xFFF8 aligned to 16 becomes
    // 0x0000.
    set_part16(a, (part16(a) + alignment - 1) & mask);
  } else if (m == GADR_MODE_32BIT) {
    a->low = (a->low + alignment - 1) & mask;
  } else {
    // Added through the 64-bit path so that a carry reaches the high word: 0xFFFFFFF8 aligned to
    // 16 becomes 0x100000000. The mask then needs to touch only the low word.
    gadr_add_assign_int(a, static_cast<int32_t>(alignment - 1));
    a->low &= mask;
  }
}

// ---- Comparisons ------------------------------------------------------------------

int gadr_compare(const gadr_t *a, const gadr_t *b) {
  const int m = mode();
  return three_way(compare_key(a, m), compare_key(b, m));
}

bool gadr_less(const gadr_t *a, const gadr_t *b) { return gadr_compare(a, b) < 0; }
bool gadr_less_equal(const gadr_t *a, const gadr_t *b) { return gadr_compare(a, b) <= 0; }
bool gadr_equal(const gadr_t *a, const gadr_t *b) { return gadr_compare(a, b) == 0; }
bool gadr_not_equal(const gadr_t *a, const gadr_t *b) { return gadr_compare(a, b) != 0; }

// Mode 3 compares high word, then low word: the 64-bit number (with a zero
// high word that is the low word against v).
int gadr_compare_u64(const gadr_t *a, uint64_t v) { return three_way(compare_key(a, mode()), v); }

int gadr_compare_u32(const gadr_t *a, uint32_t v) {
  const int m = mode();
  // v is not cut to 16 bits, so in this mode every address compares below 0x10000.
  if (m == GADR_MODE_16BIT) return three_way(part16(a), v);
  if (m == GADR_MODE_64BIT && a->high != 0) return 1;
  return three_way(a->low, v);
}

bool gadr_less_u32(const gadr_t *a, uint32_t v) { return gadr_compare_u32(a, v) < 0; }
bool gadr_less_equal_u32(const gadr_t *a, uint32_t v) { return gadr_compare_u32(a, v) <= 0; }

int gadr_le(const gadr_t *a, const gadr_t *b) {
  const int m = mode();
  if (m == GADR_MODE_16BIT) {
    const uint32_t pa = part16(a), pb = part16(b);
    // From 0xFFF0 to 0x0010 the difference is +0x20, so b counts as later although it is smaller;
    // from 0x2000 to 0x1000 it is negative and the answer is 0. When b is not smaller the result
    // is always 1, so a and b can each be "not after" the other: do not sort with this.
    return !(pb < pa && static_cast<int16_t>(static_cast<uint16_t>(pb - pa)) < 0);
  }
  if (m != GADR_MODE_64BIT) return !(b->low < a->low && static_cast<int32_t>(b->low - a->low) < 0);
  // In 64 bits a smaller b counts as later only when the high words go from 0xFFFFFFFF to 0, that
  // is, across the very top of the space.
  if (b->high < a->high) return a->high == kAllOnes && b->high == 0;
  if (b->high == a->high) return !(b->low < a->low);
  return 1;
}

bool gadr_is_le(const gadr_t *a, const gadr_t *b) { return gadr_le(a, b) != 0; }
bool gadr_is_gt(const gadr_t *a, const gadr_t *b) { return gadr_le(a, b) == 0; }

void gadr_min(gadr_t *out, const gadr_t *a, const gadr_t *b) {
  const int m = mode();
  if (m == GADR_MODE_64BIT) {
    *out = gadr_compare(a, b) <= 0 ? *a : *b;
    return;
  }
  // The report does not stop the call: the full low words are compared afterwards, not just their
  // 16-bit parts.
  if (m == GADR_MODE_16BIT) gadr_report_unimplemented_16bit();
  gadr_from_u32(out, a->low < b->low ? a->low : b->low);
}

void gadr_max(gadr_t *out, const gadr_t *a, const gadr_t *b) {
  const int m = mode();
  if (m == GADR_MODE_64BIT) {
    *out = gadr_compare(a, b) >= 0 ? *a : *b;
    return;
  }
  if (m == GADR_MODE_16BIT) gadr_report_unimplemented_16bit();
  gadr_from_u32(out, a->low > b->low ? a->low : b->low);
}

// Returns one of the two pointers passed in, so the result lives only as long as that operand, and
// its high word is not cleared as gadr_min does in modes 0 to 2.
const gadr_t *gadr_min_ref(const gadr_t *a, const gadr_t *b) {
  const int m = mode();
  if (m == GADR_MODE_64BIT) return gadr_compare(a, b) < 0 ? a : b;
  if (m == GADR_MODE_16BIT) gadr_report_unimplemented_16bit();
  return a->low < b->low ? a : b;
}

const gadr_t *gadr_max_ref(const gadr_t *a, const gadr_t *b) {
  const int m = mode();
  if (m == GADR_MODE_64BIT) return gadr_compare(a, b) >= 0 ? a : b;
  if (m == GADR_MODE_16BIT) gadr_report_unimplemented_16bit();
  return a->low > b->low ? a : b;
}

// ---- Ranges ------------------------------------------------------------------------

// In 16 and 32 bits a range wraps when end - start is not negative in the
// width; in 64 bits only from the top 2^32 of the space into the bottom.
int gadr_range_cmp16(uint16_t v, uint16_t start, uint16_t end) {
  // The subtraction is done in int, so it is cut back to 16 bits before its sign is read: 0x0010
  // minus 0xFFF0 becomes 0x0020 and wraps, while 0x1000 minus 0x9000 becomes 0x8000, negative, and
  // does not.
  return range_position(v, start, end,
                        static_cast<int16_t>(static_cast<uint16_t>(end - start)) >= 0);
}

int gadr_range_cmp32(uint32_t v, uint32_t start, uint32_t end) {
  return range_position(v, start, end, static_cast<int32_t>(end - start) >= 0);
}

int gadr_range_cmp64(const gadr_t *v, const gadr_t *start, const gadr_t *end) {
  return range_position(gadr_to_u64(v), gadr_to_u64(start), gadr_to_u64(end),
                        start->high == kAllOnes && end->high == 0);
}

int gadr_range_cmp(const gadr_t *a, const gadr_t *start, const gadr_t *end) {
  switch (mode()) {
    case GADR_MODE_16BIT:
      return gadr_range_cmp16(static_cast<uint16_t>(a->low), static_cast<uint16_t>(start->low),
                              static_cast<uint16_t>(end->low));
    case GADR_MODE_16BIT_16SEG:
    // Mode 1 ranges are compared as one 32-bit number, segment on top, so a range may run from one
    // segment into the next.
    case GADR_MODE_32BIT: return gadr_range_cmp32(a->low, start->low, end->low);
    default: return gadr_range_cmp64(a, start, end);
  }
}

int gadr_range_cmp_u32(const gadr_t *a, uint32_t start, uint32_t end) {
  // Both bounds are 32-bit numbers, so an address with a high word lies above them; without this
  // test its low word alone might appear to be inside.
  if (mode() == GADR_MODE_64BIT && a->high != 0) return 1;
  return gadr_range_cmp32(a->low, start, end);
}

int gadr_range_cmp_len(const gadr_t *a, const gadr_t *start, uint32_t length) {
  gadr_t end;
  // The end is cut to the mode like any other sum: in mode 0, start 0xFFF0 and length 0x20 give
  // end 0x0010, which the range test treats as wrapped. Length 0 gives an empty range that
  // contains nothing.
  gadr_add_int(&end, start, static_cast<int32_t>(length));
  return gadr_range_cmp(a, start, &end);
}

int gadr_range_cmp_len_u64(const gadr_t *a, const gadr_t *start, uint64_t length) {
  gadr_t end;
  gadr_add_u64(&end, start, length);
  return gadr_range_cmp(a, start, &end);
}

int gadr_range_cmp_u32_len(const gadr_t *a, uint32_t start, uint32_t length) {
  // The end is built as an address so that it can carry past 32 bits: start 0xFFFFFFF0 and length
  // 0x20 end at 0x100000010, and a = 0x100000005 is inside. The 32-bit sum below would lose that
  // carry.
  if (mode() == GADR_MODE_64BIT && a->high != 0) {
    gadr_t s, e;
    gadr_from_u32(&s, start);
    gadr_add_int(&e, &s, static_cast<int32_t>(length));
    return gadr_range_cmp(a, &s, &e);
  }
  return gadr_range_cmp_u32(a, start, start + length);
}

bool gadr_in_range(const gadr_t *a, const gadr_t *start, const gadr_t *end) {
  // For the same arguments and mode exactly one of this test and the two below is true. Each call
  // repeats the range check, so an invalid range can be warned about each time.
  return gadr_range_cmp(a, start, end) == 0;
}

bool gadr_below_range(const gadr_t *a, const gadr_t *start, const gadr_t *end) {
  return gadr_range_cmp(a, start, end) < 0;
}

bool gadr_above_range(const gadr_t *a, const gadr_t *start, const gadr_t *end) {
  return gadr_range_cmp(a, start, end) > 0;
}

// ---- Reports --------------------------------------------------------------------------

void gadr_report_unimplemented_16bit() { gen_error("gadr: unimplemented 16bit case"); }
// Only a warning: range_position carries on after it and returns -1 or 1, never 0, so nothing
// counts as inside an invalid range.
void gadr_report_invalid_range() { gen_warning("gadr: invalid range"); }
