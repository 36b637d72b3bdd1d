// libFuzzer target for the attribute-file parser: the input is written to a
// file and read through the real reader, preprocessor and parser, then the
// tree is written out and the output read back. The first byte picks the
// parser's modes. Only the input file itself can be opened: includes are
// refused by the hooks, so the parser never wanders off into the file system
// (a device that never ends a line would read for ever).
#include "shared/libcxxutil/ut_config_deps.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "shared/genout.h"
#if H7F_CONFIG_ALL_DEPS
#include "shared/libcxxutil/ut_attrfile.h"
#endif

#if H7F_CONFIG_ALL_DEPS
namespace {

std::string g_dir;
std::string g_input;
std::string g_output;

void quiet(uint32_t, const char *, va_list) {}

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
  gen_message_hook = quiet;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setUp();
  uint8_t modes = size ? data[0] : 0;
  FILE *f = std::fopen(g_input.c_str(), "we");
  if (!f) std::abort();
  if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  AttributeFile *first = newContext(modes);
  first->parseFile(g_input.c_str());
  first->parseFile(g_input.c_str());  // a second read into the same tree
  first->writeFile(g_output.c_str());
  delete first;

  AttributeFile *again = newContext(modes);
  again->parseFile(g_output.c_str());
  delete again;
  return 0;
}
#else
// The parser has not been built yet: nothing to exercise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
#endif
