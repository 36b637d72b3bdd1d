/*
 * Moves between POSIX time and file time by shifting the epoch and scaling seconds to 100-ns
 * units.
 */
#include "platform/plat_time.h"

#include <ctime>

namespace plat {

int64_t systemFileTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // 250 ns after the POSIX epoch gives 11644473600 * 10000000 + 2, the odd 50 ns being dropped.
  return (static_cast<int64_t>(ts.tv_sec) + kFileTimeEpochOffsetSeconds) * kFileTimeUnitsPerSecond +
         ts.tv_nsec / 100;
}

int64_t unixTimeSeconds() { return static_cast<int64_t>(::time(nullptr)); }

int64_t toLocalFileTime(int64_t fileTime) {
  time_t t = static_cast<time_t>(fileTime / kFileTimeUnitsPerSecond - kFileTimeEpochOffsetSeconds);
  struct tm fields;
  if (!localtime_r(&t, &fields)) return fileTime;
  return fileTime + static_cast<int64_t>(fields.tm_gmtoff) * kFileTimeUnitsPerSecond;
}

}  // namespace plat
