// Stand-in programs put on PATH for the launch tests: each records the
// arguments it was started with into a file, then ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/scoped.h"
#include "support/tempdir.h"

namespace h7ftest {

class StandIn {
 public:
  // A program called name in dir, which PATH searches first while this lives.
  StandIn(const TempDir &dir, const std::string &name, const std::string &subdir = "bin")
      : record_(dir.file(subdir + "/" + name + ".args")), path_("PATH", std::getenv("PATH")) {
    std::string script = "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + record_ + ".tmp'\nmv '" + record_ + ".tmp' '" +
                         record_ + "'\n";
    program_ = dir.write(subdir + "/" + name, script);  // makes the directory too
    chmod(program_.c_str(), 0755);
    const char *path = std::getenv("PATH");
    path_.set((dir.file(subdir) + ":" + (path ? path : "")).c_str());
  }
  StandIn(const StandIn &) = delete;
  StandIn &operator=(const StandIn &) = delete;

  const std::string &program() const { return program_; }
  // The recorded arguments once the program has run (it is not waited for by
  // the code under test), or "<none>" after ten seconds.
  std::string recorded() const {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(record_);
      if (in) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      usleep(10000);
    }
    return "<none>";
  }

 private:
  std::string record_;
  std::string program_;
  ScopedEnv path_;  // PATH as it was comes back when the stand-in goes
};

}  // namespace h7ftest
