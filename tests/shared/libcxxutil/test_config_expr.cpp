#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/message_capture.h"
#include "shared/libcxxutil/ut_expr.h"

namespace {

// A client with a fixed macro set that records every lookup and call.
class TableClient : public ut_simple_integer_evaluator_client_interface {
 public:
  std::map<std::string, std::string> macros;
  std::vector<std::string> lookups;
  std::vector<std::string> calls;

  const char *lookupValue(const char *name, bool skip) override {
    lookups.push_back(name);
    auto it = macros.find(name);
    if (it != macros.end()) return it->second.c_str();
    if (!skip) gen_error("macro not defined(%s) ...", name);
    return nullptr;
  }
  uint64_t callFunction(const char *name, int count, const char **arguments, bool skip) override {
    std::string call = std::string(name) + "(";
    for (int i = 0; i < count; ++i) call += (i ? "|" : "") + std::string(arguments[i]);
    call += skip ? ")s" : ")";
    calls.push_back(call);
    return static_cast<uint64_t>(count);
  }
};

struct ExprCase {
  const char *text;
  uint64_t value;
  const char *messages;  // joined "E:" lines
};

TEST(ConfigExpr, PrecedenceGroupingAndValues) {
  const ExprCase cases[] = {
      {"2+3*4", 14, ""},
      {"(2+3)*4", 20, ""},
      {"10-3-2", 9, ""},       // operators of one level group to the right
      {"10-3+2", 5, ""},
      {"8>>1>>1", 8, ""},
      {"1<2<3", 0, ""},        // 1<(2<3)
      {"-2*3", 0xFFFFFFFFFFFFFFFAull, ""},
      {"-1>0", 1, ""},         // unsigned comparison
      {"1<<64", 1, ""},        // shift count modulo 64
      {"1<<63>>63", 1, ""},
      {"4K", 4096, ""},
      {"1G", 1073741824, ""},
      {"2M", 2097152, ""},
      {"0x10", 16, ""},
      {"010", 8, ""},
      {"!0", 1, ""},
      {"!5", 0, ""},
      {"!0+1", 2, ""},         // ! binds its operand at level 14
      {"3==3", 1, ""},
      {"3!=3", 0, ""},
      {"2<=2", 1, ""},
      {"3>=4", 0, ""},
      {"5>4", 1, ""},
      {"6&3", 2, ""},
      {"6|3", 7, ""},
      {"6^3", 5, ""},
      {"1&&2", 1, ""},
      {"0||0", 0, ""},
      {"1,2", 2, ""},
      {"1 ? 5 : 6", 5, ""},
      {"0 ? 5 : 6", 6, ""},
      {"0 ? 1 : 0 ? 2 : 3", 3, ""},
      {"1 == 1 && 2 > 1", 1, ""},
      {"1 | 2 ^ 3 & 1", 3, ""},
      {"  7  ", 7, ""},
      {"1) 2", 1, ""},
      {"1 : 2", 1, ""},
      {"1 2", 0, "E:parse error: near: \"1 2\""},
      {"7/2", 0, "E:parse error: near: \"7/2\""},
      {"4k", 0, "E:parse error: near: \"4k\""},
      {"1 = 1", 0, "E:parse error: near: \"1 = 1\""},
      {"", 0, "E:parse error: near: \"\""},
      {"1 +", 1, "E:parse error: near: \"\""},
      {"(1", 0, "E:parse error: near: \"(1\""},
      {"\"s\"", 0, "E:parse error: near: \"\"s\"\""},
  };
  for (const ExprCase &c : cases) {
    h7ftest::MessageCapture capture;
    TableClient client;
    ut_simple_integer_evaluator evaluator(&client);
    EXPECT_EQ(evaluator.evaluate(c.text, false), c.value) << c.text;
    EXPECT_EQ(capture.joined(), c.messages) << c.text;
  }
}

TEST(ConfigExpr, MacrosAndRecursion) {
  h7ftest::MessageCapture capture;
  TableClient client;
  client.macros = {{"N", "5"}, {"S", "4K"}, {"E", "N*2"}, {"A", "B+1"}, {"B", "A+1"},
                   {"EMPTY", ""}, {"T", "3) junk"}};
  ut_simple_integer_evaluator evaluator(&client);
  EXPECT_EQ(evaluator.evaluate("N+1", false), 6u);
  EXPECT_EQ(evaluator.evaluate("S", false), 4096u);
  EXPECT_EQ(evaluator.evaluate("E+1", false), 11u);
  EXPECT_EQ(evaluator.evaluate("EMPTY", false), 0u);
  EXPECT_EQ(evaluator.evaluate("T", false), 3u);  // text after the expression is ignored
  EXPECT_EQ(capture.joined(), "");
  EXPECT_EQ(evaluator.evaluate("X", false), 0u);
  EXPECT_EQ(capture.joined(), "E:macro not defined(X) ...");
  capture.clear();
  // A refers to B refers to A: reported instead of running on. The remaining
  // "+1"s still add up.
  uint64_t v = evaluator.evaluate("A", false);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(capture.joined(), "E:parse error: infinite recursion\nE:parse error: near: \"A+1\"");
}

TEST(ConfigExpr, SkippedOperandsLookNothingUp) {
  struct SkipCase {
    const char *text;
    uint64_t value;
  };
  const SkipCase cases[] = {
      {"0 && X", 0}, {"1 || X", 1}, {"0 ? X : 5", 5}, {"1 ? 5 : X", 5}, {"0 && (X || X)", 0},
  };
  for (const SkipCase &c : cases) {
    h7ftest::MessageCapture capture;
    TableClient client;
    ut_simple_integer_evaluator evaluator(&client);
    EXPECT_EQ(evaluator.evaluate(c.text, false), c.value) << c.text;
    EXPECT_TRUE(client.lookups.empty()) << c.text;
    EXPECT_EQ(capture.joined(), "") << c.text;
  }
  // A whole expression evaluated with skip set looks nothing up either, but
  // function calls are still made (with the skip flag).
  TableClient client;
  ut_simple_integer_evaluator evaluator(&client);
  EXPECT_EQ(evaluator.evaluate("X + f(a)", true), 1u);
  EXPECT_TRUE(client.lookups.empty());
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(client.calls[0], "f(a)s");
}

TEST(ConfigExpr, FunctionArguments) {
  const struct {
    const char *text;
    const char *call;
  } cases[] = {
      {"f(a,b)", "f(a|b)"},
      {"f(a b)", "f(a|b)"},
      {"f(16)", "f(16)"},
      {"f(0x10)", "f(16)"},
      {"f(\"x\\ty\")", "f(x\ty)"},
      {"f()", "f()"},
      {"f(1,2,3,4,5,6,7,8,9,10,11,12)", "f(1|2|3|4|5|6|7|8|9|10|11|12)"},
  };
  for (const auto &c : cases) {
    h7ftest::MessageCapture capture;
    TableClient client;
    ut_simple_integer_evaluator evaluator(&client);
    evaluator.evaluate(c.text, false);
    ASSERT_EQ(client.calls.size(), 1u) << c.text;
    EXPECT_EQ(client.calls[0], c.call);
    EXPECT_EQ(capture.joined(), "") << c.text;
  }
  h7ftest::MessageCapture capture;
  TableClient client;
  ut_simple_integer_evaluator evaluator(&client);
  EXPECT_EQ(evaluator.evaluate("f(1,2,3,4,5,6,7,8,9,10,11,12,13)", false), 0u);
  EXPECT_TRUE(client.calls.empty());
  EXPECT_EQ(capture.joined(),
            "E:parse error: too many arguments\n"
            "E:parse error: near: \"f(1,2,3,4,5,6,7,8,9,10,11,12,13)\"");
  capture.clear();
  EXPECT_EQ(evaluator.evaluate("f(a,)", false), 0u);
  EXPECT_EQ(capture.joined(), "E:parse error: near: \"f(a,)\"");
}

}  // namespace


namespace {

std::string repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Nesting as deep as a line is long must end in one message, never in a
// stack overflow; nesting within the limit evaluates as usual.
TEST(ConfigExpr, DeepNestingIsRefused) {
  const std::string tooDeep = "E:parse error: expression nested more than 1000 deep";
  const struct {
    std::string text;
    uint64_t value;
    std::string messages;
  } cases[] = {
      {repeat("(", 500) + "7" + repeat(")", 500), 7, ""},
      {repeat("1+", 400) + "1", 401, ""},
      {repeat("(", 100000) + "1" + repeat(")", 100000), 0, tooDeep},
      {repeat("1+", 100000) + "1", 0, tooDeep},
      {repeat("!", 100000) + "1", 0, tooDeep},
      {repeat("-", 100000) + "1", 0, tooDeep},
      {"1 ? " + repeat("(", 5000) + "1", 0, tooDeep},
  };
  for (const auto &c : cases) {
    h7ftest::MessageCapture capture;
    TableClient client;
    ut_simple_integer_evaluator evaluator(&client);
    EXPECT_EQ(evaluator.evaluate(c.text.c_str(), false), c.value) << c.text.substr(0, 20);
    EXPECT_EQ(capture.joined(), c.messages) << c.text.substr(0, 20);
    // The evaluator is usable again afterwards.
    EXPECT_EQ(evaluator.evaluate("2*3", false), 6u);
  }
  // A long chain of macros whose values are expressions naming the next one.
  h7ftest::MessageCapture capture;
  TableClient client;
  for (int i = 0; i < 50000; ++i) client.macros["M" + std::to_string(i)] = "M" + std::to_string(i + 1) + "+0";
  ut_simple_integer_evaluator evaluator(&client);
  EXPECT_EQ(evaluator.evaluate("M0", false), 0u);
  EXPECT_EQ(capture.joined(), tooDeep);
}

// D0 .. D40, each D<i> naming D<i+1> twice: D<i> takes 2^(40-i) macro values.
void addDoublingChain(TableClient *client) {
  for (int i = 0; i < 40; ++i)
    client->macros["D" + std::to_string(i)] = "D" + std::to_string(i + 1) + "+D" + std::to_string(i + 1);
  client->macros["D40"] = "1";
}

// Macros whose values name the next one twice would take exponential time:
// the number of macro values in one evaluation is bounded.
TEST(ConfigExpr, MacroValuesPerEvaluationAreBounded) {
  h7ftest::MessageCapture capture;
  TableClient client;
  addDoublingChain(&client);
  ut_simple_integer_evaluator evaluator(&client);
  EXPECT_EQ(evaluator.evaluate("D30", false), 1024u);  // 2^10 leaves: within the bound
  EXPECT_EQ(capture.joined(), "");
  EXPECT_EQ(evaluator.evaluate("D0", false), 0u);
  EXPECT_EQ(capture.joined(), "E:parse error: more than 100000 macro values in one expression");
}

// Evaluations that each stay within that bound still add up: past the bound
// of the evaluator's whole life every macro value ends its evaluation, with
// one message; expressions without macros still evaluate.
TEST(ConfigExpr, MacroValuesInAllEvaluationsAreBounded) {
  h7ftest::MessageCapture capture;
  TableClient client;
  addDoublingChain(&client);
  ut_simple_integer_evaluator evaluator(&client);
  std::string perExpression = "E:parse error: more than 100000 macro values in one expression";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(evaluator.evaluate("D0", false), 0u);
  EXPECT_EQ(capture.joined(), perExpression + "\n" + perExpression + "\n" + perExpression + "\n" + perExpression);
  capture.clear();
  EXPECT_EQ(evaluator.evaluate("D40", false), 0u);
  EXPECT_EQ(evaluator.evaluate("D40 + 1", false), 0u);
  EXPECT_EQ(capture.joined(), "E:parse error: more than 400000 macro values in all expressions");
  EXPECT_EQ(evaluator.evaluate("2 + 3", false), 5u);
  EXPECT_EQ(evaluator.errorCount(), 5u);
}

// A macro value is parsed again at each use: the bytes of the values of one
// evaluation and of all evaluations are bounded too, or a long value used by
// every term of a few more would take minutes within the counts above.
TEST(ConfigExpr, MacroValueBytesAreBounded) {
  auto sumOf = [](const std::string &term) {
    std::string text = term;
    for (int i = 1; i < 400; ++i) text += "+" + term;
    return text;
  };
  h7ftest::MessageCapture capture;
  TableClient client;
  client.macros["L"] = sumOf("1");  // 799 bytes
  client.macros["M"] = sumOf("L");  // with its 400 L: 320,399 bytes
  ut_simple_integer_evaluator evaluator(&client);
  EXPECT_EQ(evaluator.evaluate("M+M+M", false), 480000u);
  EXPECT_EQ(capture.joined(), "");
  EXPECT_EQ(evaluator.evaluate("M+M+M+M", false), 0u);
  EXPECT_EQ(capture.joined(), "E:parse error: macro values in one expression longer than 1048576 bytes");

  ut_simple_integer_evaluator all(&client);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(all.evaluate("M", false), 160000u);
  capture.clear();
  EXPECT_EQ(all.evaluate("M", false), 0u);
  EXPECT_EQ(all.evaluate("L", false), 0u);
  EXPECT_EQ(capture.joined(), "E:parse error: macro values in all expressions longer than 4194304 bytes");
  EXPECT_EQ(all.evaluate("2 + 3", false), 5u);
  EXPECT_EQ(all.errorCount(), 1u);
}

}  // namespace
