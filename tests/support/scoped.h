// Guards for process state a test changes: each puts the state back when it
// goes out of scope, so a test that fails half-way (an ASSERT returning
// early) leaves nothing behind for the cases after it in the same process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace h7ftest {

// A variable (a hook, a flag, a setting) set for the scope; its value before
// comes back at the end.
template <class T>
class ScopedValue {
 public:
  explicit ScopedValue(T &variable) : variable_(variable), saved_(variable) {}
  ScopedValue(T &variable, T value) : ScopedValue(variable) { variable_ = value; }
  ~ScopedValue() { variable_ = saved_; }
  ScopedValue(const ScopedValue &) = delete;
  ScopedValue &operator=(const ScopedValue &) = delete;

 private:
  T &variable_;
  T saved_;
};

// An environment variable set (or, with nullptr, removed) for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_ ? saved_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  void set(const char *value) {
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The current directory, changed to dir for the scope (or, without dir, only
// remembered) and changed back at its end. Both changes go through change:
// ::chdir, or V_chdir where the library's cached directory must be forgotten
// too. ok() tells whether the directory was changed as asked.
class ScopedCwd {
 public:
  using ChangeFn = int (*)(const char *);
  explicit ScopedCwd(const char *dir = nullptr, ChangeFn change = ::chdir) : change_(change) {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) saved_ = buf;
    ok_ = !saved_.empty() && (!dir || change_(dir) == 0);
  }
  explicit ScopedCwd(const std::string &dir, ChangeFn change = ::chdir) : ScopedCwd(dir.c_str(), change) {}
  ~ScopedCwd() {
    // The rest of the run would be misplaced: stop here rather than mislead.
    if (!saved_.empty() && change_(saved_.c_str()) != 0) std::abort();
  }
  ScopedCwd(const ScopedCwd &) = delete;
  ScopedCwd &operator=(const ScopedCwd &) = delete;
  bool ok() const { return ok_; }
  const std::string &previous() const { return saved_; }

 private:
  ChangeFn change_;
  std::string saved_;
  bool ok_ = false;
};

}  // namespace h7ftest
