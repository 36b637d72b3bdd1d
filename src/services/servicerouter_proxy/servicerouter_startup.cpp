// Start-up of the router client: finding a router (the one that launched
// this process, a known port, or the one published in the zone's registry
// file), connecting to it on 127.0.0.1, and initialising the connection;
// the PluginId handler and the Negotiator of served connections.
#include "services/servicerouter_proxy/servicerouter_file.h"
#include "services/servicerouter_proxy/servicerouter_hosting.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys_host.h"
#include "shared/stp_transport/stp_callcontext.h"
#include "shared/stp_transport/stp_socketlistener.h"

// Decides whether initialize sends the queued environment variables once the plugin id has
// arrived.
KSWITCH_DEFINE(DelaySvcRouterEnvVarPassing, true);

namespace {

constexpr const char *kLoopback = "127.0.0.1";

// Restores a flag on every way out of a scope.
class FlagScope {
 public:
  // The old value is saved by the initialiser list before the body overwrites it. The flag must
  // outlive this object, since the destructor writes to it.
  FlagScope(bool *flag, bool value) : _flag(flag), _saved(*flag) { *flag = value; }
  ~FlagScope() { *_flag = _saved; }
  FlagScope(const FlagScope &) = delete;
  FlagScope &operator=(const FlagScope &) = delete;

 private:
  bool *_flag;
  bool _saved;
};

}  // namespace

// Does its work once per process: a later call returns true at once and ignores its arguments, so
// true does not by itself mean that a router is connected.
bool startupServiceRouterProxy(bool persistent, int32_t *argc, char **argv, bool privateRouter, RetryHandler *rh,
                               bool hasServices, bool mayLaunch) {
  ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::global();
  if (!proxy) {
    proxy = new ServiceRouter_Proxy();
    ServiceRouter_Proxy::setGlobal(proxy);
  }
  if (proxy->_startup_called) return true;
  proxy->_startup_called = true;
  proxy->_persistent = persistent;
  proxy->_private_router = privateRouter;
  proxy->_has_services = hasServices;
  proxy->_may_launch = mayLaunch;
  proxy->parseOptions(argc, argv);
  if (STPLog *log = proxy->_proxy_log) {
    log->logStart(proxy, 1);
    log->append("Created global ServiceRouter_Proxy.\n");
    log->logEnd(proxy, 1);
  }
  proxy->debugAtStartup();
  // Global factories, or a router that launched this process, force a connection even when the
  // caller declared no services. Without any of these the start succeeds with no router contacted.
  if (srhost::globalFactoryCount() > 0 || proxy->_launched_by_router) proxy->_has_services = true;
  bool result = proxy->_has_services ? proxy->connectOrLaunch(rh) : true;
  proxy->_started = true;
  return result;
}

// Picks one source for the router in a fixed order: the launching router, a private one, a given
// port, then the port published for the zone. Only the first, third and fourth can succeed, since
// launchServiceRouter fails in this program, and so every launch branch ends in a warning and
// false.
bool ServiceRouter_Proxy::connectOrLaunch(RetryHandler *rh) {
  // A nested call made while a connection attempt is still running, for example from a message
  // handled during a wait, fails at once instead of starting a second attempt.
  if (_connecting) return false;
  FlagScope connecting(&_connecting, true);
  if (_launched_by_router && (_new_router || _private_router))
    gen_warning("Incompatible options specified, defaulting to connecting to launching ServiceRouter.\n");
  if (!_may_launch && (_new_router || _private_router)) return false;
  ServiceRouterFileLock registry;  // given back on every way out
  bool joinedPublished = false;
  if (_launched_by_router) {
    if (!connectTransport(kLoopback, _router_port)) {
      gen_error("Unable to connect to ServiceRouter who launched us.\n");
      return false;
    }
  } else {
    // Done before the port lookup further down, which would otherwise find the old entry and join
    // the router named there.
    if (_new_router) removeServiceRouterFiles(_zone);
    if (_private_router) {
      launchServiceRouter(rh, true);
      gen_warning("Unable to launch private service router.\n");
      return false;
    }
    // A given port bypasses the registry file and its lock. joinedPublished stays false, so a
    // failure here never leads to the removal of the published files.
    if (_router_port != 0) {
      if (!connectTransport(kLoopback, _router_port)) {
        gen_warning("Unable to connect to service router on 127.0.0.1 port %d.\n", _router_port);
        return false;
      }
    } else {
      // The lock is held from reading the port until initialize has finished, so the published
      // entry is read and tried out under one lock.
      if (!registry.lock(_zone)) {
        gen_error("Unable to lock service router file.\n");
        return false;
      }
      int32_t port = readServiceRouterPort(_zone);
      // Zero means that no port is published. The lock is given back before the launch is tried.
      if (port == 0) {
        registry.unlock();
        if (!_may_launch) return false;
        launchServiceRouter(rh, false);
        gen_warning("Unable to launch service router.\n");
        return false;
      }
      if (!connectTransport(kLoopback, port)) {
        registry.unlock();
        if (!_may_launch) return false;
        launchServiceRouter(rh, false);
        gen_warning("Unable to connect to a running or launch a new servicerouter.\n");
        return false;
      }
      // Marks the one case in which a failed initialisation may be answered by replacing the
      // published router.
      joinedPublished = true;
    }
  }
  bool initialized = initialize(_persistent, rh);
  // Reached with the lock held only on the published-port path; the other paths come here without
  // having taken it.
  registry.unlock();
  if (initialized) return true;
  if (joinedPublished && _may_launch) {
    gen_warning("Unable to connect to existing service router, attempting to start our own...\n");
    // The lock was given back above, so it is taken again before the files are changed. initialize
    // has already dropped the failed link, so no transport is left to close here.
    if (!registry.lock(_zone)) {
      gen_error("Unable to lock service router file.\n");
      return false;
    }
    removeServiceRouterFiles(_zone);
    launchServiceRouter(rh, false);
    registry.unlock();
    gen_warning("Unable to launch new servicerouter.\n");
    return false;
  }
  gen_warning("Unable to initialize service router.\n");
  return false;
}

// Leaves either a transport with its listener attached or neither. The old link is dropped even if
// the port is then refused. A port of 65616 would become 80 in 16 bits, which is why the range is
// checked first.
bool ServiceRouter_Proxy::connectTransport(const char *host, int32_t port) {
  // A connection left from an earlier attempt goes first: each attempt would
  // otherwise leave a socket open and a listener in the event loop.
  dropRouterTransport();
  // A value beyond the TCP range would wrap to some other port.
  if (port < 1 || port > 65535) return false;
  STPTransport *transport = new STPTransport(STPTransport::kBufferSize);
  _router_listener = new STPSocketListener(transport);
  STPStatus status;
  transport->connect(host, port, &status);
  if (status.code != 0) {
    // The listener was built on this transport, so it goes before the transport's reference is
    // given back.
    delete _router_listener;
    _router_listener = nullptr;
    transport->release();
    return false;
  }
  // Hands over the reference from new: from here on dropRouterTransport gives it back, not this
  // method.
  attachRouterTransport(transport);
  return true;
}

// A router link of this proxy's own (the reference it holds is given back
// by dropRouterTransport). A new router knows nothing of an earlier one:
// its message set and this plugin's id are learnt anew.
void ServiceRouter_Proxy::attachRouterTransport(STPTransport *transport) {
  forgetPeer();
  // -1 means that no id has arrived, so waitForPluginId really waits for the new router instead of
  // accepting the old id.
  _plugin_id = -1;
  setTransport(transport, 2, 1, 0);
  _router_transport = transport;
}

// Fails whatever it is given: this program can join a router but not start one. Callers ignore the
// result, add their own warning and return false.
bool ServiceRouter_Proxy::launchServiceRouter(RetryHandler *, bool) {
  gen_error("A non-IDE application attempts to launch svc_router");
  return false;
}

// Asks for a private router of its own. As the launch cannot succeed, the lasting effect is the
// stored _persistent value.
bool ServiceRouter_Proxy::startupMe(bool persistent, RetryHandler *rh) {
  if (_initialized) {
    gen_error("Instance of ServiceRouter_Proxy already started when startupMe called.\n");
    return false;
  }
  _persistent = persistent;
  launchServiceRouter(rh, true);
  gen_warning("Unable to launch service router.\n");
  return false;
}

// Uses a transport that is already set up. The reference is taken over even on failure, because
// initialize then drops the link itself; the caller must not release it afterwards.
bool ServiceRouter_Proxy::startupOnTransport(bool persistent, STPTransport *transport, RetryHandler *rh) {
  dropRouterTransport();
  attachRouterTransport(transport);  // the caller's reference, taken over
  _router_listener = new STPSocketListener(transport);
  if (!initialize(persistent, rh)) {
    gen_warning("Warning: Unable to initialize service router.\n");
    return false;
  }
  return true;
}

// Unlike connectOrLaunch, this accepts any host, leaves the registry file alone and has no
// fallback. The two warnings tell a failed connection from a failed initialisation.
bool ServiceRouter_Proxy::startupConnect(bool persistent, const char *host, int32_t port, RetryHandler *rh) {
  if (!connectTransport(host, port)) {
    gen_warning("Unable to connect to specified service router.\n");
    return false;
  }
  if (!initialize(persistent, rh)) {
    gen_warning("Unable to initialize service router.\n");
    return false;
  }
  return true;
}

// ---- Initialising the router connection ------------------------------------------------------------

bool ServiceRouter_Proxy::initialize(bool persistent, RetryHandler *rh) {
  // The router link never traces into a log that sends its records over the
  // same link.
  if (_proxy_log && !dynamic_cast<ForwardingSTPLog *>(_proxy_log)) STPSpecClass::setLog(_proxy_log);
  // Stays false until the last step is done. Each break below leaves the one-pass loop and lands
  // in the shared clean-up, so a new step should fail by break, not by return.
  bool ok = false;
  // What this attempt names to the router, taken back when it fails.
  int32_t awaitingBefore = _factories_awaiting_rn.count();
  UTList<ServiceFactory *> offered;  // moved from _factories_to_register
  do {
    STPStatus status;
    negotiate(rh, &status);
    if (status.code != 0) {
      gen_warning("Negotiation with ServiceRouter failed during initialization: %s.\n", status.message);
      break;
    }
    // Set as soon as negotiation succeeds, before the remaining steps have run, so the failure
    // branch has to clear it again.
    _initialized = true;
    // The id arrives as a separate message after negotiation; nothing further is sent until it is
    // here. The loop that follows does not empty the queued variables, so a retried start sends
    // them again.
    if (!waitForPluginId(rh)) break;
    if (KSwitch_GetValue(&DelaySvcRouterEnvVarPassing))
      for (const auto &v : _queued_env_vars) send_SetEnvironmentVariable(v.first.c_str(), v.second.c_str(), false, rh, nullptr);
    if (_have_client_start_cookie) {
      STPStatus cookie;
      StartPluginEvent(_client_start_cookie, true, "", false, rh, &cookie);
      if (cookie.code != 0) {
        gen_error("Unable to give the ServiceRouter the client start cookie.\n");
        break;
      }
    }
    // Skipped only if a router launched this process and there is no client start cookie; in every
    // other case the router is told the working directory.
    if (!(_launched_by_router && !_have_client_start_cookie)) {
      STPStatus dir;
      SetWorkingDir(gen_getcwd(), false, nullptr, &dir);
      if (dir.code != 0) {
        gen_error("Unable to send our working directory to the ServiceRouter.\n");
        break;
      }
    }
    int32_t globalCount = srhost::globalFactoryCount();
    // Both groups go out in one list. With 2 global and 3 registered factories count is 5: the
    // global names fill slots 0 and 1, the registered ones 2 to 4.
    int32_t count = globalCount + _factories_to_register.count();
    if (count > 0) {
      CountedStringList names;
      names.resize(count);
      int32_t k = 0;
      for (int32_t i = 0; i < globalCount; ++i) {
        ServiceFactory *factory = srhost::globalFactory(i);
        // The name is borrowed from the factory. The cast only fits the type of the list;
        // forgetBorrowed below keeps the list from freeing it.
        names.data[k++] = const_cast<char *>(srhost::factoryName(factory));
        _factories_awaiting_rn.pushBack(factory);
      }
      while (UTListNode *n = _factories_to_register.head()) {
        ServiceFactory *factory = UTList<ServiceFactory *>::valueOf(n);
        names.data[k++] = const_cast<char *>(srhost::factoryName(factory));
        _factories_awaiting_rn.pushBack(factory);
        // Kept so that a failure can put it back. Global factories need no such copy, as the next
        // attempt lists them again through globalFactory.
        offered.pushBack(factory);
        _factories_to_register.erase(n);
      }
      STPStatus list;
      RegisterServiceList(names, false, rh, &list);
      // Comes before the status check because the break there destroys names, and its destructor
      // would free strings that belong to the factories.
      names.forgetBorrowed();
      if (list.code != 0) {
        gen_error("Failed to send list of available services.\n");
        break;
      }
    }
    if (_debug_plugin || _debugger || _debugger_opts || _debug_format.count > 0)
      DebugPlugin(_debug_plugin, !_stop_debug, _debugger, _debugger_opts, _debug_format, false, nullptr, nullptr);
    // Only the non-persistent state is sent; a persistent plugin sends nothing here.
    if (!persistent) {
      STPStatus flag;
      if (!setPersistent(false, rh, &flag)) break;
    }
    ok = true;
  } while (false);
  if (!ok) {
    // Nothing half-made stays: the next operation that needs the router
    // tries the whole start again, and names the services to that router
    // (this one will never send their RNs).
    _initialized = false;
    // With the id unset the next attempt waits for a new one. The loop that follows removes the
    // newest entries only: with 2 waiting before and 5 now, the last 3 go and the first 2 stay.
    _plugin_id = -1;
    while (_factories_awaiting_rn.count() > awaitingBefore) _factories_awaiting_rn.erase(_factories_awaiting_rn.tail());
    // Walking from the tail while pushing to the front keeps the order: for A, B it pushes B and
    // then A, giving A, B ahead of anything already queued.
    for (UTListNode *n = offered.tail(); n; n = n->prev)
      _factories_to_register.pushFront(UTList<ServiceFactory *>::valueOf(n));
    dropRouterTransport();
    setTransport(nullptr, 0, 0, 0);
  }
  offered.clear();
  return ok;
}

// Returns at once if the id is already known. Otherwise it handles router messages until PluginId
// has stored one; any wait result other than kWaitFound counts as failure.
bool ServiceRouter_Proxy::waitForPluginId(RetryHandler *rh) {
  if (_plugin_id != -1) return true;
  MessageDepthGuard depth(true);
  return waitForRouter(rh, nullptr, [this] { return _plugin_id != -1; }) == kWaitFound;
}

// Ends the wait in waitForPluginId. The full id is stored, but only its low 16 bits become the
// originator id: 0x00012345 gives 0x2345.
void ServiceRouter_Proxy::PluginId(int32_t plugin_id) {
  _plugin_id = plugin_id;
  setOriginatorId(plugin_id & 0xFFFF);
}

// ---- Negotiator --------------------------------------------------------------------------------------

Negotiator::Negotiator(ServiceRouter_Proxy *proxy) : _proxy(proxy) {}

// The global notifier may already be gone at process exit, so it is checked before this object
// takes itself off. Connections still negotiating have their references released here.
Negotiator::~Negotiator() {
  if (_registered && !IdleNotifier::globalNotifierDestroyed && IdleNotifier::globalNotifier)
    IdleNotifier::globalNotifier->removeIdler(this);
  for (UTListNode *n = _pending.head(); n; n = n->next) UTList<Entry>::valueOf(n).connection->release();
  _pending.clear();
}

// Takes over one reference to the connection. It is given back here if sending fails, in idle once
// the outcome is known, or in the destructor.
void Negotiator::add(STPSpecClass *connection, ServiceFactory *factory) {
  if (_pending.empty() && !_registered) {
    if (IdleNotifier *notifier = IdleNotifier::getGlobalNotifier()) {
      notifier->addIdler(this);
      _registered = true;
    }
  }
  STPStatus status;
  // This only starts the negotiation. The outcome is picked up later by idle, so the caller is not
  // held up.
  connection->sendNegotiate(false, &status);
  if (status.code != 0) {
    gen_warning("failed to negotiate - %s\n", status.message);
    // Nothing of it is kept: its record goes, and the reference handed over.
    _proxy->removePendingConnectionRecord(connection);
    connection->release();
    return;
  }
  _pending.pushBack(Entry{connection, factory});
}

// Polls each pending connection once per call. One that is down or negotiated is settled and
// removed; the rest stay for the next round.
void Negotiator::idle(IdleNotifier *notifier) {
  UTListNode *n = _pending.head();
  while (n) {
    // A copy, because erase destroys the node while the factory and the connection are still
    // needed below.
    Entry entry = UTList<Entry>::valueOf(n);
    STPSpecClass *connection = entry.connection;
    if (connection->isDown()) {
      n = _pending.erase(n);
      // The factory is told about a connection that went down as well, so it hears of the end of
      // every negotiation that idle settles. It can tell the two cases apart by isDown.
      srhost::connectionCreated(entry.factory, connection);
      _proxy->removePendingConnectionRecord(connection);
      connection->release();
      _proxy->noteServedConnection(false);
    } else if (connection->isNegotiated()) {
      n = _pending.erase(n);
      // Taken out of the pending records before the factory is called, so from here this branch
      // must either activate the record or delete it.
      ServiceConnectionRecord *record = _proxy->takePendingConnectionRecord(connection);
      srhost::connectionCreated(entry.factory, connection);
      // isDown is asked again because the connection may have gone down during the factory call.
      // Only a connection that is still up and has a record counts as served.
      if (record && !connection->isDown()) {
        _proxy->activateConnectionRecord(record);
        _proxy->noteServedConnection(true);
      } else {
        _proxy->deleteConnectionRecord(record);
        _proxy->noteServedConnection(false);
      }
      // Last, because the calls above still use the connection and this may be the final
      // reference.
      connection->release();
    } else {
      n = n->next;
    }
  }
  // With nothing left to poll the idler takes itself off; the next add on the empty list registers
  // it again.
  if (_pending.empty() && _registered) {
    (notifier ? notifier : IdleNotifier::getGlobalNotifier())->removeIdler(this);
    _registered = false;
  }
}
