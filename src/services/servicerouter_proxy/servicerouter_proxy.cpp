// ServiceRouter_Proxy: construction and destruction, state, persistence, the
// router's location, the trace log, offering factories, disconnecting and
// the listener lists; the small record classes.
#include "services/servicerouter_proxy/servicerouter_proxy.h"

#include <cstdio>
#include <cstring>

#include "services/servicerouter_proxy/servicerouter_hosting.h"
#include "services/servicerouter_proxy/servicerouter_listeners.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_host.h"
#include "shared/indgensys_proc.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/libcxxutil/ut_system_command.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_callcontext.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_socketlistener.h"

namespace {
// setGlobal stores this pointer without taking a reference, yet shutdownServiceRouterProxy and
// ProcessProxyOwner each release one, so whoever installs a proxy hands its own reference over.
ServiceRouter_Proxy *gProxy = nullptr;   // the process-wide proxy
bool gReportAbnormalShutdown = false;    // see setReportAbnormalShutdown

// A process-wide proxy that was never connected goes with the module: a
// loaded service that is unloaded gives it back. A connected one is left to
// shutdownServiceRouterProxy, which knows when its links may go.
struct ProcessProxyOwner {
  ~ProcessProxyOwner() {
    if (!gProxy || gProxy->getTransport()) return;
    ServiceRouter_Proxy *proxy = gProxy;
    gProxy = nullptr;
    proxy->release();
  }
} gProcessProxyOwner;

// Waits of up to this long for each launched plugin when the destructor waits.
constexpr int32_t kChildWaitMs = 30000;
}  // namespace

// ---- Records --------------------------------------------------------------------------------

ServiceConnectionRecord::ServiceConnectionRecord(STPSpecClass *connection, bool sharedObject, int32_t pluginId,
                                                 bool serverSide, SharedObjectConnection *sharedObjectConnection,
                                                 DirectConnect_STPSocketListener *listener)
    : _connection(connection),
      _pluginId(pluginId),
      _sharedObject(sharedObject),
      _serverSide(serverSide),
      _sharedObjectConnection(sharedObjectConnection),
      _listener(listener) {
  // Only the connection gains a reference here. The shared object and the listener are taken over
  // as they are, so the caller must not release them afterwards.
  if (_connection) _connection->addRef();
}

ServiceConnectionRecord::~ServiceConnectionRecord() {
  if (_connection) _connection->release();
  srhost::deleteSharedObject(_sharedObjectConnection);
  if (_listener) {
    // The direct link is closed while the listener still holds its transport; after the release
    // the listener may be gone.
    _listener->getTransport()->close(nullptr);
    _listener->release();
  }
}

NameValueResolver::NameValueResolver(const char *name, const char *value, bool autoSend)
    : _autoSend(autoSend), _name(gen_strdup(name)), _value(gen_strdup(value)) {}

NameValueResolver::~NameValueResolver() {
  gen_free_hook(_name);
  gen_free_hook(_value);
}

const char *NameValueResolver::getName() { return _name; }

bool NameValueResolver::matches(const char *name) { return _name && name && std::strcmp(_name, name) == 0; }

const char *NameValueResolver::getValue(const char *name) { return matches(name) ? _value : nullptr; }

PluginIdForServiceReply::PluginIdForServiceReply(const char *serviceName, int32_t pluginId, bool wasFound)
    : service_name(gen_strdup(serviceName)), plugin_id(pluginId), found(wasFound) {}

PluginIdForServiceReply::~PluginIdForServiceReply() { gen_free_hook(service_name); }

// ---- Life ---------------------------------------------------------------------------------------

ServiceRouter_Proxy *ServiceRouter_Proxy::global() { return gProxy; }
void ServiceRouter_Proxy::setGlobal(ServiceRouter_Proxy *proxy) { gProxy = proxy; }

void setReportAbnormalShutdown(bool on) { gReportAbnormalShutdown = on; }
bool reportAbnormalShutdown() { return gReportAbnormalShutdown; }

// The working directory is copied once, here, so a later change of directory does not alter the
// answer for "cwd". Because the resolver is auto-send, numAutoSendResolvers already returns 1 for
// a new proxy.
ServiceRouter_Proxy::ServiceRouter_Proxy() : _negotiator(new Negotiator(this)) {
  addNameValueResolver(new NameValueResolver("cwd", gen_getcwd(), true));
}

// The order matters: connections are let go while the log still exists, the log goes before the
// router transport, and the launched plugins are waited for only once that transport is closed.
ServiceRouter_Proxy::~ServiceRouter_Proxy() {
  if (_proxy_log) {
    _proxy_log->logStart(this, 1);
    _proxy_log->append("Destroying ServiceRouter_Proxy.\n");
    _proxy_log->logEnd(this, 1);
  }
  gen_free_hook(_debugger);
  gen_free_hook(_debugger_opts);
  gen_free_hook(_startup_debugger);
  gen_free_hook(_startup_debugger_opts);
  gen_free_hook(_sr_dir);
  gen_free_hook(_debug_plugin);
  // Factories are borrowed, so here and in the two factory lists further down only the entries go,
  // not the objects.
  _rn_to_factory.clear();
  // The negotiator holds its own reference to each connection still negotiating and gives it back
  // here, apart from the one held by the connection's record.
  delete _negotiator;
  _negotiator = nullptr;
  for (UTList<ServiceConnectionRecord *> *list : {&_pending_connections, &_connections}) {
    // The head is read afresh on each pass, and a record leaves its list before its connection is
    // marked down, so code run by markDown cannot find a record that is about to be deleted.
    while (UTListNode *n = list->head()) {
      ServiceConnectionRecord *record = UTList<ServiceConnectionRecord *>::valueOf(n);
      list->erase(n);
      record->getConnection()->markDown();
      deleteConnectionRecord(record);
    }
  }
  // The router link must not go on tracing into the log being deleted.
  unlinkProxyLog(this);
  delete _proxy_log;
  _proxy_log = nullptr;
  // Closed only after the log is deleted, so that a log writing to this file never holds a closed
  // one.
  if (_log_file) std::fclose(_log_file);
  _log_file = nullptr;
  // Values handed out from the cache, replaced ones included, stay valid up to this point, so no
  // reader may keep one longer than the proxy.
  for (auto &entry : _name_value_cache) gen_free_hook(entry.second);
  _name_value_cache.clear();
  while (UTListNode *n = _retired_values.head()) {
    gen_free_hook(UTList<char *>::valueOf(n));
    _retired_values.erase(n);
  }
  dropRouterTransport();
  while (UTListNode *n = _name_value_resolvers.head()) {
    delete UTList<NameValueResolver *>::valueOf(n);
    _name_value_resolvers.erase(n);
  }
  _connection_died_listeners.clear();
  _shutdown_listeners.clear();
  while (UTListNode *n = _connection_replies.head()) {
    // The node holds the record by value, so its texts must be freed before the node is erased.
    freeReply(&UTList<ConnectionReplyRecord>::valueOf(n));
    _connection_replies.erase(n);
  }
  for (auto &entry : _plugin_connected_replies) gen_free_hook(entry.second.errors);
  _plugin_connected_replies.clear();
  for (auto &entry : _arrived_name_values) gen_free_hook(entry.second);
  _arrived_name_values.clear();
  for (auto &entry : _plugin_id_replies) delete entry.second;
  _plugin_id_replies.clear();
  // The limit applies to each plugin in turn: with three launched plugins the destructor may wait
  // up to 3 x 30000 ms, or 90 seconds. Without the flag the limit is 0.
  int32_t wait = _wait_for_children ? kChildWaitMs : 0;
  while (UTListNode *n = _launched_plugins.head()) {
    UTCommand *command = UTList<UTCommand *>::valueOf(n);
    int32_t handle = command->getPid(false);
    UTString name("plugin");
    auto named = _launched_plugin_names.find(handle);
    // The process handle is the key to the program name. A handle recorded with "foo" is waited
    // for as "plugin foo", one without an entry as plain "plugin".
    if (named != _launched_plugin_names.end()) {
      name.append(" ");
      name.append(named->second);
      _launched_plugin_names.erase(named);
    }
    ut_wait_for_child(handle, name.c_str(), wait, _wait_for_children, _wait_for_children, nullptr);
    delete command;
    _launched_plugins.erase(n);
  }
  gen_free_hook(_zone);
  _zone = nullptr;
  gen_free_hook(_router_host);
  _router_host = nullptr;
  _spare_rns.clear();
  _factories_to_register.clear();
  _factories_awaiting_rn.clear();
  // shutdownServiceRouterProxy has already cleared the pointer by now, and another proxy may have
  // been installed since; that one must stay.
  if (gProxy == this) gProxy = nullptr;
  if (!_shutdown_notified && gReportAbnormalShutdown)
    std::fprintf(stderr, "%s: Abnormal servicerouter proxy shutdown.\n", gen_get_program_name());
  _launched_plugin_names.clear();
  _queued_env_vars.clear();
}

// Closes the router transport this proxy made or took over and gives its
// reference back, with the listener that served it. The attachment keeps
// its own reference until the next setTransport or the base destructor.
void ServiceRouter_Proxy::dropRouterTransport() {
  // The listener serves the transport, so it goes before the transport is closed. Both pointers
  // end up null, which makes a repeated call do nothing.
  delete _router_listener;
  _router_listener = nullptr;
  if (_router_transport) {
    _router_transport->close(nullptr);
    _router_transport->release();
    _router_transport = nullptr;
  }
}

// Frees the texts but not the record, which stays in the caller's list. The pointers are cleared
// so that the record does not carry freed ones.
void ServiceRouter_Proxy::freeReply(ConnectionReplyRecord *reply) {
  gen_free_hook(reply->serviceName);
  gen_free_hook(reply->shared_object_name);
  gen_free_hook(reply->error_msg);
  reply->serviceName = reply->shared_object_name = reply->error_msg = nullptr;
}

// The old text is freed before the new one is copied, so value must not point into the member's
// present text.
void ServiceRouter_Proxy::setText(char **member, const char *value) {
  gen_free_hook(*member);
  *member = gen_strdup(value);
}

// A router connection that goes down is noticed by the waits and the loop.
void ServiceRouter_Proxy::connectionDown() {}

void shutdownServiceRouterProxy(bool waitForChildren) {
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::global();
  if (!proxy) return;
  // The proxy is still the global one here, so shutdown listeners can reach it through global().
  proxy->disconnect(nullptr);
  // Must be set before the release, because the destructor reads it to decide how long to wait.
  proxy->setWaitForChildren(waitForChildren);
  ServiceRouter_Proxy::setGlobal(nullptr);
  proxy->release();
}

bool ServiceRouter_Proxy::ensureStarted(RetryHandler *rh) { return _initialized || connectOrLaunch(rh); }

bool ServiceRouter_Proxy::isAlive() {
  if (!_initialized) return true;
  STPTransport *t = getTransport();
  return t && !t->isDisconnected() && !isDown();
}

// Looks at the transport alone. Unlike isAlive it is false for a proxy that never connected, and
// it does not consider isDown.
bool ServiceRouter_Proxy::isConnected() {
  STPTransport *t = getTransport();
  return t && !t->isDisconnected();
}

void ServiceRouter_Proxy::disconnect(RetryHandler *rh) {
  // The listeners come first, so that they run before the router is asked to drop this plugin.
  notifyShutdownListeners();
  if (isAlive()) RequestServiceRouterDisconnect(true, rh, nullptr);
}

void ServiceRouter_Proxy::notifyShutdownListeners() {
  // A listener may remove itself (or another) while it is told.
  UTList<SRProxyShutdownListener *> told(&_shutdown_listeners);
  // Emptying the member before the walk means that each registration is told once, even if
  // disconnect runs again. A listener added during the walk is not told now but stays for the next
  // call.
  _shutdown_listeners.clear();
  for (UTListNode *n = told.head(); n; n = n->next) UTList<SRProxyShutdownListener *>::valueOf(n)->serviceRouterShutdown(this);
  told.clear();
  _shutdown_notified = true;
}

int32_t ServiceRouter_Proxy::numAutoSendResolvers() {
  int32_t n = 0;
  for (UTListNode *node = _name_value_resolvers.head(); node; node = node->next)
    if (UTList<NameValueResolver *>::valueOf(node)->isAutoSend()) ++n;
  return n;
}

// Asking may connect to a router first, so this is not a plain getter; getTransport only looks.
STPTransport *ServiceRouter_Proxy::getRouterTransport() { return ensureStarted(nullptr) ? getTransport() : nullptr; }

// ---- Persistence and the router's view of the plugins -------------------------------------------

bool ServiceRouter_Proxy::setPersistent(bool persistent, RetryHandler *rh, STPStatus *status) {
  // Kept even when nothing is sent. Before initialisation this is all that happens, and the result
  // is true.
  _persistent = persistent;
  if (!_initialized) return true;
  STPStatus own;
  // A caller that passes no status still gets a correct result, since the return value is read
  // from this local one.
  if (!status) status = &own;
  PersistentService(persistent, false, rh, status);
  return status->code == 0;
}

int32_t ServiceRouter_Proxy::getNumPersistentServices(RetryHandler *rh, int32_t *numTotal) {
  STPStatus status;
  int32_t persistent = 0, total = 0;
  NumPersistentServices(&persistent, &total, rh, &status);
  if (status.code != 0) return -1;
  if (numTotal) *numTotal = total;
  return persistent;
}

bool ServiceRouter_Proxy::GetConnectedPluginInfo(RetryHandler *rh, ConnectedPluginInfoList *list) {
  if (!list) return false;
  STPStatus status;
  send_GetConnectedPluginInfo(list, rh, &status);
  return status.code == 0;
}

namespace {
int32_t persistentCount(const ConnectedPluginInfoList &list) {
  int32_t n = 0;
  for (int32_t i = 0; i < list.count; ++i)
    if (list.data[i]._persistent) ++n;
  return n;
}
}  // namespace

bool waitForPersistentServices(RetryHandler *rh, int32_t ms) {
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::global();
  int64_t start = ut_get_time_ms();
  ConnectedPluginInfoList list;
  // The time is checked before each question, so ms of 0 or less returns false without asking.
  // With ms = 250 and quick answers the router is asked at about 0, 100 and 200 ms, and the call
  // ends at about 300.
  while (static_cast<int32_t>(ut_get_time_ms() - start) < ms) {
    list.clear();
    // A router that cannot be asked has not said that the others are gone.
    if (!proxy || !proxy->GetConnectedPluginInfo(rh, &list)) return false;
    // Other plugins do not matter unless they are persistent: three connected with one persistent
    // ends the wait with true.
    if (list.count >= 2 && persistentCount(list) >= 2) {
      gen_sleep_ms(100);
      continue;
    }
    return true;
  }
  return false;
}

// True means that leftovers were found and printed. False covers both the good case and a router
// that could not be asked.
bool printPersistentServices(RetryHandler *rh) {
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::global();
  ConnectedPluginInfoList list;
  if (!proxy || !proxy->GetConnectedPluginInfo(rh, &list)) return false;
  int32_t persistent = persistentCount(list);
  if (list.count < 2 || persistent < 2) return false;
  std::fprintf(stderr, "ERROR: %d persistent services still alive, only 1 expected. Still connected:\n", persistent);
  for (int32_t i = 0; i < list.count; ++i) {
    const ConnectedPluginInfo &p = list.data[i];
    // This process is counted in the heading but not listed: with itself and one other persistent
    // plugin, the text says 2 and names one.
    if (!p._persistent || p._pluginID == proxy->getPluginId()) continue;
    if (p._exec && *p._exec)
      std::fprintf(stderr, "\t%s, PluginId: %d, persistent: %d\n", p._exec, p._pluginID, p._persistent ? 1 : 0);
    else
      std::fprintf(stderr, "\tUnnamed, PluginId: %d, persistent: %d\n", p._pluginID, p._persistent ? 1 : 0);
  }
  return true;
}

bool ServiceRouter_Proxy::ShutdownNow(const char *message) {
  // A proxy that is not yet initialised connects first, just to deliver the request.
  if (!ensureStarted(nullptr)) return false;
  STPStatus status;
  send_ShutdownNow(message, true, nullptr, &status);
  return status.code == 0;
}

// ---- Waiting for the router ---------------------------------------------------------------------

// One wait of the router client (the caller raises the message depth for
// it): with a condition that ends it once the router connection is down, a
// wait step
// (the retry handler's, or one pass over the router transport), then a look
// for the answer, until the answer is there, a transport has gone, the
// connection is down or the handler gives up.
ServiceRouter_Proxy::WaitEnd ServiceRouter_Proxy::waitForRouter(RetryHandler *rh, STPTransport *connectionTransport,
                                                                const std::function<bool()> &found) {
  // An answer that came during an earlier wait is taken without a wait step
  // (which could block for its whole length on a router with nothing more
  // to say).
  if (found()) return kWaitFound;
  // The condition lives in this stack frame, so a handler must not keep it after the return. That
  // is why the loop is left only by break, to reach the uninstall below.
  STP_RetryCondition condition(this);
  if (!rh) rh = getRetryHandler();
  if (rh) {
    rh->beginOp();
    rh->installCondition(&condition);
  }
  WaitEnd end;
  // Without a handler nothing here gives up: the loop then ends only with the answer, a lost
  // transport or isDown.
  for (;;) {
    if (rh)
      rh->waitForRetry();
    else if (STPTransport *t = getTransport())
      t->serviceOnce(10000, nullptr);
    // Looked at before the failure checks, so an answer that arrives just before the link closes
    // still counts as found.
    if (found()) {
      end = kWaitFound;
      break;
    }
    // Fetched again on each pass, because handlers run during the wait step and the transport may
    // have changed.
    STPTransport *router = getTransport();
    if (!router || router->isDisconnected()) {
      end = kWaitRouterGone;
    } else if (connectionTransport && connectionTransport->isDisconnected()) {
      end = kWaitConnectionGone;
    } else if (isDown()) {
      end = kWaitDown;
    } else if (rh && !rh->retryOp()) {
      end = kWaitGaveUp;
    } else {
      continue;
    }
    break;
  }
  if (rh) {
    rh->uninstallCondition(&condition);
    rh->endOp();
  }
  return end;
}

bool ServiceRouter_Proxy::getLocation(char **host, int32_t *port, RetryHandler *rh) {
  if (!_router_host) {
    // The caller's handler is not used for connecting; it governs only the wait for the answer.
    if (!ensureStarted(nullptr)) return false;
    MessageDepthGuard depth(true);
    // The request returns no value. The answer comes as LocationEvent, which runs inside the wait
    // and sets _router_host, the very thing the wait tests.
    send_RequestLocation(false, nullptr, nullptr);
    if (waitForRouter(rh, nullptr, [this] { return _router_host != nullptr; }) != kWaitFound) return false;
  }
  if (host) *host = _router_host;
  if (port) *port = _router_port;
  return true;
}

void ServiceRouter_Proxy::LocationEvent(const char *hostname, int32_t port) {
  // The first host wins, with its port. A host given as an option is therefore not replaced, and a
  // pointer handed out by getLocation is not freed by a later event.
  if (_router_host) return;
  _router_host = gen_strdup(hostname);
  _router_port = port;
}

// ---- Trace log ---------------------------------------------------------------------------------------

void ServiceRouter_Proxy::setLog(STPLog *log) {
  unlinkProxyLog(this);
  // The proxy owns the old log, so log must not be that same object. The connections still refer
  // to the old one until the loop below gives them the new log, or null.
  delete _proxy_log;
  _proxy_log = log;
  for (UTList<ServiceConnectionRecord *> *list : {&_pending_connections, &_connections})
    for (UTListNode *n = list->head(); n; n = n->next)
      UTList<ServiceConnectionRecord *>::valueOf(n)->getConnection()->setLog(log);
}

void ServiceRouter_Proxy::addNameValueResolver(NameValueResolver *resolver) {
  // A null resolver is ignored. Others go in front, so a walk from the head meets the newest first
  // when two answer for the same name.
  if (resolver) _name_value_resolvers.pushFront(resolver);
}

// ---- Offering a factory ------------------------------------------------------------------------------

bool ServiceRouter_Proxy::registerServiceFactory(ServiceFactory *factory, RetryHandler *rh) {
  _has_services = true;
  if (!_initialized) {
    // Only queued: true before start-up has finished means remembered, not registered. Once
    // _started is set, the call tries to connect at once and returns that result.
    _factories_to_register.pushBack(factory);
    return _started ? connectOrLaunch(rh) : true;
  }
  CountedStringList names;
  names.resize(1);
  // The list merely borrows the factory's own name, hence the cast.
  names.data[0] = const_cast<char *>(srhost::factoryName(factory));
  STPStatus status;
  RegisterServiceList(names, false, rh, &status);
  // Must run before every return from here on, or the list's destructor would treat the borrowed
  // name as its own.
  names.forgetBorrowed();
  if (status.code != 0) return false;
  // Reached only on success. The factory waits here until the router's RN for it arrives, and must
  // outlive its registration because the proxy does not own it.
  _factories_awaiting_rn.pushBack(factory);
  return true;
}

// ---- Listeners --------------------------------------------------------------------------------------------

void ServiceRouter_Proxy::addConnectionDiedListener(ConnectionDiedListener *listener) {
  // Duplicates are not filtered: a listener added twice is told twice and needs two removals,
  // since eraseFirst takes out one entry.
  _connection_died_listeners.pushBack(listener);
}

bool ServiceRouter_Proxy::removeConnectionDiedListener(ConnectionDiedListener *listener) {
  return _connection_died_listeners.eraseFirst(listener);
}

void ServiceRouter_Proxy::notifyConnectionDied(STPSpecClass *connection) {
  // Walked as it was: a listener that changes the list while it is told
  // changes nothing of this walk.
  UTList<ConnectionDiedListener *> walk(&_connection_died_listeners);
  UTList<ConnectionDiedListener *> oneShots;
  for (UTListNode *n = walk.head(); n; n = n->next) {
    ConnectionDiedListener *listener = UTList<ConnectionDiedListener *>::valueOf(n);
    // Every listener hears of every connection that dies and must pick out its own. It is
    // questioned again right after the call, so it must not delete itself in connectionDied.
    listener->connectionDied(connection);
    if (listener->getConnection() == connection && listener->isOneShot()) oneShots.pushBack(listener);
  }
  // Removal waits until all have been told and goes by value, so a one-shot that already removed
  // itself is simply not found. A one-shot for another connection stays registered.
  for (UTListNode *n = oneShots.head(); n; n = n->next)
    _connection_died_listeners.eraseFirst(UTList<ConnectionDiedListener *>::valueOf(n));
  walk.clear();
  oneShots.clear();
}

void ServiceRouter_Proxy::addShutdownListener(SRProxyShutdownListener *listener) { _shutdown_listeners.pushBack(listener); }

// Returns false once notifyShutdownListeners has run, because that empties the list; a caller
// should not take this for an error.
bool ServiceRouter_Proxy::removeShutdownListener(SRProxyShutdownListener *listener) {
  return _shutdown_listeners.eraseFirst(listener);
}
