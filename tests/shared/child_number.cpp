// Calls a 64-bit parser with a NULL text, which ends the process.
// Arguments: "signed" or "unsigned", then an optional program name.
#include <cstring>

#include "shared/indgen_number.h"
#include "shared/indgeninit.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  if (argc > 2) gen_set_program_name(argv[2]);
  if (std::strcmp(argv[1], "signed") == 0) gen_strtoll(nullptr, nullptr, 10);
  else gen_strtoull(nullptr, nullptr, 10);
  return 0;  // not reached: the NULL text is fatal
}
