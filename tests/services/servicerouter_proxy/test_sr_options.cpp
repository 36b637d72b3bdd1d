// The router client's options: one table of argument vectors (what stays in
// the vector, what the proxy then holds, the warnings), the recognisers, and
// the options that reach the router at initialisation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/indgen.h"
#include "shared/indgensys_host.h"
#include "sr_fixture.h"
#include "support/argv.h"
#include "support/message_capture.h"

using namespace h7ftest;

namespace {

// An argument vector with the count the option parser takes and shortens.
struct OptionArgs : Argv {
  // The count is taken from the base's texts, which are complete by then because the base is
  // constructed first. The parser gets its address and lowers it as it removes options.
  explicit OptionArgs(const std::vector<std::string> &words)
      : Argv(words), argc(static_cast<int32_t>(texts.size())) {}
  // Reads only up to the shortened count, so pointers that the parser left behind it are not seen.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < argc; ++i) out.push_back(ptrs[i]);
    return out;
  }
  int32_t argc;
};

// The parser appends the name of the refused option as it was given, so the expected warnings are
// built from this prefix and that name.
const char *kWarningPrefix = "Not legal to specify multiple types of servicerouter logging. Ignoring ";

struct OptionCase {
  const char *title;
  std::vector<std::string> argv;
  std::vector<std::string> left;
  std::string warnings;  // MessageCapture::joined()
  std::function<void(ServiceRouter_Proxy *)> check;
};

// Tells "no location" from "a location without a host" by two different texts. Either can be
// compared and printed, where a null pointer would break the std::string.
std::string hostOf(ServiceRouter_Proxy *p, int32_t *port) {
  char *host = nullptr;
  if (!p->getLocation(&host, port, nullptr)) return "(none)";
  return host ? host : "(null)";
}

}  // namespace

class ServiceRouterOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ServiceRouterOptions, TakenOutOfTheVector) {
  const OptionCase &c = GetParam();
  ServiceRouter_Proxy *proxy = new ServiceRouter_Proxy();
  OptionArgs argv(c.argv);
  {
    // The capture covers the parse alone and ends before the checks run, so whatever they report
    // does not count as a warning of the options.
    MessageCapture capture;
    proxy->parseOptions(&argv.argc, argv.get());
    EXPECT_EQ(capture.joined(), c.warnings) << c.title;
  }
  EXPECT_EQ(argv.left(), c.left) << c.title;
  // The shortened vector must still end in a null pointer, as argv does. For "prog -sr_zone lab
  // file" the count goes from 4 to 2 and entry 2 has to be null.
  EXPECT_EQ(argv.ptrs[argv.argc], nullptr) << c.title;
  if (c.check) c.check(proxy);
  proxy->release();
}

INSTANTIATE_TEST_SUITE_P(
    Options, ServiceRouterOptions,
    ::testing::Values(
        OptionCase{"a zone and a file",
                   {"prog", "-sr_zone", "lab", "file"},
                   {"prog", "file"},
                   "",
                   [](ServiceRouter_Proxy *p) { EXPECT_STREQ(p->getZone(), "lab"); }},
        OptionCase{"an option without its value stays",
                   {"prog", "-sr_zone"},
                   {"prog", "-sr_zone"},
                   "",
                   [](ServiceRouter_Proxy *p) { EXPECT_EQ(p->getZone(), nullptr); }},
        OptionCase{"the first logging option counts",
                   {"prog", "-sr_log", "-", "-sr_log_all", "f", "x"},
                   {"prog", "x"},
                   std::string("W:") + kWarningPrefix + "-sr_log_all\n",
                   [](ServiceRouter_Proxy *p) { EXPECT_NE(dynamic_cast<TimestampedSTPStdErrLog *>(p->getLog()), nullptr); }},
        OptionCase{"a second -sr_log is refused with its own name",
                   {"prog", "-sr_log_router", "f", "-sr_log", "-"},
                   {"prog"},
                   std::string("W:") + kWarningPrefix + "-sr_log\n",
                   [](ServiceRouter_Proxy *p) { EXPECT_EQ(p->getLog(), nullptr); }},
        OptionCase{"-sr_log_full_message needs a following argument",
                   {"prog", "-sr_log_full_message"},
                   {"prog", "-sr_log_full_message"},
                   "",
                   nullptr},
        OptionCase{"-sr_log_full_message is removed alone", {"prog", "-sr_log_full_message", "a"}, {"prog", "a"}, "", nullptr},
        OptionCase{"a hexadecimal port",
                   {"prog", "-connect_servicerouter", "0x10"},
                   {"prog"},
                   "",
                   [](ServiceRouter_Proxy *p) { EXPECT_TRUE(p->isLaunchedByRouter()); }},
        OptionCase{"host and an octal port answer the location without asking",
                   {"prog", "-sr_connect_servicerouter_host", "h1", "-sr_connect_servicerouter_port", "010"},
                   {"prog"},
                   "",
                   [](ServiceRouter_Proxy *p) {
                     // The leading zero makes "010" octal, so the port is 8 and not 10. No router
                     // is connected in this case, so the answer can only come from the options.
                     int32_t port = 0;
                     EXPECT_EQ(hostOf(p, &port), "h1");
                     EXPECT_EQ(port, 8);
                     p->LocationEvent("other", 99);  // the option's host stays
                     EXPECT_EQ(hostOf(p, &port), "h1");
                   }},
        OptionCase{"a value given twice replaces the first",
                   {"prog", "-sr_zone", "a", "-sr_zone", "b", "-sr_dir", "rel"},
                   {"prog"},
                   "",
                   [](ServiceRouter_Proxy *p) {
                     EXPECT_STREQ(p->getZone(), "b");
                     // A relative directory is made absolute against the current one while the
                     // options are taken, so "rel" comes back as the working directory followed by
                     // "/rel".
                     EXPECT_EQ(std::string(p->getSrDir()), std::string(gen_getcwd()) + "/rel");
                   }},
        OptionCase{"argv[0] is never looked at", {"-sr_new", "-sr_new", "x"}, {"-sr_new", "x"}, "", nullptr},
        OptionCase{"flags and words", {"prog", "-sr_shared", "-sr_reuse", "-sr_debug_startup"}, {"prog"},
                   "W:Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup is "
                   "passed.",
                   nullptr},
        OptionCase{"debugger without -sr_debug",
                   {"prog", "-sr_debugger", "gdb", "-sr_debugger_opts", "-q"},
                   {"prog"},
                   "W:Must specify -sr_debug for -sr_debugger to have meaning.\n"
                   "W:Must specify -sr_debug for -sr_debugger_opts to have meaning.",
                   nullptr},
        OptionCase{"start-up debugger without -sr_debug_startup",
                   {"prog", "-sr_debug_debugger", "gdb"},
                   {"prog"},
                   "W:Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts.",
                   nullptr}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return "Case" + std::to_string(info.index); });

TEST(ServiceRouterOptionRecognisers, TableOfCases) {
  struct Case {
    std::vector<std::string> argv;
    int32_t i;
    bool option;
    int32_t count;
  };
  // The count covers the option and its value: 1 for -sr_new, 2 for "-sr_zone z".
  // -sr_log_full_message must have a word after it but does not take it, so it stays at 1. In the
  // last row the index equals the length and there is nothing to recognise.
  const Case cases[] = {
      {{"p", "-sr_new"}, 1, true, 1},           {{"p", "-sr_zone"}, 1, false, -7},
      {{"p", "-sr_zone", "z"}, 1, true, 2},     {{"p", "-sr_log_full_message"}, 1, false, -7},
      {{"p", "-sr_log_full_message", "x"}, 1, true, 1}, {{"p", "-other"}, 1, false, -7},
      {{"p", "-sr_new"}, 2, false, -7},
  };
  for (const Case &c : cases) {
    OptionArgs argv(c.argv);
    // A value that the recogniser would not give as a count, so finding it afterwards shows that a
    // refused word leaves the caller's count alone.
    int32_t count = -7;
    // The label falls back to word 1 when the index lies behind the vector, which would otherwise
    // be read out of range.
    EXPECT_EQ(isServiceRouterOption(argv.argc, argv.get(), c.i, &count), c.option) << c.argv[c.i < 2 ? c.i : 1];
    EXPECT_EQ(count, c.count);
  }
  // An empty vector may be null, and so may the pointer for the count.
  EXPECT_FALSE(isServiceRouterOption(0, nullptr, 0, nullptr));
  OptionArgs last({"p", "x", "-connect_servicerouter"});
  // In last place the option has no value behind it and so does not count as given. The host form
  // below has its value and is enough by itself.
  EXPECT_FALSE(hasConnectServiceRouterOption(last.argc, last.get()));
  OptionArgs valued({"p", "-sr_connect_servicerouter_host", "h"});
  EXPECT_TRUE(hasConnectServiceRouterOption(valued.argc, valued.get()));
}

// What the options say reaches the router when the connection is initialised.
TEST_F(RouterTest, OptionsReachTheRouter) {
  startRouter({"--no-registry"});
  // Made here rather than by connectProxy, because the options must be parsed before the
  // connection is initialised: that is when they are sent.
  proxy = new ServiceRouter_Proxy();
  std::string log = dir.file("proxy.log");
  OptionArgs argv({"prog", "-sr_debug", "dbg", "-sr_debugger", "gdb", "-sr_debugger_opts", "-q", "-sr_debug_format",
             "a  b", "-sr_client_start_cookie", "0x10", "-sr_log", log});
  proxy->parseOptions(&argv.argc, argv.get());
  int link = connectProxy(true);
  Json start = router->recv("StartPluginEvent", link);
  // The cookie was given as "0x10", and the hexadecimal prefix is honoured, hence 16.
  EXPECT_EQ(fieldsOf(start)["cookie"].asInt(), 16);
  Json debug = router->recv("DebugPlugin", link);
  // Compared as a whole, so a missing or additional field fails too. The two spaces in "a  b"
  // enclose an empty word, which is kept, and the format therefore has three entries.
  EXPECT_EQ(fieldsOf(debug).dump(),
            Json::object({{"plugin_name", "dbg"}, {"do_debug", 1}, {"debugger", "gdb"}, {"debugger_opts", "-q"},
                          {"debug_format", Json::object({{"count", 3}, {"data", Json::array({"a", "", "b"})}})}})
                .dump());
  EXPECT_TRUE(proxy->debugPluginWithFormat("other", false));
  EXPECT_EQ(fieldsOf(router->recv("DebugPlugin", link))["plugin_name"].str(), "other");
  // The router link traces into the "-sr_log" file (closed with the proxy),
  // each record timestamped.
  proxy->release();
  // The object has been released, so the fixture must not be left with a pointer to it. Releasing
  // it first also completes the log file that is read next.
  proxy = nullptr;
  std::string text = TempDir::read(log);
  EXPECT_NE(text.find(": SEND: StartPluginEvent: cookie:0x10, success:0x1, error_message:\"\"\n"), std::string::npos)
      << text;
}

// A port beyond the TCP range is no port: it would wrap to another one (here
// the stand-in's own).
TEST_F(RouterTest, APortBeyondTheTcpRangeConnectsNowhere) {
  startRouter({"--no-registry"});
  proxy = new ServiceRouter_Proxy();
  // Cut to 16 bits this would be the real port again: 5000 + 65536 = 70536, which wraps to 5000. A
  // connection that succeeds would thus show a missing range check.
  OptionArgs argv({"prog", "-connect_servicerouter", std::to_string(router->port + 65536)});
  proxy->parseOptions(&argv.argc, argv.get());
  MessageCapture capture;
  EXPECT_FALSE(proxy->connectOrLaunch(nullptr));
  EXPECT_EQ(capture.joined(), "E:Unable to connect to ServiceRouter who launched us.\n");
  // The same wrap from below: 5000 - 65536 = -60536 also has 5000 in its low 16 bits, so negative
  // ports have to be refused as well.
  EXPECT_FALSE(proxy->startupConnect(false, "127.0.0.1", router->port - 65536, nullptr));
  EXPECT_FALSE(proxy->isConnected());
}
