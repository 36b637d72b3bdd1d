/*
 * Scales the platform's clock readings into ticks, milliseconds and microseconds, and routes the
 * time-of-day functions through one formatter that takes its local time as an argument.
 */
#include "shared/libcxxutil/ut_time.h"

#include "platform/plat.h"
#include "platform/plat_time.h"
#include "shared/gen_format.h"
#include "shared/indgen.h"

uint32_t ut_tick_count_offset = 0;

int32_t ut_get_tick_count() {
  return static_cast<int32_t>(plat::tickCountMs() + ut_tick_count_offset);
}

int64_t ut_get_time_ms() { return plat::systemFileTime() / 10000; }

int64_t ut_get_time_us() { return plat::systemFileTime() / 10; }

int ut_format_local_time_of_day(char *buffer, size_t size, int64_t localFileTime,
                                const char *suffix) {
  int64_t seconds = localFileTime / plat::kFileTimeUnitsPerSecond;
  // File time starts at a midnight, so the remainder by a day's 86400 seconds counts from local
  // midnight: 3661 prints as 01:01:01.
  int secondOfDay = static_cast<int>(seconds % 86400);
  // Truncates to whole microseconds: 1234567 leftover units give 123456.
  int micro = static_cast<int>((localFileTime % plat::kFileTimeUnitsPerSecond) / 10);
  return gen_snprintf(buffer, size, "%02d:%02d:%02d.%06d%s", secondOfDay / 3600,
                      secondOfDay / 60 % 60, secondOfDay % 60, micro, suffix ? suffix : "");
}

int ut_format_time_of_day(char *buffer, size_t size, const char *suffix) {
  return ut_format_local_time_of_day(
      buffer, size, plat::toLocalFileTime(plat::systemFileTime()), suffix);
}

char *ut_new_time_of_day() {
  // Sixteen bytes hold exactly the 15 characters of the time and the NUL, leaving no room for a
  // suffix.
  char *block = static_cast<char *>(gen_calloc_hook(1, 16));
  if (block) ut_format_time_of_day(block, 16, "");
  return block;
}

char *ut_time_of_day() {
  static char buffer[16];
  ut_format_time_of_day(buffer, sizeof buffer, "");
  return buffer;
}
