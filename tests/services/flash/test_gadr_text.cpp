// Addresses as text: the parser (including malformed and oversized input,
// read from exactly-sized copies so that a read past the end is caught), the
// formatter's widths and separators, the fixed and short forms by mode, the
// hex scanner, scaling by mode, and parse/format round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gadr_test_util.h"
#include "services/flash/gadr.h"
#include "shared/indgen.h"

using namespace gadrtest;

namespace {

// Runs tables of inputs with exact expected results through the address parser, formatter and
// scanners. Each loop compares the value, and where text is read also the position reached; the
// parser and mode-aware scanner rows check the reported messages too. Calls whose result depends
// on the address mode take no mode argument, so those tests construct a ModeGuard first. The last
// test joins the parts by reading formatted text back and comparing it with the starting value.
constexpr const char *kTooLarge = "E:[gadr_parse]: address too large";

// A heap copy with no byte beyond its terminating NUL.
std::unique_ptr<char[]> exact(const std::string &text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

struct ParseCase {
  std::string text;
  // Zero still accepts '_' before the last eight digits. With ':' the underscore is an ordinary
  // terminator, so "0x1_23456789" then reads as 1 and stops after 3 characters.
  char separator;
  uint64_t value;
  size_t end;  // characters read
  const char *messages;
};

TEST(GadrText, Parse) {
  const std::string zeros(33, '0');
  // End positions count skipped characters too: 2 for the prefix, 33 zeros and the final digit
  // give 36, and 3 + 1000 underscores + 8 digits give 1011. Leading zeros do not count towards the
  // size limit. Without the hex form, values are held to 32 bits, so "-1" fills only the low word
  // and 4294967296 is refused.
  const ParseCase cases[] = {
    {"0x1_23456789", 0, 0x1'23456789, 12, ""},
    {"0x123456789", 0, 0x1'23456789, 11, ""},
    {"0x12345678", 0, 0x12345678, 10, ""},
    {"017", 0, 15, 3, ""},
    {"0x1:23456789", ':', 0x1'23456789, 12, ""},
    {"0x1_23456789", ':', 0x1, 3, ""},
    {"0x0123456789abcdef", 0, 0x01234567'89abcdef, 18, ""},
    {"0xFFFFFFFF_FFFFFFFF", 0, ~0ull, 19, ""},
    {"0x1__23456789", 0, 0x1'23456789, 13, ""},
    {"0x123456789 rest", 0, 0x1'23456789, 11, ""},
    {"0x00000000123456789abcdef0", 0, 0x12345678'9abcdef0, 26, ""},
    {"0x" + zeros + "1", 0, 1, 36, ""},
    {"0x1" + std::string(1000, '_') + "23456789", 0, 0x1'23456789, 1011, ""},
    // A separator elsewhere than before the last eight digits ends the number.
    {"0x1_0000_0000", 0, 0x1, 3, ""},
    {"0x12345678_9", 0, 0x12345678, 10, ""},
    {"0x123456789_", 0, 0x1'23456789, 11, ""},
    {"0x1234_5678", 0, 0x1234, 6, ""},
    {"0x_12345678", 0, 0, 1, ""},
    // Other numbers: the standard conversion in automatic base.
    {"4294967295", 0, 0xFFFFFFFF, 10, ""},
    {"0X12345678", 0, 0x12345678, 10, ""},
    {"-1", 0, 0xFFFFFFFF, 2, ""},
    {"  42 rest", 0, 42, 4, ""},
    {"", 0, 0, 0, ""},
    {"xyz", 0, 0, 0, ""},
    {"0x", 0, 0, 1, ""},
    {"0xg", 0, 0, 1, ""},
    // Too large for the words: refused, nothing read.
    {"0x123456789abcdef01", 0, ~0ull, 0, kTooLarge},
    {"0x1" + std::string(40, '0'), 0, ~0ull, 0, kTooLarge},
    {"0x" + std::string(100000, 'f'), 0, ~0ull, 0, kTooLarge},
    {"4294967296", 0, ~0ull, 0, kTooLarge},
    {"-4294967296", 0, ~0ull, 0, kTooLarge},
    {"99999999999999999999999", 0, ~0ull, 0, kTooLarge},
    {"0X123456789", 0, ~0ull, 0, kTooLarge},
  };
  for (const ParseCase &c : cases) {
    // One row has 100000 digits, so failure messages show only the first 40 characters.
    const std::string shown = c.text.substr(0, 40);
    auto text = exact(c.text);
    h7ftest::MessageCapture capture;
    // Both words start with a pattern that no row expects, so a word the parser fails to write
    // cannot pass as a correct zero.
    gadr_t a{0x5A5A5A5A, 0x5A5A5A5A};
    const char *end = gadr_parse(&a, text.get(), c.separator);
    EXPECT_EQ(hex(V(a)), hex(c.value)) << shown;
    EXPECT_EQ(end - text.get(), static_cast<ptrdiff_t>(c.end)) << shown;
    EXPECT_EQ(capture.joined(), c.messages) << shown;
  }
  // Starts at zero so that the all-ones result must come from the call.
  gadr_t a{0, 0};
  EXPECT_EQ(gadr_parse(&a, nullptr, 0), nullptr);
  EXPECT_EQ(hex(V(a)), hex(~0ull)) << "NULL gives the invalid address";
}

struct FormatCase {
  uint64_t value;
  // Counted in bytes, two digits each: for 0x1234, width 1 keeps 0x34 and width 4 pads to
  // 0x00001234. Zero means as few digits as the value needs.
  int width;
  char separator;
  const char *text;
};

TEST(GadrText, FormatWidthsAndSeparators) {
  // A nonzero high word keeps all eight low digits even at width 2. From width 5 the high word
  // gets the remaining bytes, so 0x1234'3456789a at width 5 keeps only 0x34 of it. Width -1 pads
  // 0x12 to sixteen digits but leaves 0x1'00000000 at its natural nine.
  const FormatCase cases[] = {
    {0, 0, 0, "0"},
    {0x1234, 0, '_', "0x1234"},
    {0x1'00000002, 0, 0, "0x100000002"},
    {0x1'00000002, 0, '_', "0x1_00000002"},
    {~0ull, 0, 0, "0xffffffffffffffff"},
    {0x1234, 1, 0, "0x34"},
    {0x1234, 2, 0, "0x1234"},
    {0xFF123456, 3, 0, "0x123456"},
    {0x1234, 4, 0, "0x00001234"},
    {0x1'00000002, 2, 0, "0x100000002"},
    {0x12'3456789a, 5, '_', "0x12_3456789a"},
    {0x1234'3456789a, 5, '_', "0x34_3456789a"},
    {0x12'3456789a, 6, 0, "0x00123456789a"},
    {0x12'3456789a, 8, '_', "0x00000012_3456789a"},
    {0x12, 8, '_', "0x00000000_00000012"},
    {0x12'3456789a, 9, ':', "0x00000012:3456789a"},
    {0x12, -1, 0, "0x0000000000000012"},
    {0x1'00000000, -1, 0, "0x100000000"},
  };
  for (const FormatCase &c : cases) {
    const gadr_t a = A(c.value);
    // The longest text is the prefix, sixteen digits and one separator, 19 characters, plus the
    // NUL.
    char buffer[GADR_FORMAT_SIZE];
    gadr_format(&a, buffer, c.width, c.separator);
    EXPECT_STREQ(buffer, c.text) << hex(c.value) << " width " << c.width;
    EXPECT_STREQ(gadr_format_scratch(&a, c.width, c.separator), c.text);
  }
  // Plain formatting writes zero at width 0 as a bare "0"; this variant keeps the prefix.
  const gadr_t zero = A(0), five = A(5);
  EXPECT_STREQ(gadr_format_or_zero(&zero, 0, 0), "0x0");
  EXPECT_STREQ(gadr_format_or_zero(&zero, 4, 0), "0x00000000");
  EXPECT_STREQ(gadr_format_or_zero(&five, 0, 0), "0x5");

  const gadr_t big = A(0x12'3456789a);
  char *fresh = gadr_format_new(&big, 0);
  EXPECT_STREQ(fresh, "0x123456789a") << "no separator";
  // The caller owns this text and releases it through the hook, unlike the scratch texts above.
  gen_free_hook(fresh);
}

TEST(GadrText, ScratchTextsSurviveEightMore) {
  ModeGuard guard(GADR_MODE_32BIT);
  std::vector<const char *> texts;
  // All eight texts are collected before the first is compared, so a buffer reused too early shows
  // up as a wrong earlier text.
  for (uint64_t v = 1; v <= 8; ++v) {
    const gadr_t a = A(v << 32 | v);
    // Alternating the two functions also catches one overwriting the other's text. In 32-bit mode
    // the fixed form drops the high word: 3 gives "0x3_00000003", 4 gives "0x00000004".
    texts.push_back(v % 2 ? gadr_format_scratch(&a, 0, '_') : gadr_format_fixed(&a));
  }
  for (uint64_t v = 1; v <= 8; ++v) {
    char want[40];
    if (v % 2)
      std::snprintf(want, sizeof want, "0x%x_%08x", unsigned(v), unsigned(v));
    else
      std::snprintf(want, sizeof want, "0x%08x", unsigned(v));
    EXPECT_STREQ(texts[v - 1], want);
  }
}

TEST(GadrText, FixedAndShortByMode) {
  struct Case {
    int mode;
    uint64_t value;
    const char *fixed;
    const char *shortText;
  };
  // In 16-bit mode only the low 16 bits remain, so 0x5'12340042 becomes 0x0042. In the segmented
  // mode the fixed width follows the value: eight digits when a segment is present, four when it
  // is zero.
  const Case cases[] = {
    {GADR_MODE_32BIT, 0x1234, "0x00001234", "0x1234"},
    {GADR_MODE_32BIT, 0xFFFFFFFF, "0xffffffff", "0xffffffff"},
    {GADR_MODE_64BIT, 0x1'00000002, "0x00000001_00000002", "0x1_00000002"},
    {GADR_MODE_64BIT, 0x1234, "0x00000000_00001234", "0x1234"},
    {GADR_MODE_16BIT, 0x5'12340042, "0x0042", "0x42"},
    {GADR_MODE_16BIT_16SEG, 0x00120034, "0x00120034", "0x120034"},
    {GADR_MODE_16BIT_16SEG, 0x34, "0x0034", "0x34"},
  };
  for (const Case &c : cases) {
    ModeGuard guard(c.mode);
    const gadr_t a = A(c.value);
    EXPECT_STREQ(gadr_format_fixed(&a), c.fixed) << c.mode << " " << hex(c.value);
    EXPECT_STREQ(gadr_format_short(&a), c.shortText) << c.mode << " " << hex(c.value);
  }
}

TEST(GadrText, ScanHex) {
  struct Case {
    std::string text;
    uint32_t low, high;
    size_t end;
  };
  // At most sixteen digits are taken, so the 18-digit row ends at 16. An underscore is consumed
  // only after exactly eight digits, even if no digit follows: "12345678_" ends at 9, "1234_5678"
  // at 4. A bare "0x" is consumed whole, where the parser stops after the zero.
  const Case cases[] = {
    {"0x123456789a", 0x3456789a, 0x12, 12},
    {"00000012_3456789a", 0x3456789a, 0x12, 17},
    {"12345678z", 0x12345678, 0, 8},
    {" \t0X1f", 0x1f, 0, 6},
    {"\b1", 1, 0, 2},
    {"123456789abcdef012", 0x9abcdef0, 0x12345678, 16},
    {"ABCDEF12abcdef12", 0xabcdef12, 0xABCDEF12, 16},
    {"12345678_", 0x12345678, 0, 9},
    {"12345678_g", 0x12345678, 0, 9},
    {"1234_5678", 0x1234, 0, 4},
    {"0x", 0, 0, 2},
    {"_1", 0, 0, 0},
    {"", 0, 0, 0},
  };
  for (const Case &c : cases) {
    auto text = exact(c.text);
    uint32_t low = 0xA5A5A5A5, high = 0xA5A5A5A5;
    const char *end = gadr_scan_hex(text.get(), &low, &high);
    EXPECT_EQ(low, c.low) << c.text;
    EXPECT_EQ(high, c.high) << c.text;
    EXPECT_EQ(end - text.get(), static_cast<ptrdiff_t>(c.end)) << c.text;
  }
  // Nonzero starting values prove that a NULL text clears both words.
  uint32_t low = 1, high = 1;
  EXPECT_EQ(gadr_scan_hex(nullptr, &low, &high), nullptr);
  EXPECT_EQ(low | high, 0u);
}

TEST(GadrText, ScanByModeAndScale) {
  struct Case {
    int mode;
    const char *text;
    uint32_t scale;
    uint64_t value;
    const char *messages;
  };
  // The scale divides: 0x100 by 4 gives 0x40, and 0 acts like 1. The segmented mode drops the
  // segment first, so 0x00120034 by 2 is 0x34 / 2 = 0x1A. In 64-bit mode a scale of 2 is reported
  // and the value stays undivided.
  const Case cases[] = {
    {GADR_MODE_32BIT, "0x100", 4, 0x40, ""},
    {GADR_MODE_32BIT, "0x100", 0, 0x100, ""},
    {GADR_MODE_32BIT, "00000001_00000002", 1, 0x2, ""},
    {GADR_MODE_16BIT, "0x123456", 1, 0x3456, ""},
    {GADR_MODE_16BIT_16SEG, "0x00120034", 2, 0x001A, ""},
    {GADR_MODE_64BIT, "00000001_00000000", 1, 0x1'00000000, ""},
    {GADR_MODE_64BIT, "00000001_00000000", 2, 0x1'00000000, "E:[gadr_scan]: illegal scale factor"},
  };
  for (const Case &c : cases) {
    ModeGuard guard(c.mode);
    h7ftest::MessageCapture capture;
    gadr_t a{0x5A5A5A5A, 0x5A5A5A5A};
    const char *end = gadr_scan(c.text, c.scale, &a);
    EXPECT_EQ(hex(V(a)), hex(c.value)) << c.mode << " " << c.text;
    // The whole text is consumed even when the mode discards high digits or the scale is refused.
    EXPECT_EQ(end, c.text + std::strlen(c.text)) << c.text;
    EXPECT_EQ(capture.joined(), c.messages) << c.mode << " " << c.text;
  }
  const char *cursor = "0x10 rest";
  const char *start = cursor;
  gadr_t a;
  EXPECT_TRUE(gadr_scan_cursor(&cursor, 1, &a));
  EXPECT_EQ(cursor, start + 4);
  EXPECT_EQ(V(a), 0x10u);
  cursor = "zz";
  start = cursor;
  // Without a digit the call returns false and must leave the cursor where it was.
  EXPECT_FALSE(gadr_scan_cursor(&cursor, 1, &a));
  EXPECT_EQ(cursor, start);
}

// What the formatter writes, the parser and the scanner read back whole.
TEST(GadrText, RoundTrips) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(5);
  std::vector<uint64_t> values = {0, 1, 0xFFFFFFFF, 0x1'00000000, 0x12'3456789a, ~0ull};
  // Shifting by 0 to 63 bits spreads the values over all lengths; unshifted ones would nearly
  // always fill the high word.
  for (int i = 0; i < 500; ++i) values.push_back(rng() >> (rng() % 64));
  for (uint64_t v : values) {
    const gadr_t a = A(v);
    for (int width : {0, 9}) {
      for (char separator : {'\0', '_', ':'}) {
        char text[GADR_FORMAT_SIZE];
        gadr_format(&a, text, width, separator);
        gadr_t back{0, 0};
        // The parser must be given the separator used for writing, or it would stop at it and
        // return only the high part.
        const char *end = gadr_parse(&back, text, separator);
        ASSERT_EQ(hex(V(back)), hex(v)) << text;
        ASSERT_EQ(end, text + std::strlen(text)) << text;
      }
    }
    {
      ModeGuard guard(GADR_MODE_64BIT);
      const std::string fixed = gadr_format_fixed(&a), shortText = gadr_format_short(&a);
      uint32_t low = 0, high = 0;
      gadr_scan_hex(fixed.c_str(), &low, &high);
      // The high word is widened before the shift, because shifting a 32-bit value by 32 is
      // undefined.
      ASSERT_EQ(hex(uint64_t{high} << 32 | low), hex(v)) << fixed;
      gadr_t back;
      gadr_parse(&back, shortText.c_str(), 0);
      ASSERT_EQ(hex(V(back)), hex(v)) << shortText;
    }
    {
      ModeGuard guard(GADR_MODE_32BIT);
      // 32-bit texts carry only the low word, so the comparison uses the truncated value:
      // 0x12'3456789a must come back as 0x3456789a.
      const gadr_t low_only = A(static_cast<uint32_t>(v));
      const std::string shortText = gadr_format_short(&low_only);
      gadr_t back;
      gadr_parse(&back, shortText.c_str(), 0);
      ASSERT_EQ(hex(V(back)), hex(V(low_only))) << shortText;
      gadr_scan(gadr_format_fixed(&low_only), 1, &back);
      ASSERT_EQ(hex(V(back)), hex(V(low_only)));
    }
  }
}

}  // namespace
