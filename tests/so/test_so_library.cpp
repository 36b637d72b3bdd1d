// The runtime's library loader hands this module's switch settings to the
// module it loads before the load returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared/gen_switch.h"
#include "shared/indgensys_lib.h"
#include "support/child.h"
#include "support/tempdir.h"

KSWITCH_DEFINE(LoaderOnlySwitch, false);

namespace {

TEST(SharedObjectLoading, LoadedModuleReceivesTheSwitchSettings) {
  h7ftest::TempDir dir;
  std::string so = dir.file("h7fflash.so");
  std::filesystem::copy_file(H7F_SO_PATH, so);
  h7ftest::ChildResult r = h7ftest::runInChild([&] {
    unsetenv("VXR_KSW_LoaderOnlySwitch");
    int n = 2;
    char a0[] = "host", a1[] = "-VXRXLoaderOnlySwitch";
    char *argv[] = {a0, a1, nullptr};
    KSwitch_Initialize(&n, argv);
    void *h = vxr_open_shared_library(so.c_str(), 0);
    if (!h) _exit(90);
    // The module does not know the switch: it keeps the setting in the
    // environment for the processes it starts.
    const char *seen = getenv("VXR_KSW_LoaderOnlySwitch");
    std::printf("%s %d\n", seen ? seen : "unset",
                vxr_get_shared_library_func_ptr(h, "KSwitch_SORegistrationCallback") != nullptr);
  });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1 1\n");
}

}  // namespace
