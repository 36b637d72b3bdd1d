#include "services/servicerouter_proxy/so_retryhandler.h"

#include "shared/libcxxutil/ut_idle.h"
#include "shared/oskel.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

SharedObjectRetryHandler::SharedObjectRetryHandler(STPSpecClass *end)
    : STPRetryHandler(end ? end->getTransport() : nullptr), _end(end), _progress(true), _idlePasses(0) {}

SharedObjectRetryHandler::~SharedObjectRetryHandler() = default;

// The end may be attached to another transport after the handler was made.
void SharedObjectRetryHandler::follow() { _transport = _end ? _end->getTransport() : nullptr; }

void SharedObjectRetryHandler::beginOp() {
  follow();
  _progress = true;
  STPRetryHandler::beginOp();
}

bool SharedObjectRetryHandler::retryOp() {
  follow();
  if (!STPRetryHandler::retryOp()) return false;
  if (_transport->isDirect() && !_progress) {
    ++_idlePasses;
    OSKEL_LogString("retryOp", "bool SharedObjectRetryHandler::retryOp(): Peer returned without answering");
    return false;
  }
  return true;
}

void SharedObjectRetryHandler::waitForRetry() {
  follow();
  STPTransport *t = _transport;
  if (!t || !t->isDirect()) {
    STPRetryHandler::waitForRetry();
    _progress = true;
    return;
  }
  t->addRef();
  _progress = t->wantsRead();
  t->handleRead(nullptr);
  if (!_progress) {
    // The peer's other way in: its host callback, called from the notifier's
    // socket pass by a loaded service's listener.
    if (IdleNotifier *notifier = IdleNotifier::getGlobalNotifier()) notifier->notifySocketActivity(0, true, true);
    if (t->wantsRead()) {
      _progress = true;
      t->handleRead(nullptr);
    }
  }
  t->release();
}
