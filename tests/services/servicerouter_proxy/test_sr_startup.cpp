// Start-up of a plugin process against the stand-in router: what the router
// sees after PluginId (environment, start event, working directory, service
// list, debugging, persistence), and how a router is found (the launching
// router, the registry file of the zone, nothing).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sr_plugin_child.h"

using namespace h7ftest;

namespace {

// The names of the messages a link sent after its PluginId.
std::vector<std::string> afterPluginId(StandIn &router, int link) { return router.received(link); }

// Returns the strings of a logged list field in their logged order. The elements sit under the
// field's "data" key, so callers pass the field itself.
std::vector<std::string> namesOf(const Json &list) {
  std::vector<std::string> out;
  for (const Json &n : list["data"].items()) out.push_back(n.str());
  return out;
}

// The test's own working directory, or an empty string if getcwd fails. The comparison with the
// plugin's SetWorkingDir holds because the plugin process is expected to run in the same directory
// as the test.
std::string currentDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

// One start-up and the messages it must produce. The expected list may not be empty, because the
// test takes its last entry as the message to wait for.
struct SequenceCase {
  const char *title;
  std::vector<std::string> switches;  // the plugin's own switches and extra router options
  bool cookie;                        // -sr_client_start_cookie 7
  std::vector<std::string> expected;  // messages after PluginId, in order
};

class StartupSequence : public PluginTest, public ::testing::WithParamInterface<SequenceCase> {};

// Starts a launched plugin, waits for the last expected message and then compares the whole list,
// so a missing, extra or reordered message fails the case. The field checks that follow run just
// for the cases that contain the message in question.
TEST_P(StartupSequence, MessagesAfterPluginIdInOrder) {
  const SequenceCase &c = GetParam();
  startRouter({"--no-registry"});
  std::vector<std::string> args = launched(c.switches);
  if (c.cookie) args.insert(args.end(), {"-sr_client_start_cookie", "7"});
  LineProcess &plugin = startPlugin(args);
  EXPECT_GE(startedId(plugin.waitLine("startup")), 1);
  int link = linkOf(router->waitEvent("plugin"));
  // Waiting for the last message first matters: the plugin's "startup" line alone does not show
  // that the router has already read everything, and the list could be compared too early.
  router->recv(c.expected.back(), link);
  plugin.writeLine("state");  // one more pass: nothing else is queued behind the last one
  plugin.waitLine("state");
  EXPECT_EQ(afterPluginId(*router, link), c.expected) << c.title;
  // The cookie given on the command line has to come back in the start event, so 7 goes in and 7
  // is expected, together with success 1 and an empty error text.
  if (c.cookie) {
    Json start = router->recv("StartPluginEvent", link);
    EXPECT_EQ(fieldsOf(start)["cookie"].asInt(), 7);
    EXPECT_EQ(fieldsOf(start)["success"].asInt(), 1);
    EXPECT_EQ(fieldsOf(start)["error_message"].str(), "");
    EXPECT_EQ(fieldsOf(router->recv("SetWorkingDir", link))["working_dir"].str(), currentDir());
  }
  if (std::find(c.expected.begin(), c.expected.end(), "DebugPlugin") != c.expected.end()) {
    // Only "-sr_stop_debug" asks for it here: debugging of that plugin ends.
    Json debug = fieldsOf(router->recv("DebugPlugin", link));
    EXPECT_EQ(debug["plugin_name"].str(), "other");
    EXPECT_EQ(debug["do_debug"].asInt(), 0);
  }
}

// Each case changes one condition. Three --env switches give two SetEnvironmentVariable messages
// because B_VAR is set twice; --persistent removes PersistentService from the end; without a
// factory there is no RegisterServiceList, yet the launched plugin still connects and sends
// PersistentService.
INSTANTIATE_TEST_SUITE_P(
    Plugin, StartupSequence,
    ::testing::Values(
        SequenceCase{"launched, no cookie", {"--factory", "A"}, false, {"RegisterServiceList", "PersistentService"}},
        SequenceCase{"launched with a cookie",
                     {"--factory", "A"},
                     true,
                     {"StartPluginEvent", "SetWorkingDir", "RegisterServiceList", "PersistentService"}},
        SequenceCase{"environment queued before the start",
                     {"--env", "B_VAR=2", "--env", "A_VAR=1", "--env", "B_VAR=3", "--factory", "A", "--persistent"},
                     true,
                     {"SetEnvironmentVariable", "SetEnvironmentVariable", "StartPluginEvent", "SetWorkingDir",
                      "RegisterServiceList"}},
        SequenceCase{"stop debugging",
                     {"-sr_stop_debug", "other", "--factory", "A"},
                     false,
                     {"RegisterServiceList", "DebugPlugin", "PersistentService"}},
        SequenceCase{"launched, nothing offered", {}, false, {"PersistentService"}}),
    [](const ::testing::TestParamInfo<SequenceCase> &info) { return "Case" + std::to_string(info.index); });

// Variables are queued as B_VAR=2, A_VAR=1, B_VAR=3 and must arrive as A_VAR=1, then B_VAR=3:
// sorted by name, not by the order of setting, with the later value replacing the earlier.
TEST_F(PluginTest, QueuedVariablesGoOutByNameWithTheirLastValue) {
  startRouter({"--no-registry"});
  LineProcess &plugin =
      startPlugin(launched({"--env", "B_VAR=2", "--env", "A_VAR=1", "--env", "B_VAR=3", "--persistent"}));
  plugin.waitLine("startup 1");
  int link = linkOf(router->waitEvent("plugin"));
  // Two calls with the same name yield two successive messages, so their order here is the order
  // of sending.
  Json first = router->recv("SetEnvironmentVariable", link);
  Json second = router->recv("SetEnvironmentVariable", link);
  EXPECT_EQ(fieldsOf(first)["variable"].str(), "A_VAR");
  EXPECT_EQ(fieldsOf(first)["value"].str(), "1");
  EXPECT_EQ(fieldsOf(second)["variable"].str(), "B_VAR");
  EXPECT_EQ(fieldsOf(second)["value"].str(), "3");
}

// Setting the variable to "0" in the plugin's environment turns queuing off; the same --env switch
// otherwise leads to a SetEnvironmentVariable message.
TEST_F(PluginTest, VariablesAreNotQueuedWithTheSwitchOff) {
  startRouter({"--no-registry"});
  LineProcess &plugin = startPlugin(launched({"--env", "A_VAR=1", "--factory", "A"}),
                                    {{"VXR_KSW_DelaySvcRouterEnvVarPassing", "0"}});
  plugin.waitLine("startup 1");
  int link = linkOf(router->waitEvent("plugin"));
  // PersistentService closes the start-up sequence. Once it is in, a variable sent at start-up
  // would be in the list too, so its absence below means something.
  router->recv("PersistentService", link);
  for (const std::string &name : router->received(link)) EXPECT_NE(name, "SetEnvironmentVariable");
}

// "three" stands between the two factories on the command line but must come last in the list,
// which shows that the order is by kind first and by position second.
TEST_F(PluginTest, ListedFactoriesFirstThenTheOffered) {
  startRouter({"--no-registry"});
  LineProcess &plugin = startPlugin(launched({"--factory", "one", "--offer", "three", "--factory", "two"}));
  plugin.waitLine("startup 1");
  int link = linkOf(router->waitEvent("plugin"));
  Json list = router->recv("RegisterServiceList", link);
  EXPECT_EQ(namesOf(fieldsOf(list)["name_list"]), (std::vector<std::string>{"one", "two", "three"}));
  // One RN per name, in the order of the list.
  Json rns = router->waitEvent([&](const Json &e) {
    return e["event"].str() == "send" && e["name"].str() == "RNBlockReservedEvent" && e["link"].asInt() == link;
  });
  EXPECT_EQ(fieldsOf(rns)["rn_list"]["data"].size(), 3u);
}

// The second RegisterServiceList must carry just the new name. Repeating "one" there would
// register it twice.
TEST_F(PluginTest, AFactoryOfferedLaterIsRegisteredAlone) {
  startRouter({"--no-registry"});
  LineProcess &plugin = startPlugin(launched({"--factory", "one", "--offer-late", "later"}));
  plugin.waitLine("startup 1");
  EXPECT_EQ(plugin.waitLine("offered"), "offered 1");
  int link = linkOf(router->waitEvent("plugin"));
  // The first call takes the start-up list and the second the late one, so these two checks depend
  // on their order.
  EXPECT_EQ(namesOf(fieldsOf(router->recv("RegisterServiceList", link))["name_list"]),
            (std::vector<std::string>{"one"}));
  EXPECT_EQ(namesOf(fieldsOf(router->recv("RegisterServiceList", link))["name_list"]),
            (std::vector<std::string>{"later"}));
}

// Start-up succeeds without a router here: "startup 1 -1" is success with no plugin id, unlike the
// "startup 0 -1" of a failed start.
TEST_F(PluginTest, NothingOfferedAndNotLaunchedMakesNoConnection) {
  startRouter({"--no-registry"});
  LineProcess &plugin = startPlugin({"--no-services"});
  EXPECT_EQ(plugin.waitLine("startup"), "startup 1 -1");
  // A full round trip through the plugin after start-up gives a belated connection the chance to
  // show up before the events are searched.
  plugin.writeLine("state");
  plugin.waitLine("state");
  for (const Json &e : router->events()) EXPECT_NE(e["event"].str(), "connect");
}

// ---- Finding the router ------------------------------------------------------------------------------

TEST_F(PluginTest, TheLaunchingRouterIsUsedWithoutTheRegistry) {
  startRouter();
  router->command("write_registry", Json::object({{"port", 1}}));  // a registry that points nowhere
  LineProcess &plugin = startPlugin(launched({"--factory", "A", "-sr_zone", "z"}));
  EXPECT_GE(startedId(plugin.waitLine("startup")), 1);
}

// Unlike the launched plugins, this one gets no router on its command line and has to find the
// port through the registry file of zone "lab".
TEST_F(PluginTest, ThePublishedRouterOfTheZoneIsJoined) {
  startRouter({"--zone", "lab"});
  LineProcess &plugin = startPlugin({"--factory", "A", "-sr_zone", "lab"});
  EXPECT_GE(startedId(plugin.waitLine("startup")), 1);
  // The plugin held the registry lock from reading the file until its
  // start-up was done.
  EXPECT_TRUE(router->waitEvent("plugin")["lock_held"].asBool());
}

// A way in which the registry fails to name a live router. A pid of -2 is a marker that the test
// replaces by the pid of an ended child; it is not written to the file.
struct RegistryCase {
  const char *title;
  Json registry;  // write_registry arguments; null: no file at all
};

class RegistryWithoutLiveRouter : public PluginTest, public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(RegistryWithoutLiveRouter, CountsAsNoRouter) {
  startRouter({"--zone", "lab"});
  const RegistryCase &c = GetParam();
  if (c.registry.isNull()) {
    router->command("remove_registry");
  } else if (c.registry["pid"].asInt() == -2) {
    // The pid of a child that has ended and been reaped.
    pid_t child = fork();
    // _exit ends the child without running the exit handlers and stream flushes it inherited from
    // the test program.
    if (child == 0) _exit(0);
    int status = 0;
    // Until it is waited for, an ended child keeps its pid as a zombie and can still look like an
    // existing process.
    waitpid(child, &status, 0);
    router->command("write_registry", Json::object({{"pid", static_cast<int>(child)}}));
  } else {
    router->command("write_registry", c.registry);
  }
  LineProcess &plugin = startPlugin({"--factory", "A", "-sr_zone", "lab"});
  EXPECT_EQ(plugin.waitLine("startup"), "startup 0 -1") << c.title;
  EXPECT_EQ(plugin.wait(), 2);
  for (const Json &e : router->events()) EXPECT_NE(e["event"].str(), "connect") << c.title;
  std::string err = stderrOf();
  EXPECT_NE(err.find("A non-IDE application attempts to launch svc_router"), std::string::npos) << err;
  EXPECT_NE(err.find("Unable to launch service router.\n"), std::string::npos) << err;
}

// The last case uses 70000, which is above 65535, the highest TCP port.
INSTANTIATE_TEST_SUITE_P(Plugin, RegistryWithoutLiveRouter,
                         ::testing::Values(RegistryCase{"no file", Json()},
                                           RegistryCase{"pid of a reaped child", Json::object({{"pid", -2}})},
                                           RegistryCase{"no Pid", Json::object({{"omit_pid", true}})},
                                           RegistryCase{"no Port", Json::object({{"omit_port", true}})},
                                           RegistryCase{"port out of range", Json::object({{"port", 70000}})}),
                         [](const ::testing::TestParamInfo<RegistryCase> &info) {
                           return "Case" + std::to_string(info.index);
                         });

// The old registry is deleted even though the start then fails, so the zone is left without a
// registry file.
TEST_F(PluginTest, NewRouterOptionDeletesTheRegistryFirst) {
  startRouter({"--zone", "lab"});
  struct stat st;
  // Without this check the final one would also pass if the file had never existed.
  ASSERT_EQ(stat(router->registry.c_str(), &st), 0);
  LineProcess &plugin = startPlugin({"--factory", "A", "-sr_zone", "lab", "-sr_new"});
  EXPECT_EQ(plugin.waitLine("startup"), "startup 0 -1");
  EXPECT_NE(stat(router->registry.c_str(), &st), 0);
}

// The registry in the shared temporary directory is trusted only when it is
// this user's file and nobody else may change it.
TEST_F(PluginTest, ARegistryFileOfSomeoneElseIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  startRouter({"--zone", "lab"});
  // The test runs as root here, so any other uid makes the file foreign; its content and port stay
  // valid, leaving ownership as the reason for the refusal.
  ASSERT_EQ(chown(router->registry.c_str(), 65534, 65534), 0);
  LineProcess &plugin = startPlugin({"--factory", "A", "-sr_zone", "lab"});
  EXPECT_EQ(plugin.waitLine("startup"), "startup 0 -1");
  plugin.wait();
  EXPECT_NE(stderrOf().find("Ignoring service router file " + router->registry + ": it is not a file of this user"),
            std::string::npos)
      << stderrOf();
}

// The same file is refused with mode 0666 and accepted with 0644, which pins the refusal on the
// write permission of others and not on the content.
TEST_F(PluginTest, ARegistryFileOthersMayWriteIsRefused) {
  startRouter({"--zone", "lab"});
  ASSERT_EQ(chmod(router->registry.c_str(), 0666), 0);
  LineProcess &plugin = startPlugin({"--factory", "A", "-sr_zone", "lab"});
  EXPECT_EQ(plugin.waitLine("startup"), "startup 0 -1");
  ASSERT_EQ(chmod(router->registry.c_str(), 0644), 0);
  LineProcess &again = startPlugin({"--factory", "A", "-sr_zone", "lab"});
  EXPECT_GE(startedId(again.waitLine("startup")), 1);
}

// A live router is published for the zone, yet -sr_private must neither join it nor start another,
// so the start fails with its own message.
TEST_F(PluginTest, PrivateRouterIsNeverLaunched) {
  startRouter({"--zone", "lab"});
  LineProcess &plugin = startPlugin({"--factory", "A", "-sr_zone", "lab", "-sr_private"});
  EXPECT_EQ(plugin.waitLine("startup"), "startup 0 -1");
  plugin.wait();
  for (const Json &e : router->events()) EXPECT_NE(e["event"].str(), "connect");
  EXPECT_NE(stderrOf().find("Unable to launch private service router.\n"), std::string::npos) << stderrOf();
}

// Which options ask for a router of the plugin's own (never launched here)
// and which join the published one; the last of two opposite options counts.
TEST_F(PluginTest, OptionsThatAskForAPrivateRouter) {
  startRouter({"--zone", "lab"});
  std::string log = dir.file("router.log");
  struct Case {
    std::vector<std::string> options;
    bool privateRouter;
  };
  // Each row is tried against the same published router. The two rows with -sr_private and
  // -sr_shared differ just in order and give opposite results.
  const Case cases[] = {
      {{"-sr_debug", "other"}, true},
      {{"-sr_log_router", log}, true},
      {{"-sr_log_all", log}, true},
      {{"-sr_log_router_internal", log}, true},
      {{"-sr_private", "-sr_shared"}, false},
      {{"-sr_shared", "-sr_private"}, true},
      {{"-sr_stop_debug", "other"}, false},
  };
  // Index of the plugin whose error output is read. It has to advance once per started plugin, or
  // a case would be judged by the output of an earlier one.
  size_t i = 0;
  for (const Case &c : cases) {
    std::vector<std::string> args = {"--factory", "A", "-sr_zone", "lab"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    LineProcess &plugin = startPlugin(args);
    std::string line = plugin.waitLine("startup");  // its warnings are written by then
    bool refused = stderrOf(i++).find("Unable to launch private service router.\n") != std::string::npos;
    EXPECT_EQ(refused, c.privateRouter) << c.options[0];
    // The warning and the start must agree: a private request is refused and gets no id, while a
    // shared one joins and gets an id of at least 1.
    EXPECT_EQ(startedId(line) >= 1, !c.privateRouter) << c.options[0] << ": " << line;
  }
}

// For a launched plugin -sr_new conflicts with the router that launched it. The launching router
// wins with a warning, whereas adding --no-launch makes the same options fail the start.
TEST_F(PluginTest, LaunchedWithNewRouterOptionsStillJoinsTheLaunchingRouter) {
  startRouter({"--no-registry"});
  LineProcess &plugin = startPlugin(launched({"--factory", "A", "-sr_new"}));
  EXPECT_GE(startedId(plugin.waitLine("startup")), 1);
  EXPECT_NE(stderrOf().find("Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n"),
            std::string::npos)
      << stderrOf();
  LineProcess &refused = startPlugin(launched({"--factory", "A", "-sr_new", "--no-launch"}));
  EXPECT_EQ(refused.waitLine("startup"), "startup 0 -1");
}
