// Timers and alarms: mostly on a tick the test moves, once on the real clock.
#include <gtest/gtest.h>

#include <climits>

#include "idle_support.h"
#include "support/child.h"

using namespace idletest;

namespace {

// Walks the queue from the entry after head, since head itself holds no listener. The downcast is
// unchecked, so use this only on a notifier whose timers are all RecordingTimer objects.
std::vector<std::string> queueNames(const IdleNotifier &n) {
  std::vector<std::string> names;
  for (const TimerEntry *e = n.timerQueue().head.next; e; e = e->next)
    names.push_back(static_cast<RecordingTimer *>(e->listener)->name);
  return names;
}

// At tick 1000 the three equal timers are due at 1050 and early at 1020, so early goes to the
// front although it was added last, while a, b and c keep their order.
TEST(IdleTimers, EqualTimersFireInTheOrderTheyWereAdded) {
  ManualTick tick(1000);
  IdleNotifier n(false);
  Log log;
  RecordingTimer a("a", &log), b("b", &log), c("c", &log), early("early", &log);
  n.addTimer(&a, 50);
  n.addTimer(&b, 50);
  n.addTimer(&c, 50);
  n.addTimer(&early, 20);
  EXPECT_EQ(queueNames(n), (Log{"early", "a", "b", "c"}));
  EXPECT_EQ(a.getOwner(), &n);
  tick.advance(49);
  n.notifyTimers(false);
  EXPECT_EQ(log, Log{"early"});
  EXPECT_EQ(early.last_now, 1049);
  tick.advance(1);
  n.notifyTimers(false);
  EXPECT_EQ(log, (Log{"early", "a", "b", "c"}));
  // Re-armed from the tick of each call: early at 1069, the others at 1100.
  EXPECT_EQ(queueNames(n), (Log{"early", "a", "b", "c"}));
  // The last call ran at tick 1050, and early is due at 1069.
  EXPECT_EQ(n.msUntilNextTimer(false), 19);
}

// Re-arming with interval 0 makes the timer due again at the same tick. A call must not pick it up
// a second time, or it would not end, so two calls give two firings.
TEST(IdleTimers, IntervalZeroFiresOncePerCall) {
  ManualTick tick(0);
  IdleNotifier n(false);
  Log log;
  RecordingTimer z("z", &log);
  n.addTimer(&z, 0);
  n.notifyTimers(false);
  n.notifyTimers(false);
  EXPECT_EQ(z.fired, 2);
  EXPECT_EQ(n.msUntilNextTimer(false), 0);
}

// Re-arming counts from the tick of the call: fired at 95, the timer is next due at 105 and not at
// 20, so the missed periods are dropped.
TEST(IdleTimers, LatenessIsNotMadeUp) {
  ManualTick tick(0);
  IdleNotifier n(false);
  Log log;
  RecordingTimer t("t", &log);
  n.addTimer(&t, 10);
  tick.advance(95);  // nine periods late
  n.notifyTimers(false);
  EXPECT_EQ(t.fired, 1);
  EXPECT_EQ(n.msUntilNextTimer(false), 10);
}

// With M for INT32_MAX, a is due at M-5, b at M+10 and c at M+25, the last two wrapping to
// negative values. A plain comparison of due ticks would put b and c ahead of a, so the order has
// to come from wrapping differences.
TEST(IdleTimers, OrderAndDueTimesSurviveTheWrapOfTheTick) {
  ManualTick tick(INT32_MAX - 15);
  IdleNotifier n(false);
  Log log;
  RecordingTimer a("a", &log), b("b", &log), c("c", &log);
  n.addTimer(&c, 40);  // due after the wrap
  n.addTimer(&a, 10);  // before it
  n.addTimer(&b, 25);  // just after
  EXPECT_EQ(queueNames(n), (Log{"a", "b", "c"}));
  EXPECT_EQ(n.msUntilNextTimer(false), 10);
  tick.advance(10);
  n.notifyTimers(false);
  EXPECT_EQ(log, Log{"a"});
  tick.advance(10);
  EXPECT_LT(tick.now(), 0);  // wrapped
  // At M+5 a fires again, having been re-armed at M-5, and b at M+10 is 5 ms away.
  n.notifyTimers(false);
  EXPECT_EQ(log, (Log{"a", "a"}));
  EXPECT_EQ(n.msUntilNextTimer(false), 5);
  tick.advance(5);
  n.notifyTimers(false);
  EXPECT_EQ(log, (Log{"a", "a", "b"}));
  // The tick is now M+25: a, re-armed for M+15, comes before c, which is due just now. b waits for
  // M+35.
  tick.advance(15);
  n.notifyTimers(false);
  EXPECT_EQ(log, (Log{"a", "a", "b", "a", "c"}));
}

// The argument true stands for a nested call. The recording timer built with false refuses such
// calls, so it is passed over and keeps its due time, and -1 means that no eligible timer is
// queued.
TEST(IdleTimers, NestedCallsLeaveTimersThatRefuseThemDue) {
  ManualTick tick(0);
  IdleNotifier n(false);
  Log log;
  RecordingTimer alarmLike("alarm", &log, false), normal("normal", &log);
  n.addTimer(&alarmLike, 5);
  EXPECT_EQ(n.msUntilNextTimer(true), -1);
  n.addTimer(&normal, 30);
  EXPECT_EQ(n.msUntilNextTimer(true), 30);  // the first eligible, behind the alarm
  tick.advance(40);
  EXPECT_EQ(n.msUntilNextTimer(true), 0);  // a due eligible timer
  n.notifyTimers(true);
  EXPECT_EQ(log, Log{"normal"});
  // The alarm, due since tick 5, is still queued and counts again for a top-level call.
  EXPECT_EQ(n.msUntilNextTimer(false), 0);
  n.notifyTimers(false);
  EXPECT_EQ(log, (Log{"normal", "alarm"}));
}

// All three timers are due at tick 10 and are collected together. What a callback removes must
// neither fire nor be re-armed, and what it adds waits for the next call.
TEST(IdleTimers, CallbacksRemoveAndAddTimers) {
  ManualTick tick(0);
  IdleNotifier n(false);
  Log log;
  RecordingTimer a("a", &log), b("b", &log), self("self", &log), added("added", &log);
  n.addTimer(&self, 10);
  n.addTimer(&a, 10);
  n.addTimer(&b, 10);
  self.action = [&] { n.removeTimer(&self); };
  // a removes b, which was collected as due, and adds a timer that is due at once.
  a.action = [&] {
    n.removeTimer(&b);
    n.addTimer(&added, 0);
  };
  tick.advance(10);
  n.notifyTimers(false);
  EXPECT_EQ(log, (Log{"self", "a"}));
  // added is due at 10 and a, re-armed, at 20. self and b have left the queue.
  EXPECT_EQ(queueNames(n), (Log{"added", "a"}));
  n.notifyTimers(false);
  EXPECT_EQ(log, (Log{"self", "a", "added"}));
}

TEST(IdleTimers, AFreedEntryReusedByANewTimerIsNotTakenForTheCollectedOne) {
  // Removing a collected timer and adding another may hand the freed block to
  // the new entry; the new timer must still wait for the next call.
  ManualTick tick(0);
  IdleNotifier n(false);
  Log log;
  RecordingTimer a("a", &log), b("b", &log), c("c", &log);
  n.addTimer(&a, 5);
  n.addTimer(&b, 5);
  a.action = [&] {
    n.removeTimer(&b);
    n.addTimer(&c, 0);
  };
  tick.advance(5);
  n.notifyTimers(false);
  // c has interval 0 and is due at tick 5 already, so its absence here shows that being due is not
  // enough to fire within the running call.
  EXPECT_EQ(log, Log{"a"});
}

// At tick 20 the entries due at 10 and 20 fire once each, and the first is re-armed for 30. The
// interval reported is that of the entry due first, and one removeTimer takes out both entries.
TEST(IdleTimers, OneListenerWithTwoEntries) {
  ManualTick tick(0);
  IdleNotifier n(false);
  Log log;
  RecordingTimer t("t", &log);
  n.addTimer(&t, 10);
  n.addTimer(&t, 20);
  EXPECT_EQ(n.getTimerInterval(&t), 10);
  EXPECT_EQ(n.listenerCount(), 2);
  tick.advance(20);
  n.notifyTimers(false);
  EXPECT_EQ(t.fired, 2);
  EXPECT_TRUE(n.removeTimer(&t));
  EXPECT_FALSE(n.removeTimer(&t));
  EXPECT_EQ(n.getTimerInterval(&t), -1);
  EXPECT_EQ(n.msUntilNextTimer(false), -1);
}

// An unknown listener is refused and nothing is added. For a known one, both entries collapse into
// one that counts from the current tick: 7 + 50 = 57, so 50 ms remain.
TEST(IdleTimers, SetTimerInterval) {
  ManualTick tick(0);
  IdleNotifier n(false), other(false);
  Log log;
  RecordingTimer t("t", &log);
  EXPECT_FALSE(n.setTimerInterval(&t, 5));
  EXPECT_EQ(n.listenerCount(), 0);
  n.addTimer(&t, 10);
  n.addTimer(&t, 30);
  t.setOwner(&other);
  tick.advance(7);
  EXPECT_TRUE(n.setTimerInterval(&t, 50));
  EXPECT_EQ(n.listenerCount(), 1);
  EXPECT_EQ(n.getTimerInterval(&t), 50);
  EXPECT_EQ(n.msUntilNextTimer(false), 50);
  EXPECT_EQ(t.getOwner(), &other);  // unchanged
  n.removeTimer(&t);
}

TEST(IdleTimers, ARealTimerFiresWhileTheLoopRuns) {
  IdleNotifier n(false);
  Log log;
  RecordingTimer t("t", &log);
  n.addTimer(&t, 30);
  // The bound on the rounds makes a timer that does not fire fail the test instead of looping
  // without end.
  for (int i = 0; i < 200 && t.fired == 0; ++i) {
    n.notifyIdle(false);
    n.notifyTimers(false);
    n.notifySocketActivity(1000, true, false);
  }
  EXPECT_EQ(t.fired, 1);
  n.removeTimer(&t);
}

// ---- Alarms ------------------------------------------------------------------
class TestAlarm : public AlarmHandler {
 public:
  // The base constructor registers the alarm with the global notifier, so creating it is enough to
  // start it. The log and the flag must outlive the alarm.
  TestAlarm(int delay, Log *l, bool *gone) : AlarmHandler(delay), log(l), gone_flag(gone) {}
  // The flag lives in the test and can be read after the alarm itself is freed.
  ~TestAlarm() override { *gone_flag = true; }
  void alarm() override { log->push_back("alarm"); }
  Log *log;
  bool *gone_flag;
};

// The alarm deletes itself or is deleted after firing, so it must come from new, and a must not be
// used after the top-level call.
TEST(IdleAlarms, FiresOnceAndIsGone) {
  ManualTick tick(0);
  IdleNotifier *g = IdleNotifier::getGlobalNotifier();
  ASSERT_NE(g, nullptr);
  Log log;
  bool gone = false;
  TestAlarm *a = new TestAlarm(10, &log, &gone);
  EXPECT_EQ(g->getTimerInterval(a), 10);
  EXPECT_EQ(a->getOwner(), g);
  tick.advance(10);
  g->notifyTimers(true);  // never during a nested wait
  EXPECT_TRUE(log.empty());
  g->notifyTimers(false);
  EXPECT_EQ(log, Log{"alarm"});
  EXPECT_TRUE(gone);
  tick.advance(10);
  g->notifyTimers(false);
  EXPECT_EQ(log, Log{"alarm"});
}

TEST(IdleAlarms, RestartAndEarlyDeletion) {
  ManualTick tick(0);
  IdleNotifier *g = IdleNotifier::getGlobalNotifier();
  Log log;
  bool gone = false;
  // The global notifier may hold listeners of others, so the test compares counts instead of
  // expecting zero.
  int before = g->listenerCount();
  TestAlarm *a = new TestAlarm(10, &log, &gone);
  tick.advance(8);
  a->restart();  // due at 18 now
  // Tick 16 is past the first due time of 10 but before the new one of 18.
  tick.advance(8);
  g->notifyTimers(false);
  EXPECT_TRUE(log.empty());
  delete a;  // before firing: its timer goes with it
  EXPECT_TRUE(gone);
  EXPECT_EQ(g->listenerCount(), before);
}

// restart does not put the removed timer back, as the interval of -1 shows, yet the next top-level
// call runs the alarm at tick 0 in spite of its delay of 1000.
TEST(IdleAlarms, RestartAfterSomeoneRemovedTheTimerIsDueAtOnce) {
  ManualTick tick(0);
  IdleNotifier *g = IdleNotifier::getGlobalNotifier();
  Log log;
  bool gone = false;
  TestAlarm *a = new TestAlarm(1000, &log, &gone);
  g->removeTimer(a);
  a->restart();
  EXPECT_EQ(g->getTimerInterval(a), -1);
  g->notifyTimers(false);
  EXPECT_EQ(log, Log{"alarm"});
  EXPECT_TRUE(gone);
}

TEST(IdleAlarms, WithoutAGlobalNotifier) {
  // Creating one is fatal; deleting a pending one after the notifier is gone is not.
  auto create = h7ftest::runInChild([] {
    // Done in a child process, so that the other tests keep their global notifier and the fatal
    // exit ends only the child.
    delete IdleNotifier::getGlobalNotifier();
    Log log;
    bool gone = false;
    new TestAlarm(10, &log, &gone);
  });
  EXPECT_EQ(create.code, 1);
  EXPECT_EQ(withoutSanitizerReport(create.err), "fatal: Unable to get IdleNotifier in AlarmHandler.\n")
      << create.err;
  auto destroy = h7ftest::runInChild([] {
    Log log;
    bool gone = false;
    TestAlarm *a = new TestAlarm(10, &log, &gone);
    delete IdleNotifier::getGlobalNotifier();
    delete a;
    // Code 7 sets a destructor that did not run apart from the fatal exit, which gives 1.
    if (!gone) _exit(7);
  });
  EXPECT_EQ(destroy.code, 0);
  EXPECT_EQ(destroy.err, "");
}

}  // namespace
