// The stand-alone service event loop: exit conditions and checks, actions
// that change the lists while they run, sleep times, cleanups, and the exit
// handshake with the stand-in router (disconnect, asked again, the loop
// ending once the router drops the link).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_listeners.h"
#include "services/servicerouter_proxy/svc_eventloop.h"
#include "sr_fixture.h"

using namespace h7ftest;

namespace {

// Both answers are plain public fields, so a test or a loop action can change them between passes.
// With registerIt the object also joins the process-wide list that a loop copies when it is
// constructed.
class Condition : public ExitCondition {
 public:
  Condition(bool satisfied, bool now, bool registerIt = false)
      : ExitCondition(registerIt), satisfied(satisfied), now(now) {}
  bool isSatisfied() override { return satisfied; }
  bool exitNow() override { return now; }
  bool satisfied;
  bool now;
};

class Sleep : public SleepTime {
 public:
  Sleep(int32_t ms, bool registerIt) : SleepTime(registerIt), ms(ms) {}
  int32_t getSleepTime() override { return ms; }
  int32_t ms;
};

int32_t zeroSleep() { return 0; }
int32_t sevenSleep() { return 7; }
// The exit checks are plain functions without state of their own, so check() reads its answer here
// at the moment it is called.
bool gCheck = true;
bool check() { return gCheck; }
bool yes() { return true; }

}  // namespace

TEST(ServiceEventLoop, ShouldExitTable) {
  struct Case {
    const char *title;
    std::vector<std::pair<bool, bool>> conditions;  // satisfied, exit now
    std::vector<bool> checks;
    bool exit;
  };
  // With no condition and no check nothing holds the loop, so the empty row exits. Otherwise every
  // condition must be satisfied and every check must agree, unless one condition says exit now.
  const Case cases[] = {
      {"nothing at all", {}, {}, true},
      {"all satisfied", {{true, false}, {true, false}}, {true}, true},
      {"one not satisfied", {{true, false}, {false, false}}, {}, false},
      {"a later exit-now wins over an unsatisfied one", {{false, false}, {false, true}}, {}, true},
      {"a check says no", {{true, false}}, {true, false}, false},
      {"checks are not asked while a condition is unsatisfied", {{false, false}}, {false}, false},
  };
  for (const Case &c : cases) {
    Svc_EventLoop loop;
    // The loop is handed raw pointers and the test keeps ownership. Being declared after the loop,
    // the conditions are destroyed first, so each one has to take itself out of a loop that is
    // still alive.
    std::vector<std::unique_ptr<Condition>> owned;
    for (auto [satisfied, now] : c.conditions) {
      owned.emplace_back(new Condition(satisfied, now));
      loop.addExitCondition(owned.back().get());
    }
    // True adds yes() and false adds check(), which says no only because gCheck is false around
    // the shouldExit call. {true, false} therefore becomes one yes followed by one no.
    for (bool v : c.checks) loop.addExitCheck(v ? yes : check);
    gCheck = false;
    EXPECT_EQ(loop.shouldExit(), c.exit) << c.title;
    gCheck = true;
  }
}

TEST(ServiceEventLoop, ConditionsOfTheProcessAreCopiedAtConstruction) {
  Condition early(false, false, true);
  Svc_EventLoop loop;
  EXPECT_FALSE(loop.shouldExit());
  Condition late(true, true, true);  // registered after the loop was made
  // In the loop's list, late would force an exit by its exit-now answer, so a false here shows
  // that only early was copied. Removing early then empties the list, and an empty list exits.
  EXPECT_FALSE(loop.shouldExit());
  EXPECT_TRUE(loop.removeExitCondition(&early));
  EXPECT_FALSE(loop.removeExitCondition(&early));
  EXPECT_TRUE(loop.shouldExit());
}

// A condition destroyed while registered does not stay behind for the next loop.
TEST(ServiceEventLoop, ADestroyedConditionLeavesTheProcessList) {
  { Condition gone(false, false, true); }
  Svc_EventLoop loop;
  EXPECT_TRUE(loop.shouldExit());
}

// Nor in a loop that holds it: the loop's copy of the process's conditions,
// and a condition added to the loop itself.
TEST(ServiceEventLoop, ADestroyedConditionLeavesTheLoopsThatHoldIt) {
  std::unique_ptr<Condition> registered(new Condition(false, false, true));
  std::unique_ptr<Condition> added(new Condition(false, false));
  Svc_EventLoop loop;
  loop.addExitCondition(added.get());
  // The same pointer is added twice on purpose. Its one destruction has to drop both entries, or
  // the next shouldExit would call a dead object.
  loop.addExitCondition(added.get());
  EXPECT_FALSE(loop.shouldExit());
  registered.reset();
  added.reset();
  EXPECT_TRUE(loop.shouldExit());
  EXPECT_FALSE(loop.removeExitCondition(nullptr));
}

TEST(ServiceEventLoop, AnActionRemovingItselfRunsInThatPassOnly) {
  struct SelfRemoving : LoopAction {
    void run() override {
      ++runs;
      // The action changes the list that the loop is walking at that moment. After the first pass
      // the counts are 1 for it and 0 for other, and after the second they are 1 and 1.
      loop->removeLoopAction(this);
      loop->addLoopAction(&other);
    }
    struct Other : LoopAction {
      void run() override { ++runs; }
      int runs = 0;
    } other;
    Svc_EventLoop *loop = nullptr;
    int runs = 0;
  } action;
  Svc_EventLoop loop;
  action.loop = &loop;
  loop.setSleepTimeFunction(zeroSleep);
  loop.addLoopAction(&action);
  loop.runOnce();
  EXPECT_EQ(action.runs, 1);
  EXPECT_EQ(action.other.runs, 0);  // added during the pass: from the next one
  loop.runOnce();
  EXPECT_EQ(action.runs, 1);
  EXPECT_EQ(action.other.runs, 1);
}

TEST(ServiceEventLoop, ProcessWideActionsRunEveryPassUntilDestroyed) {
  struct Counting : LoopAction {
    Counting() : LoopAction(true) {}
    void run() override { ++runs; }
    int runs = 0;
  };
  Svc_EventLoop loop;
  loop.setSleepTimeFunction(zeroSleep);
  int seen = 0;
  {
    // Made after the loop and still run by it: unlike exit conditions, process-wide actions are
    // not fixed when the loop is constructed. The count is copied to seen because the action is
    // gone by the time it is compared.
    Counting action;
    loop.runOnce();
    loop.runOnce();
    seen = action.runs;
  }
  loop.runOnce();  // the destroyed action is no longer called
  EXPECT_EQ(seen, 2);
}

TEST(ServiceEventLoop, SleepTimePrecedence) {
  Svc_EventLoop loop;
  // The loop's own object (5) goes before its function (7), that before the process-wide object
  // (30), and 1000 is used when none is set. Clearing the first two with nullptr falls back to 30.
  EXPECT_EQ(loop.getSleepTime(), 1000);
  {
    Sleep global(30, true);
    EXPECT_EQ(loop.getSleepTime(), 30);
    loop.setSleepTimeFunction(sevenSleep);
    EXPECT_EQ(loop.getSleepTime(), 7);
    Sleep own(5, false);
    loop.setSleepTime(&own);
    EXPECT_EQ(loop.getSleepTime(), 5);
    loop.setSleepTime(nullptr);
    loop.setSleepTimeFunction(nullptr);
    EXPECT_EQ(loop.getSleepTime(), 30);
  }
  EXPECT_EQ(getGlobalSleepTime(), nullptr);
  {
    // On the heap so that it can go while second lives. Its destructor may clear the process-wide
    // pointer only if that still points to itself, otherwise second would be lost.
    Sleep *first = new Sleep(1, true);
    Sleep second(2, true);  // the process-wide one from now on
    delete first;           // registered, but no longer the process-wide one
    EXPECT_EQ(getGlobalSleepTime(), &second);
  }
  EXPECT_EQ(getGlobalSleepTime(), nullptr);
}

TEST(ServiceEventLoop, CleanupsRunInOrderWhenTheLoopGoes) {
  // Static, because neither the local struct nor the lambda without captures could reach an
  // ordinary local. It is cleared first since it keeps its contents when the test is repeated in
  // one process.
  static std::vector<int> order;
  order.clear();
  struct Cleanup : EventLoopCleanup {
    explicit Cleanup(int n) : n(n) {}
    void cleanup() override { order.push_back(n); }
    int n;
  } a(1), b(2);
  {
    Svc_EventLoop loop;
    loop.addCleanup(&a);
    loop.addCleanupFunction([] { order.push_back(3); });
    loop.addCleanup(&b);
  }
  // Added as 1, 3, 2 but run as 1, 2, 3: the cleanup objects go first, in the order they were
  // added, and the functions follow.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// ---- The exit handshake with the router ------------------------------------------------------------

namespace {

class LoopWithRouter : public RouterTest {
 protected:
  void connectGlobal() {
    startRouter({"--no-registry"});
    link = connectProxy();
    // run() finds its router link through the process-wide proxy, so this must be set before a
    // loop is run.
    ServiceRouter_Proxy::setGlobal(proxy);
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that no process-wide pointer is left over for
    // the next test.
    ServiceRouter_Proxy::setGlobal(nullptr);
    RouterTest::TearDown();
  }
  int disconnects() {
    int n = 0;
    for (const std::string &name : router->received(link)) n += name == "RequestServiceRouterDisconnect";
    return n;
  }
  int link = 0;
};

struct Listener : SRProxyShutdownListener {
  void serviceRouterShutdown(ServiceRouter_Proxy *) override { ++told; }
  int told = 0;
};

}  // namespace

TEST_F(LoopWithRouter, NoConditionsDisconnectAtOnceAndEndWhenTheRouterDrops) {
  connectGlobal();
  Listener listener;
  proxy->addShutdownListener(&listener);
  Svc_EventLoop loop;
  loop.setSleepTimeFunction(sevenSleep);
  // An empty loop wishes to exit at once, but run() returns only after the request has gone out
  // and the router has dropped the link.
  EXPECT_TRUE(loop.run());
  EXPECT_FALSE(proxy->isAlive());
  EXPECT_EQ(disconnects(), 1);
  EXPECT_EQ(listener.told, 1);
  proxy->disconnect(nullptr);  // told once only
  EXPECT_EQ(listener.told, 1);
}

TEST_F(LoopWithRouter, TheLoopEndsWhenTheRouterClosesTheLink) {
  connectGlobal();
  Condition stay(false, false);
  Svc_EventLoop loop;
  loop.addExitCondition(&stay);
  loop.setSleepTimeFunction(sevenSleep);
  // run() blocks this thread, so the close order has to come from another one. The condition is
  // never satisfied, hence the loop can only end from the router's side, with no disconnect
  // request sent.
  std::thread closer([&] { router->commandFromThread("close", Json::object({{"link", link}})); });
  EXPECT_TRUE(loop.run());
  closer.join();
  EXPECT_EQ(disconnects(), 0);
}

TEST_F(LoopWithRouter, AWishThatComesBackAsksAgainAtOnce) {
  connectGlobal();
  router->config(Json::object({{"ignore_disconnect", 1}}));
  Condition wish(true, false);
  struct Toggle : LoopAction {
    void run() override {
      ++pass;
      // Pass 1 asks and is ignored, pass 2 withdraws the wish, and pass 3 asks anew, which the
      // router obeys. That makes two requests.
      wish->satisfied = pass != 2;  // away on the second pass, back on the third
    }
    Condition *wish = nullptr;
    int pass = 0;
  } toggle;
  toggle.wish = &wish;
  Svc_EventLoop loop;
  loop.addExitCondition(&wish);
  loop.addLoopAction(&toggle);
  loop.setSleepTimeFunction(sevenSleep);
  EXPECT_TRUE(loop.run());
  EXPECT_EQ(disconnects(), 2);
  // Tells the immediate request from the timed one: 1000 passes of 7 ms are about 7 seconds, while
  // waiting out the thirty seconds would take over 4000.
  EXPECT_LT(toggle.pass, 1000);
}

TEST_F(LoopWithRouter, ALoopWithoutAProcessWideProxyReturns) {
  ServiceRouter_Proxy::setGlobal(nullptr);
  Svc_EventLoop loop;
  EXPECT_TRUE(loop.run());
}

class EventLoopSlow : public LoopWithRouter {};

TEST_F(EventLoopSlow, AnIgnoredDisconnectIsAskedAgainAfterThirtySeconds) {
  connectGlobal();
  router->config(Json::object({{"ignore_disconnect", 1}}));
  Svc_EventLoop loop;
  loop.setSleepTimeFunction([]() -> int32_t { return 200; });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop.run());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(disconnects(), 2);
  // The wish never changes here, so only the timer can bring the second request. The bound sits
  // half a second below thirty to leave room for timing, and the steady clock ignores changes of
  // the system time.
  EXPECT_GE(seconds, 29.5);
}
