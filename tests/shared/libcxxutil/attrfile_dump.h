// A canonical text of an attribute tree, one line per node and per attribute
// record, in tree order:
//   <path>/                      a node (not the root)
//   <path>.<name>:<type>=<value> an attribute (root attributes without path)
// str values are written in double quotes with C-style escapes, lists as
// [a,b], absent texts as <null>.
#pragma once

#include <cstdio>
#include <string>

#include "shared/libcxxutil/ut_attribute.h"

namespace h7ftest {

inline std::string quoteForDump(const char *text) {
  if (!text) return "<null>";
  std::string out = "\"";
  for (const char *p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline void dumpNode(const AttributeNode *node, const std::string &path, std::string &out) {
  for (const Attribute *a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    std::string line = path.empty() ? "" : path + ".";
    line += node->attributeName(a);
    uint8_t type = node->attributeType(a);
    line += std::string(":") + AttributeNode::typeName(type) + "=";
    switch (type) {
      case 0: line += quoteForDump(node->attributeString(a)); break;
      case 1: line += std::to_string(node->attributeInt(a)); break;
      case 4: line += std::to_string(node->attributeInt64(a)); break;
      case 2: {
        line += "[";
        int32_t count = 0;
        char **texts = AttributeNode::attributeStrings(a, false, &count);
        for (int32_t i = 0; i < count; ++i) line += (i ? "," : "") + quoteForDump(texts[i]);
        if (texts) gen_free_hook(texts);
        line += "]";
        break;
      }
      case 3: {
        line += "[";
        bool first = true;
        for (auto *e = AttributeNode::attributeIntList(a); e; e = e->next) {
          line += (first ? "" : ",") + std::to_string(e->value);
          first = false;
        }
        line += "]";
        break;
      }
      default: line += "?"; break;
    }
    out += line + "\n";
  }
  for (const AttributeNode *c = node->firstChild(false); c; c = c->nextSibling(false)) {
    std::string childPath = path.empty() ? c->getName() : path + "." + c->getName();
    out += childPath + "/\n";
    dumpNode(c, childPath, out);
  }
}

inline std::string dumpTree(const AttributeNode *root) {
  std::string out;
  dumpNode(root, "", out);
  return out;
}

}  // namespace h7ftest
