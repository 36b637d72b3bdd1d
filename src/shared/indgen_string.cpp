#include "shared/indgen_string.h"

#include <cstring>

#include "shared/indgen.h"

char *gen_strdup(const char *text) {
  if (!text) return nullptr;
  return static_cast<char *>(gen_memdup(text, std::strlen(text) + 1));
}

char *gen_strcat2(const char *a, const char *b) {
  size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0;
  char *p = static_cast<char *>(gen_calloc_hook(1, la + lb + 1));
  if (la) std::memcpy(p, a, la);
  if (lb) std::memcpy(p + la, b, lb);
  return p;
}
