// Runs code or a program in a child process and captures what it leaves:
// exit code (or signal), standard output and standard error, byte for byte.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace h7ftest {

struct ChildResult {
  bool exited = false;   // ended through exit/_exit (not a signal)
  int code = -1;         // exit code when exited
  int signal = 0;        // terminating signal otherwise
  std::string out;       // standard output
  std::string err;       // standard error
};

// Forks; the child runs fn and then _exit(0). Nothing of the child's state
// reaches the parent.
ChildResult runInChild(const std::function<void()> &fn);

// Starts a program from an argument vector (no shell). env entries replace or
// add variables; an entry with an empty-optional value (unset_env) removes one.
ChildResult runProgram(const std::vector<std::string> &argv,
                       const std::map<std::string, std::string> &env = {},
                       const std::vector<std::string> &unset_env = {},
                       const std::string &cwd = "");

}  // namespace h7ftest
