// The loaded module answers the host's logging hand-over through its exports,
// and keeps the registration to itself.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "shared/oskel.h"
#include "support/child.h"
#include "support/tempdir.h"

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

// What the module gives the host once it has registered. The module's only
// other export, the switch hand-over, reports unknown switches as messages,
// and every message goes to the host's logging as well: an event writer
// receives each as a string event, and without one (a version 2 record) the
// module encodes it into the buffer the host hands out.
using SwitchCallback = void (*)(const char *, int, char **);

std::string g_events;
int writerA(const char *name, const void *data, int type, uint32_t) {
  g_events += std::string("A ") + name + " " + std::to_string(type) + " " + static_cast<const char *>(data) + "|";
  return 0;
}
int writerB(const char *name, const void *data, int type, uint32_t) {
  g_events += std::string("B ") + name + " " + std::to_string(type) + " " + static_cast<const char *>(data) + "|";
  return 0;
}

alignas(8) uint32_t g_area[4096];
OSKEL_ThreadBuffer g_buffer;
OSKEL_ThreadBuffer *handOutBuffer() { return &g_buffer; }

// Loads a copy of the module whose switch file names an unknown switch,
// registers, then hands over an unknown switch option: two warnings. The
// child prints what report gives afterwards.
h7ftest::ChildResult registerAndWarn(const std::function<void(void (*)(const void *))> &registerWith,
                                     const std::function<std::string()> &report) {
  h7ftest::TempDir dir;
  std::string so = dir.file("h7fflash.so");
  std::filesystem::copy_file(H7F_SO_PATH, so);
  dir.write("h7fflash.ksw", "NoSuchSwitch 1\n");
  return h7ftest::runInChild([&] {
    void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) _exit(90);
    auto reg = reinterpret_cast<void (*)(const void *)>(dlsym(h, "OSKEL_SharedLibraryRegistrationCallbackV2"));
    auto handOver = reinterpret_cast<SwitchCallback>(dlsym(h, "KSwitch_SORegistrationCallback"));
    if (!reg || !handOver) _exit(91);
    registerWith(reg);
    char a0[] = "host", a1[] = "-VXRXNotASwitch";
    char *args[] = {a0, a1, nullptr};
    handOver(so.c_str(), 2, args);
    std::fputs(report().c_str(), stdout);
  });
}

TEST(SharedObjectLogging, MessagesReachTheRegisteredWriter) {
  h7ftest::ChildResult r = registerAndWarn(
      [](void (*reg)(const void *)) {
        OSKEL_Registration rec{};
        rec.version = 4;
        rec.event_writer = writerA;
        reg(&rec);
        rec.event_writer = writerB;  // a later registration replaces the earlier one
        reg(&rec);
      },
      [] { return g_events; });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "B warning 4 warning: Unknown switch specified in .ksw file: NoSuchSwitch\n|"
            "B warning 4 warning: No VXR switch found for NotASwitch, ignoring\n|");
}

// The string records in the buffer, oldest first, as "type name text|". Each
// record ends with its type word; a string record is [time][name][text]
// [text bytes << 16 | name bytes][4], a time-high record [high][3].
std::string stringRecords() {
  std::string out;
  const uint32_t *p = g_buffer.write_pos;
  while (p > g_area) {
    uint32_t type = p[-1];
    if (type == 3) {
      p -= 2;
      continue;
    }
    if (type != 4) return "unexpected record " + std::to_string(type) + "|" + out;
    uint32_t sizes = p[-2];
    const char *text = reinterpret_cast<const char *>(p - 2) - (sizes >> 16);
    const char *name = text - (sizes & 0xFFFF);
    out = "4 " + std::string(name) + " " + text + "|" + out;
    p = reinterpret_cast<const uint32_t *>(name) - 1;
  }
  return out;
}

TEST(SharedObjectLogging, WithoutAWriterMessagesAreEncodedIntoTheHostsBuffer) {
  h7ftest::ChildResult r = registerAndWarn(
      [](void (*reg)(const void *)) {
        g_buffer = OSKEL_ThreadBuffer{};
        g_buffer.write_pos = g_area;
        g_buffer.area_start = g_area;
        g_buffer.wrap_limit = g_area + 2048;
        OSKEL_Registration rec{};
        rec.version = 2;
        rec.create_buffer = handOutBuffer;
        rec.event_writer = writerA;  // not read from a version 2 record
        reg(&rec);
      },
      [] { return g_events + stringRecords(); });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "4 warning warning: Unknown switch specified in .ksw file: NoSuchSwitch\n|"
            "4 warning warning: No VXR switch found for NotASwitch, ignoring\n|");
}

}  // namespace
