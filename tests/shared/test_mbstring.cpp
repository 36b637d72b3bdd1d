// Text in the locale's multibyte encoding: lengths, cuts at a byte limit,
// reversal and the wide-character steps of the formatter, in "C", UTF-8 and
// a double-byte encoding.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "shared/gen_mbstring.h"
#include "shared/indgen.h"
#include "support/child.h"
#include "test_format_support.h"

namespace {

using fmttest::ScopedLocale;

const char *const kNoText = nullptr;

TEST(MbString, CachedLengthInAFreshProcess) {
  // The cached length is state of the whole process and other tests change it by switching
  // locales, so its starting value can be seen only in a new process.
  const auto r = h7ftest::runProgram({H7F_child_mbstring});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "8 6 6 1 8 refused\n");
}

TEST(MbString, SetLocaleAnswers) {
  ScopedLocale c("C");
  EXPECT_EQ(gen_mb_cur_max(), 1);
  const char *answer = gen_setlocale(LC_ALL, "C.UTF-8");
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "C.UTF-8");
  EXPECT_EQ(gen_mb_cur_max(), 6);
  // A null locale name asks for the current setting and changes nothing.
  EXPECT_STREQ(gen_setlocale(LC_CTYPE, nullptr), "C.UTF-8");
  EXPECT_EQ(gen_setlocale(LC_ALL, "no_such_locale.XYZ"), nullptr);
  // A refused request leaves the locale itself as it was, yet the cached length goes to 8 and not
  // back to 6. Code that sizes buffers by it must expect the larger value after a failure.
  EXPECT_EQ(gen_mb_cur_max(), 8);
}

TEST(MbString, HighByteAndWideHelpers) {
  // Only bit 7 of the low byte counts: 0x100 has a low byte of 0 and gives 0, 0x180 has 0x80 and
  // gives 1, and -1 has all bits set.
  const std::pair<int, int> high[] = {{0, 0}, {0x7F, 0}, {0x80, 1}, {0xFF, 1}, {0x100, 0}, {0x180, 1}, {-1, 1}};
  for (const auto &h : high) EXPECT_EQ(gen_is_high_byte(h.first), h.second) << h.first;

  EXPECT_EQ(gen_wcslen16(nullptr), 0u);
  EXPECT_EQ(gen_wcslen16(u""), 0u);
  EXPECT_EQ(gen_wcslen16(u"abc"), 3u);
  // A character beyond 0xFFFF takes a surrogate pair, and the length counts units, not characters.
  EXPECT_EQ(gen_wcslen16(u"\U0001F600"), 2u);

  char16_t buf[3] = {1, 1, 1};
  char16_t *p = gen_put_wchar(buf, u'x');
  EXPECT_EQ(p, buf + 1);
  // The terminator is stored like other units and moves the position on; the untouched 1 in buf[2]
  // shows that nothing is written beyond it.
  EXPECT_EQ(gen_put_wchar(p, 0), buf + 2);
  EXPECT_EQ(buf[0], u'x');
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], 1);
  EXPECT_EQ(gen_put_wchar(nullptr, u'x'), nullptr);
}

TEST(MbString, NextWctombInUtf8) {
  ScopedLocale utf8("C.UTF-8");
  FMT_REQUIRE_LOCALE(utf8);
  // One character for each UTF-8 length from one to four bytes; the last is a surrogate pair and
  // so takes two units.
  const char16_t text[] = u"a\u00e9\u20ac\U0001F600";
  const char16_t *pos = text;
  char bytes[GEN_MB_CHAR_MAX];
  const struct {
    int n;
    std::string bytes;
    int advanced;  // units moved
  } steps[] = {{1, "a", 1}, {2, "\xc3\xa9", 1}, {3, "\xe2\x82\xac", 1}, {4, "\xf0\x9f\x98\x80", 2}};
  for (const auto &s : steps) {
    const char16_t *before = pos;
    ASSERT_EQ(gen_next_wctomb(bytes, &pos), s.n);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(s.n)), s.bytes);
    EXPECT_EQ(pos - before, s.advanced);
  }
  const char16_t *end = pos;
  // At the terminator the result is 0 and the position stays, so a further call would meet the
  // same end again.
  EXPECT_EQ(gen_next_wctomb(bytes, &pos), 0);
  EXPECT_EQ(pos, end);
  // Half of a surrogate pair cannot be written; the position still moves.
  const char16_t halves[] = {0xDC00, 0xD800, u'b', 0};
  // The first unit is a low half without a high one, the second a high half followed by "b". Each
  // is passed over alone, so the "b" is not swallowed and converts normally afterwards.
  pos = halves;
  EXPECT_EQ(gen_next_wctomb(bytes, &pos), -1);
  EXPECT_EQ(pos, halves + 1);
  EXPECT_EQ(gen_next_wctomb(bytes, &pos), -1);
  EXPECT_EQ(pos, halves + 2);
  EXPECT_EQ(gen_next_wctomb(bytes, &pos), 1);
}

TEST(MbString, NextWctombInC) {
  ScopedLocale c("C");
  const char16_t text[] = u"A\u00e9";
  const char16_t *pos = text;
  char bytes[GEN_MB_CHAR_MAX];
  EXPECT_EQ(gen_next_wctomb(bytes, &pos), 1);
  EXPECT_EQ(bytes[0], 'A');
  // The character has no form in "C", so the result is -1, but the position moves on and a caller
  // can continue after it.
  EXPECT_EQ(gen_next_wctomb(bytes, &pos), -1);
  EXPECT_EQ(pos, text + 2);
}

TEST(MbString, Mblen) {
  {
    ScopedLocale c("C");
    EXPECT_EQ(gen_mblen(nullptr), -1);
    EXPECT_EQ(gen_mblen(""), 0);
    EXPECT_EQ(gen_mblen("a"), 1);
    EXPECT_EQ(gen_mblen("\xe9x"), 1);  // not a character of "C": counted as one byte
  }
  {
    ScopedLocale utf8("C.UTF-8");
    FMT_REQUIRE_LOCALE(utf8);
    // The last four rows are cut short or malformed. They count as one byte, so a scan that adds
    // up these lengths still moves forward over bad text.
    const std::pair<const char *, int> cases[] = {
        {"a", 1}, {"\xc3\xa9", 2}, {"\xe2\x82\xac!", 3}, {"\xf0\x9f\x98\x80", 4},
        {"\xc3", 1}, {"\xc3(", 1}, {"\xff", 1}, {"\x80", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(gen_mblen(c.first), c.second) << c.first;
  }
  {
    ScopedLocale big5("x.BIG5");
    FMT_REQUIRE_LOCALE(big5);
    EXPECT_EQ(gen_mblen("\xa4\xa4"), 2);
    // The second byte of a double-byte character may be an ASCII value, here 0x40, so a byte
    // cannot be judged without the one before it.
    EXPECT_EQ(gen_mblen("\xa4\x40"), 2);
    EXPECT_EQ(gen_mblen("\xa4"), 1);
  }
}

// The twelve fixed forms of one cut.
struct Cut {
  const char *text;
  int limit;
  // Mode 1 cuts at the last character boundary within the limit. Mode 2 goes one character
  // further, mode 0 one character back, both staying inside the text. For two 2-byte characters
  // and limit 3 that gives 2, 4 and 0. Once the limit exceeds the text length, the three modes all
  // give the end.
  int offset[3];   // modes 0, 1, 2
  // Characters, not bytes, in front of the cut.
  int count[3];
  int charlen[3];
};

void checkCuts(const Cut *cuts, size_t n) {
  using PtrFn = const char *(*)(const char *, int);
  using IntFn = int (*)(const char *, int);
  // The position in these tables is the mode number, which lets one loop compare the fixed forms
  // with gen_mb_cut.
  const PtrFn ptr[3] = {gen_mb_cut_ptr0, gen_mb_cut_ptr1, gen_mb_cut_ptr2};
  const IntFn off[3] = {gen_mb_cut_offset0, gen_mb_cut_offset1, gen_mb_cut_offset2};
  const IntFn cnt[3] = {gen_mb_cut_count0, gen_mb_cut_count1, gen_mb_cut_count2};
  const IntFn len[3] = {gen_mb_cut_charlen0, gen_mb_cut_charlen1, gen_mb_cut_charlen2};
  for (size_t i = 0; i < n; ++i) {
    const Cut &c = cuts[i];
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE("cut " + std::to_string(i) + " mode " + std::to_string(m));
      EXPECT_EQ(off[m](c.text, c.limit), c.offset[m]);
      EXPECT_EQ(ptr[m](c.text, c.limit), c.text + c.offset[m]);
      EXPECT_EQ(cnt[m](c.text, c.limit), c.count[m]);
      EXPECT_EQ(len[m](c.text, c.limit), c.charlen[m]);
      // -1 is not an expected value in the tables, so an output that was left unwritten is
      // noticed.
      int o = -1, k = -1, l = -1;
      EXPECT_EQ(gen_mb_cut(c.text, c.limit, m, &o, &k, &l), c.text + c.offset[m]);
      EXPECT_EQ(o, c.offset[m]);
      EXPECT_EQ(k, c.count[m]);
      EXPECT_EQ(l, c.charlen[m]);
    }
  }
}

TEST(MbString, CutSingleByte) {
  ScopedLocale c("C");
  const std::string twenty(20, 'a');
  // A negative limit acts like 0: mode 2 still takes in one character, the other two none. Empty
  // text gives zeros throughout.
  const Cut cuts[] = {
      // text, limit, offsets, counts, character lengths (modes 0, 1, 2)
      {"abc", 2, {1, 2, 3}, {1, 2, 3}, {1, 1, 1}},
      {"abc", 1, {0, 1, 2}, {0, 1, 2}, {1, 1, 1}},
      {"abc", 5, {3, 3, 3}, {3, 3, 3}, {1, 1, 1}},
      {"abc", 4, {3, 3, 3}, {3, 3, 3}, {1, 1, 1}},
      {"abc", 3, {2, 3, 3}, {2, 3, 3}, {1, 1, 1}},
      {"abc", 0, {0, 0, 1}, {0, 0, 1}, {0, 1, 1}},
      {"abc", -5, {0, 0, 1}, {0, 0, 1}, {0, 1, 1}},
      {"ab", 2, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}},
      {"ab", 3, {2, 2, 2}, {2, 2, 2}, {1, 1, 1}},
      {"", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"", 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      // Long enough for the scan to begin near the limit: same answers.
      {twenty.c_str(), 10, {9, 10, 11}, {9, 10, 11}, {1, 1, 1}},
  };
  checkCuts(cuts, sizeof cuts / sizeof cuts[0]);
}

TEST(MbString, CutNullText) {
  // 0 is a valid answer for empty text, so missing text gets a large negative number that cannot
  // be mistaken for an offset, a count or a length.
  for (auto fn : {gen_mb_cut_offset0, gen_mb_cut_offset1, gen_mb_cut_offset2, gen_mb_cut_count0,
                  gen_mb_cut_count1, gen_mb_cut_count2, gen_mb_cut_charlen0, gen_mb_cut_charlen1,
                  gen_mb_cut_charlen2})
    EXPECT_EQ(fn(kNoText, 3), -268435456);
  for (auto fn : {gen_mb_cut_ptr0, gen_mb_cut_ptr1, gen_mb_cut_ptr2}) EXPECT_EQ(fn(kNoText, 3), nullptr);
  int o = 0;
  // Outputs that the caller does not want may be null.
  EXPECT_EQ(gen_mb_cut(kNoText, 3, 1, &o, nullptr, nullptr), nullptr);
  EXPECT_EQ(o, GEN_MB_NO_TEXT);
}

TEST(MbString, CutUtf8) {
  ScopedLocale utf8("C.UTF-8");
  FMT_REQUIRE_LOCALE(utf8);
  // Ten 1-byte letters and ten 3-byte signs put boundaries at 10, 13, 16, 19, 22, 25 and so on.
  // Limit 24 falls inside the sign from 22 to 25, so mode 1 gives offset 22 with 10 + 4 = 14
  // characters before it.
  std::string long_text = std::string(10, 'a');
  for (int i = 0; i < 10; ++i) long_text += "\xe2\x82\xac";  // 30 bytes of euro signs
  const Cut cuts[] = {
      // Two double-byte characters.
      {"\xc3\xa9\xc3\xa9", 3, {0, 2, 4}, {0, 1, 2}, {2, 2, 2}},
      {"\xc3\xa9\xc3\xa9", 4, {2, 4, 4}, {1, 2, 2}, {2, 2, 2}},
      {"\xc3\xa9\xc3\xa9", 5, {4, 4, 4}, {2, 2, 2}, {2, 2, 2}},
      {"\xc3\xa9\xc3\xa9", 1, {0, 0, 2}, {0, 0, 1}, {0, 2, 2}},
      // Beginning the scan near the limit lands inside a character, and
      // still finds the same boundaries.
      {long_text.c_str(), 24, {19, 22, 25}, {13, 14, 15}, {3, 3, 3}},
      {long_text.c_str(), 25, {22, 25, 28}, {14, 15, 16}, {3, 3, 3}},
  };
  checkCuts(cuts, sizeof cuts / sizeof cuts[0]);
}

TEST(MbString, CutDoubleByteEncoding) {
  ScopedLocale big5("x.BIG5");
  FMT_REQUIRE_LOCALE(big5);
  ASSERT_EQ(gen_mb_cur_max(), 2);
  // Six characters A4 A4: any byte looks like the start of one, so a scan
  // beginning inside the text would misplace every boundary after it.
  const char *six = "\xa4\xa4\xa4\xa4\xa4\xa4\xa4\xa4\xa4\xa4\xa4\xa4";
  // The last byte is '@' in ASCII, but here it belongs to the character before it, so there is no
  // boundary at 3.
  const char *two = "\xa4\xa4\xa4\x40";
  const Cut cuts[] = {
      {two, 3, {0, 2, 4}, {0, 1, 2}, {2, 2, 2}},
      {six, 9, {6, 8, 10}, {3, 4, 5}, {2, 2, 2}},
      {six, 12, {10, 12, 12}, {5, 6, 6}, {2, 2, 2}},
      {six, 13, {12, 12, 12}, {6, 6, 6}, {2, 2, 2}},
  };
  checkCuts(cuts, sizeof cuts / sizeof cuts[0]);
}

TEST(MbString, WideTextInTheDoubleByteEncoding) {
  ScopedLocale big5("x.BIG5");
  FMT_REQUIRE_LOCALE(big5);
  // Precision and width count bytes. With %.2ls, "a" leaves one byte, too few for the 2-byte
  // character, which is dropped whole and not split. With %4lc, two spaces pad the 2-byte
  // character to four.
  const fmttest::Row rows[] = {
      {fmttest::F("%ls|", u"a\u4e2d"), "a\xa4\xa4|"},
      {fmttest::F("%.2ls|", u"a\u4e2d"), "a|"},
      {fmttest::F("%4lc|", 0x4e2d), "  \xa4\xa4|"},
      {fmttest::F("%ls", u"\u00e9"), "", -1},  // not in this encoding
  };
  fmttest::checkRows(rows, sizeof rows / sizeof rows[0]);
}

TEST(MbString, CutWithAStaleLengthIsFatal) {
  // The cached length says 1 ("C"), but the locale was switched behind its
  // back: a two-byte character sits where the scan begins.
  const auto r = h7ftest::runProgram({H7F_child_mbstring, "stale"});
  ASSERT_TRUE(r.exited);
  // The failed assertion ends the process, hence the separate program.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "assertion: MB_CUR_MAX=1 too small\n");
}

TEST(MbString, Reverse) {
  struct Case {
    const char *locale;
    const char *text;
    const char *reversed;  // NULL: no result
  };
  // Whole characters change places while the bytes inside them keep their order. Empty, null and
  // undecodable text give no result, so a caller cannot tell these three apart by the return
  // value.
  const Case cases[] = {
      {"C", "abc", "cba"},
      {"C", "a", "a"},
      {"C", "", nullptr},
      {"C", nullptr, nullptr},
      {"C", "a\xe9", nullptr},  // not text of "C"
      {"C.UTF-8", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xa9" "a"},
      {"C.UTF-8", "ab\xff", nullptr},
      {"x.BIG5", "a\xa4\xa4\xa4\x40", "\xa4\x40\xa4\xa4" "a"},
  };
  for (const Case &c : cases) {
    // A std::string must not be built from a null pointer, so the null row gets a readable label.
    SCOPED_TRACE(std::string(c.locale) + " " + (c.text ? c.text : "(NULL)"));
    ScopedLocale loc(c.locale);
    FMT_REQUIRE_LOCALE(loc);
    char *r = gen_mb_reverse(c.text);
    if (!c.reversed) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r, c.reversed);
    }
    // The result belongs to the caller. The rows without a result reach this call with null.
    gen_free_hook(r);
  }
}

}  // namespace
