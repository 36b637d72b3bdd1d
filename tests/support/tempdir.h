// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace h7ftest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Writes (creating parent directories) and returns the full path.
  std::string write(const std::string &name, const std::string &content) const;
  static std::string read(const std::string &path);

 private:
  std::string path_;
};

}  // namespace h7ftest
