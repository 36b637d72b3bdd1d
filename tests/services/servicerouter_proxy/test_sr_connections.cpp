// Service connections through the stand-in router: routed between two
// processes and within one, direct (bypassing the router), shared object
// (our own h7fflash.so, a FlashDriver connection); drops from either side;
// replies matched by cookie; the four texts of a wait without reply; the
// provider's refusals and bookkeeping.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "testhost/flash_test_host.h"
#include "services/servicerouter_proxy/servicerouter_listeners.h"
#include "services/servicerouter_proxy/so_connection.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys_host.h"
#include "sr_ping.h"
#include "sr_plugin_child.h"
#include "support/child.h"
#include "support/message_capture.h"
#include "support/take.h"

using namespace h7ftest;

namespace {

// Records each end it is told about, in order, as plain pointers without references. The
// connection given to the constructor does not filter the calls: a listener for one connection
// also hears of the others.
struct DiedListener : ConnectionDiedListener {
  explicit DiedListener(STPSpecClass *c, bool once) : ConnectionDiedListener(c), once(once) {}
  void connectionDied(STPSpecClass *c) override { died.push_back(c); }
  bool isOneShot() override { return once; }
  std::vector<STPSpecClass *> died;
  bool once;
};

}  // namespace

// Connects one client end, kept by the fixture, to services that a child process or the test
// itself offers. The router, the proxy and the list of plugins come from the base class.
class ConnectionTest : public PluginTest {
 protected:
  // A provider process offering "ping A"; its plugin id.
  int startProvider(std::vector<std::string> extra = {}) {
    // The provider offers "ping A" in any case; the caller's extra arguments only follow it.
    std::vector<std::string> args = launched({"--factory", "ping A"});
    args.insert(args.end(), extra.begin(), extra.end());
    LineProcess &p = startPlugin(args);
    int id = startedId(p.waitLine("startup"));
    // Its services are known to the router once it registered them.
    router->recv("RegisterServiceList", -1);
    return id;
  }
  // The client goes first and is set to null, so the base class tears down the rest with no
  // reference of the fixture's left.
  void TearDown() override {
    if (client) client->release();
    client = nullptr;
    PluginTest::TearDown();
  }
  // Connects the client end to the service; true on success.
  bool connect(const char *service, bool direct = false, RetryHandler *rh = nullptr, char **error = nullptr) {
    // The end is made once and reused, so several calls in one test try the same client again. The
    // found and accepted flags are dropped here; a test that needs them calls connectToService
    // itself.
    if (!client) client = newPingClient();
    bool found = false, accepted = false;
    return proxy->connectToService(service, client, &found, &accepted, rh, nullptr, false, false, false, direct,
                                   error);
  }

  // One reference, held until TearDown. It lets a test look at the end after the proxy has dropped
  // the connection.
  TestEnd *client = nullptr;
};

TEST_F(ConnectionTest, RoutedBetweenTwoProcesses) {
  startRouter({"--no-registry"});
  int provider = startProvider();
  connectProxy();
  ASSERT_TRUE(connect("ping A"));
  EXPECT_EQ(ping(client), 1);
  LineProcess &child = *plugins[0];
  child.waitLine("onConnection ping A");
  child.waitLine("ping ping A");
  EXPECT_EQ(proxy->getPluginIdForConnection(client), provider);
  EXPECT_EQ(proxy->getConnectionForPlugin(provider), client);
  EXPECT_TRUE(proxy->isClientConnection(client));
  // The provider took the client's "cwd" from the request: asking for it
  // sends nothing to the router.
  child.writeLine("cwd " + std::to_string(proxy->getPluginId()));
  // The child is another process, so the answer has to be this process's directory as sent along
  // with the connection request.
  EXPECT_EQ(child.waitLine("cwd"), std::string("cwd ") + gen_getcwd());
  child.writeLine("state");
  EXPECT_EQ(child.waitLine("state"), "state 1 1 1");
  // Had the provider lacked the value, its question would appear among the events the router
  // received.
  for (const Json &e : router->events())
    EXPECT_FALSE(e["event"].str() == "recv" && e["name"].str() == "RequestValueOfNameOnPlugin");
  // Dropped by the client: the router tells the provider, whose record goes.
  ASSERT_TRUE(proxy->dropServiceConnection(client, nullptr, false));
  EXPECT_TRUE(client->isDown());
  router->recv("DropServiceConnection");
  router->recv("ReleaseRN");
  child.writeLine("state");
  // Compared with "state 1 1 1" before the drop, the first and third figures fall to 0 while the
  // second stays 1.
  EXPECT_EQ(child.waitLine([](const std::string &l) { return l == "state 0 1 0"; }), "state 0 1 0");
  EXPECT_TRUE(router->errors().empty()) << router->errors()[0];
}

// A connection the proxy no longer keeps does not go on tracing into the
// proxy's log, which the proxy replaces or deletes without it.
TEST_F(ConnectionTest, ADroppedConnectionKeepsNoLogOfTheProxy) {
  startRouter({"--no-registry"});
  startProvider();
  connectProxy();
  // Allocated on the heap because the proxy takes it over in setLog and deletes it when the log is
  // replaced.
  CapturingLog *log = new CapturingLog();
  proxy->setLog(log);
  ASSERT_TRUE(connect("ping A"));
  EXPECT_EQ(client->getSendLog(), log);
  ASSERT_TRUE(proxy->dropServiceConnection(client, nullptr, false));
  // Only the pointers are compared, and this has to happen before the log is deleted below.
  EXPECT_NE(client->getSendLog(), log);
  EXPECT_NE(client->getRecvLog(), log);
  proxy->setLog(nullptr);  // deletes the log
  STPStatus status;
  // The ping comes after the deletion on purpose: an end still tracing into the proxy's log would
  // now write to freed memory.
  EXPECT_EQ(ping(client, nullptr, &status), -1);  // refused, and traced into its own log
}

TEST_F(ConnectionTest, DroppedByTheRouterWhenTheProviderGoes) {
  startRouter({"--no-registry"});
  startProvider();
  connectProxy();
  ASSERT_TRUE(connect("ping A"));
  // A one-shot listener on the stack: the proxy forgets it when the client's connection dies, so
  // the test has no need to remove it.
  DiedListener listener(client, true);
  proxy->addConnectionDiedListener(&listener);
  plugins[0]->kill();
  // Nothing but pumping delivers the router's notice. The loop stops at the first death reported,
  // or after 300 rounds, when the size check below fails.
  for (int i = 0; i < 300 && listener.died.empty(); ++i) pumpOnce(10);
  ASSERT_EQ(listener.died.size(), 1u);
  EXPECT_EQ(listener.died[0], client);
  EXPECT_TRUE(client->isDown());
  EXPECT_EQ(proxy->numConnections(), 0);
  router->recv("ReleaseRN");
  EXPECT_FALSE(proxy->removeConnectionDiedListener(&listener));  // one-shot: gone after its connection died
}

TEST_F(ConnectionTest, WithinOneProcessNeitherEndNegotiates) {
  startRouter({"--no-registry"});
  // Not listed in the process-wide list, so it reaches the proxy only through the explicit
  // registration below.
  std::unique_ptr<PingFactory> factory(new PingFactory("ping self", -1, false));
  // The proxy is made here, ahead of connectProxy, so that the service is registered before the
  // router link exists.
  proxy = new ServiceRouter_Proxy();
  proxy->registerServiceFactory(factory.get(), nullptr);
  connectProxy();
  router->recv("RegisterServiceList");
  for (int i = 0; i < 20; ++i) pumpOnce(5);  // its RN arrives
  ASSERT_TRUE(connect("ping self"));
  EXPECT_EQ(ping(client), 1);
  EXPECT_EQ(proxy->numServedConnections(), 1);
  EXPECT_TRUE(proxy->servedConnectionSeen());
  // Both ends live in this proxy, so one service connection counts twice: the client's record and
  // the served one.
  EXPECT_EQ(proxy->numConnections(), 2);
  // The ping itself may pass through the router, so only the type of each forwarded message is
  // checked, not whether there are any.
  for (const Json &e : router->events()) {
    if (e["event"].str() == "forward") {
      EXPECT_NE(e["type"].asInt(), 12) << "a negotiation crossed the router";
    }
  }
}

TEST_F(ConnectionTest, DirectBypassesTheRouter) {
  startRouter({"--no-registry"});
  startProvider();
  connectProxy();
  CapturingLog *log = new CapturingLog();
  proxy->setLog(log);  // the proxy's from now on
  // A direct connection needs a retry handler, and the same one then serves the ping.
  IdleConnRetryHandler rh(proxy, 10000, 20);
  ASSERT_TRUE(connect("ping A", true, &rh));
  EXPECT_EQ(ping(client, &rh), 1);
  EXPECT_TRUE(log->has("Accepted direct connection.\n"));
  Json request = router->recv("RequestServiceConnection");
  EXPECT_EQ(fieldsOf(request)["direct_connect"].asInt(), 1);
  // The requester listens and announces its port; the provider is the side that connects to it.
  EXPECT_GT(fieldsOf(request)["direct_connect_port"].asInt(), 0);
  for (const std::string &e : router->errors()) EXPECT_EQ(e.find("crossed the router"), std::string::npos) << e;
  // Not a single message was forwarded although the ping was answered, so the ping must have gone
  // over the direct connection.
  for (const Json &e : router->events()) EXPECT_NE(e["event"].str(), "forward");
  proxy->dropServiceConnection(client, nullptr, true);
}

TEST_F(ConnectionTest, ADirectRequestNeedsARetryHandler) {
  startRouter({"--no-registry"});
  connectProxy();
  EXPECT_FALSE(connect("ping A", true, nullptr));
  // The call fails before anything is sent, so no request is left at the router for a provider to
  // answer.
  for (const std::string &n : router->received(1)) EXPECT_NE(n, "RequestServiceConnection");
}

TEST_F(ConnectionTest, SharedObjectServiceIsOurOwnLibrary) {
  // The router only maps names to library paths. The second path does not exist, so that service
  // is found but cannot be loaded.
  startRouter({"--no-registry", "--config",
               Json::object({{"shared_objects",
                              Json::object({{"h7fFlash_so", Json::object({{"path", H7F_SO_PATH}})},
                                            {"missing", Json::object({{"path", "/nonexistent/lib.so"}})}})}})
                   .dump()});
  int link = connectProxy();
  h7ftesthost::FlashTestHost host;
  bool found = false, accepted = false;
  ASSERT_TRUE(proxy->connectToService("h7fFlash_so", host.end(), &found, &accepted, nullptr, nullptr, false, false,
                                      false, false, nullptr));
  EXPECT_TRUE(found && accepted);
  // Starts at 0 so that the 40 can only have come from the library's reply.
  int32_t rank = 0;
  STPStatus status;
  host.end()->send_get_detect_rank(&rank, nullptr, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(rank, 40);
  // A library loaded into this process has no plugin behind it, hence no plugin id.
  EXPECT_EQ(proxy->getPluginIdForConnection(host.end()), -1);
  // Dropping a loaded library involves nothing of the router's.
  EXPECT_TRUE(proxy->dropServiceConnection(host.end(), nullptr, false));
  for (const std::string &n : router->received(link)) {
    EXPECT_NE(n, "DropServiceConnection");
    EXPECT_NE(n, "ReleaseRN");
  }
  // Found but refused: the library is set up all the same; only the request
  // for one plugin's service counts it as a failure.
  router->config(Json::object(
      {{"shared_objects", Json::object({{"h7fFlash_so", Json::object({{"path", H7F_SO_PATH}, {"accepted", false}})}})}}));
  h7ftesthost::FlashTestHost second;
  // The return value and the accepted flag differ here: the call succeeds while accepted is false.
  EXPECT_TRUE(proxy->connectToService("h7fFlash_so", second.end(), &found, &accepted, nullptr, nullptr, false, false,
                                      false, false, nullptr));
  EXPECT_FALSE(accepted);
  second.end()->send_get_detect_rank(&rank, nullptr, &status);
  EXPECT_EQ(rank, 40);
  h7ftesthost::FlashTestHost third;
  // The same refusal makes this call fail, since it asks for the service of one given plugin.
  EXPECT_FALSE(proxy->connectToServiceOnPlugin("h7fFlash_so", third.end(), 5, nullptr, false, nullptr));
  // Set up just before the failing load, so that it holds this one message and nothing from the
  // earlier connections.
  MessageCapture capture;
  h7ftesthost::FlashTestHost fourth;
  EXPECT_FALSE(proxy->connectToService("missing", fourth.end(), &found, &accepted, nullptr, nullptr, false, false,
                                       false, false, nullptr));
  EXPECT_EQ(capture.joined(), "E:Unable to setup connection to shared object service.\n");
}

TEST_F(ConnectionTest, RepliesAreMatchedByCookieWhateverTheirOrder) {
  // The router is told to reorder the two replies, so the order of arrival cannot be what pairs
  // them with the ends.
  startRouter({"--no-registry", "--config", R"({"reorder": {"ConnectionReplyEvent": 2}})"});
  startProvider();
  connectProxy();
  TestEnd *first = newPingClient(), *second = newPingClient();
  // The cookie goes out with the request and is named again in the wait, so both are drawn before
  // anything is sent.
  int32_t c0 = proxy->nextClientCookie(), c1 = proxy->nextClientCookie();
  proxy->RequestServiceConnection("ping A", -1, nullptr, false, c0, false, false, false, -1, false, nullptr, nullptr);
  proxy->RequestServiceConnection("ping A", -1, nullptr, false, c1, false, false, false, -1, false, nullptr, nullptr);
  bool found = false, accepted = false;
  // Waits for the later request first. If the reply for c0 turns up during this wait, it has to be
  // kept for the next call and not thrown away.
  ASSERT_TRUE(proxy->awaitConnectionReply("ping A", second, &found, &accepted, c1, nullptr, nullptr, nullptr));
  ASSERT_TRUE(proxy->awaitConnectionReply("ping A", first, &found, &accepted, c0, nullptr, nullptr, nullptr));
  EXPECT_EQ(ping(first), 1);
  EXPECT_EQ(ping(second), 1);
  // Different local RNs show that each end was set up from its own reply, not both from the same
  // one.
  EXPECT_NE(first->getLocalRN(), second->getLocalRN());
  first->release();
  second->release();
}

TEST_F(ConnectionTest, AServiceNobodyOffers) {
  startRouter({"--no-registry"});
  connectProxy();
  char *error = nullptr;
  // Both start as true, so a false found afterwards must have been written by the call.
  bool found = true, accepted = true;
  client = newPingClient();
  EXPECT_FALSE(proxy->connectToService("nobody", client, &found, &accepted, nullptr, nullptr, false, false, false,
                                       false, &error));
  EXPECT_FALSE(found);
  EXPECT_EQ(take(error), "Service nobody not found.");
}

namespace {
// Marks the proxy down after its first wait step.
struct DownAfterAStep : STPRetryHandler {
  DownAfterAStep(STPTransport *t, STPSpecClass *end) : STPRetryHandler(t), end(end) {}
  void waitForRetry() override {
    // The base class waits first, so the mark falls inside the wait and not before it has begun.
    STPRetryHandler::waitForRetry();
    end->markDown();
  }
  STPSpecClass *end;
};
}  // namespace

TEST_F(ConnectionTest, TheFourTextsOfAWaitWithoutReply) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  char *error = nullptr;
  // The router never answers.
  router->config(Json::object({{"drop", Json::object({{"ConnectionReplyEvent", -1}})}}));
  // The router stays silent and the link stays up, which leaves the time limit as the only way out
  // of the wait.
  TimeoutSTPRetryHandler timeout(proxy->getTransport(), 300);
  EXPECT_FALSE(connect("nobody", false, &timeout, &error));
  EXPECT_EQ(take(error), "Timed out while waiting for connection.");
  // Takes the first attempt's request, so that the peer thread below picks up the direct one with
  // its port.
  router->recv("RequestServiceConnection", link);
  // The direct peer connects and goes again before any reply.
  router->config(Json::object({{"hold", Json::array({"RequestServiceConnection"})}}));
  // A thread is needed because connect keeps the test's own thread busy until the wait ends. The
  // peer learns the port from the request held at the router.
  std::thread peer([&] {
    Json request = router->recv("RequestServiceConnection", link, -1, false);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(fieldsOf(request)["direct_connect_port"].asInt()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // Gives the waiting side time to accept the peer, so that it sees an established connection
    // close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(s);
  });
  // The limit is far above the peer's short stay, so the wait ends by the lost connection and not
  // by a timeout.
  IdleConnRetryHandler idle(proxy, 10000, 20);
  EXPECT_FALSE(connect("held", true, &idle, &error));
  peer.join();
  EXPECT_EQ(take(error), "Connection transport died while waiting for connection.");
  // The router link closes during the wait.
  std::thread closer([&] {
    router->recv("RequestServiceConnection", link, -1, false);
    // Sent from the helper thread, as the main thread is still inside connect and cannot close the
    // link itself.
    router->commandFromThread("close", Json::object({{"link", link}}));
  });
  // No retry handler is passed, so no time limit of the caller's can end this wait before the link
  // closes.
  EXPECT_FALSE(connect("held", false, nullptr, &error));
  closer.join();
  EXPECT_EQ(take(error), "Transport died while waiting for connection.");
}

TEST_F(ConnectionTest, ARouterLinkMarkedDownEndsTheWait) {
  startRouter({"--no-registry", "--config", R"({"hold": ["RequestServiceConnection"]})"});
  connectProxy();
  char *error = nullptr;
  // The end marked down is the proxy itself, not the client. Its socket stays open, which is why
  // the text differs from the one for a dead transport.
  DownAfterAStep rh(proxy->getTransport(), proxy);
  EXPECT_FALSE(connect("held", false, &rh, &error));
  EXPECT_EQ(take(error), "Connection was marked down while waiting for connection.");
}

// ---- The provider's side, driven by the router's messages ---------------------------------------

TEST_F(ConnectionTest, RequestsTheProviderRefusesAndWhatItKeeps) {
  startRouter({"--no-registry"});
  std::unique_ptr<PingFactory> factory(new PingFactory("kept", -1, false));
  proxy = new ServiceRouter_Proxy();
  proxy->registerServiceFactory(factory.get(), nullptr);
  int link = connectProxy();
  router->recv("RegisterServiceList", link);
  // Stays -1 until the router's state shows an RN for "kept". The loop pumps at most 50 times, and
  // the assertion after it stops the test if none came.
  int rn = -1;
  for (int i = 0; i < 50 && rn < 0; ++i) {
    pumpOnce(5);
    Json state = router->command("state");
    for (const Json &s : state["services"].items())
      if (s[0].str() == "kept") rn = static_cast<int>(s[2].asInt());
  }
  ASSERT_GT(rn, 2);
  // An RN beyond the waiting factories is spare: no factory serves it.
  router->send(link, "RNBlockReservedEvent", Json::object({{"rn_list", Json::object({{"data", Json::array({900})}})}}));
  // A requester listening here; a direct port beyond the TCP range would
  // wrap to it.
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so the system picks a free one and getsockname reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listening, 4), 0);
  ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr *>(&a), &length), 0);
  // If the port is 40000, this gives 105536, whose low 16 bits are 40000 again. Without a range
  // check the provider would reach the listening socket and accept the request.
  int wrapped = ntohs(a.sin_port) + 65536;
  struct Case {
    const char *title;
    int requester;
    int serviceRN;
    bool refuse;     // the factory refuses to create
    int directPort;  // 0: routed
    int accept;
  };
  // Each refused row differs from the last one in a single field, so that field is the reason for
  // the refusal. The served row comes last to show that the refusals did not use up the RN or the
  // factory.
  const Case cases[] = {{"no requesting plugin", -1, rn, false, 0, 0},
                        {"a spare RN", 9, 900, false, 0, 0},
                        {"the factory refuses", 9, rn, true, 0, 0},
                        {"a direct port beyond the TCP range", 9, rn, false, wrapped, 0},
                        {"served", 9, rn, false, 0, 1}};
  for (const Case &c : cases) {
    // Set anew for every row, so the refusal of one case does not carry over to the next.
    factory->refuse = c.refuse;
    // The pairs form one flat array of names and values in turn: "cwd" has a value, "key" has a
    // null one, and "odd" has no partner at all.
    Json fields = Json::object({{"requesting_plugin_id", c.requester}, {"serviceRN", c.serviceRN}, {"remoteRN", 70},
                                {"name_value_pairs",
                                 Json::object({{"data", Json::array({"cwd", "/nine", "key", nullptr, "odd"})}})}});
    // The direct fields are left out altogether for routed requests, not sent as zero.
    if (c.directPort) {
      fields.set("direct_connect", 1);
      fields.set("direct_connect_port", c.directPort);
      fields.set("direct_connect_addr", "127.0.0.1");
    }
    router->send(link, "ConnectionRequestedEvent", fields);
    // Each answer is collected before the next request goes out, which ties it to its row.
    Json answer = router->recv("ConnectionAcceptedEvent", link);
    EXPECT_EQ(fieldsOf(answer)["accept"].asInt(), c.accept) << c.title;
  }
  // The socket has to stay open through all the cases: a closed port would make the direct row
  // fail for the wrong reason.
  close(listening);
  // The four refused requests left no record behind.
  EXPECT_EQ(proxy->numConnections(), 1);  // the served one, still negotiating
  // Of the five name-value entries, the pair with a value was kept; asking
  // for it sends nothing.
  EXPECT_STREQ(proxy->getPluginCwd(9, nullptr), "/nine");
  for (const std::string &n : router->received(link)) EXPECT_NE(n, "RequestValueOfNameOnPlugin");
}

TEST_F(ConnectionTest, ADropNoticeForNoRecordChangesNothing) {
  startRouter({"--no-registry"});
  startProvider();
  int link = connectProxy();
  ASSERT_TRUE(connect("ping A"));
  // Neither number belongs to the live connection, so the notice must not be taken for it.
  router->send(link, "ConnectionDroppedEvent", Json::object({{"serviceRN", 999}, {"remoteRN", 998}}));
  // The expected result is that nothing happens, so there is no event to wait for; the rounds give
  // the notice time to arrive and be handled.
  for (int i = 0; i < 20; ++i) pumpOnce(5);
  EXPECT_FALSE(client->isDown());
  EXPECT_EQ(proxy->numConnections(), 1);
  EXPECT_EQ(ping(client), 1);
}

TEST_F(ConnectionTest, AConnectionInsideADeliveryIsDroppedOnlyByForce) {
  startRouter({"--no-registry"});
  startProvider();
  connectProxy();
  ASSERT_TRUE(connect("ping A"));
  // Puts the end in the state it has while a message is being delivered to it, without needing a
  // real delivery.
  client->raiseNesting();
  EXPECT_FALSE(proxy->dropServiceConnection(client, nullptr, false));
  EXPECT_FALSE(client->isDown());
  // With force the drop goes through at the same nesting that made the call above fail.
  EXPECT_TRUE(proxy->dropServiceConnection(client, nullptr, true));
  // Balances the raise above. The fixture's own reference keeps the end valid for this call and
  // the check after it.
  client->lowerNesting();
  EXPECT_TRUE(client->isDown());
}

// ---- The small classes ------------------------------------------------------------------------------

TEST(DirectConnectListener, AcceptsOnePeerAndClosesTheListeningSocket) {
  STPStatus status;
  int port = 0;
  // The port goes in as 0 and comes back as the one actually in use, which the peers below connect
  // to.
  int socket = STPTransport::getListenSocket(&port, &status, true);
  ASSERT_GE(socket, 0);
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  t->startListenOnFD(socket, &status);
  CapturingLog log;
  auto *listener = new DirectConnect_STPSocketListener(t, nullptr, &log);
  // The listener keeps its own reference to the transport, which is why getTransport still works
  // further down.
  t->release();
  STPTransport *peer = new STPTransport(STPTransport::kBufferSize);
  peer->connect("127.0.0.1", port, &status);
  ASSERT_EQ(status.code, 0);
  // The peer's connect succeeds as soon as the system queues it; the accept and its log line come
  // only from pumping.
  for (int i = 0; i < 100 && log.records.empty(); ++i) RouterTest::pumpOnce(10);
  ASSERT_EQ(log.records, (std::vector<std::string>{"Accepted direct connection.\n"}));
  EXPECT_TRUE(listener->getTransport()->isConnected());
  STPTransport *late = new STPTransport(STPTransport::kBufferSize);
  // With the listening socket closed after the first peer, the system turns this one away.
  late->connect("127.0.0.1", port, &status);
  EXPECT_NE(status.code, 0);
  late->release();
  peer->release();
  // Ended by releasing the last reference and never by delete, which is fatal for this class.
  listener->release();
}

TEST(DirectConnectListener, DestroyedOtherwiseThanByItsLastReleaseIsFatal) {
  // Runs in a child because the fatal error ends the process. Exit code 1 together with r.exited
  // tells an orderly exit from a crash by signal.
  ChildResult r = runInChild([] {
    STPTransport *t = new STPTransport(STPTransport::kBufferSize);
    auto *listener = new DirectConnect_STPSocketListener(t, nullptr, nullptr);
    delete listener;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Improper use of reference counting on DirectConnect object.\n"), std::string::npos) << r.err;
}

TEST(ConnectionDiedListeners, OneShotListenersLeaveAfterTheirOwnConnection) {
  ServiceRouter_Proxy *proxy = new ServiceRouter_Proxy();
  TestEnd *a = newPingClient(), *b = newPingClient();
  DiedListener onceA(a, true), always(a, false), onceB(b, true);
  // All three hear of every death; their own connection matters only for when a one-shot listener
  // leaves.
  for (DiedListener *l : {&onceA, &always, &onceB}) proxy->addConnectionDiedListener(l);
  proxy->notifyConnectionDied(b);
  EXPECT_EQ(onceA.died, (std::vector<STPSpecClass *>{b}));  // still told about B
  // False means that the proxy no longer has the listener: B was its own connection, so the notice
  // above removed it.
  EXPECT_FALSE(proxy->removeConnectionDiedListener(&onceB));
  proxy->notifyConnectionDied(a);
  // Two entries, B and then A: the listener is still told of its own connection's death before it
  // is taken off the list.
  EXPECT_EQ(onceA.died.size(), 2u);
  EXPECT_EQ(always.died.size(), 2u);
  EXPECT_FALSE(proxy->removeConnectionDiedListener(&onceA));
  // Without the one-shot property a listener stays after its own connection has died, until it is
  // removed by hand.
  EXPECT_TRUE(proxy->removeConnectionDiedListener(&always));
  a->release();
  b->release();
  proxy->release();
}

TEST(ServiceConnRetryHandlerTest, GivesUpOnceItsConnectionIsDown) {
  TestEnd *end = newPingClient();
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  STPTransport *other = new STPTransport(STPTransport::kBufferSize);
  // Joins the two transports to each other so that t is connected, and a dead transport cannot be
  // why the handler gives up.
  STPTransport::joinLoopback(t, other);
  ServiceConnRetryHandler rh(end, 60000, t);
  rh.beginOp();
  EXPECT_TRUE(rh.retryOp());
  end->markDown();
  // The limit of 60000 is nowhere near used up, so only the mark on the end can have changed the
  // answer.
  EXPECT_FALSE(rh.retryOp());
  EXPECT_EQ(rh.getTimeLimit(), 60000);
  end->release();
  t->release();
  other->release();
}
