// The connection registry behind the shared-object entry points: numbers,
// references, shut-down, driveIdle and a host that shuts a connection down
// from inside a call into it.
#include <gtest/gtest.h>

#include "so_test_service.h"
#include "support/child.h"

namespace {

using h7ftest::HostSide;
using h7ftest::PingFactory;

// Builds the factory on the first call and keeps it for the rest of the process. Tests call it
// even when they ignore the result, so that "ping service" can be found. As it is shared, a test
// that sets refuse or onPing has to set it back.
PingFactory *pingFactory() {
  static PingFactory *f = new PingFactory();
  return f;
}

// Looked up afresh on each call, because a shut-down can remove the registry and leave a kept
// pointer dangling.
SharedObjectServiceRegistry *registry() { return SharedObjectServiceRegistry::global(); }

TEST(SharedObjectRegistry, NumbersStartAtOneRiseAndStartAgainWithANewRegistry) {
  pingFactory();
  HostSide a, b, c, d;
  EXPECT_EQ(a.start("no such service"), -1);  // uses no number
  EXPECT_EQ(a.start("ping service"), 1);
  EXPECT_EQ(b.start("ping service"), 2);
  EXPECT_EQ(registry()->count(), 2);
  SharedObjectServiceRegistry::shutdownGlobal(7);  // not registered: nothing changes
  EXPECT_EQ(registry()->count(), 2);
  SharedObjectServiceRegistry::shutdownGlobal(1);
  // Number 1 is free again by now but is not reused: numbers go on rising as long as the registry
  // lives.
  EXPECT_EQ(c.start("ping service"), 3);
  SharedObjectServiceRegistry::shutdownGlobal(2);
  SharedObjectServiceRegistry::shutdownGlobal(3);
  EXPECT_EQ(registry(), nullptr);  // gone with its last entry
  EXPECT_EQ(d.start("ping service"), 1);
  SharedObjectServiceRegistry::shutdownGlobal(1);
}

// The start creates the registry before the factory refuses, so a registry without entries stays
// behind and no number is used up.
TEST(SharedObjectRegistry, AFailedStartLeavesAnEmptyRegistryUntilAShutDown) {
  pingFactory()->refuse = true;
  HostSide a;
  EXPECT_EQ(a.start("ping service"), -1);
  pingFactory()->refuse = false;
  ASSERT_NE(registry(), nullptr);
  EXPECT_EQ(registry()->count(), 0);
  EXPECT_EQ(registry()->lastNumber(), 0);
  EXPECT_EQ(registry()->driveIdle(1), 0);
  // Number 1 was never registered, yet the call removes the registry because it is empty. With
  // entries left, an unknown number changes nothing.
  SharedObjectServiceRegistry::shutdownGlobal(1);
  EXPECT_EQ(registry(), nullptr);
}

TEST(SharedObjectRegistry, TheEntryHoldsTheOnlyReferenceToItsEnd) {
  pingFactory();
  HostSide a;
  int n = a.start("ping service");
  ASSERT_EQ(n, 1);
  EXPECT_EQ(registry()->getConnection(n)->getNumRefs(), 1);
  EXPECT_EQ(registry()->getTransport(n)->getRefCount(), 2);  // the end's and the listener's
  EXPECT_EQ(registry()->getConnection(2), nullptr);
  SharedObjectServiceRegistry::shutdownGlobal(n);
}

TEST(SharedObjectRegistry, NoFactoryInTheProcessRefusesTheStart) {
  // Runs as a program of its own, because a factory listed by any test here would stay for the
  // whole process.
  h7ftest::ChildResult r = h7ftest::runProgram({H7F_child_no_factory});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "-1 1 0\n");
}

int gCalls = 0;
int gResult = 0;
// Adds the argument given at the start to gResult, so a returned 107 proves that both the argument
// 100 and the result 7 came through.
int countingCallback(int argument) {
  ++gCalls;
  return gResult + argument;
}

TEST(SharedObjectRegistry, DriveIdleCallsTheHostOnlyAfterInputItHandled) {
  pingFactory();
  HostSide host(false);
  int n = host.start("ping service", countingCallback, 100);
  ASSERT_EQ(n, 1);
  gCalls = 0;
  gResult = 7;
  STPTransport *service = registry()->getTransport(n);
  registry()->getConnection(n)->sendNegotiate(false, nullptr);  // output waits for the host
  ASSERT_TRUE(service->hasOutput());
  EXPECT_EQ(registry()->driveIdle(n), 0);  // no input: the host is not called
  EXPECT_EQ(gCalls, 0);
  host.queuePing();
  EXPECT_EQ(registry()->driveIdle(n), 107);
  EXPECT_EQ(gCalls, 1);
  SharedObjectServiceRegistry::shutdownGlobal(n);
}

// The host's callback, reached through the listener in an IdleNotifier
// pass, shuts the connection down.
int gShutDown = 0;
// The two counters stand on either side of the shut-down. Both reading 1 shows that control came
// back into the callback after its connection was gone.
int shutDownCallback(int number) {
  ++gCalls;
  SharedObjectServiceRegistry::shutdownGlobal(number);
  ++gShutDown;
  return 0;
}

TEST(SharedObjectRegistry, AHostMayShutDownFromInsideItsCallback) {
  pingFactory();
  HostSide host;
  gCalls = gShutDown = 0;
  // The last argument is what the callback receives and shuts down, so it must equal the number
  // this start returns, 1 in a new registry.
  int n = host.start("ping service", shutDownCallback, 1);
  ASSERT_EQ(n, 1);
  IdleNotifier *notifier = IdleNotifier::getGlobalNotifier();
  notifier->notifySocketActivity(0, true, true);
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(gShutDown, 1);
  EXPECT_EQ(registry(), nullptr);
  notifier->notifySocketActivity(0, true, true);  // the listener is gone
  EXPECT_EQ(gCalls, 1);
}

TEST(SharedObjectRegistry, AHostMayShutDownWhileDriveIdleHandlesItsRequest) {
  // The hook runs inside driveIdle, which therefore loses its entry and the whole registry halfway
  // through the call.
  pingFactory()->onPing = [] { SharedObjectServiceRegistry::shutdownGlobal(1); };
  HostSide host(false);
  gCalls = 0;
  int n = host.start("ping service", countingCallback, 0);
  ASSERT_EQ(n, 1);
  host.queuePing();
  EXPECT_EQ(registry()->driveIdle(n), 0);
  EXPECT_EQ(registry(), nullptr);
  // The request was handled, but the host's callback is skipped once its connection no longer
  // exists.
  EXPECT_EQ(gCalls, 0);
  pingFactory()->onPing = nullptr;
}

}  // namespace
