/*
 * Forwards the router client's requests to the service factories, the process-wide factory list
 * and shared-object connections, and turns a missing factory into NULL or no action.
 */
#include "services/servicerouter_proxy/servicerouter_hosting.h"

#include "services/servicerouter_proxy/service_factory.h"
#include "services/servicerouter_proxy/so_connection.h"

namespace srhost {

const char *factoryName(ServiceFactory *factory) { return factory ? factory->getName() : nullptr; }

STPSpecClass *createConnection(ServiceFactory *factory, STPTransport *transport, int32_t localRN, int32_t remoteRN) {
  return factory ? factory->create(transport, localRN, remoteRN) : nullptr;
}

void connectionCreated(ServiceFactory *factory, STPSpecClass *connection) {
  if (factory) factory->onConnection(connection);
}

int32_t globalFactoryCount() { return ServiceFactory::listCount(ServiceFactory::factoryList()); }

// Counts index down along the list: 2 passes two nodes and returns the third. A negative index,
// one past the end or a missing list gives NULL.
ServiceFactory *globalFactory(int32_t index) {
  ServiceFactoryList *list = ServiceFactory::listHead(ServiceFactory::factoryList());
  for (UTListNode *n = list ? list->head() : nullptr; n; n = n->next)
    if (index-- == 0) return ServiceFactoryList::valueOf(n);
  return nullptr;
}

SharedObjectConnection *loadSharedObject(const char *libraryName, const char *serviceName, STPSpecClass *connection) {
  SharedObjectConnection *so = new SharedObjectConnection();
  // Ownership passes to the caller only after a successful load; deleteSharedObject ends it.
  if (so->load(libraryName, serviceName, connection)) return so;
  delete so;
  return nullptr;
}

void deleteSharedObject(SharedObjectConnection *sharedObject) { delete sharedObject; }

}  // namespace srhost
