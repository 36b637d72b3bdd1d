// The formatted-output engine: its dialect, its layout rules and its front
// ends, against literal texts, plus a differential check against glibc's
// snprintf over the conversions where the two are meant to agree.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/gen_format.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "support/alloc_count.h"
#include "test_format_support.h"

namespace {

using fmttest::F;
using fmttest::Row;

const char *const kNull = nullptr;

TEST(Format, Table) {
  const int64_t big = (int64_t{1} << 32) + 1;
  const Row rows[] = {
      // Plain text and the letters that print themselves.
      {F("plain text"), "plain text"},
      {F("%%"), "%"},
      {F("%5%"), "    %"},
      {F("%-5%|"), "%    |"},
      {F("%05%"), "0000%"},
      {F("%y"), "y"},
      {F("%3y|"), "  y|"},
      {F("%lk"), "k"},
      {F("%lhd"), "hd"},
      {F("abc%-5"), "abc"},
      {F("abc%"), "abc"},
      {F("abc%.3l"), "abc"},
      // Signed decimal, flags, width, precision.
      {F("%d", 0), "0"},
      {F("%d", -17), "-17"},
      {F("%i", 42), "42"},
      {F("%D", 5), "5"},
      {F("%d", INT_MIN), "-2147483648"},
      {F("%.0d", 0), ""},
      {F("%.d", 0), ""},
      {F("%5.0d|", 0), "     |"},
      {F("%+ d", 5), "+5"},
      {F("% +d", 5), "+5"},
      {F("% d", 5), " 5"},
      {F("% d", -5), "-5"},
      {F("%+d", 0), "+0"},
      {F("%-05d", 5), "5    "},
      {F("%--5d|", 5), "5    |"},
      {F("%08.3d", -5), "    -005"},
      {F("%08d", -5), "-0000005"},
      {F("%+05d", 3), "+0003"},
      {F("% 05d", -3), "-0003"},
      {F("%10.4d", 12), "      0012"},
      {F("%-10.4d|", -12), "-0012     |"},
      {F("%#d", 12), "12"},
      {F("%5 d", 42), "   42"},
      {F("%-5 s|", "ab"), "ab   |"},
      {F("%*d", 3, 7), "  7"},
      {F("%*d", -4, 7), "7   "},
      {F("%-*d|", -4, 7), "7   |"},
      {F("%.*d", 3, 7), "007"},
      {F("%.*d", -1, 7), "7"},
      {F("%*.*d", 6, 3, -7), "  -007"},
      // Length modifiers: 'l' stays 32 bits, the 64-bit ones.
      {F("%ld", big), "1"},
      {F("%ld", int32_t{-3}), "-3"},
      {F("%lu", uint32_t{4000000000u}), "4000000000"},
      {F("%lld", big), "4294967297"},
      {F("%Ld", big), "4294967297"},
      {F("%jd", big), "4294967297"},
      {F("%zd", big), "4294967297"},
      {F("%td", big), "4294967297"},
      {F("%Id", big), "4294967297"},
      {F("%I64d", int64_t{-1}), "-1"},
      {F("%I64x", uint64_t{255}), "ff"},
      {F("%I64u", UINT64_MAX), "18446744073709551615"},
      {F("%lld", INT64_MIN), "-9223372036854775808"},
      {F("%llx", int64_t{-1}), "ffffffffffffffff"},
      {F("%I32d"), "32d"},
      {F("%hhd", 255), "-1"},
      {F("%hhd", 0x17f), "127"},
      {F("%hd", 32768), "-32768"},
      {F("%hu", 65537), "1"},
      {F("%hhu", 0x1ff), "255"},
      {F("%hhx", 0x1ff), "ff"},
      {F("%hx", 0x12345), "2345"},
      // Unsigned, octal, hexadecimal.
      {F("%u", -1), "4294967295"},
      {F("%U", 5u), "5"},
      {F("%+u", 5u), "5"},
      {F("%o", 8), "10"},
      {F("%O", 8), "10"},
      {F("%#o", 8), "010"},
      {F("%#o", 0), "0"},
      {F("%#.0o", 0), "0"},
      {F("%#.5o", 8), "00010"},
      {F("%x", -1), "ffffffff"},
      {F("%X", 0xabcdef), "ABCDEF"},
      {F("%#x", 0), "0"},
      {F("%#.0x", 0), ""},
      {F("%#x", 255), "0xff"},
      {F("%#X", 255), "0XFF"},
      {F("%#08x", 255), "0x0000ff"},
      {F("%#8x", 255), "    0xff"},
      {F("%-#8x|", 255), "0xff    |"},
      {F("%#.4x", 255), "0x00ff"},
      // Pointers: the hexadecimal of a 64-bit value.
      {F("%p", uint64_t{0x1f}), "1f"},
      {F("%#p", uint64_t{0x1f}), "0x1f"},
      {F("%P", uint64_t{0xabc}), "ABC"},
      {F("%p", uint64_t{0}), "0"},
      {F("%p", UINT64_MAX), "ffffffffffffffff"},
      {F("%08p", uint64_t{0x1f}), "0000001f"},
      // Characters: low 8 bits, zero-padding applies.
      {F("%c", 'A'), "A"},
      {F("%C", 'A'), "A"},
      {F("%c", 0x141), "A"},
      {F("%5c", 'A'), "    A"},
      {F("%-3c|", 'A'), "A  |"},
      {F("%03c", 'A'), "00A"},
      {F("%.0c", 'A'), "A"},
      {F("[%c]", 0), std::string("[\0]", 3), 3},
      // Strings: precision limits, NULL prints "(null)", no zero-padding.
      {F("%s", "abc"), "abc"},
      {F("%S", "abc"), "abc"},
      {F("%.2s", "abc"), "ab"},
      {F("%.0s", "abc"), ""},
      {F("%.10s", "abc"), "abc"},
      {F("%7s", kNull), " (null)"},
      {F("%s", kNull), "(null)"},
      {F("%.3s", kNull), "(nu"},
      {F("%-8s|", "ab"), "ab      |"},
      {F("%08s", "ab"), "      ab"},
      {F("%5.1s|", "xyz"), "    x|"},
      {F("%s", ""), ""},
      // Several conversions in one format take their arguments in order.
      {F("%s=%d (%#x) %c%%", "k", 10, 10, '!'), "k=10 (0xa) !%"},
      {F("%lld/%d/%s", int64_t{-5}, 6, "z"), "-5/6/z"},
  };
  fmttest::checkRows(rows, sizeof rows / sizeof rows[0]);
}

// Conversions where this engine and glibc are meant to print the same:
// integers with no length, "hh", "h" and "ll"; strings and characters with
// '-', widths and precisions.
TEST(Format, AgreesWithGlibc) {
  const char *const flag_sets[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", "-#", "+ ", "-+#0"};
  const char *const widths[] = {"", "1", "5", "12"};
  const char *const precisions[] = {"", ".0", ".1", ".3", ".8"};
  const int ivalues[] = {0, 1, -1, 7, 8, 255, 256, 32767, -32768, 65535, 65536, 123456789,
                         INT_MIN, INT_MAX};
  const int64_t lvalues[] = {0, -1, INT64_MIN, INT64_MAX, int64_t{1000000000000}, -123456789012345};
  auto check = [&](const std::string &f, auto value) {
    char ours[128], theirs[128];
    const int a = gen_snprintf(ours, sizeof ours, f.c_str(), value);
    const int b = std::snprintf(theirs, sizeof theirs, f.c_str(), value);
    ASSERT_EQ(std::string(ours), std::string(theirs)) << "format \"" << f << "\"";
    ASSERT_EQ(a, b) << "format \"" << f << "\"";
  };
  for (const char *flags : flag_sets)
    for (const char *w : widths)
      for (const char *p : precisions) {
        const std::string head = std::string("%") + flags + w + p;
        for (const char *conv : {"d", "i", "u", "o", "x", "X"}) {
          for (const char *len : {"", "h", "hh"})
            for (int v : ivalues) check(head + len + conv, v);
          for (int64_t v : lvalues) check(head + "ll" + conv, v);
        }
        if (std::strchr(flags, '0') || std::strchr(flags, '+') || std::strchr(flags, ' ') ||
            std::strchr(flags, '#'))
          continue;  // undefined for s and c in C; the dialect's own rules are in the table
        for (const char *s : {"", "a", "abc", "hello, world"}) check(head + "s", s);
        if (!*p)
          for (int c : {'a', 'Z', ' '}) check(head + "c", c);
      }
}

// Where the dialect differs from glibc on purpose; both sides are checked so
// that the list stays true.
TEST(Format, DialectDifferencesFromGlibc) {
  struct Diff {
    fmttest::Got ours;
    std::string ours_text;
    std::string glibc_text;
  };
  char g[256];
  auto G = [&](const char *f, auto... a) {
    std::snprintf(g, sizeof g, f, a...);
    return std::string(g);
  };
  const double negative_nan = -__builtin_nan("");
  const int64_t big = (int64_t{1} << 32) + 1;
  const char *volatile null_holder = nullptr;
  const char *opaque_null = null_holder;  // glibc's side, out of the compiler's sight
  const Diff diffs[] = {
      {F("%ld", big), "1", G("%ld", big)},                        // 'l' is 32 bits
      {F("%I64d", int64_t{5}), "5", G("%I64d", 5)},               // "I64" is a length
      {F("%5%"), "    %", G("%5%")},                              // '%' takes width and flags
      {F("%y"), "y", G("%y")},                                    // unknown letters print themselves
      {F("%5 d", 42), "   42", G("%5 d", 42)},                    // blanks before the letter skipped
      {F("%05c", 'x'), "0000x", G("%05c", 'x')},                  // zero-padding of characters
      {F("%p", uint64_t{0x1f}), "1f", G("%p", reinterpret_cast<void *>(0x1f))},  // %p is %x
      {F("%.3s", kNull), "(nu", G("%.3s", opaque_null)},                // "(null)" is cut like a string
      {F("%f", negative_nan), "nan", G("%f", negative_nan)},      // NaN never shows '-'
      {F("%.1f", 2.25), "2.3", G("%.1f", 2.25)},                  // half up on generated digits
      {F("%.0f", 0.5), "1", G("%.0f", 0.5)},
      {F("%.2f", 0.125), "0.13", G("%.2f", 0.125)},
      {F("%.17g", 0.1), "0.1", G("%.17g", 0.1)},                  // at most 17 digits, not exact
      {F("%.20f", 0.1), "0.10000000000000000000", G("%.20f", 0.1)},
      {F("%.1a", 0x1.08p0), "0x1.1p+0", G("%.1a", 0x1.08p0)},     // hex digits half up too
  };
  for (const Diff &d : diffs) {
    SCOPED_TRACE(d.ours.format);
    EXPECT_EQ(d.ours.text, d.ours_text);
    EXPECT_NE(d.ours_text, d.glibc_text);
  }
  // glibc's own side of a few, so that the list says what it claims.
  EXPECT_EQ(diffs[0].glibc_text, "4294967297");
  EXPECT_EQ(diffs[2].glibc_text, "%");
  EXPECT_EQ(diffs[5].glibc_text, "    x");
  EXPECT_EQ(diffs[6].glibc_text, "0x1f");
  EXPECT_EQ(diffs[8].glibc_text, "-nan");
  EXPECT_EQ(diffs[9].glibc_text, "2.2");
}

// ---- Bounded front end ------------------------------------------------------

TEST(Format, BoundedOutput) {
  struct Case {
    size_t size;           // buffer size handed in
    const char *stored;    // what the buffer holds afterwards
  };
  const Case cases[] = {{1, ""}, {2, "1"}, {4, "123"}, {6, "12345"}, {7, "123456"}, {20, "123456"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(gen_snprintf(buf, c.size, "%d", 123456), 6);
    EXPECT_STREQ(buf, c.stored);
    // Nothing past the buffer is touched.
    for (size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << i;
  }
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(gen_snprintf(buf, 0, "%d", 123456), 6);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(gen_snprintf(nullptr, 0, "%s and %s", "this", "that"), 13);
}

TEST(Format, NullBufferOnlyCounts) {
  EXPECT_EQ(gen_snprintf(nullptr, 16, "%d", 123456), 6);
}

// Widths and precisions beyond 10^9 are held there, and the total at INT_MAX,
// so that no count overflows; the bounded front end still cuts and ends the text.
TEST(Format, HugeFieldsAreHeld) {
  char buf[8];
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, "%2000000000d", 1), 1000000000);
  EXPECT_STREQ(buf, "       ");
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, "%*d", INT_MIN, 1), 1000000000);
  EXPECT_STREQ(buf, "1      ");
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, "%.*d", INT_MAX, 1), 1000000000);
  EXPECT_STREQ(buf, "0000000");
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, "%99999999999999999999s", "x"), 1000000000);
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, "%1000000000d%1000000000d%1000000000d", 1, 2, 3), INT_MAX);
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, "%.1000000000f", 0.5), 1000000002);
  EXPECT_STREQ(buf, "0.50000");
}

int callVsnprintfTwice(char *a, char *b, size_t n, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r1 = gen_vsnprintf(a, n, format, ap);
  int r2 = gen_vsnprintf(b, n, format, ap);  // the caller's list was not advanced
  va_end(ap);
  return r1 == r2 ? r1 : -100;
}

TEST(Format, FrontEndsWorkOnACopyOfTheList) {
  char a[32], b[32];
  EXPECT_EQ(callVsnprintfTwice(a, b, sizeof a, "%d-%s-%lld", 7, "x", int64_t{9}), 5);
  EXPECT_STREQ(a, "7-x-9");
  EXPECT_STREQ(b, "7-x-9");
}

int runCoreTwice(std::string *out, const char *f1, const char *f2, ...) {
  va_list ap;
  va_start(ap, f2);
  va_list cursor;
  va_copy(cursor, ap);
  auto put = [](int ch, void *user) { static_cast<std::string *>(user)->push_back(static_cast<char>(ch)); };
  int n = gen_format_core(out, put, f1, &cursor, nullptr);
  n += gen_format_core(out, put, f2, &cursor, nullptr);  // continues where the first stopped
  va_end(cursor);
  va_end(ap);
  return n;
}

TEST(Format, CoreAdvancesTheCursorAndCallsBack) {
  std::string out;
  EXPECT_EQ(runCoreTwice(&out, "%d,%s;", "%c%lld", 12, "ab", 'Z', int64_t{-4}), 9);
  EXPECT_EQ(out, "12,ab;Z-4");
}

// ---- Allocated strings --------------------------------------------------------

TEST(Format, AllocatedStringSizes) {
  for (int n : {0, 1, 1023, 1024, 1025, 3000, 100000}) {
    SCOPED_TRACE(n);
    const std::string want = std::string(static_cast<size_t>(n), 'q');
    char *p = gen_asprintf("%s", want.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), want);
    gen_free_hook(p);
    p = gen_asprintf("<%*d>", n, 5);
    EXPECT_EQ(std::strlen(p), static_cast<size_t>(n > 1 ? n + 2 : 3));
    gen_free_hook(p);
  }
}

TEST(Format, AllocatedStringNeedsOneAllocationBelow1024) {
  h7ftest::AllocCount t;
  char *p = gen_asprintf("%1024s", "x");  // exactly fills the inline part
  gen_free_hook(p);
  EXPECT_EQ(t.allocations(), 1);
  EXPECT_TRUE(t.reallocs().empty());
}

TEST(Format, AllocatedStringGrowsItsHeapPart) {
  h7ftest::AllocCount t;
  // 1031 blanks: 7 go beyond the inline part; then "end|" fits, 39 more
  // blanks do not.
  char *p = gen_asprintf("%1034s|%40s", "end", "x");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::strlen(p), 1075u);
  EXPECT_EQ(std::string(p + 1031, 5), "end| ");
  EXPECT_STREQ(p + 1074, "x");
  gen_free_hook(p);
  // The capacity becomes 2 x (capacity + bytes needed) whenever too small.
  const std::vector<int64_t> want = {14, 106};
  EXPECT_EQ(t.reallocs(), want);
}

// ---- Errors --------------------------------------------------------------------

struct Captured {
  std::vector<uint32_t> codes;
  std::vector<std::string> texts;
};
Captured *g_captured = nullptr;
void captureMessage(uint32_t code, const char *format, va_list args) {
  g_captured->codes.push_back(code);
  char buf[256];
  gen_vsnprintf(buf, sizeof buf, format, args);
  g_captured->texts.push_back(buf);
}

class CapturedMessages {
 public:
  CapturedMessages() : saved_(gen_message_hook) {
    g_captured = &got;
    gen_message_hook = captureMessage;
  }
  ~CapturedMessages() {
    gen_message_hook = saved_;
    g_captured = nullptr;
  }
  Captured got;

 private:
  gen_message_fn saved_;
};

TEST(Format, NullFormat) {
  EXPECT_EQ(F(nullptr).text, "(null)");
  EXPECT_EQ(F(nullptr).ret, 6);
  CapturedMessages m;
  EXPECT_EQ(gen_asprintf(nullptr), nullptr);
  ASSERT_EQ(m.got.texts.size(), 1u);
  EXPECT_EQ(m.got.codes[0], 3u);
  EXPECT_EQ(m.got.texts[0], "[gen_asprintf]: Format was NULL (illegal).");
}

bool formatTo(void *dest, const char *facility, gen_format_out_fn out, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = gen_format_to(dest, facility, out, format, ap);
  va_end(ap);
  return ok;
}

TEST(Format, FormatTo) {
  std::string out;
  auto put = [](int ch, void *user) { static_cast<std::string *>(user)->push_back(static_cast<char>(ch)); };
  EXPECT_TRUE(formatTo(&out, "fac", put, "<%d>", 3));
  EXPECT_EQ(out, "<3>");
  CapturedMessages m;
  EXPECT_FALSE(formatTo(&out, "fac", put, nullptr));
  EXPECT_FALSE(formatTo(nullptr, "fac", put, "%d", 1));
  const std::vector<std::string> want = {"[fac]: Format was NULL (illegal).", "[fac]: buf was NULL (illegal)."};
  EXPECT_EQ(m.got.texts, want);
  EXPECT_EQ(out, "<3>");
}

int g_handled_code = 0;
int handler(int code) {
  g_handled_code = code;
  return -1000 - code;
}

int bounded(char *buf, size_t size, gen_format_err_fn h, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list cursor;
  va_copy(cursor, ap);
  int n = gen_vsnprintf_ex(buf, size, format, &cursor, h);
  va_end(cursor);
  va_end(ap);
  return n;
}

TEST(Format, ErrorHandlerCodes) {
  fmttest::ScopedLocale utf8("C.UTF-8");
  FMT_REQUIRE_LOCALE(utf8);
  int32_t target = 77;
  const char16_t lone[] = {u'a', 0xD800, 0};
  struct Case {
    int result;          // what gen_vsnprintf_ex answered
    int code;            // the code the handler saw (0: not called)
    std::string stored;  // the buffer, still terminated
  };
  auto run = [](auto... args) {
    char b[16];
    std::memset(b, '#', sizeof b);
    g_handled_code = 0;
    const int r = bounded(b, sizeof b, handler, args...);
    return Case{r, g_handled_code, b};
  };
  const Case cases[] = {
      run("ab%ncd", &target),
      run("x%sy", kNull),
      run("%d%lc", 5, 0xD800),
      run("[%ls]", lone),
      run("%d %s", 5, "fine"),
  };
  const Case want[] = {
      {-1001, 1, "ab"}, {-1002, 2, "x"}, {-1003, 3, "5"}, {-1003, 3, "["}, {6, 0, "5 fine"},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].result, want[i].result);
    EXPECT_EQ(cases[i].code, want[i].code);
    EXPECT_EQ(cases[i].stored, want[i].stored);
  }
  EXPECT_EQ(target, 77);  // a refused %n stores nothing

  // Without a handler: %n stores, NULL prints "(null)", a failed conversion
  // answers -1 and still terminates the buffer.
  char c[16];
  EXPECT_EQ(bounded(c, 16, nullptr, "ab%ncd", &target), 4);
  EXPECT_EQ(target, 2);
  EXPECT_EQ(bounded(c, 16, nullptr, "x%sy", kNull), 8);
  EXPECT_STREQ(c, "x(null)y");
  EXPECT_EQ(bounded(c, 16, nullptr, "%d%lc", 5, 0xD800), -1);
  EXPECT_STREQ(c, "5");
  EXPECT_EQ(bounded(c, 0, handler, "%s", kNull), -1002);
}

TEST(Format, PercentNStoresTheCountAtItsWidth) {
  struct Slots {
    int8_t c[2];
    int16_t h[2];
    int32_t i[2];
    int64_t ll[2];
  } s;
  std::memset(&s, 0x55, sizeof s);
  const std::string prefix(300, '.');
  char buf[400];
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, "%s%hhn%hn%n%lln%In!", prefix.c_str(), &s.c[0], &s.h[0],
                         &s.i[0], &s.ll[0], &s.ll[1]),
            301);
  EXPECT_EQ(s.c[0], static_cast<int8_t>(300 & 0xFF));
  EXPECT_EQ(s.h[0], 300);
  EXPECT_EQ(s.i[0], 300);
  EXPECT_EQ(s.ll[0], 300);
  EXPECT_EQ(s.ll[1], 300);
  // Neighbours are untouched.
  EXPECT_EQ(static_cast<uint8_t>(s.c[1]), 0x55);
  EXPECT_EQ(static_cast<uint16_t>(s.h[1]), 0x5555);
  EXPECT_EQ(static_cast<uint32_t>(s.i[1]), 0x55555555u);
  int32_t n = -1;
  EXPECT_EQ(gen_snprintf(buf, sizeof buf, "%Nx", &n), 1);
  EXPECT_EQ(n, 0);
}

// ---- Wide characters -----------------------------------------------------------

TEST(Format, WideCharactersInUtf8) {
  fmttest::ScopedLocale utf8("C.UTF-8");
  FMT_REQUIRE_LOCALE(utf8);
  const char16_t hello[] = u"h\u00e9llo";
  const char16_t mixed[] = u"a\u00e9\u20ac";  // 1 + 2 + 3 bytes
  const char16_t emoji[] = u"<\U0001F600>";   // a surrogate pair
  const char16_t *const wnull = nullptr;
  const Row rows[] = {
      {F("%ls", hello), "h\xc3\xa9llo"},
      {F("%8ls|", hello), "  h\xc3\xa9llo|"},
      {F("%-8ls|", hello), "h\xc3\xa9llo  |"},
      {F("%08ls|", hello), "  h\xc3\xa9llo|"},
      {F("%.3ls|", mixed), "a\xc3\xa9|"},
      {F("%.5ls|", mixed), "a\xc3\xa9|"},
      {F("%.6ls|", mixed), "a\xc3\xa9\xe2\x82\xac|"},
      {F("%.1ls|", mixed), "a|"},
      {F("%.0ls|", mixed), "|"},
      {F("%ls", emoji), "<\xf0\x9f\x98\x80>"},
      {F("%ls", u""), ""},
      {F("%ls", wnull), "(null)"},
      {F("%lc", 0xE9), "\xc3\xa9"},
      {F("%lc", 0x120AC), "\xe2\x82\xac"},  // the low 16 bits
      {F("%5lc|", 0x20AC), "  \xe2\x82\xac|"},
      {F("%05lc|", 'x'), "0000x|"},
      {F("%.1lc", 0x20AC), "\xe2\x82\xac"},
      {F("[%lc]", 0), std::string("[\0]", 3), 3},
      {F("%lc", 0xD800), "", -1},
      {F("<%ls>", u"\xDC00"), "<", -1},
  };
  fmttest::checkRows(rows, sizeof rows / sizeof rows[0]);
}

TEST(Format, WideCharactersOutsideTheLocaleFail) {
  // "C" is ASCII on this platform: a character beyond it cannot be written.
  const Row rows[] = {
      {F("%ls", u"abc"), "abc"},
      {F("%lc", 'A'), "A"},
      {F("x%lc", 0xE9), "x", -1},
      {F("x%ls", u"\u00e9"), "x", -1},
      // Characters beyond a full precision are never converted.
      {F("%.1ls|", u"a\u00e9"), "a|"},
      {F("%.0ls|", u"\u00e9"), "|"},
      {F("%.2ls|", u"a\u00e9"), "", -1},
  };
  fmttest::checkRows(rows, sizeof rows / sizeof rows[0]);
}

// ---- Users of the engine ---------------------------------------------------------

TEST(Format, Str64UsesTheDialect) {
  char buf[21];
  EXPECT_STREQ(gen_str64(buf, 255, 'x'), "ff");
  EXPECT_STREQ(gen_str64(buf, UINT64_MAX, 'd'), "-1");
  EXPECT_STREQ(gen_str64(buf, uint64_t{1} << 40, 'd'), "1099511627776");
}

}  // namespace
