// Retry budgets: limit encoding and boundaries on a hand-moved tick, vetoes,
// the time to die, warnings through the message hook, and the handler that
// waits by running loop steps, on the real clock.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "idle_support.h"
#include "log_host.h"
#include "shared/genout.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "support/message_capture.h"
#include "support/scoped.h"

using namespace idletest;

namespace {

class TestHandler : public RetryHandler {
 public:
  TestHandler() = default;
  explicit TestHandler(int n) : RetryHandler(n) {}
  void waitForRetry() override { ++waits; }
  void pushDuplicate(RetryCondition *c) { _conditions.pushBackValue(c); }
  int waits = 0;
};

class TestCondition : public RetryCondition {
 public:
  TestCondition(std::string n, Log *l, bool may = true, bool *gone = nullptr)
      : name(std::move(n)), log(l), may_retry(may), gone_flag(gone) {}
  ~TestCondition() override {
    if (gone_flag) *gone_flag = true;
  }
  bool mayRetry() override {
    if (log) log->push_back(name);
    if (veto_after >= 0 && ++asked > veto_after) return false;
    return may_retry;
  }
  std::string name;
  Log *log;
  bool may_retry;
  bool *gone_flag;
  int veto_after = -1;
  int asked = 0;
};

// The process-wide time to die, put back as it was when the test ends,
// passed or not.
struct TimeToDieScope {
  h7ftest::ScopedValue<int32_t> seconds{RetryHandler::timeToDieSeconds};
  h7ftest::ScopedValue<int32_t> base{RetryHandler::timeToDieBase};
};

// The captured messages as "warning: text" (or "other: text").
Log warnings(const h7ftest::MessageCapture &capture) {
  Log out;
  for (const h7ftest::Message &m : capture.messages()) out.push_back((m.code == 4 ? "warning: " : "other: ") + m.text);
  return out;
}

TEST(RetryHandlerLimits, Encoding) {
  struct Case {
    int n;
    int limit;
  };
  for (Case c : {Case{-1, 15000}, Case{1, 15000}, Case{2, 30000}, Case{143165, 2147475000},
                 Case{143166, INT_MAX}, Case{1000000, INT_MAX}, Case{1000001, 1}, Case{1010000, 10000},
                 Case{0, -1}, Case{-2, -1}, Case{INT_MIN, -1}}) {
    TestHandler h(c.n);
    EXPECT_EQ(h.getTimeLimit(), c.limit) << c.n;
    EXPECT_EQ(h.getStartTick(), -1);
  }
  TestHandler none;
  EXPECT_EQ(none.getTimeLimit(), -1);
  none.setTimeLimit(77);
  EXPECT_EQ(none.getTimeLimit(), 77);
  EXPECT_EQ(RetryHandler::defaultTimeLimit, 15000);
  EXPECT_FALSE(none.retryStatus());
}

TEST(RetryHandlerLimits, TheLimitIsStrictlyLessThan) {
  loghost::Host host;
  ManualTick tick(INT32_MAX - 5000);  // the budget spans the wrap
  TestHandler h(-1);
  h.beginOp();
  EXPECT_EQ(h.getStartTick(), INT32_MAX - 5000);
  tick.advance(14999);
  EXPECT_TRUE(h.retryOp());
  EXPECT_TRUE(host.named("retryOp").empty());
  tick.advance(1);
  EXPECT_FALSE(h.retryOp());
  auto ev = host.named("retryOp");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].text, "bool RetryHandler::retryOp(): Time limit exceeded");
  h.restartTimer();
  EXPECT_TRUE(h.retryOp());
}

TEST(RetryHandlerLimits, BeforeAnyBeginOpTheStartTickIsMinusOne) {
  ManualTick tick(98);
  TestHandler h(1000100);  // 100 ms
  EXPECT_TRUE(h.retryOp());  // 98 - (-1) = 99
  tick.set(99);
  EXPECT_FALSE(h.retryOp());
}

TEST(RetryHandlerLimits, WithoutALimitOnlyAConditionEndsTheOperation) {
  ManualTick tick(0);
  TestHandler h;
  TimeToDieScope restore;
  RetryHandler::setTimeToDie(0);
  tick.advance(100000);
  h.beginOp();
  EXPECT_EQ(h.getStartTick(), -1);  // nothing to start
  EXPECT_TRUE(h.retryOp());
  Log log;
  TestCondition down("down", &log, false);
  h.installCondition(&down);
  EXPECT_FALSE(h.retryOp());
  h.uninstallCondition(&down);
}

TEST(RetryHandlerLimits, TimeToDie) {
  loghost::Host host;
  ManualTick tick(500);
  TestHandler h(-1);
  h.beginOp();
  TimeToDieScope restore;
  RetryHandler::setTimeToDie(0);
  EXPECT_TRUE(h.retryOp());  // the tick has not moved
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  tick.advance(1);
  EXPECT_FALSE(h.retryOp());
  EXPECT_TRUE(RetryHandler::isTimeToDie());
  auto ev = host.named("retryOp");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].text, "bool RetryHandler::retryOp(): Time to die limit exceeded");
  EXPECT_EQ(ev[1].text, "static bool RetryHandler::isTimeToDie(): Time limit expired");
  RetryHandler::setTimeToDie(2);
  tick.advance(2000);
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  tick.advance(1);
  EXPECT_TRUE(RetryHandler::isTimeToDie());
  RetryHandler::setTimeToDie(-1);
  EXPECT_FALSE(RetryHandler::isTimeToDie());
  EXPECT_TRUE(h.retryOp());
}

TEST(RetryConditions, TheNewestIsAskedFirstAndAVetoStopsTheQuestions) {
  loghost::Host host;
  TestHandler h;
  Log log;
  TestCondition older("older", &log), newer("newer", &log);
  EXPECT_TRUE(h.installCondition(&older));
  EXPECT_TRUE(h.installCondition(&newer));
  EXPECT_TRUE(h.retryOp());
  EXPECT_EQ(log, (Log{"newer", "older"}));
  log.clear();
  newer.may_retry = false;
  EXPECT_FALSE(h.retryOp());
  EXPECT_EQ(log, Log{"newer"});
  auto ev = host.named("retryOp");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].text, "bool RetryHandler::retryOp(): Retry condition blocked further attempts");
  EXPECT_TRUE(h.uninstallCondition(&newer));
  EXPECT_TRUE(h.uninstallCondition(&older));
  EXPECT_FALSE(h.uninstallCondition(&older));
}

TEST(RetryConditions, WarningsAndOwnership) {
  h7ftest::MessageCapture w;
  Log log;
  bool ownedGone = false, strayGone = false;
  TestCondition *owned = new TestCondition("owned", &log, true, &ownedGone);
  TestCondition twice("twice", &log), left("left", &log, true, &strayGone);
  {
    TestHandler h;
    EXPECT_TRUE(h.installCondition(&twice));
    EXPECT_FALSE(h.installCondition(&twice));
    EXPECT_FALSE(h.installOwnedCondition(&twice));  // already installed: not taken over
    EXPECT_EQ(h.ownedConditions().count(), 0);
    h.pushDuplicate(&twice);
    h.pushDuplicate(&twice);
    EXPECT_TRUE(h.uninstallCondition(&twice));
    EXPECT_EQ(h.conditions().count(), 0);
    EXPECT_TRUE(h.installOwnedCondition(owned));
    EXPECT_EQ(h.ownedConditions().count(), 1);
    h.uninstallCondition(owned);
    EXPECT_TRUE(h.installCondition(owned));
    EXPECT_FALSE(h.installOwnedCondition(owned));  // installed: refused before the owned list
    h.uninstallCondition(owned);
    EXPECT_FALSE(h.installOwnedCondition(owned));  // installed again, but already owned
    EXPECT_EQ(h.conditions().count(), 1);
    EXPECT_TRUE(h.installCondition(&left));
  }
  EXPECT_TRUE(ownedGone);
  EXPECT_FALSE(strayGone);
  EXPECT_EQ(warnings(w),
            (Log{"warning: Attempting to install a RetryCondition that is already installed.\n",
                 "warning: Attempting to install a RetryCondition that is already installed.\n",
                 "warning: The same RetryCondition is installed multiple times in a RetryHandler.\n",
                 "warning: The same RetryCondition is installed multiple times in a RetryHandler.\n",
                 "warning: Attempting to install a RetryCondition that is already installed.\n",
                 "warning: Attempting to install a RetryCondition that is already installed into the owned list.\n",
                 "warning: Deleting RetryHandler, but it still has 1 RetryConditions installed on it.\n"}));
}

// ---- Waiting between attempts ------------------------------------------------------
// Runs one operation until the handler gives up, waiting before each retry;
// returns the number of waits.
int waitUntilGivenUp(RetryHandler &h) {
  int attempts = 0;
  h.beginOp();
  do {
    h.waitForRetry();
    ++attempts;
  } while (h.retryOp());
  h.endOp();
  return attempts;
}
// The budget is long beside the steps, so that a loaded machine that stalls
// one 5 ms sleep for a while still sees several attempts.
TEST(IdleNotifierRetryHandler, ABudgetOnTheRealClockEndsTheOperation) {
  IdleNotifierRetryHandler h(1000200, 5, nullptr);  // 200 ms, 5 ms steps
  EXPECT_EQ(h.getTimeLimit(), 200);
  auto t0 = std::chrono::steady_clock::now();
  int attempts = waitUntilGivenUp(h);
  // The budget counts whole ticks of the millisecond clock, so up to one
  // millisecond of the 200 may fall before the first tick boundary.
  EXPECT_GE(msSince(t0), 199);
  EXPECT_GE(attempts, 2);
}

TEST(IdleNotifierRetryHandler, AVetoEndsItBeforeTheBudget) {
  IdleNotifierRetryHandler h(1000000 + 60000, 2, nullptr);
  Log log;
  TestCondition c("c", nullptr);
  c.veto_after = 3;
  h.installCondition(&c);
  int attempts = waitUntilGivenUp(h);
  h.uninstallCondition(&c);
  EXPECT_EQ(attempts, 4);
}

TEST(IdleNotifierRetryHandler, WithoutNotifiersAStepSleepsTheWaitTime) {
  IdleNotifierRetryHandler h(30, nullptr);
  EXPECT_EQ(h.getTimeLimit(), -1);
  auto t0 = std::chrono::steady_clock::now();
  h.waitForRetry();
  EXPECT_GE(msSince(t0), 30);
  h.setWaitMs(1);
  EXPECT_EQ(h.getWaitMs(), 1);
}

TEST(IdleNotifierRetryHandler, AStepRunsOneLoopStepOfEachNotifierInAddressOrder) {
  IdleNotifier ns[2] = {IdleNotifier(false), IdleNotifier(false)};
  Log log;
  RecordingIdler i0("idle0", &log), i1("idle1", &log);
  RecordingTimer t0("timer0", &log), alarmLike("alarm0", &log, false);
  ns[0].addIdler(&i0);
  ns[1].addIdler(&i1);
  ns[0].addTimer(&t0, 0);
  ns[0].addTimer(&alarmLike, 0);
  SocketPair p;
  TestSocket s("sock1", &log);
  s.fd = p.a;
  s.want_read = true;
  s.on_read = [&] {
    char c;
    ASSERT_EQ(::read(p.a, &c, 1), 1);
  };
  ns[1].addSocketListener(&s);
  ASSERT_EQ(::write(p.b, "x", 1), 1);
  IdleNotifierRetryHandler h(2000, &ns[1]);
  h.addNotifier(&ns[0]);
  h.addNotifier(&ns[0]);
  EXPECT_TRUE(h.hasNotifier(&ns[0]));
  h.waitForRetry();
  // The timer of the first notifier is due and cuts its wait to nothing; the
  // alarm-like timer waits for a top-level step.
  EXPECT_EQ(log, (Log{"idle0", "timer0", "idle1", "sock1.read"}));
  EXPECT_TRUE(h.removeNotifier(&ns[0]));
  EXPECT_FALSE(h.removeNotifier(&ns[0]));
  ns[0].removeTimer(&t0);
  ns[0].removeTimer(&alarmLike);
}

TEST(IdleNotifierRetryHandler, AWaitInsideACallbackKeepsIdlersThatRefuseNestedWaitsOut) {
  // The message layer's waits run inside loop callbacks; an idler that must
  // only run at the top level stays out of the steps those waits make.
  IdleNotifier n(false);
  Log log;
  RecordingIdler topOnly("topOnly", &log, false);
  n.addIdler(&topOnly);
  TestSocket s("sock", &log);
  s.valid = false;
  s.want_read = true;
  IdleNotifierRetryHandler h(1000001, 1, &n);  // one attempt's worth
  s.on_read = [&] {
    s.want_read = false;
    waitUntilGivenUp(h);
  };
  n.addSocketListener(&s);
  n.notifyIdle(false);
  n.notifySocketActivity(0, true, true);
  EXPECT_EQ(log, (Log{"topOnly", "sock.read"}));
}

}  // namespace
