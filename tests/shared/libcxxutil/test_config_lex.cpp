/*
 * Exercises the low-level scanning helpers on literal strings, without files or any shared state
 * between tests. Functions that only scan return a pointer into their input, so they are checked
 * as an offset or against the input itself; the getters return the text and report through end
 * where they stopped. Decoding and encoding come last and meet in a round trip, where the output
 * of ut_quote_escaped is the input of ut_decode_quoted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_config_lex.h"
#include "support/take.h"

namespace {

using h7ftest::take;

TEST(ConfigLex, CharacterTests) {
  EXPECT_TRUE(ut_is_name_char('a'));
  EXPECT_TRUE(ut_is_name_char('Z'));
  EXPECT_TRUE(ut_is_name_char('7'));
  EXPECT_TRUE(ut_is_name_char('_'));
  EXPECT_TRUE(ut_is_name_char('"'));
  EXPECT_FALSE(ut_is_name_char('/'));
  EXPECT_FALSE(ut_is_name_char('-'));
  EXPECT_TRUE(ut_is_ident_start('_'));
  EXPECT_FALSE(ut_is_ident_start('1'));
  EXPECT_TRUE(ut_is_digit('0'));
  EXPECT_FALSE(ut_is_digit('a'));
  EXPECT_TRUE(ut_is_quote('"'));
  EXPECT_FALSE(ut_is_quote('\''));
}

TEST(ConfigLex, BlanksAndTrim) {
  // The x is at offset 3 and the y at 5. Skipping blanks stops on the x, while trimming returns
  // the position just past the y, 6, so the blank between the two stays.
  const char *t = " \t x y \t";
  EXPECT_EQ(ut_skip_blanks(t), t + 3);
  EXPECT_EQ(ut_trim_end(t), t + 6);
  // With nothing but blanks the trimmed end is the start of the text, never a position before it.
  const char *blank = "  \t";
  EXPECT_EQ(ut_trim_end(blank), blank);
}

struct CommentCase {
  const char *text;
  int cut;  // offset of the result; -1 for the end of the text
};

// The cut lies before the blanks that lead to the #, not on the # itself: "value # comment" has
// its # at 6 and is cut at 5, and "  # lead" is cut at 0. A # between single or double quotes does
// not count.
TEST(ConfigLex, FindComment) {
  const CommentCase cases[] = {
      {"value # comment", 5},
      {"value# comment", 5},
      {"\"a # b\" # c", 7},
      {"'a # b' x # c", 9},
      {"'\"#", -1},           // the single quote stays open
      {"\"a\\\"#\" #", 6},    // an escaped quote inside the string
      {"no comment", -1},
      {"# all", 0},
      {"  # lead", 0},
      {"\"x\\", -1},          // backslash right before the end
  };
  for (const CommentCase &c : cases) {
    const char *r = ut_find_comment(c.text);
    // Finding no comment yields the terminating NUL rather than null, so a caller can cut at the
    // result without a test.
    int expect = c.cut < 0 ? static_cast<int>(std::strlen(c.text)) : c.cut;
    EXPECT_EQ(r - c.text, expect) << c.text;
  }
  EXPECT_EQ(ut_find_comment(static_cast<const char *>(nullptr)), nullptr);
}

TEST(ConfigLex, NamesAndIdentifiers) {
  const char *end = nullptr;
  // A slash inside a name is accepted here although ut_is_name_char refuses it, so the name scan
  // takes more than that test alone would allow. The dot ends the name.
  EXPECT_EQ(take(ut_get_name("a/b_c.d", &end)), "a/b_c");
  EXPECT_STREQ(end, ".d");
  // The quotes are dropped from the result but consumed from the input, which is why end stands on
  // the blank after the closing quote.
  EXPECT_EQ(take(ut_get_name("\"a b\" rest", &end)), "a b");
  EXPECT_STREQ(end, " rest");
  // Without a closing quote: up to a line feed or the end, opening quote dropped.
  EXPECT_EQ(take(ut_get_name("\"open to end", &end)), "open to end");
  EXPECT_STREQ(end, "");
  EXPECT_EQ(take(ut_get_name("\"line\nnext", &end)), "line");
  EXPECT_STREQ(end, "\nnext");

  const char *digitFirst = "9abc";
  // A scan that matches nothing returns its argument, so comparing the two pointers tells whether
  // anything was read.
  EXPECT_EQ(ut_scan_ident(digitFirst), digitFirst);
  EXPECT_EQ(take(ut_get_ident("_x9 y", &end)), "_x9");
  EXPECT_STREQ(end, " y");
  EXPECT_EQ(take(ut_get_ident("-", &end)), "");
}

TEST(ConfigLex, QuotedScanAndGet) {
  const char *end = nullptr;
  const char *plain = "abc";
  EXPECT_EQ(ut_scan_quoted(plain), plain);
  // Text that does not open with a quote gives null, and end is still set, to the unchanged start.
  EXPECT_EQ(ut_get_quoted(plain, &end), nullptr);
  EXPECT_EQ(end, plain);
  EXPECT_EQ(take(ut_get_quoted("\"a\\\"b\" tail", &end)), "a\"b");
  EXPECT_STREQ(end, " tail");
  // A backslash as the very last character has nothing to escape. It is kept, and the scan stops
  // on the NUL instead of stepping over it.
  EXPECT_EQ(take(ut_get_quoted("\"unterminated\\", &end)), "unterminated\\");
  EXPECT_STREQ(end, "");
}

TEST(ConfigLex, Numbers) {
  const char *end = nullptr;
  // The prefix chooses the base: 0x reads hex, and a leading 0 reads octal, so "010" is 8.
  // ut_get_hex reads hex with or without the prefix.
  EXPECT_EQ(ut_get_number("0x1Fz", &end), 0x1Fu);
  EXPECT_STREQ(end, "z");
  EXPECT_EQ(ut_get_number("010", &end), 8u);
  EXPECT_EQ(ut_get_hex("ff", &end), 0xFFu);
  EXPECT_EQ(ut_get_hex("0x10", &end), 0x10u);
  // K, M and G multiply by powers of 1024, so 3M is 3 * 1024 * 1024 = 3145728. They count in upper
  // case only; a lower-case m is left in the input.
  EXPECT_EQ(ut_get_sized_number("3M", &end), 3145728u);
  EXPECT_STREQ(end, "");
  EXPECT_EQ(ut_get_sized_number("3m", &end), 3u);
  EXPECT_STREQ(end, "m");
  EXPECT_EQ(ut_get_sized_number("4K", &end), 4096u);
  EXPECT_EQ(ut_get_sized_number("1G", &end), 1073741824u);
  // A suffix without digits is not a number, so nothing is consumed.
  const char *none = "K";
  EXPECT_EQ(ut_scan_sized_number(none), none);
  EXPECT_STREQ(ut_scan_number("12ab"), "ab");
}

struct DecodeCase {
  const char *quoted;
  std::string decoded;
};

TEST(ConfigLex, DecodeQuoted) {
  // In the first case \x41 is A, \x4a and \x4A are both J, and \101 is octal 65, again A. An
  // unknown escape such as \q just loses its backslash. The expected "\xff" is a separate literal
  // because a hex escape would otherwise swallow the 400 after it.
  const DecodeCase cases[] = {
      {"\"\\x41\\x4a\\x4A\\101\"", "AJJA"},
      {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
      {"\"\\\"\\'\\?\\\\\"", "\"'?\\"},
      {"\"\\4\\q\"", "4q"},
      {"\"\\377\\400\"", "\xff" "400"},  // only \0 to \3 start an octal escape
      {"\"abc\" ignored", "abc"},
      {"\"open", "open"},
      {"\"tail\\", "tail\\"},
      {"\"\"", ""},
  };
  for (const DecodeCase &c : cases) {
    char buffer[64];
    // The returned end gives the length, which strlen could not do for decoded text that holds NUL
    // bytes.
    char *end = ut_decode_quoted(buffer, c.quoted);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(end - buffer)), c.decoded) << c.quoted;
  }
  // \x without a digit and \0 give NUL bytes; \08 is a NUL followed by 8.
  char buffer[16];
  char *end = ut_decode_quoted(buffer, "\"a\\xg\"");
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(end - buffer)), std::string("a\0g", 3));
  end = ut_decode_quoted(buffer, "\"\\08\"");
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(end - buffer)), std::string("\0" "8", 2));
  // Decoding in place.
  char inPlace[] = "\"x\\ty\"";
  // Source and target may be the same array: the opening quote disappears and an escape shrinks to
  // one byte, so writing stays behind reading.
  end = ut_decode_quoted(inPlace, inPlace);
  EXPECT_STREQ(inPlace, "x\ty");
}

// A nonzero result is the character to put after a backslash; 0 means the character is written
// plainly. The control bytes 1 and 3 return themselves, so they get a backslash in front but no
// letter.
TEST(ConfigLex, EscapeLetters) {
  EXPECT_EQ(ut_escape_letter('\t'), 't');
  EXPECT_EQ(ut_escape_letter('\n'), 'n');
  EXPECT_EQ(ut_escape_letter(7), 'a');
  EXPECT_EQ(ut_escape_letter(13), 'r');
  EXPECT_EQ(ut_escape_letter('"'), '"');
  EXPECT_EQ(ut_escape_letter('\\'), '\\');
  EXPECT_EQ(ut_escape_letter('\''), '\'');
  EXPECT_EQ(ut_escape_letter(1), 1);
  EXPECT_EQ(ut_escape_letter(3), 3);
  EXPECT_EQ(ut_escape_letter(4), 0);
  EXPECT_EQ(ut_escape_letter('a'), 0);
}

TEST(ConfigLex, QuoteEscapedRoundTrip) {
  EXPECT_EQ(take(ut_quote_escaped("a\tb\n\"c\\")), "\"a\\tb\\n\\\"c\\\\\"");
  // Byte 1 is written as a backslash and the raw byte. The decoder drops the backslash of an
  // escape it does not know, which restores the byte.
  EXPECT_EQ(take(ut_quote_escaped("\x01")), "\"\\\x01\"");
  EXPECT_EQ(ut_quote_escaped(nullptr), nullptr);
  // Every byte value survives encoding and decoding.
  std::string all;
  // Zero is left out because it would end the C string handed to the encoder.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  char *quoted = ut_quote_escaped(all.c_str());
  // One byte more than the text leaves room for the terminator; the resize below then cuts to the
  // decoded length.
  std::string decoded(all.size() + 1, '\0');
  char *end = ut_decode_quoted(&decoded[0], quoted);
  decoded.resize(static_cast<size_t>(end - &decoded[0]));
  EXPECT_EQ(decoded, all);
  gen_free_hook(quoted);
}

}  // namespace

