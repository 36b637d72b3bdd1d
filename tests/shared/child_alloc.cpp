// Asks the default allocation hook for more memory than the machine has.
#include "shared/indgen.h"
#include "shared/indgeninit.h"

int main() {
  gen_set_program_name("child_alloc");
  gen_calloc_hook(1, uint64_t{1} << 46);
  return 0;
}
