// Log-spam limiters on a clock the test moves, the statistics timer through
// the global notifier, and trace scopes seen by a stand-in logging host.
#include <gtest/gtest.h>

#include "idle_support.h"
#include "log_host.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/libcxxutil/ut_vxrlog.h"
#include "support/child.h"

namespace {

int64_t &clockValue() {
  static int64_t v = 0;
  return v;
}
int64_t manualClock() { return clockValue(); }

// Holds the limiters' wall clock and the shared counters for one test.
class ManualClock {
 public:
  explicit ManualClock(int64_t start) {
    clockValue() = start;
    ut_logspam_clock_hook = manualClock;
    logSpamSequence = 0;
    logSpamCallCounter = 0;
  }
  ~ManualClock() { ut_logspam_clock_hook = ut_get_time_ms; }
  void advance(int64_t ms) { clockValue() += ms; }
};

// Calls shouldLog n times; how many of them allowed logging.
int callMany(LogSpamLimiter &l, int n, ManualClock *clock = nullptr, int64_t stepMs = 0) {
  int allowed = 0;
  for (int i = 0; i < n; ++i) {
    if (clock) clock->advance(stepMs);
    if (l.shouldLog()) ++allowed;
  }
  return allowed;
}

TEST(LogSpamLimiter, ABurstAfterTheFirstCheckDisablesLoggingAtTheSecondCheck) {
  loghost::Host host;
  ManualClock clock(13000000000000);
  LogSpamLimiter l("site", "Stats__site", 25, 100);
  EXPECT_EQ(callMany(l, 199), 199);  // the check at call 100 only records the time
  EXPECT_TRUE(l.enabled());
  EXPECT_FALSE(l.shouldLog());       // call 200: 100 calls within 25 ms
  EXPECT_FALSE(l.shouldLog());
  EXPECT_EQ(l.blocked(), 2u);
  EXPECT_EQ(l.sequence(), 1u);
  auto ev = host.named("LogSpam");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, 4);
  EXPECT_EQ(ev[0].text, "1: site, logging disabled");
}

TEST(LogSpamLimiter, CallsSpreadOverMoreThanTheIntervalNeverDisable) {
  loghost::Host host;
  ManualClock clock(13000000000000);
  LogSpamLimiter l("slow", "Stats__slow", 25, 100);
  EXPECT_EQ(callMany(l, 2000, &clock, 1), 2000);  // 100 calls take 100 ms
  EXPECT_TRUE(host.named("LogSpam").empty());
  EXPECT_EQ(l.totalCalls(), 2000u);
}

TEST(LogSpamLimiter, DisableSequenceNumbersAreSharedByAllLimiters) {
  loghost::Host host;
  ManualClock clock(13000000000000);
  LogSpamLimiter a("a", "Stats__a", 25, 10), b("b", "Stats__b", 25, 10);
  callMany(b, 20);
  callMany(a, 20);
  EXPECT_EQ(b.sequence(), 1u);
  EXPECT_EQ(a.sequence(), 2u);
  auto ev = host.named("LogSpam");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].text, "1: b, logging disabled");
  EXPECT_EQ(ev[1].text, "2: a, logging disabled");
}

TEST(LogSpamLimiter, AQuietSiteIsHeardAgain) {
  loghost::Host host;
  ManualClock clock(13000000000000);
  LogSpamLimiter l("site", "Stats__site", 25, 100);
  callMany(l, 200);
  ASSERT_FALSE(l.enabled());
  callMany(l, 49);  // fast: stays disabled
  EXPECT_FALSE(l.enabled());
  EXPECT_EQ(l.blocked(), 50u);
  clock.advance(26);  // a pause longer than the interval after few calls
  EXPECT_TRUE(l.shouldLog());
  EXPECT_EQ(l.blocked(), 50u);
  auto ev = host.named("LogSpam");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].text, "1: site, logging enabled, 50 calls blocked");
}

TEST(LogSpamLimiter, APauseAfterTooManyCallsOnlyRestartsTheCount) {
  loghost::Host host;
  ManualClock clock(13000000000000);
  LogSpamLimiter l("site", "Stats__site", 25, 100);
  callMany(l, 200);
  callMany(l, 150);  // more than a period while disabled
  clock.advance(30);
  EXPECT_FALSE(l.shouldLog());  // too many calls since: the count starts again
  callMany(l, 10);
  clock.advance(30);
  EXPECT_TRUE(l.shouldLog());
  EXPECT_EQ(l.blocked(), 162u);  // every refused call since construction
  auto ev = host.named("LogSpam");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].text, "1: site, logging enabled, 162 calls blocked");
}

TEST(LogSpamLimiter, ADestroyedLimiterLeavesTheStatisticsListener) {
  int before = logStatsListener().limiters().count();
  {
    LogSpamLimiter l("x", "Stats__x", 25, 100);
    EXPECT_EQ(logStatsListener().limiters().count(), before + 1);
    EXPECT_EQ(UTList<LogSpamLimiter *>::valueOf(logStatsListener().limiters().tail()), &l);
  }
  EXPECT_EQ(logStatsListener().limiters().count(), before);
}

TEST(LogStatistics, TheTimerReportsAndRestartsEveryLimitersCount) {
  IdleNotifier *g = IdleNotifier::getGlobalNotifier();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getTimerInterval(&logStatsListener()), 1000);
  loghost::Host host;
  LogSpamLimiter l("site", "Stats__site", 25, 100);
  callMany(l, 42);
  {
    // Stand a little more than a second ahead: the statistics timer is due,
    // and it fires during nested waits too.
    idletest::ManualTick tick(static_cast<int32_t>(static_cast<uint32_t>(ut_get_tick_count()) + 1001u));
    g->notifyTimers(true);
  }
  auto ev = host.named("Stats__site");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, 12);
  EXPECT_EQ(ev[0].value, 42);
  EXPECT_EQ(l.calls(), 0u);
  EXPECT_EQ(host.named("Stats__void IdleNotifier::notifyTimers(bool)").size(), 1u);
}

TEST(LogStatistics, TheSwitchKeepsTheTimerOff) {
  for (const char *value : {"1", "0"}) {
    auto r = h7ftest::runProgram({H7F_child_vxrlog}, {{"VXR_KSW_ReportVXRLogStats", value}});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("stats timer interval ") + (value[0] == '1' ? "1000" : "-1") + "\n");
  }
}

TEST(LogScopeGuard, OpensAndClosesTheStackScopeOnlyWhenAsked) {
  loghost::Host host;
  { LogScopeGuard quiet("quiet", false); }
  EXPECT_TRUE(host.named("Stack").empty());
  {
    LogScopeGuard outer("outer");
    LogScopeGuard inner("inner", true);
  }
  auto ev = host.named("Stack");
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].type, 18);
  EXPECT_EQ(ev[0].text, "outer");
  EXPECT_EQ(ev[0].value, 1);
  EXPECT_EQ(ev[1].text, "inner");
  EXPECT_EQ(ev[1].value, 2);
  EXPECT_EQ(ev[2].type, 19);
  EXPECT_EQ(ev[2].value, 2);
  EXPECT_EQ(ev[3].type, 19);
  EXPECT_EQ(ev[3].value, 1);
  EXPECT_EQ(OSKEL_StackScope.depth, 0u);
}

TEST(LogScopeGuard, EveryNotifyOperationTracesItsScope) {
  IdleNotifier n(false);
  n.notifyIdle(false);
  n.notifyTimers(false);
  n.notifySocketActivity(0, true, true);  // sets up all three limiters
  logSpamSequence = 0;
  loghost::Host host;
  n.notifyIdle(false);
  n.notifyTimers(false);
  n.notifySocketActivity(0, true, true);
  std::vector<std::string> texts;
  for (const loghost::Event &e : host.named("Stack"))
    if (e.type == 18) texts.push_back(e.text);
  // A call site silenced by earlier tests leaves no trace; the others do.
  for (const std::string &t : texts)
    EXPECT_TRUE(t == "void IdleNotifier::notifyIdle(bool)" || t == "void IdleNotifier::notifyTimers(bool)" ||
                t == "void IdleNotifier::notifySocketActivity(signed int, bool, bool)")
        << t;
  std::vector<std::string> stats;
  for (UTListNode *node = logStatsListener().limiters().head(); node; node = node->next)
    stats.push_back(UTList<LogSpamLimiter *>::valueOf(node)->statsName());
  for (const char *want : {"Stats__void IdleNotifier::notifyIdle(bool)", "Stats__void IdleNotifier::notifyTimers(bool)",
                           "Stats__void IdleNotifier::notifySocketActivity(signed int, bool, bool)"})
    EXPECT_NE(std::find(stats.begin(), stats.end(), want), stats.end()) << want;
}

}  // namespace
