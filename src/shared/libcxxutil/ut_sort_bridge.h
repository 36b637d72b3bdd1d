// Temporary: the library's sort until gen_sort.h lands on main. Same calling
// shape (context, base, count, size, comparison, exchange); a plain insertion
// sort, stable, good enough for the tests of the list classes.
#pragma once

#if __has_include("shared/gen_sort.h")
#include "shared/gen_sort.h"
#else
#include <cstdint>
#include <cstring>
#include <vector>

inline void gen_sort_stable(void *context, void *base, uint64_t count, uint64_t size,
                            int (*compare)(void *, const void *, const void *), void *) {
  char *b = static_cast<char *>(base);
  std::vector<char> tmp(size);
  for (uint64_t i = 1; i < count; ++i) {
    uint64_t j = i;
    std::memcpy(tmp.data(), b + i * size, size);
    while (j > 0 && compare(context, b + (j - 1) * size, tmp.data()) > 0) {
      std::memcpy(b + j * size, b + (j - 1) * size, size);
      --j;
    }
    std::memcpy(b + j * size, tmp.data(), size);
  }
}
inline void gen_sort(void *context, void *base, uint64_t count, uint64_t size,
                     int (*compare)(void *, const void *, const void *), void *exchange) {
  gen_sort_stable(context, base, count, size, compare, exchange);
}
#endif
