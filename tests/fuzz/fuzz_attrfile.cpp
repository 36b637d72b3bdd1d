// libFuzzer target for the attribute-file parser and writer: the input is
// read as a file through the real reader, preprocessor and parser; the tree
// is written out, the output read back into a fresh context with the same
// modes, and the two trees must be equal (a difference aborts). The first
// byte picks the parser's modes. Only the input and the output can be
// opened: includes are refused by the hooks, so the parser never wanders off
// into the file system (a device that never ends a line would read for ever).
// Both are streams in memory, opened through the hooks' open callback like
// any file: a file on disk, truncated and rewritten twice per input, made
// the file system the target's main cost.
//
// Equal means equal up to what the file forms cannot say, by design: an
// int64 of at most 0xFFFFFFFF is written as a number the reader takes for an
// int32, and the flat form (raw mode) writes attributes only, so a subtree
// that holds none is not written at all. Nor can the flat form group the
// attributes below a node named "": an empty name is never looked up (each
// mention makes a new node) and every flat line starts again at the root, so
// such a subtree reads back as one chain of nodes per attribute line. Below
// an empty name the flat comparison keeps each attribute with its path and
// drops the node lines that would say which of the nodes holds it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "shared/libcxxutil/attrfile_dump.h"
#include "shared/libcxxutil/ut_attrfile.h"

namespace {

const char kInput[] = "input.odb";
const char kOutput[] = "output.odb";

// The input (without its mode byte) and the last output written.
std::string g_input;
char *g_output = nullptr;
size_t g_outputSize = 0;

bool onlyTopLevel(void *, const char *includer, const char *, int32_t) { return includer == nullptr; }

FILE *openOwn(void *, const char *path, const char *mode) {
  bool input = !std::strcmp(path, kInput);
  if (!input && std::strcmp(path, kOutput)) return nullptr;
  if (mode[0] == 'w') {
    if (input) return nullptr;
    std::free(g_output);
    g_output = nullptr;
    g_outputSize = 0;
    return open_memstream(&g_output, &g_outputSize);
  }
  if (input) return fmemopen(g_input.data(), g_input.size(), "r");
  return g_output ? fmemopen(g_output, g_outputSize, "r") : nullptr;
}

AttributeFile *newContext(uint8_t modes) {
  ut_config_hooks *hooks = new ut_config_hooks(nullptr, nullptr, nullptr, nullptr, nullptr, onlyTopLevel,
                                               openOwn, nullptr);
  AttributeFile *file = new AttributeFile("fuzz", hooks, true);
  file->setIntLists(modes & 1);
  file->setSizeSuffixes(modes & 2);
  file->setKeepMacros(modes & 4);
  file->setRawMode(modes & 8);
  return file;
}

bool holdsAttributes(const AttributeNode *node) {
  if (node->getAttributeCount()) return true;
  for (const AttributeNode *c = node->firstChild(false); c; c = c->nextSibling(false))
    if (holdsAttributes(c)) return true;
  return false;
}

// The canonical text of a tree, one line per node and attribute record
// (attribute records only below an empty name in the flat form).
void canonical(const AttributeNode *node, const std::string &path, bool flat, bool ungrouped,
               std::string &out) {
  for (const Attribute *a = node->firstAttribute(); a; a = node->nextAttribute(a)) {
    out += path + "." + h7ftest::quoteForDump(node->attributeName(a)) + ":";
    switch (node->attributeType(a)) {
      case ATTR_STR:
        out += "str=" + h7ftest::quoteForDump(node->attributeString(a));
        break;
      case ATTR_INT32:
        out += "int32=" + std::to_string(node->attributeInt(a));
        break;
      case ATTR_INT64: {
        int64_t v = node->attributeInt64(a);
        if (v >= 0 && v <= 0xFFFFFFFFll)
          out += "int32=" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v)));
        else
          out += "int64=" + std::to_string(v);
        break;
      }
      case ATTR_STR_LIST:
        out += "str_list=";
        for (auto *e = node->getStrList(node->attributeName(a)); e; e = e->next)
          out += h7ftest::quoteForDump(e->text) + ",";
        break;
      case ATTR_INT32_LIST:
        out += "int32_list=";
        for (auto *e = AttributeNode::attributeIntList(a); e; e = e->next) out += std::to_string(e->value) + ",";
        break;
      default:
        out += "?";
        break;
    }
    out += "\n";
  }
  for (const AttributeNode *c = node->firstChild(false); c; c = c->nextSibling(false)) {
    if (flat && !holdsAttributes(c)) continue;
    std::string childPath = path + "/" + h7ftest::quoteForDump(c->getName());
    bool childUngrouped = ungrouped || (flat && !c->getName()[0]);
    if (!childUngrouped) out += childPath + "\n";
    canonical(c, childPath, flat, childUngrouped, out);
  }
}

std::string canonical(const AttributeNode *root, bool flat) {
  std::string out;
  canonical(root, "", flat, false, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t modes = size ? data[0] : 0;
  bool flat = (modes & 8) != 0;
  g_input.assign(size > 1 ? reinterpret_cast<const char *>(data + 1) : "", size > 1 ? size - 1 : 0);

  AttributeFile *first = newContext(modes);
  first->parseFile(kInput);
  first->parseFile(kInput);  // a second read into the same tree
  bool written = first->writeFile(kOutput);

  AttributeFile *again = newContext(modes);
  if (written) again->parseFile(kOutput);
  std::string before = canonical(first, flat);
  std::string after = written ? canonical(again, flat) : before;
  delete first;
  delete again;
  if (before != after) {
    std::fprintf(stderr, "the tree read back differs from the tree written\n--- written:\n%.4000s\n--- read back:\n%.4000s\n",
                 before.c_str(), after.c_str());
    std::abort();
  }
  return 0;
}
