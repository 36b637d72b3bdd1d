// Service factories: named creators of service connections. Every factory
// registers itself in one process-wide list when it is constructed (usually
// at static initialisation), where the shared-object entry points and the
// router client look factories up by name.
//
// Ownership: a factory lives until the end of the process (a static object,
// or one made with new and never deleted): the list keeps its entry after
// the factory is destroyed. The list owns its nodes, never the factories.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_list.h"

class ServiceRouter_Proxy;
class STPSpecClass;
class STPTransport;

using ServiceFactoryList = UTList<class ServiceFactory *>;

// This build is a library loaded by a host: concrete factories take their
// shared-object service names.
constexpr bool kIsSharedObject = true;

class ServiceFactory {
 public:
  // addToList: append to the process-wide list (created on first use).
  ServiceFactory(const char *name, int maxInstances, bool addToList);
  // Offered through the given router client instead of the list.
  ServiceFactory(ServiceRouter_Proxy *proxy, const char *name, int maxInstances);
  ServiceFactory(const ServiceFactory &) = delete;
  ServiceFactory &operator=(const ServiceFactory &) = delete;

  // ---- Virtual operations, in slot order -----------------------------------------
  virtual ~ServiceFactory();
  // An unlimited factory (maximum -1), or one below its maximum.
  virtual bool canCreate();
  // The protocol end serving a connection on the transport, or NULL.
  virtual STPSpecClass *createConnection(STPTransport *transport, int localRN, int remoteRN) = 0;
  // Called by the router client with a connection it made through this factory.
  virtual void onConnection(STPSpecClass *connection);

  // NULL when canCreate refuses or the creation failed; a success sets both
  // created flags.
  STPSpecClass *create(STPTransport *transport, int localRN, int remoteRN);

  const char *getName() const { return _name; }
  int getInstanceCount() const { return _instanceCount; }
  int getMaxInstances() const { return _maxInstances; }
  int getRoutingNumber() const { return _routingNumber; }
  bool wasCreated() const { return _created; }
  static bool anyServiceCreated();

  // ---- The factory list -------------------------------------------------------------
  // The process-wide list; NULL until the first factory asked to be listed.
  static ServiceFactoryList *factoryList();
  static void listAppend(ServiceFactoryList *list, ServiceFactory *factory);
  static ServiceFactoryList *listHead(ServiceFactoryList *list) { return list; }
  // The first factory in list order whose name is exactly name (case-sensitive).
  static ServiceFactory *findByName(ServiceFactoryList *list, const char *name);
  static int listCount(ServiceFactoryList *list);

 private:
  int _routingNumber;  // -1: none
  char *_name;         // own copy
  int _maxInstances;   // -1: unlimited
  int _instanceCount;  // compared by canCreate; nothing counts live connections
  bool _created;       // create has produced a connection
};
