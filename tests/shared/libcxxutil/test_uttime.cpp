// Clocks: the tick across its wrap, wall-clock units, and the local
// time-of-day text under fixed time zones (in a child, which can change TZ).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "support/alloc_count.h"
#include "shared/libcxxutil/ut_time.h"
#include "support/child.h"

namespace {

constexpr int64_t kEpoch1601Seconds = 11644473600LL;

TEST(UTTimeTest, TickDifferencesSurviveTheWrap) {
  uint32_t saved = ut_tick_count_offset;
  // Place the tick just below the largest signed value, then 100 ms later.
  int32_t now = ut_get_tick_count();
  ut_tick_count_offset += static_cast<uint32_t>(INT32_MAX) - static_cast<uint32_t>(now) - 40;
  int32_t before = ut_get_tick_count();
  ut_tick_count_offset += 100;
  int32_t after = ut_get_tick_count();
  ut_tick_count_offset = saved;
  EXPECT_GT(before, INT32_MAX - 1000);
  EXPECT_LT(after, 0);
  EXPECT_GE(ut_tick_diff(after, before), 100);
  EXPECT_LT(ut_tick_diff(after, before), 1100);
  EXPECT_LT(ut_tick_diff(before, after), 0);
}

// Microseconds since 1970 from the system's real-time clock. Bounds are read
// from the same clock as the values under test: time() reads a coarser copy
// of it that lags by up to a scheduler tick, so just after a second boundary
// it can still give the second before.
int64_t realTimeUs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TEST(UTTimeTest, WallClockUnits) {
  int64_t before = realTimeUs() + kEpoch1601Seconds * 1000000;
  int64_t ms = ut_get_time_ms();
  int64_t us = ut_get_time_us();
  int64_t after = realTimeUs() + kEpoch1601Seconds * 1000000;
  EXPECT_GE(ms, before / 1000);
  EXPECT_LE(ms, after / 1000);
  EXPECT_GE(us, ms * 1000);
  EXPECT_GE(us, before);
  EXPECT_LE(us, after);
}

bool looksLikeTimeOfDay(const char *text) {
  static const char pattern[] = "99:99:99.999999";
  if (std::strlen(text) < 15) return false;
  for (int i = 0; i < 15; ++i) {
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                          : text[i] != pattern[i])
      return false;
  }
  return true;
}

int secondOfDay(const char *text) {
  return std::atoi(text) * 3600 + std::atoi(text + 3) * 60 + std::atoi(text + 6);
}

struct ZoneCase {
  const char *tz;
  int offset;  // seconds east of UTC
};

TEST(UTTimeTest, TimeOfDayInFixedZones) {
  const ZoneCase zones[] = {{"UTC0", 0}, {"<+0530>-5:30", 19800}, {"<-10>10", -36000}};
  for (const ZoneCase &z : zones) {
    h7ftest::ChildResult r = h7ftest::runInChild([&] {
      setenv("TZ", z.tz, 1);
      tzset();
      int64_t before = realTimeUs() / 1000000;
      const char *text = ut_time_of_day();
      int64_t after = realTimeUs() / 1000000;
      if (!looksLikeTimeOfDay(text) || std::strlen(text) != 15) std::exit(2);
      int lo = static_cast<int>(((before + z.offset) % 86400 + 86400) % 86400);
      int hi = static_cast<int>(((after + z.offset) % 86400 + 86400) % 86400);
      int got = secondOfDay(text);
      // Ignore the rare run that crosses midnight.
      if (lo <= hi && (got < lo || got > hi)) std::exit(3);
      std::exit(0);
    });
    EXPECT_TRUE(r.exited) << z.tz;
    EXPECT_EQ(r.code, 0) << z.tz;
  }
}

TEST(UTTimeTest, FormatWithSuffixAndBounds) {
  char buf[1024];
  EXPECT_EQ(ut_format_time_of_day(buf, sizeof buf, ": "), 17);
  EXPECT_EQ(std::strlen(buf), 17u);
  EXPECT_TRUE(looksLikeTimeOfDay(buf));
  EXPECT_EQ(std::string(buf + 15), ": ");

  EXPECT_EQ(ut_format_time_of_day(buf, sizeof buf, nullptr), 15);
  char small[8];
  EXPECT_EQ(ut_format_time_of_day(small, sizeof small, ""), 15);  // the full length
  EXPECT_EQ(std::strlen(small), 7u);

  char *first = ut_time_of_day();
  EXPECT_EQ(ut_time_of_day(), first);  // one static buffer
  EXPECT_EQ(std::strlen(first), 15u);
}

// The clock-free formatting step over fixed local times; 100-ns units below
// a whole microsecond are dropped.
TEST(UTTimeTest, TimeOfDayFields) {
  constexpr int64_t kSecond = 10000000;
  constexpr int64_t kSomeDay = 154000LL * 86400 * kSecond;  // a midnight after 1601
  struct {
    int64_t local;
    const char *suffix;
    size_t size;
    const char *expect;
    int result;
  } const cases[] = {
      {kSomeDay + (9 * 3600 + 5 * 60 + 3) * kSecond + 427, "", 16, "09:05:03.000042", 15},
      {kSomeDay + (9 * 3600 + 5 * 60 + 3) * kSecond + 427, ": ", 1024, "09:05:03.000042: ", 17},
      {kSomeDay + 86399 * kSecond + 9999999, nullptr, 16, "23:59:59.999999", 15},
      {kSomeDay, "", 16, "00:00:00.000000", 15},
      {kSomeDay + (12 * 3600) * kSecond + 10, "", 16, "12:00:00.000001", 15},
      {kSomeDay + (9 * 3600 + 5 * 60 + 3) * kSecond, ": ", 8, "09:05:0", 17},
  };
  for (const auto &c : cases) {
    char buf[1024];
    EXPECT_EQ(ut_format_local_time_of_day(buf, c.size, c.local, c.suffix), c.result) << c.expect;
    EXPECT_STREQ(buf, c.expect);
  }
}

class UTTimeLedgerTest : public h7ftest::AllocCheckedTest {};

TEST_F(UTTimeLedgerTest, NewTimeOfDayIsA16ByteBlock) {
  char *stamp = ut_new_time_of_day();
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(alloc().lastSize(), 16u);
  EXPECT_TRUE(looksLikeTimeOfDay(stamp));
  EXPECT_EQ(std::strlen(stamp), 15u);
  gen_free_hook(stamp);
}

}  // namespace
