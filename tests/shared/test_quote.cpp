// First words of command lines, URLs, shell quote characters, escaping and
// unescaping, with round trips over every byte and over random texts.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "shared/indgen_quote.h"
#include "support/alloc_count.h"
#include "support/take.h"
#include "test_format_support.h"

using h7ftest::takeText;
using Text = std::optional<std::string>;

namespace {

class QuoteTest : public h7ftest::AllocCheckedTest {};

TEST_F(QuoteTest, SplitFirstArg) {
  struct Case {
    const char *text;
    Text word;
    // In "a b" c the quoted word takes offsets 0 to 4 and the separating space offset 5, so the
    // rest starts at 6. Only that one space is consumed, and the rest is NULL when no space ends
    // the word.
    long rest;  // offset into text, -1 for NULL
  } cases[] = {
      {"a  b", "a", 2},                   // the rest begins with the second space
      {"\"a b\" c", "a b", 6},            // quoted word with a space inside
      {"a\\\"b c", "a\\\"b", 5},          // backslash-quote pair kept, undecoded
      {"a\\\\ b", "a\\\\", 4},            // backslash pair kept
      {"a\\\" b\" c", "a\\\"", 4},        // the escaped quote opens nothing
      {"\"\"abc\"\"", "abc", -1},         // doubled quotes lose both pairs
      {"\"\"", "", -1},
      {"\"", "", -1},                     // one double quote alone
      {"\"\"\"", "\"", -1},
      {"", "", -1},
      {"abc", "abc", -1},
      {" x", "", 1},
      {"a\tb c", "a\tb", 4},              // only the space separates
      {"\"a b", "\"a b", -1},             // unterminated quote runs to the end
      {"x\"y z\"w v", "x\"y z\"w", 8},
      {"\"ab\"cd e", "\"ab\"cd", 7},      // no closing quote at the end of the word
  };
  for (auto &c : cases) {
    // Both outputs start with values the function would not produce, so one left unwritten shows
    // up.
    char *word = reinterpret_cast<char *>(1);
    const char *rest = "unset";
    char *returned = gen_split_first_arg(c.text, &word, &rest);
    // The word comes back twice, as the result and through the pointer, but it is one text and is
    // taken once.
    EXPECT_EQ(returned, word);
    EXPECT_EQ(takeText(word), c.word) << c.text;
    EXPECT_EQ(rest ? rest - c.text : -1, c.rest) << c.text;
  }
  char *word = reinterpret_cast<char *>(1);
  const char *rest = "unset";
  EXPECT_EQ(gen_split_first_arg(nullptr, &word, &rest), nullptr);
  EXPECT_EQ(word, nullptr);
  EXPECT_EQ(rest, nullptr);
}

TEST_F(QuoteTest, Urls) {
  struct Case {
    const char *text;
    // gen_is_url is stricter than the functions that take a URL apart: a colon or slash too early
    // makes it refuse the text, yet the scheme a:b and the host h are still found there.
    bool is_url;
    Text scheme, host;
    // A URL that ends with its host yields the end of the text, not NULL: offset 11 is the
    // terminating zero of the third case. NULL is the answer for texts that lack the colon and two
    // slashes.
    long path;  // offset, -1 for NULL
  } cases[] = {
      {"http://h/p", true, "http", "h", 8},
      {"https://host.example:8080/a/b", true, "https", "host.example:8080", 25},
      {"http://host", true, "http", "host", 11},
      {"file:///x", true, "file", "", 7},
      {"a:b://h/p", false, "a:b", "h", 7},   // a ':' before the "://"
      {"/x:a://b", false, "/x:a", "b", 8},   // a '/' before the ':'
      {"s://", true, "s", "", 4},
      {"http:/x", false, std::nullopt, std::nullopt, -1},
      {"noscheme", false, std::nullopt, std::nullopt, -1},
      {"dir/file", false, std::nullopt, std::nullopt, -1},
  };
  for (auto &c : cases) {
    EXPECT_EQ(gen_is_url(c.text), c.is_url) << c.text;
    EXPECT_EQ(takeText(gen_url_scheme(c.text)), c.scheme) << c.text;
    EXPECT_EQ(takeText(gen_url_host(c.text)), c.host) << c.text;
    const char *path = gen_url_path(c.text);
    EXPECT_EQ(path ? path - c.text : -1, c.path) << c.text;
  }
  int64_t length = -1;
  const char *text = "ftp://files/x";
  EXPECT_EQ(gen_url_host_span(text, &length), text + 6);
  EXPECT_EQ(length, 5);
  EXPECT_FALSE(gen_is_url(nullptr));
  EXPECT_EQ(gen_url_host_span(nullptr, &length), nullptr);
  EXPECT_EQ(gen_url_scheme(nullptr), nullptr);
  EXPECT_EQ(gen_url_host(nullptr), nullptr);
  EXPECT_EQ(gen_url_path(nullptr), nullptr);
}

TEST_F(QuoteTest, ShellQuoteChar) {
  struct Case {
    const char *text;
    // 0 means that no quote character is needed. A blank asks for double quotes even when the text
    // holds some already; with inner double quotes but no blank the apostrophe is chosen. A text
    // wholly enclosed in double quotes or backquotes is left alone, while in `a b the backquote is
    // not closed and the blank counts.
    int expect;
  } cases[] = {
      {"", '"'},          {"a b", '"'},         {"a\tb", '"'},        {"a\nb", '"'},
      {"f(x)", '"'},      {"a;b", '"'},         {"say \"hi\"", '"'},  {"say\"hi\"", '\''},
      {"it's", '"'},      {"\"it's\"", 0},      {"`cmd arg`", 0},     {"`", 0},
      {"`a b", '"'},      {"plain", 0},         {"a|b&c", 0},         {"$HOME", 0},
  };
  for (auto &c : cases) EXPECT_EQ(gen_shell_quote_char(c.text), c.expect) << c.text;
}

TEST_F(QuoteTest, EscapingAndQuoting) {
  struct Case {
    const char *what;
    std::function<char *()> call;
    // A short octal escape is widened to three digits when an octal digit follows: byte 1 before 7
    // becomes \0017, since \17 would read back as the single byte 15. Before 8 the short \2 is
    // enough, as 8 is no octal digit. Bytes 4, 14, 31 and 127 stay raw.
    Text expect;
  } cases[] = {
      {"quote apostrophe", [] { return gen_quote_string("it's"); }, "\"it\\'s\""},
      {"quote tab raw", [] { return gen_quote_string("a\tb"); }, "\"a\tb\""},
      {"quote specials", [] { return gen_quote_string("\\\"'"); }, "\"\\\\\\\"\\'\""},
      {"quote empty", [] { return gen_quote_string(""); }, "\"\""},
      {"quote NULL", [] { return gen_quote_string(nullptr); }, std::nullopt},
      {"single", [] { return gen_quote_string_single("it's \"x\""); }, "'it\\'s \\\"x\\\"'"},
      {"escape tab, 3, 4", [] { return gen_escape_string("\t\x03\x04"); }, "\\t\\3\x04"},
      {"escape controls",
       [] { return gen_escape_string("\n\r\x01\x02\x07\x08\x0B\x0C\x0E\x1F\x7F"); },
       "\\n\\r\\1\\2\\a\\b\\v\\f\x0E\x1F\x7F"},
      {"escape quotes", [] { return gen_escape_string("\"'\\"); }, "\\\"\\'\\\\"},
      {"escape 1 before a digit", [] { return gen_escape_string("\x01" "7\x02" "8\x03" "0"); },
       "\\0017\\28\\0030"},
      {"escape_quote custom", [] { return gen_escape_quote("a\nb", '|', true); }, "|a\\nb|"},
      {"escape_quote none", [] { return gen_escape_quote("a\nb", 0, false); }, "a\nb"},
      {"if needed plain", [] { return gen_quote_if_needed("plain'text", false); }, "plain'text"},
      {"if needed space", [] { return gen_quote_if_needed("a b\\c", false); }, "'a b\\c'"},
      {"if needed dquote", [] { return gen_quote_if_needed("a\"b", false); }, "'a\"b'"},
      {"if needed escaped", [] { return gen_quote_if_needed("a b'c", true); }, "\"a b\\'c\""},
      {"if needed NULL", [] { return gen_quote_if_needed(nullptr, true); }, std::nullopt},
  };
  for (auto &c : cases) EXPECT_EQ(takeText(c.call()), c.expect) << c.what;

  // This test for quoting ignores a tab, although gen_shell_quote_char answers a tab with a double
  // quote.
  EXPECT_TRUE(gen_needs_quoting("a b"));
  EXPECT_TRUE(gen_needs_quoting("a\"b"));
  EXPECT_FALSE(gen_needs_quoting("a\tb"));
  EXPECT_FALSE(gen_needs_quoting(""));
  EXPECT_FALSE(gen_needs_quoting(nullptr));
}

TEST_F(QuoteTest, UnescapeChar) {
  struct Case {
    const char *text;
    int value;
    // An octal escape takes up to three digits and a hex escape up to two: \1017 gives 65 and
    // leaves the 7. Values are cut to one byte, so \777 (511) gives 255 and \400 (256) gives 0.
    long consumed;
  } cases[] = {
      {"\\101", 'A', 4},  {"\\x41", 'A', 4},  {"\\q", 'q', 2},    {"\\xg", 0, 2},
      {"\\x4g", 4, 3},    {"\\x414", 'A', 4}, {"\\7", 7, 2},      {"\\1017", 'A', 4},
      {"\\777", 0xFF, 4}, {"\\400", 0, 4},    {"\\08", 0, 2},     {"\\", 0, 1},
      {"\\n", 10, 2},     {"\\t", 9, 2},      {"\\r", 13, 2},     {"\\a", 7, 2},
      {"\\b", 8, 2},      {"\\f", 12, 2},     {"\\v", 11, 2},     {"\\\\", '\\', 2},
      {"\\\"", '"', 2},   {"\\'", '\'', 2},   {"\\?", '?', 2},    {"z", 'z', 1},
      {"\xE9", 0xE9, 1},  {"\\xFf", 0xFF, 4}, {"\\8", '8', 2},
  };
  for (auto &c : cases) {
    // The call moves the cursor. A backslash at the end of the text consumes just itself, which
    // leaves the cursor on the terminating zero and not beyond it.
    const char *cursor = c.text;
    EXPECT_EQ(gen_unescape_char(&cursor), c.value) << c.text;
    EXPECT_EQ(cursor - c.text, c.consumed) << c.text;
  }
}

TEST_F(QuoteTest, UnquoteFamily) {
  struct Case {
    // gen_unquote_string picks its rule by the first character. A double quote or apostrophe there
    // is the one to drop, and text after the closing one is still kept; otherwise quotes stay and
    // only escapes are decoded. gen_unquote_word differs: apostrophes keep their content raw,
    // double quotes decode it, and a bare word is left as it is, backslashes included.
    const char *what;
    std::function<char *()> call;
    Text expect;
  } cases[] = {
      {"double drops inner quote", [] { return gen_unquote_double("a\"b\\\"c"); }, "ab\"c"},
      {"double", [] { return gen_unquote_double("\"x\\ty\""); }, "x\ty"},
      {"single", [] { return gen_unquote_single("'it\\'s'"); }, "it's"},
      {"unescape", [] { return gen_unescape("a\\nb\\x41\"q\""); }, "a\nbA\"q\""},
      {"unescape_string raw", [] { return gen_unescape_string("'a\\n'", '\'', false); }, "a\\n"},
      {"unquote by dquote", [] { return gen_unquote_string("\"a\\\"b\" c'"); }, "a\"b c'"},
      {"unquote by apostrophe", [] { return gen_unquote_string("'a\"b'"); }, "a\"b"},
      {"unquote plain", [] { return gen_unquote_string("a\\tb\"c\""); }, "a\tb\"c\""},
      {"unquote empty", [] { return gen_unquote_string(""); }, ""},
      {"unquote NULL", [] { return gen_unquote_string(nullptr); }, std::nullopt},
      {"word apostrophes", [] { return gen_unquote_word("'a b\\n'"); }, "a b\\n"},
      {"word apostrophe open", [] { return gen_unquote_word("'a b"); }, "a b"},
      {"word apostrophe alone", [] { return gen_unquote_word("'"); }, ""},
      {"word two apostrophes", [] { return gen_unquote_word("''"); }, ""},
      {"word dquotes", [] { return gen_unquote_word("\"a\\tb\""); }, "a\tb"},
      {"word plain", [] { return gen_unquote_word("a\\tb'"); }, "a\\tb'"},
      {"word NULL", [] { return gen_unquote_word(nullptr); }, std::nullopt},
  };
  for (auto &c : cases) EXPECT_EQ(takeText(c.call()), c.expect) << c.what;
}

// Every encoder against its decoder.
struct RoundTrip {
  const char *name;
  // Both directions return allocated text, which the caller frees with gen_free_hook.
  char *(*encode)(const char *);
  char *(*decode)(const char *);
};
// The two quoting encoders share one decoder, as it recognises the quote character from the start
// of the text. gen_escape_string adds no quotes, so it pairs with gen_unescape, which keeps those
// it meets.
const RoundTrip kRoundTrips[] = {
    {"quote_string/unquote_string", gen_quote_string, gen_unquote_string},
    {"quote_string_single/unquote_string", gen_quote_string_single, gen_unquote_string},
    {"escape_string/unescape", gen_escape_string, gen_unescape},
};

void expect_round_trip(const RoundTrip &rt, const std::string &text) {
  char *encoded = rt.encode(text.c_str());
  // A fatal failure leaves only this helper; the loops that call it go on.
  ASSERT_NE(encoded, nullptr);
  char *decoded = rt.decode(encoded);
  EXPECT_EQ(std::string(decoded), text) << rt.name << " of bytes " << ::testing::PrintToString(text)
                                        << " encoded as " << ::testing::PrintToString(std::string(encoded));
  gen_free_hook(decoded);
  gen_free_hook(encoded);
}

TEST_F(QuoteTest, RoundTripsOverEverySingleByte) {
  for (const auto &rt : kRoundTrips) {
    // Byte 0 is left out because it would end the C string handed to the encoder.
    for (int b = 1; b < 256; ++b) expect_round_trip(rt, std::string(1, static_cast<char>(b)));
  }
  // Each byte before each octal digit and before a backslash.
  for (const auto &rt : kRoundTrips) {
    for (int b = 1; b < 256; ++b) {
      // A short octal escape would swallow a following 0 or 7 but not an 8, and x1 after a stray
      // backslash would turn into a hex escape.
      for (const char *next : {"0", "7", "8", "\\", "x1"}) {
        expect_round_trip(rt, std::string(1, static_cast<char>(b)) + next);
      }
    }
  }
}

void random_round_trips(unsigned seed) {
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  // Bias towards the bytes the escape syntax cares about.
  const char interesting[] = "\\\"'?x0123789abfnrtv \t\n\r\x01\x02\x03\x07\x08\x0B\x0C";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      // About half the characters come from the list, without its terminating zero, and the rest
      // from 1 to 255, so no text holds a zero byte that would cut it short at c_str().
      char c = (rng() & 1) ? interesting[rng() % (sizeof interesting - 1)]
                           : static_cast<char>(1 + rng() % 255);
      text += c;
    }
    for (const auto &rt : kRoundTrips) expect_round_trip(rt, text);
  }
}

TEST_F(QuoteTest, RoundTripsOverRandomTexts) { random_round_trips(99); }

TEST_F(QuoteTest, RoundTripsOverRandomTextsInUtf8) {
  fmttest::ScopedLocale utf8("C.UTF-8");
  FMT_REQUIRE_LOCALE(utf8);
  // Random bytes are mostly malformed as UTF-8, so this also asks that broken sequences come back
  // unchanged.
  random_round_trips(7);
  // A character of two bytes is copied whole.
  EXPECT_EQ(takeText(gen_quote_string("\xC3\xA9\"")), Text("\"\xC3\xA9\\\"\""));
}

// The apostrophe form of gen_quote_if_needed comes back through gen_unquote_word.
TEST_F(QuoteTest, QuoteIfNeededRoundTripsThroughUnquoteWord) {
  for (const char *dir : {"/tmp/a dir", "/tmp/it's here", "a\"b", "x \\n y"}) {
    char *quoted = gen_quote_if_needed(dir, false);
    // Inside apostrophes gen_unquote_word decodes nothing, so the backslash and n of the last text
    // must come back as two characters. The inner apostrophe of the second text must not end the
    // word.
    EXPECT_EQ(takeText(gen_unquote_word(quoted)), Text(dir));
    gen_free_hook(quoted);
  }
}

}  // namespace
