// Integer expression evaluator of the preprocessor's if, elif and eval
// directives. Values are unsigned 64-bit. Identifiers are macros whose values
// are numbers or further expressions; function calls and macro values are
// answered by the client (the preprocessor).
//
// Every binary operator groups to the right (its right operand is read at the
// operator's own precedence), so 10-3-2 is 9: files written for this
// language rely on it.
#pragma once

#include <cstdint>

class ut_simple_integer_evaluator_client_interface {
 public:
  // The value text of a macro, or NULL; the client complains unless skip.
  virtual const char *lookupValue(const char *name, bool skip) = 0;
  // An expression function; arguments are identifier names, decoded strings
  // or signed decimal texts of numbers.
  virtual uint64_t callFunction(const char *name, int count, const char **arguments,
                                bool skip) = 0;

 protected:
  ~ut_simple_integer_evaluator_client_interface() = default;
};

class ut_simple_integer_evaluator {
 public:
  enum Kind {
    kEnd, kBad, kIdentifier, kString, kNumber, kOpen, kClose, kComma, kQuestion, kColon,
    kOr, kAnd, kBitOr, kBitXor, kBitAnd, kCompare, kShift, kAdditive, kTimes, kNot
  };

  // One token; the owned text (identifier or decoded string) is released by
  // the next read into the same record and by the destructor.
  struct Token {
    Kind kind = kEnd;
    int precedence = 0;  // infix operators only
    char *text = nullptr;
    uint64_t number = 0;
    bool minus = false;      // additive: '-' rather than '+'
    bool left = false;       // shift: "<<" rather than ">>"
    int accepts[2] = {0, 0}; // compare: three-way results that make it true
    int acceptCount = 0;
    Token() = default;
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;
    ~Token();
  };

  // The macro values being evaluated, innermost first; detects recursion.
  struct Active {
    const char *text;
    const Active *outer;
  };

  static const int kMaxArguments = 12;
  // Operands nested deeper than this (parentheses, signs, "!", operators of
  // one level grouping to the right, macro values that are expressions) end
  // the evaluation with an error instead of exhausting the stack.
  static const int kMaxDepth = 1000;
  // Macro values looked up and evaluated in one evaluation: macros whose
  // values name the next one twice would otherwise take exponential time.
  static const uint32_t kMaxMacroValues = 100000;
  // Macro values over the evaluator's whole life (the preprocessor's, so one
  // read): without it a short file of many such expressions, each within the
  // bound above, would still take minutes.
  static const uint32_t kMaxMacroValuesInAll = 4 * kMaxMacroValues;
  // The bytes of those values, which are parsed each time they are used: a
  // long value used by every term of a few more would otherwise take
  // minutes well within the counts above.
  static const uint64_t kMaxMacroValueBytes = 1u << 20;
  static const uint64_t kMaxMacroValueBytesInAll = 4 * kMaxMacroValueBytes;

  explicit ut_simple_integer_evaluator(ut_simple_integer_evaluator_client_interface *client)
      : client_(client) {}

  uint64_t evaluate(const char *text, bool skip);
  Kind nextToken(Token &token, const char *&cursor);
  Kind peekToken(Token &token, const char *cursor);
  uint64_t parseExpr(const char *&cursor, int minPrecedence, const Active *active, bool skip);

  // Messages given at level error so far (the reader counts them as failures).
  uint32_t errorCount() const { return errors_; }

 private:
  struct DepthGuard;
  uint64_t error(const char *from);
  uint64_t callFunction(const char *name, const char *&cursor, const char *start, bool skip);
  uint64_t macroValue(const char *name, const char *start, const Active *active, bool skip);

  ut_simple_integer_evaluator_client_interface *client_;
  uint32_t errors_ = 0;
  int depth_ = 0;             // parseExpr calls in progress
  uint32_t macroValues_ = 0;  // macro values evaluated in this evaluation
  uint32_t allMacroValues_ = 0;  // and in every evaluation so far
  uint64_t macroBytes_ = 0;      // bytes of the macro values of this evaluation
  uint64_t allMacroBytes_ = 0;   // and of every evaluation so far
  bool allReported_ = false;     // the whole budget's message was given
  bool abandoned_ = false;    // a limit was hit: unwind with 0, no more messages
};
