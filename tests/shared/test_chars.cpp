// Character classes, token classes, tokenizers, wildcard match and hashes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/indgen_chars.h"
#include "support/alloc_count.h"

namespace {

// Nothing in this unit allocates: every test ends with no block handed out.
class Chars : public h7ftest::AllocCheckedTest {
 protected:
  // The count is checked with EXPECT, not ASSERT, because a fatal failure would return from here
  // and skip the base class's TearDown.
  void TearDown() override {
    EXPECT_EQ(alloc().allocations(), 0);
    h7ftest::AllocCheckedTest::TearDown();
  }
};

// Each row goes through all eight queries, since the answers do not follow from one another. '_'
// has word class 0 yet is not a word character, '\r' and '\f' count as space but get word class 3,
// and '\v' is no space at all, unlike in the C library. The argument may be a plain signed char or
// wider: -23 has the low 8 bits 0xE9, so its row equals that of 0xE9.
TEST_F(Chars, ClassesOfNotableCharacters) {
  struct Case {
    int c;
    bool space, alnum, upper, blank, word;
    int word_class, blank_class, op_class;
  } cases[] = {
      {'\t', true, false, false, true, false, 2, 2, 0},
      {'\n', true, false, false, false, false, 2, 2, 0},
      {'\v', false, false, false, false, false, 3, 0, 0},
      {'\f', true, false, false, false, false, 3, 0, 0},
      {'\r', true, false, false, false, false, 3, 0, 0},
      {'\b', false, false, false, false, false, 3, 0, 0},
      {' ', true, false, false, true, false, 2, 2, 0},
      {'\0', false, false, false, false, false, -1, 0, 0},
      {'a', false, true, false, false, true, 0, 0, 0},
      {'Z', false, true, true, false, true, 0, 0, 0},
      {'5', false, true, false, false, true, 0, 0, 0},
      {'$', false, false, false, false, true, 0, 0, 0},
      {'_', false, false, false, false, false, 0, 0, 0},
      {'@', false, false, false, false, false, 3, 0, 0},
      {'[', false, false, false, false, false, 3, 0, 0},
      {0xE9, false, false, false, false, true, 0, 0, 0},
      {-23, false, false, false, false, true, 0, 0, 0},
      {0x7F, false, false, false, false, false, 3, 0, 0},
      {0x109, true, false, false, true, false, 2, 2, 0},  // low 8 bits: tab
      {0x141, false, true, true, false, true, 0, 0, 0},   // low 8 bits: 'A'
      {'!', false, false, false, false, false, 3, 0, 9},
      {'&', false, false, false, false, false, 3, 0, 9},
      {'*', false, false, false, false, false, 3, 0, 9},
      {'+', false, false, false, false, false, 3, 0, 9},
      {'-', false, false, false, false, false, 3, 0, 9},
      {'/', false, false, false, false, false, 3, 0, 9},
      {':', false, false, false, false, false, 3, 0, 9},
      {'<', false, false, false, false, false, 3, 0, 9},
      {'=', false, false, false, false, false, 3, 0, 9},
      {'>', false, false, false, false, false, 3, 0, 9},
      {'|', false, false, false, false, false, 3, 0, 9},
      {'%', false, false, false, false, false, 3, 0, 0},
      {'^', false, false, false, false, false, 3, 0, 0},
  };
  for (auto &c : cases) {
    // The expectations below do not print the character, so the trace adds its code to a failure
    // message.
    SCOPED_TRACE(c.c);
    EXPECT_EQ(gen_isspace(c.c), c.space);
    EXPECT_EQ(gen_isalnum(c.c), c.alnum);
    EXPECT_EQ(gen_isupper(c.c), c.upper);
    EXPECT_EQ(gen_isblank(c.c), c.blank);
    EXPECT_EQ(gen_is_word_char(c.c), c.word);
    EXPECT_EQ(gen_char_word_class(c.c), c.word_class);
    EXPECT_EQ(gen_char_blank_class(c.c), c.blank_class);
    EXPECT_EQ(gen_char_operator_class(c.c), c.op_class);
  }
  // Word characters are exactly letters, digits, '$' and the high bytes.
  for (int b = 0; b < 256; ++b) {
    bool expect = b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') ||
                  (b >= 'A' && b <= 'Z') || b == '$';
    EXPECT_EQ(gen_is_word_char(b), expect) << b;
  }
}

TEST_F(Chars, SeparatorPathAndTextClasses) {
  struct Sep {
    int c;
    // The rows pin both edges of the range that is not a separator: 32 and 127 are separators, 33
    // and 126 are not. The value is not cut to 8 bits here, unlike in the class queries above: 300
    // has the low byte 44, which is ',', and ',' is expected false while 300 is expected true.
    bool expect;
  } seps[] = {{';', true}, {-5, true},   {0, true},    {32, true},  {33, false}, {'a', false},
              {126, false}, {127, true}, {255, true}, {300, true}, {',', false}};
  for (auto &s : seps) EXPECT_EQ(gen_is_separator_char(s.c), s.expect) << s.c;

  EXPECT_TRUE(gen_is_path_separator('/'));
  EXPECT_TRUE(gen_is_path_separator('\\'));
  EXPECT_FALSE(gen_is_path_separator(':'));

  EXPECT_TRUE(gen_is_blank_string(""));
  EXPECT_TRUE(gen_is_blank_string(" \t "));
  // A NULL text is not blank although an empty one is, so callers cannot treat the two alike. The
  // newline below also makes a text non-blank, even though it shares word class 2 with space and
  // tab.
  EXPECT_FALSE(gen_is_blank_string(nullptr));
  EXPECT_FALSE(gen_is_blank_string(" \n"));
  EXPECT_FALSE(gen_is_blank_string(" x"));

  // A hex escape runs on for as long as hex digits follow. The 't' ends "\xBF" here; a text
  // starting with a letter from a to f would be swallowed into the escape.
  EXPECT_EQ(gen_utf8_bom_length("\xEF\xBB\xBFtext"), 3);
  EXPECT_EQ(gen_utf8_bom_length("\xEF\xBB"), 0);
  EXPECT_EQ(gen_utf8_bom_length("\xEF\xBB\xBE"), 0);
  EXPECT_EQ(gen_utf8_bom_length(""), 0);
  EXPECT_EQ(gen_utf8_bom_length(nullptr), 0);
}

// The number beside a row is the place of its rule in the order, and the first rule that fits
// decides. With escapes on, an 'n' after a backslash gives 8 before the word rule is reached; with
// escapes off the same three characters give 1. Likewise '/' after '*' gives 10 with comments on
// and 13 with them off. An opening bracket also colours an otherwise unclassed character behind
// it: '.' after '{' gives 6, but after a space 13.
TEST_F(Chars, TokenClassFollowsTheFirstRuleThatApplies) {
  struct Case {
    char prev, cur, next;
    bool escapes, comments;
    int expect;
  } cases[] = {
      {'a', '\0', 'b', true, true, 0},     // 1 end
      {' ', '\\', 'n', true, false, 8},    // 2 escape itself
      {'\\', 'n', ' ', true, false, 8},    //   escaped character
      {' ', '\\', 'n', false, false, 13},  //   escapes off
      {'\\', 'n', ' ', false, false, 1},
      {' ', 'x', ' ', false, false, 1},    // 3 word
      {' ', '\xE9', ' ', false, false, 1},
      {'a', '\t', 'b', false, false, 2},   // 4 blank
      {'a', '\n', 'b', false, false, 2},
      {'a', '\r', 'b', false, false, 13},
      {'a', '-', 'b', false, true, 9},     // 5 minus
      {'*', '/', 'a', false, true, 10},    // 6 slash
      {'*', '/', 'a', false, false, 13},
      {'a', '/', '/', false, true, 10},
      {'/', '/', 'a', false, true, 10},
      {'a', '/', '*', false, true, 10},
      {'a', '/', 'b', false, true, 13},
      {'/', '*', 'a', false, true, 10},    // 7 star
      {'a', '*', '/', false, true, 10},
      {'*', '*', '*', false, true, 13},
      {'/', '*', 'a', false, false, 13},
      {'a', '\'', 'b', false, false, 1},   // 8 apostrophe
      {' ', '\'', 'b', false, false, 13},
      {'a', '\'', ' ', false, false, 13},
      {' ', '_', ' ', false, false, 1},    // 9 underscore
      {' ', ';', ' ', false, false, 3},    // 10
      {' ', ',', ' ', false, false, 4},    // 11
      {' ', '(', ')', false, false, 12},   // 12
      {' ', '(', 'a', false, false, 5},
      {'(', ')', ' ', false, false, 12},   // 13
      {'(', '+', ' ', false, false, 5},
      {' ', ')', ' ', false, false, 13},
      {' ', '{', '}', false, false, 12},   // 14
      {' ', '{', 'x', false, false, 6},
      {'{', '}', ' ', false, false, 12},   // 15
      {'{', '.', ' ', false, false, 6},
      {' ', '[', ']', false, false, 12},   // 16
      {' ', '[', '0', false, false, 7},
      {'[', ']', ' ', false, false, 12},   // 17
      {'[', '#', ' ', false, false, 7},
      {' ', '#', ' ', false, false, 13},   // 18
      {' ', '.', ' ', false, false, 13},
  };
  for (auto &c : cases) {
    EXPECT_EQ(gen_char_token_class(c.prev, c.cur, c.next, c.escapes, c.comments), c.expect)
        << "'" << c.prev << "' '" << c.cur << "' '" << c.next << "' esc=" << c.escapes
        << " com=" << c.comments;
  }
}

// Collects the tokens of a text by feeding the rest pointer of one call into the next, with
// gen_strsep if sep is set and gen_strtok otherwise. It stops at a NULL token or a NULL rest.
std::vector<std::string> tokens(const char *input, const char *set, bool sep) {
  // The tokenizers write terminators into their text, so they get a writable copy. The extra 1
  // takes in the closing '\0', without which they would run past the buffer.
  std::vector<char> buffer(input, input + std::strlen(input) + 1);
  std::vector<std::string> out;
  char *cursor = buffer.data();
  // The guard ends the loop after 100 tokens, so a tokenizer that makes no progress fails the
  // comparison instead of hanging the test.
  for (int guard = 0; cursor && guard < 100; ++guard) {
    // Seeded with a value that is neither NULL nor a usable address: if a call returned a token
    // without writing rest, a NULL seed would pass for a normal end of text.
    char *rest = reinterpret_cast<char *>(1);
    char *tok = sep ? gen_strsep(cursor, set, &rest) : gen_strtok(cursor, set, &rest);
    if (!tok) break;
    // The token is copied into a string here, as it points into the local buffer.
    out.push_back(tok);
    cursor = rest;
  }
  return out;
}

using Words = std::vector<std::string>;

// gen_strtok skips runs of separators, while gen_strsep returns an empty field between two of
// them. An empty field at the very end is dropped by gen_strsep, because an empty text yields
// NULL: ",,," gives three fields, not four. An empty set also differs: gen_strtok returns the
// whole text, gen_strsep nothing.
TEST_F(Chars, TokenizersSplitInPlace) {
  struct Case {
    const char *text, *set;
    Words strtok, strsep;
  } cases[] = {
      {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
      {",,,", ",", {}, {"", "", ""}},
      {"", ",", {}, {}},
      {"  one two  ", " ", {"one", "two"}, {"", "", "one", "two", ""}},
      {"a;b, c", ";, ", {"a", "b", "c"}, {"a", "b", "", "c"}},
      {"k=v:w", "=:", {"k", "v", "w"}, {"k", "v", "w"}},
      {"whole text", "", {"whole text"}, {}},
      {"", "", {}, {}},
  };
  for (auto &c : cases) {
    EXPECT_EQ(tokens(c.text, c.set, false), c.strtok) << "strtok '" << c.text << "' by '" << c.set << "'";
    EXPECT_EQ(tokens(c.text, c.set, true), c.strsep) << "strsep '" << c.text << "' by '" << c.set << "'";
  }
}

TEST_F(Chars, TokenizersRestPointer) {
  char text[] = ",,ab,cd";
  char *rest = nullptr;
  char *tok = gen_strtok(text, ",", &rest);
  ASSERT_NE(tok, nullptr);
  // Two leading commas are skipped, so "ab" starts at 2; the comma at 4 becomes the terminator and
  // rest points just behind it, at 5.
  EXPECT_EQ(tok, text + 2);
  EXPECT_EQ(rest, text + 5);
  EXPECT_EQ(text[4], '\0');
  tok = gen_strtok(rest, ",", &rest);
  EXPECT_STREQ(tok, "cd");
  EXPECT_EQ(rest, nullptr) << "the token ran to the end";

  char only[] = ",,";
  // From here on rest is set to a known non-NULL pointer before a call, so that a NULL written by
  // the call can be told from a rest left untouched.
  rest = text;
  EXPECT_EQ(gen_strtok(only, ",", &rest), nullptr);
  EXPECT_EQ(rest, nullptr);

  char whole[] = "abc";
  rest = text;
  EXPECT_EQ(gen_strtok(whole, "", &rest), whole);
  EXPECT_EQ(rest, nullptr);
  rest = text;
  EXPECT_EQ(gen_strtok(nullptr, ",", &rest), nullptr);
  EXPECT_EQ(rest, text) << "rest not written for a NULL text";

  rest = text;
  EXPECT_EQ(gen_strsep(whole, "", &rest), nullptr);
  EXPECT_EQ(rest, nullptr);
  char empty[] = "";
  rest = text;
  EXPECT_EQ(gen_strsep(empty, ",", &rest), nullptr);
  EXPECT_EQ(rest, text) << "rest not written for an empty text";
  EXPECT_EQ(gen_strsep(nullptr, ",", &rest), nullptr);
  EXPECT_EQ(rest, text) << "rest not written for a NULL text";
  char field[] = ",x";
  // The separator stands at position 0, so the token is the empty string at the start of field
  // itself, its comma overwritten by '\0'.
  EXPECT_EQ(gen_strsep(field, ",", nullptr), field) << "rest may be NULL";
  EXPECT_STREQ(field, "");
}

// The pattern ends at its '\0', but the text ends at the counted length. A negative length matches
// nothing, not even "*". '[' and '{' differ just in bit 0x20, as the two cases of a letter do, so
// that row catches folding done without a letter check.
TEST_F(Chars, WildcardMatch) {
  struct Case {
    const char *pattern, *text;
    int length;
    bool case_sensitive, expect;
  } cases[] = {
      {"a*", "abc", 3, true, true},
      {"a?c", "abc", 3, true, true},
      {"*c", "abd", 3, true, false},
      {"ABC", "abc", 3, false, true},
      {"ABC", "abc", 3, true, false},
      {"*", "anything", 8, true, true},
      {"*", "", 0, true, true},
      {"a*", "ab", 1, true, true},      // only the first character counts
      {"ab", "abc", 2, true, true},
      {"ab", "abc", 3, true, false},
      {"abc", "ab", 2, true, false},
      {"*", "*x", 2, true, false},      // the '*' is taken as the literal '*'
      {"**", "*x", 2, true, true},
      {"?", "?x", 1, true, true},
      {"a*", "a*", 1, true, true},      // nothing past the counted length is read
      {"*.txt", "notes.txt", 9, true, true},
      {"*.TXT", "notes.txt", 9, false, true},
      {"*.txt", "notes.txt.bak", 13, true, false},
      {"*a*b", "xxaxxb", 6, true, true},
      {"*a*b", "xxbxxa", 6, true, false},
      {"a?", "a", 1, true, false},
      {"", "", 0, true, true},
      {"", "a", 1, true, false},
      {"?*?", "ab", 2, true, true},
      {"[", "{", 1, false, false},       // not a letter: no folding
      {"a", "a", -1, true, false},
      {"*", "x", -1, true, false},
  };
  for (auto &c : cases) {
    EXPECT_EQ(gen_wildcard_match(c.pattern, c.text, c.length, c.case_sensitive), c.expect)
        << c.pattern << " ~ " << c.text << " len " << c.length << " cs " << c.case_sensitive;
  }
  // The two NULLs differ: a NULL pattern does not match, while a NULL text is accepted with length
  // 0.
  EXPECT_FALSE(gen_wildcard_match(nullptr, "x", 1, true));
  EXPECT_TRUE(gen_wildcard_match("*", nullptr, 0, true));
}

// Straight reading of the matching rules, with no pruning: the matcher must
// agree with it on every pattern and text.
bool reference_match(const char *p, const char *t, int len, bool cs) {
  for (; *p; ++p) {
    char pc = *p;
    // With the text used up, only '*' can still match. This also lets the '?' branch below advance
    // without its own length check.
    if (pc != '*' && len <= 0) return false;
    // The literal comparison comes before the wildcard tests, so a '*' or '?' that meets itself in
    // the text uses up that one character. For "**" against "*x" the first star takes the '*' and
    // the second expands over "x"; a single "*" leaves "x" over and fails.
    if (len > 0 && pc == *t) {
      ++t, --len;
      continue;
    }
    bool letter = (pc >= 'a' && pc <= 'z') || (pc >= 'A' && pc <= 'Z');
    // Testing the pattern character alone is enough: if it is a letter, setting bit 0x20 can make
    // the two equal only when the text character is a letter too.
    if (len > 0 && !cs && letter && (pc | 0x20) == (*t | 0x20)) {
      ++t, --len;
      continue;
    }
    if (pc == '?') {
      ++t, --len;
      continue;
    }
    if (pc != '*') return false;
    // Lets the star cover 0 to len characters and matches the remaining pattern against what is
    // left. The recursive call handles the whole remainder, so failure of all splits is final. A
    // negative len skips the loop and gives false.
    for (int k = 0; k <= len; ++k) {
      if (reference_match(p + 1, t + k, len - k, cs)) return true;
    }
    return false;
  }
  return len == 0;
}

// The fixed seed makes the sequence repeatable. Patterns stay within 6 characters and texts within
// 7, because the reference tries each split of each star and its cost grows steeply with their
// number.
TEST_F(Chars, WildcardMatchAgreesWithTheRulesOnRandomInput) {
  std::mt19937 rng(1234);
  const char alphabet[] = "aAb*?";
  for (int round = 0; round < 20000; ++round) {
    std::string pattern, text;
    int plen = static_cast<int>(rng() % 7), tlen = static_cast<int>(rng() % 8);
    for (int i = 0; i < plen; ++i) pattern += alphabet[rng() % 5];
    for (int i = 0; i < tlen; ++i) text += alphabet[rng() % 5];
    // Ranges from 0 to tlen, so the count never exceeds the text but often stops short of its end.
    int length = static_cast<int>(rng() % (tlen + 1));
    bool cs = rng() & 1;
    ASSERT_EQ(gen_wildcard_match(pattern.c_str(), text.c_str(), length, cs),
              reference_match(pattern.c_str(), text.c_str(), length, cs))
        << pattern << " ~ " << text << " len " << length << " cs " << cs;
  }
}

// Every pattern of up to five characters against every text of up to five,
// both case modes, and every counted length.
TEST_F(Chars, WildcardMatchAgreesWithTheRulesOnAllShortInput) {
  // Builds all strings of up to max characters, shortest first, by extending entries of the list
  // while walking it. It uses an index because push_back may move the elements and would
  // invalidate an iterator. Strings of full length are kept but not extended, which ends the loop.
  auto all = [](const char *alphabet, int max) {
    std::vector<std::string> out = {""};
    for (size_t from = 0; from < out.size(); ++from) {
      if (static_cast<int>(out[from].size()) == max) continue;
      for (const char *a = alphabet; *a; ++a) out.push_back(out[from] + *a);
    }
    return out;
  };
  // The letters have opposite case in the two alphabets, so they match only when case is ignored.
  // This gives 1365 patterns and 364 texts, about 5.5 million comparisons over all lengths and
  // both modes.
  const auto patterns = all("aB*?", 5), texts = all("Ab*", 5);
  for (const auto &pattern : patterns) {
    for (const auto &text : texts) {
      for (int length = 0; length <= static_cast<int>(text.size()); ++length) {
        for (bool cs : {true, false}) {
          ASSERT_EQ(gen_wildcard_match(pattern.c_str(), text.c_str(), length, cs),
                    reference_match(pattern.c_str(), text.c_str(), length, cs))
              << pattern << " ~ " << text << " len " << length << " cs " << cs;
        }
      }
    }
  }
}

// Trying every expansion of every '*' would take about C(240, 40) steps here;
// a pattern of many stars must still come back (and with the right answer).
TEST_F(Chars, WildcardMatchOfManyStarsComesBack) {
  // The pattern asks for 40 'a's with gaps allowed and a final 'b'. Against 200 'a's all the stars
  // can be placed in a great many ways, and none of them succeeds.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  const std::string as(200, 'a');
  EXPECT_FALSE(gen_wildcard_match(pattern.c_str(), as.c_str(), 200, true));
  const std::string ending_b = as + "b";
  EXPECT_TRUE(gen_wildcard_match(pattern.c_str(), ending_b.c_str(), 201, true));
  EXPECT_FALSE(gen_wildcard_match(pattern.c_str(), ending_b.c_str(), 200, true)) << "b not counted";

  // A matcher that recursed once per star would go 100000 calls deep here.
  const std::string stars(100000, '*');
  EXPECT_TRUE(gen_wildcard_match(stars.c_str(), "xyz", 3, true));
  EXPECT_FALSE(gen_wildcard_match((stars + "q").c_str(), as.c_str(), 200, false));
  // Each '*' meeting a '*' in the text takes it literally and never expands.
  EXPECT_FALSE(gen_wildcard_match("**", std::string(50, '*').c_str(), 50, true));
}

// The expected values are fixed numbers, so any change to either hash shows up here. The two
// functions agree for the nine-character text and differ for the shorter and longer ones in the
// table.
TEST_F(Chars, TableHashes) {
  struct Case {
    const char *text;
    uint32_t hash, padded;
  } cases[] = {
      {"abc", 0x5BA5A69E, 0x6E171B88},
      {"", 0x0, 0x26CDD936},
      {"\xE9t\xFF", 0x79008656, 0x497318E6},  // high bytes are sign-extended
      {"abcdefghi", 0x568A2FC4, 0x568A2FC4},  // nine characters: no sampling, no padding
      {"abcdefghijkl", 0x0D0278BF, 0x3BA07CC1},
      {"Hello, world!", 0x71924FFC, 0x7FBCF3A2},
  };
  for (auto &c : cases) {
    int n = static_cast<int>(std::strlen(c.text));
    EXPECT_EQ(gen_table_hash(c.text, n), c.hash) << c.text;
    EXPECT_EQ(gen_table_hash_padded(c.text, n), c.padded) << c.text;
  }
  // A 12-character text is sampled at 0, 1, 2, 5, 6, 7, 9, 10, 11.
  std::string key = "abcdefghijkl";
  uint32_t base = gen_table_hash(key.c_str(), 12);
  for (int i = 0; i < 12; ++i) {
    std::string changed = key;
    // '#' does not occur in the key, so each replacement is a real change. An equal hash then
    // means the position was not read: "abc#efghijkl" must hash like the original key.
    changed[i] = '#';
    bool sampled = !(i == 3 || i == 4 || i == 8);
    EXPECT_EQ(gen_table_hash(changed.c_str(), 12) != base, sampled) << "position " << i;
  }
  // The length decides what is hashed, not the terminator: with length 0 "abc" counts as empty.
  EXPECT_EQ(gen_table_hash("abc", 0), 0u);
  EXPECT_EQ(gen_table_hash_padded("abc", 0), gen_table_hash_padded("", 0));
}

}  // namespace
