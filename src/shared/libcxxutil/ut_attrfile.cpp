/*
 * Turns the reader's tokens into changes to the attribute tree. parseFile creates a reader for one
 * file, parseStatements follows names, dots and braces to the node a statement addresses, and
 * parseValue stores the value itself or passes it to parseNumber or parseList. A failure travels
 * back up as false, while the error flags stay set across later reads. Open blocks are tracked by
 * a flag on the nodes themselves, so no separate stack exists. Options and macros affect only
 * reads that start after they are set.
 */
#include "shared/libcxxutil/ut_attrfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstring>

#include "shared/gen_format.h"
#include "shared/indconfig.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_number.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_config_lex.h"
#include "shared/libcxxutil/ut_config_sys.h"

namespace {

// Set on a node between its "{" and the matching "}"; parseStatements uses it to tell real blocks
// from nodes merely passed through by a dotted name.
const uint8_t kOpenBlock = AttributeNode::FLAG_OPEN_BLOCK;
const uint8_t kFileRoot = AttributeNode::FLAG_FILE_ROOT;

// The file prefix of node paths: the one file a context has read, if one.
const char *singleFileRead(const AttributeNode *root) {
  // The downcast holds only because the constructor below installs this function on an
  // AttributeFile; installing it on a plain node would read past that object.
  const UTStringList *files = static_cast<const AttributeFile *>(root)->filesRead();
  return files->count() == 1 ? files->head()->value.c_str() : nullptr;
}

bool isOpen(const AttributeNode *node) { return (node->getFlags() & kOpenBlock) != 0; }

void setOpen(AttributeNode *node, bool on) {
  uint8_t flags = node->getFlags();
  node->setFlags(on ? static_cast<uint8_t>(flags | kOpenBlock) : static_cast<uint8_t>(flags & ~kOpenBlock));
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The truth word begins with word, letters in either case.
bool prefixNoCase(const char *text, const char *word) { return gen_strprefix_nocase(text, word); }

// Truth words: 1 or 0, or -1 when the token is none.
int truthValue(const char *token) {
  // Only "false" must be the whole token; the other words match as prefixes, so "yes1" gives 1 and
  // "none" gives 0, while "n" alone gives -1 and goes on to be tried as a number.
  switch (lower(token[0])) {
    case 'f': return (prefixNoCase(token, "false") && token[5] == 0) ? 0 : -1;
    case 'n': return prefixNoCase(token, "no") ? 0 : -1;
    case 'o':
      if (prefixNoCase(token, "on")) return 1;
      return prefixNoCase(token, "off") ? 0 : -1;
    case 't': return prefixNoCase(token, "true") ? 1 : -1;
    case 'y': return prefixNoCase(token, "yes") ? 1 : -1;
    default: return -1;
  }
}

}  // namespace

AttributeFile::AttributeFile(const char *description, ut_config_hooks *hooks, bool ownsHooks)
    : AttributeNode(nullptr),
      description_(gen_strdup(description)),
      macros_(new ut_macro_table()),
      reader_(nullptr),
      filesRead_(new UTStringList()),
      hooks_(hooks),
      ownsHooks_(ownsHooks) {
  setFlags(static_cast<uint8_t>(getFlags() | kFileRoot));
  setFilePrefixSource(singleFileRead);
  const char *install4 = gen_getinstalldir(4);
  const char *install2 = gen_getinstalldir(2);
  const char *target = gen_gettargetdir();
  // These go into the table that every reader receives, so files can use them from the first read
  // on.
  macros_->define("_TARVO_DIR", install4);
  macros_->define("__TARVO_DIR__", install4);
  macros_->define("__TARVO_DEFAULTS_DIR__", gen_getdefaultsdir(4));
  macros_->define("__TARVO_TARGET_DIR__", target);
  macros_->define("__TOOLS_DIR__", install2);
  macros_->define("__TARGET_DIR__", target);
  macros_->define("__TOOLS_DEFAULTS_DIR__", gen_getdefaultsdir(2));
  // Files that branch on the host see the platform this build runs on.
  macros_->define("__TARVO_HOST__", gen_host_platform());
  if (gen_running_from_source_tree()) macros_->define("__TARVO_WIN32_DEV_HOST__", "1");
}

AttributeFile::~AttributeFile() {
  // reader_ needs no release here, since parseFile deletes it before returning.
  if (ownsHooks_) delete hooks_;
  if (description_) gen_free_hook(description_);
  delete macros_;
  delete filesRead_;
}

bool AttributeFile::parseFile(const char *path) {
  // A file the filter turns down counts as success: nothing is read, no error flag is set and the
  // path is not added to filesRead_.
  if (hooks_ && !ut_config_hooks::includeFilter(hooks_, nullptr, path, 0)) return true;
  reader_ = new ut_config_reader(false, true, macros_, hooks_);
  bool result;
  if (!reader_->open(path)) {
    openFailed_ = true;
    result = false;
  } else {
    result = parseStatements(reader_, this);
    // Runs even after a statement error, so the list also names the files of a failed read. The
    // values are taken over before the reader is deleted.
    for (UTStringListNode *n = reader_->filesRead()->head(); n; n = n->next) filesRead_->pushBack(n->value);
    if (keepMacros_) macros_->merge(reader_->preprocessorMacros());
  }
  // An input cut short by a missing include or misread after a directive or
  // macro error must not count as a successful read.
  reader_->finish();
  // Can turn a parse whose statements were all accepted into a failure; then inputError_ is set
  // and parseError_ is not.
  if (reader_->errorCount() > 0) {
    inputError_ = true;
    result = false;
  }
  delete reader_;
  // reportParseError tests this pointer before asking for a position, so it must not be left
  // pointing at the deleted reader.
  reader_ = nullptr;
  return result;
}

// The result is always false, so that callers can report and fail in one return statement.
bool AttributeFile::reportParseError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *message = gen_vasprintf(format, args);
  va_end(args);
  gen_error("%s: parse error: %s", reader_ ? reader_->positionText() : "", message ? message : "");
  if (message) gen_free_hook(message);
  parseError_ = true;
  return false;
}

// Two positions are kept: block is the innermost open block, current the node the next name
// applies to. In "a.b.c = 1" the dots move current to a and then b, and "=" sets c on b, while
// block stays put.
bool AttributeFile::parseStatements(ut_config_reader *reader, AttributeNode *target) {
  AttributeNode *block = target;
  AttributeNode *current = target;
  int32_t blockDepth = 0;    // levels from target to block
  int32_t currentDepth = 0;  // levels from target to current
  for (;;) {
    // A dotted path lasts until the end of its line. Without this reset the next line would
    // continue below it; on the same line it does carry over, so in "a.x = 1; y = 2" both
    // attributes land in a.
    if (reader->atEndOfLine()) {
      current = block;
      currentDepth = blockDepth;
    }
    const char *token = reader->nextToken();
    if (!token) break;
    if (!std::strcmp(token, ";")) continue;
    char *name;
    const char *op;
    if (ut_is_name_char(static_cast<unsigned char>(token[0]))) {
      const char *decoded = token[0] == '"' ? reader->unquote(token) : token;
      // The reader empties its token storage when it reads a further line.
      name = gen_strdup(decoded ? decoded : token);
      if (reader->atEndOfLine()) {
        gen_free_hook(name);
        return reportParseError("unexpected end of line");
      }
      op = reader->nextToken();
      // A line that ends within the name's expansion has no operator.
      if (!op) {
        gen_free_hook(name);
        return reportParseError("unexpected end of line");
      }
    } else {
      // A statement that starts with an operator has an empty name: parseValue refuses it for "="
      // and "+=", but "{" and "." open a child with an empty name.
      name = gen_strdup("");
      op = token;
    }
    bool ok = true;
    if (op[0] == '+' && op[1] == '=') {
      ok = parseValue(reader, current, name, true);
    } else if (op[0] == '=') {
      ok = parseValue(reader, current, name, false);
    } else if ((op[0] == '.' || op[0] == '{') && currentDepth >= kMaxBlockDepth) {
      // Checked before the child is created, so a refused level leaves no node behind. From depth
      // 999 one more level is allowed, from 1000 none.
      ok = reportParseError("blocks nested more than %d deep", static_cast<int>(kMaxBlockDepth));
    } else if (op[0] == '.') {
      current = current->findOrCreateChild(name);
      ++currentDepth;
      // A node reached by a dot is not a block to be closed, so a later "}" has to climb past it.
      setOpen(current, false);
    } else if (op[0] == '{') {
      current = current->findOrCreateChild(name);
      ++currentDepth;
      setOpen(current, true);
      block = current;
      blockDepth = currentDepth;
    } else if (op[0] == '}') {
      setOpen(block, false);
      AttributeNode *up = block->getParent();
      if (!up) {
        ok = reportParseError("unexpected '}'");
      } else {
        int32_t depth = blockDepth - 1;
        // Skips nodes that only dotted names created. For "a { b.c {" the first "}" closes c at
        // depth 3, passes b at depth 2 and stops at a, depth 1. The root carries no open flag, so
        // the parent test ends the climb there.
        while (!isOpen(up) && up->getParent()) {
          up = up->getParent();
          --depth;
        }
        // current moves as well, so a statement following "}" on the same line belongs to the
        // enclosing block.
        block = current = up;
        blockDepth = currentDepth = depth;
      }
    } else if (!op[0]) {
      // An empty token (the name of an undefined "${}"): nothing to show.
      ok = reportParseError("unknown operator sequence \"\" ");
    } else if (op[1]) {
      ok = reportParseError("unknown operator sequence \"%c%c\" ", op[0], op[1]);
    } else {
      // A one-character operator: only the character that is there.
      ok = reportParseError("unknown operator sequence \"%c\" ", op[0]);
    }
    // The name is only lent to the calls above; it is freed here on success and failure alike.
    gen_free_hook(name);
    if (!ok) return false;
  }
  // "{" flags only children, never the root, so a flag still set here means a block was left
  // unclosed at the end of input.
  if (isOpen(block)) return reportParseError("expected '}'");
  return true;
}

// The order of the tests decides the type. Quoted text comes first, so "yes" in quotes stays a
// string; raw mode comes next and stores any other token as text, even "{"; then come lists, truth
// words and numbers.
bool AttributeFile::parseValue(ut_config_reader *reader, AttributeNode *node, const char *name,
                               bool append) {
  if (!name[0]) return reportParseError("empty attribute name");
  const char *token = reader->nextToken();
  if (!token) return reportParseError("empty attribute value");
  if (token[0] == '"') {
    const char *text = reader->unquote(token);
    if (append)
      node->appendString(name, text);
    else
      node->setString(name, text);
    return true;
  }
  if (rawMode_) {
    if (append)
      node->appendString(name, token);
    else
      node->setString(name, token);
    return true;
  }
  if (!std::strcmp(token, "{")) return parseList(reader, node, name, append);
  int truth = truthValue(token);
  if (truth >= 0) {
    if (append)
      node->addInt(name, truth);
    else
      node->setInt(name, truth);
    return true;
  }
  return parseNumber(reader, node, name, append, token);
}

// The token is read at both 32 and 64 bits, and the value is stored as an int64 only when the two
// readings differ.
bool AttributeFile::parseNumber(ut_config_reader *reader, AttributeNode *node, const char *name,
                                bool append, const char *token) {
  bool negative = false;
  if (!std::strcmp(token, "-")) {
    negative = true;
    if (reader->atEndOfLine()) return reportParseError("unexpected end of line");
    token = reader->nextToken();
    // The line can also end inside a macro that expands to nothing.
    if (!token) return reportParseError("unexpected end of line");
  }
  char *end32 = nullptr;
  char *end64 = nullptr;
  uint32_t value32 = gen_strtoul(token, &end32, 0);
  // Cleared between the two conversions, so that a range error from the 32-bit one is not taken
  // for a 64-bit overflow.
  errno = 0;
  uint64_t value64 = gen_strtoull(token, &end64, 0);
  bool overflow = errno == ERANGE;
  if (end64 == token) return reportParseError("%s", "");
  const char *rest = end64;
  if (sizeSuffixes_) {
    uint32_t scale = 1;
    if (*rest == 'K' || *rest == 'k') scale = 1024u;
    if (*rest == 'M' || *rest == 'm') scale = 1048576u;
    if (scale > 1) {
      // The 32-bit reading wraps; the 64-bit one must not, or the value
      // would be stored as some other number.
      if (value64 > UINT64_MAX / scale) overflow = true;
      value32 *= scale;
      value64 *= scale;
      ++rest;
    }
  }
  // A number followed by more text in the same token ("16KB", "08", "12abc")
  // would store only its leading digits: refuse it rather than misread it.
  if (*rest) return reportParseError("unexpected text after the number \"%s\"", token);
  if (overflow) return reportParseError("number too large \"%s\"", token);
  // With size suffixes on, "4096M" wraps to 0 in 32 bits but is 4294967296 in 64, so it is wide.
  // This must be compared before negation: for -5 the two negated patterns differ in their upper
  // half, and every small negative number would look wide.
  bool wide = static_cast<uint64_t>(value32) != value64;
  if (negative) {
    value32 = 0u - value32;
    value64 = 0u - value64;
  }
  if (wide) {
    if (append)
      node->addInt64(name, static_cast<int64_t>(value64));
    else
      node->setInt64(name, static_cast<int64_t>(value64));
  } else {
    if (append)
      node->addInt(name, static_cast<int32_t>(value32));
    else
      node->setInt(name, static_cast<int32_t>(value32));
  }
  return true;
}

// Elements are stored as they are read, so an error midway leaves the earlier ones in the tree. An
// empty list is an error, because "}" is neither a number nor a quoted string.
bool AttributeFile::parseList(ut_config_reader *reader, AttributeNode *node, const char *name,
                              bool append) {
  if (reader->atEndOfLine()) return reportParseError("unexpected end of line");
  const char *token = reader->nextToken();
  if (!token) return reportParseError("unexpected end of line");
  // The first element fixes the type for the whole list; mixing strings and integers fails at the
  // first element that differs.
  bool intList = intLists_ && token[0] != '"';
  bool first = true;
  for (;;) {
    if (intList) {
      bool negative = false;
      if (first && !std::strcmp(token, "-")) {
        negative = true;
        token = reader->nextToken();
        if (!token) return reportParseError("expected an integer or string");
      }
      char *end = nullptr;
      errno = 0;
      uint64_t wide = gen_strtoull(token, &end, 0);
      if (end == token)
        return reportParseError(first ? "expected an integer or string" : "expected an integer");
      if (*end) return reportParseError("unexpected text after the number \"%s\"", token);
      // An element of an int32 list that needs more bits would be stored
      // saturated: refuse it like any number too large.
      if (errno == ERANGE || wide > UINT32_MAX) return reportParseError("number too large \"%s\"", token);
      // Values above INT32_MAX are kept as bit patterns: 4294967295 becomes -1, which is how a
      // negative element after the first can be given without a sign.
      uint32_t value = gen_strtoul(token, nullptr, 0);
      if (negative) value = 0u - value;
      // Only the first element of a "=" list replaces the old value; the rest must append, or each
      // would wipe out the one before.
      if (first && !append)
        node->setIntListItem(name, static_cast<int32_t>(value));
      else
        node->appendIntList(name, static_cast<int32_t>(value));
    } else {
      if (token[0] != '"') return reportParseError("expected a string");
      const char *text = reader->unquote(token);
      if (first && !append)
        node->setStrListItem(name, text);
      else
        node->appendStrList(name, text);
    }
    first = false;
    // A comma demands another element on the same line, so "{ 1, }" is refused.
    if (reader->accept(",")) {
      if (reader->atEndOfLine()) return reportParseError("unexpected end of line");
      token = reader->nextToken();
      if (!token) return reportParseError("unexpected end of line");
      continue;
    }
    if (!reader->accept("}")) return reportParseError("expected '}'");
    return true;
  }
}

void AttributeFile::defineMacro(const char *name, const char *value) { macros_->define(name, value); }

// Splits at the first "=": "A=b=c" defines A as "b=c", and plain "A" defines it as empty. The name
// is passed with its length because no terminator follows it in the text.
void AttributeFile::defineMacroText(const char *text) {
  if (!text) return;
  const char *equals = std::strchr(text, '=');
  if (!equals) {
    macros_->define(text, "");
    return;
  }
  macros_->define(text, static_cast<int32_t>(equals - text), equals + 1,
                  static_cast<int32_t>(std::strlen(equals + 1)));
}

void AttributeFile::defineMacroInt(const char *name, int32_t value) {
  // The longest value, -2147483648, takes 11 characters plus the terminator.
  char text[16];
  gen_snprintf(text, sizeof text, "%d", static_cast<int>(value));
  macros_->define(name, text);
}

// Takes the attributes of this one node only; its child nodes are not visited.
void AttributeFile::defineMacrosFrom(const AttributeNode *node) {
  if (!node) return;
  for (const Attribute *a = node->firstAttribute(); a; a = node->nextAttribute(a))
    macros_->define(node->attributeName(a), node->attributeString(a));
}

void AttributeFile::mergeMacros(const AttributeFile *other) {
  if (other) macros_->merge(other->macros_);
}

// Searches the context's own table, so a macro defined inside a file is found only if that file
// was read with keepMacros_ on. A complaint is printed but does not affect hasError.
const char *AttributeFile::lookupMacro(const char *name, bool complain) {
  const char *value = name ? macros_->lookup(name) : nullptr;
  if (!value && complain) gen_error("macro not defined(%s) ...", name ? name : "");
  return value;
}

