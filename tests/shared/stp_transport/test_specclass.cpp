// Protocol ends: attachment, negotiation between different tables, the send
// check, delivery with nested chains and deferral, command and control
// messages, table lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shared/libcxxutil/log_host.h"
#include "shared/stp_transport/stp_callcontext.h"
#include "shared/stp_transport/stp_specclass.h"
#include "stp_fixtures.h"
#include "support/message_capture.h"
#include "support/take.h"
#include "test_end.h"

namespace {

using h7ftest::Tables;
using h7ftest::TestEnd;

// The client receives callbacks and calls the server; the server's tables
// differ from what the client sends, so negotiation has work to do.
const STPMessageEntry kClientRecv[] = {
    {"cb_one", "x:%num% | y:%num% ", 0, 0x01},
    {"cb_two", "| ", 1, 0x11},
};
// Only gamma has a counterpart in the server's receive table. The ids here are local positions
// that negotiation overwrites: alpha and omega become -1 and gamma takes the server's id. Rows
// must stay sorted by name, since the two lists are matched by advancing through them.
const STPMessageEntry kClientSend[] = {
    {"alpha", "n:%num% ", 0, 0x01},
    {"gamma", "n:%num% | r:%num% ", 1, 0x01},
    {"omega", "", 2, 0x01},
};
// A field's position is its tag. The names a to e sit at the same positions on both sides, "same"
// is 5 here but 7 at the server, and y is missing there, which covers an equal, a moved and an
// absent tag.
const char *const kClientFields[] = {"a", "b", "c", "d", "e", "same", "y"};
// Both ends of a test share one process and so one call-context stack:
// rows nested inside each other stay reentrant here (a non-reentrant row
// would see the other end's call on top of the stack).
const STPMessageEntry kServerRecv[] = {
    {"beta", "s:%str% ", 0, 0x05},
    {"gamma", "n:%num% | r:%num% ", 1, 0x01},
};
const STPMessageEntry kServerSend[] = {
    {"cb_one", "x:%num% | y:%num% ", 0, 0x01},
    {"cb_three", "", 1, 0x01},
    {"cb_two", "| ", 2, 0x01},
};
const char *const kServerFields[] = {"a", "b", "c", "d", "e", "f", "g", "same", "z"};

// The numbers are the row counts of the array before each of them and must be changed together
// with the arrays.
const Tables kClient{"Test", "client", kClientRecv, 2, kClientSend, 3, kClientFields, 7};
const Tables kServer{"Test", "server", kServerRecv, 2, kServerSend, 3, kServerFields, 9};

// A client and a server end on two transports joined like a loaded service
// and its host (notify on every send), or back to back without notify.
enum Join { kNotifyBoth, kBackToBack, kNotifyServerOnly };
// Holds a client end numbered 1 towards 2 and a server end numbered 2 towards 1, with one
// reference on each end and each transport. With kBackToBack nothing runs the other end after a
// send, so a test has to make that side read itself.
struct Ends {
  STPTransport *ct = nullptr;
  STPTransport *st = nullptr;
  TestEnd *client;
  TestEnd *server;
  explicit Ends(Join join = kNotifyBoth) {
    if (join == kBackToBack) {
      STPTransport::createLoopbackPair(&ct, &st);
    } else {
      ct = new STPTransport(STPTransport::kBufferSize);
      st = new STPTransport(STPTransport::kBufferSize);
      h7ftest::joinWithNotify(ct, st);
      // The server's sends wait in its output until the client reads.
      if (join == kNotifyServerOnly) {
        int32_t *s, *l, *c;
        char **storage;
        STPTransport::getDirectBuffers(ct, &s, &l, &c, &storage);
        // Binds st again to the buffers it shares with ct, this time with a null callback, which
        // replaces the notify that joinWithNotify set up for the server's sends. The client's
        // sends still notify the server.
        STPTransport::bindDirect(st, false, s, l, c, storage, nullptr, 0);
      }
    }
    client = new TestEnd(kClient, 1, 2);
    server = new TestEnd(kServer, 2, 1);
    // Passing 0, 0 keeps the numbers given to the constructor; nonzero values would replace them.
    client->setTransport(ct, 0, 0, 11);
    server->setTransport(st, 0, 0, 22);
  }
  // Relies on notify: the server's announcement reaches the client during the send, and the
  // client's answer reaches the server in the same way, so the server needs no wait of its own. A
  // failed ASSERT leaves this helper only, and the calling test carries on.
  void negotiate() {
    STPStatus s;
    server->sendNegotiate(true, &s);
    ASSERT_EQ(0, s.code) << s.message;
    client->negotiate(nullptr, &s);
    ASSERT_EQ(0, s.code) << s.message;
    ASSERT_TRUE(client->isNegotiated());
    ASSERT_TRUE(server->isNegotiated());
  }
  ~Ends() {
    // Releasing an end removes its listeners and drops its transport reference, so the ends go
    // first and the transports are released with nothing attached.
    client->release();
    server->release();
    ct->release();
    st->release();
  }
};

std::string text(const STPMessage *m) { return m->getAsciiBody(); }

TEST(SpecClass, AttachmentNamesAndHandlers) {
  TestEnd *end = new TestEnd(kServer);
  char expected[64];
  // Before attachment the display name contains the object's own address, so the expected text has
  // to be built at run time.
  std::snprintf(expected, sizeof expected, "Uninitialized STPSpecClass: 0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(end)));
  EXPECT_STREQ(expected, end->getDisplayName());
  EXPECT_STREQ("Test[?,?]::msg_beta", end->getRecvScopeName(0));
  EXPECT_STREQ("Test[?,?]::send_cb_two", end->getSendScopeName(2));
  STPRetryHandler *mine = new STPRetryHandler();
  // Set before the transport on purpose: attaching must not put a default handler in place of one
  // the user chose.
  end->setRetryHandler(mine);
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  end->setTransport(t, 0, 0, 5);
  EXPECT_EQ(2, end->getLocalRN());
  EXPECT_EQ(1, end->getRemoteRN());
  EXPECT_STREQ("STP__Test [2,1]", end->getDisplayName());
  EXPECT_STREQ("Test[2,1]::msg_gamma", end->getRecvScopeName(1));
  EXPECT_STREQ("Test[2,1]::send_cb_one", end->getSendScopeName(0));
  EXPECT_EQ(mine, end->getRetryHandler());  // the user's handler stays
  EXPECT_EQ(2, t->getRefCount());
  // The key names the sender first, so the end [2,1] listens for messages from 1 to 2, once for
  // each of the four message types.
  for (int type : {12, 13, 14, 15}) EXPECT_EQ(1, t->listenerCount(ListenerKey{1, 2, type}));
  // Attaching again with new numbers moves the listeners from the key 1, 2 to 8, 7. It is the same
  // transport, so the reference count stays at 2.
  end->setTransport(t, 7, 8, 5);
  EXPECT_STREQ("STP__Test [7,8]", end->getDisplayName());
  EXPECT_EQ(0, t->listenerCount(ListenerKey{1, 2, 14}));
  EXPECT_EQ(1, t->listenerCount(ListenerKey{8, 7, 14}));
  EXPECT_EQ(2, t->getRefCount());
  end->release();
  EXPECT_EQ(1, t->getRefCount());
  EXPECT_EQ(0, t->listenerCount(ListenerKey{8, 7, 14}));
  t->release();
}

TEST(SpecClass, TableLookups) {
  const STPMessageEntry rows[] = {{"target_read", "", 0, 1}, {"target_readarray8", "", 1, 1}};
  EXPECT_TRUE(stpTableIsGenerated(rows, 2));
  const STPMessageEntry unsorted[] = {{"b", "", 0, 1}, {"a", "", 1, 1}};
  EXPECT_FALSE(stpTableIsGenerated(unsorted, 2));
  // The length bounds the token: the first 11 characters are "target_read", which must match row 0
  // exactly and not the longer name in row 1. Ten characters are a mere prefix and match nothing.
  EXPECT_EQ(0, stpFindRow(rows, 2, "target_readarray8 x", 11));
  EXPECT_EQ(1, stpFindRowByName(rows, 2, "target_readarray8"));
  EXPECT_EQ(-1, stpFindRow(rows, 2, "target_rea", 10));
  EXPECT_EQ(-1, stpFindRow(rows, 2, "target_read", 0));
  EXPECT_EQ(-1, stpFindRowByName(rows, 2, ""));
  EXPECT_TRUE(stpTableIsGenerated(kClientRecv, 2) && stpTableIsGenerated(kClientSend, 3) &&
              stpTableIsGenerated(kServerRecv, 2) && stpTableIsGenerated(kServerSend, 3));

  TestEnd *end = new TestEnd(kServer);
  EXPECT_STREQ("gamma", end->getRecvMessageName(1));
  // An id outside 0 to 1 yields an empty string, not NULL, so a caller can print the result
  // without a check.
  EXPECT_STREQ("", end->getRecvMessageName(2));
  EXPECT_STREQ("", end->getRecvMessageName(-1));
  EXPECT_EQ(1, end->findRecvMessageId("gamma n:0x1", 5));
  EXPECT_EQ(-1, end->findRecvMessageId("gam", 3));
  EXPECT_EQ(0, end->getRecvMessageId("beta"));
  EXPECT_EQ(-1, end->getRecvMessageId(nullptr));
  // The result points into the end's own send table, so it shows the ids and flags that
  // negotiation writes there.
  EXPECT_EQ(&end->getSendTable()[1], end->findSendEntry("cb_three"));
  EXPECT_EQ(nullptr, end->findSendEntryToken("cb_", 3));
  EXPECT_EQ(nullptr, end->findSendEntry(""));
  EXPECT_EQ(2, end->getRecvMessageCount());
  end->release();
}

TEST(SpecClass, NegotiationMapsIdsTagsAndExtraRows) {
  for (bool notify : {false, true}) {
    SCOPED_TRACE(notify ? "notify pair" : "back to back");
    Ends e(notify ? kNotifyBoth : kBackToBack);
    STPStatus s;
    if (notify) {
      e.negotiate();
    } else {
      // The order matters without notify. The client's announcement lies in its output until the
      // server's negotiate reads it; the server sends its own in that call, and awaitTags then
      // lets the client read that one.
      e.client->sendNegotiate(false, &s);  // only queued
      e.server->negotiate(nullptr, &s);
      ASSERT_EQ(0, s.code) << s.message;
      e.client->awaitTags(nullptr, &s);
      ASSERT_EQ(0, s.code) << s.message;
    }
    const STPMessageEntry *cs = e.client->getSendTable();
    EXPECT_EQ(-1, cs[0].id);  // alpha: passed while advancing to gamma
    EXPECT_EQ(1, cs[1].id);   // gamma: the server's id and flags
    EXPECT_EQ(0x01u, cs[1].flags);
    EXPECT_EQ(-1, cs[2].id);  // omega: after the server's last row
    // A row that the peer receives but this end has no send row for is kept apart. Its id and
    // flags are known from the announcement, while its schema stays NULL until the interface is
    // requested.
    ASSERT_EQ(1, e.client->getExtraPeerCount());
    EXPECT_STREQ("beta", e.client->getExtraPeerMessages()[0].name);
    EXPECT_EQ(nullptr, e.client->getExtraPeerMessages()[0].schema);
    EXPECT_EQ(0, e.client->getExtraPeerMessages()[0].id);
    EXPECT_EQ(0x05u, e.client->getExtraPeerMessages()[0].flags);
    // Indexed by local tag, with the peer's tag as the value: "same" is 5 here and maps to 7, its
    // position in the server's list, and y maps to -1 because the server has no such field.
    const int32_t clientTags[] = {0, 1, 2, 3, 4, 7, -1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(clientTags[i], e.client->peerTag(i)) << kClientFields[i];
    // The reverse mapping: "same" goes from 7 to 5, while f, g and z have no counterpart at the
    // client.
    const int32_t serverTags[] = {0, 1, 2, 3, 4, -1, -1, 5, -1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(serverTags[i], e.server->peerTag(i)) << kServerFields[i];
    const STPMessageEntry *ss = e.server->getSendTable();
    EXPECT_EQ(0, ss[0].id);
    EXPECT_EQ(-1, ss[1].id);  // cb_three sorts between the client's rows
    // cb_two leaves its table position 2 and takes id 1 and flags 0x11 from the client's receive
    // row, so a sender's own flags do not survive negotiation.
    EXPECT_EQ(1, ss[2].id);
    EXPECT_EQ(0x11u, ss[2].flags);
    EXPECT_STREQ("client", e.server->getPeerName());
    EXPECT_STREQ("1", e.server->getPeerVersionStamp());
  }
}

TEST(SpecClass, NegotiateBodyOfATwoRowEnd) {
  const STPMessageEntry rows[] = {{"alpha", "", 0, 1}, {"beta", "", 1, 1}};
  // The field list is left out, so it counts as empty and the announcement must still carry an
  // empty tags group.
  const Tables t{"Test", "server", rows, 2, rows, 2};
  STPTransport *a, *b;
  STPTransport::createLoopbackPair(&a, &b);
  TestEnd *end = new TestEnd(t);
  end->setTransport(a, 0, 0, 0);
  end->sendNegotiate(false, nullptr);
  const STPTransportBuffer &out = a->outputBuffer();
  // The announcement was queued and not read by the other side, so it can be parsed straight out
  // of the output buffer: 44 header bytes, and the rest is body.
  STPMessage sent(out.storage + out.start, 44, out.length - 44);
  EXPECT_EQ(STP_MSG_CONTROL, sent.type);
  EXPECT_EQ(CTL_MID_NEGOTIATE, sent.id);
  EXPECT_EQ(0x02u, sent.flags);
  EXPECT_EQ(2, sent.srcRN);
  EXPECT_EQ(1, sent.dstRN);
  EXPECT_EQ(0, sent.replyTo);
  EXPECT_EQ("name:server vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x2 )[ { id:0x0 name:alpha flags:0x1  } "
            "{ id:0x1 name:beta flags:0x1  }  ] ",
            text(&sent));
  end->release();
  a->release();
  b->release();
}

TEST(SpecClass, InterfaceRequestAndReply) {
  Ends e;
  e.negotiate();
  STPMessage reply(2, 1, STP_MSG_REPLY, -1, 5, 0, 0, 1);
  // The handler is called directly to see the text it writes. The reply is not finalized, so its
  // body is taken from byte 44 up to the write offset, without a terminator.
  e.server->receiveInterfaceRequest(nullptr, &reply);
  EXPECT_EQ("msgs:(0x2 )[ { name:beta fmt:\"s:%str% \"  } { name:gamma fmt:\"n:%num% | r:%num% \"  }  ] ",
            std::string(reinterpret_cast<const char *>(reply.getStart()) + 44, reply.getWriteOffset() - 44));
  STPStatus s;
  e.client->requestInterface(nullptr, &s);
  EXPECT_EQ(0, s.code) << s.message;
  EXPECT_TRUE(e.client->isInterfaceReceived());
  EXPECT_STREQ("n:%num% | r:%num% ", e.client->getSendTable()[1].schema);
  // This schema was NULL after negotiation; the interface reply fills in extra rows as well as the
  // rows of the send table.
  EXPECT_STREQ("s:%str% ", e.client->getExtraPeerMessages()[0].schema);
  EXPECT_STREQ("n:%num% ", e.client->getSendTable()[0].schema);  // the server does not have alpha
  EXPECT_EQ(0, getMessageDepth());
}

TEST(SpecClass, NegotiationThatArrivedBeforeTheEndWasAttached) {
  STPTransport *ct = new STPTransport(STPTransport::kBufferSize);
  STPTransport *st = new STPTransport(STPTransport::kBufferSize);
  h7ftest::joinWithNotify(ct, st);
  TestEnd *server = new TestEnd(kServer, 2, 1);
  server->setTransport(st, 0, 0, 0);
  // A sync and then the negotiation reach a transport with no end on it.
  STPMessage sync(2, 1, STP_MSG_CONTROL, CTL_MID_SYNC, 0, STP_HDR_ONE_WAY, 0, 1);
  // With no listener for the key on ct, the transport keeps the message as unclaimed instead of
  // dropping it. Both messages are taken up once the client is attached and waits.
  st->sendMessageNoWait(&sync, 1, nullptr);
  server->sendNegotiate(true, nullptr);
  EXPECT_EQ(2, ct->unclaimed().count());
  TestEnd *client = new TestEnd(kClient, 1, 2);
  client->setTransport(ct, 0, 0, 0);
  STPStatus s;
  client->awaitTags(nullptr, &s);
  EXPECT_EQ(0, s.code);
  EXPECT_TRUE(client->isNegotiated());
  // The early sync is remembered, not consumed: awaitTags waits for the announcement, so the sync
  // stays pending for a later synchronize.
  EXPECT_TRUE(client->isSyncPending());
  EXPECT_EQ(0, ct->unclaimed().count());
  client->release();
  server->release();
  ct->release();
  st->release();
}

TEST(SpecClass, SendCheckRefusals) {
  loghost::Host host;
  STPLog log;
  Ends e;
  e.client->setLog(&log);
  STPStatus s;
  // Attached but not negotiated, so the call is refused with code 3, and the status text also goes
  // to the log under the end's display name.
  EXPECT_FALSE(e.client->call("gamma", nullptr, nullptr, &s));
  EXPECT_EQ(3, s.code);
  EXPECT_STREQ("Attempted send before negotiation is complete.", s.message);
  auto records = host.named("STP__Test [1,2]");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("SEND FAILED: gamma (Attempted send before negotiation is complete.)", records.back().text);

  e.negotiate();
  // Negotiation gave alpha the id -1, which is how the send check recognises a message the peer
  // lacks.
  EXPECT_FALSE(e.client->call("alpha", nullptr, nullptr, &s));
  EXPECT_EQ(8, s.code);
  EXPECT_STREQ("[send]: sending a message the other side does not support", s.message);
  // A refused call must undo whatever it entered on the way; a leftover nesting level or scope
  // would distort later calls.
  EXPECT_EQ(0u, e.client->getNestingDepth());
  EXPECT_EQ(0u, OSKEL_StackScope.depth);

  // Closing just the receiving direction is enough to refuse a call, since a call has to receive
  // its reply.
  e.client->markRecvDown();
  EXPECT_FALSE(e.client->call("gamma", nullptr, nullptr, &s));
  EXPECT_EQ("[send]: virtual connection is down", std::string(s.message));
  e.client->markDown();
  // The second call must not run the down handler again, so downCalls stays at 1.
  e.client->markDown();
  EXPECT_EQ(1, e.client->downCalls);
  EXPECT_TRUE(e.client->isDown());

  // This end is neither attached nor negotiated, and the message shows that the transport is
  // checked first.
  TestEnd *loose = new TestEnd(kClient);
  EXPECT_FALSE(loose->call("gamma", nullptr, nullptr, &s));
  EXPECT_STREQ("Attempted send on NULL transport.", s.message);
  loose->release();
}

TEST(SpecClass, CallbacksNestThreeDeepInsideARequest) {
  Ends e;
  e.negotiate();
  std::vector<std::string> seen;
  // server.gamma calls the client back; the client's callback calls
  // server.gamma again, which answers at once.
  e.server->onText = [&](TestEnd *self, STPMessage *m, STPMessage *reply, int id) {
    int n = 0;
    // The message name is the first word of the body and has to be read past before the named
    // fields are looked up.
    m->readAsciiWord(&n);
    int32_t value = m->getAsciiInt("n");
    seen.push_back("gamma depth " + std::to_string(m->depth) + " n " + std::to_string(value) + " id " +
                   std::to_string(id));
    int32_t y = 0;
    // Ends the recursion. The call starts with n 1, the callback gets x 2 and calls back with n 3,
    // which is answered at once with 300; the outer request then replies 1 * 100 + 300 = 400.
    if (value < 3) {
      STPStatus s;
      self->call("cb_one", [&](STPMessage *q) { q->putAsciiInt("x", value + 1); },
                 [&](STPMessage *r) { y = r->getAsciiInt("y"); }, &s);
      EXPECT_EQ(0, s.code) << s.message;
    }
    if (reply) reply->putAsciiInt("r", value * 100 + y);
  };
  int32_t originator = 0;
  e.client->onText = [&](TestEnd *self, STPMessage *m, STPMessage *reply, int) {
    seen.push_back("cb_one depth " + std::to_string(m->depth));
    originator = m->originator;
    int n = 0;
    m->readAsciiWord(&n);
    int32_t x = m->getAsciiInt("x");
    int32_t r = 0;
    STPStatus s;
    self->call("gamma", [&](STPMessage *q) { q->putAsciiInt("n", x + 1); },
               [&](STPMessage *q) { r = q->getAsciiInt("r"); }, &s);
    if (reply) reply->putAsciiInt("y", r);
  };
  int32_t result = 0;
  STPStatus s;
  std::unique_ptr<STPMessage> probe(e.ct->newMessage(1, 2, STP_MSG_TEXT, 0, 0));  // the chain this call starts next
  // The low 16 bits hold a running chain number that wraps past zero: 65534 is followed by 65535,
  // and 65535 by 1, because 65535 % 65535 + 1 is 1.
  int32_t expectedOriginator = ((probe->originator & 0xffff) % 65535) + 1;
  EXPECT_TRUE(e.client->call("gamma", [](STPMessage *q) { q->putAsciiInt("n", 1); },
                             [&](STPMessage *q) { result = q->getAsciiInt("r"); }, &s));
  EXPECT_EQ(0, s.code) << s.message;
  EXPECT_EQ((std::vector<std::string>{"gamma depth 1 n 1 id 1", "cb_one depth 2", "gamma depth 3 n 3 id 1"}), seen);
  EXPECT_EQ(100 + 300, result);
  // The server's nested call carries the originator of the client's first call. That shared number
  // marks the requests as one chain, so none of them has to wait.
  EXPECT_EQ(expectedOriginator, originator);
  // After three nested levels the depth, the context stack, the nesting count and the deferred
  // list must all be back to empty; an unbalanced step in any level would show here.
  EXPECT_EQ(0, getMessageDepth());
  EXPECT_TRUE(callContextStackEmpty());
  EXPECT_EQ(0u, e.client->getNestingDepth());
  EXPECT_EQ(0, e.ct->deferred().count());
}

TEST(SpecClass, RequestsOfAnotherChainWaitForTheStrictCall) {
  loghost::Host host;
  Ends e(kNotifyServerOnly);
  STPStatus ns;
  e.server->sendNegotiate(true, &ns);
  e.client->negotiate(nullptr, &ns);
  // The server's announcement reaches the client only when the client reads, so each end waits for
  // the other's announcement here instead of using Ends::negotiate.
  e.server->awaitTags(nullptr, &ns);
  ASSERT_TRUE(e.client->isNegotiated() && e.server->isNegotiated());
  std::vector<std::string> seen;
  // While the client waits for gamma, the server pushes two requests of a
  // chain of its own at the client: both wait until the client is idle.
  e.server->onText = [&](TestEnd *self, STPMessage *, STPMessage *reply, int) {
    for (int i = 0; i < 2; ++i) {
      // Built by hand because newMessage would give the message the chain of the call in progress.
      // An originator of its own makes it foreign to the waiting client.
      STPMessage *foreign = new STPMessage(2, 1, STP_MSG_TEXT, 0, 0, 0, 0x00990001 + i, 1);
      foreign->putAsciiWord("cb_one");
      self->getTransport()->sendMessageNoWait(foreign, 1, nullptr);
      delete foreign;
    }
    if (reply) reply->putAsciiInt("r", 5);
  };
  int refsDuring = 0;
  e.client->onText = [&](TestEnd *self, STPMessage *m, STPMessage *, int) {
    seen.push_back("cb_one " + std::to_string(m->originator));
    refsDuring = self->getNumRefs();
  };
  STPStatus s;
  // The call completes with its reply although two requests arrived before it; those are set aside
  // and do not end or fail the wait.
  EXPECT_TRUE(e.client->call("gamma", [](STPMessage *q) { q->putAsciiInt("n", 1); }, nullptr, &s));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(2, e.ct->deferred().count());
  EXPECT_EQ(2, e.client->getDelayedCount());
  // Two messages wait but the count is 2, not 3: the end takes one reference for having delayed
  // messages, not one for each message.
  EXPECT_EQ(2, e.client->getNumRefs());  // the deferral keeps the end alive
  // No call is open any more, so processing input again delivers the deferred messages in the
  // order they arrived.
  e.ct->processInput(nullptr);
  EXPECT_EQ((std::vector<std::string>{"cb_one " + std::to_string(0x00990001), "cb_one " + std::to_string(0x00990002)}),
            seen);
  EXPECT_EQ(3, refsDuring);  // outside, deferral, delivery
  EXPECT_EQ(1, e.client->getNumRefs());
  std::vector<std::string> notes;
  for (const auto &ev : host.named("STP__Test [1,2]"))
    if (ev.text.rfind("Note:", 0) == 0) notes.push_back(ev.text);
  ASSERT_EQ(5u, notes.size());
  // Only the text up to the opening bracket is compared; 35 and 40 are the lengths of the expected
  // strings.
  EXPECT_EQ("Note: Delaying delivery of cb_one (", notes[0].substr(0, 35));
  EXPECT_EQ("Note: Delaying delivery of cb_one (", notes[1].substr(0, 35));
  EXPECT_EQ("Note: Delivered delayed message cb_one (", notes[2].substr(0, 40));
  EXPECT_EQ("Note: Delivered delayed message cb_one (", notes[3].substr(0, 40));
  EXPECT_EQ("Note: Finished delivering all delayed messages on connection", notes[4]);
}

// While a call waits, the receive row of an arriving request decides, not
// the sender's header flags: a non-reentrant row waits, an any-time row
// passes even a strict wait, also when the row is found by name.
TEST(SpecClass, ReceiveRowFlagsDecideDeliveryWhileACallWaits) {
  struct Case {
    bool toServer;  // beta 0x05 and gamma 0x01 at the server; cb_one 0x01 and cb_two 0x11 at the client
    const char *name;
    int32_t id;
    bool strict;
    bool delivered;
  };
  // With a plain wait, beta is held back by bit 0x04 and gamma passes. With a strict wait, cb_one
  // at 0x01 is held back too, and cb_two passes through bit 0x10. The id -1 in the last case
  // forces the lookup by name.
  const Case cases[] = {
      {true, "beta", 0, false, false},
      {true, "gamma", 1, false, true},
      {false, "cb_one", 0, true, false},
      {false, "cb_two", 1, true, true},
      {false, "cb_two", -1, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.id));
    Ends e(kBackToBack);
    std::vector<std::string> seen;
    auto record = [&](TestEnd *, STPMessage *m, STPMessage *, int) {
      int n = 0;
      const char *word = m->readAsciiWord(&n);
      seen.push_back(std::string(word, n));
    };
    e.server->onText = record;
    e.client->onText = record;
    STPTransport *from = c.toServer ? e.ct : e.st;
    STPTransport *to = c.toServer ? e.st : e.ct;
    {
      MessageDepthGuard waiting(true);  // a call of this thread is open
      if (c.strict) raiseStrictWaitCount();
      // The header flags carry neither the non-reentrant nor the any-time bit, so the outcome can
      // come from the receive row alone.
      STPMessage m(c.toServer ? 1 : 2, c.toServer ? 2 : 1, STP_MSG_TEXT, c.id, 0, STP_HDR_REPLY_EXPECTED,
                   0x00990001, 1);
      m.putAsciiWord(c.name);
      from->enqueueMessage(&m);
      to->handleRead(nullptr);
      EXPECT_EQ(c.delivered ? 1u : 0u, seen.size());
      EXPECT_EQ(c.delivered ? 0 : 1, to->deferred().count());
      // Lowered inside the block, before the guard gives back the depth, so the two are undone in
      // the reverse order of being raised.
      if (c.strict) lowerStrictWaitCount();
    }
    // With the wait over, a held message is delivered now. For the cases already delivered this
    // must add nothing, so both kinds end with exactly one entry.
    to->processInput(nullptr);
    EXPECT_EQ(std::vector<std::string>{c.name}, seen);
    EXPECT_EQ(0, getMessageDepth());
  }
}

// An end that is down still handles what reaches it, with a note, but a
// reply has no way back: the caller's wait runs out.
TEST(SpecClass, ADownEndStillDeliversButSendsNoReply) {
  loghost::Host host;
  Ends e;
  e.negotiate();
  int handled = 0;
  e.server->onText = [&](TestEnd *, STPMessage *, STPMessage *reply, int) {
    ++handled;
    if (reply) reply->putAsciiInt("r", 1);
  };
  e.server->markDown();
  // A handler with 0 lets the wait give up, which is needed because no reply will come; the call
  // then fails with code 7.
  TimeoutSTPRetryHandler once(e.ct, 0);
  STPStatus s;
  EXPECT_FALSE(e.client->call("gamma", [](STPMessage *q) { q->putAsciiInt("n", 1); }, nullptr, &s, &once));
  EXPECT_EQ(7, s.code);
  EXPECT_EQ(1, handled);
  // The abandoned wait must not leave an entry behind among the transport's responses.
  EXPECT_EQ(0, e.ct->responses().count());
  std::vector<std::string> notes;
  for (const auto &ev : host.named("STP__Test [2,1]"))
    if (ev.text.rfind("Note:", 0) == 0) notes.push_back(ev.text.substr(0, 48));
  EXPECT_EQ(std::vector<std::string>{"Note: Delivering when receiving is down: gamma ("}, notes);
  EXPECT_EQ(0, getMessageDepth());
}

TEST(SpecClass, CommandAndTextMessagesByIdAndByName) {
  Ends e;
  e.negotiate();
  std::vector<std::string> seen;
  e.server->onCommand = [&](TestEnd *, STPMessage *, STPMessage *, int id, int action) -> uint8_t {
    seen.push_back("command " + std::to_string(id) + " action " + std::to_string(action));
    // The result is cut to one byte: action 7 gives 14 + 256 = 270, which becomes 14, and the
    // reply reads 0xe.
    return static_cast<uint8_t>(action * 2 + 0x100);
  };
  e.server->onText = [&](TestEnd *, STPMessage *m, STPMessage *reply, int id) {
    seen.push_back("text " + std::to_string(id) + (reply ? " reply" : " no reply") + " " +
                   std::to_string(m->flags & 0x0f));
  };
  struct Case {
    int type, id;
    uint32_t flags;
    const char *body;
    const char *reply;  // NULL: none expected
  };
  // The id -1 makes the server look the name up in the body and report the row's id, here 1. zeta
  // has no row, so its handler still runs but gets -1, and the 0x02 flag means no reply message is
  // handed to it.
  const Case cases[] = {
      {STP_MSG_COMMAND, 1, 0x01, "gamma __action:0x7 ", "__ret:0xe "},
      {STP_MSG_COMMAND, -1, 0x01, "gamma __action:0x3 ", "__ret:0x6 "},
      {STP_MSG_TEXT, -1, 0x01, "gamma n:0x1 ", ""},
      {STP_MSG_TEXT, -1, 0x02, "zeta n:0x1 ", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    STPMessage *m = e.ct->newMessage(1, 2, c.type, c.id, c.flags);
    m->putAsciiText(c.body);
    STPStatus s;
    int32_t seq = e.ct->sendMessage(m, nullptr, &s);
    delete m;
    if (c.reply) {
      // The reply is matched by sequence number: its replyTo equals the seq that sendMessage
      // returned, so the message itself may be deleted before the wait.
      std::unique_ptr<STPMessage> r(e.ct->awaitResponse(seq, nullptr, nullptr, &s));
      ASSERT_TRUE(r);
      EXPECT_EQ(c.reply, text(r.get()));
      EXPECT_EQ(STP_MSG_REPLY, r->type);
      EXPECT_EQ(seq, r->replyTo);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"command 1 action 7", "command 1 action 3", "text 1 reply 1",
                                      "text -1 no reply 2"}),
            seen);
  EXPECT_EQ(0, getMessageDepth());
}

TEST(SpecClass, ControlAndUnknownMessageTypes) {
  Ends e;
  h7ftest::MessageCapture capture;
  // A control message above id 8 counts as non-reentrant, then is ignored.
  std::string bytes = h7ftest::packetBytes(1, 2, STP_MSG_CONTROL, 9, 2, 0, 0, 0, 1);
  STPMessage m(bytes.data(), 44, static_cast<int>(bytes.size()) - 44);
  // deliver goes by the type and id passed to it, not by the header, so the same bytes can serve
  // as control 9, control 3 and the unknown type 7.
  EXPECT_TRUE(e.server->deliver(&m, STP_MSG_CONTROL, 9));
  EXPECT_EQ(0x04u, m.flags & 0x14);
  EXPECT_EQ(0, e.server->handlerCalls);
  STPMessage any(bytes.data(), 44, static_cast<int>(bytes.size()) - 44);
  EXPECT_TRUE(e.server->deliver(&any, STP_MSG_CONTROL, 3));
  // The mask 0x14 covers the non-reentrant bit 0x04 and the any-time bit 0x10. Control 3 gets the
  // latter, so a sync can come through during a wait.
  EXPECT_EQ(0x10u, any.flags & 0x14);
  EXPECT_TRUE(e.server->isSyncPending());
  STPMessage odd(bytes.data(), 44, static_cast<int>(bytes.size()) - 44);
  EXPECT_TRUE(e.server->deliver(&odd, 7, 0));
  EXPECT_EQ("W:Unknown STP message type received", capture.joined());
  capture.clear();
  // Control 3 above left a sync pending, so this one meets it and triggers the warning.
  e.server->receiveSync();  // a second pending sync
  EXPECT_EQ("W:Received synchronize when we already have a pending unhandled synchronize.\n", capture.joined());
  // The default handlers only warn.
  capture.clear();
  // Naming the base class calls its own handler directly instead of an override.
  e.server->STPSpecClass::handleBinaryMessage(&m, nullptr, 0);
  EXPECT_EQ("W:unexpected stp binary message", capture.joined());
}

TEST(SpecClass, SynchronizeMeetsThePeersSync) {
  Ends e(kBackToBack);
  STPStatus s;
  e.client->sendNegotiate(false, &s);
  e.server->negotiate(nullptr, &s);
  e.client->awaitTags(nullptr, &s);
  STPMessage *peerSync = e.st->newMessage(2, 1, STP_MSG_CONTROL, CTL_MID_SYNC, STP_HDR_ONE_WAY);
  e.st->enqueueMessage(peerSync);
  delete peerSync;
  // The peer's sync is already queued, so synchronize finds it without waiting for more input. It
  // also sends this side's sync, which the server reads below.
  e.client->synchronize(nullptr, &s);
  EXPECT_EQ(0, s.code) << s.message;
  EXPECT_FALSE(e.client->isSyncPending());  // consumed
  e.st->handleRead(nullptr);
  EXPECT_TRUE(e.server->isSyncPending());
}

}  // namespace

namespace {

TEST(SpecClassFaults, AMessageSharedByTwoEndsReachesBothAndIsNotLost) {
  loghost::Host host;
  Ends e;
  e.negotiate();
  TestEnd *twin = new TestEnd(kServer, 2, 1);
  // Both ends now listen on the same keys, so the transport has two receivers for one message.
  twin->setTransport(e.st, 0, 0, 0);  // the same keys as the server
  std::vector<std::string> seen;
  auto record = [&](const char *who) {
    return [&seen, who](TestEnd *, STPMessage *, STPMessage *, int) { seen.push_back(who); };
  };
  e.server->onText = record("server");
  twin->onText = record("twin");
  // A foreign request while a call is in hand would wait for one end; shared,
  // it is handled by both at once.
  incrementMessageDepth();
  // Sets up what an open strict call looks like: depth, a context of another chain, and the strict
  // count. Alone, an end would defer beta here, since its row is non-reentrant.
  pushCallContext(0x10005, 2, 0x41);
  raiseStrictWaitCount();
  STPMessage *m = new STPMessage(1, 2, STP_MSG_TEXT, 0, 0, STP_HDR_ONE_WAY, 0x990001, 1);
  m->putAsciiWord("beta");
  e.ct->sendMessageNoWait(m, 1, nullptr);
  delete m;
  // The three steps are undone in reverse. Nothing is delivered late by this, because both
  // handlers already ran during the send.
  lowerStrictWaitCount();
  popCallContext();
  decrementMessageDepth();
  EXPECT_EQ((std::vector<std::string>{"server", "twin"}), seen);
  EXPECT_EQ(0, e.st->deferred().count());
  EXPECT_EQ(0, e.server->getDelayedCount());
  EXPECT_EQ(1, e.server->getNumRefs());
  twin->release();
}

TEST(SpecClassFaults, WaitsOnADeadConnectionReportItsStatus) {
  h7ftest::RawPeer p;
  TestEnd *end = new TestEnd(kClient, 1, 2);
  end->setTransport(p.transport, 0, 0, 0);
  p.closePeer();
  STPStatus st;
  end->awaitTags(nullptr, &st);  // no retry handler: the transport's failure is the answer
  EXPECT_EQ(5, st.code);
  EXPECT_STREQ("[handleRead]: peer has closed connection", st.message);
  EXPECT_FALSE(end->isNegotiated());
  // The depth is compared with its value before the call: a request whose send fails must give
  // back whatever depth and context it took.
  int depth = getMessageDepth();
  end->requestInterface(nullptr, &st);  // the send fails: no wait, nothing unbalanced
  EXPECT_EQ(depth, getMessageDepth());
  EXPECT_TRUE(callContextStackEmpty());
  EXPECT_FALSE(end->isInterfaceReceived());
  end->release();
}

TEST(SpecClassFaults, ANewAnnouncementReplacesTheExtraRows) {
  Ends e;
  e.negotiate();
  ASSERT_EQ(1, e.client->getExtraPeerCount());
  e.server->sendNegotiate(true, nullptr);  // announced again
  // The count stays at 1 because the second announcement replaces the extra rows; adding to them
  // would list beta twice.
  EXPECT_EQ(1, e.client->getExtraPeerCount());
  // gamma must be matched again from an id that the first round already rewrote, and it keeps the
  // server's id 1.
  EXPECT_EQ(1, e.client->getSendTable()[1].id);
}

}  // namespace

namespace {

TEST(SpecClass, NegotiationWaitThatRunsOut) {
  Ends e(kBackToBack);
  // With 0 the wait gives up instead of going on for an announcement that is not coming.
  TimeoutSTPRetryHandler rt(e.ct, 0);
  STPStatus s;
  e.client->awaitTags(&rt, &s);  // the server never announces
  EXPECT_EQ(7, s.code);
  EXPECT_STREQ("awaitNegotiate: timed out waiting for reply.", s.message);
  EXPECT_EQ(0u, e.client->getNestingDepth());
  // The wait must leave no extra reference on the end, or the release in ~Ends would not free it.
  EXPECT_EQ(1, e.client->getNumRefs());
}

TEST(SpecClass, ForegroundRowsAskForTheForeground) {
  // The flags are 0x01 plus 0x80, and the high bit is what makes a delivery count as a foreground
  // request.
  const STPMessageEntry rows[] = {{"show", "", 0, 0x81}};
  const h7ftest::Tables t{"Test", "server", rows, 1, rows, 1};
  Ends e;
  // The numbers 6 and 5 keep this end apart from the server on the same transport, so the message
  // from 5 to 6 reaches this one alone.
  TestEnd *end = new TestEnd(t, 6, 5);
  end->setTransport(e.st, 0, 0, 0);
  end->onText = [](TestEnd *, STPMessage *, STPMessage *, int) {};
  // The counter belongs to the class and may already hold requests from earlier tests, so the
  // difference is checked and not the value.
  int before = STPSpecClass::foregroundRequests();
  STPMessage *m = new STPMessage(5, 6, STP_MSG_TEXT, 0, 0, STP_HDR_ONE_WAY, 0x10001, 1);
  m->putAsciiWord("show");
  e.ct->sendMessageNoWait(m, 1, nullptr);
  delete m;
  EXPECT_EQ(before + 1, STPSpecClass::foregroundRequests());
  end->release();
}

}  // namespace
