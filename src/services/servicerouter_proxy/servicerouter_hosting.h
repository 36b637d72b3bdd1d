// What the router client uses of the service hosting: the factories that
// create the protocol ends of served connections, the process-wide factory
// list, and loaded service libraries (shared-object connections).
#pragma once

#include <cstdint>

class ServiceFactory;
class SharedObjectConnection;
class STPSpecClass;
class STPTransport;

namespace srhost {

const char *factoryName(ServiceFactory *factory);
// The protocol end serving a connection (one reference for the caller), or NULL.
STPSpecClass *createConnection(ServiceFactory *factory, STPTransport *transport, int32_t localRN, int32_t remoteRN);
void connectionCreated(ServiceFactory *factory, STPSpecClass *connection);
// The process-wide factory list: its length (0 when there is none) and its
// factories in registration order.
int32_t globalFactoryCount();
ServiceFactory *globalFactory(int32_t index);
// Loads a service library and joins the connection to its service; NULL
// (and nothing left behind) on failure.
SharedObjectConnection *loadSharedObject(const char *libraryName, const char *serviceName, STPSpecClass *connection);
void deleteSharedObject(SharedObjectConnection *sharedObject);

}  // namespace srhost
