// STPTransport: life cycle, the process's transport registry, connections,
// closing, addresses and the service loops.
#include "shared/stp_transport/stp_transport.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/plat_poll.h"
#include "platform/plat_socket.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_host.h"
#include "shared/libcxxutil/ut_retryhandler.h"

namespace {

// Transport ids to transports; ids are never reused. Made on first use,
// deleted with the last transport. A one-entry cache serves the notify calls
// of the in-process pair, which name the same transport again and again.
std::map<int32_t, STPTransport *> *gRegistry = nullptr;
// The constructor increments this before use, so the first transport gets id 1.
int32_t gLastId = 0;
// The cache is empty when gCachedTransport is NULL. Both values change together, in findById and
// in the destructor.
int32_t gCachedId = -1;
STPTransport *gCachedTransport = nullptr;

}  // namespace

// ---- Life cycle --------------------------------------------------------------

void STPTransport::freshStorage(STPTransportBuffer *buffer, int32_t capacity) {
  // Pending bytes are dropped with the old storage, so this suits only a new or reset connection.
  // On the constructor's first call the pointer is still NULL.
  gen_free_hook(buffer->storage);
  buffer->storage = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(capacity), 1));
  buffer->capacity = capacity;
  buffer->start = 0;
  buffer->length = 0;
}

// The creator holds the first reference, so each creator owes one release. A bufferSize of 0 or
// less becomes 1, which keeps both buffers backed by at least one byte of storage.
STPTransport::STPTransport(int bufferSize)
    : _destroying(false),
      _refCount(1),
      _id(0),
      _status(new STPStatus()),
      _sequence(1),
      _listening(false),
      _listenSocket(-1),
      _acceptPending(false),
      _connected(false),
      _socket(-1),
      _closeWithoutShutdown(false),
      _sentAny(false),
      _lastType(0),
      _lastId(0),
      _output{0, 0, bufferSize > 0 ? bufferSize : 1, 0, nullptr},
      _input{0, 0, bufferSize > 0 ? bufferSize : 1, 0, nullptr},
      _inputIncomplete(false),
      _forwarder(nullptr),
      _direct(false),
      _peerStart(nullptr),
      _peerLength(nullptr),
      _peerCapacity(nullptr),
      _peerStorage(nullptr),
      _peerNotify(nullptr),
      _peerNotifyId(0) {
  // An empty first character marks an address text as not yet cached; cachedAddress and
  // getPeerHost test for just that.
  _peerAddress[0] = _peerHost[0] = _localAddress[0] = '\0';
  freshStorage(&_output, _output.initialSize);
  freshStorage(&_input, _input.initialSize);
  if (!gRegistry) gRegistry = new std::map<int32_t, STPTransport *>();
  // The id must be final before the transport enters the map, because the destructor erases the
  // entry by _id.
  _id = ++gLastId;
  (*gRegistry)[_id] = this;
  registerLiveTransport(this);
}

// Deletes the messages while their nodes still exist, then drops the nodes. The list stays usable
// and empty.
void STPTransport::freeMessages(UTList<STPMessage *> *list) {
  for (UTListNode *n = list->head(); n; n = n->next) delete UTList<STPMessage *>::valueOf(n);
  list->clear();
}

// Runs from release with _destroying already set, so addRef and release calls made during the
// teardown have no effect. close comes first because it takes a connected transport out of the
// forwarding sets, which the assertions below then expect to be empty.
STPTransport::~STPTransport() {
  close(nullptr);
  ASSERT(_forwarding_blocking_set.empty(), "_forwarding_blocking_set->empty()", H7F_UNIT_PREFIX __FILE_NAME__,
         __LINE__, 0);
  ASSERT(_forwarding_blocked_by_set.empty(), "_forwarding_blocked_by_set->empty()",
         H7F_UNIT_PREFIX __FILE_NAME__, __LINE__, 0);
  if (gRegistry) {
    gRegistry->erase(_id);
    // A cached pointer left behind would make findById return a deleted transport, since the cache
    // is consulted before the map.
    if (gCachedTransport == this) {
      gCachedId = -1;
      gCachedTransport = nullptr;
    }
    // The last transport takes the shared state with it. A transport made later starts a new map,
    // but gLastId goes on counting: after ids 1 and 2 are gone, the next one is 3.
    if (gRegistry->empty()) {
      delete gRegistry;
      gRegistry = nullptr;
      releaseCallContextFreeList();
    }
  }
  gen_free_hook(_output.storage);
  gen_free_hook(_input.storage);
  freeMessages(&_responses);
  freeMessages(&_unclaimed);
  freeMessages(&_deferred);
  _syncs.clear();
  delete _status;
  unregisterLiveTransport(this);
}

void STPTransport::addRef() {
  if (!_destroying) ++_refCount;
}

void STPTransport::release() {
  if (_destroying) return;
  if (--_refCount <= 0) {
    // Set before the delete: otherwise an addRef and release pair during destruction would bring
    // the count back to 0 and delete a second time.
    _destroying = true;
    delete this;
  }
}

STPTransport *STPTransport::findById(int32_t id) {
  // The pointer is tested as well as the id, because an empty cache holds id -1 and a lookup of -1
  // would otherwise match it.
  if (id == gCachedId && gCachedTransport) return gCachedTransport;
  if (!gRegistry) return nullptr;
  auto it = gRegistry->find(id);
  // A miss leaves the cache as it was, so the last transport found stays cached.
  if (it == gRegistry->end()) return nullptr;
  gCachedId = id;
  gCachedTransport = it->second;
  return it->second;
}

void STPTransport::copyStatus(STPStatus *status) {
  // The caller may pass NULL when it wants no copy, or this transport's own record as handed out
  // by getStatus.
  if (status && status != _status) *status = *_status;
}

// ---- Connections ---------------------------------------------------------------

void STPTransport::connect(const char *host, int port, STPStatus *status) {
  if (_connected) {
    _status->set(3, "[connect]: Already connected");
  } else if (_listening) {
    _status->set(3, "[connect]: Already listening as server");
  } else {
    _socket = connectToServer(host, port, _status);
    // After a failed attempt the transport stays unconnected, with the reason in _status, and
    // connect may be called again.
    if (_status->isOk()) _connected = true;
  }
  copyStatus(status);
}

void STPTransport::listen(int port, RetryHandler *rh, STPStatus *status) {
  if (_connected) {
    _status->set(3, "[listen]: Already connected");
  } else if (_listening) {
    _status->set(3, "[listen]: Already listening as server");
  } else {
    // The protocol has no authentication: listen on the loopback address only.
    int s = getListenSocket(port, _status, true);
    if (_status->isOk()) {
      listenOnFD(s, true, rh, nullptr);
      // A wait that ended without a client leaves no listening socket behind.
      if (_listening && _listenSocket == s) {
        // After a successful accept, tryAccept has already cleared _listening and _listenSocket,
        // so this branch runs only when s is still waiting for a client.
        closeSocket(s, true);
        _listening = false;
        _listenSocket = -1;
        _acceptPending = false;
      }
    }
  }
  copyStatus(status);
}

// Adopts the socket, then alternates a wait with an attempt to accept. With a retry handler, the
// handler decides how long this goes on; without one, passes of up to 10 seconds repeat until a
// client is accepted or an error is recorded.
void STPTransport::listenOnFD(int socket, bool closeListen, RetryHandler *rh, STPStatus *status) {
  startListenOnFD(socket, nullptr);
  if (!_status->isOk()) {
    copyStatus(status);
    return;
  }
  if (rh) rh->beginOp();
  bool accepted = false;
  for (;;) {
    if (rh)
      rh->waitForRetry();
    else
      serviceOnce(10000, nullptr);
    // With no client reported yet, tryAccept changes nothing and returns false, so calling it on
    // every pass is harmless.
    if (_status->isOk()) accepted = tryAccept(closeListen, nullptr);
    if (accepted || !_status->isOk() || (rh && !rh->retryOp())) break;
  }
  if (rh) rh->endOp();
  // An earlier error keeps its own code; only a wait that ended with an OK status becomes a
  // timeout.
  if (!accepted && _status->isOk()) _status->set(7, "[listenOnFD]: timed out waiting for client");
  copyStatus(status);
}

void STPTransport::startListenOnFD(int socket, STPStatus *status) {
  if (_connected) {
    _status->set(3, "[startListenOnFD]: Already connected");
  } else if (_listening) {
    _status->set(3, "[startListenOnFD]: Already listening as server");
  } else {
    _status->setOk();
    _listening = true;
    _listenSocket = socket;
    _acceptPending = false;
  }
  copyStatus(status);
}

// Accepts only after a wait has set _acceptPending; until then the call returns false and leaves
// the status alone. The result is whether the transport is connected, so a refused call on a
// connected transport returns true with code 3.
bool STPTransport::tryAccept(bool closeListen, STPStatus *status) {
  if (_connected) {
    _status->set(3, "[tryAccept]: Already connected");
  } else if (!_listening) {
    _status->set(3, "[tryAccept]: Not listening as server");
  } else if (_acceptPending) {
    int s = acceptClient(_listenSocket, closeListen, _status);
    // Listening ends either way; a listening socket this transport was to
    // close is closed also when the accept failed, rather than forgotten.
    if (closeListen && s < 0) closeSocket(_listenSocket, true);
    if (closeListen) _listenSocket = -1;
    _acceptPending = false;
    // Must be cleared before bindFD, which refuses a transport that is still listening.
    _listening = false;
    if (_status->isOk()) bindFD(s, nullptr);
  }
  copyStatus(status);
  return _connected;
}

// On success the transport takes over the socket, and close will close it. A refused call leaves
// the socket with the caller.
void STPTransport::bindFD(int socket, STPStatus *status) {
  if (_connected) {
    _status->set(3, "[bindFD]: Already bound");
  } else if (_listening) {
    _status->set(3, "[bindFD]: Already listening");
  } else {
    _status->setOk();
    _socket = socket;
    _connected = true;
    // Every wait is a poll on this thread: a blocking call would stop it.
    plat::setBlocking(socket, false);
  }
  copyStatus(status);
}

// Serves a single client: listen returns once one is connected, and the loop then runs until that
// connection ends or a pass records an error.
void STPTransport::serve(int port, STPStatus *status) {
  listen(port, nullptr, nullptr);
  while (_status->isOk() && _connected) serviceOnce(10000, nullptr);
  copyStatus(status);
}

// Undoes both directions of the forwarding links. Sources held back by this output may read again,
// and this transport is removed from the sets of those whose output it had filled. The sets hold
// plain pointers, so an entry left in another transport would outlive this one.
void STPTransport::releaseForwardingBlocks() {
  unblockSources();
  for (auto *n = _forwarding_blocked_by_set.first(); n != _forwarding_blocked_by_set.end(); n = n->next)
    static_cast<STPTransport *>(n->key)->_forwarding_blocking_set.eraseKey(static_cast<void *>(this));
  _forwarding_blocked_by_set.clear();
}

// On a transport that is not connected this only sets the status to OK. Callers that want to
// report an error must therefore set it afterwards, as fail does.
void STPTransport::close(STPStatus *status) {
  _status->setOk();
  if (_connected) {
    // The socket is closed before resetConnection, which overwrites _socket with -1. A direct pair
    // has no socket to close.
    if (!_direct) closeSocket(_socket, _closeWithoutShutdown);
    resetConnection();
    // The cached texts describe the old peer, and a later connection of this transport would
    // otherwise return them.
    _peerAddress[0] = _peerHost[0] = _localAddress[0] = '\0';
    releaseForwardingBlocks();
  }
  copyStatus(status);
}

// Forgets the connection without closing its socket, which is left to the caller. Buffers that had
// grown return to their initial size, unsent and unparsed bytes are lost, and numbering restarts
// from the constructor's value of 1.
void STPTransport::resetConnection() {
  if (!_connected) return;
  dropResponses();
  _sequence = 1;
  _socket = -1;
  _connected = false;
  freshStorage(&_output, _output.initialSize);
  freshStorage(&_input, _input.initialSize);
  _inputIncomplete = false;
}

void STPTransport::fail(int32_t code, const char *text) {
  close(nullptr);
  _status->set(code, text);
}

// ---- Queries and addresses -----------------------------------------------------------

int STPTransport::getSocket() const { return _connected ? _socket : _listening ? _listenSocket : -1; }

// Returns false until a message has been enqueued; type and id are then 0. Either pointer may be
// NULL.
bool STPTransport::getLastSent(int32_t *type, int32_t *id) const {
  if (type) *type = _lastType;
  if (id) *id = _lastId;
  return _sentAny;
}

// Returns NULL when there is no socket to ask, that is when unconnected or in direct mode. With
// useCache false the query runs again and refreshes the cached text.
const char *STPTransport::cachedAddress(char *cache, bool useCache,
                                        bool (*query)(int, uint32_t *, uint16_t *)) {
  if (!_connected || _direct) return nullptr;
  if (useCache && cache[0]) return cache;
  uint32_t address;
  if (!query(_socket, &address, nullptr)) return nullptr;
  // The size of _peerAddress serves for both caches, because _localAddress is declared with the
  // same length.
  plat::formatIPv4(address, cache, sizeof _peerAddress);
  return cache;
}

const char *STPTransport::getPeerAddress(bool useCache) {
  return cachedAddress(_peerAddress, useCache, plat::peerAddress);
}

const char *STPTransport::getLocalAddress(bool useCache) {
  return cachedAddress(_localAddress, useCache, plat::localAddress);
}

namespace {
// Three dots, decimal parts of at most 255, not ending in the third dot.
bool isDottedIPv4(const char *text) {
  int dots = 0, value = 0, digits = 0;
  for (const char *p = text;; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      // Checked at every digit, so value cannot overflow on a long run of digits, and "0001" is
      // refused at its fourth digit.
      if (++digits > 3 || value > 255) return false;
    } else if (*p == '.' || *p == '\0') {
      if (digits == 0) return false;
      if (*p == '\0') return dots == 3;
      if (++dots > 3) return false;
      value = digits = 0;
    } else {
      return false;
    }
  }
}

void copyText(char *to, const char *from) {
  size_t n = std::strlen(from);
  // Targets must hold 1024 bytes: at most 1023 of text plus the terminator. Longer text is cut
  // without notice.
  if (n > 1023) n = 1023;
  std::memcpy(to, from, n);
  to[n] = '\0';
}
}  // namespace

const char *STPTransport::getPeerHost(bool useCache) {
  // Asked first even when a host is cached, so an unconnected or direct transport yields NULL.
  const char *a = getPeerAddress(useCache);
  if (!a) return nullptr;
  if (useCache && _peerHost[0]) return _peerHost;
  // A loopback address says nothing useful to other machines, so a peer on this machine is
  // described through the host's own name below. Any other peer is described by its address.
  if (!gen_strequal(a, "127.0.0.1") && !gen_strequal(a, "localhost")) {
    copyText(_peerHost, a);
    return _peerHost;
  }
  const char *n = gen_gethostname(useCache);
  copyText(_peerHost, a);
  if (!n) return _peerHost;
  if (isDottedIPv4(n)) return n;
  uint32_t address;
  // A name that resolves is replaced by its dotted address; one that does not is returned as it
  // stands.
  if (!plat::resolveIPv4(n, &address)) return n;
  plat::formatIPv4(address, _peerHost, sizeof _peerHost);
  return _peerHost;
}

// ---- Service loops -------------------------------------------------------------------

void STPTransport::serviceOnce(int ms, STPStatus *status) {
  _status->setOk();
  if (!_connected && !_listening) {
    // close sets the status to OK, so the error is recorded after it.
    close(nullptr);
    _status->set(1, "[serviceOnce]: not bound and not listening.");
    copyStatus(status);
    return;
  }
  // In direct mode there is nothing to poll: the peer's output is collected at once and ms is not
  // used.
  if (_direct && _connected) {
    handleRead(status);
    return;
  }
  int timeout = ms;
  // Bytes already buffered do not make the socket readable, so polling first could sleep for the
  // full time with a message at hand. After processing them the poll only looks, with timeout 0,
  // so the caller soon sees what was delivered.
  if (getBlockingWriteDepth() == 0 && hasBufferedWork()) {
    processInput(nullptr);
    timeout = 0;
    // Delivery may have closed the transport or moved it to another socket.
    if (!_connected && !_listening) {
      copyStatus(status);
      return;
    }
  }
  plat::WaitFd w = {getSocket(), plat::kWaitIn, 0};
  if (_connected && hasPendingOutput()) w.events |= plat::kWaitOut;
  int r = plat::sys().poll(&w, 1, timeout < 0 ? -1 : timeout);
  if (r > 0) {
    short got = w.revents;
    // Errors and hang-ups are reported by the read or write that follows.
    const short failed = plat::kWaitErr | plat::kWaitHup;
    if ((w.events & plat::kWaitOut) && (got & (plat::kWaitOut | failed))) handleWrite(nullptr);
    if (got & (plat::kWaitIn | failed | plat::kWaitNval)) handleRead(nullptr);
  } else if (r < 0 && errno != EINTR) {
    fail(1, "[serviceOnce]: select error, closing connection");
  }
  copyStatus(status);
}

// Polls several transports at once. The caller's status covers only the set and the poll itself;
// failures of a single transport stay in that transport's own status.
void STPTransport::serviceFirst(int ms, const UTList<STPTransport *> *transports, STPStatus *status) {
  if (status) status->setOk();
  int timeout = ms;
  std::vector<plat::WaitFd> fds;
  std::vector<STPTransport *> order;
  for (UTListNode *n = transports ? transports->head() : nullptr; n; n = n->next) {
    STPTransport *t = UTList<STPTransport *>::valueOf(n);
    int s = t->getSocket();
    // One transport without a socket ends the whole pass before anything is polled.
    if (s < 0) {
      if (status) status->set(1, "[serviceFirst]: not bound and not listening.");
      return;
    }
    if (t->hasBufferedWork()) {
      t->processInput(nullptr);
      // The timeout is shared, so buffered work on one transport turns the poll for the entire set
      // into a quick look.
      timeout = 0;
    }
    plat::WaitFd w = {s, 0, 0};
    if (t->_connected && t->hasPendingOutput()) w.events |= plat::kWaitOut;
    // A transport that wants neither reads nor writes still gets an entry, with no events, so fds
    // and order keep matching indexes.
    if (t->wantsRead()) w.events |= plat::kWaitIn;
    fds.push_back(w);
    order.push_back(t);
  }
  int r = plat::sys().poll(fds.data(), fds.size(), timeout < 0 ? -1 : timeout);
  // A delivery may drop the last other reference of any transport of the set.
  for (STPTransport *t : order) t->addRef();
  if (r > 0) {
    const short failed = plat::kWaitErr | plat::kWaitHup | plat::kWaitNval;
    for (size_t i = 0; i < order.size(); ++i) {
      STPTransport *t = order[i];
      // Handling an earlier transport may have closed this one, and its poll result then no longer
      // applies.
      if (t->isDisconnected()) continue;
      short got = fds[i].revents;
      if ((fds[i].events & plat::kWaitOut) && (got & (plat::kWaitOut | failed))) t->handleWrite(nullptr);
      if ((fds[i].events & plat::kWaitIn) && (got & (plat::kWaitIn | failed))) t->handleRead(nullptr);
    }
  } else if (r < 0 && errno != EINTR && status) {
    status->set(1, "[serviceFirst]: select error");
  }
  // Released only after the loop, since this may delete a transport that order still names.
  for (STPTransport *t : order) t->release();
}
