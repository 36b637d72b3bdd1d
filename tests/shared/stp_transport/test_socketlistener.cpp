// A socket transport served by the process's event loop.
#include <gtest/gtest.h>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/stp_transport/stp_socketlistener.h"
#include "stp_fixtures.h"

namespace {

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
  for (int i = 0; i < 50 && r.seen.empty(); ++i) n->notifySocketActivity(100, true, false);
  EXPECT_EQ(std::vector<std::string>{"via_loop "}, r.seen);
  pair.client->close(nullptr);
  for (int i = 0; i < 50 && registered(listener); ++i) n->notifySocketActivity(100, true, false);
  EXPECT_TRUE(listener->isDone());
  EXPECT_EQ(0, registered(listener));
  pair.server->removeResponseListener(&r);
  delete listener;
  EXPECT_EQ(1, pair.server->getRefCount());
}

TEST(StpSocketListener, InProcessTransportHasNoSocketToWaitOn) {
  STPTransport *a, *b;
  STPTransport::createLoopbackPair(&a, &b);
  STPSocketListener listener(b);
  EXPECT_FALSE(listener.isSocketValid());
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
  b->release();
}

}  // namespace
