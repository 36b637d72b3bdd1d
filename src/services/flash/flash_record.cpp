// Error records inside the driver routines.
#include "services/flash/flash_record.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Zeroes the text buffer before formatting, so no bytes of a longer earlier message remain behind
// the new text.
void flash_set_error(flash_einfo *e, int32_t id, const char *format, ...) {
  if (!e) return;
  std::memset(e->str, 0, sizeof e->str);
  e->id = id;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(e->str, sizeof e->str, format, ap);
  va_end(ap);
}
