// The directive preprocessor of configuration text: lines that begin with the
// directive character ("%") are handed to it one by one by the configuration
// reader. It keeps the stack of conditionals that tells the reader which lines
// to skip, defines macros in its own table, evaluates expressions, gives
// messages, and records include requests that the reader then carries out.
// It is also the evaluator's client: macro values and expression functions.
//
// Every message here is given at level error (info, warning and error
// directives at their own level) and none stops the reading; errorCount()
// lets the reader know that something went wrong.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_expr.h"
#include "shared/libcxxutil/ut_macro.h"
#include "shared/libcxxutil/ut_string.h"

class ut_simple_preprocessor_interface {
 public:
  virtual ~ut_simple_preprocessor_interface() = default;
  virtual void define(const char *name, const char *value) = 0;
  virtual bool handleDirective(const char *line) = 0;
  virtual bool isSkipping() = 0;
  virtual bool includePending() = 0;
  virtual bool includeIsMany() = 0;
  virtual const char *includeName() = 0;
  virtual const char *lookup(const char *name, bool complain) = 0;
  virtual const char *lookup(const UTString &name, bool complain) = 0;
  virtual ut_macro_table *macroTable() = 0;
};

class simple_preprocessor : public ut_simple_preprocessor_interface,
                            public ut_simple_integer_evaluator_client_interface {
 public:
  simple_preprocessor(char directiveChar, ut_macro_table *outerMacros, ut_config_hooks *hooks);
  ~simple_preprocessor() override;
  simple_preprocessor(const simple_preprocessor &) = delete;
  simple_preprocessor &operator=(const simple_preprocessor &) = delete;

  void define(const char *name, const char *value) override;
  bool handleDirective(const char *line) override;
  bool isSkipping() override;
  bool includePending() override { return pendingInclude_; }
  bool includeIsMany() override { return pendingMany_; }
  const char *includeName() override { return pendingName_; }
  const char *lookup(const char *name, bool complain) override;
  const char *lookup(const UTString &name, bool complain) override;
  ut_macro_table *macroTable() override { return macros_; }

  const char *lookupValue(const char *name, bool skip) override;
  uint64_t callFunction(const char *name, int count, const char **arguments, bool skip) override;

  // Takes text (owned) and returns the expanded include name (new).
  char *expandIncludeName(char *text);
  // Reports the conditionals still open (once) and drops them; the
  // destructor does the same.
  void closeConditionals();
  // Messages at level error given so far, the evaluator's included.
  uint32_t errorCount() const { return errors_ + evaluator_->errorCount(); }

 private:
  struct Condition {
    bool value;        // this branch's condition
    bool active;       // lines of this branch are read
    bool taken;        // some branch of this conditional was true
    bool elseSeen;
    Condition *parent; // the enclosing conditional
    char *directive;   // the line that opened it (owned)
  };

  struct Expanding;  // names whose ${NAME} expansion is in progress
  char *expandIncludeName(char *text, Expanding *active);
  void setBranch(Condition *c, bool v);
  void pushCondition(const char *line, bool v);
  void error(const char *format, ...) __attribute__((format(printf, 2, 3)));
  const char *defineName(const char *line, const char *rest, char **name);

  char directiveChar_;
  bool pendingInclude_ = false;
  bool pendingMany_ = false;
  char *pendingName_ = nullptr;
  Condition *conditions_ = nullptr;
  ut_simple_integer_evaluator *evaluator_;
  ut_config_hooks *hooks_;
  ut_macro_table *macros_;
  ut_macro_table *outerMacros_;
  uint32_t errors_ = 0;
};

simple_preprocessor *ut_create_simple_preprocessor(char directiveChar, ut_macro_table *outerMacros,
                                                   ut_config_hooks *hooks);

// Replaces every occurrence of pattern, searching on after each inserted
// replacement; takes text (owned) and returns the result. A NULL text,
// pattern or replacement, or an empty pattern, returns text unchanged.
char *ut_replace_all(char *text, const char *pattern, const char *replacement);
