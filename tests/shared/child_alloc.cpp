// Asks the default allocation hook for more memory than the machine has.
// With "scratch" it reports what a fresh scratch ring answers for slot counts
// of 0 and below; with "scratch-huge" it asks the ring for more bytes than
// any block can hold.
#include <cstdio>
#include <cstring>

#include "shared/indgen.h"
#include "shared/indgeninit.h"

int main(int argc, char **argv) {
  gen_set_program_name("child_alloc");
  if (argc > 1 && std::strcmp(argv[1], "scratch") == 0) {
    // A ring that was never grown has no slot to hand out.
    std::printf("%d %d", gen_scratch_buffer(0, 16) == nullptr, gen_scratch_buffer(-3, 16) == nullptr);
    void *a = gen_scratch_buffer(2, 16);
    // Once grown, any slot count walks the ring as it is.
    void *b = gen_scratch_buffer(0, 16);
    void *c = gen_scratch_buffer(-1, 16);
    std::printf(" %d %d %d\n", a != nullptr && b != nullptr && a != b, c == a, gen_scratch_buffer(1, 0) == nullptr);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "scratch-huge") == 0) {
    gen_scratch_buffer(1, UINT64_MAX);
    std::printf("returned\n");
    return 0;
  }
  gen_calloc_hook(1, uint64_t{1} << 46);
  return 0;
}
