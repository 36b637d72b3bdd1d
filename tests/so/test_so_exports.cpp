// The loadable module exports only its entry points and keeps its state to
// itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

namespace {

// Lists the dynamic symbols the module defines by reading the output of nm. If nm cannot be
// started the set is empty, so callers must check for that.
std::set<std::string> definedDynamicSymbols(const char *path) {
  std::string cmd = std::string("nm -D --defined-only ") + path;
  std::set<std::string> names;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return names;
  std::array<char, 512> line;
  while (fgets(line.data(), line.size(), p)) {
    std::string s(line.data());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // nm prints address, type and name, so the name is what follows the last space.
    auto sp = s.rfind(' ');
    if (sp != std::string::npos) names.insert(s.substr(sp + 1));
  }
  pclose(p);
  return names;
}

TEST(SharedObject, ExportsOnlyEntryPoints) {
  const std::set<std::string> allowed = {
      "initializeService", "negotiate", "driveIdle", "shutdownService",
      "KSwitch_SORegistrationCallback", "OSKEL_GetSharedLibraryLoggingVersion",
      "OSKEL_SharedLibraryRegistrationCallbackV2"};
  auto names = definedDynamicSymbols(H7F_SO_PATH);
  // An empty set would pass the loop over unexpected exports without testing anything.
  ASSERT_FALSE(names.empty());
  // Checked in both directions, so an extra symbol and a lost entry point each fail under their
  // own name.
  for (const auto &n : names) EXPECT_TRUE(allowed.count(n)) << "unexpected export " << n;
  for (const auto &n : allowed) EXPECT_TRUE(names.count(n)) << "missing export " << n;
}

TEST(SharedObject, LoggingVersionIsFour) {
  void *h = dlopen(H7F_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  using VersionFn = int (*)();
  auto fn = reinterpret_cast<VersionFn>(dlsym(h, "OSKEL_GetSharedLibraryLoggingVersion"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 4);
  // An internal function must not be reachable by name either.
  EXPECT_EQ(dlsym(h, "gen_calloc_hook"), nullptr);
  dlclose(h);
}

}  // namespace
