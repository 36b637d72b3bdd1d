/*
 * Interprets preprocessor directives one line at a time: conditionals, macro definitions, messages
 * and includes. handleDirective keeps the open conditions as a linked stack, so lines must arrive
 * in order, and leaves an accepted include in the pending fields for its caller. Conditions are
 * computed by an evaluator built with a pointer to this object, while callFunction computes named
 * functions such as defined and streq. Macro names resolve through lookup, which tries the own
 * table, then the outer one, then the host hooks.
 */
#include "shared/libcxxutil/ut_preproc.h"

#include <cstdarg>
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_number.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_config_lex.h"
#include "shared/libcxxutil/ut_config_sys.h"

namespace {

// Upper bound of an expanded include name: a macro chain that doubles its
// text on every step stops here instead of exhausting memory.
const size_t kMaxIncludeNameLength = 4096;

char *copyRange(const char *from, const char *to) {
  size_t n = static_cast<size_t>(to - from);
  // The extra zeroed byte terminates the copy, also for an empty range. The caller frees the
  // result with gen_free_hook.
  char *out = static_cast<char *>(gen_calloc_hook(1, n + 1));
  if (n) std::memcpy(out, from, n);
  return out;
}

// Base 0 lets the prefix choose the radix, as in strtoull: 0x10 gives 16, 010 gives 8 and 10 gives
// 10.
uint64_t numberOf(const char *text) { return text ? gen_strtoull(text, nullptr, 0) : 0; }

// Names found recursive, shared by the whole expansion of one include name:
// each is reported once and then left as written, so that the re-scan from
// the start terminates however many such names the text holds.
struct RecursiveNames {
  char **names = nullptr;
  int count = 0;
  int capacity = 0;
  ~RecursiveNames() {
    for (int i = 0; i < count; ++i) gen_free_hook(names[i]);
    if (names) gen_free_hook(names);
  }
  bool contains(const char *name) const {
    for (int i = 0; i < count; ++i)
      if (!std::strcmp(names[i], name)) return true;
    return false;
  }
  void add(const char *name) {
    if (count == capacity) {
      capacity = capacity ? 2 * capacity : 16;
      names = static_cast<char **>(gen_realloc_array(names, static_cast<uint64_t>(capacity), sizeof(char *)));
    }
    // Stored as a copy, because expandIncludeName frees its name at the end of the step while this
    // set lives until the whole expansion is done.
    names[count++] = gen_strdup(name);
  }
};

}  // namespace

// One link for each macro whose value is being expanded, kept on the stack of the nested
// expandIncludeName calls. Following outer gives the names that must not be met again: if A holds
// ${B}, the link for B points to the link for A. The outermost link has a null name, and all links
// share one failed set.
struct simple_preprocessor::Expanding {
  const char *name;
  Expanding *outer;
  RecursiveNames *failed;
};

// Takes over text and returns the buffer to use from then on: text itself if nothing was replaced,
// otherwise a new one after freeing text. Callers must assign the result back. A null replacement
// leaves the text alone, which expandIncludeName uses for directory macros without a value.
char *ut_replace_all(char *text, const char *pattern, const char *replacement) {
  if (!text || !pattern || !replacement || !*pattern) return text;
  size_t plen = std::strlen(pattern), rlen = std::strlen(replacement);
  const char *hit = std::strstr(text, pattern);
  if (!hit) return text;
  size_t count = 0;
  // This loop and the copying loop both step over a whole match, so they find the same hits; the
  // buffer size depends on that. The pattern aa in aaa counts once.
  for (const char *p = hit; p; p = std::strstr(p + plen, pattern)) ++count;
  // Replacing ${X} by c in a${X}b gives 6 + 1 - 4 = 3, the length of acb.
  size_t length = std::strlen(text) + count * rlen - count * plen;
  char *out = static_cast<char *>(gen_calloc_hook(1, length + 1));
  char *d = out;
  const char *s = text;
  for (const char *p = hit; p; p = std::strstr(s, pattern)) {
    std::memcpy(d, s, static_cast<size_t>(p - s));
    d += p - s;
    std::memcpy(d, replacement, rlen);
    d += rlen;
    // The search goes on in the source text, so a pattern inside the replacement is not replaced
    // again and the loop ends.
    s = p + plen;
  }
  std::strcpy(d, s);
  gen_free_hook(text);
  return out;
}

simple_preprocessor *ut_create_simple_preprocessor(char directiveChar, ut_macro_table *outerMacros,
                                                   ut_config_hooks *hooks) {
  return new simple_preprocessor(directiveChar, outerMacros, hooks);
}

// The evaluator and the own macro table are deleted by the destructor. hooks and outerMacros are
// borrowed, may be null, and must outlive the last lookup.
simple_preprocessor::simple_preprocessor(char directiveChar, ut_macro_table *outerMacros,
                                         ut_config_hooks *hooks)
    : directiveChar_(directiveChar),
      evaluator_(new ut_simple_integer_evaluator(this)),
      hooks_(hooks),
      macros_(new ut_macro_table()),
      outerMacros_(outerMacros) {}

simple_preprocessor::~simple_preprocessor() {
  if (pendingName_) gen_free_hook(pendingName_);
  closeConditionals();
  delete evaluator_;
  delete macros_;
}

void simple_preprocessor::closeConditionals() {
  // Only the innermost open condition is reported, so several missing endifs give one error; the
  // loop then frees the whole stack.
  if (conditions_) error("unclosed if or ifdef, opened on line:\n\t\"%s\".", conditions_->directive);
  while (conditions_) {
    Condition *c = conditions_;
    conditions_ = c->parent;
    gen_free_hook(c->directive);
    gen_free_hook(c);
  }
}

// Counts and reports but stops nothing, so each caller chooses what to return afterwards.
void simple_preprocessor::error(const char *format, ...) {
  ++errors_;
  va_list args;
  va_start(args, format);
  gen_message_hook(3, format, args);
  va_end(args);
}

void simple_preprocessor::define(const char *name, const char *value) { macros_->define(name, value); }

// Looking at the top of the stack is enough, because setBranch has already folded the enclosing
// state into active.
bool simple_preprocessor::isSkipping() { return conditions_ && !conditions_->active; }

const char *simple_preprocessor::lookup(const char *name, bool complain) {
  // Only a null pointer falls through to the next source, so a macro defined as empty here still
  // hides an outer one.
  const char *value = name ? macros_->lookup(name) : nullptr;
  if (!value && name && outerMacros_) value = outerMacros_->lookup(name);
  if (value) return value;
  // Once the host claims the name, its answer is passed on as it is, without a complaint.
  if (name && ut_config_hooks::hasValue(hooks_, name)) return ut_config_hooks::getValue(hooks_, name);
  if (complain) error("macro not defined(%s) ...", name ? name : "");
  return nullptr;
}

const char *simple_preprocessor::lookup(const UTString &name, bool complain) {
  return lookup(name.isNull() ? static_cast<const char *>(nullptr) : static_cast<const char *>(name),
                complain);
}

// An undefined macro is not an error in an expression that is being skipped.
const char *simple_preprocessor::lookupValue(const char *name, bool skip) { return lookup(name, !skip); }

// active combines the branch's own value with the enclosing state, so nothing inside a skipped
// block becomes active. taken never returns to false within a condition: for if 0, elif 1, else it
// runs false, true, true, and the else stays off.
void simple_preprocessor::setBranch(Condition *c, bool v) {
  c->value = v;
  c->active = c->parent ? v && c->parent->active : v;
  c->taken = c->taken || v;
}

void simple_preprocessor::pushCondition(const char *line, bool v) {
  Condition *c = static_cast<Condition *>(gen_calloc_hook(1, sizeof(Condition)));
  c->parent = conditions_;
  c->directive = gen_strdup(line);
  conditions_ = c;
  // Comes after the parent link is set, because setBranch reads it; the zero fill has already made
  // taken false.
  setBranch(c, v);
}

// The macro name of a define, eval or undef: the identifier after blanks.
// Returns the text after it, or NULL (with the illegal-directive message)
// when there is no identifier.
const char *simple_preprocessor::defineName(const char *line, const char *rest, char **name) {
  const char *start = ut_skip_blanks(rest);
  const char *end = ut_scan_ident(start);
  if (end == start) {
    error("illegal directive: \"%s\"", line);
    *name = nullptr;
    return nullptr;
  }
  *name = copyRange(start, end);
  // Only this path leaves a name for the caller to free.
  return end;
}

bool simple_preprocessor::handleDirective(const char *line) {
  // Reset on each call, so the caller must collect a pending include before passing the next line.
  pendingInclude_ = false;
  pendingMany_ = false;
  if (!line || line[0] != directiveChar_) {
    error("illegal directive: \"%s\"", line ? line : "");
    return false;
  }
  const char *wordStart = ut_skip_blanks(line + 1);
  const char *wordEnd = ut_scan_ident(wordStart);
  size_t wordLength = static_cast<size_t>(wordEnd - wordStart);
  char word[32] = {0};
  // A word of 32 or more characters leaves the buffer empty, which matches no directive and ends
  // as illegal. The strict comparison keeps the final zero.
  if (wordLength < sizeof word) std::memcpy(word, wordStart, wordLength);
  // A private copy, since define cuts it at a comment while line must stay whole for messages and
  // pushCondition.
  char *rest = copyRange(wordEnd, ut_trim_end(wordEnd));
  bool ok = true;
  // Taken before the stack changes. Conditional directives are processed even while skipping, to
  // keep the nesting balanced.
  bool skipping = isSkipping();

  if (!std::strcmp(word, "include") || !std::strcmp(word, "include_many")) {
    // A quote anywhere in the rest decides the delimiter; the angle form is tried only without
    // one.
    const char *open = std::strchr(rest, '"');
    const char *close = nullptr;
    if (open) {
      close = std::strchr(open + 1, '"');
    } else if ((open = std::strchr(rest, '<')) != nullptr) {
      close = std::strchr(open + 1, '>');
    }
    if (!open || !close || close == open + 1) {
      error("illegal directive: \"%s\"", line);
      ok = false;
    } else {
      if (pendingName_) gen_free_hook(pendingName_);
      // The expansion consumes the copy, and pendingName_ owns the result until the next include
      // or the destructor.
      pendingName_ = expandIncludeName(copyRange(open + 1, close));
      pendingInclude_ = true;
      // include has 7 characters and include_many has 12, so the length tells them apart.
      pendingMany_ = wordLength == 12;
    }
  } else if (!std::strcmp(word, "if")) {
    uint64_t v = evaluator_->evaluate(rest, skipping);
    // Pushed even inside a skipped block, so that the matching endif does not close the enclosing
    // condition.
    pushCondition(line, v != 0);
  } else if (!std::strcmp(word, "ifdef")) {
    const char *start = ut_skip_blanks(rest);
    const char *end = ut_scan_ident(start);
    const char *extra = ut_skip_blanks(end);
    // Reported, but the condition is still pushed for its endif to close.
    if (*extra) error("Unexpected token(s): %s\n", extra);
    char *name = copyRange(start, end);
    bool defined = lookup(name, false) != nullptr;
    gen_free_hook(name);
    pushCondition(line, defined);
  } else if (!std::strcmp(word, "elif") || !std::strcmp(word, "elsif") || !std::strcmp(word, "elseif")) {
    // The expression cannot matter if the enclosing block is inactive or an earlier branch was
    // true. After a true if, taken is set and the branch stays off whatever the expression gives.
    bool skip = conditions_ &&
                ((conditions_->parent && !conditions_->parent->active) || conditions_->taken);
    uint64_t v = evaluator_->evaluate(rest, skip);
    if (conditions_)
      setBranch(conditions_, v != 0 && !conditions_->taken);
    else
      error("unexpected directive: elif");
  } else if (!std::strcmp(word, "else")) {
    if (conditions_ && !conditions_->elseSeen) {
      // Runs only if no earlier branch was true; elseSeen turns a second else into an error.
      setBranch(conditions_, !conditions_->taken);
      conditions_->elseSeen = true;
    } else {
      error("unexpected directive: else");
    }
  } else if (!std::strcmp(word, "endif")) {
    if (conditions_) {
      Condition *c = conditions_;
      conditions_ = c->parent;
      gen_free_hook(c->directive);
      gen_free_hook(c);
    } else {
      error("unexpected directive: endif");
    }
  } else if (!std::strcmp(word, "define") || !std::strcmp(word, "eval")) {
    if (!skipping) {
      *ut_find_comment(rest) = 0;
      char *name = nullptr;
      const char *after = defineName(line, rest, &name);
      if (after) {
        const char *value = ut_skip_blanks(after);
        // Only eval has v as its second letter. It stores the number computed now, so later
        // changes to the macros it used have no effect, while define keeps the text unevaluated.
        if (word[1] == 'v') {
          // The longest result is 0x, 16 digits and the final zero, 19 bytes.
          char text[24];
          gen_snprintf(text, sizeof text, "0x%llx",
                       static_cast<unsigned long long>(evaluator_->evaluate(value, false)));
          define(name, text);
        } else {
          define(name, value);
        }
        gen_free_hook(name);
      }
    }
  } else if (!std::strcmp(word, "undef")) {
    if (!skipping) {
      char *name = nullptr;
      const char *after = defineName(line, rest, &name);
      if (after) {
        const char *extra = ut_skip_blanks(after);
        if (*extra) error("Unexpected token(s): %s\n", extra);
        // Removes the name from the own table only; a definition in the outer table or the host
        // becomes visible again.
        macros_->undefine(name);
        gen_free_hook(name);
      }
    }
  } else if (!std::strcmp(word, "info") || !std::strcmp(word, "echo")) {
    if (!skipping) gen_info("%s", rest);
  } else if (!std::strcmp(word, "warning")) {
    if (!skipping) gen_warning("%s", rest);
  } else if (!std::strcmp(word, "error")) {
    // The directive itself is well formed, so ok stays true and the failure shows in the error
    // count.
    if (!skipping) error("%s", rest);
  } else {
    error("illegal directive: \"%s\"", line);
    ok = false;
  }
  gen_free_hook(rest);
  return ok;
}

// Each call starts with an empty failed set, so a recursive macro is reported again for the next
// include name.
char *simple_preprocessor::expandIncludeName(char *text) {
  RecursiveNames failed;
  Expanding top{nullptr, nullptr, &failed};
  return expandIncludeName(text, &top);
}

char *simple_preprocessor::expandIncludeName(char *text, Expanding *active) {
  if (!text) return text;
  // Directory macros are filled in first, some with a default when lookup finds nothing. Text
  // inserted here is scanned again by the loop below.
  if (std::strstr(text, "_DIR")) {
    const char *dir = lookup("__DIR__", false);
    if (!dir) dir = gen_getcwd();
    text = ut_replace_all(text, "${__DIR__}", dir);
    text = ut_replace_all(text, "${__OS_DIR__}", lookup("__OS_DIR__", false));
    if (std::strstr(text, "_TARVO")) {
      const char *target = lookup("__TARVO_TARGET_DIR__", false);
      if (!target) target = gen_gettargetdir();
      text = ut_replace_all(text, "${__TARVO_TARGET_DIR__}", target);
      text = ut_replace_all(text, "${__TARVO_DEFAULTS_DIR__}",
                            "MACRO_TARVO_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS");
      static const char kPoison[] = "TARVO_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";
      text = ut_replace_all(text, "${__TARVO_DIR__}", kPoison);
      text = ut_replace_all(text, "${_TARVO_DIR}", kPoison);
      // The bare form must come last: earlier, it would match inside the braced spellings above
      // and leave their braces behind.
      text = ut_replace_all(text, "_TARVO_DIR", kPoison);
    } else if (std::strstr(text, "_TOOLS")) {
      const char *defaults = lookup("__TOOLS_DEFAULTS_DIR__", false);
      if (!defaults) defaults = gen_getdefaultsdir(2);
      text = ut_replace_all(text, "${__TOOLS_DEFAULTS_DIR__}", defaults);
      const char *tools = lookup("__TOOLS_DIR__", false);
      if (!tools) tools = gen_getinstalldir(2);
      text = ut_replace_all(text, "${__TOOLS_DIR__}", tools);
    }
    text = ut_replace_all(text, "${__TARGET_DIR__}", lookup("__TARGET_DIR__", false));
  }

  // A replacement restarts the scan at 0, since new text may form new references, while a
  // reference that stays moves pos past its dollar sign. With A as x and B undefined, ${B}/${A}
  // passes over ${B}, becomes ${B}/x, passes over ${B} again and ends.
  size_t pos = 0;
  while (text[pos]) {
    char *open = std::strstr(text + pos, "${");
    if (!open) break;
    char *close = std::strchr(open + 2, '}');
    if (!close) break;
    char *name = copyRange(open + 2, close);
    // If A holds ${A}, the nested call finds A in the chain, reports it and returns ${A}
    // unchanged. The outer call puts that text back and rescans; only the failed set then stops it
    // from expanding A forever.
    bool known = active->failed->contains(name);
    bool recursive = known;
    for (Expanding *a = active; a && !recursive; a = a->outer)
      if (a->name && !std::strcmp(a->name, name)) recursive = true;
    if (recursive && !known) {
      // A name met again inside its own expansion is reported once and then
      // left as written, so that the re-scan from the start terminates.
      error("macro recursion detected for: \"%s\"", name);
      active->failed->add(name);
    }
    const char *value = recursive ? nullptr : lookup(name, false);
    // Tested before the replacement, so one step may still pass the limit; after that no further
    // reference in this text is expanded.
    if (!value || std::strlen(text) > kMaxIncludeNameLength) {
      gen_free_hook(name);
      pos = static_cast<size_t>(open - text) + 1;
      continue;
    }
    Expanding inner{name, active, active->failed};
    // The nested call consumes its argument, and value is not this function's to free, so it gets
    // a copy.
    char *expanded = expandIncludeName(gen_strdup(value), &inner);
    if (std::strlen(expanded) > kMaxIncludeNameLength) {
      gen_free_hook(expanded);
      gen_free_hook(name);
      pos = static_cast<size_t>(open - text) + 1;
      continue;
    }
    // The pattern needs its own terminated copy, and open and close dangle once ut_replace_all has
    // freed text.
    char *whole = copyRange(open, close + 1);
    text = ut_replace_all(text, whole, expanded);
    gen_free_hook(whole);
    gen_free_hook(expanded);
    gen_free_hook(name);
    pos = 0;
  }
  return text;
}

// defined, definedtoval, istrue, notempty, streq and strpref take their first argument as a macro
// name, while env, eval_cmd and fileexists use its text. Errors also return 0, so only the error
// count tells them from a false result.
uint64_t simple_preprocessor::callFunction(const char *name, int count, const char **arguments,
                                           bool skip) {
  auto exactly = [&](int n) {
    if (count == n) return true;
    error("too many arguments %s", name);
    return false;
  };
  auto atLeast = [&](int n) {
    if (count >= n) return true;
    error("too few arguments %s", name);
    return false;
  };
  if (!std::strcmp(name, "defined")) {
    if (!exactly(1)) return 0;
    return lookup(arguments[0], false) ? 1 : 0;
  }
  if (!std::strcmp(name, "definedtoval") || !std::strcmp(name, "defined_to_val")) {
    if (!exactly(2)) return 0;
    const char *value = lookup(arguments[0], false);
    if (!value) return 0;
    // Compares numbers, not text: a macro holding 0x10 matches the argument 16.
    return numberOf(value) == numberOf(arguments[1]) ? 1 : 0;
  }
  if (!std::strcmp(name, "env")) {
    if (!exactly(1)) return 0;
    const char *value = ut_config_hooks::getValue(hooks_, arguments[0]);
    return value && *value ? numberOf(value) : 0;
  }
  if (!std::strcmp(name, "eval_cmd")) {
    if (!exactly(1)) return 0;
    char *output = ut_config_hooks::runCommand(hooks_, arguments[0]);
    uint64_t value = output && *output ? numberOf(output) : 0;
    if (output) gen_free_hook(output);
    return value;
  }
  if (!std::strcmp(name, "fileexists") || !std::strcmp(name, "file_exists")) {
    if (!exactly(1)) return 0;
    // Expanded like an include name, so the same macros work in the path.
    char *path = expandIncludeName(gen_strdup(arguments[0]));
    bool exists = V_access(path, 4) == 0;
    gen_free_hook(path);
    return exists ? 1 : 0;
  }
  if (!std::strcmp(name, "istrue") || !std::strcmp(name, "is_true")) {
    if (!exactly(1)) return 0;
    const char *value = lookup(arguments[0], false);
    return value && numberOf(value) != 0 ? 1 : 0;
  }
  if (!std::strcmp(name, "notempty")) {
    if (!exactly(1)) return 0;
    const char *value = lookup(arguments[0], false);
    // Looks only at the text: a macro set to 0 gives 1 here but 0 from istrue.
    return value && *value ? 1 : 0;
  }
  bool eq = !std::strcmp(name, "streq");
  bool pref = !std::strcmp(name, "strpref") || !std::strcmp(name, "strprefix");
  if (eq || pref) {
    if (!atLeast(2)) return 0;
    const char *first = lookup(arguments[0], !skip);
    if (!first) return 0;
    for (int i = 1; i < count; ++i) {
      // Further arguments may be macro names or plain text, and one match is enough. With OS as
      // linux_x64 and no macro called linux, strpref of OS and linux gives 1 and streq gives 0. An
      // empty text is a prefix of everything.
      const char *other = lookup(arguments[i], false);
      if (!other) other = arguments[i];
      if (eq ? !std::strcmp(first, other) : !std::strncmp(first, other, std::strlen(other))) return 1;
    }
    return 0;
  }
  error("unknown function: %s", name);
  return 0;
}

