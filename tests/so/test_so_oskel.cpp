// The loaded module answers the host's logging hand-over through its exports,
// and keeps the registration to itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "shared/oskel.h"

namespace {

int g_creates;
OSKEL_ThreadBuffer *countingCreate() {
  ++g_creates;
  return nullptr;
}

TEST(SharedObjectLogging, AnswersVersionAndTakesRegistration) {
  void *h = dlopen(H7F_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  using VersionFn = int (*)();
  using RegisterFn = void (*)(const void *);
  auto version = reinterpret_cast<VersionFn>(dlsym(h, "OSKEL_GetSharedLibraryLoggingVersion"));
  auto reg = reinterpret_cast<RegisterFn>(dlsym(h, "OSKEL_SharedLibraryRegistrationCallbackV2"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(version(), 4);
  EXPECT_EQ(dlsym(h, "OSKEL_LogString"), nullptr);  // events are internal to the module

  uint8_t flag = 0;
  OSKEL_Registration r{};
  r.version = 4;
  r.create_buffer = countingCreate;
  r.flag = &flag;
  g_creates = 0;
  reg(&r);
  r.version = 2;
  reg(&r);
  EXPECT_EQ(g_creates, 0);  // registering asks for no buffer

  // The module's registration is not this program's: its own client stays
  // unregistered.
  OSKEL_LogString("a", "b");
  EXPECT_EQ(g_creates, 0);
  EXPECT_EQ(flag, 0);
  dlclose(h);
}

}  // namespace
