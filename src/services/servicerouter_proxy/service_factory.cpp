#include "services/servicerouter_proxy/service_factory.h"

#include <cstring>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"

namespace {
// Constant-initialised: factories register from static constructors of any
// unit, in any order.
ServiceFactoryList *gFactoryList = nullptr;
bool gAnyServiceCreated = false;

// The list ends with the module: a loaded service that is unloaded runs its
// static destructors, and nothing else would give the nodes back. Factories
// never leave the list before that.
struct FactoryListOwner {
  ~FactoryListOwner() {
    if (!gFactoryList) return;
    gFactoryList->clear();
    delete gFactoryList;
    gFactoryList = nullptr;
  }
} gFactoryListOwner;
}  // namespace

ServiceFactory::ServiceFactory(const char *name, int maxInstances, bool addToList)
    : _routingNumber(-1), _name(gen_strdup(name)), _maxInstances(maxInstances), _instanceCount(0), _created(false) {
  // The first factory of the process creates the process-wide router client,
  // unconnected: a loaded service never connects it.
  if (!ServiceRouter_Proxy::global()) ServiceRouter_Proxy::setGlobal(new ServiceRouter_Proxy());
  if (addToList) {
    if (!gFactoryList) gFactoryList = new ServiceFactoryList();
    listAppend(gFactoryList, this);
  }
}

ServiceFactory::ServiceFactory(ServiceRouter_Proxy *proxy, const char *name, int maxInstances)
    : _routingNumber(-1), _name(gen_strdup(name)), _maxInstances(maxInstances), _instanceCount(0), _created(false) {
  if (proxy) proxy->registerServiceFactory(this, nullptr);
}

ServiceFactory::~ServiceFactory() { gen_free_hook(_name); }

bool ServiceFactory::canCreate() { return _maxInstances == -1 || _instanceCount < _maxInstances; }

void ServiceFactory::onConnection(STPSpecClass *) {}

STPSpecClass *ServiceFactory::create(STPTransport *transport, int localRN, int remoteRN) {
  if (!canCreate()) return nullptr;
  STPSpecClass *connection = createConnection(transport, localRN, remoteRN);
  if (connection) {
    gAnyServiceCreated = true;
    _created = true;
  }
  return connection;
}

bool ServiceFactory::anyServiceCreated() { return gAnyServiceCreated; }

ServiceFactoryList *ServiceFactory::factoryList() { return gFactoryList; }

void ServiceFactory::listAppend(ServiceFactoryList *list, ServiceFactory *factory) {
  if (list) list->pushBackValue(factory);
}

ServiceFactory *ServiceFactory::findByName(ServiceFactoryList *list, const char *name) {
  if (!list || !name) return nullptr;
  for (UTListNode *n = list->head(); n; n = n->next) {
    ServiceFactory *f = ServiceFactoryList::valueOf(n);
    if (f->_name && std::strcmp(f->_name, name) == 0) return f;
  }
  return nullptr;
}

int ServiceFactory::listCount(ServiceFactoryList *list) { return list ? list->count() : 0; }
