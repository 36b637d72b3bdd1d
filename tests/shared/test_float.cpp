// Floating-point conversions of the formatter: the digit generator's own
// rounding (half up on at most 17 generated digits), the e/f/g and a
// layouts, special values and the locale's decimal point.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "shared/gen_float.h"
#include "test_format_support.h"

namespace {

using fmttest::F;
using fmttest::Row;

// Checks how floating-point values turn into text, from whole printed fields down to the raw
// digits behind them. The table tests build rows with F, which formats at once through each front
// end, and checkRows then compares the stored results with literal texts. One test bypasses that
// path and calls gen_digits directly, so an error in digit generation can be told from one in
// layout. The locale tests depend on order: the ScopedLocale must exist before the rows, because a
// row's text is fixed while the array is being initialised.
const double kInf = HUGE_VAL;
const double kNan = __builtin_nan("");
// Negation only flips the sign bit. The rows need it to show that a NaN's sign is dropped, while a
// '+' flag still gives "+nan".
const double kNegNan = -__builtin_nan("");

TEST(Float, Table) {
  // A trailing '|' makes right padding visible and shows where the field ends. Several rows pin a
  // layout chosen after rounding: "%g" of 999999.5 rounds at six digits to 1000000, whose exponent
  // 6 is no longer below the precision, so it prints "1e+06"; "%.3g" of 0.000999999 rounds up to
  // 0.001 and stays in plain notation. "%Lf" is given a double here, so the 'L' must not change
  // how the argument is read.
  const Row rows[] = {
      // f
      {F("%f", 1.5), "1.500000"},
      {F("%f", 0.0), "0.000000"},
      {F("%f", -0.0), "-0.000000"},
      {F("%.0f", 0.5), "1"},
      {F("%.0f", 0.4), "0"},
      {F("%.0f", 2.5), "3"},
      {F("%.0f", 9.5), "10"},
      {F("%.2f", 0.006), "0.01"},
      {F("%.2f", 0.0006), "0.00"},
      {F("%.2f", 0.096), "0.10"},
      {F("%.2f", 0.125), "0.13"},
      {F("%.3f", 0.0005), "0.001"},
      {F("%.1f", 2.25), "2.3"},
      {F("%-6.1f|", 2.25), "2.3   |"},
      {F("%010.2f", -3.14159), "-000003.14"},
      {F("%+08.2f", 3.14159), "+0003.14"},
      {F("%10.3f|", 3.14159), "     3.142|"},
      {F("%-10.3f|", 3.14159), "3.142     |"},
      {F("%-010.3f|", 3.14159), "3.142     |"},
      {F("% .2f", 1.0), " 1.00"},
      {F("%#.0f", 3.0), "3."},
      {F("%#.0f", 0.0), "0."},
      {F("%.0f", 0.0), "0"},
      {F("%f", 1e-7), "0.000000"},
      {F("%.10f", 1e-7), "0.0000001000"},
      {F("%.20f", 0.1), "0.10000000000000000000"},
      {F("%.3f", 1e20), "100000000000000000000.000"},
      {F("%.0f", 1e17), "100000000000000000"},
      {F("%Lf", 1.0), "1.000000"},
      // e
      {F("%e", 0.0), "0.000000e+00"},
      {F("%e", -0.0), "-0.000000e+00"},
      {F("%e", 1e-300), "1.000000e-300"},
      {F("%E", 12345.678), "1.234568E+04"},
      {F("%+.3e", 9.9996), "+1.000e+01"},
      {F("%.0e", 12345.0), "1e+04"},
      {F("%#.0e", 12345.0), "1.e+04"},
      {F("%.0e", 0.0), "0e+00"},
      {F("%.3e", 0.0005), "5.000e-04"},
      {F("%e", 1e22), "1.000000e+22"},
      {F("%e", 123456789e100), "1.234568e+108"},
      {F("%e", DBL_MAX), "1.797693e+308"},
      {F("%e", DBL_MIN), "2.225074e-308"},
      {F("%e", 5e-324), "4.940656e-324"},
      {F("%10.3e|", -1.5), "-1.500e+00|"},
      {F("%12.3e|", -1.5), "  -1.500e+00|"},
      {F("%012.3e|", -1.5), "-001.500e+00|"},
      {F("%-+12.3E|", 1234.5), "+1.235E+03  |"},
      {F("%.25e", 0.5), "5.0000000000000000000000000e-01"},
      // g
      {F("%g", 100000.0), "100000"},
      {F("%g", 1000000.0), "1e+06"},
      {F("%g", 0.0001), "0.0001"},
      {F("%g", 0.00001), "1e-05"},
      {F("%#g", 0.0), "0.00000"},
      {F("%g", 0.0), "0"},
      {F("%g", -0.0), "-0"},
      {F("%g", 0.5), "0.5"},
      {F("%g", 1.5), "1.5"},
      {F("%g", 100.0), "100"},
      {F("%g", 123456789.0), "1.23457e+08"},
      {F("%G", 1e-10), "1E-10"},
      {F("%g", 0.0001234), "0.0001234"},
      {F("%.3g", 1234.0), "1.23e+03"},
      {F("%.3g", 0.000999999), "0.001"},
      {F("%#g", 1.5), "1.50000"},
      {F("%.0g", 123.0), "1e+02"},
      {F("%g", 999999.5), "1e+06"},
      {F("%g", 1e100), "1e+100"},
      {F("%g", 5e-324), "4.94066e-324"},
      {F("%.17g", 0.1), "0.1"},
      {F("%.16g", 123456789012345678.0), "1.234567890123457e+17"},
      {F("%8g|", 2.5), "     2.5|"},
      // a
      {F("%a", 1.0), "0x1p+0"},
      {F("%a", 0.0), "0x0p+0"},
      {F("%a", -0.0), "-0x0p+0"},
      {F("%.1a", 1.0), "0x1.0p+0"},
      {F("%A", -2.5), "-0X1.4P+1"},
      {F("%.0a", 1.99), "0x2p+0"},
      {F("%#a", 1.0), "0x1.p+0"},
      {F("%#.0a", 1.0), "0x1.p+0"},
      {F("%+a", 2.0), "+0x1p+1"},
      {F("%a", 0.5), "0x1p-1"},
      {F("%a", 5e-324), "0x0.0000000000001p-1022"},
      {F("%a", DBL_MAX), "0x1.fffffffffffffp+1023"},
      {F("%.2a", 0x1.0ffp-1074), "0x0.00p-1022"},
      {F("%.1a", 0x1.08p0), "0x1.1p+0"},                // high part, half up
      {F("%.4a", 0x1.fffff8p0), "0x2.0000p+0"},         // carry into the leading digit
      {F("%.5a", 0x1.000008p0), "0x1.00001p+0"},        // low part, half up
      {F("%.5a", 0x1.fffffffffffffp0), "0x2.00000p+0"}, // low carry into the high part
      {F("%.12a", 0x1.0000000000008p0), "0x1.000000000001p+0"},
      {F("%.13a", 0x1.0000000000008p0), "0x1.0000000000008p+0"},
      {F("%.15a", 1.0), "0x1.000000000000000p+0"},      // extra zeros before 'p'
      {F("%.3a", 1.0), "0x1.000p+0"},
      {F("%010a", 1.0), "0x00001p+0"},
      {F("%-12a|", -1.0), "-0x1p+0     |"},
      {F("%12.14a|", 1.0), "0x1.00000000000000p+0|"},
      {F("%24.15A|", 1.0), "  0X1.000000000000000P+0|"},
      {F("%024.15a|", 1.0), "0x001.000000000000000p+0|"},
      // Infinity and not-a-number: blanks only, no precision, sign rules.
      {F("%05f", -kInf), " -inf"},
      {F("%f", kInf), "inf"},
      {F("%F", kInf), "INF"},
      {F("%+e", kInf), "+inf"},
      {F("% g", kInf), " inf"},
      {F("%-6G|", -kInf), "-INF  |"},
      {F("%#.3f", kInf), "inf"},
      {F("%a", kInf), "inf"},
      {F("%A", -kInf), "-INF"},
      {F("%F", kNegNan), "NAN"},
      {F("%f", kNan), "nan"},
      {F("%+f", kNegNan), "+nan"},
      {F("%8.2e|", kNan), "     nan|"},
      {F("%a", kNegNan), "nan"},
  };
  // Mismatches are reported with the row's index and format and do not stop the loop, so one run
  // lists every failing row.
  fmttest::checkRows(rows, sizeof rows / sizeof rows[0]);
}

// Digit strings and exponents straight from the generator.
TEST(Float, DigitGenerator) {
  struct Case {
    double value;
    // Digits wanted in total when fixed is false, or digits after the decimal point when it is
    // true.
    int count;
    bool fixed;
    const char *digits;
    // Places the point in front of the digit string: the value is 0.DIGITS times ten to this
    // power, so "150" with 1 is 1.5 and "100" with -299 is 1e-300.
    int exponent;
  };
  // The two 9.96 cases differ only in what count means. Fixed with 1 decimal keeps 99, rounds up
  // to 10.0 and needs three digits, "100"; a total of 2 digits stays at two, "10". Both move the
  // exponent from 1 to 2.
  const Case cases[] = {
      {1.5, 3, false, "150", 1},
      {0.5, 0, true, "1", 1},         // rounding at position 0
      {0.4, 0, true, "", 0},
      {9.96, 1, true, "100", 2},      // carry: a new leading digit and one more '0'
      {9.96, 2, false, "10", 2},      // carry without the extra '0'
      {0.0006, 2, true, "", -3},      // nothing left after the point
      {0.1, 20, true, "10000000000000000", 0},  // 17 digits, no rounding beyond
      {123.0, 17, false, "12300000000000000", 3},
      {0.0, 4, false, "0000", 0},
      {1e300, 3, false, "100", 301},
      {1e-300, 3, false, "100", -299},
      {99999999.0, 8, false, "99999999", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    // The longest expected string is 17 digits plus the terminator.
    char out[24];
    // This call also fills out, so it has to come before the text comparison.
    EXPECT_EQ(gen_digits(out, c.value, c.count, c.fixed), c.exponent);
    EXPECT_STREQ(out, c.digits);
  }
}

// Large and tiny magnitudes keep 17 generated digits and then print zeros.
TEST(Float, SeventeenDigitsThenZeros) {
  // F's buffer holds 1200 bytes, so this text of 308 and the one of 347 below arrive uncut.
  const std::string big = F("%f", 1e300).text;
  ASSERT_EQ(big.size(), 301u + 7u);
  // 1e300 has 301 integer digits: 17 generated ones, which are not compared here, then 284 zeros.
  EXPECT_EQ(big.substr(17, 284), std::string(284, '0'));
  EXPECT_EQ(big.substr(301), ".000000");
  // 4.94e-324: 323 zeros after the point, 17 digits, then zeros.
  const std::string tiny = F("%.345f", 5e-324).text;
  // Two characters for "0." and 345 decimals.
  ASSERT_EQ(tiny.size(), 347u);
  EXPECT_EQ(tiny.substr(0, 325), "0." + std::string(323, '0'));
  EXPECT_EQ(tiny.substr(325, 7), "4940656");
  // Index 341 is the last of the 17 digits that start at 325; being nonzero, it proves that
  // generation did not stop early. The 323 zeros and 17 digits use 340 decimals, which leaves the
  // five zeros checked next.
  EXPECT_NE(tiny[341], '0');
  EXPECT_EQ(tiny.substr(342), "00000");
  // %g keeps no more than the generated digits, less their trailing zeros.
  EXPECT_EQ(F("%.30g", 1.0 / 3).text, "0.3333333333333333");
}

TEST(Float, LocaleDecimalPoint) {
  fmttest::ScopedLocale arabic("dp.UTF-8");
  FMT_REQUIRE_LOCALE(arabic);
  const char *p = "\xd9\xab";  // U+066B, written whole
  // Results are given by hand and count bytes, with the point taking two: "1", the point and "50"
  // make 5. Width counts bytes as well, so "%6.1f" of 1.5 gets two blanks, not three. The "%d" row
  // shows that integers are unaffected.
  const Row rows[] = {
      {F("%.2f", 1.5), std::string("1") + p + "50", 5},
      {F("%6.1f|", 1.5), std::string("  1") + p + "5|", 7},
      {F("%e", 1.5), std::string("1") + p + "500000e+00", 13},
      {F("%g", 1.5), std::string("1") + p + "5", 4},
      {F("%#.0f", 2.0), std::string("2") + p, 3},
      {F("%a", 1.5), std::string("0x1") + p + "8p+0", 9},
      {F("%.3a", 1.0), std::string("0x1") + p + "000p+0", 11},
      {F("%d", 15), "15"},
  };
  fmttest::checkRows(rows, sizeof rows / sizeof rows[0]);
}

TEST(Float, DecimalComma) {
  fmttest::ScopedLocale comma("comma.UTF-8");
  FMT_REQUIRE_LOCALE(comma);
  // A one-byte point lets the expected result come from the text's length. The "%a" row has no
  // fraction, so no point of either kind may appear.
  const Row rows[] = {
      {F("%.3f", 2.5), "2,500"},
      {F("%g", 0.25), "0,25"},
      {F("%a", 1.0), "0x1p+0"},
  };
  fmttest::checkRows(rows, sizeof rows / sizeof rows[0]);
}

}  // namespace
