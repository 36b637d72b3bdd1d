// Number parsing, hex, byte order and byte swaps.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_number.h"
#include "support/alloc_count.h"
#include "support/take.h"
#include "support/child.h"
#include "support/message_capture.h"

using h7ftest::ChildResult;
using h7ftest::runProgram;

namespace {

// Real offsets are zero or more, so -1 cannot be taken for one. run_parse_cases turns it into an
// expected offset of 0; it marks rows where nothing was converted.
constexpr long kAtText = -1;  // end expected at the start of the text

struct ParseCase {
  const char *text;
  int base;
  uint64_t value;  // as the 64 bits of the result
  long end;        // offset of end, or kAtText
  int err;         // errno afterwards (0: untouched)
};

// Fn is a template parameter so that parsers with different return types share one table format.
// Each result is widened to 64 bits before the comparison: a signed -12 becomes
// 0xFFFFFFFFFFFFFFF4, while a 32-bit unsigned result keeps a zero upper half.
template <typename Fn>
void run_parse_cases(const char *name, Fn fn, const std::vector<ParseCase> &cases) {
  for (const auto &c : cases) {
    // A non-null pointer that lies in no text: a parser that forgets to write end fails the offset
    // check, even in rows that expect offset 0.
    char *end = reinterpret_cast<char *>(1);
    // Cleared for each row, since an ERANGE left by an earlier row would otherwise show up in rows
    // that expect 0.
    errno = 0;
    uint64_t got = static_cast<uint64_t>(fn(c.text, &end, c.base));
    // Copied before the EXPECT macros run, because building and printing their messages may change
    // errno.
    int err = errno;
    long offset = end - c.text;
    EXPECT_EQ(got, c.value) << name << "(\"" << c.text << "\", " << c.base << ")";
    EXPECT_EQ(offset, c.end == kAtText ? 0 : c.end) << name << "(\"" << c.text << "\") end";
    EXPECT_EQ(err, c.err) << name << "(\"" << c.text << "\") errno";
  }
}

// Backspace counts as white space here, so " \b-12x" ends at offset 5. A "0x" without a hex digit
// converts nothing at all, not even the 0. Digits are still consumed after an overflow: the 23
// nines give the largest value with end at 23. The lower limit itself is in range, and only one
// below it sets ERANGE.
TEST(Number, Strtoll) {
  run_parse_cases("gen_strtoll", gen_strtoll,
                  {
                      {" \b-12x", 0, static_cast<uint64_t>(-12), 5, 0},
                      {"0x", 0, 0, kAtText, 0},
                      {"  0xg", 16, 0, kAtText, 0},
                      {"0x1f", 16, 31, 4, 0},
                      {"0X1F", 0, 31, 4, 0},
                      {"1f", 16, 31, 2, 0},
                      {"z", 36, 35, 1, 0},
                      {"Z", 36, 35, 1, 0},
                      {"12", 1, 0, kAtText, EINVAL},
                      {"12", 37, 0, kAtText, EINVAL},
                      {"12", -2, 0, kAtText, EINVAL},
                      {"017", 0, 15, 3, 0},
                      {"019", 0, 1, 2, 0},
                      {"0", 0, 0, 1, 0},
                      {"0x10", 10, 0, 1, 0},
                      {"+7", 10, 7, 2, 0},
                      {"-", 10, 0, kAtText, 0},
                      {"", 10, 0, kAtText, 0},
                      {"\v\f\r\n\t 5", 10, 5, 7, 0},
                      {"\xA0" "5", 10, 0, kAtText, 0},  // high bytes are no white space
                      {"101", 2, 5, 3, 0},
                      {"9223372036854775807", 10, 0x7FFFFFFFFFFFFFFF, 19, 0},
                      {"9223372036854775808", 10, 0x7FFFFFFFFFFFFFFF, 19, ERANGE},
                      {"-9223372036854775808", 10, 0x8000000000000000, 20, 0},
                      {"-9223372036854775809", 10, 0x8000000000000000, 20, ERANGE},
                      {"99999999999999999999999", 10, 0x7FFFFFFFFFFFFFFF, 23, ERANGE},
                      {"-0x8000000000000000", 16, 0x8000000000000000, 19, 0},
                      {"0x7fffffffffffffff", 0, 0x7FFFFFFFFFFFFFFF, 18, 0},
                  });
}

// A minus sign negates modulo 2^64 without an error, so "-2" gives 0xFFFFFFFFFFFFFFFE. When the
// digits alone overflow, the result is the maximum with ERANGE and the sign no longer matters.
TEST(Number, Strtoull) {
  run_parse_cases("gen_strtoull", gen_strtoull,
                  {
                      {"18446744073709551615", 10, 0xFFFFFFFFFFFFFFFF, 20, 0},
                      {"18446744073709551616", 10, 0xFFFFFFFFFFFFFFFF, 20, ERANGE},
                      {"-18446744073709551616", 10, 0xFFFFFFFFFFFFFFFF, 21, ERANGE},
                      {"-1", 10, 0xFFFFFFFFFFFFFFFF, 2, 0},
                      {"-2", 0, 0xFFFFFFFFFFFFFFFE, 2, 0},
                      {"0xffffffffffffffff", 0, 0xFFFFFFFFFFFFFFFF, 18, 0},
                      {"0x10000000000000000", 0, 0xFFFFFFFFFFFFFFFF, 19, ERANGE},
                      {"\b 42z", 10, 42, 4, 0},
                      {"0x", 16, 0, kAtText, 0},
                      {"777", 8, 511, 3, 0},
                      {"8", 8, 0, kAtText, 0},
                      {"5", 1, 0, kAtText, EINVAL},
                  });
}

// The range is 32 bits whatever the width of long: 4294967296 is already ERANGE, and "-4294967295"
// wraps to 1. Two rules differ from the 64-bit parsers: backspace is not skipped, and "0xg"
// converts its leading 0.
TEST(Number, StrtoulFollowsTheStandardRulesIn32Bits) {
  run_parse_cases("gen_strtoul", gen_strtoul,
                  {
                      {"  42", 10, 42, 4, 0},
                      {"4294967295", 10, 0xFFFFFFFF, 10, 0},
                      {"4294967296", 10, 0xFFFFFFFF, 10, ERANGE},
                      {"-4294967296", 10, 0xFFFFFFFF, 11, ERANGE},
                      {"-1", 10, 0xFFFFFFFF, 2, 0},
                      {"-4294967295", 10, 1, 11, 0},
                      {"0x1F", 0, 31, 4, 0},
                      {"0x1F", 16, 31, 4, 0},
                      {"0xg", 0, 0, 1, 0},   // the "0" converts, end at the x
                      {"0xg", 16, 0, 1, 0},
                      {"010", 0, 8, 3, 0},
                      {"\v7", 10, 7, 2, 0},  // standard white space includes VT
                      {"\b7", 10, 0, kAtText, 0},
                      {"x", 10, 0, kAtText, 0},
                      {"7", 1, 0, kAtText, EINVAL},
                      {"zz", 36, 1295, 2, 0},
                  });
  // Set to a non-null value again, so that the check below proves a null text stores null in end.
  // Null text is tolerated here, unlike in the 64-bit parsers.
  char *end = reinterpret_cast<char *>(1);
  EXPECT_EQ(gen_strtoul(nullptr, &end, 10), 0u);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(gen_strtoul(nullptr, nullptr, 10), 0u);

  // The 32 bits are taken over as a signed int: 4294967295 is 0xFFFFFFFF and so -1, 2147483648 is
  // 0x80000000 and so INT32_MIN.
  EXPECT_EQ(gen_strtoi("4294967295", nullptr, 10), -1);
  EXPECT_EQ(gen_strtoi("2147483648", nullptr, 10), INT32_MIN) << "no range test";
  EXPECT_EQ(gen_strtoi("-5", &end, 10), -5);

  EXPECT_EQ(gen_llabs(-5), 5);
  EXPECT_EQ(gen_llabs(5), 5);
  // The magnitude 2^63 does not fit in int64_t, so the smallest value comes back unchanged, still
  // negative.
  EXPECT_EQ(gen_llabs(INT64_MIN), INT64_MIN);
  EXPECT_EQ(gen_llabs(-INT64_MAX), INT64_MAX);
}

// In a program of its own, so that nothing of this test process is inherited.
TEST(Number, NullTextIsFatalForThe64BitParsers) {
  // args follow the program path on the child's command line. A second argument, as in the last
  // row, puts that name in front of the expected message.
  struct Case {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"signed"}, "fatal: gen_strtoll(): str is NULL\n"},
      {{"unsigned"}, "fatal: gen_strtoull(): str is NULL\n"},
      {{"signed", "tool"}, "tool: fatal: gen_strtoll(): str is NULL\n"},
  };
  for (auto &c : cases) {
    std::vector<std::string> argv = {H7F_child_number};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildResult r = runProgram(argv);
    EXPECT_TRUE(r.exited) << c.err;
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

class HexTest : public h7ftest::AllocCheckedTest {};

// 0x1F becomes "f1" and 0xA5 becomes "5a", the reverse of the usual hex notation. Zero bytes give
// an empty text, but a null input gives a null result even with a count of 3.
TEST_F(HexTest, EncodePutsTheLowNibbleFirst) {
  const unsigned char bytes[] = {0x1F, 0x00, 0xA5, 0xFF};
  EXPECT_EQ(h7ftest::takeText(gen_hex_encode(bytes, 1)), std::string("f1"));
  EXPECT_EQ(h7ftest::takeText(gen_hex_encode(bytes, 4)), std::string("f1005aff"));
  EXPECT_EQ(h7ftest::takeText(gen_hex_encode(bytes, 0)), std::string(""));
  EXPECT_EQ(gen_hex_encode(nullptr, 3), nullptr);

  // '/' and ':' are the ASCII neighbours of '0' and '9', and 'g' and 'G' follow the last hex
  // letters, so an off-by-one range test fails here.
  struct Digit {
    int c, value;
  } digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {0, -1}, {0xE0, -1}};
  for (auto &d : digits) EXPECT_EQ(gen_hex_digit_value(d.c), d.value) << d.c;
}

TEST_F(HexTest, DecodeRoundTripsAndRefusesBadText) {
  // The row "x" succeeds because only whole pairs are examined and it has none, whereas "f1g0" is
  // refused as a whole although its first pair is valid.
  struct Case {
    const char *text;
    std::vector<unsigned char> bytes;  // empty with ok false: NULL
    bool ok;
    int count;
  } cases[] = {
      {"f1", {0x1F}, true, 1},
      {"F1", {0x1F}, true, 1},
      {"f1005aff", {0x1F, 0x00, 0xA5, 0xFF}, true, 4},
      {"f10", {0x1F}, true, 1},  // odd last character ignored
      {"f1g0", {}, false, 0},
      {"x", {}, true, 0},        // one character: a buffer, no byte
      {"", {}, false, 0},
  };
  for (auto &c : cases) {
    // Starts at a value no row expects, so refused texts prove that the count is set to 0.
    int count = 77;
    unsigned char *out = gen_hex_decode(c.text, &count);
    EXPECT_EQ(out != nullptr, c.ok) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    // A result with count 0 is still a buffer the caller owns, so release depends on the pointer
    // and not on the count.
    if (out) {
      EXPECT_EQ(std::vector<unsigned char>(out, out + count), c.bytes) << c.text;
      gen_free_hook(out);
    }
  }
  EXPECT_EQ(gen_hex_decode(nullptr, nullptr), nullptr);

  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  char *text = gen_hex_encode(all, 256);
  int count = 0;
  unsigned char *back = gen_hex_decode(text, &count);
  // Stops the test before memcmp could read 256 bytes from a null or shorter buffer.
  ASSERT_EQ(count, 256);
  EXPECT_EQ(std::memcmp(back, all, 256), 0);
  gen_free_hook(back);
  gen_free_hook(text);
}

// With true the most significant byte goes to the lowest address, with false the least significant
// one.
TEST(Number, StoreAndLoadInEitherOrder) {
  unsigned char b[4] = {};
  EXPECT_EQ(gen_store_u32(0x01020304, b, true), 1);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
  uint32_t v = 0;
  EXPECT_EQ(gen_load_u32(b, &v, true), 1);
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(gen_store_u32(0x01020304, b, false), 1);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 4), (std::vector<unsigned char>{4, 3, 2, 1}));
  EXPECT_EQ(gen_load_u32(b, &v, false), 1);
  EXPECT_EQ(v, 0x01020304u);
  // Reading the bytes 4, 3, 2, 1 in the other order shows that the flag is honoured on load; a
  // matching store and load alone could hide a shared mistake.
  EXPECT_EQ(gen_load_u32(b, &v, true), 1);
  EXPECT_EQ(v, 0x04030201u);

  EXPECT_EQ(gen_store_u32(1, nullptr, true), 0);
  EXPECT_EQ(gen_load_u32(nullptr, &v, true), 0);
  EXPECT_EQ(gen_load_u32(b, nullptr, true), 0);
}

TEST(Number, SwitchEndianReversesEveryUnit) {
  // size may be smaller than the 8-byte buffer: 6 with unit 3 reverses two units and must leave
  // bytes 7 and 8 alone. Size 0 is a success that changes nothing. A unit of 3 leaves a remainder
  // of 2 in 8, so it is refused, as is unit 0, with the buffer untouched.
  struct Case {
    uint64_t size, unit;
    int result;
    std::vector<unsigned char> after;
  } cases[] = {
      {8, 4, 1, {4, 3, 2, 1, 8, 7, 6, 5}},
      {8, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {8, 2, 1, {2, 1, 4, 3, 6, 5, 8, 7}},
      {8, 8, 1, {8, 7, 6, 5, 4, 3, 2, 1}},
      {6, 3, 1, {3, 2, 1, 6, 5, 4, 7, 8}},
      {0, 4, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {8, 3, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {8, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  const std::string message = "[gen_switch_endian] null buf or unit_size does not divide buf_size evenly";
  for (auto &c : cases) {
    std::vector<unsigned char> buf = {1, 2, 3, 4, 5, 6, 7, 8};
    // Made anew for each row and before the call, so the message count belongs to that call alone.
    h7ftest::MessageCapture m;
    int result = gen_switch_endian(buf.data(), c.size, c.unit);
    EXPECT_EQ(result, c.result) << c.size << "/" << c.unit;
    EXPECT_EQ(buf, c.after) << c.size << "/" << c.unit;
    if (c.result) {
      EXPECT_TRUE(m.messages().empty());
    } else {
      ASSERT_EQ(m.messages().size(), 1u);
      EXPECT_EQ(m.messages()[0].code, 3u) << "level error";
      EXPECT_EQ(m.messages()[0].text, message);
    }
  }
  h7ftest::MessageCapture m;
  EXPECT_EQ(gen_switch_endian(nullptr, 8, 4), 0);
  EXPECT_EQ(m.messages().size(), 1u);
}

TEST(Number, ByteSwaps) {
  // Only the low 16 bits take part: 0x5678 becomes 0x7856, and the 0x1234 above it does not reach
  // the result.
  EXPECT_EQ(gen_bswap16(0x12345678u), 0x7856u);
  EXPECT_EQ(gen_bswap16(0xFFu), 0xFF00u);
  EXPECT_EQ(gen_bswap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(gen_bswap64(0x0102030405060708ull), 0x0807060504030201ull);
}

}  // namespace
