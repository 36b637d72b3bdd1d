// The attribute-file writer: the nested form, which the parser reads back
// into the same tree, and the flat form of raw mode (one "path.name=value"
// line per attribute).
#include "shared/libcxxutil/ut_config_deps.h"
#if H7F_CONFIG_ALL_DEPS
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

// A quoted text that the reader takes back as one token: the usual quoting,
// or the escaping encoder when a line end would split the line.
char *quoteForLine(const char *text) {
  return hasLineEnd(text) ? ut_quote_escaped(text) : gen_quote_string(text);
}

void writeQuotedValue(FILE *file, const char *text) {
  if (!text) {
    std::fputs("\"\"", file);
    return;
  }
  char *quoted = ut_quote_escaped(text);
  std::fputs(quoted, file);
  gen_free_hook(quoted);
}

void writeNested(const AttributeNode *node, FILE *file, const char *indent) {
  for (const Attribute *a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    const char *attrName = node->attributeName(a);
    char *name = AttributeFile::writeName(attrName);
    gen_fprintf(file, "%s%s = ", indent, name);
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
    const char *name = node->attributeName(a);
    if (path[0])
      gen_fprintf(file, "%s.%s=", path, name);
    else
      gen_fprintf(file, "%s=", name);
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

void AttributeFile::writeNode(const AttributeNode *node, FILE *file, const char *prefix, bool raw,
                              ut_config_hooks *hooks) {
  if (!node) return;
  if (hooks) ut_config_hooks::onWrite(hooks, file, prefix, raw);
  if (!raw) {
    char *indent = nullptr;
    if (prefix) {
      char *name = writeName(node->getName());
      gen_fprintf(file, "%s%s {\n", prefix, name);
      gen_free_hook(name);
      indent = gen_strcat2(prefix, "    ");
    } else {
      indent = gen_strdup("");
    }
    writeNested(node, file, indent);
    for (const AttributeNode *c = node->firstChild(false); c; c = c->nextSibling(false))
      writeNode(c, file, indent, raw, hooks);
    if (prefix) gen_fprintf(file, "%s}\n", prefix);
    gen_free_hook(indent);
    return;
  }
  const char *name = node->getName();
  char *path;
  if (prefix && prefix[0]) {
    char *dotted = gen_strcat2(prefix, ".");
    path = gen_strcat2(dotted, name ? name : "");
    gen_free_hook(dotted);
  } else {
    path = gen_strdup(name ? name : "");
  }
  writeFlat(node, file, path);
  for (const AttributeNode *c = node->firstChild(false); c; c = c->nextSibling(false))
    writeNode(c, file, path, raw, hooks);
  gen_free_hook(path);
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

#endif  // H7F_CONFIG_ALL_DEPS
