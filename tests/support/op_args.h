// For child programs driven by "op|arg|arg" arguments that print one
// "op: result" line per operation.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "shared/indgen.h"

namespace h7ftest {

// "op|a|b" -> {"op", "a", "b"}; empty fields are kept.
inline std::vector<std::string> splitOp(const std::string &s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = s.find('|', start);
    out.push_back(s.substr(start, bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

inline void put(const std::string &op, const char *text) {
  std::printf("%s: %s\n", op.c_str(), text ? text : "<null>");
}

// Prints a library result and gives its block back.
inline void putOwned(const std::string &op, char *text) {
  put(op, text);
  gen_free_hook(text);
}

}  // namespace h7ftest
