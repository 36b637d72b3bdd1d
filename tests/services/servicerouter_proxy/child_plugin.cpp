// A plugin process for the router tests: it offers ping services, starts the
// process-wide router client with the router options on its command line
// (-connect_servicerouter, -sr_zone, ...), runs Svc_EventLoop, and reports
// what happens as lines on standard output. Commands on standard input
// (one per line) steer it while the loop runs.
//
// Switches (taken out before the rest goes to the router client):
//   --factory NAME     a listed ping factory, made before start-up
//   --offer NAME       an unlisted ping factory offered before start-up
//   --offer-late NAME  the same, offered once the client is started
//   --persistent       a persistent plugin
//   --no-services      start-up is told the process offers no services
//   --no-launch        start-up may not launch a router
//   --env NAME=VALUE   SetEnvironmentVariable before start-up
//   --exit-at-once     the loop may end at once (it asks the router to
//                      disconnect on its first pass)
//   --listen           the router link is a connection the router makes to
//                      a port this plugin listens on ("listening PORT")
// Commands:
//   exit               the loop may end from now on
//   connect NAME [direct]  connect to the service NAME and ping it
//   cwd PLUGIN         ask another plugin for its "cwd"
//   state              report the served connections
//   shutdown TEXT      ask the router to shut down
// Lines:
//   startup RESULT PLUGIN_ID, onConnection NAME, ping NAME, connected ...,
//   pong N, cwd VALUE, state SERVED SEEN CONNECTIONS, listening PORT,
//   loop ended
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/svc_eventloop.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "sr_leak_check.h"
#include "sr_ping.h"

namespace {

void say(const std::string &line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class ReportingFactory : public h7ftest::PingFactory {
 public:
  ReportingFactory(const char *name, bool listed) : PingFactory(name, -1, listed), _name(name) {
    onPing = [this] { say("ping " + _name); };
  }
  void onConnection(STPSpecClass *) override { say("onConnection " + _name); }

 private:
  std::string _name;
};

bool gMayExit = false;
// The factories live to the end of the process, as listed factories do.
std::vector<std::unique_ptr<ReportingFactory>> gFactories;

ReportingFactory *newFactory(const char *name, bool listed) {
  gFactories.emplace_back(new ReportingFactory(name, listed));
  return gFactories.back().get();
}

class Commands : public LoopAction {
 public:
  Commands() : LoopAction(false) { fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK); }
  void run() override {
    char chunk[4096];
    ssize_t n;
    // Without a test at the other end (a plugin the router launched reads
    // /dev/null), there are no commands.
    while (_open && (n = read(0, chunk, sizeof chunk)) > 0) _pending.append(chunk, static_cast<size_t>(n));
    if (_open && n == 0) _open = false;
    size_t nl;
    while ((nl = _pending.find('\n')) != std::string::npos) {
      std::string line = _pending.substr(0, nl);
      _pending.erase(0, nl + 1);
      handle(line);
    }
  }

 private:
  void handle(const std::string &line) {
    std::istringstream in(line);
    std::string verb, arg, extra;
    in >> verb >> arg >> extra;
    ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::global();
    if (verb == "exit") {
      gMayExit = true;
    } else if (verb == "connect" && proxy) {
      h7ftest::TestEnd *client = h7ftest::newPingClient();
      bool found = false, accepted = false;
      char *error = nullptr;
      IdleConnRetryHandler rh(proxy, 10000, 50);
      bool ok = proxy->connectToService(arg.c_str(), client, &found, &accepted, &rh, nullptr, false, false, false,
                                        extra == "direct", &error);
      say("connected " + std::to_string(ok) + " " + std::to_string(found) + " " + std::to_string(accepted) + " " +
          (error ? error : "-"));
      gen_free_hook(error);
      if (ok) say("pong " + std::to_string(h7ftest::ping(client)));
      client->release();
    } else if (verb == "cwd" && proxy) {
      const char *value = proxy->getValueOfNameOnPlugin(std::atoi(arg.c_str()), "cwd", nullptr);
      say(std::string("cwd ") + (value ? value : "(null)"));
    } else if (verb == "state" && proxy) {
      say("state " + std::to_string(proxy->numServedConnections()) + " " +
          std::to_string(proxy->servedConnectionSeen()) + " " + std::to_string(proxy->numConnections()));
    } else if (verb == "shutdown" && proxy) {
      say("shutdown " + std::to_string(proxy->ShutdownNow(arg.c_str())));
    }
  }
  std::string _pending;
  bool _open = true;  // standard input has not ended
};

class ShortSleep : public SleepTime {
 public:
  int32_t getSleepTime() override { return 20; }
};

bool mayExit() { return gMayExit; }

// An end through the exit hook (the router's ShutdownNowEvent) stops giving
// memory back: leaks are looked for first.
gen_exit_fn gRuntimeExit = nullptr;
void checkedExit(int code) {
  h7ftest::checkLeaksBeforeExit();
  gRuntimeExit(code);
}

// Listens on 127.0.0.1 and takes the router's connection as the router link.
STPTransport *acceptRouter() {
  STPStatus status;
  int port = 0;
  int socket = STPTransport::getListenSocket(&port, &status, true);
  if (socket < 0) return nullptr;
  say("listening " + std::to_string(port));
  STPTransport *transport = new STPTransport(STPTransport::kBufferSize);
  transport->listenOnFD(socket, true, nullptr, &status);
  if (status.code != 0) {
    transport->release();
    return nullptr;
  }
  return transport;
}

}  // namespace

int main(int argc, char **argv) {
  gen_init(&argc, argv, 0, 2);
  gRuntimeExit = gen_exit_hook;
  gen_exit_hook = checkedExit;
  std::vector<char *> rest = {argv[0]};
  std::vector<ReportingFactory *> late;
  std::vector<std::pair<std::string, std::string>> env;
  bool persistent = false, hasServices = true, mayLaunch = true, listen = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--factory" && more) {
      newFactory(argv[++i], true);
    } else if (a == "--offer" && more) {
      ReportingFactory *f = newFactory(argv[++i], false);
      if (!ServiceRouter_Proxy::global()) ServiceRouter_Proxy::setGlobal(new ServiceRouter_Proxy());
      ServiceRouter_Proxy::global()->registerServiceFactory(f, nullptr);
    } else if (a == "--offer-late" && more) {
      late.push_back(newFactory(argv[++i], false));
    } else if (a == "--persistent") {
      persistent = true;
    } else if (a == "--no-services") {
      hasServices = false;
    } else if (a == "--no-launch") {
      mayLaunch = false;
    } else if (a == "--env" && more) {
      std::string v = argv[++i];
      size_t eq = v.find('=');
      env.emplace_back(v.substr(0, eq), eq == std::string::npos ? "" : v.substr(eq + 1));
    } else if (a == "--exit-at-once") {
      gMayExit = true;
    } else if (a == "--listen") {
      listen = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int32_t restCount = static_cast<int32_t>(rest.size());
  rest.push_back(nullptr);
  if (!env.empty() && !ServiceRouter_Proxy::global()) ServiceRouter_Proxy::setGlobal(new ServiceRouter_Proxy());
  for (const auto &e : env) ServiceRouter_Proxy::global()->SetEnvironmentVariable(e.first.c_str(), e.second.c_str());

  bool started;
  if (listen) {
    if (!ServiceRouter_Proxy::global()) ServiceRouter_Proxy::setGlobal(new ServiceRouter_Proxy());
    STPTransport *transport = acceptRouter();
    started = transport && ServiceRouter_Proxy::global()->startupOnTransport(persistent, transport, nullptr);
  } else {
    started = startupServiceRouterProxy(persistent, &restCount, rest.data(), false, nullptr, hasServices, mayLaunch);
  }
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::global();
  say("startup " + std::to_string(started) + " " + std::to_string(proxy ? proxy->getPluginId() : -1));
  for (ReportingFactory *f : late) say("offered " + std::to_string(proxy->registerServiceFactory(f, nullptr)));
  if (!started) {
    shutdownServiceRouterProxy(false);
    h7ftest::checkLeaksBeforeExit();
    return 2;
  }

  Commands commands;
  ShortSleep sleep;
  {
    Svc_EventLoop loop;
    loop.addLoopAction(&commands);
    loop.addExitCheck(mayExit);
    loop.setSleepTime(&sleep);
    loop.run();
  }
  say("loop ended");
  shutdownServiceRouterProxy(false);
  h7ftest::checkLeaksBeforeExit();
  return 0;
}
