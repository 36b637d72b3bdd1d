// Retry handlers of the message layer against real TCP peers.
#include <gtest/gtest.h>

#include <string>

#include "shared/libcxxutil/log_host.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/stp_transport/stp_callcontext.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "stp_fixtures.h"
#include "test_end.h"

namespace {

const STPMessageEntry kRows[] = {{"ping", "| r:%num% ", 0, 0x01}};
const h7ftest::Tables kTables{"Test", "client", kRows, 1, kRows, 1};

std::vector<std::string> retryEvents(const loghost::Host &host) {
  std::vector<std::string> out;
  for (const auto &e : host.named("retryOp")) out.push_back(e.text);
  return out;
}

// An end on a transport whose raw peer the test controls.
struct EndOnRawPeer {
  h7ftest::RawPeer peer;
  h7ftest::TestEnd *end;
  // The peer is declared before the end, so its transport already exists when this body hands it
  // over.
  EndOnRawPeer() : end(new h7ftest::TestEnd(kTables, 1, 2)) {
    end->setTransport(peer.transport, 0, 0, 0);
    end->assumeSameInterface();
  }
  // A destructor's body runs before the members are destroyed, so the end is released while the
  // peer and its transport still exist.
  ~EndOnRawPeer() { end->release(); }
};

// The raw peer sends nothing back, so the handler's time limit is what ends the wait. The call
// must then report code 7 and leave no trace of itself.
TEST(StpRetry, PeerThatNeverAnswersTimesOut) {
  EndOnRawPeer e;
  TimeoutSTPRetryHandler rh(e.peer.transport, 200);
  EXPECT_EQ(200, rh.getTimeLimit());
  STPStatus st;
  EXPECT_FALSE(e.end->call("ping", nullptr, nullptr, &st, &rh));
  EXPECT_EQ(7, st.code);
  EXPECT_STREQ("[awaitResponse]: reached timeout while waiting to receive response", st.message);
  // The failed call must unwind what it entered: message depth, strict waits and stack scopes are
  // back at zero, the handler holds no condition, and the end has just its creator's reference. An
  // early return that skipped a step would leave one of these raised.
  EXPECT_EQ(0, getMessageDepth());
  EXPECT_EQ(0, getStrictWaitCount());
  EXPECT_EQ(0u, OSKEL_StackScope.depth);
  EXPECT_TRUE(rh.conditions().empty());
  EXPECT_EQ(1, e.end->getNumRefs());
  // The request did go out.
  std::string sent = e.peer.read(44);
  ASSERT_EQ(44u, sent.size());
}

TEST(StpRetry, PeerClosingEndsTheWait) {
  EndOnRawPeer e;
  // The peer closes before the call starts, so the wait meets the end of the stream, not a time
  // limit.
  e.peer.closePeer();
  STPStatus st;
  EXPECT_FALSE(e.end->call("ping", nullptr, nullptr, &st));  // under the end's own handler
  EXPECT_EQ(5, st.code);
  EXPECT_TRUE(e.peer.transport->isDisconnected());
  EXPECT_EQ(0, getMessageDepth());
  // Afterwards the handler refuses at once: the transport is dead.
  loghost::Host host;
  // The host is made after the first call, so the exact one-element comparison covers this refusal
  // alone.
  EXPECT_FALSE(e.end->getRetryHandler()->retryOp());
  EXPECT_EQ(std::vector<std::string>{"bool STPRetryHandler::retryOp(): Transport dead"}, retryEvents(host));
  EXPECT_FALSE(e.end->call("ping", nullptr, nullptr, &st));
  EXPECT_STREQ("[send]: physical connection is down", st.message);
}

// A wait step that closes the transport, as a handler on the same thread may.
struct ClosingStep : RetryHandler {
  STPTransport *transport;
  explicit ClosingStep(STPTransport *t) : transport(t) {}
  void waitForRetry() override { transport->close(nullptr); }
};

// This goes to the transport directly, without an end. The peer stays silent, so awaitResponse
// reaches the step, which closes the transport under it. The wait has to notice this when the step
// returns, report code 5 and still pop its call context.
TEST(StpRetry, ATransportClosedDuringTheReplyWaitIsCode5) {
  h7ftest::RawPeer p;
  STPMessage *m = p.transport->newMessage(1, 2, STP_MSG_TEXT, 0, STP_HDR_REPLY_EXPECTED);
  m->putAsciiWord("ping");
  STPStatus st;
  int32_t seq = p.transport->sendMessage(m, nullptr, &st);
  delete m;
  // 0 is the failure value of sendMessage, and without a sequence number there would be no reply
  // to wait for.
  ASSERT_NE(0, seq);
  ClosingStep step(p.transport);
  EXPECT_EQ(nullptr, p.transport->awaitResponse(seq, &step, nullptr, &st));
  EXPECT_EQ(5, st.code);
  EXPECT_STREQ("[awaitResponse]: connection closed while waiting to receive response", st.message);
  EXPECT_EQ(0, getMessageDepth());
  EXPECT_TRUE(callContextStackEmpty());
}

TEST(StpRetry, HandlerRefusalsAndConditions) {
  loghost::Host host;
  STPRetryHandler none;
  // A handler built without a transport refuses just as one with a dead transport does.
  EXPECT_FALSE(none.retryOp());
  none.waitForRetry();  // a pause, nothing to service
  h7ftest::RawPeer p;
  STPRetryHandler over(p.transport);
  EXPECT_TRUE(over.retryOp());
  // The connection itself is still up here; an error code in the transport's status is enough for
  // a refusal. The status is set back to ok so that the steps below start without it.
  p.transport->getStatus()->set(1, "[handleWrite]: Virtual circuit reset");
  EXPECT_FALSE(over.retryOp());
  p.transport->getStatus()->setOk();
  // Exactly two events for three calls: the accepted retryOp logs nothing.
  EXPECT_EQ((std::vector<std::string>{"bool STPRetryHandler::retryOp(): Transport dead",
                                      "bool STPRetryHandler::retryOp(): Transport error: [handleWrite]: Virtual circuit reset"}),
            retryEvents(host));

  TimeoutSTPRetryHandler spent(p.transport, 0);
  // With a limit of 0 the time is used up as soon as beginOp has started it.
  spent.beginOp();
  EXPECT_FALSE(spent.retryOp());

  h7ftest::TestEnd *end = new h7ftest::TestEnd(kTables);
  end->setTransport(p.transport, 0, 0, 0);
  {
    // The condition holds its own reference to the end, 2 in all, and gives it back when this
    // block closes.
    STP_RetryCondition c(end);
    EXPECT_EQ(2, end->getNumRefs());
    end->markSendDown();
    EXPECT_TRUE(c.mayRetry());  // one direction down: go on
    end->markRecvDown();
    EXPECT_FALSE(c.mayRetry());
  }
  EXPECT_EQ(1, end->getNumRefs());
  end->release();
}

struct CountingIdler : Idler {
  int calls = 0;
  void idle(IdleNotifier *) override { ++calls; }
  bool runDuringNestedWait() override { return true; }
};

TEST(StpRetry, IdleConnectionHandlerPumpsTheNotifierAndStopsWhenDown) {
  loghost::Host host;
  h7ftest::RawPeer p;
  h7ftest::TestEnd *end = new h7ftest::TestEnd(kTables);
  end->setTransport(p.transport, 0, 0, 0);
  // The limit of 10000 is far longer than the test takes, so the refusal at the end can come only
  // from the connection being down.
  IdleConnRetryHandler rh(end, 10000, 10);
  EXPECT_EQ(10000, rh.getTimeLimit());
  EXPECT_EQ(p.transport, rh.getTransport());
  CountingIdler idler;
  // The notifier is global and the idler a local object, so it must be taken out again before this
  // test returns.
  IdleNotifier::getGlobalNotifier()->addIdler(&idler);
  rh.beginOp();
  EXPECT_TRUE(rh.retryOp());
  rh.waitForRetry();
  EXPECT_EQ(1, idler.calls);
  IdleNotifier::getGlobalNotifier()->removeIdler(&idler);
  end->markDown();
  EXPECT_FALSE(rh.retryOp());  // with time left
  EXPECT_EQ(std::vector<std::string>{"bool IdleConnRetryHandler::retryOp(): Connection down"}, retryEvents(host));
  end->release();
}

}  // namespace
