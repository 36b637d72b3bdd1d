/*
 * Runs the host's half of an in-process service connection. load opens the library, looks up its
 * four entry points, swaps buffer addresses with the service through a new STPTransport and
 * negotiates over the pair. The service later wakes the host through hostCallback, which carries
 * just an integer id; the map in this file turns that id back into an object. The destructor
 * undoes this in a fixed order: id map, service shutdown, unbinding, references.
 */
#include "services/servicerouter_proxy/so_connection.h"

#include <map>

#include "services/servicerouter_proxy/so_registry.h"
#include "services/servicerouter_proxy/so_retryhandler.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_lib.h"
#include "shared/stp_transport/stp_specclass.h"

namespace {

// load raises this before using it, so its first id is 1 and the 0 of an object that never got
// that far matches nothing load registered.
int gIdCounter = 0;
std::map<int, SharedObjectConnection *> *gIdMap = nullptr;  // made by the first addition, never deleted

}  // namespace

SharedObjectConnection::SharedObjectConnection()
    : _transport(nullptr),
      _connection(nullptr),
      _libraryName(nullptr),
      _library(nullptr),
      _serviceConnection(0),
      _id(0),
      _initialize(nullptr),
      _shutdown(nullptr),
      _negotiate(nullptr),
      _driveIdle(nullptr) {}

SharedObjectConnection::~SharedObjectConnection() {
  // Goes first so that a host callback made during the service's shutdown finds no object and
  // returns 0 instead of using one that is half destroyed.
  removeFromIdMap(_id);
  gen_free_hook(_libraryName);
  _libraryName = nullptr;
  if (_shutdown) _shutdown(_serviceConnection);
  // The service has freed its half of the pair; the local end may live on
  // with another owner and must not reach it.
  DirectPairItems::unbind(_transport);
  if (_connection) _connection->release();
  if (_transport) _transport->release();
}

bool SharedObjectConnection::load(const char *libraryName, const char *serviceName, STPSpecClass *connection) {
  // Stored and referenced before anything can fail, so the destructor's release balances it
  // whichever return is taken below.
  _connection = connection;
  if (_connection) _connection->addRef();
  void *library = vxr_open_shared_library(libraryName, 0);
  // Both ways of setting opened give a heap string, because gen_free_hook frees it later. If "abc"
  // opens only as "abc.so", the name kept is "abc.so".
  char *opened = library ? gen_strdup(libraryName) : nullptr;
  for (const char *suffix : {".dll", ".so"}) {
    if (library) break;
    char *name = gen_strcat2(libraryName, suffix);
    library = vxr_open_shared_library(name, 0);
    if (library)
      opened = name;
    else
      gen_free_hook(name);
  }
  if (!library) return false;
  _library = library;
  gen_free_hook(_libraryName);
  _libraryName = opened;

  _initialize = reinterpret_cast<InitializeFn>(vxr_get_shared_library_func_ptr(library, "initializeService"));
  if (!_initialize) {
    gen_error("Failed to get pointer to initialize function.\n");
    return false;
  }
  _shutdown = reinterpret_cast<ShutdownFn>(vxr_get_shared_library_func_ptr(library, "shutdownService"));
  if (!_shutdown) {
    gen_error("Failed to get pointer to shutdownService function.\n");
    return false;
  }
  _negotiate = reinterpret_cast<ConnectionFn>(vxr_get_shared_library_func_ptr(library, "negotiate"));
  if (!_negotiate) {
    gen_error("Failed to get pointer to negotiate function.\n");
    return false;
  }
  _driveIdle = reinterpret_cast<ConnectionFn>(vxr_get_shared_library_func_ptr(library, "driveIdle"));
  if (!_driveIdle) {
    gen_error("Failed to get pointer to driveIdle function.\n");
    return false;
  }

  _transport = new STPTransport(STPTransport::kBufferSize);
  _id = ++gIdCounter;
  DirectPairItems mine = DirectPairItems::of(_transport), service;
  // Without a notify function the service could not signal this side, so it is not started.
  if (!mine.notify) return false;
  // Host addresses go in and the service's come back through the pointers into service. _id is the
  // argument the service must hand to hostCallback.
  _serviceConnection = _initialize(serviceName, mine.start, mine.length, mine.capacity, mine.storage, mine.notify,
                                   mine.notifyId, &service.start, &service.length, &service.capacity,
                                   &service.storage, &service.notify, &service.notifyId, hostCallback, _id,
                                   _libraryName);
  // Until this line a callback made from inside _initialize finds no object and returns 0. A
  // refused start is entered too; the destructor takes it out again.
  addToIdMap(_id, this);
  if (_serviceConnection == -1) {
    gen_error("Unable to get handle to shared object transport.\n");
    return false;
  }
  if (!service.bind(_transport, true)) {
    gen_error("Unable to initialize loopback pair.\n");
    return false;
  }
  if (!_connection) return false;
  // The 1 and 2 mirror the 2 and 1 that the registry passes to the factory for the service's end.
  _connection->setTransport(_transport, 1, 2, 0);
  // Over the pair a wait without a limit spins for ever once the service has
  // returned without answering; this one ends then (a handler the owner set
  // on the end is kept).
  _connection->setDefaultRetryHandler(new SharedObjectRetryHandler(_connection));
  STPStatus status;
  _connection->sendNegotiate(true, &status);
  if (status.code != 0) {
    gen_warning("failed to negotiate - %s\n", status.message);
    return false;
  }
  // Here 0 means failure, whereas _initialize reports it with -1.
  if (_negotiate(_serviceConnection) == 0) return false;
  // The service's announcement came in while it negotiated; a service that
  // did not send one is not waited for.
  _connection->awaitTags(_connection->getRetryHandler(), nullptr);
  return true;
}

int SharedObjectConnection::hostCallback(int id) {
  SharedObjectConnection *c = findById(id);
  STPTransport *t = c ? c->_transport : nullptr;
  if (!t) return 0;
  if (t->wantsRead()) {
    // Handling input can run code that deletes the connection object and drops its reference; this
    // one keeps the transport alive until handleRead returns.
    t->addRef();
    t->handleRead(nullptr);
    t->release();
  }
  return 0;
}

void SharedObjectConnection::addToIdMap(int id, SharedObjectConnection *connection) {
  if (!gIdMap) gIdMap = new std::map<int, SharedObjectConnection *>();
  (*gIdMap)[id] = connection;
}

void SharedObjectConnection::removeFromIdMap(int id) {
  if (gIdMap) gIdMap->erase(id);
}

SharedObjectConnection *SharedObjectConnection::findById(int id) {
  if (!gIdMap) return nullptr;
  auto it = gIdMap->find(id);
  return it == gIdMap->end() ? nullptr : it->second;
}
