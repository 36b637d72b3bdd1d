// The notifier itself: idlers, the socket table's walks and compaction, the
// global instance.
#include <gtest/gtest.h>

#include <regex>

#include "idle_support.h"
#include "support/child.h"

using namespace idletest;

namespace {

// Copies the first len slots, emptied ones included as null. Because it is a copy, a picture taken
// inside a callback survives the compaction that follows.
std::vector<SocketListener *> slots(const IdleNotifier &n) {
  const SocketListenerTable &t = n.socketTable();
  return std::vector<SocketListener *>(t.listeners, t.listeners + t.len);
}

// ---- Idlers ----------------------------------------------------------------
TEST(IdleNotifierIdlers, RunInAscendingAddressOrderWhateverTheRegistrationOrder) {
  IdleNotifier n(false);
  Log log;
  RecordingIdler idlers[5];
  // The names follow the array, whose elements have ascending addresses, so the expected log can
  // be written down although registration is shuffled.
  for (int i = 0; i < 5; ++i) idlers[i] = RecordingIdler("i" + std::to_string(i), &log);
  for (int i : {3, 0, 4, 1, 2}) n.addIdler(&idlers[i]);
  n.addIdler(&idlers[3]);  // a second registration keeps one entry
  EXPECT_EQ(n.listenerCount(), 5);
  n.notifyIdle(false);
  EXPECT_EQ(log, (Log{"i0", "i1", "i2", "i3", "i4"}));
  EXPECT_EQ(idlers[0].seen, &n);
}

TEST(IdleNotifierIdlers, NoIdlersDoesNothing) {
  IdleNotifier n(false);
  n.notifyIdle(false);
  n.notifyIdle(true);
  EXPECT_EQ(n.listenerCount(), 0);
}

// What an idler does from inside its callback, and the pass that results.
struct IdlePassCase {
  const char *what;
  int actor;             // which idler acts
  int target;            // on which (removal) or -1
  bool adds;             // registers the spare idler
  Log first, second;     // this pass, the next pass
};

class IdlePass : public ::testing::TestWithParam<IdlePassCase> {};

// A pass runs over the idlers present at its start but checks that each is still registered before
// calling it. A removed later idler is therefore not called in the same pass, while an added one
// waits for the next.
TEST_P(IdlePass, CallbacksChangeTheSetDuringAPass) {
  const IdlePassCase &c = GetParam();
  IdleNotifier n(false);
  Log log;
  RecordingIdler idlers[4];  // [3] is the spare
  for (int i = 0; i < 4; ++i) idlers[i] = RecordingIdler("i" + std::to_string(i), &log);
  for (int i = 0; i < 3; ++i) n.addIdler(&idlers[i]);
  // The action fires in one pass only, so the second pass shows the settled set.
  bool once = false;
  idlers[c.actor].action = [&] {
    if (once) return;
    once = true;
    if (c.target >= 0) n.removeIdler(&idlers[c.target]);
    if (c.adds) n.addIdler(&idlers[3]);
  };
  n.notifyIdle(false);
  EXPECT_EQ(log, c.first) << c.what;
  log.clear();
  n.notifyIdle(false);
  EXPECT_EQ(log, c.second) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdlePass,
    ::testing::Values(IdlePassCase{"removes itself", 1, 1, false, {"i0", "i1", "i2"}, {"i0", "i2"}},
                      IdlePassCase{"removes a later one", 0, 2, false, {"i0", "i1"}, {"i0", "i1"}},
                      IdlePassCase{"removes an earlier one", 2, 0, false, {"i0", "i1", "i2"}, {"i1", "i2"}},
                      IdlePassCase{"adds one", 0, -1, true, {"i0", "i1", "i2"}, {"i0", "i1", "i2", "i3"}}));

TEST(IdleNotifierIdlers, NestedPassSkipsIdlersThatRefuseIt) {
  IdleNotifier n(false);
  Log log;
  RecordingIdler a("a", &log, true), b("b", &log, false);
  n.addIdler(&a);
  n.addIdler(&b);
  // True marks the pass as nested, which b refuses through its third constructor argument. The
  // plain pass afterwards calls both.
  n.notifyIdle(true);
  EXPECT_EQ(log, Log{"a"});
  log.clear();
  n.notifyIdle(false);
  EXPECT_EQ(log.size(), 2u);
}

TEST(IdleNotifierIdlers, APassStartedFromInsideAStepIsNested) {
  // A waiter inside a callback passes false, as every retry handler does; the
  // notifier still keeps idlers that refuse nested waits out of that pass.
  IdleNotifier n(false);
  Log log;
  RecordingIdler outer("outer", &log, true), refuses("refuses", &log, false);
  bool entered = false;
  outer.action = [&] {
    // The inner pass calls outer again; without this guard it would start passes without end.
    if (entered) return;
    entered = true;
    log.push_back("[");
    n.notifyIdle(false);
    log.push_back("]");
  };
  n.addIdler(&outer);
  n.addIdler(&refuses);
  n.notifyIdle(false);
  // The relative addresses of two local objects are not fixed by the language, so both orders are
  // allowed for. std::less gives a total order for unrelated pointers, which the plain < does not
  // promise.
  Log expected = std::less<Idler *>()(&outer, &refuses) ? Log{"outer", "[", "outer", "]", "refuses"}
                                                         : Log{"refuses", "outer", "[", "outer", "]"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(n.stepDepth(), 0);
}

TEST(IdleNotifierIdlers, ManyIdlersTakeTheAllocatedSnapshot) {
  IdleNotifier n(false);
  Log log;
  std::vector<RecordingIdler> idlers(40);
  for (int i = 0; i < 40; ++i) idlers[i] = RecordingIdler(std::to_string(i), &log);
  // Registering from the last to the first makes address order differ from registration order.
  for (int i = 39; i >= 0; --i) n.addIdler(&idlers[i]);
  idlers[5].action = [&] { n.removeIdler(&idlers[30]); };
  n.notifyIdle(false);
  ASSERT_EQ(log.size(), 39u);
  EXPECT_EQ(log.front(), "0");
  // Idlers 0 to 29 fill the first thirty places. Number 30 was removed by number 5 during the
  // pass, so 31 follows directly.
  EXPECT_EQ(log[30], "31");
  EXPECT_EQ(n.listenerCount(), 39);
}

// ---- Socket table ------------------------------------------------------------
TEST(IdleNotifierSockets, ReRegistrationLeavesOneLiveSlot) {
  IdleNotifier n(false);
  TestSocket a, b, c;
  n.addSocketListener(&a);
  n.addSocketListener(&b);
  n.addSocketListener(&c);
  n.addSocketListener(&a);
  // At the top level the hole left by a is filled by the last entry, a itself.
  EXPECT_EQ(slots(n), (std::vector<SocketListener *>{&a, &b, &c}));
  // The hole left by b is filled by the last entry, c. Removal thus keeps the table dense but not
  // necessarily in order.
  n.removeSocketListener(&b);
  EXPECT_EQ(slots(n), (std::vector<SocketListener *>{&a, &c}));
  n.removeSocketListener(&b);  // not registered: nothing
  EXPECT_EQ(n.listenerCount(), 2);
}

TEST(IdleNotifierSockets, ReRegistrationInsideAWalkAppendsAndLosesTheOldFlags) {
  IdleNotifier n(false);
  Log log;
  TestSocket pseudo("p", &log), other("o", &log);
  // No descriptor is set for these listeners. With valid false, the want flags alone decide which
  // callbacks are due.
  pseudo.valid = false;
  pseudo.want_read = pseudo.want_write = true;
  other.valid = false;
  std::vector<SocketListener *> inside;
  int countInside = 0;
  // Reading first, p registers again: its write flag goes with the old slot.
  pseudo.on_read = [&] {
    n.addSocketListener(&pseudo);
    inside = slots(n);
    countInside = n.listenerCount();
    pseudo.on_read = nullptr;
    pseudo.want_read = pseudo.want_write = false;
  };
  n.addSocketListener(&pseudo);
  n.addSocketListener(&other);
  n.notifySocketActivity(0, true, true);
  // During a walk slots do not move: the old slot is emptied and the listener appended, so the
  // positions the walk depends on stay right.
  EXPECT_EQ(inside, (std::vector<SocketListener *>{nullptr, &other, &pseudo}));
  EXPECT_EQ(countInside, 3);  // the emptied slot still counts
  EXPECT_EQ(log, Log{"p.read"});
  // After the walk the last entry, pseudo, fills the empty first slot.
  EXPECT_EQ(slots(n), (std::vector<SocketListener *>{&pseudo, &other}));
  EXPECT_EQ(n.listenerCount(), 2);
}

TEST(IdleNotifierSockets, SeventeenthListenerDoublesTheCapacityAndKeepsTheFlags) {
  IdleNotifier n(false);
  std::vector<SocketPair> pairs(17);
  std::vector<TestSocket> ls(17);
  for (int i = 0; i < 16; ++i) {
    ls[i].fd = pairs[i].a;
    ls[i].want_read = true;
    // One byte waiting at the other end makes each socket readable, so its read flag will be set.
    ASSERT_EQ(::write(pairs[i].b, "x", 1), 1);
    n.addSocketListener(&ls[i]);
  }
  EXPECT_EQ(n.socketTable().capacity, 16);
  n.setAlwaysPoll(true);
  // The false keeps the callbacks from running; they would use up the flags checked next.
  n.notifySocketActivity(0, false, true);  // flags only
  for (int i = 0; i < 16; ++i) ASSERT_EQ(n.socketTable().flags[kReadPending][i], 1) << i;
  ls[16].fd = pairs[16].a;
  n.addSocketListener(&ls[16]);
  // Growing from 16 to 32 has to carry over the flags along with the listeners, or activity
  // already found would be lost. The new slots must start out empty.
  EXPECT_EQ(n.socketTable().capacity, 32);
  EXPECT_EQ(n.socketTable().len, 17);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(n.socketTable().flags[kReadPending][i], 1) << i;
  EXPECT_EQ(n.socketTable().flags[kReadPending][16], 0);
  for (int i = 17; i < 32; ++i) EXPECT_EQ(n.socketTable().listeners[i], nullptr);
}

TEST(IdleNotifierSockets, RemovalInsideACallbackStopsTheRestAndCompactsAfterTheWalk) {
  IdleNotifier n(false);
  Log log;
  TestSocket a("a", &log), b("b", &log), c("c", &log), d("d", &log);
  for (TestSocket *s : {&a, &b, &c, &d}) {
    s->valid = false;
    s->want_read = s->want_write = true;
  }
  int countInside = -1;
  // b removes itself and a; c removes d, which then is never called.
  b.on_read = [&] {
    n.removeSocketListener(&b);
    // Having been called already, a loses nothing in this walk; b, removed between its two
    // callbacks, no longer gets its write.
    n.removeSocketListener(&a);
    countInside = n.listenerCount();
  };
  c.on_write = [&] { n.removeSocketListener(&d); };
  for (TestSocket *s : {&a, &b, &c, &d}) n.addSocketListener(s);
  n.notifySocketActivity(0, true, true);
  EXPECT_EQ(log, (Log{"a.read", "a.write", "b.read", "c.read", "c.write"}));
  // Removed listeners count until the walk is over, so the number is still 4 with two slots empty.
  EXPECT_EQ(countInside, 4);
  EXPECT_EQ(slots(n), (std::vector<SocketListener *>{&c}));
}

TEST(IdleNotifierSockets, AListenerAddedDuringAWalkIsVisitedByIt) {
  IdleNotifier n(false);
  Log log;
  TestSocket a("a", &log), late("late", &log);
  a.valid = false;
  a.want_read = true;
  late.valid = false;
  late.buffered = true;  // no flags, but work to do
  a.on_read = [&] {
    n.addSocketListener(&late);
    a.on_read = nullptr;
  };
  n.addSocketListener(&a);
  // Registering alone sets no flags, so there is nothing to dispatch before the first step.
  EXPECT_TRUE(n.dispatchPending() == false);
  n.notifySocketActivity(0, true, true);
  // The walk has to read the table's length anew as it goes; with the length from its start it
  // would miss the appended slot.
  EXPECT_EQ(log, (Log{"a.read", "late.buffered"}));
}

TEST(IdleNotifierSockets, NestedStepsNeverCompactUnderAnOuterWalk) {
  IdleNotifier n(false);
  Log log;
  TestSocket a("a", &log), b("b", &log), c("c", &log);
  for (TestSocket *s : {&a, &b, &c}) {
    s->valid = false;
    s->want_read = true;
  }
  std::vector<SocketListener *> afterInner;
  a.on_read = [&] {
    a.on_read = nullptr;
    n.removeSocketListener(&b);
    // A nested step: c's flag from the outer step is dispatched there, and
    // only there.
    n.notifySocketActivity(0, true, true);
    afterInner = slots(n);
  };
  for (TestSocket *s : {&a, &b, &c}) n.addSocketListener(s);
  n.notifySocketActivity(0, true, true);
  // The inner step ends while the outer one is still walking, so the hole of b stays open. Closing
  // it here would move c under the outer walk.
  EXPECT_EQ(afterInner, (std::vector<SocketListener *>{&a, nullptr, &c}));
  // The inner step clears c's flag as it dispatches it, so the outer walk finds nothing left to do
  // for c.
  EXPECT_EQ(log, (Log{"a.read", "c.read"}));
  EXPECT_EQ(slots(n), (std::vector<SocketListener *>{&a, &c}));
  EXPECT_EQ(n.socketTable().depth, 0);
}

// ---- Settings ----------------------------------------------------------------
TEST(IdleNotifierSettings, AccessorsAndTimerWindows) {
  IdleNotifier n(false);
  EXPECT_FALSE(n.getAlwaysPoll());
  n.setAlwaysPoll(true);
  EXPECT_TRUE(n.getAlwaysPoll());
  EXPECT_EQ(n.getSocketWindow(), kNoIdleWindow);
  EXPECT_EQ(static_cast<uint64_t>(kNoIdleWindow), 0xFFFFFFFFull);
  // Windows form a set and are not counted: after two additions one removal is enough.
  n.addTimerWindow(7);
  n.addTimerWindow(7);
  EXPECT_TRUE(n.hasTimerWindow(7));
  n.removeTimerWindow(7);
  EXPECT_FALSE(n.hasTimerWindow(7));
}

// ---- The global instance ---------------------------------------------------------
TEST(IdleNotifierGlobal, CreatedOnceAndNeverAgainAfterItsDestruction) {
  // Destroying the global instance cannot be undone within a process, so this runs in a child and
  // leaves the other tests their notifier. The exit codes 10 to 13 tell which check failed.
  auto r = h7ftest::runInChild([] {
    IdleNotifier *g = IdleNotifier::getGlobalNotifier();
    if (!g || IdleNotifier::getGlobalNotifier() != g) _exit(10);
    delete g;
    if (!IdleNotifier::globalNotifierDestroyed) _exit(11);
    if (IdleNotifier::getGlobalNotifier() != nullptr) _exit(12);
    // Asking again shows that a refused request does not reset the state and let a later one
    // create an instance.
    if (IdleNotifier::getGlobalNotifier() != nullptr) _exit(13);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
}

TEST(IdleNotifierGlobal, ASecondGlobalInstanceFailsTheAssertion) {
  auto r = h7ftest::runInChild([] {
    // The first global instance has to exist already, as the constructor's assertion tests for
    // exactly that.
    IdleNotifier::getGlobalNotifier();
    new IdleNotifier(true);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  // The line number is left open in the pattern, so edits to the notifier's source do not break
  // this test. Any sanitizer output is removed first because the match covers the whole text.
  EXPECT_TRUE(std::regex_match(withoutSanitizerReport(r.err), std::regex("Assertion \\(!global \\|\\| globalNotifier == 0\\) failed in "
                                                 "'\\.\\./src/shared/libcxxutil/ut_idle\\.cpp' on line [0-9]+\n")))
      << r.err;
  // Instances built with false are exempt from the assertion, so several can exist side by side.
  auto free = h7ftest::runInChild([] {
    IdleNotifier a(false), b(false);
  });
  EXPECT_EQ(free.code, 0);
}

}  // namespace
