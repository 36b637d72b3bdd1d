// Sending and receiving: queuing packets, writing them in bounded chunks,
// waiting for a write or a reply, reading and cutting packets out of the
// input. Deliveries run inside processInput and may send, wait and read again
// on this transport, so every loop here reads the buffer fields afresh after
// each call out and keeps no pointer into the buffers across one.
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/plat_socket.h"
#include "shared/gen_switch.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_socket_errors.h"
#include "shared/stp_transport/stp_transport.h"

// Deliveries take a reference on their transport, so that a handler that
// drops the last other one does not destroy it under the loop.
KSWITCH_DEFINE(RefTransportForDeliver, true);

namespace {

constexpr int32_t kImmediateWrite = 0x10000;   // enqueue writes at once beyond this much output
constexpr int32_t kLargestSend = 0x100000;     // at most this much to one send
constexpr int32_t kIdleBufferLimit = 0x400080; // an emptied buffer larger than this shrinks to it
constexpr int32_t kReadHeadroom = 1024;        // grow before a read leaving less free space
constexpr int32_t kBufferedWorkMin = 40;       // unprocessed input worth a pass without waiting

int64_t roundUp4(int64_t n) { return (n + 3) & ~int64_t(3); }

int32_t loadWord(const char *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(wireToHost32(static_cast<uint32_t>(v)));
}

// The originator word of a context: its two halves joined again.
int32_t originatorOf(const STPCallContext *c) {
  return static_cast<int32_t>(static_cast<uint32_t>(c->originatorHigh) << 16 | c->originatorLow);
}

// A socket call that did nothing this time and may be tried on the next pass.
bool transient(int wsa) { return wsa == plat::kWsaWouldBlock || wsa == 10004; }

}  // namespace

void STPTransport::moveStorage(STPTransportBuffer *b, int64_t capacity) {
  char *storage = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(capacity), 1));
  if (b->length > 0) std::memcpy(storage, b->storage + b->start, static_cast<size_t>(b->length));
  gen_free_hook(b->storage);
  b->storage = storage;
  b->capacity = static_cast<int32_t>(capacity);
  b->start = 0;
}

// ---- Messages ----------------------------------------------------------------

STPMessage *STPTransport::newMessage(int32_t srcRN, int32_t dstRN, int32_t type, int32_t id, uint32_t flags) {
  STPCallContext *c = newCallChainContext();
  return new STPMessage(srcRN, dstRN, type, id, 0, flags, originatorOf(c), static_cast<int32_t>(c->depth) + 1);
}

STPMessage *STPTransport::newReply(int32_t srcRN, int32_t dstRN, int32_t replyTo, uint32_t flags) {
  STPCallContext *c = currentCallContext();
  return new STPMessage(srcRN, dstRN, STP_MSG_REPLY, -1, replyTo, flags, originatorOf(c), c->depth);
}

// ---- Sending -------------------------------------------------------------------

void STPTransport::growOutput(int64_t more) {
  int64_t capacity = static_cast<int64_t>(_output.length) + (_output.length > more ? _output.length : more);
  if (capacity > INT_MAX) OUT_OF_MEM(static_cast<uint64_t>(capacity));
  moveStorage(&_output, capacity);
}

void STPTransport::queueOutput(const char *bytes, int64_t n, int64_t p) {
  if (static_cast<int64_t>(_output.start) + _output.length + p > _output.capacity) growOutput(p);
  char *to = _output.storage + _output.start + _output.length;
  std::memcpy(to, bytes, static_cast<size_t>(n));
  std::memset(to + n, 0, static_cast<size_t>(p - n));
  _output.length += static_cast<int32_t>(p);
}

int32_t STPTransport::enqueueMessage(STPMessage *message) {
  if (message->type == STP_MSG_INVALID) {
    _status->set(3, "[enqueueMessage]: invalid message header");
    return 0;
  }
  uint32_t next = static_cast<uint32_t>(_sequence) + 1;
  if (next == 0) next = 1;
  _sequence = static_cast<int32_t>(next);
  message->finalize(_sequence);
  int h, b;
  const char *bytes = reinterpret_cast<const char *>(message->getBytes(&h, &b));
  int64_t n = static_cast<int64_t>(h) + b, p = roundUp4(n);
  _sentAny = true;
  _lastType = message->type;
  _lastId = message->id;
  if (_connected && !_direct && _output.length == 0 && p > kImmediateWrite) {
    // The immediate write of a large packet with nothing queued before it
    // goes straight from the message; only what the socket does not take
    // is queued, saving a copy of the whole packet.
    int64_t taken = writeSome(bytes, static_cast<size_t>(n < kLargestSend ? n : kLargestSend));
    if (taken < 0) return _sequence;  // failed: the transport is closed
    bytes += taken;
    n -= taken;
    p -= taken;
    releaseBlockedSources();
    if (p == 0) return _sequence;
  }
  queueOutput(bytes, n, p);
  if (_connected && !_direct && _output.length > kImmediateWrite) handleWrite(nullptr);
  return _sequence;
}

int32_t STPTransport::sendMessage(STPMessage *message, RetryHandler *rh, STPStatus *status) {
  // Nothing goes into the buffers of a closed connection, whose status keeps
  // saying why it ended: the bytes would reach whoever connects next.
  if (!_connected) {
    copyStatus(status);
    return 0;
  }
  int32_t s = enqueueMessage(message);
  if (s == 0) {
    copyStatus(status);
    return 0;
  }
  incrementMessageDepth();
  pushCallContext(message->originator, message->depth, message->flags);
  // A code left by an earlier operation (a reply wait that ran out) is not
  // this send's result; a failed immediate write has closed the transport
  // and keeps its code.
  if (_connected) _status->setOk();
  if (_direct && _peerNotify) {
    _peerNotify(_peerNotifyId);
  } else {
    raiseBlockingWriteDepth();
    handleWrite(nullptr);
    if (!_status->isOk()) {
      s = 0;
    } else if (hasPendingOutput()) {
      if (rh) {
        rh->beginOp();
        do {
          rh->waitForRetry();
        } while (_status->isOk() && hasPendingOutput() && rh->retryOp());
        rh->endOp();
      } else {
        do {
          serviceOnce(10000, nullptr);
        } while (_status->isOk() && hasPendingOutput());
      }
      if (!_status->isOk()) {
        s = 0;  // the write failed while waiting
      } else if (hasPendingOutput()) {
        _status->set(7, "[sendMessage]: reached timeout while waiting to send message");
        s = 0;
      }
    }
    lowerBlockingWriteDepth();
  }
  if (s == 0 || (message->flags & STP_HDR_ONE_WAY)) {
    decrementMessageDepth();
    popCallContext();
  }
  copyStatus(status);
  return s;
}

int32_t STPTransport::sendMessageNoWait(STPMessage *message, int tries, STPStatus *status) {
  if (!_connected) {  // as in sendMessage
    copyStatus(status);
    return 0;
  }
  _status->setOk();
  int32_t s = enqueueMessage(message);
  if (_direct && _peerNotify) {
    _peerNotify(_peerNotifyId);
  } else {
    raiseBlockingWriteDepth();
    for (int i = 0; i < tries && _status->isOk(); ++i) {
      handleWrite(nullptr);
      if (!hasPendingOutput()) break;
    }
    lowerBlockingWriteDepth();
  }
  copyStatus(status);
  return s;
}

int64_t STPTransport::writeSome(const char *bytes, size_t n) {
  long k = plat::sendNoSignal(_socket, bytes, n);
  if (k > 0) {
    _status->setOk();
    return k;
  }
  if (k == 0) {
    fail(5, "[handleWrite]: peer has closed connection");
    return -1;
  }
  int wsa = plat::wsaErrorFromErrno(errno);
  if (transient(wsa)) return 0;
  fail(1, writeErrorText(wsa));
  return -1;
}

void STPTransport::releaseBlockedSources() {
  if (_output.length < kForwardLimit && !_forwarding_blocking_set.empty()) unblockSources();
}

void STPTransport::unblockSources() {
  for (auto *n = _forwarding_blocking_set.first(); n != _forwarding_blocking_set.end(); n = n->next)
    static_cast<STPTransport *>(n->key)->_forwarding_blocked_by_set.eraseKey(static_cast<void *>(this));
  _forwarding_blocking_set.clear();
}

void STPTransport::handleWrite(STPStatus *status) {
  if (_connected && !_direct && _output.length > 0) {
    size_t n = static_cast<size_t>(_output.length < kLargestSend ? _output.length : kLargestSend);
    int64_t k = writeSome(_output.storage + _output.start, n);
    if (k == _output.length) {
      _output.start = _output.length = 0;
      if (_output.capacity > kIdleBufferLimit) freshStorage(&_output, kIdleBufferLimit);
    } else if (k > 0) {
      _output.start += static_cast<int32_t>(k);
      _output.length -= static_cast<int32_t>(k);
    }
  }
  releaseBlockedSources();
  copyStatus(status);
}

bool STPTransport::hasPendingOutput() const { return !_direct && _connected && _output.length > 0; }

bool STPTransport::hasOutput() const { return _connected && _output.length > 0; }

// ---- Replies ---------------------------------------------------------------------

STPMessage *STPTransport::takeResponse(int32_t seq) {
  for (UTListNode *n = _responses.head(); n; n = n->next) {
    STPMessage *m = UTList<STPMessage *>::valueOf(n);
    if (m->replyTo == seq) {
      _responses.erase(n);
      return m;
    }
  }
  return nullptr;
}

STPMessage *STPTransport::awaitResponse(int32_t seq, RetryHandler *rh, RetryCondition *condition,
                                        STPStatus *status) {
  _status->setOk();
  STPMessage *r = takeResponse(seq);
  if (!r) {
    bool strict = (currentCallContext()->flags & STP_HDR_STRICT_WAIT) != 0;
    if (strict) raiseStrictWaitCount();
    _awaited.insert(seq);
    if (rh && condition) rh->installCondition(condition);
    if (rh) rh->beginOp();
    for (;;) {
      if (rh)
        rh->waitForRetry();
      else
        serviceOnce(10000, nullptr);
      if (_status->isOk()) r = takeResponse(seq);
      if (!_status->isOk() || r || isDisconnected() || (rh && !rh->retryOp())) break;
    }
    if (rh) rh->endOp();
    _awaited.eraseKey(seq);
    if (rh && condition) rh->uninstallCondition(condition);
    if (strict) lowerStrictWaitCount();
  }
  if (!r && _status->isOk()) {
    if (isDisconnected())
      _status->set(5, "[awaitResponse]: connection closed while waiting to receive response");
    else
      _status->set(7, "[awaitResponse]: reached timeout while waiting to receive response");
  }
  decrementMessageDepth();
  popCallContext();
  copyStatus(status);
  return r;
}

bool STPTransport::redeliverUnclaimed(int32_t srcRN, int32_t dstRN, int32_t type) {
  for (UTListNode *n = _unclaimed.head(); n; n = n->next) {
    STPMessage *m = UTList<STPMessage *>::valueOf(n);
    if (m->srcRN == srcRN && m->dstRN == dstRN && m->type == type) {
      _unclaimed.erase(n);
      routeMessage(m);
      return true;
    }
  }
  return false;
}

// ---- Receiving -------------------------------------------------------------------

void STPTransport::handleRead(STPStatus *status) {
  _status->setOk();
  if (_listening) {
    _acceptPending = true;
    copyStatus(status);
    return;
  }
  if (!_connected) {
    copyStatus(status);
    return;
  }
  if (static_cast<int64_t>(_input.start) + _input.length + kReadHeadroom >= _input.capacity) {
    int64_t capacity = 2 * static_cast<int64_t>(_input.length) + _input.initialSize;
    if (capacity > INT_MAX) {  // unreachable below the packet limit; never fatal
      fail(1, kInvalidPacket);
      copyStatus(status);
      return;
    }
    moveStorage(&_input, capacity);
  }
  if (_direct) {
    readDirect();
    if (!_connected) {
      copyStatus(status);
      return;
    }
  } else {
    char *to = _input.storage + _input.start + _input.length;
    size_t room = static_cast<size_t>(_input.capacity - _input.start - _input.length);
    long k = plat::receive(_socket, to, room);
    if (k > 0) {
      _inputIncomplete = false;
      _input.length += static_cast<int32_t>(k);
    } else if (k < 0) {
      int wsa = plat::wsaErrorFromErrno(errno);
      if (!transient(wsa)) {
        fail(1, readErrorText(wsa));
        copyStatus(status);
        return;
      }
    } else {
      fail(5, "[handleRead]: peer has closed connection");
      copyStatus(status);
      return;
    }
  }
  processInput(nullptr);
  copyStatus(status);
}

void STPTransport::processInput(STPStatus *status) {
  bool hold = KSwitch_GetValue(&RefTransportForDeliver);
  if (hold) addRef();
  // A deferred message that may now be delivered overtakes blocked ones;
  // the walk starts at the head again after every delivery.
  for (bool delivered = true; delivered;) {
    delivered = false;
    for (UTListNode *n = _deferred.head(); n; n = n->next) {
      STPMessage *m = UTList<STPMessage *>::valueOf(n);
      if (canDeliver(m)) {
        _deferred.erase(n);
        routeMessage(m);
        delivered = true;
        break;
      }
    }
  }
  while (_input.length > 0 && !_inputIncomplete) {
    if (_input.length < 8) {
      _inputIncomplete = true;
      break;
    }
    const char *at = _input.storage + _input.start;
    int32_t h = loadWord(at), b = loadWord(at + 4);
    int64_t p = roundUp4(static_cast<int64_t>(h) + b);
    if (h < 32 || h > 128 || h % 4 != 0 || b < 0 || p > kSTPMaxPacketBytes) {
      fail(1, kInvalidPacket);
      break;
    }
    if (_input.length < p) {
      _inputIncomplete = true;
      break;
    }
    if (_forwarder) {
      STPTransport *target = _forwarder->resolve(loadWord(at + 12));
      if (target) {
        forwardPacket(target, h, b);
        continue;
      }
    }
    STPMessage *m = new STPMessage(at, h, b);
    _input.start += static_cast<int32_t>(p);
    _input.length -= static_cast<int32_t>(p);
    routeMessage(m);
  }
  if (_input.length == 0) {
    _input.start = 0;
    if (_input.capacity > kIdleBufferLimit) freshStorage(&_input, kIdleBufferLimit);
    _inputIncomplete = false;
  }
  copyStatus(status);
  if (hold) release();
}

bool STPTransport::hasBufferedWork() {
  if (isDisconnected() || getBlockingWriteDepth() > 0) return false;
  if (_input.length >= kBufferedWorkMin && !_inputIncomplete) return true;
  for (UTListNode *n = _deferred.head(); n; n = n->next)
    if (canDeliver(UTList<STPMessage *>::valueOf(n))) return true;
  return false;
}

bool STPTransport::wantsRead() const {
  if (_direct) return _peerLength && *_peerLength != 0;
  if (!_forwarding_blocked_by_set.empty()) return false;
  return !isDisconnected();
}
