/*
 * Accepts the peer of a direct connection, keeps a service connection referenced for its death
 * listener, and ends retries once a service connection is down. A waiting peer is noticed either
 * by the event loop, through onReadable, or by a poll in acceptIfWaiting. Both paths let the
 * transport read first and then share acceptPending, which does nothing once the transport has
 * stopped listening.
 */
#include "services/servicerouter_proxy/servicerouter_listeners.h"

#include "platform/plat_poll.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/genout.h"
#include "shared/oskel.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

// ---- DirectConnect_STPSocketListener --------------------------------------------------------

DirectConnect_STPSocketListener::DirectConnect_STPSocketListener(STPTransport *transport, ServiceRouter_Proxy *proxy,
                                                                 STPLog *log)
    : STPSocketListener(transport), _proxy(proxy), _refCount(1), _log(log) {
  if (_proxy) _proxy->addRef();
}

DirectConnect_STPSocketListener::~DirectConnect_STPSocketListener() {
  // Only release brings the count to 0 before deleting, so a plain delete or an object on the
  // stack ends here with a fatal error.
  if (_refCount != 0) gen_fatal(1, "Improper use of reference counting on DirectConnect object.\n");
  if (_proxy) _proxy->release();
}

void DirectConnect_STPSocketListener::release() {
  if (--_refCount <= 0) {
    _refCount = 0;
    delete this;
  }
}

bool DirectConnect_STPSocketListener::acceptPending() {
  if (!_transport->isListening()) return false;
  STPStatus status;
  bool accepted = _transport->tryAccept(true, &status);
  if (_log) {
    _log->logStart(_proxy, 1);
    // Success needs both a zero status and an accepted peer. A failure with code 5 and message "x"
    // is recorded as "Failed to accept direct connection: Error code 5: x."; with code 0 the
    // record stops after "connection".
    if (status.code == 0 && accepted) {
      _log->append("Accepted direct connection.\n");
    } else {
      _log->append("Failed to accept direct connection");
      if (status.code != 0) {
        _log->printf(": Error code %d", status.code);
        if (status.message && *status.message) _log->printf(": %s", status.message);
      }
      _log->append(".\n");
    }
    _log->logEnd(_proxy, 1);
  }
  return accepted;
}

bool DirectConnect_STPSocketListener::acceptIfWaiting() {
  if (!_transport->isListening()) return false;
  plat::WaitFd fd = {_transport->getSocket(), plat::kWaitIn, 0};
  // The zero timeout keeps this from blocking. Readiness without kWaitIn, such as an error alone,
  // does not count as a waiting peer.
  if (plat::waitFds(&fd, 1, 0) <= 0 || !(fd.revents & plat::kWaitIn)) return false;
  // This reference keeps the listener alive if the transport calls drop the others. The result is
  // held in a local because release may delete the object.
  addRef();
  _transport->handleRead(nullptr);
  bool accepted = acceptPending();
  release();
  return accepted;
}

void DirectConnect_STPSocketListener::onReadable(int) {
  addRef();
  _transport->handleRead(nullptr);
  acceptPending();
  release();
}

// ---- ConnectionDiedListener -------------------------------------------------------------------

ConnectionDiedListener::ConnectionDiedListener() : _connection(nullptr) {}

ConnectionDiedListener::ConnectionDiedListener(STPSpecClass *connection) : _connection(connection) {
  if (_connection) _connection->addRef();
}

ConnectionDiedListener::~ConnectionDiedListener() {
  if (_connection) _connection->release();
}

void ConnectionDiedListener::connectionDied(STPSpecClass *) {}

bool ConnectionDiedListener::isOneShot() { return false; }

// ---- ServiceConnRetryHandler -----------------------------------------------------------------------

namespace {
// RetryHandler reads limits above 1000000 as that many milliseconds above it.
int encodedLimit(int32_t limitMs) { return limitMs + 1000000; }
STPTransport *routerTransportOf(ServiceRouter_Proxy *proxy) { return proxy ? proxy->getRouterTransport() : nullptr; }
}  // namespace

// The limit must be above 0: 5000 is passed on as 1005000 and read back as 5000 ms, while 0 would
// give exactly 1000000, which is not above the mark.
ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass *connection, int32_t limitMs, ServiceRouter_Proxy *proxy)
    : STPRetryHandler(routerTransportOf(proxy), encodedLimit(limitMs)), _connection(connection) {}

ServiceConnRetryHandler::ServiceConnRetryHandler(STPSpecClass *connection, int32_t limitMs, STPTransport *transport)
    : STPRetryHandler(transport, encodedLimit(limitMs)), _connection(connection) {}

ServiceConnRetryHandler::~ServiceConnRetryHandler() {}

bool ServiceConnRetryHandler::retryOp() {
  // A down connection ends the retries whatever budget is left; without a connection the budget
  // alone decides. The pointer is not counted, so the connection must outlive the handler's use.
  if (_connection && _connection->isDown()) {
    OSKEL_LogString("retryOp", "bool ServiceConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return STPRetryHandler::retryOp();
}
