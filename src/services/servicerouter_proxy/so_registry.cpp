/*
 * Serves connections to a host in the same process. initializeService binds a new transport to the
 * host's buffers, lets the named ServiceFactory build a protocol end on it and files the result
 * under a number. Host input is then read from two places: driveIdle, called with that number, and
 * HostFuncListener::onReadable. Both can run host code that shuts connections down, so they hold
 * extra references, put off deletion or check the registry again afterwards.
 */
#include "services/servicerouter_proxy/so_registry.h"

#include "services/servicerouter_proxy/service_factory.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_specclass.h"

namespace {

SharedObjectServiceRegistry *gRegistry = nullptr;
// Tells a registry deleted during a call out from a new one made meanwhile.
uint64_t gRegistryGeneration = 0;

}  // namespace

// ---- DirectPairItems ----------------------------------------------------------------

DirectPairItems DirectPairItems::of(STPTransport *transport) {
  DirectPairItems items;
  STPTransport::getDirectBuffers(transport, &items.start, &items.length, &items.capacity, &items.storage);
  STPTransport::getDirectNotify(transport, &items.notify, &items.notifyId);
  return items;
}

bool DirectPairItems::bind(STPTransport *transport, bool hostSide) const {
  return STPTransport::bindDirect(transport, hostSide, start, length, capacity, storage, notify, notifyId);
}

void DirectPairItems::unbind(STPTransport *transport) {
  if (!transport) return;
  // A default set of null addresses replaces the peer's first, so close already runs without
  // access to memory the peer may have freed.
  DirectPairItems{}.bind(transport, false);
  transport->close(nullptr);
}

// ---- HostFuncListener ---------------------------------------------------------------

HostFuncListener::HostFuncListener(SharedObjectHostCallback callback, int argument, STPTransport *transport)
    : _callback(callback), _argument(argument), _transport(transport), _running(0), _disposed(false) {
  // The listener can outlive its entry when it is disposed during a callback, so it needs a
  // reference of its own rather than relying on the protocol end's.
  if (_transport) _transport->addRef();
  if (IdleNotifier *notifier = IdleNotifier::getGlobalNotifier()) notifier->addSocketListener(this);
}

HostFuncListener::~HostFuncListener() {
  if (_transport) _transport->release();
  // Covers a listener deleted directly; after dispose this has already been done.
  unregister();
}

void HostFuncListener::unregister() {
  // Only a notifier that still exists; never make one on the way out.
  if (IdleNotifier::globalNotifier && !IdleNotifier::globalNotifierDestroyed)
    IdleNotifier::globalNotifier->removeSocketListener(this);
}

void HostFuncListener::dispose() {
  unregister();
  // Deleting while onReadable is on the stack would free members it still reads, so the flag
  // leaves the deletion to that call.
  if (_running > 0)
    _disposed = true;
  else
    delete this;
}

void HostFuncListener::onReadable(int) {
  // A count rather than a flag, because the host callback may run the notifier and re-enter. If
  // dispose comes at depth 2, the inner call returns with _running at 1 and deletes nothing; the
  // outer one reaches 0 and deletes.
  ++_running;
  if (_callback) _callback(_argument);
  // The callback may just have ended this connection, in which case the transport is closed and
  // must not be read.
  if (!_disposed && _transport && _transport->wantsRead()) _transport->handleRead(nullptr);
  --_running;
  // Has to stay the last statement, since no member may be used after it.
  if (_disposed && _running == 0) delete this;
}

// ---- SharedObjectServiceEntry ---------------------------------------------------------

SharedObjectServiceEntry::SharedObjectServiceEntry(STPSpecClass *connection, HostFuncListener *listener,
                                                   SharedObjectHostCallback callback, int argument)
    : _connection(connection), _listener(listener), _callback(callback), _argument(argument) {
  if (_connection) _connection->addRef();
}

SharedObjectServiceEntry::~SharedObjectServiceEntry() {
  // The host may free its half of the pair once the connection has ended.
  // A request still running (the host shut down from inside one of its
  // callbacks) holds the protocol end and its transport, which must not
  // reach the host any more.
  if (_connection) DirectPairItems::unbind(_connection->getTransport());
  if (_connection) _connection->release();
  // Not a plain delete: the shutdown may come from inside this listener's own callback.
  if (_listener) _listener->dispose();
}

int SharedObjectServiceEntry::callHost() { return _callback ? _callback(_argument) : 0; }

// ---- SharedObjectServiceRegistry ------------------------------------------------------

SharedObjectServiceRegistry::SharedObjectServiceRegistry() : _lastNumber(0) {}

SharedObjectServiceRegistry::~SharedObjectServiceRegistry() {
  // Each round starts again from begin() with the entry already taken out, because deleting it may
  // call out and change the map under a kept iterator.
  while (!_entries.empty()) {
    SharedObjectServiceEntry *entry = _entries.begin()->second;
    _entries.erase(_entries.begin());
    delete entry;
  }
}

SharedObjectServiceRegistry *SharedObjectServiceRegistry::global() { return gRegistry; }

SharedObjectServiceRegistry *SharedObjectServiceRegistry::globalOrCreate() {
  if (!gRegistry) {
    gRegistry = new SharedObjectServiceRegistry();
    ++gRegistryGeneration;
  }
  return gRegistry;
}

void SharedObjectServiceRegistry::shutdownGlobal(int connection) {
  if (!gRegistry) return;
  gRegistry->shutdownService(connection);
  // Deleting an entry may call out (the protocol end's last release); look
  // the registry up again.
  if (gRegistry && gRegistry->count() == 0) {
    SharedObjectServiceRegistry *registry = gRegistry;
    // Cleared before the delete, so code called during it sees no registry instead of one being
    // destroyed.
    gRegistry = nullptr;
    delete registry;
  }
}

int SharedObjectServiceRegistry::initializeService(
    const char *serviceName, int32_t *hostStart, int32_t *hostLength, int32_t *hostCapacity, char **hostBase,
    STPNotifyFn hostNotify, int32_t hostNotifyId, int32_t **serviceStart, int32_t **serviceLength,
    int32_t **serviceCapacity, char ***serviceBase, STPNotifyFn *serviceNotify, int32_t *serviceNotifyId,
    SharedObjectHostCallback hostCallback, int hostCallbackArg) {
  ServiceFactoryList *factories = ServiceFactory::factoryList();
  if (!factories) return -1;
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  STPTransport::bindDirect(t, false, hostStart, hostLength, hostCapacity, hostBase, hostNotify, hostNotifyId);
  STPTransport::getDirectBuffers(t, serviceStart, serviceLength, serviceCapacity, serviceBase);
  if (!STPTransport::getDirectNotify(t, serviceNotify, serviceNotifyId)) {
    t->release();
    return -1;
  }
  ServiceFactory *factory = ServiceFactory::findByName(factories, serviceName);
  // An unknown name and a factory that builds nothing both give null and end in -1.
  STPSpecClass *conn = factory ? factory->create(t, 2, 1) : nullptr;
  if (!conn) {
    t->release();
    return -1;
  }
  // Drawn only once the protocol end exists: a success, a failure and another success yield 1, -1
  // and 2.
  int number = ++_lastNumber;
  HostFuncListener *listener = new HostFuncListener(hostCallback, hostCallbackArg, t);
  _entries[number] = new SharedObjectServiceEntry(conn, listener, hostCallback, hostCallbackArg);
  // Drops the references held by this function. conn went from 1 to 2 with the entry and is back
  // at 1; t went from 1 to 2 with the protocol end, to 3 with the listener and is back at 2. The
  // assertions check these counts.
  conn->release();
  t->release();
  ASSERT(conn->getNumRefs() == 1, "conn->getNumRefs() == 1", H7F_UNIT_PREFIX "servicerouter_proxy.cpp", __LINE__, 0);
  ASSERT(t->getRefCount() == 2, "t->getRefCount() == 2", H7F_UNIT_PREFIX "servicerouter_proxy.cpp", __LINE__, 0);
  return number;
}

int SharedObjectServiceRegistry::initializeService(const char *serviceName, const DirectPairItems &host,
                                                   DirectPairItems *service, SharedObjectHostCallback hostCallback,
                                                   int hostCallbackArg) {
  return initializeService(serviceName, host.start, host.length, host.capacity, host.storage, host.notify,
                           host.notifyId, &service->start, &service->length, &service->capacity, &service->storage,
                           &service->notify, &service->notifyId, hostCallback, hostCallbackArg);
}

bool SharedObjectServiceRegistry::shutdownService(int connection) {
  auto it = _entries.find(connection);
  if (it == _entries.end()) return false;
  SharedObjectServiceEntry *entry = it->second;
  // Erased before the delete, so a nested shutdown of the same number finds nothing and returns
  // false instead of deleting the entry twice.
  _entries.erase(it);
  delete entry;
  return true;
}

SharedObjectServiceEntry *SharedObjectServiceRegistry::getEntry(int connection) const {
  auto it = _entries.find(connection);
  return it == _entries.end() ? nullptr : it->second;
}

STPSpecClass *SharedObjectServiceRegistry::getConnection(int connection) const {
  SharedObjectServiceEntry *entry = getEntry(connection);
  return entry ? entry->getConnection() : nullptr;
}

STPTransport *SharedObjectServiceRegistry::getTransport(int connection) const {
  STPSpecClass *conn = getConnection(connection);
  return conn ? conn->getTransport() : nullptr;
}

int SharedObjectServiceRegistry::driveIdle(int connection) {
  STPTransport *t = getTransport(connection);
  if (!t || !t->wantsRead()) return 0;
  // The pointer alone is not enough: a registry deleted and made again during the callbacks could
  // land at the same address, but globalOrCreate would have raised the generation.
  uint64_t generation = gRegistryGeneration;
  // Shutting the connection down drops the other references, and t is still compared and queried
  // after the read.
  t->addRef();
  t->handleRead(nullptr);
  // The host may have shut the connection, or every connection, down from
  // inside a callback of the requests just handled.
  int result = 0;
  // Compares only globals with saved values and reads no member, so it holds even when this
  // registry has been deleted. If it fails, the result stays 0.
  if (gRegistry == this && gRegistryGeneration == generation) {
    SharedObjectServiceEntry *entry = getEntry(connection);
    // The entry is looked up afresh, and the host is called only if its protocol end still uses
    // the transport just read and output is waiting there.
    if (entry && entry->getConnection()->getTransport() == t && t->hasOutput()) result = entry->callHost();
  }
  t->release();
  return result;
}
