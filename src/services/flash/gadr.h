// Target addresses: gadr_t holds an address of the target's address space as
// two 32-bit words and is read through one process-wide address mode:
//
//   mode 0 "16bit"        the low 16 bits of the low word (the "16-bit part")
//   mode 1 "16bit-16seg"  segment in the upper half of the low word, offset
//                         (the 16-bit part) in its lower half
//   mode 2 "32bit"        the low word, high word 0 (the initial mode)
//   mode 3 "64bit"        high word and low word
//
// A mode value other than 0 to 2 is read as mode 3. Both words 0xFFFFFFFF is
// the invalid (unset) address; each mode also has its own invalid values
// (gadr_is_invalid). Every operation reads the mode when it is called.
//
// Arguments: out points to the result, the first operand of an "assign" form
// is changed in place, other addresses are read only; no pointer may be NULL.
// No operation fails: misuse is reported through the message sink and the
// operation goes on with the value stated here.
//
// Texts: gadr_format writes into the caller's buffer (GADR_FORMAT_SIZE
// bytes); gadr_format_new gives a new text the caller frees with
// gen_free_hook; the scratch forms return buffers of the runtime library's
// shared scratch ring, valid until the ring has handed out 8 further buffers.
#pragma once

#include <cstdint>

struct gadr_t {
  uint32_t low;   // lower half of the 64-bit number
  uint32_t high;  // upper half; 0 in the 16- and 32-bit modes
};

enum : int {
  GADR_MODE_16BIT = 0,
  GADR_MODE_16BIT_16SEG = 1,
  GADR_MODE_32BIT = 2,
  GADR_MODE_64BIT = 3,
};

// The buffer size gadr_format needs (its longest text is 19 characters).
constexpr int GADR_FORMAT_SIZE = 56;

// ---- Construction and mode ---------------------------------------------------
void gadr_from_u32(gadr_t *out, uint32_t value);
void gadr_from_u64(gadr_t *out, uint64_t value);
void gadr_zero(gadr_t *out);
void gadr_invalid(gadr_t *out);
void gadr_assign(gadr_t *dst, const gadr_t *src);
uint64_t gadr_to_u64(const gadr_t *a);
// Mode 3 with high word 0 only: the high word repeats bit 31 of the low word.
void gadr_sign_extend(gadr_t *a);

int gadr_set_mode(int mode);  // no check of the value; returns the previous mode
int gadr_get_mode();
bool gadr_mode_is_16bit();
bool gadr_mode_is_16bit_16seg();
bool gadr_mode_is_32bit();
bool gadr_mode_is_64bit();
// "16bit", "16bit-16seg", "32bit", "64bit"; "unknown" (reported) otherwise.
const char *adr_name_from_mode(int mode);
// Byte size 2, 4, 8 without a segment: modes 0, 2, 3; 2 with a 2-byte
// segment: mode 1; anything else is reported and gives 2.
int gadr_get_mode_for_adr_byte_size(int byte_size, int segment_size);
// The encoding byte is the address size in bytes, plus 0x40 when segmented:
// 2, 66, 4, 8. Unknown values are reported and give 4 and mode 2.
int gadr_encoding_from_mode(int mode);
int gadr_mode_from_encoding(int encoding);

// ---- Tests -----------------------------------------------------------------------
bool gadr_is_invalid(const gadr_t *a);
bool gadr_is_valid(const gadr_t *a);
bool gadr_is_zero(const gadr_t *a);  // mode 1 ignores the segment
bool gadr_is_nonzero(const gadr_t *a);
bool gadr_is_zero_or_invalid(const gadr_t *a);
bool gadr_is_set(const gadr_t *a);  // neither zero nor invalid
// Whether a has the shape of the mode (the invalid address always has). A
// refused address gets high word 0; report issues the refusal as a warning.
bool gadr_check_format(gadr_t *a, bool report);

// ---- Text -------------------------------------------------------------------------
// Reads "0x" followed by up to 16 hex digits, with the separator (0 stands
// for '_') allowed right before the last eight, or any number in automatic
// base (high word 0). Returns the end of what was read; NULL for a NULL text
// (out invalid). A number that does not fit (more than 64 bits after "0x",
// more than 32 otherwise) or a separator elsewhere is refused: reported, out
// invalid, and the text itself returned.
const char *gadr_parse(gadr_t *out, const char *text, char separator);
// Byte width 0 is the shortest text; 1 to 4 the low word with 2 x width
// digits; 5 to 8 the high word with 2 x (width - 4) digits, then eight of the
// low word; any other width eight and eight. Widths up to 4 count as 0 when
// the high word is set. separator 0 writes none. buffer: GADR_FORMAT_SIZE.
void gadr_format(const gadr_t *a, char *buffer, int width, char separator);
char *gadr_format_new(const gadr_t *a, int width);
const char *gadr_format_scratch(const gadr_t *a, int width, char separator);
// "0x0" for width 0 and the address 0, else gadr_format_scratch.
const char *gadr_format_or_zero(const gadr_t *a, int width, char separator);
// Zero-padded and unpadded texts by mode (segment and offset apart in mode 1,
// "_" between the words in mode 3).
const char *gadr_format_fixed(const gadr_t *a);
const char *gadr_format_short(const gadr_t *a);
// Blanks, an optional "0x"/"0X", up to 8 hex digits, then (after exactly 8)
// an optional '_' and up to 8 more; the digits form one number whose upper
// bits go to high. Returns the end of what was consumed.
const char *gadr_scan_hex(const char *text, uint32_t *low, uint32_t *high);
// gadr_scan_hex, then the value by mode, divided by scale in modes 0 to 2
// (mode 3 reports a scale other than 1 and ignores it; 0 counts as 1).
const char *gadr_scan(const char *text, uint32_t scale, gadr_t *out);
// gadr_scan from *cursor; the cursor moves to the end; true when it moved.
bool gadr_scan_cursor(const char **cursor, uint32_t scale, gadr_t *out);

// ---- Arithmetic ---------------------------------------------------------------------
// By mode: modes 0 and 1 work on the 16-bit part modulo 2^16 (mode 1 adds or
// subtracts segment and offset separately when both operands are
// addresses), mode 2 on the low word modulo 2^32, mode 3 on 64 bits (an int
// sign-extended). The "out" forms and gadr_sub_assign clear what the mode
// does not use (segment too in mode 0); the other assign forms change only
// the part the mode uses.
void gadr_add(gadr_t *out, const gadr_t *a, const gadr_t *b);
void gadr_sub(gadr_t *out, const gadr_t *a, const gadr_t *b);
void gadr_add_assign(gadr_t *a, const gadr_t *b);
void gadr_sub_assign(gadr_t *a, const gadr_t *b);
void gadr_add_int(gadr_t *out, const gadr_t *a, int32_t v);
void gadr_sub_int(gadr_t *out, const gadr_t *a, int32_t v);
void gadr_add_assign_int(gadr_t *a, int32_t v);
void gadr_sub_assign_int(gadr_t *a, int32_t v);
void gadr_add_u64(gadr_t *out, const gadr_t *a, uint64_t v);
void gadr_sub_u64(gadr_t *out, const gadr_t *a, uint64_t v);
void gadr_add_assign_u64(gadr_t *a, uint64_t v);
void gadr_sub_assign_u64(gadr_t *a, uint64_t v);
void gadr_add_assign_if_valid(gadr_t *a, const gadr_t *b);
void gadr_add_assign_int_if_valid(gadr_t *a, int32_t v);
// New addresses through the assign forms (the numbers through the 64-bit one).
gadr_t gadr_plus(const gadr_t *a, const gadr_t *b);
gadr_t gadr_plus_int(const gadr_t *a, int32_t v);
gadr_t gadr_plus_uint(const gadr_t *a, uint32_t v);
gadr_t gadr_minus(const gadr_t *a, const gadr_t *b);
gadr_t gadr_minus_int(const gadr_t *a, int32_t v);
gadr_t gadr_minus_uint(const gadr_t *a, uint32_t v);
// The 64-bit number plus or minus v, whatever the mode.
gadr_t gadr_plus_raw_i64(const gadr_t *a, int64_t v);
gadr_t gadr_plus_raw_u64(const gadr_t *a, uint64_t v);
gadr_t gadr_minus_raw_i64(const gadr_t *a, int64_t v);
gadr_t gadr_minus_raw_u64(const gadr_t *a, uint64_t v);
gadr_t gadr_post_increment(gadr_t *a);  // the old value
gadr_t gadr_post_decrement(gadr_t *a);
// a - b: a 16-bit difference sign-extended in modes 0 and 1; the low words'
// difference in mode 2 (zero-extended as u64); 64 bits in mode 3.
int32_t gadr_diff_int(const gadr_t *a, const gadr_t *b);
uint64_t gadr_diff_u64(const gadr_t *a, const gadr_t *b);

// ---- Bit operations, scaling and alignment ---------------------------------------
void gadr_and_assign(gadr_t *a, const gadr_t *b);  // both words, any mode
void gadr_or_assign(gadr_t *a, const gadr_t *b);
void gadr_and_assign_u32(gadr_t *a, uint32_t v);  // low word only
void gadr_or_assign_u32(gadr_t *a, uint32_t v);
gadr_t gadr_and_int(const gadr_t *a, int32_t v);
gadr_t gadr_and_uint(const gadr_t *a, uint32_t v);
// Scale by a power of two: modes 0 to 2 multiply or divide the part they use
// unless the address is invalid (mode 2 clears the high word either way),
// mode 3 shifts by the factor's highest set bit. A factor of 0 or 1 changes
// nothing.
void gadr_mul_pow2(gadr_t *a, uint32_t factor);
void gadr_div_pow2(gadr_t *a, uint32_t divisor);
void gadr_shl_assign(gadr_t *a, int n);  // times 2^n; n <= 0 changes nothing
void gadr_shr_assign(gadr_t *a, int n);
gadr_t gadr_shl(const gadr_t *a, int n);
gadr_t gadr_shr(const gadr_t *a, int n);
// Round the part the mode uses (the low word in mode 3) to a multiple of the
// alignment; nothing for alignment 0 or an invalid address. gadr_align_up
// warns about an alignment that is not a power of two.
void gadr_align_down(gadr_t *a, uint32_t alignment);
void gadr_align_up(gadr_t *a, uint32_t alignment);

// ---- Comparisons (unsigned, on the part the mode uses) ----------------------------
int gadr_compare(const gadr_t *a, const gadr_t *b);  // -1, 0, 1
bool gadr_less(const gadr_t *a, const gadr_t *b);
bool gadr_less_equal(const gadr_t *a, const gadr_t *b);
bool gadr_equal(const gadr_t *a, const gadr_t *b);
bool gadr_not_equal(const gadr_t *a, const gadr_t *b);
int gadr_compare_u64(const gadr_t *a, uint64_t v);
// Mode 3 with a high word counts as above every 32-bit number.
int gadr_compare_u32(const gadr_t *a, uint32_t v);
bool gadr_less_u32(const gadr_t *a, uint32_t v);
bool gadr_less_equal_u32(const gadr_t *a, uint32_t v);
// "a is not after b", allowing for a wrap at the top of the space: b counts
// as before a only when it lies less than half the space below it.
int gadr_le(const gadr_t *a, const gadr_t *b);
bool gadr_is_le(const gadr_t *a, const gadr_t *b);
bool gadr_is_gt(const gadr_t *a, const gadr_t *b);
// Modes 0 to 2 give the smaller or larger low word with high word 0 (mode 0
// after reporting it unimplemented); mode 3 a copy of the operand.
void gadr_min(gadr_t *out, const gadr_t *a, const gadr_t *b);
void gadr_max(gadr_t *out, const gadr_t *a, const gadr_t *b);
// The operand itself; on a tie min gives b, max gives b in modes 0 to 2 and a
// in mode 3.
const gadr_t *gadr_min_ref(const gadr_t *a, const gadr_t *b);
const gadr_t *gadr_max_ref(const gadr_t *a, const gadr_t *b);

// ---- Ranges: -1 below [start, end), 0 inside, 1 at or above ------------------------
// A range whose end lies below its start wraps round the top of the space
// when it spans less than half of it; any other such range is reported as
// invalid.
int gadr_range_cmp16(uint16_t v, uint16_t start, uint16_t end);
int gadr_range_cmp32(uint32_t v, uint32_t start, uint32_t end);
int gadr_range_cmp64(const gadr_t *v, const gadr_t *start, const gadr_t *end);
int gadr_range_cmp(const gadr_t *a, const gadr_t *start, const gadr_t *end);
int gadr_range_cmp_u32(const gadr_t *a, uint32_t start, uint32_t end);
// end = start + length through gadr_add_int: in mode 3 a length of 2^31 or
// more counts as negative.
int gadr_range_cmp_len(const gadr_t *a, const gadr_t *start, uint32_t length);
int gadr_range_cmp_len_u64(const gadr_t *a, const gadr_t *start, uint64_t length);
int gadr_range_cmp_u32_len(const gadr_t *a, uint32_t start, uint32_t length);
bool gadr_in_range(const gadr_t *a, const gadr_t *start, const gadr_t *end);
bool gadr_below_range(const gadr_t *a, const gadr_t *start, const gadr_t *end);
bool gadr_above_range(const gadr_t *a, const gadr_t *start, const gadr_t *end);

// ---- Reports --------------------------------------------------------------------------
void gadr_report_unimplemented_16bit();  // error "gadr: unimplemented 16bit case"
void gadr_report_invalid_range();        // warning "gadr: invalid range"
