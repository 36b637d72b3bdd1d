// Keyed completions, signalled for real from routines that run
// asynchronously on the loop's thread (signal handlers of an interval timer).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include "idle_support.h"

using namespace idletest;

namespace {

class TestCompletion : public CompletionListener {
 public:
  TestCompletion(std::string n, Log *l, uint64_t k, uint64_t i) : name(std::move(n)), log(l), key(k), id(i) {}
  void cancel() override {}
  uint64_t getKey() override { return key; }
  void fire() override {
    log->push_back(name);
    fired = 1;
  }
  void setResult(uint64_t v) override { result = v; }
  bool canFire() override { return can_fire; }
  uint64_t getId() override {
    ++id_asked;
    return id;
  }
  std::string name;
  Log *log;
  uint64_t key, id;
  uint64_t result = 0;
  bool can_fire = true;
  int id_asked = 0;
  volatile sig_atomic_t fired = 0;  // read by the routines' signal handler
};

// Routines run one per tick of a 5 ms interval timer, as completion routines
// would run inside the alertable wait. A routine given a gate waits for it:
// it runs at the first tick after the gate became non-zero, so that what the
// waiter must have done first (handled an earlier completion) has been done
// however late the waiting thread gets to run. After a second of ticks it
// runs anyway, so that a waiter that never does it fails instead of hanging.
using Routine = void (*)();
Routine routines[4];
volatile sig_atomic_t *routineGates[4];
volatile sig_atomic_t routineCount = 0, routineNext = 0, routineGatedTicks = 0;
constexpr sig_atomic_t kGateTickLimit = 200;

void onAlarm(int) {
  if (routineNext >= routineCount) return;
  volatile sig_atomic_t *gate = routineGates[routineNext];
  if (gate && !*gate && ++routineGatedTicks < kGateTickLimit) return;
  routineGatedTicks = 0;
  routines[routineNext++]();
}

class AsyncRoutines {
 public:
  // gates[k] (may be shorter than rs, or NULL entries) gates routine k.
  explicit AsyncRoutines(std::initializer_list<Routine> rs,
                         std::initializer_list<volatile sig_atomic_t *> gates = {}) {
    routineCount = 0;
    routineNext = 0;
    routineGatedTicks = 0;
    for (Routine r : rs) {
      routineGates[routineCount] = routineCount < static_cast<sig_atomic_t>(gates.size())
                                       ? gates.begin()[routineCount]
                                       : nullptr;
      routines[routineCount++] = r;
    }
    struct sigaction sa {};
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old_);
    itimerval it{{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &it, nullptr);
  }
  ~AsyncRoutines() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }
  bool allRan() const { return routineNext == routineCount; }

 private:
  struct sigaction old_;
};

IdleNotifier *target = nullptr;
TestCompletion *removable = nullptr;

TEST(IdleCompletions, WaitingForOneThatIsAlreadyReadyReturnsAndDoesNotFireIt) {
  IdleNotifier n(false);
  Log log;
  TestCompletion a("a", &log, 7, 70);
  n.addCompletionListener(&a);
  n.signalCompletion(7, 1234);
  EXPECT_EQ(a.result, 1234u);
  EXPECT_EQ(n.completionTable().flags[0][0], 1);
  n.waitForCompletion(&a);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(n.completionTable().flags[0][0], 0);
  n.waitForCompletion(nullptr);
  TestCompletion stranger("s", &log, 1, 1);
  n.waitForCompletion(&stranger);       // not registered: at once
  n.waitAndFireCompletion(&stranger);
  EXPECT_TRUE(log.empty());
}

TEST(IdleCompletions, OthersCompletingDuringTheWaitFireAtOnce) {
  IdleNotifier n(false);
  Log log;
  TestCompletion a("a", &log, 1, 10), b("b", &log, 2, 20);
  b.can_fire = false;  // not consulted by this wait
  n.addCompletionListener(&a);
  n.addCompletionListener(&b);
  target = &n;
  {
    // a completes only once the wait has fired b: both completing before one
    // return of the alertable wait would end it with b still ready.
    AsyncRoutines rs({[] { target->signalCompletion(2, 22); }, [] { target->signalCompletion(1, 11); }},
                     {nullptr, &b.fired});
    n.waitForCompletion(&a);
    EXPECT_TRUE(rs.allRan());
  }
  EXPECT_EQ(log, Log{"b"});
  EXPECT_EQ(a.result, 11u);
  EXPECT_EQ(b.result, 22u);
  EXPECT_EQ(n.completionTable().flags[0][0], 0);
  EXPECT_EQ(n.completionTable().flags[0][1], 0);
}

TEST(IdleCompletions, WaitAndFireLeavesOthersForALoopStep) {
  IdleNotifier n(false);
  Log log;
  TestCompletion a("a", &log, 1, 10), b("b", &log, 2, 20);
  b.can_fire = false;
  n.addCompletionListener(&a);
  n.addCompletionListener(&b);
  target = &n;
  {
    AsyncRoutines rs({[] { target->signalCompletion(2, 0); }, [] { target->signalCompletion(1, 0); }});
    n.waitAndFireCompletion(&a);
  }
  EXPECT_EQ(log, Log{"a"});
  EXPECT_EQ(n.completionTable().flags[0][1], 1);
  EXPECT_FALSE(n.dispatchSignalled());  // b may not fire yet
  EXPECT_EQ(n.completionTable().flags[0][1], 1);
  b.can_fire = true;
  n.notifySocketActivity(1000, true, true);  // a loop step fires it, without waiting
  EXPECT_EQ(log, (Log{"a", "b"}));
  EXPECT_EQ(n.completionTable().flags[0][1], 0);
}

TEST(IdleCompletions, ASharedKeyMarksEveryListenerThatHasIt) {
  IdleNotifier n(false);
  Log log;
  TestCompletion a("a", &log, 5, 1), b("b", &log, 5, 2), c("c", &log, 6, 3);
  for (TestCompletion *l : {&a, &b, &c}) n.addCompletionListener(l);
  n.signalCompletion(5, 99);
  EXPECT_EQ(a.result, 99u);
  EXPECT_EQ(b.result, 99u);
  EXPECT_EQ(c.result, 0u);
  EXPECT_TRUE(n.dispatchSignalled());
  EXPECT_EQ(log, (Log{"a", "b"}));
}

TEST(IdleCompletions, FindCompletionKey) {
  IdleNotifier n(false);
  Log log;
  TestCompletion a("a", &log, 5, 1), b("b", &log, 8, 2);
  n.addCompletionListener(&a);
  n.addCompletionListener(&b);
  EXPECT_EQ(n.findCompletionKey(0), 0u);
  EXPECT_EQ(a.id_asked + b.id_asked, 0);  // not looked
  EXPECT_EQ(n.findCompletionKey(2), 8u);
  EXPECT_EQ(n.findCompletionKey(3), 0u);
  EXPECT_TRUE(n.removeCompletionListener(&b));
  EXPECT_FALSE(n.removeCompletionListener(&b));
  EXPECT_EQ(n.findCompletionKey(2), 0u);
  EXPECT_EQ(n.completionTable().len, 1);  // compacted at the end of that walk
}

TEST(IdleCompletions, AWaitForAListenerThatIsRemovedEnds) {
  IdleNotifier n(false);
  Log log;
  TestCompletion a("a", &log, 1, 10);
  n.addCompletionListener(&a);
  target = &n;
  removable = &a;
  {
    AsyncRoutines rs({[] { target->removeCompletionListener(removable); }});
    n.waitForCompletion(&a);
    EXPECT_TRUE(rs.allRan());
  }
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(n.completionTable().len, 0);
}

}  // namespace
