/*
 * Evaluates integer expressions straight from their text by precedence climbing, without building
 * a tree. evaluate resets the per-evaluation limits and starts parseExpr, which reads an operand
 * through nextToken and then folds in the infix operators that bind tightly enough. An identifier
 * goes to callFunction when a parenthesis follows and otherwise to macroValue, which may re-enter
 * parseExpr on the macro's text. The skip flag travels down with these calls, so a short-circuited
 * operand is still parsed but its macros are not looked up. Hitting a limit sets abandoned_, and
 * the levels in progress then unwind with 0.
 */
#include "shared/libcxxutil/ut_expr.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_config_lex.h"

using Kind = ut_simple_integer_evaluator::Kind;

ut_simple_integer_evaluator::Token::~Token() {
  // Code that takes over the text sets the pointer to null, as callFunction and parseExpr do, so
  // it is not freed twice.
  if (text) gen_free_hook(text);
}

namespace {

void setOperator(ut_simple_integer_evaluator::Token &t, Kind kind, int precedence) {
  t.kind = kind;
  t.precedence = precedence;
}

// a and b are three-way results: -1 for less, 0 for equal, 1 for greater. Only the first n count,
// so <= is stored as -1 and 0 with n 2, while == is 0 alone with n 1.
void setCompare(ut_simple_integer_evaluator::Token &t, int precedence, int a, int b, int n) {
  setOperator(t, ut_simple_integer_evaluator::kCompare, precedence);
  t.accepts[0] = a;
  t.accepts[1] = b;
  t.acceptCount = n;
}

// A function argument is a single token, not an expression: f(1+2) and f(-1) end in a parse error.
bool isArgument(Kind k) {
  return k == ut_simple_integer_evaluator::kIdentifier || k == ut_simple_integer_evaluator::kString ||
         k == ut_simple_integer_evaluator::kNumber;
}

}  // namespace

// Reads one token and moves the cursor past it, after clearing what the record held before. At the
// end of the text or on a bad character the cursor stays on that character, so reading again gives
// the same kind.
Kind ut_simple_integer_evaluator::nextToken(Token &t, const char *&cursor) {
  const char *p = ut_skip_blanks(cursor);
  if (t.text) {
    gen_free_hook(t.text);
    t.text = nullptr;
  }
  t.precedence = 0;
  t.number = 0;
  t.minus = t.left = false;
  t.acceptCount = 0;
  char c = *p;
  if (!c) {
    t.kind = kEnd;
    cursor = p;
    return t.kind;
  }
  if (ut_is_ident_start(static_cast<unsigned char>(c))) {
    const char *end = nullptr;
    t.text = ut_get_ident(p, &end);
    t.kind = kIdentifier;
    cursor = end;
    return t.kind;
  }
  if (c == '"') {
    const char *end = nullptr;
    t.text = ut_get_quoted(p, &end);
    t.kind = kString;
    cursor = end;
    return t.kind;
  }
  if (ut_is_digit(static_cast<unsigned char>(c))) {
    const char *end = nullptr;
    t.number = ut_get_sized_number(p, &end);
    // "0x" without a hex digit converts nothing; its "0" is still a digit.
    if (end == p) end = p + 1;
    t.kind = kNumber;
    cursor = end;
    return t.kind;
  }
  char d = p[1];
  int length = 1;
  switch (c) {
    case '(': t.kind = kOpen; break;
    case ')': t.kind = kClose; break;
    case ',': setOperator(t, kComma, 1); break;
    case '?': setOperator(t, kQuestion, 2); break;
    case ':': t.kind = kColon; t.precedence = 2; break;
    case '|':
      if (d == '|') { setOperator(t, kOr, 3); length = 2; }
      else setOperator(t, kBitOr, 5);
      break;
    case '&':
      if (d == '&') { setOperator(t, kAnd, 4); length = 2; }
      else setOperator(t, kBitAnd, 7);
      break;
    case '^': setOperator(t, kBitXor, 6); break;
    case '=':
      if (d == '=') { setCompare(t, 8, 0, 0, 1); length = 2; }
      else { t.kind = kBad; length = 0; }
      break;
    case '!':
      if (d == '=') { setCompare(t, 8, -1, 1, 2); length = 2; }
      else { t.kind = kNot; t.precedence = 14; }
      break;
    case '<':
      if (d == '<') { setOperator(t, kShift, 10); t.left = true; length = 2; }
      else if (d == '=') { setCompare(t, 9, -1, 0, 2); length = 2; }
      else setCompare(t, 9, -1, 0, 1);
      break;
    case '>':
      if (d == '>') { setOperator(t, kShift, 10); length = 2; }
      else if (d == '=') { setCompare(t, 9, 1, 0, 2); length = 2; }
      else setCompare(t, 9, 1, 0, 1);
      break;
    case '+': setOperator(t, kAdditive, 11); break;
    case '-': setOperator(t, kAdditive, 11); t.minus = true; break;
    case '*': setOperator(t, kTimes, 12); break;
    default: t.kind = kBad; length = 0; break;
  }
  cursor = p + length;
  return t.kind;
}

// The cursor comes by value, so the caller's position does not move, but the token record is
// overwritten as in a real read.
Kind ut_simple_integer_evaluator::peekToken(Token &token, const char *cursor) {
  return nextToken(token, cursor);
}

// Only the per-evaluation counters start afresh here; errors_ and the budgets over all evaluations
// carry on from call to call.
uint64_t ut_simple_integer_evaluator::evaluate(const char *text, bool skip) {
  if (!text) text = "";
  const char *cursor = text;
  depth_ = 0;
  macroValues_ = 0;
  macroBytes_ = 0;
  abandoned_ = false;
  uint64_t value = parseExpr(cursor, 0, nullptr, skip);
  if (abandoned_) value = 0;
  depth_ = 0;
  macroValues_ = 0;
  macroBytes_ = 0;
  abandoned_ = false;
  return value;
}

// Returns 0 so that callers can report and leave in one statement. Outer levels are not stopped by
// it: they go on with 0 as the operand's value and may report again.
uint64_t ut_simple_integer_evaluator::error(const char *from) {
  if (abandoned_) return 0;  // reported once where a limit was hit
  ++errors_;
  gen_error("parse error: near: \"%s\"", from);
  return 0;
}

// Expects the cursor before the opening parenthesis. The argument texts are owned here and freed
// on every way out, so the client has to copy any it wants to keep after the call.
uint64_t ut_simple_integer_evaluator::callFunction(const char *name, const char *&cursor,
                                                   const char *start, bool skip) {
  const char *arguments[kMaxArguments];
  int count = 0;
  auto release = [&]() {
    for (int i = 0; i < count; ++i) gen_free_hook(const_cast<char *>(arguments[i]));
  };
  Token t;
  nextToken(t, cursor);  // the "("
  nextToken(t, cursor);
  while (isArgument(t.kind)) {
    if (count == kMaxArguments) {
      ++errors_;
      gen_error("parse error: too many arguments");
      release();
      return error(start);
    }
    if (t.kind == kNumber) {
      // The longest text, -9223372036854775808, takes 20 characters and the terminator. Values
      // from 2^63 up come out negative: 2^64-1 is passed as -1.
      char digits[24];
      gen_snprintf(digits, sizeof digits, "%lld", static_cast<long long>(t.number));
      arguments[count++] = gen_strdup(digits);
    } else {
      arguments[count++] = t.text;
      t.text = nullptr;
    }
    nextToken(t, cursor);
    // A comma between arguments is optional, but one that is present needs an argument after it:
    // f(a b) passes two, f(a,) is an error.
    if (t.kind == kComma) {
      nextToken(t, cursor);
      if (!isArgument(t.kind)) {
        release();
        return error(start);
      }
    }
  }
  if (t.kind != kClose) {
    release();
    return error(start);
  }
  // The client is called for skipped operands too and learns of it only through the skip argument.
  uint64_t value = client_ ? client_->callFunction(name, count, arguments, skip) : 0;
  release();
  return value;
}

// The count limits are charged before the lookup, so undefined macros use them up as well; the
// byte limits are charged once the text is known. A macro with no value or an empty one counts as
// 0.
uint64_t ut_simple_integer_evaluator::macroValue(const char *name, const char *start,
                                                 const Active *active, bool skip) {
  if (skip) return 0;
  if (++macroValues_ > kMaxMacroValues) {
    abandoned_ = true;
    ++errors_;
    gen_error("parse error: more than %u macro values in one expression", static_cast<unsigned>(kMaxMacroValues));
    return 0;
  }
  // Past the whole budget every evaluation ends here; the message is given once.
  if (allMacroValues_ == kMaxMacroValuesInAll) {
    abandoned_ = true;
    if (!allReported_) {
      allReported_ = true;
      ++errors_;
      gen_error("parse error: more than %u macro values in all expressions", static_cast<unsigned>(kMaxMacroValuesInAll));
    }
    return 0;
  }
  ++allMacroValues_;
  const char *text = client_ ? client_->lookupValue(name, false) : nullptr;
  if (!text || !*text) return 0;
  size_t length = std::strlen(text);
  if (macroBytes_ + length > kMaxMacroValueBytes) {
    abandoned_ = true;
    ++errors_;
    gen_error("parse error: macro values in one expression longer than %u bytes",
              static_cast<unsigned>(kMaxMacroValueBytes));
    return 0;
  }
  // Past the whole budget no value is parsed any more (the budget stays
  // spent); the message is given once, like the count's.
  if (allMacroBytes_ + length > kMaxMacroValueBytesInAll) {
    allMacroBytes_ = kMaxMacroValueBytesInAll;
    abandoned_ = true;
    if (!allReported_) {
      allReported_ = true;
      ++errors_;
      gen_error("parse error: macro values in all expressions longer than %u bytes",
                static_cast<unsigned>(kMaxMacroValueBytesInAll));
    }
    return 0;
  }
  macroBytes_ += length;
  allMacroBytes_ += length;
  const char *end = nullptr;
  uint64_t number = ut_get_sized_number(text, &end);
  // A text that the number reader consumes to its end is finished here; with something left over,
  // as in 10-3, it is parsed as an expression.
  if (end != text && !*end) return number;
  // Recursion is found by text, not by name. With A as B+1 and B as A+1, evaluating A makes B+1
  // active, then A+1, and the second B+1 matches.
  for (const Active *a = active; a; a = a->outer) {
    if (std::strcmp(a->text, text) == 0) {
      ++errors_;
      gen_error("parse error: infinite recursion");
      return error(start);
    }
  }
  // The record lives on this call's stack, which outlasts the nested parse. It keeps the client's
  // pointer without copying, so the text must stay valid while nested lookups run.
  Active inner{text, active};
  const char *cursor = text;
  // Whatever follows a complete expression in a macro value is ignored.
  return parseExpr(cursor, 0, &inner, skip);
}

// Counts the parseExpr calls in progress; on the way out of the outermost
// call the count is back at zero.
struct ut_simple_integer_evaluator::DepthGuard {
  int &depth;
  explicit DepthGuard(int &d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

// Reads one operand, then takes operators of at least minPrecedence and leaves the cursor before
// the first token it does not take. In 2*3+4 the operand after * is read at 12, stops before + at
// 11 and gives 3; the outer loop then adds 4 to 6.
uint64_t ut_simple_integer_evaluator::parseExpr(const char *&cursor, int minPrecedence,
                                                const Active *active, bool skip) {
  if (abandoned_) return 0;
  DepthGuard guard(depth_);
  if (depth_ > kMaxDepth) {
    abandoned_ = true;
    ++errors_;
    gen_error("parse error: expression nested more than %d deep", kMaxDepth);
    return 0;
  }
  const char *start = ut_skip_blanks(cursor);
  uint64_t value = 0;
  Token t;
  switch (nextToken(t, cursor)) {
    case kNumber:
      value = t.number;
      break;
    case kOpen:
      value = parseExpr(cursor, 0, active, skip);
      if (nextToken(t, cursor) != kClose) return error(start);
      break;
    case kAdditive: {
      bool minus = t.minus;
      // 13 lies above every infix precedence, so -2*3 is (-2)*3. Negation wraps modulo 2^64, and
      // since comparisons are unsigned, -1 < 0 is false.
      value = parseExpr(cursor, 13, active, skip);
      if (minus) value = 0 - value;
      break;
    }
    case kNot:
      value = parseExpr(cursor, 14, active, skip) == 0 ? 1 : 0;
      break;
    case kIdentifier: {
      Token look;
      char *name = t.text;
      t.text = nullptr;
      // Peeking leaves the cursor before the parenthesis, where callFunction expects it.
      if (peekToken(look, cursor) == kOpen)
        value = callFunction(name, cursor, start, skip);
      else
        value = macroValue(name, start, active, skip);
      gen_free_hook(name);
      break;
    }
    default:
      return error(start);
  }
  if (abandoned_) return 0;

  const char *position = start;
  for (;;) {
    Token op;
    Kind kind = peekToken(op, cursor);
    switch (kind) {
      // These tokens stay unread for the level that waits for them, such as an open parenthesis or
      // a question mark.
      case kEnd: case kClose: case kColon:
        return value;
      case kComma: case kQuestion: case kOr: case kAnd: case kBitOr: case kBitXor:
      case kBitAnd: case kCompare: case kShift: case kAdditive: case kTimes:
        if (op.precedence < minPrecedence) return value;
        break;
      default:
        return error(position);
    }
    // The right operand must be parsed even when its value cannot matter, because that is what
    // moves the cursor past it.
    bool rightSkip = skip;
    if (!skip) {
      if (kind == kQuestion) rightSkip = value == 0;
      else if (kind == kOr) rightSkip = value != 0;
      else if (kind == kAnd) rightSkip = value == 0;
    }
    position = ut_skip_blanks(cursor);
    nextToken(op, cursor);
    // Passing the operator's own precedence makes equal operators group to the right: in 10-3-2
    // this call takes 3-2 and returns 1, leaving 10-1.
    uint64_t right = parseExpr(cursor, op.precedence, active, rightSkip);
    if (abandoned_) return 0;
    switch (kind) {
      case kComma:
        value = right;
        break;
      // The middle part was read at precedence 2, so a bare comma in it stops that parse and fails
      // the colon test. At most one branch is evaluated without skip.
      case kQuestion: {
        Token colon;
        if (nextToken(colon, cursor) != kColon) return error(position);
        bool elseSkip = skip || value != 0;
        uint64_t other = parseExpr(cursor, 2, active, elseSkip);
        if (abandoned_) return 0;
        value = value != 0 ? right : other;
        break;
      }
      case kOr: value = (value != 0 || right != 0) ? 1 : 0; break;
      case kAnd: value = (value != 0 && right != 0) ? 1 : 0; break;
      case kBitOr: value |= right; break;
      case kBitXor: value ^= right; break;
      case kBitAnd: value &= right; break;
      case kCompare: {
        int order = value < right ? -1 : (value > right ? 1 : 0);
        bool hit = false;
        for (int i = 0; i < op.acceptCount; ++i) hit = hit || op.accepts[i] == order;
        value = hit ? 1 : 0;
        break;
      }
      case kShift: {
        // Shifting a 64-bit value by 64 or more is undefined in C++, so the count is taken modulo
        // 64: 1<<65 gives 2.
        unsigned count = static_cast<unsigned>(right & 63);
        value = op.left ? value << count : value >> count;
        break;
      }
      case kAdditive: value = op.minus ? value - right : value + right; break;
      case kTimes: value *= right; break;
      default: break;
    }
  }
}

