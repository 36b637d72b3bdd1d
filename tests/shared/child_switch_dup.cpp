// Declares a second record for a name that the library already declares;
// argv[1] and argv[2] give the file and line it claims.
#include <cstdlib>

#include "shared/gen_switch.h"

__attribute__((section("kswitch"), used, aligned(64))) KSwitchRecord duplicate_record = {
    "samplekswitch", true, nullptr, false, false, false, 0, "", 0};

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  duplicate_record.file = argv[1];
  duplicate_record.line = static_cast<uint32_t>(std::atoi(argv[2]));
  int one = 1;
  char *none[] = {argv[0], nullptr};
  KSwitch_Initialize(&one, none);
  return 0;
}
