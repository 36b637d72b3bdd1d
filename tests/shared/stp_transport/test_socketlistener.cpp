// A socket transport served by the process's event loop.
#include <gtest/gtest.h>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/stp_transport/stp_callcontext.h"
#include "shared/stp_transport/stp_socketlistener.h"
#include "stp_fixtures.h"

namespace {

// Counts matches instead of stopping at the first, so a listener entered twice would show up as 2.
int registered(SocketListener *l) {
  const SocketListenerTable &t = IdleNotifier::getGlobalNotifier()->socketTable();
  int n = 0;
  for (int i = 0; i < t.len; ++i) n += t.at(i) == l;
  return n;
}

TEST(StpSocketListener, LoopStepsDeliverAndTheListenerLeavesWhenThePeerCloses) {
  h7ftest::TcpTransports pair;
  h7ftest::Recorder r;
  pair.server->addResponseListener(1, 2, &r, STP_MSG_TEXT);
  STPSocketListener *listener = new STPSocketListener(pair.server);
  // The listener takes its own reference on the transport and enters itself in the global socket
  // table. The reference lasts until the listener is deleted, which the final count of 1 confirms.
  EXPECT_EQ(2, pair.server->getRefCount());
  EXPECT_EQ(1, registered(listener));
  EXPECT_TRUE(listener->isSocketValid());
  EXPECT_EQ(pair.server->getSocket(), listener->getSocket());
  EXPECT_FALSE(listener->wantsWrite());
  STPMessage *m = pair.client->newMessage(1, 2, STP_MSG_TEXT, 0, STP_HDR_ONE_WAY);
  m->putAsciiWord("via_loop");
  pair.client->sendMessage(m, nullptr, nullptr);
  delete m;
  IdleNotifier *n = IdleNotifier::getGlobalNotifier();
  // One loop step need not bring the whole message, so the test repeats steps until it is seen;
  // the limit of 50 turns a lost message into a failure instead of a hang.
  for (int i = 0; i < 50 && r.seen.empty(); ++i) n->notifySocketActivity(100, true, false);
  EXPECT_EQ(std::vector<std::string>{"via_loop "}, r.seen);
  pair.client->close(nullptr);
  // When the peer closes, the listener takes itself out of the table but does not delete itself;
  // the object stays valid for isDone and is still the test's to delete.
  for (int i = 0; i < 50 && registered(listener); ++i) n->notifySocketActivity(100, true, false);
  EXPECT_TRUE(listener->isDone());
  EXPECT_EQ(0, registered(listener));
  pair.server->removeResponseListener(&r);
  delete listener;
  EXPECT_EQ(1, pair.server->getRefCount());
}

TEST(StpSocketListener, LoopStepsWritePendingOutputAndDeliverDeferredMessages) {
  h7ftest::RawPeer p;
  STPSocketListener listener(p.transport);
  IdleNotifier *n = IdleNotifier::getGlobalNotifier();
  // Output queued without a write is what the loop waits to write.
  STPMessage out(1, 2, STP_MSG_TEXT, 0, 0, STP_HDR_ONE_WAY, 0, 1);
  out.putAsciiWord("queued");
  p.transport->enqueueMessage(&out);
  EXPECT_TRUE(listener.wantsWrite());
  for (int i = 0; i < 50 && listener.wantsWrite(); ++i) n->notifySocketActivity(100, true, false);
  EXPECT_FALSE(listener.wantsWrite());
  int h = 0, b = 0;
  // Enqueueing has settled the lengths, so they tell how many bytes the peer must receive.
  out.getBytes(&h, &b);
  EXPECT_EQ(static_cast<size_t>(h + b), p.read(static_cast<size_t>(h + b)).size());
  // A message that arrives while a call is in hand waits; once the call is
  // over, the loop's buffered work delivers it without another read.
  h7ftest::Recorder r;
  r.followRule = true;
  r.transport = p.transport;
  p.transport->addResponseListener(1, 2, &r, STP_MSG_TEXT);
  // Raising the depth by hand stands in for an open call, which makes the non-reentrant message
  // below wait in the deferred list.
  incrementMessageDepth();
  p.write(h7ftest::packetBytes(1, 2, STP_MSG_TEXT, 0, 1, 0, STP_HDR_NON_REENTRANT | STP_HDR_ONE_WAY, 0x10001, 1,
                               "later "));
  for (int i = 0; i < 50 && p.transport->deferred().count() == 0; ++i) n->notifySocketActivity(100, true, false);
  EXPECT_EQ(1, p.transport->deferred().count());
  // A deferred message counts as buffered work only once it may be delivered, so the answer is
  // false until the depth drops again.
  EXPECT_FALSE(listener.hasBufferedWork());
  decrementMessageDepth();
  EXPECT_TRUE(listener.hasBufferedWork());
  listener.doBufferedWork();
  EXPECT_EQ(std::vector<std::string>{"later "}, r.seen);
  EXPECT_FALSE(listener.hasBufferedWork());
  // Packets that came in one read and are not cut yet, while a handler of
  // the first runs, are buffered work too.
  std::vector<bool> pending;
  // Samples the state from inside the handler: true during "one " because "two " is still uncut,
  // false during "two " because nothing follows it.
  r.onMessage = [&](STPMessage *) { pending.push_back(listener.hasBufferedWork()); };
  std::string two = h7ftest::packetBytes(1, 2, STP_MSG_TEXT, 0, 2, 0, STP_HDR_ONE_WAY, 0, 1, "one ") +
                    h7ftest::packetBytes(1, 2, STP_MSG_TEXT, 0, 3, 0, STP_HDR_ONE_WAY, 0, 1, "two ");
  p.write(two);
  for (int i = 0; i < 50 && r.seen.size() < 3; ++i) n->notifySocketActivity(100, true, false);
  EXPECT_EQ((std::vector<std::string>{"later ", "one ", "two "}), r.seen);
  EXPECT_EQ((std::vector<bool>{true, false}), pending);
  p.transport->removeResponseListener(&r);
}

TEST(StpSocketListener, InProcessTransportHasNoSocketToWaitOn) {
  STPTransport *a, *b;
  STPTransport::createLoopbackPair(&a, &b);
  STPSocketListener listener(b);
  EXPECT_FALSE(listener.isSocketValid());
  // Without a socket, wantsRead answers whether input is already waiting: false here, true after
  // the other side has queued a message.
  EXPECT_FALSE(listener.wantsRead());
  STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, 0, 0, 1);
  a->enqueueMessage(&m);
  EXPECT_TRUE(listener.wantsRead());
  h7ftest::Recorder r;
  b->addResponseListener(1, 2, &r, STP_MSG_TEXT);
  listener.onReadable(0);
  EXPECT_EQ(1u, r.seen.size());
  b->removeResponseListener(&r);
  a->release();
  // The listener still holds a reference of its own, so the transport lasts until the listener's
  // destructor runs at the end of the test.
  b->release();
}

}  // namespace
