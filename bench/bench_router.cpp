// One request and its reply between two plugins of the stand-in router
// (tests/peers/svc_router.py): routed through the router, against a direct
// connection between the same two plugins, in the same run. Both plugins
// live in this process, each with its own router link; every wait pumps the
// process's event loop, which serves both links and the direct connection.
#include <benchmark/benchmark.h>

#include <memory>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/sr_ping.h"
#include "services/servicerouter_proxy/sr_standin.h"
#include "shared/libcxxutil/ut_retryhandler.h"

namespace {

struct Plugins {
  Plugins() : router({"--no-registry"}) {
    router.setPump(step);
    provider = new ServiceRouter_Proxy();
    provider->registerServiceFactory(new h7ftest::PingFactory("bench ping", -1, false), nullptr);
    client = new ServiceRouter_Proxy();
    if (!provider->startupConnect(true, "127.0.0.1", router.port, nullptr) ||
        !client->startupConnect(true, "127.0.0.1", router.port, nullptr))
      return;
    router.recv("RegisterServiceList");
    for (int i = 0; i < 20; ++i) step();  // the provider's RN arrives
    routed = connect(false);
    direct = connect(true);
  }
  ~Plugins() {
    for (h7ftest::TestEnd *end : {routed, direct})
      if (end) end->release();
    client->release();
    provider->release();
  }
  static void step() {
    IdleNotifier *n = IdleNotifier::getGlobalNotifier();
    n->notifyIdle(false);
    n->notifyTimers(false);
    n->notifySocketActivity(5, true, true);
  }
  h7ftest::TestEnd *connect(bool directly) {
    h7ftest::TestEnd *end = h7ftest::newPingClient();
    bool found = false, accepted = false;
    if (!client->connectToService("bench ping", end, &found, &accepted, &wait, nullptr, false, false, false, directly,
                                  nullptr)) {
      end->release();
      return nullptr;
    }
    return end;
  }

  h7ftest::StandIn router;
  ServiceRouter_Proxy *provider = nullptr;
  ServiceRouter_Proxy *client = nullptr;
  IdleNotifierRetryHandler wait{10, IdleNotifier::getGlobalNotifier()};
  h7ftest::TestEnd *routed = nullptr;
  h7ftest::TestEnd *direct = nullptr;
};

Plugins *gPlugins = nullptr;  // made by the first benchmark, ended after the last

Plugins &plugins() {
  if (!gPlugins) gPlugins = new Plugins();
  return *gPlugins;
}

void pingOver(benchmark::State &state, h7ftest::TestEnd *end) {
  if (!end) {
    state.SkipWithError("no connection to the ping service");
    return;
  }
  for (auto _ : state) {
    if (h7ftest::ping(end, &plugins().wait) != 1) {
      state.SkipWithError("ping failed");
      break;
    }
  }
}

void BM_RoutedPing(benchmark::State &state) { pingOver(state, plugins().routed); }
void BM_DirectPing(benchmark::State &state) { pingOver(state, plugins().direct); }

BENCHMARK(BM_RoutedPing)->UseRealTime();
BENCHMARK(BM_DirectPing)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  delete gPlugins;  // the router stops with its plugins still connected
  benchmark::Shutdown();
  return 0;
}
