// Small helpers shared by the path and file tests.
#pragma once

#include <cstdlib>
#include <string>

#include "shared/indgen_path.h"
#include "support/take.h"

namespace h7ftest {

inline std::string str(const char *p) { return p ? std::string(p) : "<null>"; }

// The path with links resolved; the path itself when it does not resolve.
inline std::string realdir(const std::string &p) {
  char buf[4096];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Sets the path separator for one scope and restores the POSIX default.
struct SeparatorScope {
  explicit SeparatorScope(char c) { gen_set_path_separator(c); }
  ~SeparatorScope() { gen_set_path_separator('/'); }
};

}  // namespace h7ftest
