// The H7F driver routines that work on the target, until the driver itself
// is built (detection, chip lookup, erase, program, block CRC replace this
// file). Until then nothing is detected and nothing is written, and each
// operation that reports errors says that it did nothing.
#include <cstdio>

#include "services/flash/flash_api.h"
#include "services/flash/h7f_driver.h"

namespace {
void notAvailable(flash_einfo *e, const char *what) {
  if (!e) return;
  e->id = FLASH_EINFO_ERROR;
  std::snprintf(e->str, sizeof e->str, "%s is not available in this build of the flash service", what);
}
}  // namespace

bool h7f_detect(uint32_t, uint64_t, bool *, bool *) { return false; }

void h7f_find_chip_in_db(uint64_t, int32_t, bool *, bool *, const char *, const char *, const char *) {}

void h7f_erase_block(uint64_t, int32_t, flash_einfo *e) { notAvailable(e, "Block erase"); }

void h7f_program(uint64_t, int32_t, uint64_t, uint64_t, uint64_t, flash_einfo *e) {
  notAvailable(e, "Programming");
}

uint32_t flash_block_crc(uint64_t, int32_t, flash_einfo *e) {
  notAvailable(e, "The block CRC");
  return 0;
}
