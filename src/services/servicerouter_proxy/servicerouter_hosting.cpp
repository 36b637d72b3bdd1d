// Until the service hosting (factories, the factory list, loaded service
// libraries) is part of this library, the router client offers no services
// and loads none.
#include "services/servicerouter_proxy/servicerouter_hosting.h"

namespace srhost {

const char *factoryName(ServiceFactory *) { return nullptr; }
STPSpecClass *createConnection(ServiceFactory *, STPTransport *, int32_t, int32_t) { return nullptr; }
void connectionCreated(ServiceFactory *, STPSpecClass *) {}
int32_t globalFactoryCount() { return 0; }
ServiceFactory *globalFactory(int32_t) { return nullptr; }
SharedObjectConnection *loadSharedObject(const char *, const char *, STPSpecClass *) { return nullptr; }
void deleteSharedObject(SharedObjectConnection *) {}

}  // namespace srhost
