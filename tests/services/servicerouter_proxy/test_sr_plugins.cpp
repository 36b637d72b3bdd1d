// Plugins and names through the stand-in router: launching and connecting
// plugins, the plugin of a service, values of names on other plugins with
// the cache, answering for this plugin, starting a plugin process for the
// router; forwarded trace records; the router's order to end.
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstring>
#include <regex>
#include <thread>

#include "platform/plat.h"
#include "shared/indgen.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_host.h"
#include "sr_ping.h"
#include "sr_plugin_child.h"
#include "support/argv.h"
#include "support/take.h"

using namespace h7ftest;

namespace {

// Each comparison adds 0 or 1. Names must match in full, so a message whose name merely begins the
// same is not counted.
int count(StandIn &router, int link, const std::string &message) {
  int n = 0;
  for (const std::string &m : router.received(link)) n += m == message;
  return n;
}

}  // namespace

TEST_F(PluginTest, LaunchingAPluginThroughTheRouter) {
  startRouter({"--no-registry", "--allow-spawn"});
  connectProxy();
  h7ftest::Argv argv({H7F_child_plugin, "--factory", "launched"});
  char *errors = nullptr;
  int32_t id = proxy->launchPlugin(argv.get(), static_cast<int32_t>(argv.texts.size()), nullptr, false, &errors, nullptr);
  // This process took id 1 when it connected, so the launched plugin is the second.
  EXPECT_EQ(id, 2);
  EXPECT_EQ(errors, nullptr);
  Json launched = router->waitEvent("launched");
  // The router puts its own option behind the three words it was given, so it is found at index 3.
  // The child learns from it where to connect back.
  EXPECT_EQ(launched["argv"][3].str(), "-connect_servicerouter");
  bool found = false;
  // The lookup below needs the plugin's factory list in the router. Asking before that list has
  // arrived could miss the service.
  router->recv("RegisterServiceList");
  EXPECT_EQ(proxy->getPluginIdForService("launched", nullptr, nullptr, false, &found), 2);
  EXPECT_TRUE(found);
  // An unknown service is reported twice, by -1 and by found, which must be reset here because it
  // is still true from the lookup before.
  EXPECT_EQ(proxy->getPluginIdForService("nowhere", nullptr, nullptr, false, &found), -1);
  EXPECT_FALSE(found);
  // A line of nothing launches nothing.
  EXPECT_EQ(proxy->launchPluginCommandLine("", nullptr, false, &errors), -1);
  // Still one request, the one from launchPlugin: the empty command line was turned down on this
  // side and never reached the router.
  EXPECT_EQ(count(*router, 1, "RequestPluginLaunch"), 1);
}

TEST_F(PluginTest, ALaunchTheRouterRefuses) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  // A reply for a cookie nobody waits for stays aside.
  router->send(link, "PluginConnectedEvent", Json::object({{"cookie", 999}, {"pluginID", 7}, {"errors", nullptr}}));
  char *errors = nullptr;
  // The router was started without leave to spawn, so it answers with an error, and that text
  // comes back through errors. The quotes keep "a b" together as one argument, as the request
  // checked below shows.
  EXPECT_EQ(proxy->launchPluginCommandLine("/bin/true 'a b'", nullptr, false, &errors), -1);
  EXPECT_EQ(take(errors), "Plugin launching is not enabled in this router.");
  Json request = router->recv("RequestPluginLaunch", link);
  EXPECT_EQ(fieldsOf(request)["argv"]["data"].dump(), Json::array({"/bin/true", "a b"}).dump());
}

TEST_F(PluginTest, ConnectingAPluginThatListens) {
  startRouter({"--no-registry"});
  connectProxy();
  LineProcess &listener = startPlugin({"--listen", "--factory", "heard"});
  std::string line = listener.waitLine("listening");
  // Skips the ten characters of "listening " and reads the number behind them, so "listening 4711"
  // gives 4711.
  int port = std::atoi(line.c_str() + std::strlen("listening "));
  char *errors = nullptr;
  EXPECT_EQ(proxy->connectPlugin("127.0.0.1", port, nullptr, &errors), 2);
  EXPECT_EQ(errors, nullptr);
  // The listening process is told the same id, 2, that connectPlugin returned on this side.
  EXPECT_EQ(listener.waitLine("startup"), "startup 1 2");
  EXPECT_EQ(proxy->connectPlugin("", port, nullptr, &errors), -1);
  EXPECT_EQ(take(errors), "Invalid host specified.");
}

TEST_F(PluginTest, ValuesOfNamesOnOtherPluginsAndTheCache) {
  startRouter({"--no-registry"});
  LineProcess &other = startPlugin(launched({"--factory", "x"}));
  int otherId = startedId(other.waitLine("startup"));
  int link = connectProxy();
  const char *cwd = proxy->getValueOfNameOnPlugin(otherId, "cwd", nullptr);
  ASSERT_NE(cwd, nullptr);
  // The other plugin was started from this process and has the same working directory, so its
  // answer can be compared with our own.
  EXPECT_STREQ(cwd, gen_getcwd());
  // This compares the pointers and not the texts: the very same string must come back, which a
  // second request would not ensure. The count of requests below confirms it.
  EXPECT_EQ(proxy->getPluginCwd(otherId, nullptr), cwd);  // from the cache
  router->recv("RequestValueOfNameOnPlugin", link);
  router->command("ping");  // every event of the requests is in
  EXPECT_EQ(count(*router, link, "RequestValueOfNameOnPlugin"), 1);
  EXPECT_EQ(proxy->getValueOfNameOnPlugin(otherId, "unknown name", nullptr), nullptr);
  // A value that changes leaves the text handed out earlier readable.
  router->send(link, "ValueOfNameOnPluginEvent",
               Json::object({{"plugin_id", otherId}, {"name", "cwd"}, {"value", "/changed"}}));
  // Events are handled only while this thread pumps, so a few rounds are needed before the new
  // value can be in the cache.
  for (int i = 0; i < 20; ++i) pumpOnce(5);
  EXPECT_STREQ(cwd, gen_getcwd());
  EXPECT_STREQ(proxy->getPluginCwd(otherId, nullptr), "/changed");
}

TEST_F(PluginTest, PathsResolvedOnAnotherPlugin) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  ServiceRouter_Proxy::setGlobal(proxy);
  // No plugin 9 exists. The event puts its directory into the cache beforehand, so the paths below
  // can be resolved without a plugin that answers.
  router->send(link, "ValueOfNameOnPluginEvent", Json::object({{"plugin_id", 9}, {"name", "cwd"}, {"value", "/nine"}}));
  for (int i = 0; i < 20; ++i) pumpOnce(5);
  struct Case {
    int plugin;
    const char *path;
    std::string expected;
  };
  // A relative path is joined to the plugin's directory and then tidied: "/nine" and "a/../b" give
  // "/nine/b". Absolute paths and URLs stay as they are, and -1 stands for this process with its
  // own directory.
  const Case cases[] = {{9, "a/../b", "/nine/b"},
                        {9, "/abs", "/abs"},
                        {9, "http://h/x", "http://h/x"},
                        {-1, "rel", std::string(gen_getcwd()) + "/rel"}};
  for (const Case &c : cases) EXPECT_EQ(take(proxy->resolvePathOnPlugin(c.plugin, c.path, nullptr)), c.expected) << c.path;
  EXPECT_EQ(proxy->resolvePathOnPlugin(9, nullptr, nullptr), nullptr);
  TestEnd *stranger = newPingClient();
  // The client has no connection to a plugin whose directory could be used, so the path comes back
  // unchanged.
  EXPECT_EQ(take(proxy->resolvePathForConnection(stranger, "rel", nullptr)), "rel");
  stranger->release();
  ServiceRouter_Proxy::setGlobal(nullptr);
}

TEST_F(PluginTest, AnsweringForThisPlugin) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  proxy->addNameValueResolver(new NameValueResolver("cwd", "/newer", false));
  proxy->addNameValueResolver(new NameValueResolver("tool", "hammer", false));
  struct Case {
    const char *name;
    Json value;
  };
  // The proxy already answers "cwd" itself, and the resolver added later under that name does not
  // displace it. A name without a resolver is still answered, with a null value, so the asking
  // plugin gets a reply.
  const Case cases[] = {{"cwd", Json(gen_getcwd())}, {"tool", Json("hammer")}, {"nothing", Json()}};
  for (const Case &c : cases) {
    router->send(link, "ForwardedRequestValueOfNameOnPlugin",
                 Json::object({{"requesting_plugin_id", 5}, {"my_plugin_id", 1}, {"name", c.name}}));
    Json answer = router->recv("ValueOfNameOnPluginResponseEvent", link);
    EXPECT_EQ(fieldsOf(answer)["value"].dump(), c.value.dump()) << c.name;
    EXPECT_EQ(fieldsOf(answer)["requesting_plugin_id"].asInt(), 5);
  }
  // Both resolvers above were added with false and do not count, so the one left is the proxy's
  // own.
  EXPECT_EQ(proxy->numAutoSendResolvers(), 1);
}

// ---- Starting a plugin process for the router ------------------------------------------------------

namespace {
// Builds the form in which a list of strings travels in these messages. Environment lists use it
// too, flattened to name, value, name, value.
Json words(std::vector<std::string> w) {
  Json a(Json::Array{});
  for (auto &s : w) a.push(Json(s));
  return Json::object({{"data", a}});
}
}  // namespace

TEST_F(PluginTest, StartPluginRunsTheProgramWithItsDirectoryAndEnvironment) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  std::string sub = dir.file("sub");
  mkdir(sub.c_str(), 0755);
  // One variable starts out set and the other unset, because putting them back differs: the first
  // needs its old value, the second has to disappear.
  gen_putenv("SR_KEPT", "orig");
  plat::environmentRemove("SR_NEW");
  std::string cwdBefore = gen_getcwd();
  std::string script = "pwd > " + dir.file("out") + "; echo \"$SR_NEW|$SR_KEPT\" >> " + dir.file("out");
  // The four "x" are there for the length: a list of six words is refused, as the next test shows,
  // and this one has seven. The shell takes them as parameters that the script ignores. Later
  // pairs win, so the child sees SR_NEW as 4 and SR_KEPT as 3.
  router->send(link, "StartPlugin",
               Json::object({{"args", words({"/bin/sh", "-c", script, "x", "x", "x", "x"})}, {"cookie", 4},
                             {"working_dir", sub},
                             {"envs", words({"SR_NEW", "1", "SR_KEPT", "2", "SR_KEPT", "3", "SR_NEW", "4"})}}));
  int32_t handle = launchedPlugin(proxy);
  ASSERT_GT(handle, 0);
  int status = 0;
  // The handle is the process id. Waiting for the child makes sure that its output is complete
  // before the file is read.
  waitpid(handle, &status, 0);
  EXPECT_EQ(TempDir::read(dir.file("out")), sub + "\n4|3\n");
  // This process keeps its own directory and environment, also for a name
  // the list sets twice; a variable that was unset is unset again.
  EXPECT_EQ(std::string(gen_getcwd()), cwdBefore);
  // Since the list sets the name twice, saving the old value at each setting would bring back "2".
  // Only the value from before the first setting is right.
  EXPECT_STREQ(plat::environmentValue("SR_KEPT"), "orig");
  EXPECT_EQ(plat::environmentValue("SR_NEW"), nullptr);
  EXPECT_TRUE(proxy->forgetLaunchedPlugin(handle));
  EXPECT_FALSE(proxy->forgetLaunchedPlugin(handle));
  // A start that worked is not reported from this link. Only failures are answered with
  // StartPluginEvent here, as the refusals below show.
  for (const std::string &m : router->received(link)) EXPECT_NE(m, "StartPluginEvent");
}

TEST_F(PluginTest, StartPluginRefusals) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  struct Case {
    const char *title;
    Json args;
    Json workingDir;
    const char *error;
  };
  // The first row is one word short of the seven required. The other two have enough words and
  // fail only at the launch, because of the program or the directory.
  const Case cases[] = {
      {"six words", words({"/bin/true", "x", "x", "x", "x", "x"}), Json(),
       "Invalid arguments specified when attempting to launch plugin."},
      {"no such program", words({"/nonexistent/prog", "x", "x", "x", "x", "x", "x"}), Json(), "Unable to launch plugin."},
      {"no such directory", words({"/bin/true", "x", "x", "x", "x", "x", "x"}), Json("/nonexistent/dir"),
       "Unable to launch plugin."},
  };
  for (const Case &c : cases) {
    Json fields = Json::object({{"args", c.args}, {"cookie", 3}});
    // A case without a directory leaves the field out of the message altogether instead of sending
    // a null.
    if (!c.workingDir.isNull()) fields.set("working_dir", c.workingDir);
    router->send(link, "StartPlugin", fields);
    Json event = router->recv("StartPluginEvent", link);
    EXPECT_EQ(fieldsOf(event)["success"].asInt(), 0) << c.title;
    EXPECT_EQ(fieldsOf(event)["error_message"].str(), c.error) << c.title;
    EXPECT_EQ(fieldsOf(event)["cookie"].asInt(), 3);
  }
  // An odd environment list changes nothing.
  plat::environmentRemove("SR_ODD");
  std::string script = "echo \"[$SR_ODD]\" > " + dir.file("odd");
  // Three words do not form pairs, so the whole list is dropped, including the complete pair
  // SR_ODD and 1 at its start. The plugin is started all the same.
  router->send(link, "StartPlugin",
               Json::object({{"args", words({"/bin/sh", "-c", script, "x", "x", "x", "x"})},
                             {"envs", words({"SR_ODD", "1", "SR_X"})}}));
  // The shell creates the file before echo writes to it. The first loop therefore waits for the
  // file and the second for its contents, each with a limit so that a failed launch cannot hang
  // the test.
  for (int i = 0; i < 200 && access(dir.file("odd").c_str(), F_OK) != 0; ++i) pumpOnce(10);
  for (int i = 0; i < 50 && TempDir::read(dir.file("odd")).empty(); ++i) pumpOnce(10);
  EXPECT_EQ(TempDir::read(dir.file("odd")), "[]\n");
  // A name with "=" in it would set the variable before the "=", which no
  // restore by that name could undo: such a name changes nothing.
  plat::environmentRemove("SR_EQ");
  std::string eq = "echo \"[$SR_EQ]\" > " + dir.file("eq");
  router->send(link, "StartPlugin",
               Json::object({{"args", words({"/bin/sh", "-c", eq, "x", "x", "x", "x"})},
                             {"envs", words({"SR_EQ=inner", "v"})}}));
  for (int i = 0; i < 200 && access(dir.file("eq").c_str(), F_OK) != 0; ++i) pumpOnce(10);
  for (int i = 0; i < 50 && TempDir::read(dir.file("eq")).empty(); ++i) pumpOnce(10);
  EXPECT_EQ(TempDir::read(dir.file("eq")), "[]\n");
  // Checks this process as well as the child: the name must not have set SR_EQ here on its way to
  // the launch.
  EXPECT_EQ(plat::environmentValue("SR_EQ"), nullptr);
}

// ---- Forwarded trace records ------------------------------------------------------------------------------

TEST_F(PluginTest, TraceRecordsOfServiceConnectionsGoToTheRouter) {
  startRouter({"--no-registry"});
  LineProcess &provider = startPlugin(launched({"--factory", "ping A"}));
  provider.waitLine("startup 1");
  int link = connectProxy();
  router->recv("RegisterServiceList");
  TestEnd *client = newPingClient();
  bool found = false, accepted = false;
  ASSERT_TRUE(proxy->connectToService("ping A", client, &found, &accepted, nullptr, nullptr, false, false, false,
                                      false, nullptr));
  router->send(link, "StartLogging", Json::object({{"log_full_message", 0}}));
  router->send(link, "StartLogging", Json::object({{"log_full_message", 1}}));  // replaces the first
  for (int i = 0; i < 20; ++i) pumpOnce(5);
  // The ping is the only traffic meant to be forwarded, because it runs over the service
  // connection and not over the router link.
  EXPECT_EQ(ping(client), 1);
  int32_t total = 0;
  proxy->getNumPersistentServices(nullptr, &total);  // router traffic: not forwarded
  router->recv("LogMessageEvent", link);
  for (int i = 0; i < 20; ++i) pumpOnce(5);
  router->command("ping");
  // A record is one line: the time with microseconds, a name with this process's id in
  // parentheses, the Ping protocol with its version, and then SEND or RECV. The id is put in at
  // run time, so records of the provider would not match.
  std::regex prefix(R"(^\d\d:\d\d:\d\d\.\d{6}: [^:]*\()" + std::to_string(getpid()) +
                    R"(\): Ping\(\d+,\d+\): (SEND|RECV)[^\n]*\n$)");
  int forwarded = 0;
  for (const Json &e : router->events()) {
    if (e["event"].str() != "recv" || e["name"].str() != "LogMessageEvent") continue;
    std::string text = fieldsOf(e)["message"].str();
    EXPECT_TRUE(std::regex_match(text, prefix)) << text;
    EXPECT_EQ(text.find("ServiceRouter"), std::string::npos) << text;
    ++forwarded;
  }
  // Without this the loop above would also pass if nothing at all had been forwarded.
  EXPECT_GE(forwarded, 1);
  client->release();
}

TEST_F(PluginTest, ALogDumpWithoutTraceDoesNothing) {
  startRouter({"--no-registry"});
  int link = connectProxy();
  // What start-up sent depends on the factories the process lists; nothing
  // is to follow it.
  router->recv("PersistentService", link);  // the last of start-up
  // Taken after the last start-up message, so that any difference later must come from the two
  // dump requests.
  std::vector<std::string> before = router->received(link);
  router->send(link, "RequestLogDump", Json::object({{"reason", "r"}, {"trace", 0}}));
  router->send(link, "RequestLogDump", Json::object({{"reason", "r"}, {"trace", 1}, {"trace_filename", "f"}}));
  for (int i = 0; i < 20; ++i) pumpOnce(5);
  EXPECT_EQ(router->received(link), before);
}

// ---- The router's order to end ------------------------------------------------------------------------------

TEST_F(PluginTest, ShutdownNowEventEndsThePluginWithCodeZero) {
  startRouter({"--no-registry"});
  LineProcess &plugin = startPlugin(launched({"--factory", "A"}));
  plugin.waitLine("startup 1");
  int link = linkOf(router->waitEvent("plugin"));
  router->recv("PersistentService", link);
  router->send(link, "ShutdownNowEvent", Json::object({{"shutdown_message", "now"}}));
  EXPECT_EQ(plugin.wait(), 0) << stderrOf();
  // The order ends the process while the event is being handled. The loop does not return first,
  // so the line printed after it must be missing although the exit code is 0.
  for (const std::string &l : plugin.lines()) EXPECT_NE(l, "loop ended");
  router->waitEvent([&](const Json &e) { return e["event"].str() == "close" && e["link"].asInt() == link; });
}

TEST_F(PluginTest, TheLoopEndsWhenTheRouterClosesTheLink) {
  startRouter({"--no-registry"});
  LineProcess &plugin = startPlugin(launched({"--factory", "A"}));
  plugin.waitLine("startup 1");
  int link = linkOf(router->waitEvent("plugin"));
  router->command("close", Json::object({{"link", link}}));
  // Unlike the order to end, a closed link lets the loop return normally, so the plugin prints
  // this line and then exits by itself.
  plugin.waitLine("loop ended");
  EXPECT_EQ(plugin.wait(), 0);
}

TEST_F(PluginTest, AnExitWishDisconnectsAndTheRouterDropsThePlugin) {
  startRouter({"--no-registry"});
  LineProcess &plugin = startPlugin(launched({"--factory", "A", "--exit-at-once"}));
  plugin.waitLine("startup 1");
  // The plugin has to ask first: its loop ends only once the router has answered the request by
  // dropping the link. Waiting for the request here keeps this order visible.
  router->recv("RequestServiceRouterDisconnect");
  plugin.waitLine("loop ended");
  EXPECT_EQ(plugin.wait(), 0);
}
