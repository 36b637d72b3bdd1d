// The attribute-file writer: the nested form, which the parser reads back
// into the same tree, and the flat form of raw mode (one "path.name=value"
// line per attribute, which a raw-mode read takes back for str values).
// Names other than letters, digits and "_" are quoted in both forms, and
// quoted texts are escaped so that the reader expands nothing in them.
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_quote.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_attrfile.h"
#include "shared/libcxxutil/ut_config_lex.h"
#include "shared/libcxxutil/ut_config_sys.h"

namespace {

bool isPlainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool hasLineEnd(const char *text) { return std::strchr(text, '\n') || std::strchr(text, '\r'); }

// The reader expands "$NAME" and "${NAME}" inside quoted strings, so every
// "$" of a written text goes out as "\$", which decodes back to "$". No
// encoding this system reads has "$" inside a character of several bytes.
char *escapeDollars(char *quoted) {
  size_t dollars = 0;
  for (const char *p = quoted; *p; ++p) dollars += *p == '$';
  if (!dollars) return quoted;
  char *out = static_cast<char *>(gen_calloc_hook(1, std::strlen(quoted) + dollars + 1));
  char *d = out;
  for (const char *p = quoted; *p; ++p) {
    if (*p == '$') *d++ = '\\';
    *d++ = *p;
  }
  gen_free_hook(quoted);
  return out;
}

// A quoted text that the reader takes back as one token and unchanged: the
// usual quoting, or the escaping encoder when a line end would split the line.
char *quoteForLine(const char *text) {
  return escapeDollars(hasLineEnd(text) ? ut_quote_escaped(text) : gen_quote_string(text));
}

void writeQuotedValue(FILE *file, const char *text) {
  if (!text) {
    std::fputs("\"\"", file);
    return;
  }
  char *quoted = escapeDollars(ut_quote_escaped(text));
  std::fputs(quoted, file);
  gen_free_hook(quoted);
}

// A name in the flat form: as in the nested form, and an empty name as "",
// so that every component of a path reads back as the name it stands for.
char *flatName(const char *name) {
  if (!name || !name[0]) return gen_strdup("\"\"");
  return AttributeFile::writeName(name);
}

// A text that grows at its end and is cut back to an earlier length.
class GrowingText {
 public:
  // The lengths to cut back to, innermost last.
  class Marks {
   public:
    ~Marks() {
      if (at_) gen_free_hook(at_);
    }
    void push(size_t length) {
      if (count_ == capacity_) {
        capacity_ = capacity_ ? 2 * capacity_ : 32;
        at_ = static_cast<size_t *>(gen_realloc_array(at_, capacity_, sizeof(size_t)));
      }
      at_[count_++] = length;
    }
    size_t pop() { return at_[--count_]; }

   private:
    size_t *at_ = nullptr;
    uint64_t count_ = 0;
    uint64_t capacity_ = 0;
  };

  GrowingText() { reserve(64); }
  ~GrowingText() { gen_free_hook(data_); }
  GrowingText(const GrowingText &) = delete;
  GrowingText &operator=(const GrowingText &) = delete;
  void append(const char *text) {
    size_t n = std::strlen(text);
    reserve(length_ + n + 1);
    std::memcpy(data_ + length_, text, n + 1);
    length_ += n;
  }
  void cut(size_t length) {
    length_ = length;
    data_[length_] = 0;
  }
  size_t length() const { return length_; }
  const char *c_str() const { return data_; }

 private:
  void reserve(size_t want) {
    if (want <= capacity_) return;
    size_t grown = capacity_ ? 2 * capacity_ : 64;
    if (grown < want) grown = want;
    data_ = static_cast<char *>(gen_realloc_hook(data_, static_cast<int64_t>(grown)));
    if (!length_) data_[0] = 0;
    capacity_ = grown;
  }
  char *data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

void writeNested(const AttributeNode *node, FILE *file, const char *indent) {
  for (const Attribute *a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    const char *attrName = node->attributeName(a);
    char *name = AttributeFile::writeName(attrName);
    // A further integer record of a name read back with "=" would replace
    // the first one; "+=" adds it again as a record of its own.
    const Attribute *first = node->findAttribute(attrName);
    uint8_t type = static_cast<uint8_t>(node->attributeType(a));
    bool further = first && first != a && (type == ATTR_INT32 || type == ATTR_INT64);
    gen_fprintf(file, further ? "%s%s += " : "%s%s = ", indent, name);
    gen_free_hook(name);
    switch (node->attributeType(a)) {
      case ATTR_STR:
        writeQuotedValue(file, node->attributeString(a));
        std::fputs("\n", file);
        break;
      case ATTR_INT32:
        gen_fprintf(file, "%d\n", static_cast<int>(node->attributeInt(a)));
        break;
      case ATTR_INT64:
        gen_fprintf(file, "0x%llx\n", static_cast<unsigned long long>(node->attributeInt64(a)));
        break;
      case ATTR_STR_LIST: {
        std::fputs("{ ", file);
        const char *separator = "";
        for (const AttributeStrListItem *e = const_cast<AttributeNode *>(node)->getRequiredStrList(attrName); e;
             e = e->next) {
          std::fputs(separator, file);
          writeQuotedValue(file, e->text);
          separator = ", ";
        }
        std::fputs(" }\n", file);
        break;
      }
      case ATTR_INT32_LIST: {
        std::fputs("{ ", file);
        const char *separator = "";
        for (const AttributeIntListItem *e = const_cast<AttributeNode *>(node)->getRequiredIntList(attrName); e;
             e = e->next) {
          // Only the first element may carry a sign: later ones are read
          // unsigned, so a negative one goes out as its 32-bit pattern.
          if (e->value < 0 && separator[0])
            gen_fprintf(file, "%s%u", separator, static_cast<unsigned>(e->value));
          else
            gen_fprintf(file, "%s%d", separator, static_cast<int>(e->value));
          separator = ", ";
        }
        std::fputs(" }\n", file);
        break;
      }
      default:
        std::fputs("...\n", file);
        break;
    }
  }
}

void writeFlat(const AttributeNode *node, FILE *file, const char *path) {
  for (const Attribute *a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    char *name = flatName(node->attributeName(a));
    if (path[0])
      gen_fprintf(file, "%s.%s=", path, name);
    else
      gen_fprintf(file, "%s=", name);
    gen_free_hook(name);
    switch (node->attributeType(a)) {
      case ATTR_STR: {
        const char *text = node->attributeString(a);
        if (!text) {
          std::fputs("\"\"\n", file);
          break;
        }
        char *quoted = quoteForLine(text);
        gen_fprintf(file, "%s\n", quoted);
        gen_free_hook(quoted);
        break;
      }
      case ATTR_INT32:
        gen_fprintf(file, "%d\n", static_cast<int>(node->attributeInt(a)));
        break;
      case ATTR_INT64:
        gen_fprintf(file, "0x%llx\n", static_cast<unsigned long long>(node->attributeInt64(a)));
        break;
      default:
        std::fputs("...\n", file);
        break;
    }
  }
}

}  // namespace

char *AttributeFile::writeName(const char *name) {
  if (!name) return gen_strdup("");
  const char *p = name;
  while (*p && isPlainNameChar(*p)) ++p;
  if (!*p) return gen_strdup(name);
  return quoteForLine(name);
}

// The walk is depth first over the tree's own links rather than recursive:
// a tree read from a file can be nested as deep as the file is long. `text`
// holds the indentation (nested form) or the path (flat form) of the node
// being written; `marks` remembers, per open node, where to cut it back.
void AttributeFile::writeNode(const AttributeNode *node, FILE *file, const char *prefix, bool raw,
                              ut_config_hooks *hooks) {
  if (!node) return;
  GrowingText text;
  GrowingText::Marks marks;
  if (prefix) text.append(prefix);
  auto ownPrefix = [&](const AttributeNode *n) -> const char * {
    return n == node && !prefix ? nullptr : text.c_str();
  };
  auto enter = [&](const AttributeNode *n) {
    const char *before = ownPrefix(n);
    if (hooks) ut_config_hooks::onWrite(hooks, file, before, raw);
    marks.push(text.length());
    if (!raw) {
      if (before) {
        char *name = writeName(n->getName());
        gen_fprintf(file, "%s%s {\n", before, name);
        gen_free_hook(name);
        text.append("    ");
      }
      writeNested(n, file, text.c_str());
      return;
    }
    if (before && before[0]) text.append(".");
    // The node written first stands for the start of its path, where an
    // empty name adds nothing; everywhere else each name is a component.
    const char *own = n->getName() ? n->getName() : "";
    if (n != node || own[0]) {
      char *component = flatName(own);
      text.append(component);
      gen_free_hook(component);
    }
    writeFlat(n, file, text.c_str());
  };
  auto leave = [&](const AttributeNode *n) {
    text.cut(marks.pop());
    if (!raw && ownPrefix(n)) gen_fprintf(file, "%s}\n", text.c_str());
  };

  const AttributeNode *n = node;
  enter(n);
  for (;;) {
    if (const AttributeNode *child = n->firstChild(false)) {
      n = child;
      enter(n);
      continue;
    }
    for (;;) {
      leave(n);
      if (n == node) return;
      if (const AttributeNode *sibling = n->nextSibling(false)) {
        n = sibling;
        enter(n);
        break;
      }
      n = n->getParent();
    }
  }
}

bool AttributeFile::write(FILE *file) {
  if (!file) return false;
  writeNode(this, file, nullptr, rawMode_, hooks_);
  return std::ferror(file) == 0;
}

bool AttributeFile::writeFile(const char *path) {
  FILE *file = ut_config_hooks::openFile(hooks_, path, "wt");
  if (!file) return false;
  bool written = write(file);
  bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  gen_error("failed when writing %s", path);
  return false;
}

