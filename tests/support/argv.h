// An argument vector for the start calls, made from texts: the texts are held
// here and the NULL-terminated pointer array points into them.
#pragma once

#include <string>
#include <vector>

namespace h7ftest {

struct Argv {
  explicit Argv(const std::vector<std::string> &words) : texts(words) {
    for (std::string &t : texts) ptrs.push_back(&t[0]);
    ptrs.push_back(nullptr);
  }
  Argv(const Argv &) = delete;
  Argv &operator=(const Argv &) = delete;
  char **get() { return ptrs.data(); }
  std::vector<std::string> texts;
  std::vector<char *> ptrs;
};

}  // namespace h7ftest
