// The loaded module keeps a switch table of its own, initialised from what the
// host hands over and from the ".ksw" file beside the module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/gen_switch.h"
#include "support/child.h"
#include "support/tempdir.h"

KSWITCH_DEFINE(HostOnlySwitch, false);

namespace {

using Callback = void (*)(const char *, int, char **);

TEST(SharedObjectSwitches, ModuleAndHostKeepSeparateState) {
  h7ftest::TempDir dir;
  std::string so = dir.file("h7fflash.so");
  std::filesystem::copy_file(H7F_SO_PATH, so);
  dir.write("h7fflash.ksw", "NoSuchSwitch 1\n");
  h7ftest::ChildResult r = h7ftest::runInChild([&] {
    unsetenv("VXR_KSW_SampleKSwitch");
    int n = 1;
    char host[] = "host";
    char *none[] = {host, nullptr};
    KSwitch_Initialize(&n, none);
    void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) _exit(90);
    auto cb = reinterpret_cast<Callback>(dlsym(h, "KSwitch_SORegistrationCallback"));
    if (!cb) _exit(91);
    char a0[] = "ignored", a1[] = "-VXRXSampleKSwitch", a2[] = "-VXRXHostOnlySwitch";
    char *args[] = {a0, a1, a2, nullptr};
    cb(so.c_str(), 3, args);
    cb(so.c_str(), 3, args);  // only the first call counts
    // The module's setting reached the environment, not this module's table.
    std::printf("%d %s %s\n", KSwitch_GetValue(&SampleKSwitch), KSwitch_SourceName(&SampleKSwitch),
                getenv("VXR_KSW_SampleKSwitch"));
  });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "0 Compiled In 1\n");
  EXPECT_EQ(r.err,
            "warning: Unknown switch specified in .ksw file: NoSuchSwitch\n"
            "warning: No VXR switch found for HostOnlySwitch, ignoring\n");
}

// The host hands its command-line settings to a module it loads; the module
// initialises from them once.
TEST(SharedObjectSwitches, HostHandsItsSettingsOver) {
  h7ftest::TempDir dir;
  std::string so = dir.file("h7fflash.so");
  std::filesystem::copy_file(H7F_SO_PATH, so);
  dir.write("h7fflash.ksw", "NoSuchSwitch 1\n");
  h7ftest::ChildResult r = h7ftest::runInChild([&] {
    int n = 3;
    char a0[] = "host", a1[] = "-VXRZSampleKSwitch", a2[] = "-VXRXHostOnlySwitch";
    char *argv[] = {a0, a1, a2, nullptr};
    KSwitch_Initialize(&n, argv);
    void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) _exit(90);
    // Arg-form options of names the module lacks pass silently; the module's
    // own switch file is read during the hand-over.
    KSwitch_RegisterSharedLibrary(so.c_str(), h);
    auto cb = reinterpret_cast<Callback>(dlsym(h, "KSwitch_SORegistrationCallback"));
    char b0[] = "again", b1[] = "-VXRXNotThere";
    char *again[] = {b0, b1, nullptr};
    cb(so.c_str(), 2, again);  // already initialised: no warning
    std::printf("%d %s\n", n, getenv("VXR_KSW_HostOnlySwitch"));
  });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1 1\n");
  EXPECT_EQ(r.err, "warning: Unknown switch specified in .ksw file: NoSuchSwitch\n");
}

}  // namespace
