// A router client in the test process facing the stand-in router: the
// stand-in in a fresh temporary directory, and a proxy connected to it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"
#include "sr_standin.h"
#include "support/tempdir.h"

namespace h7ftest {

class RouterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (proxy) proxy->release();
    proxy = nullptr;
    router.reset();
  }

  // The stand-in with the given options (its registry in dir).
  StandIn &startRouter(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--tmpdir", dir.path()});
    router.reset(new StandIn(args));
    router->setPump([] { pumpOnce(20); });
    return *router;
  }
  // A new proxy (not the process-wide one) connected and initialised; the
  // stand-in's link of it.
  int connectProxy(bool persistent = false, RetryHandler *rh = nullptr) {
    if (!proxy) proxy = new ServiceRouter_Proxy();
    EXPECT_TRUE(proxy->startupConnect(persistent, "127.0.0.1", router->port, rh));
    // A link of this process (other plugins may be connected).
    return linkOf(router->waitEvent(
        [](const Json &e) { return e["event"].str() == "plugin" && e["pid"].asInt() == getpid(); }));
  }
  // A connected transport to the stand-in, for starts under a retry handler
  // of the test's own.
  STPTransport *rawConnection() {
    STPTransport *t = new STPTransport(STPTransport::kBufferSize);
    STPStatus status;
    t->connect("127.0.0.1", router->port, &status);
    EXPECT_EQ(status.code, 0);
    return t;
  }

 public:
  // One step of the process-wide event loop: the router link and every
  // service connection are read and written.
  static void pumpOnce(int ms) {
    IdleNotifier *n = IdleNotifier::getGlobalNotifier();
    n->notifyIdle(false);
    n->notifyTimers(false);
    n->notifySocketActivity(ms, true, true);
  }
  // The process handle of the first plugin the proxy started for the router
  // (waiting for the StartPlugin to be handled), or -1.
  static int32_t launchedPlugin(ServiceRouter_Proxy *proxy) {
    UTList<int32_t> handles;
    for (int i = 0; i < 200 && handles.empty(); ++i) {
      pumpOnce(10);
      proxy->getLaunchedPluginHandles(&handles);
    }
    int32_t handle = handles.empty() ? -1 : UTList<int32_t>::valueOf(handles.head());
    handles.clear();
    return handle;
  }

 protected:
  static int linkOf(const Json &event) { return static_cast<int>(event["link"].asInt()); }

  TempDir dir;
  std::unique_ptr<StandIn> router;
  ServiceRouter_Proxy *proxy = nullptr;
};

// A trace log that keeps every finished record's text instead of writing it.
class CapturingLog : public STPLog {
 public:
  void write(const char *text) override { records.push_back(text); }
  bool has(const std::string &text) const {
    for (const std::string &r : records)
      if (r == text) return true;
    return false;
  }
  std::vector<std::string> records;
};

// The fields of a received message as the stand-in decoded them.
inline const Json &fieldsOf(const Json &recv) { return recv["fields"]; }

}  // namespace h7ftest
