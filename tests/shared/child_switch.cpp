// Initialises the switches of a fresh process from its environment, its
// ".ksw" file and its arguments, then prints what it ended with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "shared/gen_switch.h"
#include "shared/indgen.h"

KSWITCH_DEFINE(ChildOnSwitch, true);

extern char **environ;

int main(int argc, char **argv) {
  // Takes argc by address and may change it, so the loop below prints the arguments that are left.
  KSwitch_Initialize(&argc, argv);
  for (KSwitchRecord *r : {&SampleKSwitch, &ChildOnSwitch})
    std::printf("%s=%d %s\n", r->name, KSwitch_GetValue(r), KSwitch_SourceName(r));
  std::printf("argv:");
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  // The vector must still end in null at the new count.
  std::printf(" [%s]\n", argv[argc] ? "not-null" : "null");
  std::printf("propagated:");
  for (const KSwitchOption *o = kswitch_propagated_options(); o; o = o->next) std::printf(" %s", o->text);
  std::printf("\nenv:");
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "VXR_KSW_", 8) == 0) std::printf(" %s", *e);
  std::printf("\n");
  int n = 1;
  // Two zeroed slots: the program name and the closing null. The vector comes from the hook
  // because the call below gets its address and may replace it.
  char **child = static_cast<char **>(gen_calloc_hook(2, sizeof(char *)));
  child[0] = argv[0];
  KSwitch_AddChildArgs(&n, &child, true);
  std::printf("child args: %d", n);
  for (int i = 1; i < n; ++i) std::printf(" %s", child[i]);
  std::printf("%s\n", child[n] ? " not-null" : "");
  // Starts at 1 because child[0] is argv[0], which was not allocated here.
  for (int i = 1; i < n; ++i) gen_free_hook(child[i]);
  gen_free_hook(child);
  return 0;
}
