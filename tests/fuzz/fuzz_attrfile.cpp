// libFuzzer target for the attribute-file parser and writer: the input is
// written to a file and read through the real reader, preprocessor and
// parser; the tree is written out, the output read back into a fresh context
// with the same modes, and the two trees must be equal (a difference aborts).
// The first byte picks the parser's modes. Only the input file itself can be
// opened: includes are refused by the hooks, so the parser never wanders off
// into the file system (a device that never ends a line would read for ever).
//
// Equal means equal up to what the file forms cannot say, by design: an
// int64 of at most 0xFFFFFFFF is written as a number the reader takes for an
// int32, and the flat form (raw mode) writes attributes only, so a subtree
// that holds none is not written at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz/fuzz_quiet.h"
#include "shared/libcxxutil/attrfile_dump.h"
#include "shared/libcxxutil/ut_attrfile.h"

namespace {

std::string g_dir;
std::string g_input;
std::string g_output;

bool onlyTopLevel(void *, const char *includer, const char *, int32_t) { return includer == nullptr; }

FILE *openOwn(void *, const char *path, const char *mode) {
  if (g_input != path && g_output != path) return nullptr;
  return std::fopen(path, mode[0] == 'w' ? "we" : "re");
}

void setUp() {
  if (!g_dir.empty()) return;
  char pattern[] = "/tmp/h7f_fuzz_XXXXXX";
  const char *dir = mkdtemp(pattern);
  if (!dir) std::abort();
  g_dir = dir;
  g_input = g_dir + "/input.odb";
  g_output = g_dir + "/output.odb";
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

// The canonical text of a tree, one line per node and attribute record.
void canonical(const AttributeNode *node, const std::string &path, bool flat, std::string &out) {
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
    out += childPath + "\n";
    canonical(c, childPath, flat, out);
  }
}

std::string canonical(const AttributeNode *root, bool flat) {
  std::string out;
  canonical(root, "", flat, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setUp();
  uint8_t modes = size ? data[0] : 0;
  bool flat = (modes & 8) != 0;
  FILE *f = std::fopen(g_input.c_str(), "we");
  if (!f) std::abort();
  if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  AttributeFile *first = newContext(modes);
  first->parseFile(g_input.c_str());
  first->parseFile(g_input.c_str());  // a second read into the same tree
  bool written = first->writeFile(g_output.c_str());

  AttributeFile *again = newContext(modes);
  if (written) again->parseFile(g_output.c_str());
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
