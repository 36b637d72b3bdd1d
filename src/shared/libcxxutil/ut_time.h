// The clocks of the class library: the wrapping millisecond tick that timers
// and retry budgets compare, wall-clock milliseconds and microseconds since
// 1601-01-01 UTC, and the local time-of-day text that stamps log records.
#pragma once

#include <cstddef>
#include <cstdint>

// Milliseconds since an arbitrary start, as a signed 32-bit value that wraps
// (negative after about 24.8 days). Compare ticks only through differences.
int32_t ut_get_tick_count();
// Added to every tick (modulo 2^32): lets tests place the tick near its wrap.
extern uint32_t ut_tick_count_offset;
// later - earlier, correct across the wrap (computed without signed overflow).
inline int32_t ut_tick_diff(int32_t later, int32_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

int64_t ut_get_time_ms();  // milliseconds since 1601-01-01 UTC
int64_t ut_get_time_us();  // microseconds since 1601-01-01 UTC

// "hh:mm:ss.uuuuuu" of the local time followed by the suffix (NULL as empty)
// into the caller's buffer; the formatter's bounded result (the full length).
int ut_format_time_of_day(char *buffer, size_t size, const char *suffix);
// The same text for a given local file time (100-ns units since 1601 in
// local time): the clock-free part of ut_format_time_of_day.
int ut_format_local_time_of_day(char *buffer, size_t size, int64_t localFileTime,
                                const char *suffix);
// A new 16-byte block (calloc hook) with the time of day; the caller frees it.
char *ut_new_time_of_day();
// The time of day in one static buffer, overwritten by every call.
char *ut_time_of_day();
