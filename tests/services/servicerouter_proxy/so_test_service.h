// A service of the registry tests: a protocol end with one text request,
// "ping", made by a listed factory, and the host's half of the pair.
#pragma once

#include <functional>

#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/so_registry.h"
#include "shared/stp_transport/test_end.h"

namespace h7ftest {

inline const STPMessageEntry kPingRows[] = {{"ping", "| pong:%num% ", 0, STP_ROW_CALL}};
inline const Tables kPingTables{"Ping", "server", kPingRows, 1, kPingRows, 1};

// Listed under "ping service"; its ends answer "ping" with pong:0x1, after
// running onPing when one is set.
class PingFactory : public ServiceFactory {
 public:
  explicit PingFactory(const char *name = "ping service", int max = -1, bool listed = true)
      : ServiceFactory(name, max, listed) {}
  STPSpecClass *createConnection(STPTransport *transport, int localRN, int remoteRN) override {
    if (refuse) return nullptr;
    auto *end = new TestEnd(kPingTables, 2, 1);
    end->setTransport(transport, localRN, remoteRN, 0);
    end->onText = [this](TestEnd *, STPMessage *, STPMessage *reply, int) {
      if (onPing) onPing();
      if (reply) reply->putAsciiInt("pong", 1);
    };
    return end;
  }
  bool refuse = false;
  std::function<void()> onPing;
};

// The host's transport, bound to a service the registry started.
struct HostSide {
  // withNotify false: neither side calls the other after sending, so that
  // output waits until it is collected.
  explicit HostSide(bool withNotify = true) : notify(withNotify) {
    transport = new STPTransport(STPTransport::kBufferSize);
  }
  ~HostSide() { transport->release(); }
  HostSide(const HostSide &) = delete;
  HostSide &operator=(const HostSide &) = delete;

  int start(const char *service, SharedObjectHostCallback callback = nullptr, int argument = 0) {
    DirectPairItems mine = DirectPairItems::of(transport), theirs;
    if (!notify) mine.notify = nullptr;
    int n = SharedObjectServiceRegistry::globalOrCreate()->initializeService(service, mine, &theirs, callback,
                                                                             argument);
    if (!notify) theirs.notify = nullptr;
    if (n > 0) theirs.bind(transport, true);
    return n;
  }

  // Queues a "ping" call for the service (collected by its next read).
  void queuePing() {
    STPMessage *m = transport->newMessage(1, 2, STP_MSG_TEXT, 0, STP_HDR_REPLY_EXPECTED);
    m->putAsciiWord("ping");
    transport->enqueueMessage(m);
    delete m;
  }

  STPTransport *transport;
  bool notify;
};

}  // namespace h7ftest
