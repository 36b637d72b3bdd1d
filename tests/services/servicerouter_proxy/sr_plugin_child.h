// The test plugin program (child_plugin) as a child of the test, with the
// stand-in router beside it in one temporary directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sr_fixture.h"

namespace h7ftest {

class PluginTest : public RouterTest {
 protected:
  void TearDown() override {
    for (auto &p : plugins) p->kill();
    plugins.clear();
    RouterTest::TearDown();
  }

  // Starts the plugin program with its switches and router options; its
  // temporary directory (TMPDIR) is the router's.
  LineProcess &startPlugin(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {H7F_child_plugin};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace("TMPDIR", dir.path());
    errFiles.push_back(dir.file("plugin" + std::to_string(plugins.size()) + ".err"));
    plugins.emplace_back(new LineProcess(argv, env, 20, errFiles.back()));
    LineProcess &p = *plugins.back();
    p.setPump([] { pumpOnce(20); });
    return p;
  }
  // -connect_servicerouter with the stand-in's port.
  std::vector<std::string> launched(std::vector<std::string> args = {}) {
    args.push_back("-connect_servicerouter");
    args.push_back(std::to_string(router->port));
    return args;
  }
  // The plugin id from a "startup RESULT ID" line (-1 when the start failed).
  static int startedId(const std::string &line) {
    int result = 0, id = -1;
    std::sscanf(line.c_str(), "startup %d %d", &result, &id);
    return result ? id : -1;
  }

  // What the plugin started as number i wrote on standard error so far.
  std::string stderrOf(size_t i = 0) { return TempDir::read(errFiles.at(i)); }

  std::vector<std::unique_ptr<LineProcess>> plugins;
  std::vector<std::string> errFiles;
};

}  // namespace h7ftest
