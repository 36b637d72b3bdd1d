// ServiceRouter_Proxy: a process's client of the service router. It is the
// plugin end of the ServiceRouter protocol plus everything a plugin keeps
// about the router: its own plugin id and services, the service connections
// it uses and serves, the plugins it started, the options it was started
// with, the names it answers for.
//
// One instance per process is the process-wide proxy (ServiceRouter_Proxy::
// global()): the first ServiceFactory creates it, or startupServiceRouterProxy
// does. In a library loaded as a shared-object service it is created and
// never connected; a stand-alone plugin connects it at start-up and then
// runs Svc_EventLoop.
//
// The router is reached only over TCP on 127.0.0.1; this system never starts
// a router. Everything runs on one thread: handlers of router messages run
// inside the waits of the same thread.
//
// Ownership: reference-counted like every protocol end (the last release
// deletes). The proxy owns its router transport, its records, resolvers,
// replies and log; it borrows factories and listeners. Texts it returns are
// its own unless an operation says the caller frees them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "services/servicerouter_proxy/servicerouter_plugin_impl.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_list.h"
#include "shared/libcxxutil/ut_string.h"
#include "shared/stp_transport/stp_log.h"

class ConnectionDiedListener;
class DirectConnect_STPSocketListener;
class RetryHandler;
class ServiceFactory;
class ServiceRouter_Proxy;
class SharedObjectConnection;
class SRProxyShutdownListener;
class STPSocketListener;
class UTCommand;

// On by default: environment variables set before the router connection is
// initialised are queued and handed over once the router knows this plugin.
KSWITCH_DECLARE(DelaySvcRouterEnvVarPassing);

// ---- Records ---------------------------------------------------------------------------

// One service connection the proxy knows.
class ServiceConnectionRecord {
 public:
  ServiceConnectionRecord(STPSpecClass *connection, bool sharedObject, int32_t pluginId, bool serverSide,
                          SharedObjectConnection *sharedObjectConnection, DirectConnect_STPSocketListener *listener);
  ~ServiceConnectionRecord();  // releases the connection, deletes the shared object, closes the direct link
  ServiceConnectionRecord(const ServiceConnectionRecord &) = delete;
  ServiceConnectionRecord &operator=(const ServiceConnectionRecord &) = delete;

  STPSpecClass *getConnection() const { return _connection; }
  int32_t getPluginId() const { return _pluginId; }
  bool isSharedObject() const { return _sharedObject; }
  bool isServerSide() const { return _serverSide; }
  SharedObjectConnection *getSharedObject() const { return _sharedObjectConnection; }
  DirectConnect_STPSocketListener *getListener() const { return _listener; }

 private:
  STPSpecClass *_connection;                         // one reference
  int32_t _pluginId;                                 // the plugin at the other end; -1 for a shared object
  bool _sharedObject;                                // runs through a loaded library
  bool _serverSide;                                  // this process provides the service
  SharedObjectConnection *_sharedObjectConnection;   // owned; NULL unless sharedObject
  DirectConnect_STPSocketListener *_listener;        // one reference (the creator's, taken over); NULL unless direct
};

// A received ConnectionReplyEvent waiting for its request (the texts owned).
struct ConnectionReplyRecord {
  char *serviceName;
  int32_t localRN;
  bool wasFound;
  bool is_shared_object;
  bool wasAccepted;
  int32_t serviceRN;
  int32_t plugin_id;
  int32_t plugin_pid;
  char *shared_object_name;
  int32_t client_cookie;
  char *error_msg;
};

// A name this plugin answers for when another plugin asks.
class NameValueResolver {
 public:
  NameValueResolver(const char *name, const char *value, bool autoSend);
  virtual ~NameValueResolver();
  NameValueResolver(const NameValueResolver &) = delete;
  NameValueResolver &operator=(const NameValueResolver &) = delete;

  virtual const char *getName();
  virtual bool matches(const char *name);         // both texts exist and are equal
  virtual const char *getValue(const char *name);  // the value when it matches, else NULL
  bool isAutoSend() const { return _autoSend; }

 private:
  bool _autoSend;  // also sent with every RequestServiceConnection
  char *_name;     // owned
  char *_value;    // owned
};

// Key of the name-value maps: a name on a plugin.
struct PluginNameKey {
  int32_t pluginId;
  std::string name;
  bool operator<(const PluginNameKey &o) const {
    return pluginId != o.pluginId ? pluginId < o.pluginId : name < o.name;
  }
};

// What PluginConnectedEvent left for a cookie.
struct PluginConnectedReply {
  int32_t pluginID;  // -1 when the plugin did not connect
  char *errors;      // owned; may be NULL
};

// What PluginIdForServiceReplyEvent left for a cookie.
class PluginIdForServiceReply {
 public:
  PluginIdForServiceReply(const char *serviceName, int32_t pluginId, bool wasFound);
  ~PluginIdForServiceReply();
  PluginIdForServiceReply(const PluginIdForServiceReply &) = delete;
  PluginIdForServiceReply &operator=(const PluginIdForServiceReply &) = delete;

  char *service_name;  // owned
  int32_t plugin_id;
  bool found;
};

// Finishes the server-side negotiation of connections other plugins open to
// this process, from idle time (never inside a nested wait). Registered with
// the process-wide IdleNotifier exactly while it has pending entries.
class Negotiator final : public Idler {
 public:
  explicit Negotiator(ServiceRouter_Proxy *proxy);
  ~Negotiator();  // releases what is still pending
  Negotiator(const Negotiator &) = delete;
  Negotiator &operator=(const Negotiator &) = delete;

  void idle(IdleNotifier *notifier) override;
  bool runDuringNestedWait() override { return false; }
  // Sends this end's negotiation (queued) and keeps the connection, whose
  // reference the caller hands over.
  void add(STPSpecClass *connection, ServiceFactory *factory);
  int32_t pendingCount() const { return _pending.count(); }

  struct Entry {
    STPSpecClass *connection;  // one reference, handed over by add's caller
    ServiceFactory *factory;   // the factory that created it
  };

 private:
  ServiceRouter_Proxy *_proxy;  // not counted
  UTList<Entry> _pending;       // in the order they were added
  bool _registered = false;     // this is an idler of the process-wide notifier
};

// Forwards every trace record to the router as LogMessageEvent, prefixed
// with time, program, process id and the originating end's group and RNs.
class ForwardingSTPLog : public STPLog {
 public:
  explicit ForwardingSTPLog(ServiceRouter_Proxy *proxy);
  ~ForwardingSTPLog() override;
  void beginRecord(STPSpecClass *originator) override;
  void write(const char *text) override;

 private:
  ServiceRouter_Proxy *_proxy;  // not counted
};

// ---- The proxy ---------------------------------------------------------------------------------

class ServiceRouter_Proxy : public ServiceRouter_plugin_Impl {
 public:
  ServiceRouter_Proxy();
  ~ServiceRouter_Proxy() override;

  // The process-wide proxy (NULL until created, and after it is gone).
  static ServiceRouter_Proxy *global();
  static void setGlobal(ServiceRouter_Proxy *proxy);

  void connectionDown() override;

  // ---- Handlers of router messages --------------------------------------------------------
  void RequestLogDump(const char *reason, bool trace, const char *trace_filename, const char *history_dir,
                      uint64_t history_buf_size) override;
  void LocationEvent(const char *hostname, int32_t port) override;
  void PluginId(int32_t plugin_id) override;
  void ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid, int32_t serviceRN,
                                int32_t remoteRN, const CountedStringList &name_value_pairs, bool direct_connect,
                                int32_t direct_connect_port, const char *direct_connect_addr) override;
  void ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override;
  void ConnectionReplyEvent(const char *serviceName, int32_t localRN, bool wasFound, bool is_shared_object,
                            bool wasAccepted, int32_t serviceRN, int32_t plugin_id, int32_t plugin_pid,
                            const char *shared_object_name, int32_t client_cookie, const char *error_msg) override;
  void PluginIdForServiceReplyEvent(int32_t cookie, const char *service_name, int32_t plugin_id, bool found) override;
  void RNBlockReservedEvent(const CountedRNList &rn_list) override;
  void PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char *errors) override;
  void ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                           const char *name) override;
  void ValueOfNameOnPluginEvent(int32_t plugin_id, const char *name, const char *value) override;
  void StartPlugin(const CountedStringList &args, int32_t cookie, const char *working_dir,
                   const CountedStringList &envs) override;
  void StartLogging(bool log_full_message) override;
  void ShutdownNowEvent(const char *shutdown_message) override;

  // ---- Request operations, in slot order ---------------------------------------------------
  // Each forwards to the sender of the same name (the operations of this
  // class that send one of these messages call the slot, not the sender).
#define SR_FORWARDING_SLOT(msg)                                                                           \
  virtual void msg(SR_OUT_##msg(SR_SENDER_PARAM) bool wait, RetryHandler *rh, STPStatus *status) {       \
    send_##msg(SR_OUT_##msg(SR_SLOT_ARGUMENT) wait, rh, status);                                         \
  }
#define SR_SLOT_ARGUMENT(kind, name) name,
  SR_FORWARDING_SLOT(DebugPlugin)
  SR_FORWARDING_SLOT(RequestPluginConnect)
  SR_FORWARDING_SLOT(RequestPluginIdForService)
  SR_FORWARDING_SLOT(RequestServiceRouterDisconnect)
  // Adds the auto-send name-value pairs to the request.
  virtual void RequestServiceConnection(const char *serviceName, int32_t providingPluginID, const char *working_dir,
                                        bool local_only, int32_t client_cookie, bool no_reuse, bool client_start,
                                        bool direct_connect, int32_t direct_connect_port, bool wait, RetryHandler *rh,
                                        STPStatus *status);
  SR_FORWARDING_SLOT(DropServiceConnection)
  SR_FORWARDING_SLOT(ConnectionAcceptedEvent)
  SR_FORWARDING_SLOT(StartPluginEvent)
  SR_FORWARDING_SLOT(SetWorkingDir)
  SR_FORWARDING_SLOT(PersistentService)
  virtual void NumPersistentServices(int32_t *num_persistent, int32_t *num_total, RetryHandler *rh,
                                     STPStatus *status) {
    send_NumPersistentServices(num_persistent, num_total, rh, status);
  }
  SR_FORWARDING_SLOT(ReserveRNBlock)
  // Takes rn out of the RNs in use first.
  virtual void ReleaseRN(int32_t rn, bool wait, RetryHandler *rh, STPStatus *status);
  SR_FORWARDING_SLOT(RegisterServiceList)
  SR_FORWARDING_SLOT(RequestValueOfNameOnPlugin)
  // Written before returning, with the proxy's own retry handler.
  virtual void ValueOfNameOnPluginResponseEvent(int32_t requesting_plugin_id, int32_t plugin_id, const char *name,
                                                const char *value) {
    send_ValueOfNameOnPluginResponseEvent(requesting_plugin_id, plugin_id, name, value, true, nullptr, nullptr);
  }
#undef SR_SLOT_ARGUMENT
#undef SR_FORWARDING_SLOT

  // ---- Life and state -----------------------------------------------------------------------
  // True when initialised; otherwise finds and connects a router.
  bool ensureStarted(RetryHandler *rh);
  // A proxy that never connected counts as alive; a connected one while its
  // router link is up.
  bool isAlive();
  bool isConnected();
  // Tells the shutdown listeners, then asks the router to drop this plugin.
  void disconnect(RetryHandler *rh);
  void notifyShutdownListeners();

  int32_t getPluginId() const { return _plugin_id; }
  bool isLaunchedByRouter() const { return _launched_by_router; }
  bool isPersistent() const { return _persistent; }
  bool isInitialized() const { return _initialized; }
  const char *getZone() const { return _zone; }
  const char *getSrDir() const { return _sr_dir; }
  STPLog *getLog() const { return _proxy_log; }
  int32_t numConnections() const { return _connections.count() + _pending_connections.count(); }
  bool servedConnectionSeen() const { return _served_connection_seen; }
  int32_t numServedConnections() const { return _num_served_connections; }
  int32_t numAutoSendResolvers();
  STPTransport *getRouterTransport();

  int32_t nextClientCookie() { return _client_cookie++; }
  bool setPersistent(bool persistent, RetryHandler *rh, STPStatus *status);
  // The number of persistent plugins, -1 on failure (numTotal then untouched).
  int32_t getNumPersistentServices(RetryHandler *rh, int32_t *numTotal);
  bool GetConnectedPluginInfo(RetryHandler *rh, ConnectedPluginInfoList *list);
  // Asks the router to shut down; false when that could not be sent.
  bool ShutdownNow(const char *message);
  // The router's host (owned by the proxy) and port.
  bool getLocation(char **host, int32_t *port, RetryHandler *rh);
  void addNameValueResolver(NameValueResolver *resolver);  // owned from now on
  void setLog(STPLog *log);                                // owned from now on; NULL allowed
  bool registerServiceFactory(ServiceFactory *factory, RetryHandler *rh);

  void addConnectionDiedListener(ConnectionDiedListener *listener);
  bool removeConnectionDiedListener(ConnectionDiedListener *listener);
  void notifyConnectionDied(STPSpecClass *connection);
  void addShutdownListener(SRProxyShutdownListener *listener);
  bool removeShutdownListener(SRProxyShutdownListener *listener);

  // ---- Options -------------------------------------------------------------------------------
  void parseOptions(int32_t *argc, char **argv);
  bool checkOptions();
  void debugAtStartup();

  // ---- Start-up ----------------------------------------------------------------------------------
  bool connectOrLaunch(RetryHandler *rh);
  bool connectTransport(const char *host, int32_t port);
  bool launchServiceRouter(RetryHandler *rh, bool privateRouter);
  bool startupMe(bool persistent, RetryHandler *rh);
  bool startupOnTransport(bool persistent, STPTransport *transport, RetryHandler *rh);
  bool startupConnect(bool persistent, const char *host, int32_t port, RetryHandler *rh);
  bool initialize(bool persistent, RetryHandler *rh);
  bool waitForPluginId(RetryHandler *rh);

  // ---- Service connections -----------------------------------------------------------------------
  bool connectToService(const char *serviceName, STPSpecClass *connection, bool *wasFound, bool *wasAccepted,
                        RetryHandler *rh, const char *working_dir, bool local_only, bool no_reuse, bool client_start,
                        bool direct, char **errorText);
  bool connectToServiceOnPlugin(const char *serviceName, STPSpecClass *connection, int32_t providingPluginId,
                                RetryHandler *rh, bool direct, char **errorText);
  bool awaitConnectionReply(const char *serviceName, STPSpecClass *connection, bool *wasFound, bool *wasAccepted,
                            int32_t cookie, RetryHandler *rh, DirectConnect_STPSocketListener *listener,
                            char **errorText);
  bool dropServiceConnection(STPSpecClass *connection, RetryHandler *rh, bool force);
  bool isClientConnection(STPSpecClass *connection);
  STPSpecClass *getConnectionForPlugin(int32_t pluginId);
  int32_t getPluginIdForConnection(STPSpecClass *connection);

  void addConnectionRecord(STPSpecClass *connection, bool sharedObject, int32_t pluginId, bool serverSide,
                           SharedObjectConnection *sharedObjectConnection, DirectConnect_STPSocketListener *listener);
  void activateConnectionRecord(ServiceConnectionRecord *record);
  void removeConnectionRecord(STPSpecClass *connection);
  void addPendingConnectionRecord(STPSpecClass *connection, int32_t pluginId, bool serverSide,
                                  DirectConnect_STPSocketListener *listener);
  void removePendingConnectionRecord(STPSpecClass *connection);
  ServiceConnectionRecord *takePendingConnectionRecord(STPSpecClass *connection);
  void releaseConnectionRecord(ServiceConnectionRecord *record, bool active, bool client);
  // A connection the proxy lets go of (or the router link itself, before the
  // log goes) traces into the proxy's log no more: the proxy replaces or
  // deletes that log without telling it.
  void unlinkProxyLog(STPSpecClass *connection);
  void deleteConnectionRecord(ServiceConnectionRecord *record);  // the log unlinked, then deleted
  void noteServedConnection(bool active);  // a served connection became active (or died)

  // ---- Plugins and names ---------------------------------------------------------------------------
  int32_t launchPlugin(char **argv, int32_t argc, RetryHandler *rh, bool client_start, char **errors,
                       const char *working_dir);
  int32_t launchPluginCommandLine(const char *commandLine, RetryHandler *rh, bool client_start, char **errors);
  int32_t connectPlugin(const char *host, int32_t port, RetryHandler *rh, char **errors);
  int32_t getPluginIdForService(const char *serviceName, const char *working_dir, RetryHandler *rh,
                                bool startup_if_not_running, bool *found);
  const char *getValueOfNameOnPlugin(int32_t pluginId, const char *name, RetryHandler *rh);
  const char *getPluginCwd(int32_t pluginId, RetryHandler *rh);
  char *resolvePathOnPlugin(int32_t pluginId, const char *path, RetryHandler *rh);
  char *resolvePathForConnection(STPSpecClass *connection, const char *path, RetryHandler *rh);
  void getLaunchedPluginHandles(UTList<int32_t> *handles);
  bool forgetLaunchedPlugin(int32_t handle);
  int32_t awaitPluginConnected(int32_t cookie, RetryHandler *rh, char **errors);
  PluginIdForServiceReply *awaitPluginIdForService(int32_t cookie, RetryHandler *rh);
  char *awaitValueOfNameOnPlugin(int32_t pluginId, const char *name, RetryHandler *rh);

  // ---- Logs, debugging, environment --------------------------------------------------------------
  void SetEnvironmentVariable(const char *name, const char *value);
  char *GetEnvironmentVariable(const char *name);  // new text, or NULL
  bool DumpPluginLog(int32_t plugin_id, const char *reason, bool trace, const char *trace_filename,
                     const char *history_dir, uint64_t history_buf_size);
  bool debugPluginWithFormat(const char *plugin_name, bool do_debug);
  void setWaitForChildren(bool wait) { _wait_for_children = wait; }

 private:
  friend class Negotiator;
  friend class ForwardingSTPLog;
  friend bool startupServiceRouterProxy(bool persistent, int32_t *argc, char **argv, bool privateRouter,
                                        RetryHandler *rh, bool hasServices, bool mayLaunch);

  // How a wait for the router ended.
  enum WaitEnd { kWaitFound, kWaitRouterGone, kWaitConnectionGone, kWaitDown, kWaitGaveUp };
  WaitEnd waitForRouter(RetryHandler *rh, STPTransport *connectionTransport, const std::function<bool()> &found);
  template <class Map, class Key>
  bool takeArrived(Map &map, const Key &key, RetryHandler *rh, typename Map::mapped_type *out);
  void attachRouterTransport(STPTransport *transport);
  void dropRouterTransport();
  void setText(char **member, const char *value);
  void cacheNameValue(int32_t pluginId, const char *name, const char *value);
  bool serveConnectionRequest(int32_t requesting_plugin_id, int32_t requesting_plugin_pid, int32_t serviceRN,
                              int32_t remoteRN, const CountedStringList &name_value_pairs, bool direct_connect,
                              int32_t direct_connect_port, const char *direct_connect_addr);
  bool sendConnectionRequest(const char *serviceName, int32_t providingPluginId, const char *working_dir,
                             bool local_only, bool no_reuse, bool client_start, bool direct, RetryHandler *rh,
                             int32_t *cookie, DirectConnect_STPSocketListener **listener);
  bool finishConnection(const ConnectionReplyRecord &reply, STPSpecClass *connection, RetryHandler *rh,
                        DirectConnect_STPSocketListener **listener);
  static void freeReply(ConnectionReplyRecord *reply);

  int32_t _client_cookie = 0;              // cookie counter of service-connection requests
  int32_t _plugin_id = -1;                 // the plugin id the router assigned
  bool _initialized = false;               // the router connection is negotiated and initialised
  bool _persistent = false;                // this plugin is a persistent service
  std::map<std::string, std::string> _queued_env_vars;  // set before initialisation, by name
  bool _connecting = false;                // connectOrLaunch is running
  bool _has_services = false;              // this process offers services
  bool _started = false;                   // startupServiceRouterProxy has finished
  bool _launched_by_router = false;        // a router started this process and named its port
  bool _may_launch = true;                 // start-up may launch a router of its own
  bool _startup_called = false;            // startupServiceRouterProxy has run once
  bool _wait_for_children = false;         // the destructor waits for launched plugins
  char *_zone = nullptr;                   // zone of the registry file; owned
  int32_t _client_start_cookie = -1;       // start cookie from the launching router
  bool _have_client_start_cookie = false;  // a start cookie was given
  bool _served_connection_seen = false;    // a served connection became active or died
  int32_t _num_served_connections = 0;     // served connections in _connections
  std::map<int32_t, ServiceFactory *> _rn_to_factory;  // RN the router assigned to each factory
  UTList<ServiceFactory *> _factories_to_register;    // offered before initialisation
  UTList<ServiceFactory *> _factories_awaiting_rn;    // registered, RN not yet arrived
  Negotiator *_negotiator;                            // owned
  UTList<ServiceConnectionRecord *> _connections;          // active records; owned
  UTList<ServiceConnectionRecord *> _pending_connections;  // served, still negotiating; owned
  std::map<PluginNameKey, char *> _name_value_cache;       // values learnt; owned copies
  UTList<char *> _retired_values;                          // replaced cache values, kept for earlier readers
  std::set<int32_t> _rns_in_use;                           // RNs used as local RNs here
  UTList<NameValueResolver *> _name_value_resolvers;       // newest first; owned
  UTList<ConnectionDiedListener *> _connection_died_listeners;  // not owned
  UTList<SRProxyShutdownListener *> _shutdown_listeners;        // not owned; told once
  UTList<ConnectionReplyRecord> _connection_replies;            // not yet taken, in arrival order
  UTList<int32_t> _spare_rns;                                   // RNs beyond the waiting factories
  std::map<int32_t, PluginConnectedReply> _plugin_connected_replies;  // by cookie
  std::map<PluginNameKey, char *> _arrived_name_values;               // not yet taken; owned copies
  std::map<int32_t, PluginIdForServiceReply *> _plugin_id_replies;    // by cookie; owned
  STPLog *_proxy_log = nullptr;            // trace log of the proxy and its connections; owned
  FILE *_log_file = nullptr;               // opened for "-sr_log"
  bool _private_router = false;            // a private router is wanted
  bool _new_router = false;                // a running router must not be reused
  UTList<UTCommand *> _launched_plugins;   // started for the router; owned
  std::map<int32_t, UTString> _launched_plugin_names;  // process handle -> program file name
  int32_t _router_port = 0;                // from an option or LocationEvent
  char *_router_host = nullptr;            // from an option or LocationEvent; owned
  char *_debug_plugin = nullptr;           // "-sr_debug" / "-sr_stop_debug"; owned
  bool _stop_debug = false;                // "-sr_stop_debug" was given
  char *_debugger = nullptr;               // "-sr_debugger"; owned
  char *_debugger_opts = nullptr;          // "-sr_debugger_opts"; owned
  CountedStringList _debug_format;         // words of "-sr_debug_format"
  bool _debug_startup = false;             // "-sr_debug_startup"
  char *_startup_debugger = nullptr;       // "-sr_debug_debugger"; owned
  char *_startup_debugger_opts = nullptr;  // "-sr_debug_debugger_opts"; owned
  char *_sr_dir = nullptr;                 // "-sr_dir" as a full path; owned
  STPSocketListener *_router_listener = nullptr;  // serves the router transport; owned
  bool _shutdown_notified = false;         // the shutdown listeners have been told
  STPTransport *_router_transport = nullptr;  // the transport this proxy made or took over (one reference)
};

// ---- Process-wide operations --------------------------------------------------------------------

// Starts the process-wide router client once; false when a needed
// connection cannot be made.
bool startupServiceRouterProxy(bool persistent, int32_t *argc, char **argv, bool privateRouter, RetryHandler *rh,
                               bool hasServices, bool mayLaunch);
void shutdownServiceRouterProxy(bool waitForChildren);
// True once at most one persistent plugin (this one) is connected; false
// when the time is up or the router could not be asked.
bool waitForPersistentServices(RetryHandler *rh, int32_t ms);
bool printPersistentServices(RetryHandler *rh);
// A router launched this process (its options are on the command line).
bool hasConnectServiceRouterOption(int32_t argc, char **argv);
// argv[i] is a router client option; *count how many arguments it takes.
bool isServiceRouterOption(int32_t argc, char **argv, int32_t i, int32_t *count);
// The destructor of a proxy whose shutdown listeners were never told then
// reports the abnormal shutdown.
void setReportAbnormalShutdown(bool on);
bool reportAbnormalShutdown();
