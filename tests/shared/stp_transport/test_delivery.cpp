// Routing, the delivery rule, call chains, sync and forwarding, on real
// transports joined by the in-process pair; the pair's C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "shared/stp_transport/stp_callcontext.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"
#include "stp_fixtures.h"
#include "test_end.h"
#include "support/message_capture.h"

namespace {

using h7ftest::Recorder;

// a sends to b; b routes to its recorder (key 1, 2, text).
struct Pair {
  STPTransport *a = nullptr;
  STPTransport *b = nullptr;
  Recorder r;
  Pair() {
    EXPECT_TRUE(STPTransport::createLoopbackPair(&a, &b));
    r.transport = b;
    r.followRule = true;
    b->addResponseListener(1, 2, &r, STP_MSG_TEXT);
  }
  ~Pair() {
    b->removeResponseListener(&r);
    a->release();
    b->release();
  }
  // A packet with exactly these header words reaches b.
  void send(int32_t type, uint32_t flags, int32_t originator, int32_t depth, int32_t replyTo = 0,
            const char *text = "m ") {
    STPMessage m(1, 2, type, 0, replyTo, flags, originator, depth);
    m.putAsciiText(text);
    a->enqueueMessage(&m);
    b->handleRead(nullptr);
  }
};

TEST(Delivery, RuleTable) {
  struct Case {
    const char *name;
    int messageDepth, strictWaits, blockingWrites;
    bool pushed;                   // a context (originator 0x10005, depth 2) is in hand
    int queuedReplyDepth;          // a reply from RN 1 at this depth waits to be taken; 0: none
    uint32_t flags;                // of the arriving request
    int32_t originator, depth, replyTo;
    bool delivered;
  };
  const Case cases[] = {
      {"idle thread takes anything", 0, 0, 0, false, 0, 0x04, 0x20009, 1, 0, true},
      {"a send waiting for its socket defers even any-time requests", 0, 0, 1, false, 0, 0x10, 0x10005, 3, 0,
       false},
      {"a reply-shaped message passes", 1, 1, 0, true, 0, 0x04, 0x20009, 1, 7, true},
      {"a queued reply of the same peer and depth holds the request", 1, 0, 0, true, 3, 0x10, 0x10005, 3, 0,
       false},
      {"a queued reply at another depth does not", 1, 0, 0, true, 4, 0x10, 0x10005, 3, 0, true},
      {"any-time requests pass a strict wait", 1, 1, 0, true, 0, 0x10, 0x20009, 1, 0, true},
      {"reentrant request without a strict wait nests", 1, 0, 0, true, 0, 0x00, 0x20009, 1, 0, true},
      {"strict wait defers a foreign chain", 1, 1, 0, true, 0, 0x00, 0x20009, 1, 0, false},
      {"strict wait takes its own chain one deeper", 1, 1, 0, true, 0, 0x00, 0x10005, 3, 0, true},
      {"strict wait defers its own chain at the same depth", 1, 1, 0, true, 0, 0x00, 0x10005, 2, 0, false},
      {"non-reentrant foreign request is deferred", 1, 0, 0, true, 0, 0x04, 0x30001, 3, 0, false},
      {"non-reentrant request deeper in the chain in hand passes", 1, 0, 0, true, 0, 0x04, 0x10005, 9, 0, true},
      {"non-reentrant request with nothing in hand waits", 1, 0, 0, false, 0, 0x04, 0x10005, 9, 0, false},
      {"depths compare as 16 bits", 1, 1, 0, true, 0, 0x00, 0x10005, 0x10003, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    if (c.queuedReplyDepth) p.send(STP_MSG_REPLY, 0, 0, c.queuedReplyDepth, 99);
    for (int i = 0; i < c.messageDepth; ++i) incrementMessageDepth();
    for (int i = 0; i < c.strictWaits; ++i) raiseStrictWaitCount();
    for (int i = 0; i < c.blockingWrites; ++i) raiseBlockingWriteDepth();
    if (c.pushed) pushCallContext(0x10005, 2, 0x41);
    p.send(STP_MSG_TEXT, c.flags, c.originator, c.depth, c.replyTo);
    EXPECT_EQ(c.delivered ? 1u : 0u, p.r.seen.size());
    EXPECT_EQ(c.delivered ? 0 : 1, p.b->deferred().count());
    if (c.pushed) popCallContext();
    for (int i = 0; i < c.blockingWrites; ++i) lowerBlockingWriteDepth();
    for (int i = 0; i < c.strictWaits; ++i) lowerStrictWaitCount();
    for (int i = 0; i < c.messageDepth; ++i) decrementMessageDepth();
    // Back at rest, the next pass delivers what waited.
    EXPECT_EQ(!c.delivered, p.b->hasBufferedWork());
    p.b->processInput(nullptr);
    EXPECT_EQ(1u, p.r.seen.size());
    EXPECT_EQ(0, p.b->deferred().count());
  }
}

TEST(Delivery, DeliverableMessageOvertakesBlockedOnes) {
  Pair p;
  incrementMessageDepth();
  pushCallContext(0x10005, 2, 0x41);
  raiseStrictWaitCount();
  p.send(STP_MSG_TEXT, 0x04, 0x20009, 1, 0, "A ");  // foreign chain: waits
  p.send(STP_MSG_TEXT, 0x00, 0x10005, 3, 0, "B ");  // the chain in hand, one deeper
  EXPECT_EQ(1u, p.r.seen.size());                    // B was delivered at once
  EXPECT_EQ(1, p.b->deferred().count());
  lowerStrictWaitCount();
  popCallContext();
  decrementMessageDepth();
  p.b->processInput(nullptr);
  EXPECT_EQ((std::vector<std::string>{"B ", "A "}), p.r.seen);
}

TEST(Delivery, DeferredOrderAmongDeliverableMessages) {
  Pair p;
  raiseBlockingWriteDepth();
  for (const char *t : {"1 ", "2 ", "3 "}) p.send(STP_MSG_TEXT, 0, 0x10001, 1, 0, t);
  EXPECT_EQ(3, p.b->deferred().count());
  lowerBlockingWriteDepth();
  p.b->processInput(nullptr);
  EXPECT_EQ((std::vector<std::string>{"1 ", "2 ", "3 "}), p.r.seen);
}

TEST(Delivery, RoutingByKeyAndType) {
  Pair p;
  h7ftest::MessageCapture capture;
  p.send(STP_MSG_DISCARD, 0, 0, 1);
  p.send(STP_MSG_CHANNEL, 0, 0, 1);
  EXPECT_EQ("W:Channels are not supported.", capture.joined());
  p.send(STP_MSG_BINARY, 0, 0, 1);  // no listener for this type: unclaimed
  p.send(STP_MSG_REPLY, 0, 0, 1, 42);
  EXPECT_EQ(1, p.b->unclaimed().count());
  EXPECT_EQ(1, p.b->responses().count());
  EXPECT_TRUE(p.r.seen.empty());
  std::unique_ptr<STPMessage> reply(p.b->takeResponse(42));
  ASSERT_TRUE(reply);
  EXPECT_EQ(nullptr, p.b->takeResponse(42));
  // A listener that comes later picks the unclaimed message up.
  Recorder late;
  p.b->addResponseListener(1, 2, &late, STP_MSG_BINARY);
  EXPECT_TRUE(p.b->redeliverUnclaimed(1, 2, STP_MSG_BINARY));
  EXPECT_FALSE(p.b->redeliverUnclaimed(1, 2, STP_MSG_BINARY));
  EXPECT_EQ(1u, late.seen.size());
  p.b->removeResponseListener(&late);
}

TEST(Delivery, EveryListenerOfAKeyAndRemovalDuringDelivery) {
  Pair p;
  p.b->removeResponseListener(&p.r);
  Recorder first("first"), second("second"), third("third");
  for (Recorder *r : {&first, &second, &third}) p.b->addResponseListener(1, 2, r, STP_MSG_TEXT);
  first.onMessage = [&](STPMessage *) { p.b->removeResponseListener(&second); };
  first.accept = false;  // ignored: a shared message cannot wait for one listener
  p.send(STP_MSG_TEXT, 0, 0x10001, 1);
  EXPECT_EQ(1u, first.seen.size());
  EXPECT_EQ(0u, second.seen.size());
  EXPECT_EQ(1u, third.seen.size());
  EXPECT_EQ((std::vector<bool>{false}), first.exclusive_);
  EXPECT_EQ(0, p.b->deferred().count());
  p.b->removeResponseListener(&first);
  p.b->removeResponseListener(&third);
}

TEST(Delivery, CallChainsAndContexts) {
  STPTransport *a, *b;
  ASSERT_TRUE(STPTransport::createLoopbackPair(&a, &b));
  std::unique_ptr<STPMessage> m1(a->newMessage(1, 2, STP_MSG_TEXT, 0, 0));
  std::unique_ptr<STPMessage> m2(a->newMessage(1, 2, STP_MSG_TEXT, 0, 0));
  EXPECT_EQ(1, m1->depth);
  EXPECT_EQ(((m1->originator & 0xffff) % 65535) + 1, m2->originator & 0xffff);
  EXPECT_EQ(0, m1->originator >> 16);
  // Inside the handling of a request of depth 3: the same chain, one deeper;
  // a reply carries the request's own originator and depth.
  pushCallContext(0x70033, 3, 0x41);
  std::unique_ptr<STPMessage> nested(a->newMessage(1, 2, STP_MSG_TEXT, 0, 0));
  EXPECT_EQ(0x70033, nested->originator);
  EXPECT_EQ(4, nested->depth);
  std::unique_ptr<STPMessage> reply(a->newReply(1, 2, 17, 0));
  EXPECT_EQ(STP_MSG_REPLY, reply->type);
  EXPECT_EQ(-1, reply->id);
  EXPECT_EQ(17, reply->replyTo);
  EXPECT_EQ(0x70033, reply->originator);
  EXPECT_EQ(3, reply->depth);
  popCallContext();
  EXPECT_TRUE(callContextStackEmpty());
  EXPECT_EQ(0, currentCallContext()->originatorLow);
  // Chain numbers skip 0 when they wrap.
  uint16_t last = newCallChainContext()->originatorLow;
  for (int i = 0; i < 65535; ++i) {
    uint16_t next = newCallChainContext()->originatorLow;
    EXPECT_NE(0, next);
    if (last == 65535) {
      EXPECT_EQ(1, next);
    }
    last = next;
  }
  // The originator id goes into the high half of new chains.
  setOriginatorId(0x12);
  std::unique_ptr<STPMessage> m3(a->newMessage(1, 2, STP_MSG_TEXT, 0, 0));
  EXPECT_EQ(0x12, m3->originator >> 16);
  setOriginatorId(0);
  a->release();
  b->release();
}

TEST(Delivery, SendsAndRepliesKeepTheCountersBalanced) {
  Pair p;
  int depth = getMessageDepth();
  // One-way: nothing stays raised.
  std::unique_ptr<STPMessage> oneWay(p.a->newMessage(1, 2, STP_MSG_TEXT, 0, STP_HDR_ONE_WAY));
  EXPECT_NE(0, p.a->sendMessage(oneWay.get(), nullptr, nullptr));
  EXPECT_EQ(depth, getMessageDepth());
  EXPECT_TRUE(callContextStackEmpty());
  // A call stays raised until its reply is awaited, also when the reply was
  // there before the wait.
  std::unique_ptr<STPMessage> call(p.b->newMessage(2, 1, STP_MSG_TEXT, 0, STP_HDR_REPLY_EXPECTED));
  int32_t seq = p.b->sendMessage(call.get(), nullptr, nullptr);
  EXPECT_EQ(depth + 1, getMessageDepth());
  EXPECT_FALSE(callContextStackEmpty());
  STPMessage reply(1, 2, STP_MSG_REPLY, -1, seq, 0, 0, 1);
  p.a->enqueueMessage(&reply);
  p.b->handleRead(nullptr);
  STPStatus st;
  std::unique_ptr<STPMessage> got(p.b->awaitResponse(seq, nullptr, nullptr, &st));
  ASSERT_TRUE(got);
  EXPECT_EQ(0, st.code);
  EXPECT_EQ(depth, getMessageDepth());
  EXPECT_TRUE(callContextStackEmpty());
}

TEST(Delivery, MessageDepthGuard) {
  EXPECT_FALSE(anyLiveTransport());
  int depth = getMessageDepth();
  { MessageDepthGuard off(false); EXPECT_EQ(depth, getMessageDepth()); }
  {
    // No transport at the start: nothing raised, nothing lowered, even when
    // one appears meanwhile.
    MessageDepthGuard on(true);
    STPTransport *t = new STPTransport(STPTransport::kBufferSize);
    EXPECT_EQ(depth, getMessageDepth());
    t->release();
  }
  EXPECT_EQ(depth, getMessageDepth());
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  {
    MessageDepthGuard on(true);
    EXPECT_EQ(depth + 1, getMessageDepth());
    on.transport = t;
    t->addRef();
  }
  EXPECT_EQ(depth, getMessageDepth());
  EXPECT_EQ(1, t->getRefCount());
  t->release();
}

TEST(Delivery, TransportSyncMeetsThePeersSync) {
  STPTransport *a, *b;
  ASSERT_TRUE(STPTransport::createLoopbackPair(&a, &b));
  b->sendSync(2, 1);  // queued: the peer's sync is there before the wait
  STPStatus st;
  a->awaitSync(1, 2, nullptr, &st);
  EXPECT_EQ(0, st.code);
  b->handleRead(nullptr);
  EXPECT_TRUE(b->takeSync(1, 2));
  EXPECT_FALSE(b->takeSync(1, 2));
  a->release();
  b->release();
}

// ---- Forwarding -------------------------------------------------------------------

struct ToTarget : STPForwardResolver {
  STPTransport *target;
  STPTransport *resolve(int32_t dstRN) override { return dstRN == 7 ? target : nullptr; }
};

TEST(Delivery, ForwardingPassesPacketsUnchangedAndThrottles) {
  h7ftest::RawPeer source;  // the peer writes into source over TCP
  STPTransport *target, *far;
  ASSERT_TRUE(STPTransport::createLoopbackPair(&target, &far));
  Recorder atFar;
  far->addResponseListener(1, 7, &atFar, STP_MSG_TEXT);
  Recorder local;
  source.transport->addResponseListener(1, 2, &local, STP_MSG_TEXT);
  ToTarget resolver;
  resolver.target = target;
  source.transport->setForwarder(&resolver);
  source.write(h7ftest::packetBytes(1, 7, STP_MSG_TEXT, 0, 41, 0, 0, 1, 1, "far ") +
               h7ftest::packetBytes(1, 2, STP_MSG_TEXT, 0, 42, 0, 0, 1, 1, "near "));
  source.transport->serviceOnce(2000, nullptr);
  EXPECT_EQ(std::vector<std::string>{"near "}, local.seen);
  far->handleRead(nullptr);
  EXPECT_EQ(std::vector<std::string>{"far "}, atFar.seen);
  EXPECT_EQ(std::vector<int32_t>{41}, atFar.seqs);  // not stamped again

  // Past 10 MiB of forwarded output the source stops reading.
  std::string big = h7ftest::packetBytes(1, 7, STP_MSG_BINARY, 0, 43, 0, 0, 1, 1, std::string(0x100000, 'x').c_str());
  std::string stream;
  for (int i = 0; i < 11; ++i) stream += big;
  plat::setBlocking(source.peer, false);
  size_t sent = 0;
  for (int i = 0; i < 10000 && source.transport->wantsRead(); ++i) {
    long k = sent < stream.size() ? plat::sendNoSignal(source.peer, stream.data() + sent, stream.size() - sent) : 0;
    if (k > 0) sent += static_cast<size_t>(k);
    source.transport->serviceOnce(10, nullptr);
  }
  EXPECT_FALSE(source.transport->wantsRead());
  EXPECT_GT(target->outputBuffer().length, 0xA00000);
  far->handleRead(nullptr);  // the far side collects; the next write releases the block
  target->handleWrite(nullptr);
  EXPECT_TRUE(source.transport->wantsRead());
  source.transport->setForwarder(nullptr);
  source.transport->removeResponseListener(&local);
  far->removeResponseListener(&atFar);
  target->release();
  far->release();
}

// ---- The in-process pair and its C interface ------------------------------------------

struct HostBuffers {  // what a host written in another language exposes
  int32_t start = 0, length = 0, capacity = 0;
  char *storage = nullptr;
};
std::vector<int32_t> gNotified;
extern "C" void recordNotify(int32_t id) { gNotified.push_back(id); }

TEST(DirectPair, HostSideThroughTheCInterface) {
  STPTransport *service = new STPTransport(STPTransport::kBufferSize);
  HostBuffers host;
  std::vector<char> hostStorage(300000, 0);
  host.storage = hostStorage.data();
  host.capacity = static_cast<int32_t>(hostStorage.size());
  gNotified.clear();
  ASSERT_TRUE(STPTransport::bindDirect(service, false, &host.start, &host.length, &host.capacity, &host.storage,
                                       recordNotify, 77));
  EXPECT_TRUE(service->isDirect());
  EXPECT_TRUE(service->isConnected());
  int32_t *start, *length, *capacity;
  char **storage;
  STPTransport::getDirectBuffers(service, &start, &length, &capacity, &storage);
  STPNotifyFn notify;
  int32_t id;
  ASSERT_TRUE(STPTransport::getDirectNotify(service, &notify, &id));
  EXPECT_EQ(service->getId(), id);

  // The service sends: the host is notified with its id and finds the packet.
  std::unique_ptr<STPMessage> m(service->newMessage(2, 1, STP_MSG_TEXT, 0, STP_HDR_ONE_WAY));
  m->putAsciiWord("to_host");
  EXPECT_NE(0, service->sendMessage(m.get(), nullptr, nullptr));
  EXPECT_EQ(std::vector<int32_t>{77}, gNotified);
  ASSERT_EQ(56, *length);
  EXPECT_EQ(0, std::memcmp(*storage + *start + 44, "to_host ", 8));
  *length = *start = 0;  // the host collects

  // The host places bytes and notifies: 10 bytes of a packet first, then
  // 100000 more that grow the input to 100000 + 2 x 10 + 0x8000 bytes.
  Recorder r;
  service->addResponseListener(1, 2, &r, STP_MSG_TEXT);
  std::string big = h7ftest::packetBytes(1, 2, STP_MSG_TEXT, 0, 2, 0, 0, 1, 1, std::string(200000, 'y').c_str());
  std::memcpy(host.storage, big.data(), 10);
  host.length = 10;
  notify(id);
  EXPECT_EQ(0, host.length);
  EXPECT_EQ(10, service->inputBuffer().length);
  std::memcpy(host.storage, big.data() + 10, 100000);
  host.length = 100000;
  notify(id);
  EXPECT_EQ(100000 + 2 * 10 + 0x8000, service->inputBuffer().capacity);
  std::memcpy(host.storage, big.data() + 100010, big.size() - 100010);
  host.length = static_cast<int32_t>(big.size() - 100010);
  notify(id);
  EXPECT_EQ(1u, r.seen.size());
  // The host's pending bytes need not start at its storage's start; after
  // collecting, both its start and its length are 0.
  std::string small = h7ftest::packetBytes(1, 2, STP_MSG_TEXT, 0, 3, 0, 0, 1, 1, "offset ");
  std::memcpy(host.storage + 1000, small.data(), small.size());
  host.start = 1000;
  host.length = static_cast<int32_t>(small.size());
  notify(id);
  EXPECT_EQ(0, host.start);
  EXPECT_EQ(0, host.length);
  ASSERT_EQ(2u, r.seen.size());
  EXPECT_EQ("offset ", r.seen[1]);

  // Words outside the host's own storage are refused, never read.
  host.start = 299990;
  host.length = 100;
  STPStatus st;
  service->handleRead(&st);
  EXPECT_EQ(1, st.code);
  EXPECT_STREQ("[handleRead]: remote host sent invalid packet", st.message);
  directNotify(0x7fffffff);  // an id no transport has: nothing
  service->removeResponseListener(&r);
  service->release();
  EXPECT_FALSE(STPTransport::getDirectNotify(nullptr, &notify, &id));
  EXPECT_EQ(nullptr, notify);
}

TEST(DirectPair, NotifyCollectsAtOnceAndWithoutNotifyThePeerCollects) {
  // Host and service joined as the shared-object start-up joins them.
  STPTransport *host = new STPTransport(STPTransport::kBufferSize);
  STPTransport *service = new STPTransport(STPTransport::kBufferSize);
  h7ftest::joinWithNotify(host, service);
  Recorder atHost;
  host->addResponseListener(2, 1, &atHost, STP_MSG_TEXT);
  std::unique_ptr<STPMessage> m(service->newMessage(2, 1, STP_MSG_TEXT, 0, STP_HDR_ONE_WAY));
  service->sendMessage(m.get(), nullptr, nullptr);
  EXPECT_EQ(0, service->outputBuffer().start);
  EXPECT_EQ(0, service->outputBuffer().length);
  EXPECT_EQ(1u, atHost.seen.size());
  EXPECT_FALSE(service->hasPendingOutput());
  host->removeResponseListener(&atHost);
  host->release();
  service->release();

  Pair p;  // joined back to back, no notify functions
  for (int i = 0; i < 3; ++i) {
    STPMessage q(1, 2, STP_MSG_TEXT, 0, 0, 0, 0x10001, 1);
    p.a->enqueueMessage(&q);
  }
  EXPECT_TRUE(p.a->hasOutput());
  EXPECT_FALSE(p.a->hasPendingOutput());
  EXPECT_TRUE(p.b->wantsRead());
  p.b->serviceOnce(10000, nullptr);  // no socket: one read, no wait
  EXPECT_EQ(3u, p.r.seen.size());
  EXPECT_FALSE(p.b->wantsRead());
  EXPECT_FALSE(p.a->hasOutput());
  // close keeps direct mode and the peer's items.
  p.b->close(nullptr);
  EXPECT_TRUE(p.b->isDirect());
  EXPECT_FALSE(p.b->isConnected());
}

TEST(DirectPair, IdsAreNeverReused) {
  STPTransport *a = new STPTransport(STPTransport::kBufferSize);
  STPTransport *b = new STPTransport(STPTransport::kBufferSize);
  EXPECT_EQ(a->getId() + 1, b->getId());
  int32_t aid = a->getId();
  EXPECT_EQ(a, STPTransport::findById(aid));  // now the one remembered
  a->release();
  EXPECT_EQ(nullptr, STPTransport::findById(aid));
  directNotify(aid);  // a host that notifies a gone transport: nothing
  STPTransport *c = new STPTransport(STPTransport::kBufferSize);
  EXPECT_EQ(b->getId() + 1, c->getId());
  EXPECT_EQ(c, STPTransport::findById(c->getId()));
  EXPECT_EQ(b, STPTransport::findById(b->getId()));
  b->release();
  c->release();
  EXPECT_FALSE(STPTransport::createLoopbackPair(nullptr, &a));
  EXPECT_FALSE(STPTransport::joinLoopback(nullptr, nullptr));
  EXPECT_FALSE(STPTransport::bindDirect(nullptr, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
}

// A reply wait that ran out leaves code 7 in the transport's status; the
// next call on the pair goes out and says so, whether the peer is notified
// or collects on its own.
TEST(DirectPair, AnEarlierTimeoutDoesNotFailTheNextCall) {
  for (bool notify : {false, true}) {
    SCOPED_TRACE(notify ? "notify" : "back to back");
    STPTransport *a = new STPTransport(STPTransport::kBufferSize);
    STPTransport *b = new STPTransport(STPTransport::kBufferSize);
    if (notify)
      h7ftest::joinWithNotify(a, b);
    else
      STPTransport::joinLoopback(a, b);
    Recorder r;
    b->addResponseListener(1, 2, &r, STP_MSG_TEXT);
    STPStatus st;
    for (int call = 0; call < 2; ++call) {
      STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, STP_HDR_REPLY_EXPECTED, 0x10001, 1);
      m.putAsciiWord("ask");
      int32_t seq = a->sendMessage(&m, nullptr, &st);
      EXPECT_NE(0, seq) << st.message;
      EXPECT_EQ(0, st.code) << st.message;
      if (seq) {
        TimeoutSTPRetryHandler none(a, 0);  // gives up at once: code 7
        EXPECT_EQ(nullptr, a->awaitResponse(seq, &none, nullptr, &st));
        EXPECT_EQ(7, st.code);
      }
    }
    b->serviceOnce(0, nullptr);
    EXPECT_EQ(2u, r.seen.size());
    EXPECT_EQ(0, getMessageDepth());
    EXPECT_TRUE(callContextStackEmpty());
    b->removeResponseListener(&r);
    a->release();
    b->release();
  }
}

}  // namespace

namespace {

TEST(DeliveryFaults, ContextsInUseOutliveTheLastTransport) {
  ASSERT_FALSE(anyLiveTransport());
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  pushCallContext(0x10002, 1, 0x41);
  pushCallContext(0x10002, 2, 0x41);
  popCallContext();  // one entry on the free list, one in use
  t->release();      // the last transport: entries kept for reuse are freed
  EXPECT_FALSE(callContextStackEmpty());
  EXPECT_EQ(1, currentCallContext()->depth);
  popCallContext();  // the entry in use is still there to pop
  EXPECT_TRUE(callContextStackEmpty());
  STPTransport *again = new STPTransport(STPTransport::kBufferSize);
  again->release();
}

}  // namespace
