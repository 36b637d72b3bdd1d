// Prints the processor count a fresh process assumes after its switches were
// initialised from its environment and arguments.
#include <cstdio>

#include "shared/gen_switch.h"
#include "shared/indgensys_proc.h"

int main(int argc, char **argv) {
  KSwitch_Initialize(&argc, argv);
  std::printf("%d\n", gen_host_processor_count());
  return 0;
}
