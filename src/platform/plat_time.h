// Platform layer, wall clock: the system time in the file-time form the
// library's clocks are defined in (100-ns units since 1601-01-01 00:00 UTC),
// and its conversion to local time.
#pragma once

#include <cstdint>

namespace plat {

constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
// Seconds from 1601-01-01 to the POSIX epoch 1970-01-01.
constexpr int64_t kFileTimeEpochOffsetSeconds = 11644473600LL;

// The current system time (CLOCK_REALTIME) as a file time.
int64_t systemFileTime();
// The same in whole seconds since 1970-01-01 00:00 UTC.
int64_t unixTimeSeconds();
// The same instant shifted by the local zone's offset in force at it, so that
// splitting it as UTC gives the local calendar fields.
int64_t toLocalFileTime(int64_t fileTime);

}  // namespace plat
