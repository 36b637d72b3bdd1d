// The router client object against the stand-in router: the router's
// location, persistence and the router's view of the plugins, shutting the
// router down, a start that fails and is tried again, offering factories,
// destruction (launched plugins, the abnormal-shutdown report).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/servicerouter_listeners.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "sr_fixture.h"
#include "sr_ping.h"
#include "support/argv.h"

using namespace h7ftest;

namespace {

// A budget of ms that pumps the process's event loop: usable before the
// router transport exists.
struct LoopBudget : IdleNotifierRetryHandler {
  explicit LoopBudget(int ms) : IdleNotifierRetryHandler(1000000 + ms, 20, IdleNotifier::getGlobalNotifier()) {}
};

// With WNOHANG, waitpid returns 0 only for a child that has not ended yet. For an ended child it
// returns the pid and reaps it, and for one already reaped it returns -1; both count as not
// running.
bool running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

TEST_F(RouterTest, LocationIsAskedOnceAndTheFirstAnswerStays) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  char *host = nullptr;
  int32_t port = 0;
  ASSERT_TRUE(proxy->getLocation(&host, &port, nullptr));
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_EQ(port, router->port);
  // A second, different location that nobody asked for. The proxy must keep its first answer, so
  // the following rounds only give the event time to arrive; there is no visible change to wait
  // for.
  router->send(link, "LocationEvent", Json::object({{"hostname", "elsewhere"}, {"port", 1}}));
  for (int i = 0; i < 20; ++i) pumpOnce(10);
  ASSERT_TRUE(proxy->getLocation(&host, &port, nullptr));
  EXPECT_STREQ(host, "127.0.0.1");
  int asked = 0;
  // Adds 1 for each RequestLocation received on this link. Two getLocation calls must have led to
  // one request, so the second was answered from what the proxy had kept.
  for (const std::string &n : router->received(link)) asked += n == "RequestLocation";
  EXPECT_EQ(asked, 1);
}

TEST_F(RouterTest, PersistenceAndTheRoutersCounts) {
  startRouter({"--no-registry"});
  int link = connectProxy(true);
  int32_t total = -1;
  // The return value is the number of persistent plugins and the second argument receives the
  // number of all connected ones. This proxy connected as persistent, so both are 1.
  EXPECT_EQ(proxy->getNumPersistentServices(nullptr, &total), 1);
  EXPECT_EQ(total, 1);
  EXPECT_TRUE(proxy->setPersistent(false, nullptr, nullptr));
  EXPECT_EQ(fieldsOf(router->recv("PersistentService", link))["persistent"].asInt(), 0);
  EXPECT_EQ(proxy->getNumPersistentServices(nullptr, &total), 0);
  // A call that fails leaves the total as it was.
  total = 42;
  router->config(Json::object({{"hold", Json::array({"NumPersistentServices"})}}));
  // Closes the link from a second thread once the request has arrived, because the call below
  // blocks this one while it waits for the reply.
  std::thread closer([&] {
    router->recv("NumPersistentServices", link, -1, false);
    router->commandFromThread("close", Json::object({{"link", link}}));
  });
  EXPECT_EQ(proxy->getNumPersistentServices(nullptr, &total), -1);
  closer.join();
  // The sender beneath sets its outputs to 0 when it fails, so the proxy may not let it write
  // straight into the caller's variable: the 42 has to survive, and only the -1 tells of the
  // failure.
  EXPECT_EQ(total, 42);
}

TEST_F(RouterTest, PersistentPluginsStillConnected) {
  startRouter({"--no-registry"});
  int link = connectProxy(true);
  // The functions below take no proxy argument and work on the global one, so it has to be set
  // first.
  ServiceRouter_Proxy::setGlobal(proxy);
  // With no time to wait the answer is false, although this plugin is the only persistent one;
  // with a budget the same state gives true.
  EXPECT_FALSE(waitForPersistentServices(nullptr, 0));
  EXPECT_TRUE(waitForPersistentServices(nullptr, 2000));  // only this one
  testing::internal::CaptureStderr();
  EXPECT_FALSE(printPersistentServices(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Two more persistent plugins.
  ServiceRouter_Proxy *others[2];
  for (auto &other : others) {
    other = new ServiceRouter_Proxy();
    ASSERT_TRUE(other->startupConnect(true, "127.0.0.1", router->port, nullptr));
  }
  testing::internal::CaptureStderr();
  EXPECT_TRUE(printPersistentServices(nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink writes no terminator, which is why one byte of the buffer was kept back. If it fails,
  // n is -1 and the path becomes an empty string.
  self[n > 0 ? n : 0] = '\0';
  // The number in the headline includes the caller, but the list leaves it out: three services are
  // alive, and only plugins 2 and 3 are named.
  EXPECT_EQ(err, std::string("ERROR: 3 persistent services still alive, only 1 expected. Still connected:\n") + "\t" +
                     self + ", PluginId: 2, persistent: 1\n" + "\t" + self + ", PluginId: 3, persistent: 1\n");
  EXPECT_FALSE(waitForPersistentServices(nullptr, 300));
  for (auto &other : others) other->release();
  // A router that cannot be asked has not said the others are gone.
  router->command("close", Json::object({{"link", link}}));
  // The proxy learns of the closed link only while the loop runs, so it is pumped until isAlive
  // turns false, for at most 20 rounds.
  for (int i = 0; i < 20 && proxy->isAlive(); ++i) pumpOnce(10);
  EXPECT_FALSE(waitForPersistentServices(nullptr, 2000));
  ServiceRouter_Proxy::setGlobal(nullptr);
}

TEST_F(RouterTest, ShutdownNowEndsTheRouterAndFailsOnADeadLink) {
  startRouter({"--no-registry"});
  connectProxy();
  EXPECT_TRUE(proxy->ShutdownNow("bye"));
  Json exit = router->waitEvent("exit");
  EXPECT_EQ(exit["reason"].str(), "ShutdownNow: bye");
  // The first call succeeds as soon as the message is on its way. The end of the link shows up
  // later, through the pumped loop, and only then must a further ShutdownNow fail.
  for (int i = 0; i < 50 && proxy->isAlive(); ++i) pumpOnce(10);
  EXPECT_FALSE(proxy->isAlive());
  EXPECT_FALSE(proxy->ShutdownNow("again"));
}

TEST_F(RouterTest, EnvironmentKeptByTheRouter) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  proxy->SetEnvironmentVariable("K", "v");
  // Setting a variable brings no reply, so the loop is pumped to let the message leave before the
  // router is asked for it.
  for (int i = 0; i < 20; ++i) pumpOnce(5);
  EXPECT_EQ(fieldsOf(router->recv("SetEnvironmentVariable", link))["value"].str(), "v");
  char *value = proxy->GetEnvironmentVariable("K");
  EXPECT_STREQ(value, "v");
  gen_free_hook(value);
  EXPECT_EQ(proxy->GetEnvironmentVariable("missing"), nullptr);
  EXPECT_TRUE(proxy->DumpPluginLog(1, "why", true, "f", nullptr, 0));
  EXPECT_EQ(fieldsOf(router->recv("DumpPluginLog", link))["reason"].str(), "why");
}

// A router that never sends PluginId: the start fails within the budget,
// leaves nothing connected, and the next use tries again.
TEST_F(RouterTest, AFailedStartIsTriedAgain) {
  startRouter({"--no-registry", "--config", R"({"plugin_ids": "never"})"});
  proxy = new ServiceRouter_Proxy();
  std::string port = std::to_string(router->port);
  h7ftest::Argv argv({"prog", "-connect_servicerouter", port});
  int32_t argc = 3;
  proxy->parseOptions(&argc, argv.get());
  // Without a budget the start would wait for an id that never comes.
  LoopBudget budget(800);
  EXPECT_FALSE(proxy->ensureStarted(&budget));
  EXPECT_FALSE(proxy->isInitialized());
  EXPECT_FALSE(proxy->isConnected());
  router->waitEvent("close");  // the half-made link was closed
  router->config(Json::object({{"plugin_ids", "auto"}}));
  LoopBudget again(5000);
  // The options are not parsed again: the port read before the first attempt is still known to the
  // proxy. The id is 2 because the router had already counted the failed link.
  EXPECT_TRUE(proxy->ensureStarted(&again));
  EXPECT_EQ(proxy->getPluginId(), 2);
}

TEST_F(RouterTest, FactoriesOfferedBeforeTheStartAreRegisteredWithIt) {
  startRouter({"--no-registry"});
  proxy = new ServiceRouter_Proxy();
  std::unique_ptr<PingFactory> early(new PingFactory("offered early", -1, false));
  EXPECT_TRUE(proxy->registerServiceFactory(early.get(), nullptr));
  int link = connectProxy();
  Json list = router->recv("RegisterServiceList", link);
  // Only the last name is checked, since other factories of the process may stand before it in the
  // list. The factory offered after the start is sent in a message of its own, so there the whole
  // list is compared.
  EXPECT_EQ(fieldsOf(list)["name_list"]["data"].items().back().str(), "offered early");
  std::unique_ptr<PingFactory> late(new PingFactory("offered late", -1, false));
  EXPECT_TRUE(proxy->registerServiceFactory(late.get(), nullptr));
  for (int i = 0; i < 20; ++i) pumpOnce(5);
  Json alone = router->recv("RegisterServiceList", link);
  EXPECT_EQ(fieldsOf(alone)["name_list"]["data"].dump(), Json::array({"offered late"}).dump());
}

// A start that fails after the plugin id came and the services were named:
// that router is gone, so the next start waits for the id its own router
// gives and names the offered factory again, which then serves its RN.
TEST_F(RouterTest, AStartThatFailsLateLeavesNothingOfItsRouterBehind) {
  // Leaving PersistentService out of the negotiation makes the start fail only after the
  // connection has been set up and the plugin id has come.
  startRouter({"--no-registry", "--config", R"({"neg_omit": ["PersistentService"]})"});
  proxy = new ServiceRouter_Proxy();
  std::unique_ptr<PingFactory> offered(new PingFactory("offered before a failed start", -1, false));
  EXPECT_TRUE(proxy->registerServiceFactory(offered.get(), nullptr));
  EXPECT_FALSE(proxy->startupConnect(false, "127.0.0.1", router->port, nullptr));
  router->waitEvent("plugin");
  EXPECT_EQ(proxy->getPluginId(), -1);
  // A router that never names this plugin: the failed start's id does not stand in.
  router->config(Json::object({{"neg_omit", Json(Json::Array{})}, {"plugin_ids", "never"}}));
  LoopBudget budget(500);
  EXPECT_FALSE(proxy->startupConnect(false, "127.0.0.1", router->port, &budget));
  router->waitEvent("plugin");
  router->config(Json::object({{"plugin_ids", "auto"}}));
  int link = connectProxy();
  // The two failed starts used up ids 1 and 2, so 3 proves that the id comes from the present
  // link.
  EXPECT_EQ(proxy->getPluginId(), 3);
  Json list = router->recv("RegisterServiceList", link);
  EXPECT_EQ(fieldsOf(list)["name_list"]["data"].items().back().str(), "offered before a failed start");
  for (int i = 0; i < 20; ++i) pumpOnce(5);  // its RN arrives
  // The proxy connects to a service it offers itself. The ping can only be answered if the factory
  // was registered again with an RN of the new router.
  TestEnd *client = newPingClient();
  bool found = false, accepted = false;
  EXPECT_TRUE(proxy->connectToService("offered before a failed start", client, &found, &accepted, nullptr, nullptr,
                                      false, false, false, false, nullptr));
  EXPECT_EQ(ping(client), 1);
  client->release();
}

// ---- Destruction ---------------------------------------------------------------------------------

TEST_F(RouterTest, DestroyingANeverConnectedProxy) {
  ServiceRouter_Proxy *p = new ServiceRouter_Proxy();
  ServiceRouter_Proxy::setGlobal(p);
  setReportAbnormalShutdown(true);
  testing::internal::CaptureStderr();
  p->release();
  std::string err = testing::internal::GetCapturedStderr();
  // Destroying the proxy also clears the global pointer, so later code cannot reach the freed
  // object through it.
  EXPECT_EQ(ServiceRouter_Proxy::global(), nullptr);
  EXPECT_NE(err.find(": Abnormal servicerouter proxy shutdown.\n"), std::string::npos) << err;
  // Told its shutdown listeners first: no report.
  p = new ServiceRouter_Proxy();
  p->disconnect(nullptr);
  testing::internal::CaptureStderr();
  p->release();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The setting applies to the whole process and would otherwise make later tests print the
  // report.
  setReportAbnormalShutdown(false);
}

namespace {
// The process a StartPlugin of the router starts: seven words, as routers send.
Json sleeperArgs(const char *seconds) {
  // exec replaces the shell with sleep, so the pid the proxy launched is that of the sleeping
  // process and a signal reaches it directly. The four "x" words are arguments the command does
  // not use; they bring the count to seven.
  return Json::object(
      {{"data", Json::array({"/bin/sh", "-c", std::string("exec sleep ") + seconds, "x", "x", "x", "x"})}});
}
}  // namespace

TEST_F(RouterTest, LaunchedPluginsAreLeftRunningWithoutTheWait) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  router->send(link, "StartPlugin", Json::object({{"args", sleeperArgs("60")}, {"cookie", 1}}));
  pid_t child = launchedPlugin(proxy);
  ASSERT_GT(child, 0);
  proxy->release();
  proxy = nullptr;
  EXPECT_TRUE(running(child));
  // The child outlives the proxy, so the test has to end it and then reap it, or it would sleep on
  // for up to a minute.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

// A fixture name of its own lets a test filter choose or leave out the test that takes half a
// minute.
class ProxyDestructionSlow : public RouterTest {};

TEST_F(ProxyDestructionSlow, LaunchedPluginsAreGivenThirtySecondsThenTerminated) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  // The child sleeps for 120 seconds, far longer than the 30 it is given, so it cannot end by
  // itself while the destructor waits.
  router->send(link, "StartPlugin", Json::object({{"args", sleeperArgs("120")}, {"cookie", 1}}));
  pid_t child = launchedPlugin(proxy);
  ASSERT_GT(child, 0);
  proxy->setWaitForChildren(true);
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  proxy->release();
  proxy = nullptr;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string err = testing::internal::GetCapturedStderr();
  // Only a lower bound, with a second of slack: it proves that the destructor really waited. The
  // text on stderr then shows that the wait ended in a termination.
  EXPECT_GE(seconds, 29.0);
  EXPECT_NE(err.find("plugin sh (handle=" + std::to_string(child) +
                     ") took more than 30000 msecs to shut down, terminating process\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(running(child));
}

// ---- The process-wide start-up -----------------------------------------------------------------------

TEST_F(RouterTest, TheProcessWideStartRunsOnceAndLogsItsLife) {
  startRouter({"--no-registry"});
  std::string log = dir.file("start.log");
  std::string port = std::to_string(router->port);
  h7ftest::Argv argv({"prog", "-sr_log", log, "-sr_zone", "a", "-connect_servicerouter", port, "rest"});
  int32_t argc = static_cast<int32_t>(argv.texts.size());
  ASSERT_TRUE(startupServiceRouterProxy(false, &argc, argv.get(), false, nullptr, false, true));
  // The options and their values are taken out of the argument list: of eight words, "prog" and
  // "rest" are left.
  EXPECT_EQ(argc, 2);
  ServiceRouter_Proxy *global = ServiceRouter_Proxy::global();
  ASSERT_NE(global, nullptr);
  EXPECT_STREQ(global->getZone(), "a");
  EXPECT_GE(global->getPluginId(), 1);
  h7ftest::Argv argv2({"prog", "-sr_zone", "b"});
  int32_t argc2 = 3;
  // A second start reports success but leaves everything as it is, so argc2 and the zone "a" stay.
  // Calling startupMe on the running proxy itself returns false instead.
  EXPECT_TRUE(startupServiceRouterProxy(true, &argc2, argv2.get(), false, nullptr, true, true));
  EXPECT_EQ(argc2, 3);  // not parsed again
  EXPECT_STREQ(global->getZone(), "a");
  EXPECT_FALSE(global->startupMe(false, nullptr));
  shutdownServiceRouterProxy(false);
  EXPECT_EQ(ServiceRouter_Proxy::global(), nullptr);
  // Read only after the shutdown, because the line about destroying the proxy is written during
  // it.
  std::string text = TempDir::read(log);
  EXPECT_NE(text.find(": Created global ServiceRouter_Proxy.\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": Destroying ServiceRouter_Proxy.\n"), std::string::npos) << text;
  router->recv("RequestServiceRouterDisconnect");
}

// A factory made for one router client is offered through it, not listed.
TEST_F(RouterTest, AFactoryMadeForARouterClientIsOfferedThroughIt) {
  startRouter({"--no-registry"});
  proxy = new ServiceRouter_Proxy();
  struct Offered : ServiceFactory {
    explicit Offered(ServiceRouter_Proxy *p) : ServiceFactory(p, "for this client", -1) {}
    // Nobody connects to this service in the test, so there is no connection to create.
    STPSpecClass *createConnection(STPTransport *, int, int) override { return nullptr; }
  };
  int listed = ServiceFactory::listCount(ServiceFactory::factoryList());
  Offered factory(proxy);
  // The factory's constructor offers it to the proxy it was given, so the process-wide list keeps
  // its length, yet the name still reaches the router once that proxy connects.
  EXPECT_EQ(ServiceFactory::listCount(ServiceFactory::factoryList()), listed);
  int link = connectProxy();
  Json list = router->recv("RegisterServiceList", link);
  EXPECT_EQ(fieldsOf(list)["name_list"]["data"].items().back().str(), "for this client");
}
