/*
 * Answers the notifier's questions and passes its events on to one transport, keeping no state
 * besides the counted pointer. Null statuses are passed because failures show up through the
 * transport itself, which isDone then reports as disconnected.
 */
#include "shared/stp_transport/stp_socketlistener.h"

#include "shared/stp_transport/stp_transport.h"

STPSocketListener::STPSocketListener(STPTransport *transport) : _transport(transport) {
  _transport->addRef();
  if (IdleNotifier *n = IdleNotifier::getGlobalNotifier()) n->addSocketListener(this);
}

STPSocketListener::~STPSocketListener() {
  // The notifier can be destroyed before this object, so the flag is tested before its pointer is
  // read.
  if (!IdleNotifier::globalNotifierDestroyed) {
    if (IdleNotifier *n = IdleNotifier::globalNotifier) n->removeSocketListener(this);
  }
  // Released last, once the notifier can no longer call in, because this may destroy the
  // transport.
  _transport->release();
}

bool STPSocketListener::isSocketValid() { return !_transport->isDisconnected() && !_transport->isDirect(); }

int STPSocketListener::getSocket() { return _transport->getSocket(); }

bool STPSocketListener::wantsRead() { return _transport->wantsRead(); }

bool STPSocketListener::wantsWrite() { return _transport->hasPendingOutput(); }

bool STPSocketListener::hasBufferedWork() { return _transport->hasBufferedWork(); }

bool STPSocketListener::isDone() { return _transport->isDisconnected(); }

void STPSocketListener::onReadable(int) { _transport->handleRead(nullptr); }

void STPSocketListener::onWritable(int) { _transport->handleWrite(nullptr); }

void STPSocketListener::doBufferedWork() { _transport->processInput(nullptr); }

void STPSocketListener::onDone() {
  if (!IdleNotifier::globalNotifierDestroyed) {
    if (IdleNotifier *n = IdleNotifier::globalNotifier) n->removeSocketListener(this);
  }
}
