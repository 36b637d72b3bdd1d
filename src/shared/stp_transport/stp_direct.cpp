// The in-process pair: two transports in direct mode, each collecting the
// other's output straight out of its buffer. After every send the sender
// calls the peer's notify function, and the peer reads and delivers the new
// packets before the call returns, so a request and everything it causes run
// as nested calls on the caller's thread.
#include <climits>
#include <cstring>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_transport.h"

extern "C" void directNotify(int32_t id) {
  if (STPTransport *t = STPTransport::findById(id)) t->handleRead(nullptr);
}

bool STPTransport::bindDirect(STPTransport *transport, bool, int32_t *start, int32_t *length,
                              int32_t *capacity, char **storage, STPNotifyFn notify, int32_t notifyId) {
  if (!transport) return false;
  transport->_peerStart = start;
  transport->_peerLength = length;
  transport->_peerCapacity = capacity;
  transport->_peerStorage = storage;
  transport->_peerNotify = notify;
  transport->_peerNotifyId = notifyId;
  transport->_direct = true;
  transport->_connected = true;
  return true;
}

void STPTransport::getDirectBuffers(STPTransport *transport, int32_t **start, int32_t **length,
                                    int32_t **capacity, char ***storage) {
  if (!transport) return;
  if (start) *start = &transport->_output.start;
  if (length) *length = &transport->_output.length;
  if (capacity) *capacity = &transport->_output.capacity;
  if (storage) *storage = &transport->_output.storage;
}

bool STPTransport::getDirectNotify(STPTransport *transport, STPNotifyFn *notify, int32_t *id) {
  bool found = transport && findById(transport->_id) == transport;
  if (notify) *notify = found ? directNotify : nullptr;
  if (id) *id = found ? transport->_id : 0;
  return found;
}

bool STPTransport::joinLoopback(STPTransport *a, STPTransport *b) {
  if (!a || !b) return false;
  bindDirect(a, false, &b->_output.start, &b->_output.length, &b->_output.capacity, &b->_output.storage,
             nullptr, 0);
  bindDirect(b, false, &a->_output.start, &a->_output.length, &a->_output.capacity, &a->_output.storage,
             nullptr, 0);
  return true;
}

bool STPTransport::createLoopbackPair(STPTransport **first, STPTransport **second) {
  if (!first || !second) return false;
  *first = new STPTransport(kBufferSize);
  *second = new STPTransport(kBufferSize);
  return joinLoopback(*first, *second);
}

void STPTransport::readDirect() {
  if (!_peerStart || !_peerLength || !_peerStorage) return;
  int32_t a = *_peerLength;
  if (a == 0) return;
  int32_t from = *_peerStart;
  // The peer's words come from another program's code: a range outside its
  // own storage is refused, never read.
  if (a < 0 || from < 0 || !*_peerStorage ||
      (_peerCapacity && static_cast<int64_t>(from) + a > *_peerCapacity)) {
    fail(1, kInvalidPacket);
    return;
  }
  if (static_cast<int64_t>(_input.start) + _input.length + a > _input.capacity) {
    int64_t capacity = static_cast<int64_t>(a) + 2 * static_cast<int64_t>(_input.length) + _input.initialSize;
    if (capacity > INT_MAX) {
      fail(1, kInvalidPacket);
      return;
    }
    moveStorage(&_input, capacity);
  }
  std::memcpy(_input.storage + _input.start + _input.length, *_peerStorage + from, static_cast<size_t>(a));
  _input.length += a;
  *_peerLength = 0;
  *_peerStart = 0;
  _inputIncomplete = false;
}
