// Target addresses by mode: one table per address mode (arithmetic and its
// clearing rules, scaling, alignment, comparisons, wrap-aware order, ranges
// and their reports), the mode helpers, the format check, the tie rules of
// the reference forms, and the 32- and 64-bit modes against plain integers.
#include <gtest/gtest.h>

#include <random>

#include "gadr_test_util.h"
#include "services/flash/gadr.h"

using namespace gadrtest;

namespace {

// Expected text for a range whose end lies before its start without counting as a wrap, as in
// [0x30, 0x10). The leading W or E and colon belong to the expected string.
constexpr const char *kInvalidRange = "W:gadr: invalid range";
// Expected from min and max in the plain 16-bit mode, which still deliver a result next to the
// message. The segmented 16-bit mode gives the same kind of result without it.
constexpr const char *kUnimplemented16 = "E:gadr: unimplemented 16bit case";

// The range is half-open: 0 means inside, -1 below and 1 at or past the end, so for [0x10, 0x30)
// the address 0x10 gives 0 and 0x30 gives 1. N turns the signed answer into the uint64_t that a
// table row compares, which is why rows write N(-1).
uint64_t range(uint64_t v, uint64_t start, uint64_t end) {
  const gadr_t a = A(v), s = A(start), e = A(end);
  return N(gadr_range_cmp(&a, &s, &e));
}

// The call changes its operand in place, so the helper works on a local copy and returns both
// words of it. In 64-bit mode 0x80000000 becomes 0xFFFFFFFF'80000000; a value that already has a
// high word, such as 0x1'80000000, stays as it is.
uint64_t sign_extended(uint64_t v) {
  gadr_t a = A(v);
  gadr_sign_extend(&a);
  return V(a);
}

// The old value comes back; the address then holds the new one.
template <typename Fn>
uint64_t stepped(Fn fn, uint64_t v) {
  gadr_t a = A(v);
  const gadr_t old = fn(&a);
  // This has to be an EXPECT: a fatal ASSERT expands to a return without a value, which does not
  // compile in a function returning uint64_t. Going on also lets the row check the new value after
  // a mismatch here.
  EXPECT_EQ(hex(V(old)), hex(v));
  return V(a);
}

// The number is the low 16 bits; the upper half of the low word and the whole high word are
// carried along or cleared, depending on the form. 0xFFF0 + 0x0020 is 0x10010, of which 0x0010
// stays: gadr_add returns 0x10, while gadr_add_assign on 0x5'1234FFF0 gives 0x5'12340010. The
// pairs are not symmetric: gadr_sub_assign and gadr_minus clear the upper parts, but
// gadr_sub_assign_u64 and gadr_plus keep them.
TEST(Gadr, Mode16Bit) {
  // Each row wraps its call in a lambda because a plain call would be evaluated while the table is
  // built, before run_table receives the mode. The gadr_le rows pin a circular order: from 0x9001
  // forward to 0x1000 is 0x7FFF, less than half of the 0x10000 values, so the answer is 1; from
  // 0x9000 it is exactly 0x8000, and the answer is 0.
  run_table(GADR_MODE_16BIT, {
    {"add: out form clears segment and high word",
     [] { return out2(gadr_add, 0x5'1234FFF0, 0x7'AAAA0020); }, 0x10},
    {"add_assign changes only the 16-bit part",
     [] { return assign2(gadr_add_assign, 0x5'1234FFF0, 0x7'AAAA0020); }, 0x5'12340010},
    {"sub_assign clears like an out form",
     [] { return assign2(gadr_sub_assign, 0x5'12340010, 0x20); }, 0xFFF0},
    {"sub", [] { return out2(gadr_sub, 0x5'12340010, 0x20); }, 0xFFF0},
    {"add_int wraps at 16 bits", [] { return out_n(gadr_add_int, 0x5'12340001, -2); }, 0xFFFF},
    {"add_assign_int", [] { return assign_n(gadr_add_assign_int, 0x5'12340001, -2); }, 0x5'1234FFFF},
    {"sub_assign_u64", [] { return assign_n(gadr_sub_assign_u64, 0x5'12340000, uint64_t{1}); },
     0x5'1234FFFF},
    {"add_u64 truncates the number",
     [] { return out_n(gadr_add_u64, 0x5'1234FFFF, uint64_t{0x1'00000001}); }, 0},
    {"plus keeps segment and high word", [] { return of2(gadr_plus, 0x5'1234FFF0, 0x20); },
     0x5'12340010},
    {"minus clears them", [] { return of2(gadr_minus, 0x5'12340010, 0x20); }, 0xFFF0},
    {"post_increment wraps the part", [] { return stepped(gadr_post_increment, 0x1234FFFF); },
     0x12340000},
    {"diff_int across the wrap", [] { return of2(gadr_diff_int, 0x1, 0xFFFF); }, N(2)},
    {"diff_int ignores the segment", [] { return of2(gadr_diff_int, 0x7'0005FFFF, 0x1); }, N(-2)},
    {"diff_u64 sign-extends", [] { return of2(gadr_diff_u64, 0x1, 0x3); }, N(-2)},
    {"mul_pow2 on the part", [] { return assign_n(gadr_mul_pow2, 0x5'12340101, 0x100u); },
     0x5'12340100},
    {"div_pow2", [] { return assign_n(gadr_div_pow2, 0x5'12348000, 0x10u); }, 0x5'12340800},
    {"div_pow2 leaves an invalid address",
     [] { return assign_n(gadr_div_pow2, 0x5'1234FFFF, 2u); }, 0x5'1234FFFF},
    {"shl_assign", [] { return assign_n(gadr_shl_assign, 0x1, 15); }, 0x8000},
    {"shl_assign out of the 16 bits", [] { return assign_n(gadr_shl_assign, 0x12'00000001, 16); },
     0x12'00000000},
    {"align_down", [] { return assign_n(gadr_align_down, 0x12340107, 8u); }, 0x12340100},
    {"align_up", [] { return assign_n(gadr_align_up, 0x101, 0x100u); }, 0x200},
    {"align_up wraps in the part", [] { return assign_n(gadr_align_up, 0x1234FFF9, 8u); },
     0x12340000},
    {"compare looks at the part only", [] { return of2(gadr_compare, 0x00010002, 0x3); }, N(-1)},
    {"equal ignores the segment", [] { return of2(gadr_equal, 0x00010002, 0x00020002); }, 1},
    {"compare_u32", [] { return of_n(gadr_compare_u32, 0x00010002, 2u); }, 0},
    {"compare_u64", [] { return of_n(gadr_compare_u64, 0x00010002, uint64_t{0x10002}); }, N(-1)},
    {"le: 0x8 is before 0x10", [] { return of2(gadr_le, 0x10, 0x8); }, 0},
    {"le across the wrap", [] { return of2(gadr_le, 0xFFF0, 0x10); }, 1},
    {"le: half the space behind is before", [] { return of2(gadr_le, 0x9000, 0x1000); }, 0},
    {"le: less than half behind is after", [] { return of2(gadr_le, 0x9001, 0x1000); }, 1},
    {"range wraps", [] { return range(5, 0xFFF0, 0x10); }, 0},
    {"range invalid", [] { return range(5, 0x30, 0x10); }, N(-1), kInvalidRange},
    {"range on the parts", [] { return range(0x3'00010005, 0x10000, 0x20010); }, 0},
    {"range_cmp_len ends past the top", [] {
       // 0xF000 + 0x1000 is 0x10000, whose 16-bit part is 0, so the end falls below the start. It
       // has to be taken as a wrap for 0xF800 to count as inside.
       const gadr_t a = A(0xF800), s = A(0xF000);
       return N(gadr_range_cmp_len(&a, &s, 0x1000));
     }, 0},
    {"is_invalid on the part", [] { return of1(gadr_is_invalid, 0x1234FFFF); }, 1},
    {"is_zero needs both words", [] { return of1(gadr_is_zero, 0x10000); }, 0},
    {"is_zero_or_invalid needs the low word 0", [] { return of1(gadr_is_zero_or_invalid, 0x10000); }, 0},
    {"is_set looks at the part", [] { return of1(gadr_is_set, 0x10000); }, 0},
    {"is_set", [] { return of1(gadr_is_set, 0x1); }, 1},
    {"min is unimplemented, done on the low words",
     [] { return out2(gadr_min, 0x3'00010005, 0x00020003); }, 0x00010005, kUnimplemented16},
    {"max", [] { return out2(gadr_max, 0x3'00010005, 0x00020003); }, 0x00020003, kUnimplemented16},
    {"sign_extend only in 64-bit mode", [] { return sign_extended(0x80000000); }, 0x80000000},
  });
}

// The low word holds a segment in its upper half and an offset in its lower half, and no carry
// passes between them. Adding 0x0001FFF0 and 0x00020020 gives segment 3 and offset 0x0010, hence
// 0x00030010; a carry would have made the segment 4. gadr_add_assign and gadr_plus change only the
// offset, whereas gadr_sub_assign and gadr_minus subtract both halves and clear the high word.
TEST(Gadr, Mode16BitSegmented) {
  // Comparisons, ranges and min or max use the whole low word here, so 0x00010002 is above 0x3,
  // while the plain 16-bit mode puts it below. gadr_diff_int still looks at offsets alone. The
  // zero tests differ too: 0x12340000 satisfies gadr_is_zero, which ignores the segment, but not
  // gadr_is_zero_or_invalid, which does not.
  run_table(GADR_MODE_16BIT_16SEG, {
    {"add: segments and offsets apart", [] { return out2(gadr_add, 0x3'0001FFF0, 0x00020020); },
     0x00030010},
    {"sub: segments and offsets apart", [] { return out2(gadr_sub, 0x00010010, 0x00020020); },
     0xFFFFFFF0},
    {"sub_assign: both halves, high word cleared",
     [] { return assign2(gadr_sub_assign, 0x3'00050010, 0x00020020); }, 0x0003FFF0},
    {"add_assign: only the offset", [] { return assign2(gadr_add_assign, 0x3'0001FFF0, 0x00020020); },
     0x3'00010010},
    {"add_int keeps the segment", [] { return out_n(gadr_add_int, 0x3'0001FFFF, 1); }, 0x00010000},
    {"sub_assign_int", [] { return assign_n(gadr_sub_assign_int, 0x3'00010000, 1); }, 0x3'0001FFFF},
    {"minus", [] { return of2(gadr_minus, 0x3'00050010, 0x00020020); }, 0x0003FFF0},
    {"plus", [] { return of2(gadr_plus, 0x3'0001FFF0, 0x00020020); }, 0x3'00010010},
    {"diff_int on the offsets", [] { return of2(gadr_diff_int, 0x00050001, 0x00090003); }, N(-2)},
    {"compare on the low word", [] { return of2(gadr_compare, 0x00010002, 0x3); }, 1},
    {"compare_u64 on the low word", [] { return of_n(gadr_compare_u64, 0x1'00000005, uint64_t{5}); },
     0},
    {"is_invalid: offset 0xFFFF", [] { return of1(gadr_is_invalid, 0x0001FFFF); }, 1},
    {"is_zero ignores the segment", [] { return of1(gadr_is_zero, 0x12340000); }, 1},
    {"is_zero needs high word 0", [] { return of1(gadr_is_zero, 0x1'00000000); }, 0},
    {"is_zero_or_invalid reads the whole low word",
     [] { return of1(gadr_is_zero_or_invalid, 0x12340000); }, 0},
    {"is_set: offset 0 is not set", [] { return of1(gadr_is_set, 0x12340000); }, 0},
    {"mul_pow2 on the offset", [] { return assign_n(gadr_mul_pow2, 0x00120101, 0x100u); }, 0x00120100},
    {"align_down", [] { return assign_n(gadr_align_down, 0x00120107, 0x10u); }, 0x00120100},
    {"align_up keeps the segment", [] { return assign_n(gadr_align_up, 0x0012FFF1, 0x10u); },
     0x00120000},
    {"range on the low words", [] { return range(0x00020005, 0x00010000, 0x00010010); }, 1},
    {"range inside", [] { return range(0x00010005, 0x00010000, 0x00010010); }, 0},
    {"le on the low words", [] { return of2(gadr_le, 0x10, 0x8); }, 0},
    {"min on the low words, without report", [] { return out2(gadr_min, 0x3'00010005, 0x00020003); },
     0x00010005},
  });
}

// Arithmetic wraps in the low word, and what happens to the high word depends on the form: out
// forms and gadr_sub_assign clear it, gadr_add_assign and the plus and minus forms with a number
// keep it. The raw forms are the exception and carry across all 64 bits, so gadr_plus_raw_u64
// turns 0xFFFFFFFF plus 1 into 0x1'00000000.
TEST(Gadr, Mode32Bit) {
  // An end below the start can mean two things. [0xFFFFFFF0, 0x10) wraps, so 5 and 0xFFFFFFF8 are
  // inside and 0x10 is below; [0x30, 0x10) is invalid, and 0x20 still gives -1 while 0x40 gives 1.
  // The alignment by 3 shows the mask formula at work after the warning: 0x1001 + 2 is 0x1003, and
  // clearing the bits of 2 leads back to 0x1001.
  run_table(GADR_MODE_32BIT, {
    {"add: out form clears the high word", [] { return out2(gadr_add, 0x7'FFFFFFF0, 0x9'00000020); },
     0x10},
    {"add_assign leaves the high word", [] { return assign2(gadr_add_assign, 0x7'FFFFFFF0, 0x9'00000020); },
     0x7'00000010},
    {"sub_assign clears it", [] { return assign2(gadr_sub_assign, 0x7'00000010, 0x20); }, 0xFFFFFFF0},
    {"add_assign_int", [] { return assign_n(gadr_add_assign_int, 0x7'00000010, -0x20); }, 0x7'FFFFFFF0},
    {"add_u64 takes the low 32 bits", [] { return out_n(gadr_add_u64, 0x7'FFFFFFFF, uint64_t{0x1'00000002}); },
     1},
    {"sub_int", [] { return out_n(gadr_sub_int, 0x7'00000001, 2); }, 0xFFFFFFFF},
    {"plus_int sign-extends", [] { return of_n(gadr_plus_int, 0x7'00000005, -6); }, 0x7'FFFFFFFF},
    {"plus_uint", [] { return of_n(gadr_plus_uint, 0x7'FFFFFFFF, 2u); }, 0x7'00000001},
    {"minus_uint", [] { return of_n(gadr_minus_uint, 0x7'00000001, 2u); }, 0x7'FFFFFFFF},
    {"plus_raw_u64 ignores the mode", [] { return of_n(gadr_plus_raw_u64, 0xFFFFFFFF, uint64_t{1}); },
     0x1'00000000},
    {"minus_raw_i64", [] { return of_n(gadr_minus_raw_i64, 0x1'00000000, int64_t{1}); }, 0xFFFFFFFF},
    {"post_decrement", [] { return stepped(gadr_post_decrement, 0x5'00000000); }, 0x5'FFFFFFFF},
    {"add_assign_if_valid skips invalid", [] { return assign2(gadr_add_assign_if_valid, 0xFFFFFFFF, 1); },
     0xFFFFFFFF},
    {"add_assign_if_valid", [] { return assign2(gadr_add_assign_if_valid, 1, 1); }, 2},
    {"add_assign_int_if_valid skips invalid",
     [] { return assign_n(gadr_add_assign_int_if_valid, 0xFFFFFFFF, 1); }, 0xFFFFFFFF},
    {"diff_int", [] { return of2(gadr_diff_int, 0x1, 0x2); }, N(-1)},
    {"diff_u64 zero-extends", [] { return of2(gadr_diff_u64, 0x1, 0x2); }, 0xFFFFFFFF},
    {"div_pow2 keeps 0xFFFFFFFF, clears the high word",
     [] { return assign_n(gadr_div_pow2, 0x5'FFFFFFFF, 2u); }, 0xFFFFFFFF},
    {"div_pow2", [] { return assign_n(gadr_div_pow2, 0x5'00000100, 2u); }, 0x80},
    {"mul_pow2 wraps", [] { return assign_n(gadr_mul_pow2, 0x80000001, 2u); }, 2},
    {"mul_pow2 by 1 changes nothing", [] { return assign_n(gadr_mul_pow2, 0x5'00000003, 1u); },
     0x5'00000003},
    {"div_pow2 by 0 changes nothing", [] { return assign_n(gadr_div_pow2, 0x5'00000003, 0u); },
     0x5'00000003},
    {"shl_assign in steps", [] { return assign_n(gadr_shl_assign, 0x1, 31); }, 0x80000000},
    {"shr_assign by a huge count", [] { return assign_n(gadr_shr_assign, 0x80000000, 1 << 30); }, 0},
    {"shl_assign by 0", [] { return assign_n(gadr_shl_assign, 0x5'00000003, 0); }, 0x5'00000003},
    {"shr", [] { return of_n(gadr_shr, 0x5'00000006, 1); }, 3},
    {"and_assign: both words", [] { return assign2(gadr_and_assign, 0xF0F0'FFFF0000, 0xFF00'00FFFF00); },
     0xF000'00FF0000},
    {"or_assign", [] { return assign2(gadr_or_assign, 0x1'00000001, 0x2'00000002); }, 0x3'00000003},
    {"or_assign_u32: low word only", [] { return assign_n(gadr_or_assign_u32, 0x5'00000001, 0x10u); },
     0x5'00000011},
    {"and_int", [] { return of_n(gadr_and_int, 0x5'FFFFFFFF, -16); }, 0x5'FFFFFFF0},
    {"and_uint", [] { return of_n(gadr_and_uint, 0x5'FFFFFFFF, 0xFFu); }, 0x5'000000FF},
    {"align_down", [] { return assign_n(gadr_align_down, 0x1007, 8u); }, 0x1000},
    {"align_down by 0", [] { return assign_n(gadr_align_down, 0x1007, 0u); }, 0x1007},
    {"align_up", [] { return assign_n(gadr_align_up, 0x1001, 0x1000u); }, 0x2000},
    {"align_up of an aligned address", [] { return assign_n(gadr_align_up, 0x2000, 0x1000u); }, 0x2000},
    {"align_up leaves invalid", [] { return assign_n(gadr_align_up, 0xFFFFFFFF, 8u); }, 0xFFFFFFFF},
    {"align_up warns and goes on", [] { return assign_n(gadr_align_up, 0x1001, 3u); }, 0x1001,
     "W:gadr_align_up: expected alignment to be power of 2"},
    {"compare ignores the high word", [] { return of2(gadr_compare, 0x9'00000001, 0x2); }, N(-1)},
    {"less_equal", [] { return of2(gadr_less_equal, 2, 2); }, 1},
    {"not_equal", [] { return of2(gadr_not_equal, 2, 3); }, 1},
    {"less_u32", [] { return of_n(gadr_less_u32, 0x5'00000002, 3u); }, 1},
    {"compare_u64 against 33 bits", [] { return of_n(gadr_compare_u64, 0x5, uint64_t{0x1'00000000}); },
     N(-1)},
    {"le: 0x8 is before 0x10", [] { return of2(gadr_le, 0x10, 0x8); }, 0},
    {"le across the wrap", [] { return of2(gadr_le, 0xFFFFFFF0, 0x10); }, 1},
    {"is_gt", [] { return of2(gadr_is_gt, 0x10, 0x8); }, 1},
    {"range wraps", [] { return range(5, 0xFFFFFFF0, 0x10); }, 0},
    {"range wraps, above the start", [] { return range(0xFFFFFFF8, 0xFFFFFFF0, 0x10); }, 0},
    {"range wraps, at its end", [] { return range(0x10, 0xFFFFFFF0, 0x10); }, N(-1)},
    {"range invalid, below", [] { return range(5, 0x30, 0x10); }, N(-1), kInvalidRange},
    {"range invalid, between end and start", [] { return range(0x20, 0x30, 0x10); }, N(-1)},
    {"range invalid, above", [] { return range(0x40, 0x30, 0x10); }, 1, kInvalidRange},
    {"range at start", [] { return range(0x10, 0x10, 0x30); }, 0},
    {"range at end", [] { return range(0x30, 0x10, 0x30); }, 1},
    {"range below", [] { return range(0xF, 0x10, 0x30); }, N(-1)},
    {"range_cmp_len wraps", [] {
       // The end is 0xFFFFFFF0 + 0x20, which wraps to 0x10, so this is the same range as in the
       // rows above, built from a length.
       const gadr_t a = A(5), s = A(0xFFFFFFF0);
       return N(gadr_range_cmp_len(&a, &s, 0x20));
     }, 0},
    {"range_cmp_u32_len", [] {
       // Start and length are plain 32-bit numbers here, giving [0x10, 0x20) with 0x15 inside.
       const gadr_t a = A(0x15);
       return N(gadr_range_cmp_u32_len(&a, 0x10, 0x10));
     }, 0},
    {"in, below and above range", [] {
       // One address for each answer: 0x20 is inside [0x10, 0x30), 0x8 is below it, and 0x30
       // equals the end and so already counts as above.
       const gadr_t a = A(0x20), s = A(0x10), e = A(0x30), lo = A(0x8), hi = A(0x30);
       // Each predicate gets its own decimal digit, so a wrong total tells which one failed: 101
       // would mean that gadr_below_range did not return 1.
       return N(gadr_in_range(&a, &s, &e) * 100 + gadr_below_range(&lo, &s, &e) * 10 +
                gadr_above_range(&hi, &s, &e));
     }, 111},
    {"min clears the high word", [] { return out2(gadr_min, 0x5'00000005, 0x3); }, 0x3},
    {"max clears the high word", [] { return out2(gadr_max, 0x5'00000005, 0x3); }, 0x5},
    {"is_invalid", [] { return of1(gadr_is_invalid, 0x5'FFFFFFFF); }, 1},
    {"is_valid", [] { return of1(gadr_is_valid, 0); }, 1},
    {"is_zero needs both words", [] { return of1(gadr_is_zero, 0x1'00000000); }, 0},
    {"is_nonzero", [] { return of1(gadr_is_nonzero, 0x1'00000000); }, 1},
    {"is_zero_or_invalid on the low word", [] { return of1(gadr_is_zero_or_invalid, 0x1'00000000); }, 1},
    {"is_set: not invalid", [] { return of1(gadr_is_set, 0x5'FFFFFFFF); }, 0},
    {"is_set", [] { return of1(gadr_is_set, 1); }, 1},
  });
}

// Both words form one number, so carries and borrows cross between them and nothing is cleared:
// 0xFFFFFFFF + 1 is 0x1'00000000. Tests for the invalid address need all 64 bits set, which makes
// 0xFFFFFFFF an ordinary address here. gadr_div_pow2 shifts even the all-ones value, unlike in the
// 32-bit mode, while gadr_align_up leaves it alone.
TEST(Gadr, Mode64Bit) {
  // Wrap-aware order is narrower than in the smaller modes: the rows wrap from the top 2^32
  // addresses to an address with high word 0. A range starting at 0xFFFFFFFF'00000000 and ending
  // at 0x1'00000000 is therefore invalid, not wrapped. gadr_diff_int keeps only the low 32 bits of
  // the difference, so 0x1'00000000 minus 1 reads as -1; gadr_diff_u64 gives the full 0xFFFFFFFF.
  run_table(GADR_MODE_64BIT, {
    {"add carries", [] { return out2(gadr_add, 0xFFFFFFFF, 1); }, 0x1'00000000},
    {"sub borrows", [] { return out2(gadr_sub, 0x1'00000000, 1); }, 0xFFFFFFFF},
    {"add_int sign-extends", [] { return out_n(gadr_add_int, 0x1'00000000, -1); }, 0xFFFFFFFF},
    {"add_assign_u64 wraps at 64 bits", [] { return assign_n(gadr_add_assign_u64, ~0ull, uint64_t{1}); },
     0},
    {"sub_assign", [] { return assign2(gadr_sub_assign, 0x5'00000000, 0x1'00000001); }, 0x3'FFFFFFFF},
    {"plus_int", [] { return of_n(gadr_plus_int, 0x1'00000000, -1); }, 0xFFFFFFFF},
    {"plus_uint zero-extends", [] { return of_n(gadr_plus_uint, 0x1'00000000, 0xFFFFFFFFu); },
     0x1'FFFFFFFF},
    {"minus_int", [] { return of_n(gadr_minus_int, 0xFFFFFFFF, -1); }, 0x1'00000000},
    {"post_increment carries", [] { return stepped(gadr_post_increment, 0xFFFFFFFF); }, 0x1'00000000},
    {"diff_int: the low 32 bits", [] { return of2(gadr_diff_int, 0x1'00000000, 1); }, N(-1)},
    {"diff_u64", [] { return of2(gadr_diff_u64, 0x1'00000000, 1); }, 0xFFFFFFFF},
    {"diff_u64 below", [] { return of2(gadr_diff_u64, 1, 2); }, ~0ull},
    {"div_pow2 moves a bit into the low word", [] { return assign_n(gadr_div_pow2, 0x1'00000000, 2u); },
     0x80000000},
    {"mul_pow2 by 2^31", [] { return assign_n(gadr_mul_pow2, 0x1'00000001, 0x80000000u); },
     0x80000000'80000000},
    {"div_pow2 shifts every value", [] { return assign_n(gadr_div_pow2, ~0ull, 2u); },
     0x7FFFFFFF'FFFFFFFF},
    {"shl_assign 40", [] { return assign_n(gadr_shl_assign, 1, 40); }, 0x100'00000000},
    {"shr_assign 63", [] { return assign_n(gadr_shr_assign, 0x80000000'00000000, 63); }, 1},
    {"shl_assign 64", [] { return assign_n(gadr_shl_assign, 1, 64); }, 0},
    {"shl", [] { return of_n(gadr_shl, 0x1'80000000, 1); }, 0x3'00000000},
    {"sign_extend", [] { return sign_extended(0x80000000); }, 0xFFFFFFFF'80000000},
    {"sign_extend positive", [] { return sign_extended(0x7FFFFFFF); }, 0x7FFFFFFF},
    {"sign_extend leaves a high word", [] { return sign_extended(0x1'80000000); }, 0x1'80000000},
    {"align_up carries", [] { return assign_n(gadr_align_up, 0xFFFFFFF9, 8u); }, 0x1'00000000},
    {"align_down keeps the high word", [] { return assign_n(gadr_align_down, 0x5'00001007, 8u); },
     0x5'00001000},
    {"align_up leaves invalid", [] { return assign_n(gadr_align_up, ~0ull, 8u); }, ~0ull},
    {"compare: high word first", [] { return of2(gadr_compare, 0x1'00000000, 0xFFFFFFFF); }, 1},
    {"less", [] { return of2(gadr_less, 0x1'00000000, 0x1'00000001); }, 1},
    {"compare_u32 with a high word", [] { return of_n(gadr_compare_u32, 0x1'00000000, 5u); }, 1},
    {"less_equal_u32 with a high word", [] { return of_n(gadr_less_equal_u32, 0x1'00000000, 5u); }, 0},
    {"compare_u32", [] { return of_n(gadr_compare_u32, 0x4, 5u); }, N(-1)},
    {"compare_u64", [] { return of_n(gadr_compare_u64, 0x1'00000002, uint64_t{0x1'00000003}); }, N(-1)},
    {"le: wrap from the top 2^32", [] { return of2(gadr_le, 0xFFFFFFFF'00000000, 0x10); }, 1},
    {"le: lower high word is before", [] { return of2(gadr_le, 0x2'00000000, 0x1'FFFFFFFF); }, 0},
    {"le: same high word, lower low word", [] { return of2(gadr_le, 0x1'00000010, 0x1'00000008); }, 0},
    {"le: higher high word", [] { return of2(gadr_le, 0x1'00000008, 0x2'00000000); }, 1},
    {"range wraps from the top 2^32", [] { return range(5, 0xFFFFFFFF'FFFFFFF0, 0x10); }, 0},
    {"range wraps, above the start", [] { return range(~0ull, 0xFFFFFFFF'FFFFFFF0, 0x10); }, 0},
    {"range: end with a high word does not wrap", [] { return range(5, 0xFFFFFFFF'00000000, 0x1'00000000); },
     N(-1), kInvalidRange},
    {"range invalid, above", [] { return range(0x3'00000000, 0x2'00000000, 0x1'00000000); }, 1,
     kInvalidRange},
    {"range inside", [] { return range(0x1'00000005, 0x1'00000000, 0x1'00000010); }, 0},
    {"range_cmp_len: 2^31 counts as negative", [] {
       // As a signed length 0x80000000 is -2^31, which puts the end at 0x80000000, below the start
       // 0x1'00000000. The range is invalid, and the address lies above the start, hence 1 and the
       // warning.
       const gadr_t a = A(0x1'00000010), s = A(0x1'00000000);
       return N(gadr_range_cmp_len(&a, &s, 0x80000000u));
     }, 1, kInvalidRange},
    {"range_cmp_len_u64", [] {
       // The same numbers with a 64-bit length: the end is now 0x1'80000000 and the address is
       // inside. Lengths of 2^31 and more need this form.
       const gadr_t a = A(0x1'00000010), s = A(0x1'00000000);
       return N(gadr_range_cmp_len_u64(&a, &s, 0x80000000u));
     }, 0},
    {"range_cmp_u32 with a high word", [] {
       // The low word 5 would fit into [0, 0x10), but the high word 1 places the address above any
       // 32-bit bound.
       const gadr_t a = A(0x1'00000005);
       return N(gadr_range_cmp_u32(&a, 0, 0x10));
     }, 1},
    {"range_cmp_u32_len with a high word: 64-bit bounds", [] {
       // Again only the high word decides: the low word 0x10 lies inside [0, 0x20), the full
       // address far past it.
       const gadr_t a = A(0x1'00000010);
       return N(gadr_range_cmp_u32_len(&a, 0, 0x20));
     }, 1},
    {"range_cmp_u32_len", [] {
       const gadr_t a = A(0x15);
       return N(gadr_range_cmp_u32_len(&a, 0x10, 0x10));
     }, 0},
    {"min copies the smaller", [] { return out2(gadr_min, 0x1'00000005, 0x7); }, 0x7},
    {"max copies the larger", [] { return out2(gadr_max, 0x1'00000005, 0x7); }, 0x1'00000005},
    {"is_invalid needs both words", [] { return of1(gadr_is_invalid, 0xFFFFFFFF); }, 0},
    {"is_invalid", [] { return of1(gadr_is_invalid, ~0ull); }, 1},
    {"is_zero_or_invalid", [] { return of1(gadr_is_zero_or_invalid, 0x1'00000000); }, 0},
    {"is_set: invalid", [] { return of1(gadr_is_set, ~0ull); }, 0},
    {"is_set", [] { return of1(gadr_is_set, 0xFFFFFFFF); }, 1},
  });
}

// A mode value outside 0 to 3 is stored as given and computes as 64-bit.
TEST(Gadr, UnknownModeComputesAs64Bit) {
  // The first two rows need 64-bit behaviour, yet gadr_mode_is_64bit answers 0 because it compares
  // the exact mode value. That predicate therefore cannot be used to tell whether carries reach
  // the high word.
  run_table(7, {
    {"add carries", [] { return out2(gadr_add, 0xFFFFFFFF, 1); }, 0x1'00000000},
    {"is_invalid needs both words", [] { return of1(gadr_is_invalid, 0xFFFFFFFF); }, 0},
    {"mode_is_64bit is exact", [] { return N(gadr_mode_is_64bit()); }, 0},
    {"get_mode", [] { return N(gadr_get_mode()); }, 7},
  });
}

TEST(Gadr, ModeNamesAndEncodings) {
  // The 32-bit start mode matters to the first two rows: one expects it as the previous mode, the
  // other expects only its predicate to be set. The remaining helpers take the mode, size or
  // encoding as an argument. For bad input they report an error and fall back to a fixed answer:
  // "unknown" for names, 4 for encodings and mode 2 for sizes and encodings read back.
  run_table(GADR_MODE_32BIT, {
    {"set_mode returns the previous mode", [] {
       // Two statements fix the order of the calls; within one expression C++ leaves the order of
       // the operands open. The first call returns the 2 the row started with, the second the 3
       // just set, giving 23, and the second also puts the 32-bit mode back.
       const int first = gadr_set_mode(GADR_MODE_64BIT);
       const int second = gadr_set_mode(GADR_MODE_32BIT);
       return N(first * 10 + second);
     }, 23},
    {"initial predicates", [] {
       // One decimal digit per predicate, from 16-bit in the thousands to 64-bit in the units. The
       // expected 10 means that the 32-bit one alone is set.
       return N(gadr_mode_is_16bit() * 1000 + gadr_mode_is_16bit_16seg() * 100 +
                gadr_mode_is_32bit() * 10 + gadr_mode_is_64bit());
     }, 10},
    {"name 16bit", [] { return N(std::string(adr_name_from_mode(0)) == "16bit"); }, 1},
    {"name 16bit-16seg", [] { return N(std::string(adr_name_from_mode(1)) == "16bit-16seg"); }, 1},
    {"name 32bit", [] { return N(std::string(adr_name_from_mode(2)) == "32bit"); }, 1},
    {"name 64bit", [] { return N(std::string(adr_name_from_mode(3)) == "64bit"); }, 1},
    {"name of mode 7", [] { return N(std::string(adr_name_from_mode(7)) == "unknown"); }, 1,
     "E:[adr_name_from_mode]: unknown mode!"},
    {"byte size 2", [] { return N(gadr_get_mode_for_adr_byte_size(2, 0)); }, 0},
    {"byte size 4", [] { return N(gadr_get_mode_for_adr_byte_size(4, 0)); }, 2},
    {"byte size 8", [] { return N(gadr_get_mode_for_adr_byte_size(8, 0)); }, 3},
    {"byte size 2, segment 2", [] { return N(gadr_get_mode_for_adr_byte_size(2, 2)); }, 1},
    {"byte size 4, segment 2", [] { return N(gadr_get_mode_for_adr_byte_size(4, 2)); }, 2,
     "E:[gadr_get_mode_for_adr_byte_size]: bad adr parameters"},
    {"byte size 3", [] { return N(gadr_get_mode_for_adr_byte_size(3, 0)); }, 2,
     "E:[gadr_get_mode_for_adr_byte_size]: bad adr parameters"},
    {"encodings", [] {
       // One byte per mode, mode 0 at the top: 0x02, 0x42, 0x04 and 0x08 read off as 0x02420408.
       return N(gadr_encoding_from_mode(0) << 24 | gadr_encoding_from_mode(1) << 16 |
                gadr_encoding_from_mode(2) << 8 | gadr_encoding_from_mode(3));
     }, 0x02420408},
    {"encoding of mode 5", [] { return N(gadr_encoding_from_mode(5)); }, 4,
     "E:[gadr_encoding_from_mode]: unknown mode!"},
    {"modes from encodings", [] {
       // The inverse of the row for encodings, packed the same way; 66 is 0x42, the segmented
       // mode. The modes 0, 1, 2 and 3 come back as 0x00010203.
       return N(gadr_mode_from_encoding(2) << 24 | gadr_mode_from_encoding(66) << 16 |
                gadr_mode_from_encoding(4) << 8 | gadr_mode_from_encoding(8));
     }, 0x00010203},
    {"mode from encoding 0x44", [] { return N(gadr_mode_from_encoding(0x44)); }, 2,
     "E:[gadr_mode_from_encoding]: unknown mode!"},
    {"construction", [] {
       // All five start uninitialised, so each constructor has to write both words; a high word
       // left over from the stack would show in the comparisons.
       gadr_t a, b, c, d, e;
       gadr_from_u32(&a, 0x12345678);
       gadr_from_u64(&b, 0x9'87654321);
       gadr_zero(&c);
       gadr_invalid(&d);
       gadr_assign(&e, &b);
       // The words of b and d are read directly, so a swap of low and high cannot hide behind V.
       // The source of e has a nonzero high word, which shows that gadr_assign copies both.
       return N(V(a) == 0x12345678 && b.low == 0x87654321 && b.high == 9 && V(c) == 0 &&
                d.low == 0xFFFFFFFF && d.high == 0xFFFFFFFF && V(e) == V(b));
     }, 1},
  });
}

// A failed check also changes the address: it clears the high word and nothing else. In the 16-bit
// mode 0x1'00001234 becomes 0x1234, whereas 0x12340000 fails and stays, since its excess bits are
// in the low word. All ones pass in the 16- and 32-bit modes although they exceed the format, and
// 0xFFFFFFFF passes in the 16-bit mode.
TEST(Gadr, CheckFormat) {
  struct FormatCase {
    int mode;
    uint64_t address;
    bool report;
    bool ok;
    uint64_t after;
    const char *messages;
  };
  // Some addresses appear twice, with and without reporting: the flag silences the message but
  // must not change the result or the clearing.
  const FormatCase cases[] = {
    {GADR_MODE_16BIT, ~0ull, true, true, ~0ull, ""},
    {GADR_MODE_16BIT, 0x1234, true, true, 0x1234, ""},
    {GADR_MODE_16BIT, 0xFFFFFFFF, true, true, 0xFFFFFFFF, ""},
    {GADR_MODE_16BIT, 0x12340000, true, false, 0x12340000, "W:gadr: invalid 16bit address format"},
    {GADR_MODE_16BIT, 0x1'00001234, true, false, 0x1234, "W:gadr: invalid 16bit address format"},
    {GADR_MODE_16BIT, 0x1'00001234, false, false, 0x1234, ""},
    {GADR_MODE_16BIT_16SEG, 0x12345678, true, true, 0x12345678, ""},
    {GADR_MODE_16BIT_16SEG, 0x1'12345678, true, false, 0x12345678,
     "W:gadr: invalid 16bit_16seg address format"},
    {GADR_MODE_32BIT, ~0ull, true, true, ~0ull, ""},
    {GADR_MODE_32BIT, 0x1'00000001, true, false, 1, "W:gadr: invalid 32bit address format"},
    {GADR_MODE_32BIT, 0x1'00000001, false, false, 1, ""},
    {GADR_MODE_64BIT, 0x1'00000001, true, true, 0x1'00000001, ""},
  };
  for (const FormatCase &c : cases) {
    ModeGuard guard(c.mode);
    // Created anew for each case, so the text compared below holds the messages of this one check.
    h7ftest::MessageCapture capture;
    // Not const, because the check may rewrite it. The call has to come before the comparison with
    // the expected address.
    gadr_t a = A(c.address);
    EXPECT_EQ(gadr_check_format(&a, c.report), c.ok) << c.mode << " " << hex(c.address);
    EXPECT_EQ(hex(V(a)), hex(c.after)) << c.mode << " " << hex(c.address);
    EXPECT_EQ(capture.joined(), c.messages) << c.mode << " " << hex(c.address);
  }
}

// The reference forms return an operand itself; on a tie the second, except
// max in 64-bit mode, which keeps the first.
TEST(Gadr, MinMaxReferencesAndTies) {
  for (int mode : {GADR_MODE_16BIT, GADR_MODE_16BIT_16SEG, GADR_MODE_32BIT, GADR_MODE_64BIT}) {
    ModeGuard guard(mode);
    h7ftest::MessageCapture capture;
    // The third address equals the first in value but is another object, so comparing pointers
    // shows which operand came back on a tie.
    const gadr_t small = A(0x5), large = A(0x9), same = A(0x5);
    EXPECT_EQ(gadr_min_ref(&small, &large), &small) << mode;
    EXPECT_EQ(gadr_min_ref(&large, &small), &small) << mode;
    EXPECT_EQ(gadr_max_ref(&small, &large), &large) << mode;
    EXPECT_EQ(gadr_max_ref(&large, &small), &large) << mode;
    EXPECT_EQ(gadr_min_ref(&small, &same), &same) << mode;
    // Callers that keep the returned pointer see this difference: in 64-bit mode equal operands
    // give the first for max but the second for min, so the two calls together return both
    // operands. In the other modes both calls return the second.
    EXPECT_EQ(gadr_max_ref(&small, &same), mode == GADR_MODE_64BIT ? &small : &same) << mode;
    // The six calls above each report once in the plain 16-bit mode, ties included; the segmented
    // mode stays silent.
    const size_t reports = mode == GADR_MODE_16BIT ? 6 : 0;
    EXPECT_EQ(capture.messages().size(), reports) << mode;
  }
  // The guard in the loop ended with its last pass, so the mode is set again for this pair. The
  // values need both words: by the low words alone, 0 would be below 0xFFFFFFFF and the order
  // would be reversed.
  ModeGuard guard(GADR_MODE_64BIT);
  const gadr_t high = A(0x1'00000000), low = A(0xFFFFFFFF);
  EXPECT_EQ(gadr_min_ref(&high, &low), &low);
  EXPECT_EQ(gadr_max_ref(&low, &high), &high);
}

// The 32- and 64-bit modes against plain integer arithmetic.
TEST(Gadr, ArithmeticMatchesIntegers) {
  // A fixed seed gives the same sequence on every run, so a failing pair can be reproduced.
  std::mt19937_64 rng(3);
  // The edges of both words: the sign bit and the largest value of each, and the first value that
  // needs the high word. Random numbers would hardly ever hit these carries and ties.
  std::vector<uint64_t> values = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1'00000000,
                                  0x7FFFFFFF'FFFFFFFF, 0x80000000'00000000, ~0ull};
  for (int i = 0; i < 200; ++i) values.push_back(rng());
  // Every value meets every other in both orders and also itself, which covers negative
  // differences and equality. With 9 edges and 200 random numbers that is 209 * 209, or 43681
  // pairs.
  for (uint64_t x : values) {
    for (uint64_t y : values) {
      const gadr_t a = A(x), b = A(y);
      // Shared by both blocks and not reset, so the 32-bit results below are also a test that the
      // high word left by the 64-bit ones is overwritten.
      gadr_t r;
      {
        ModeGuard guard(GADR_MODE_64BIT);
        gadr_add(&r, &a, &b);
        // Unsigned arithmetic wraps modulo 2^64, exactly what the mode promises, so no case needs
        // to be left out. ASSERT ends the test at the first mismatch instead of repeating it for
        // thousands of pairs.
        ASSERT_EQ(V(r), x + y);
        gadr_sub(&r, &a, &b);
        ASSERT_EQ(V(r), x - y);
        ASSERT_EQ(gadr_diff_u64(&a, &b), x - y);
        ASSERT_EQ(gadr_compare(&a, &b), x < y ? -1 : x > y ? 1 : 0);
        ASSERT_EQ(gadr_compare_u64(&a, y), x < y ? -1 : x > y ? 1 : 0);
      }
      {
        ModeGuard guard(GADR_MODE_32BIT);
        // Only the expected side is cut to 32 bits. The operands a and b keep their high words, so
        // these checks also show that the mode ignores them.
        const uint32_t xl = static_cast<uint32_t>(x), yl = static_cast<uint32_t>(y);
        gadr_add(&r, &a, &b);
        // The sum is cut to 32 bits and then widened with zeros for the comparison, so V(r)
        // matches only if the high word was cleared.
        ASSERT_EQ(V(r), uint32_t(xl + yl));
        gadr_sub(&r, &a, &b);
        ASSERT_EQ(V(r), uint32_t(xl - yl));
        // The wrapped difference is read as signed: for 1 and 2 it is 0xFFFFFFFF, that is -1.
        ASSERT_EQ(gadr_diff_int(&a, &b), static_cast<int32_t>(xl - yl));
        // Comparison is unsigned and need not agree with the sign of the difference: for 0 and
        // 0xFFFFFFFF the difference is 1, but the comparison gives -1. One cannot stand in for the
        // other.
        ASSERT_EQ(gadr_compare(&a, &b), xl < yl ? -1 : xl > yl ? 1 : 0);
      }
    }
  }
}

}  // namespace
