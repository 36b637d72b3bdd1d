// Drives the switch operations of a fresh process around its initialisation
// and prints what each answered. argv[1] picks the run:
//   api          reads, changes by record and by name, lookup, listing,
//                records that never went through registration
//   so-callback  initialisation through the shared-library entry point
//   late         a record registered after initialisation
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "shared/gen_switch.h"
#include "shared/indgen.h"

KSWITCH_DEFINE(ApiQuiet, true);

namespace {

// Outside the switch section: never registered by the section walk.
KSwitchRecord loose = {"Loose", false, nullptr, false, false, false, 0, "loose.cpp", 1};

void show(const KSwitchRecord *r) {
  std::printf("%s=%d %s\n", r->name, r->real_switch_ptr ? r->real_switch_ptr->value : r->value,
              KSwitch_SourceName(r));
}

void showPropagated() {
  std::printf("propagated:");
  for (const KSwitchOption *o = kswitch_propagated_options(); o; o = o->next) std::printf(" %s", o->text);
  std::printf("\n");
}

// stdout and stderr interleave in the order of the calls.
void step(const char *what) {
  std::fflush(stdout);
  std::fprintf(stderr, "-- %s\n", what);
}

int api(int argc, char **argv) {
  step("by name before initialisation");
  std::printf("set-by-name early: %d\n", KSwitch_SetByName("SampleKSwitch", true, false));
  step("read before initialisation");
  std::printf("early read: %d\n", KSwitch_GetValue(&SampleKSwitch));
  KSwitch_Initialize(&argc, argv);

  step("record read before initialisation");
  KSwitch_SetValue(&SampleKSwitch, true);
  show(&SampleKSwitch);
  step("record never read");
  KSwitch_SetValue(&ApiQuiet, false);
  show(&ApiQuiet);
  step("by name, never read");
  std::printf("%d\n", KSwitch_SetByName("apiquiet", true, false));
  show(&ApiQuiet);
  std::printf("read: %d\n", KSwitch_GetValue(&ApiQuiet));
  step("by name, same value");
  std::printf("%d\n", KSwitch_SetByName("ApiQuiet", true, false));
  step("by name, read before");
  std::printf("%d\n", KSwitch_SetByName("ApiQuiet", false, false));
  show(&ApiQuiet);
  step("unknown names");
  const bool refused = KSwitch_SetByName("NoSuch", true, false);
  const bool allowed = KSwitch_SetByName("NoSuch2", false, true);
  std::printf("%d %d\n", refused, allowed);
  const bool empty = KSwitch_SetByName("", true, true);
  const bool none = KSwitch_SetByName(nullptr, true, true);
  std::printf("%d %d\n", empty, none);
  showPropagated();

  step("lookup");
  std::printf("find: %d %d\n", KSwitch_Find("SAMPLEKSWITCH") == &SampleKSwitch, KSwitch_Find("nosuch") == nullptr);
  int count = -1;
  KSwitchRecord **all = nullptr;
  KSwitch_ListAll(&count, &all);
  // Bucket order, canonical records only, ours among them.
  bool ordered = true, sample = false, quiet = false;
  for (int i = 0; i < count; ++i) {
    if (all[i]->real_switch_ptr != all[i]) ordered = false;
    if (i > 0 && kswitch_hash(all[i - 1]->name) % 8419 > kswitch_hash(all[i]->name) % 8419) ordered = false;
    sample = sample || all[i] == &SampleKSwitch;
    quiet = quiet || all[i] == &ApiQuiet;
  }
  std::printf("list: %d %d %d %d\n", count >= 2, ordered, sample, quiet);
  gen_free_hook(all);

  step("unregistered record");
  std::printf("read: %d\n", KSwitch_GetValue(&loose));
  KSwitch_SetValue(&loose, true);
  show(&loose);

  step("shared library without a handle");
  KSwitch_RegisterSharedLibrary("lib.so", nullptr);
  step("shared library without the entry point");
  void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (libc) {
    KSwitch_RegisterSharedLibrary("libc.so.6", libc);
    dlclose(libc);
  }
  step("end");
  return 0;
}

int soCallback() {
  // A count of 0 stands for the path alone: the vector is not read.
  KSwitch_SORegistrationCallback("/nowhere/mod.so", 0, nullptr);
  char a0[] = "x", a1[] = "-VXRXSampleKSwitch";
  char *again[] = {a0, a1, nullptr};
  KSwitch_SORegistrationCallback("/nowhere/mod.so", 2, again);  // only the first call counts
  show(&SampleKSwitch);
  // Initialisation is complete: changes by name are accepted.
  std::printf("%d\n", KSwitch_SetByName("SampleKSwitch", true, false));
  show(&SampleKSwitch);
  return 0;
}

int late(int argc, char **argv) {
  KSwitch_Initialize(&argc, argv);
  KSwitch_Register(&loose);
  std::printf("returned\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *run = argc > 1 ? argv[1] : "";
  if (std::strcmp(run, "api") == 0) return api(argc, argv);
  if (std::strcmp(run, "so-callback") == 0) return soCallback();
  if (std::strcmp(run, "late") == 0) return late(argc, argv);
  return 2;
}
