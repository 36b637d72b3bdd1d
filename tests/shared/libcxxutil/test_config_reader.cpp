/*
 * Runs the configuration reader over small files written to a temporary directory and compares the
 * tokens, positions and messages that come out. The usual path is to open a reader once and call
 * nextToken() until it returns null; %define lines are applied on the way and yield no tokens, so
 * later lines see them. Errors are gathered by a MessageCapture, which has to exist before the
 * reading starts. The tests at the end skip the reader and drive simple_preprocessor directly, for
 * include names and conditionals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/message_capture.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_config_reader.h"
#include "shared/libcxxutil/ut_preproc.h"
#include "support/tempdir.h"
#include "support/scoped.h"

namespace {

std::vector<std::string> tokensOf(const std::string &content, bool namesMode,
                                  std::vector<std::string> *positions = nullptr) {
  h7ftest::TempDir dir;
  std::string path = dir.write("t.cfg", content);
  // The first argument makes errors fatal. The second selects names mode, in which a/b and 5K are
  // one token instead of several.
  ut_config_reader reader(false, namesMode, nullptr, nullptr);
  EXPECT_TRUE(reader.open(path.c_str()));
  std::vector<std::string> out;
  while (const char *t = reader.nextToken()) {
    // Tokens are copied because they point into the reader, which is gone when this function
    // returns.
    out.push_back(t);
    if (positions) {
      std::string p = reader.positionText();
      positions->push_back(p.substr(p.rfind(',') + 2));
    }
  }
  return out;
}

using Tokens = std::vector<std::string>;

// Operators such as && and += are one token, but == comes out as two and <= as < and =. A
// backslash before a line feed joins "a" and "b" into one word, while a lone carriage return
// separates them. Without a complete ${name} the dollar sign is an ordinary token.
TEST(ConfigReader, Tokens) {
  const struct {
    const char *text;
    bool names;
    Tokens tokens;
  } cases[] = {
      {"a/b.c", true, {"a/b", ".", "c"}},
      {"5K 0x1F", true, {"5K", "0x1F"}},
      {"5K 0x1F", false, {"5", "K", "0x1F"}},
      {"a/b", false, {"a", "/", "b"}},
      {"&& || ++ -- %= &= *= += -= /= ^= |= == <= =", false,
       {"&&", "||", "++", "--", "%=", "&=", "*=", "+=", "-=", "/=", "^=", "|=", "=", "=", "<", "=", "="}},
      {"x = \"a # b\" # comment", true, {"x", "=", "\"a # b\""}},
      {"x# after", true, {"x"}},
      {"\"esc \\\" q\" next", true, {"\"esc \\\" q\"", "next"}},
      {"\"open string", true, {"\"open string"}},
      {"$x ${ y", true, {"$", "x", "$", "{", "y"}},
      {"a\\\nb", true, {"ab"}},
      {"a\rb\r\nc", true, {"a", "b", "c"}},
      {"last line", true, {"last", "line"}},
  };
  for (const auto &c : cases) {
    h7ftest::MessageCapture capture;
    EXPECT_EQ(tokensOf(c.text, c.names), c.tokens) << c.text;
    // An open string is among these cases, so it too is accepted without a message.
    EXPECT_EQ(capture.joined(), "") << c.text;
  }
}

TEST(ConfigReader, PositionsCountPhysicalLines) {
  std::vector<std::string> positions;
  Tokens t = tokensOf("a \\\n b\nc\n\n%define X 1\nd", true, &positions);
  EXPECT_EQ(t, (Tokens{"a", "b", "c", "d"}));
  EXPECT_EQ(positions, (std::vector<std::string>{"line 1", "line 1", "line 3", "line 6"}));
}

TEST(ConfigReader, MacroFramesAndInlineExpansion) {
  h7ftest::TempDir dir;
  std::string path = dir.write("m.cfg", "%define V 7\n%define T a \"q\\t\" # c\nx = ${V} ${T} ${U}\ns = \"$V ${V} $W ${W}\"\n");
  h7ftest::MessageCapture capture;
  ut_config_reader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  Tokens got;
  while (const char *t = reader.nextToken()) got.push_back(t);
  // ${T} outside a string becomes two tokens, with the comment cut from the definition. The
  // undefined U leaves its bare name. Inside a string $V and ${V} both expand, while the undefined
  // $W stays as written and ${W} loses its braces.
  EXPECT_EQ(got, (Tokens{"x", "=", "7", "a", "\"q\\t\"", "U", "s", "=", "\"7 7 $W W\""}));
  EXPECT_EQ(capture.joined(), "E:macro not defined(U) ...\nE:macro not defined(W) ...");
}

TEST(ConfigReader, InlineExpansionReescapes) {
  h7ftest::TempDir dir;
  std::string path = dir.write("m.cfg", "%define Q say \"hi\"\\x\ns = \"$Q\"\n");
  ut_config_reader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_STREQ(reader.nextToken(), "s");
  EXPECT_STREQ(reader.nextToken(), "=");
  const char *token = reader.nextToken();
  // A value placed inside a string is escaped again: its quotes and its backslash each gain a
  // backslash. Without that the first inner quote would end the string, and unquote() could not
  // give back the defined text.
  EXPECT_STREQ(token, "\"say \\\"hi\\\"\\\\x\"");
  EXPECT_STREQ(reader.unquote(token), "say \"hi\"\\x");
}

TEST(ConfigReader, TokensStayValidAcrossLongExpansions) {
  // A macro whose value is far longer than the room reserved for the line.
  std::string big(40000, 'z');
  h7ftest::TempDir dir;
  std::string path = dir.write("m.cfg", "%define BIG " + big + "\nfirst \"$BIG\" last\n");
  ut_config_reader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  // All three pointers are fetched before the first comparison. The line grows by 40000 characters
  // in between, and that must neither move nor overwrite the text of an earlier token.
  const char *first = reader.nextToken();
  const char *second = reader.nextToken();
  const char *third = reader.nextToken();
  EXPECT_STREQ(first, "first");
  EXPECT_EQ(std::string(second), "\"" + big + "\"");
  EXPECT_STREQ(third, "last");
}

// A chain of macros each using the next one: within the nesting limit the
// chain expands; beyond it the expansion is refused with one error, in both
// the token form and the inline form of strings.
TEST(ConfigReader, MacroChainsNestedTooDeep) {
  // Each macro is defined as the next one, either as ${A1} or as the bare name A1, and the last is
  // "end". A length of 150 thus defines A0 to A150.
  auto chain = [](int length, bool braced) {
    std::string text;
    for (int i = 0; i < length; ++i)
      text += "%define A" + std::to_string(i) + (braced ? " ${A" : " A") + std::to_string(i + 1) +
              (braced ? "}\n" : "\n");
    return text + "%define A" + std::to_string(length) + " end\n";
  };
  // A0 to A199 make up the 200 levels that are expanded, so A200 is the first name refused and
  // remains in the output as text.
  const std::string limit = "macros nested more than 200 deep, \"A200\" not expanded";
  const struct {
    std::string content;
    Tokens tokens;
    std::string message;  // after the position
  } cases[] = {
      {chain(150, true) + "x ${A0}\n", {"x", "end"}, ""},
      {chain(150, false) + "s \"$A0\"\n", {"s", "\"end\""}, ""},
      {chain(50000, true) + "x ${A0}\n", {"x", "A200"}, limit},
      {chain(50000, false) + "s \"$A0\"\n", {"s", "\"A200\""}, limit},
  };
  for (const auto &c : cases) {
    h7ftest::TempDir dir;
    std::string path = dir.write("chain.cfg", c.content);
    h7ftest::MessageCapture capture;
    ut_config_reader reader(false, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(path.c_str()));
    Tokens got;
    while (const char *t = reader.nextToken()) got.push_back(t);
    EXPECT_EQ(got, c.tokens);
    // Every line ends in a line feed and the macro is used on the last one, so the number of line
    // feeds is the line number in the message.
    std::string line = std::to_string(std::count(c.content.begin(), c.content.end(), '\n'));
    EXPECT_EQ(capture.joined(), c.message.empty() ? "" : "E:\"" + path + "\", line " + line + ": error: " + c.message);
  }
}

// Long values used twice by each of a few more macros: the bytes expanded on
// one line are bounded, so memory is not exhausted.
TEST(ConfigReader, ExpandedBytesPerLineAreBounded) {
  std::string text = "%define L0 " + std::string(4000, 'x') + "\n";
  // Every level doubles the one before, so L14 stands for 2^14 = 16384 copies of 4000 bytes, about
  // 65 million bytes if nothing stopped it.
  for (int i = 1; i <= 14; ++i)
    text += "%define L" + std::to_string(i) + " ${L" + std::to_string(i - 1) + "} ${L" + std::to_string(i - 1) + "}\n";
  text += "a ${L14}\n";
  h7ftest::TempDir dir;
  std::string path = dir.write("big.cfg", text);
  h7ftest::MessageCapture capture;
  ut_config_reader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  size_t count = 0, bytes = 0;
  // Refused macros still yield their names as tokens, so the loop goes on past the error and bytes
  // includes those names.
  while (const char *t = reader.nextToken()) {
    ++count;
    bytes += std::strlen(t);
  }
  EXPECT_LT(bytes, 2u << 20);
  // The limit of 1048576 bytes has room for about 262 values of 4000 bytes. More than 200 tokens
  // shows that expansion stops near the limit and not at the first sign of a large macro.
  EXPECT_GT(count, 200u);
  EXPECT_EQ(capture.joined(), "E:\"" + path + "\", line 16: error: macro expansions on one line longer than " +
                                  std::to_string(1u << 20) + " bytes, \"L0\" not expanded");
}

// Lines that each stay within the bounds of one line still add up: the
// expansions of one read are bounded too, and past that bound nothing more
// is expanded (reported once).
TEST(ConfigReader, ExpansionsPerReadAreBounded) {
  // E0 takes 2^16 - 1 expansions, E15 the last of them being empty.
  std::string text;
  for (int i = 0; i < 15; ++i)
    text += "%define E" + std::to_string(i) + " ${E" + std::to_string(i + 1) + "}${E" + std::to_string(i + 1) + "}\n";
  text += "%define E15\n";
  for (int i = 0; i < 8; ++i) text += "a${E0}b\n";
  h7ftest::TempDir dir;
  std::string path = dir.write("many.cfg", text);
  h7ftest::MessageCapture capture;
  ut_config_reader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  std::vector<std::string> tokens;
  while (const char *t = reader.nextToken()) tokens.push_back(t);
  // 65535 per line: the seventh line reaches 400000 and keeps the names it
  // could not expand, the eighth expands nothing.
  ASSERT_EQ(tokens.size(), 24u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(tokens[i], i % 2 ? "b" : "a");
  // Six lines use 393210 expansions, leaving 6790. E0 to E3 take 4 and the first E4 4095, so 2691
  // remain; the second E4 goes down through E5, E6, E7, E8 and E9 until the count reaches 0 at the
  // second E9. Its two E10 are refused, then the second halves still waiting further up: E8, E6,
  // E3, E2 and E1.
  EXPECT_EQ(Tokens(tokens.begin() + 12, tokens.end()),
            (Tokens{"a", "E10", "E10", "E8", "E6", "E3", "E2", "E1", "b", "a", "E0", "b"}));
  // The eighth line refuses E0 as well, yet the count stays at one error for the whole read.
  EXPECT_EQ(reader.errorCount(), 1u);
  EXPECT_EQ(capture.joined(), "E:\"" + path + "\", line 23: error: more than " +
                                  std::to_string(ut_config_reader::kMaxExpansionsPerRead) +
                                  " macro expansions in one read, \"E10\" not expanded");

  // The bytes likewise: L8 expands 256 values of 4000 bytes, within one
  // line's bound; the fifth line passes the bound of the read (4 MiB).
  text = "%define L0 " + std::string(4000, 'x') + "\n";
  for (int i = 1; i <= 8; ++i)
    text += "%define L" + std::to_string(i) + " ${L" + std::to_string(i - 1) + "} ${L" + std::to_string(i - 1) + "}\n";
  for (int i = 0; i < 6; ++i) text += "${L8}\n";
  path = dir.write("big.cfg", text);
  // The message of the first reader has to go, since the comparison below covers everything
  // captured.
  capture.clear();
  ut_config_reader big(false, true, nullptr, nullptr);
  ASSERT_TRUE(big.open(path.c_str()));
  size_t bytes = 0;
  tokens.clear();
  while (const char *t = big.nextToken()) {
    bytes += std::strlen(t);
    // Expanded values begin with x, so what is kept here are the names that were refused.
    if (t[0] != 'x') tokens.push_back(t);
  }
  // EXPECT_LE binds its arguments by reference. The braces create a temporary, so the constant
  // itself needs no definition in memory.
  EXPECT_LE(bytes, uint64_t{ut_config_reader::kMaxExpansionBytesPerRead});
  // Four whole lines give 4 * 256 * 4000 = 4096000 bytes. The sum must exceed that, so the fifth
  // line was expanded in part before the bound stopped it.
  EXPECT_GT(bytes, 4 * 256 * 4000u);
  // The last line expands only the short values that still fit, so it ends
  // on a name left unexpanded.
  EXPECT_EQ(tokens.back(), "L7");
  EXPECT_EQ(big.errorCount(), 1u);
  EXPECT_EQ(capture.joined(), "E:\"" + path + "\", line 14: error: macro expansions in one read longer than " +
                                  std::to_string(ut_config_reader::kMaxExpansionBytesPerRead) +
                                  " bytes, \"L0\" not expanded");
}

TEST(ConfigReader, AcceptExpectAndFriends) {
  h7ftest::TempDir dir;
  std::string path = dir.write("a.cfg", "}} , x 12 y;z rest of  line\nafter\n");
  h7ftest::MessageCapture capture;
  ut_config_reader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_TRUE(reader.accept("}"));
  // The result tells which argument matched, counted from 1, so 2 stands for the closing brace.
  // The match is consumed.
  EXPECT_EQ(reader.acceptEither(",", "}"), 2);
  // The Unless forms return null when the next token is the named one, and leave it in place; that
  // is why accept(",") still finds the comma.
  EXPECT_EQ(reader.nextTokenUnless(","), nullptr);
  EXPECT_TRUE(reader.accept(","));
  EXPECT_EQ(reader.nextTokenUnlessEither("y", "x"), nullptr);
  EXPECT_TRUE(reader.expect("x"));
  EXPECT_EQ(reader.expectNumber(), 12u);
  // Reading stops before the semicolon, which the next call then takes.
  EXPECT_STREQ(reader.readUntil(";"), "y");
  EXPECT_TRUE(reader.accept(";"));
  EXPECT_EQ(reader.readUntilUnless(";", "z"), nullptr);
  EXPECT_STREQ(reader.nextToken(), "z");
  // The blank before the text is dropped, but the two blanks inside it are kept, since the line is
  // returned as text and not as tokens.
  EXPECT_STREQ(reader.restOfLine(), "rest of  line");
  EXPECT_TRUE(reader.atEndOfLine());
  // A failed expect() consumes the token it found. The next call therefore meets the end of the
  // source, reports its own error and returns 0.
  EXPECT_FALSE(reader.expect("before"));
  EXPECT_EQ(reader.expectNumber(), 0u);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.nextToken(), nullptr);
  std::string expected = "E:\"" + path + "\", line 2: error: expected \"before\", got \"after\"\n" +
                         "E:\"" + path + "\", At end of source: error: expected a number, got \"\"";
  EXPECT_EQ(capture.joined(), expected);
  // A pointer that did not come from the reader gives null, although the text itself is well
  // quoted.
  EXPECT_EQ(reader.unquote("\"not the last token\""), nullptr);
}

TEST(ConfigReader, MissingIncludeEndsTheRequestThenGoesOn) {
  h7ftest::TempDir dir;
  std::string path = dir.write("m.cfg", "a\n%include \"none.cfg\"\nb\n");
  h7ftest::MessageCapture capture;
  ut_config_reader reader(false, true, nullptr, nullptr);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_STREQ(reader.nextToken(), "a");
  // Null does not always mean the end: a failed include ends this one request, and the next call
  // goes on after the directive. A caller that must tell the two apart has errorCount().
  EXPECT_EQ(reader.nextToken(), nullptr);
  EXPECT_STREQ(reader.nextToken(), "b");
  EXPECT_EQ(reader.nextToken(), nullptr);
  EXPECT_EQ(capture.joined(), "E:\"" + path + "\", line 2: error: could not open \"" + dir.file("none.cfg") + "\" ");
  EXPECT_EQ(reader.errorCount(), 1u);
}

TEST(ConfigReader, FatalErrorsEndTheProcess) {
  // With errors fatal the message is plain and the exit hook ends the program.
  h7ftest::TempDir dir;
  std::string path = dir.write("m.cfg", "x\n");
  // The variable is static so that the lambda can set it without a capture; a lambda with a
  // capture would not convert to a plain function pointer. The assignment below resets it if the
  // test runs again in the same process.
  static int exitCode;
  exitCode = -1;
  h7ftest::MessageCapture capture;
  {
    // This hook returns instead of ending the process, so expect() comes back and the checks after
    // the block can run.
    h7ftest::ScopedValue<gen_exit_fn> exitHook(gen_exit_hook, [](int code) { exitCode = code; });
    ut_config_reader reader(true, true, nullptr, nullptr);
    ASSERT_TRUE(reader.open(path.c_str()));
    reader.expect("y");
  }
  EXPECT_EQ(exitCode, 1);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].code, 6u);
  EXPECT_EQ(capture.messages()[0].text, "\"" + path + "\", line 1: error: expected \"y\", got \"x\"");
}

TEST(ConfigReader, OpenOnlyOnce) {
  h7ftest::TempDir dir;
  std::string path = dir.write("m.cfg", "x\n");
  ut_config_reader reader(false, true, nullptr, nullptr);
  EXPECT_TRUE(reader.open(path.c_str()));
  EXPECT_FALSE(reader.open(path.c_str()));
  // The refused second call leaves the open file alone: the depth is still 1.
  EXPECT_EQ(reader.includeDepth(), 1);
  // A failed open counts as the one call too.
  ut_config_reader failed(false, true, nullptr, nullptr);
  EXPECT_FALSE(failed.open(dir.file("none").c_str()));
  EXPECT_FALSE(failed.open(path.c_str()));
}

// Include names expanded by the preprocessor.
TEST(ConfigPreprocessor, IncludeNameExpansion) {
  ut_macro_table outer;
  outer.define("__DIR__", "/here");
  outer.define("SUB", "${LEAF}/x");
  outer.define("LEAF", "leaf");
  outer.define("SELF", "a${SELF}");
  outer.define("__TARGET_DIR__", "/tgt");
  outer.define("__TARVO_TARGET_DIR__", "/ttgt");
  // Values are expanded again: ${SUB}/y becomes ${LEAF}/x/y and then leaf/x/y. A name that is not
  // defined stays as written, without a message. The retired directory names are replaced by a
  // warning text although the table does not define them. SELF is replaced once, and the ${SELF}
  // inside its value is then left with an error.
  const struct {
    const char *in;
    const char *out;
    const char *messages;
  } cases[] = {
      {"${__DIR__}/f.odb", "/here/f.odb", ""},
      {"${SUB}/y", "leaf/x/y", ""},
      {"${NONE}/y", "${NONE}/y", ""},
      {"${__TARVO_DIR__}/f", "TARVO_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/f", ""},
      {"${_TARVO_DIR}/f", "TARVO_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/f", ""},
      {"${__TARVO_DEFAULTS_DIR__}/f", "MACRO_TARVO_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS/f", ""},
      {"${__TARVO_TARGET_DIR__}/f", "/ttgt/f", ""},
      {"${__TARGET_DIR__}/f", "/tgt/f", ""},
      {"${SELF}", "a${SELF}", "E:macro recursion detected for: \"SELF\""},
      {"plain.odb", "plain.odb", ""},
  };
  for (const auto &c : cases) {
    h7ftest::MessageCapture capture;
    simple_preprocessor pre('%', &outer, nullptr);
    // The argument is handed over with its ownership, hence the copy from gen_strdup; just the
    // returned string is freed here.
    char *out = pre.expandIncludeName(gen_strdup(c.in));
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_EQ(capture.joined(), c.messages) << c.in;
    gen_free_hook(out);
  }
}

// Many names that each refer to themselves: every one is reported once and
// left as written, and the expansion ends.
TEST(ConfigPreprocessor, IncludeNameWithManySelfReferences) {
  ut_macro_table outer;
  std::string in, messages;
  for (int i = 0; i < 40; ++i) {
    std::string name = "S" + std::to_string(i);
    outer.define(name.c_str(), ("${" + name + "}").c_str());
    in += "${" + name + "}";
    // The line feed goes between messages and not before the first, to match the way the capture
    // joins them.
    messages += (i ? "\n" : "") + std::string("E:macro recursion detected for: \"") + name + "\"";
  }
  h7ftest::MessageCapture capture;
  simple_preprocessor pre('%', &outer, nullptr);
  char *out = pre.expandIncludeName(gen_strdup(in.c_str()));
  EXPECT_EQ(std::string(out), in);
  EXPECT_EQ(capture.joined(), messages);
  gen_free_hook(out);
}

TEST(ConfigPreprocessor, ReplaceAll) {
  // The string passed in belongs to the function from here on, so t has to take the result. The
  // replacement contains the search text, yet each X is replaced once: inserted text is not
  // searched again.
  char *t = ut_replace_all(gen_strdup("aXbXc"), "X", "XX");
  EXPECT_STREQ(t, "aXXbXXc");
  // A null replacement changes nothing, whereas an empty one deletes the matches.
  t = ut_replace_all(t, "XX", nullptr);
  EXPECT_STREQ(t, "aXXbXXc");
  t = ut_replace_all(t, "XX", "");
  EXPECT_STREQ(t, "abc");
  gen_free_hook(t);
  EXPECT_EQ(ut_replace_all(nullptr, "a", "b"), nullptr);
}

TEST(ConfigPreprocessor, ConditionalsAndLookupChain) {
  h7ftest::MessageCapture capture;
  ut_macro_table outer;
  outer.define("O", "outer");
  simple_preprocessor pre('%', &outer, nullptr);
  EXPECT_TRUE(pre.handleDirective("%define O own"));
  // The preprocessor's own definitions hide those of the outer table. %undef removes just the own
  // one, and so the outer value shows again.
  EXPECT_STREQ(pre.lookup("O", false), "own");
  EXPECT_TRUE(pre.handleDirective("%undef O"));
  EXPECT_STREQ(pre.lookup("O", false), "outer");
  // Text that does not start with the directive character is refused and reported.
  EXPECT_FALSE(pre.handleDirective("define x"));
  EXPECT_TRUE(pre.handleDirective("%if 0"));
  EXPECT_TRUE(pre.isSkipping());
  // An include is recorded even while lines are being skipped. handleDirective() opens nothing; it
  // leaves the name and a pending flag, and the caller has to look at isSkipping() too.
  EXPECT_TRUE(pre.handleDirective("%include \"x\""));
  EXPECT_TRUE(pre.includePending());
  EXPECT_STREQ(pre.includeName(), "x");
  // The new branch ends the skipping and also clears the pending include from the branch before
  // it.
  EXPECT_TRUE(pre.handleDirective("%elif 1"));
  EXPECT_FALSE(pre.isSkipping());
  EXPECT_FALSE(pre.includePending());
  EXPECT_TRUE(pre.handleDirective("%endif"));
  EXPECT_FALSE(pre.isSkipping());
  EXPECT_EQ(capture.joined(), "E:illegal directive: \"define x\"");
}

}  // namespace

