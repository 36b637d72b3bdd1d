// Routing of received messages, the delivery rule, transport sync and
// forwarding. Listeners may send, wait and read (and so route further
// messages) before they return: routing reads the transport's lists afresh
// after every call out.
#include <vector>

#include "shared/genout.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"

// ---- Listeners ------------------------------------------------------------------

void STPTransport::addResponseListener(int32_t a, int32_t b, ResponseListener *listener, int32_t type) {
  if (!listener) return;
  _listeners.insert({ListenerKey{a, b, type}, listener});
}

// Drops every registration of the listener, whatever its key. A handler may call this during
// delivery, which is why deliverToAll() works on a copy.
void STPTransport::removeResponseListener(ResponseListener *listener) {
  for (auto it = _listeners.begin(); it != _listeners.end();) {
    if (it->second == listener)
      it = _listeners.erase(it);
    else
      ++it;
  }
}

// Takes over the message: it is deleted here or placed in one of the lists _deferred, _responses
// and _unclaimed. Listeners are found by the exact triple of source, destination and type.
void STPTransport::routeMessage(STPMessage *message) {
  switch (message->type) {
    case STP_MSG_DISCARD:
      delete message;
      return;
    case STP_MSG_SYNC:
      noteSync(message);
      delete message;
      return;
    case STP_MSG_CHANNEL:
      gen_warning("Channels are not supported.");
      delete message;
      return;
    default:
      break;
  }
  ListenerKey key{message->srcRN, message->dstRN, message->type};
  // Determined before any listener runs, because a handler may route further messages and change
  // what is awaited.
  bool isAwaited = message->replyTo != 0 && awaited(message->replyTo);
  int count = static_cast<int>(_listeners.count(key));
  if (count == 1) {
    ResponseListener *listener = _listeners.find(key)->second;
    // A lone listener may refuse, which parks the message in _deferred and ends the routing. The
    // second argument is false for an awaited reply, since that message is still needed afterwards
    // for the waiter.
    if (!listener->handleMessage(message, !isAwaited)) {
      _deferred.pushBackValue(message);
      return;
    }
  } else if (count > 1) {
    deliverToAll(count, key, message, false);
  }
  // An awaited reply is kept even after listeners have seen it, because the waiter takes it from
  // _responses. Otherwise only messages without a listener are kept, and replyTo selects the list.
  if (count == 0 || isAwaited) {
    if (message->replyTo != 0)
      _responses.pushBackValue(message);
    else
      _unclaimed.pushBackValue(message);
  } else {
    delete message;
  }
}

// Handlers may add or remove listeners, which could invalidate an iterator held across the call.
// The pointers are therefore copied first, and each is looked up again before it is used; one
// added meanwhile is not called in this round.
void STPTransport::deliverToAll(int count, const ListenerKey &key, STPMessage *message, bool exclusive) {
  std::vector<ResponseListener *> copied;
  copied.reserve(static_cast<size_t>(count));
  auto range = _listeners.equal_range(key);
  for (auto it = range.first; it != range.second && static_cast<int>(copied.size()) < count; ++it)
    copied.push_back(it->second);
  for (ResponseListener *listener : copied) {
    // A listener removed by an earlier handler is skipped.
    bool registered = false;
    auto now = _listeners.equal_range(key);
    for (auto it = now.first; it != now.second; ++it) registered = registered || it->second == listener;
    if (registered) listener->handleMessage(message, exclusive);
  }
}

// ---- The delivery rule ------------------------------------------------------------

bool STPTransport::canDeliver(STPMessage *message) {
  // The order of the tests is the rule: a blocking write holds back everything, while outside any
  // message handling everything else passes. Inside a handler, replies pass next.
  if (getBlockingWriteDepth() > 0) return false;
  if (getMessageDepth() == 0) return true;
  if (message->replyTo != 0) return true;
  uint16_t depth = static_cast<uint16_t>(message->depth);
  // A reply still queued from the same source at the same depth goes first. This test precedes the
  // any-time flag, so even such messages wait for it.
  for (UTListNode *n = _responses.head(); n; n = n->next) {
    STPMessage *r = UTList<STPMessage *>::valueOf(n);
    if (r->srcRN == message->srcRN && static_cast<uint16_t>(r->depth) == depth) return false;
  }
  if (message->flags & STP_HDR_ANY_TIME) return true;
  if (!(message->flags & STP_HDR_NON_REENTRANT) && getStrictWaitCount() == 0) return true;
  if (callContextStackEmpty()) return false;
  STPCallContext *top = currentCallContext();
  uint32_t originator = static_cast<uint32_t>(message->originator);
  // A restricted message passes only if it belongs to the call chain now being handled and lies
  // deeper in it. The originator is compared in halves: 0x00030005 needs high 3 and low 5.
  return top->originatorHigh == (originator >> 16) && top->originatorLow == (originator & 0xFFFF) &&
         top->depth < depth;
}

void STPTransport::dropResponses() {
  freeMessages(&_responses);
  _awaited.clear();
}

// ---- Transport sync -----------------------------------------------------------------

void STPTransport::sendSync(int32_t srcRN, int32_t dstRN) {
  STPMessage *m = newMessage(srcRN, dstRN, STP_MSG_SYNC, 0, 0);
  enqueueMessage(m);
  delete m;
}

void STPTransport::noteSync(STPMessage *message) { _syncs.pushBackValue({message->srcRN, message->dstRN}); }

// Removes just the first matching pair, so a second sync between the same two numbers remains for
// a later wait.
bool STPTransport::takeSync(int32_t a, int32_t b) {
  for (UTListNode *n = _syncs.head(); n; n = n->next) {
    STPSyncPair pair = UTList<STPSyncPair>::valueOf(n);
    if (pair.srcRN == a && pair.dstRN == b) {
      _syncs.erase(n);
      return true;
    }
  }
  return false;
}

void STPTransport::awaitSync(int32_t srcRN, int32_t dstRN, RetryHandler *rh, STPStatus *status) {
  // An error left from earlier would end the loop below on its first test.
  _status->setOk();
  sendSync(srcRN, dstRN);
  if (rh) rh->beginOp();
  bool got = false;
  for (;;) {
    // Success needs both the peer's sync and an empty output queue, so this end's own sync has
    // been written out as well.
    if (!_status->isOk() || (!hasPendingOutput() && got)) break;
    if (rh) {
      if (!rh->retryOp()) {
        _status->set(7, "[awaitSync]: reached timeout while waiting to receive sync packet");
        break;
      }
      rh->waitForRetry();
    } else {
      serviceOnce(10000, nullptr);
    }
    // The peer's sync carries the two numbers the other way round.
    got = got || takeSync(dstRN, srcRN);
  }
  if (rh) rh->endOp();
  copyStatus(status);
}

// ---- Forwarding -----------------------------------------------------------------------

void STPTransport::forwardPacket(STPTransport *target, int32_t hdrLen, int32_t bodyLen) {
  // The length is rounded up to a multiple of 4: 13 bytes give 16, and 16 stay 16. The sum is
  // formed in 64 bits so that two large lengths cannot overflow.
  int64_t n = static_cast<int64_t>(hdrLen) + bodyLen, p = (n + 3) & ~int64_t(3);
  target->queueOutput(_input.storage + _input.start, n, p);
  // The two sets mirror each other, one entry on each transport, and have to be changed together.
  if (target->_output.length > kForwardLimit) {
    _forwarding_blocked_by_set.insert(static_cast<void *>(target));
    target->_forwarding_blocking_set.insert(static_cast<void *>(this));
  }
  // The input advances by the padded length, so it next points behind the padding. This must
  // follow queueOutput(), which reads from the old start.
  _input.start += static_cast<int32_t>(p);
  _input.length -= static_cast<int32_t>(p);
}
