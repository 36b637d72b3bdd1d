// The four exported entry points over the connection registry.
#include "services/flash/flashdriver_entry.h"

#include "shared/genout.h"
#include "shared/indgeninit.h"
#include "shared/stp_transport/stp_specclass.h"

// Passes the host's calls on to one process-wide registry, which holds the connections by number.
// Only initializeService may create that registry; the other calls look up what exists, so before
// a first initializeService negotiate and driveIdle return 0. This flag guards the start: it is
// false until the static object below is constructed.
bool flash_init_called = false;

namespace {
// Runs with the module's static initialisers.
struct InitCalled {
  InitCalled() { flash_init_called = true; }
} gInitCalled;
}  // namespace

int initializeService(const char *serviceName, int32_t *hostStart, int32_t *hostLength, int32_t *hostCapacity,
                      char **hostBase, STPNotifyFn hostNotify, int32_t hostNotifyId, int32_t **serviceStart,
                      int32_t **serviceLength, int32_t **serviceCapacity, char ***serviceBase,
                      STPNotifyFn *serviceNotify, int32_t *serviceNotifyId, SharedObjectHostCallback hostCallback,
                      int hostCallbackArg, const char *libraryPath) {
  // Checked before any library setup, so a refused call leaves no registry behind.
  if (!flash_init_called) {
    gen_error("_init not called in shared object.\n");
    return -1;
  }
  gen_oskel_buffer_requested = true;
  gen_init_library(libraryPath, 0, 2);
  return SharedObjectServiceRegistry::globalOrCreate()->initializeService(
      serviceName, hostStart, hostLength, hostCapacity, hostBase, hostNotify, hostNotifyId, serviceStart,
      serviceLength, serviceCapacity, serviceBase, serviceNotify, serviceNotifyId, hostCallback, hostCallbackArg);
}

int negotiate(int connection) {
  SharedObjectServiceRegistry *registry = SharedObjectServiceRegistry::global();
  // A missing registry and an unknown number both end as a null connection, hence the result 0.
  STPSpecClass *conn = registry ? registry->getConnection(connection) : nullptr;
  if (!conn) return 0;
  // The end's own handler: a host that never sends its announcement ends
  // the wait instead of holding this thread for ever.
  conn->addRef();
  conn->negotiate(conn->getRetryHandler(), nullptr);
  // Read while the reference taken above is still held, so the connection cannot go away between
  // negotiating and reading the result.
  int result = conn->isNegotiated() ? 1 : 0;
  conn->release();
  return result;
}

int driveIdle(int connection) {
  SharedObjectServiceRegistry *registry = SharedObjectServiceRegistry::global();
  return registry ? registry->driveIdle(connection) : 0;
}

void shutdownService(int connection) { SharedObjectServiceRegistry::shutdownGlobal(connection); }
