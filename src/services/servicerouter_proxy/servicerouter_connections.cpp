// Service connections: asking for one and finishing it from the router's
// reply (routed, direct or shared object), serving requests of other
// plugins, dropping connections and the router's drop notices, the records
// and the routing-number bookkeeping.
#include "services/servicerouter_proxy/servicerouter_hosting.h"
#include "services/servicerouter_proxy/servicerouter_listeners.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/stp_transport/stp_callcontext.h"

namespace {

// Takes the address of the caller's pointer so that the pointer is cleared with the release. A
// second call, or one for a routed request that never had a listener, then does nothing.
void releaseListener(DirectConnect_STPSocketListener **listener) {
  if (*listener) (*listener)->release();
  *listener = nullptr;
}

using RecordList = UTList<ServiceConnectionRecord *>;

// The first record of the connection in the list, or NULL.
UTListNode *findRecord(const RecordList &list, STPSpecClass *connection) {
  // Matches by object identity, so a connection without a record in this particular list gives
  // NULL even if the other list holds it.
  for (UTListNode *n = list.head(); n; n = n->next)
    if (RecordList::valueOf(n)->getConnection() == connection) return n;
  return nullptr;
}

}  // namespace

// ---- Asking for a connection -------------------------------------------------------------------------

// Steps 1 to 4 of both requests: false (nothing sent) when the request
// cannot be made; otherwise *cookie and, for a direct connection, the
// listening *listener.
bool ServiceRouter_Proxy::sendConnectionRequest(const char *serviceName, int32_t providingPluginId,
                                                const char *working_dir, bool local_only, bool no_reuse,
                                                bool client_start, bool direct, RetryHandler *rh, int32_t *cookie,
                                                DirectConnect_STPSocketListener **listener) {
  *listener = nullptr;
  // Checked before any socket is opened: awaitConnectionReply refuses to wait on a listener
  // without a retry handler, so a request sent here could never be finished.
  if (direct && !rh) return false;
  if (!ensureStarted(rh) || !getTransport()) return false;
  *cookie = nextClientCookie();
  // Stays -1 in the request for a routed connection; a direct one replaces it with the port its
  // socket listens on.
  int port = -1;
  if (direct) {
    // The provider's connection comes from this machine (every plugin
    // reaches the router on 127.0.0.1), and the first peer to connect is
    // taken as the provider: only the loopback interface may reach it.
    STPStatus status;
    int chosen = 0;
    int socket = STPTransport::getListenSocket(&chosen, &status, true);
    if (socket < 0) return false;
    STPTransport *transport = new STPTransport(STPTransport::kBufferSize);
    transport->startListenOnFD(socket, &status);
    if (status.code != 0) {
      // The listener object does not exist yet, so this path has to give back both the socket and
      // the transport itself.
      closeSocket(socket, true);
      transport->release();
      return false;
    }
    *listener = new DirectConnect_STPSocketListener(transport, this, _proxy_log);
    // Drops only this function's reference. The listener keeps handing out the transport through
    // getTransport during the wait and afterwards.
    transport->release();
    port = chosen;
  }
  // Sent without waiting and without a status, so true means only that the request went out. The
  // answer arrives later through ConnectionReplyEvent and is matched by the cookie.
  RequestServiceConnection(serviceName, providingPluginId, working_dir, local_only, *cookie, no_reuse, client_start,
                           direct, port, false, nullptr, nullptr);
  return true;
}

// Sends the request, then blocks in awaitConnectionReply until its reply is taken. When the
// request cannot be made, false is returned before wasFound, wasAccepted and errorText are
// touched, so they hold whatever the caller put there.
bool ServiceRouter_Proxy::connectToService(const char *serviceName, STPSpecClass *connection, bool *wasFound,
                                           bool *wasAccepted, RetryHandler *rh, const char *working_dir,
                                           bool local_only, bool no_reuse, bool client_start, bool direct,
                                           char **errorText) {
  int32_t cookie = 0;
  DirectConnect_STPSocketListener *listener = nullptr;
  if (!sendConnectionRequest(serviceName, -1, working_dir, local_only, no_reuse, client_start, direct, rh, &cookie,
                             &listener))
    return false;
  return awaitConnectionReply(serviceName, connection, wasFound, wasAccepted, cookie, rh, listener, errorText);
}

// The same two steps as connectToService, but addressed to one plugin and with the found and
// accepted answers folded into the result. A caller that needs to tell "not found" from "refused"
// has to use connectToService.
bool ServiceRouter_Proxy::connectToServiceOnPlugin(const char *serviceName, STPSpecClass *connection,
                                                   int32_t providingPluginId, RetryHandler *rh, bool direct,
                                                   char **errorText) {
  int32_t cookie = 0;
  DirectConnect_STPSocketListener *listener = nullptr;
  if (!sendConnectionRequest(serviceName, providingPluginId, nullptr, false, false, false, direct, rh, &cookie,
                             &listener))
    return false;
  bool wasFound = false, wasAccepted = false;
  bool handled = awaitConnectionReply(serviceName, connection, &wasFound, &wasAccepted, cookie, rh, listener, errorText);
  return handled && wasFound && wasAccepted;
}

// Waits for the reply carrying this name and cookie, then attaches the connection through
// finishConnection. The listener reference is used up on every path: released on failure, or
// handed to the connection's record on success, so callers must not release it again.
bool ServiceRouter_Proxy::awaitConnectionReply(const char *serviceName, STPSpecClass *connection, bool *wasFound,
                                               bool *wasAccepted, int32_t cookie, RetryHandler *rh,
                                               DirectConnect_STPSocketListener *listener, char **errorText) {
  // Cleared ahead of every exit, so a wait that fails leaves defined values in the outputs the
  // caller supplied.
  if (wasFound) *wasFound = false;
  if (wasAccepted) *wasAccepted = false;
  if (errorText) *errorText = nullptr;
  // A direct request needs two live links: the listener's transport for the connection itself and
  // the router link on which the reply arrives. For a routed request they are the same transport.
  STPTransport *connectionTransport = listener ? listener->getTransport() : getTransport();
  if ((listener && !rh) || !connectionTransport || !getTransport()) {
    releaseListener(&listener);
    return false;
  }
  MessageDepthGuard depth(true);
  ConnectionReplyRecord reply{};
  // The test waitForRouter uses to see whether the reply is in. Name and cookie must both match,
  // so replies to other requests stay queued: with cookies 7 and 8 outstanding for one service, a
  // wait for 7 passes over the reply for 8.
  auto taken = [&] {
    for (UTListNode *n = _connection_replies.head(); n; n = n->next) {
      ConnectionReplyRecord &r = UTList<ConnectionReplyRecord>::valueOf(n);
      if (gen_strequal_exact(r.serviceName, serviceName) && r.client_cookie == cookie) {
        // The struct copy takes over the string pointers and the queue node is then erased, so the
        // strings now belong to reply and are freed once by freeReply at the end. r refers into
        // the erased node and must not be used after that.
        reply = r;
        _connection_replies.erase(n);
        return true;
      }
    }
    return false;
  };
  // The second transport is watched only for a direct connection; a routed one has just the router
  // link to lose.
  WaitEnd end = waitForRouter(rh, listener ? connectionTransport : nullptr, taken);
  if (end != kWaitFound) {
    const char *text = end == kWaitRouterGone        ? "Transport died while waiting for connection."
                       : end == kWaitConnectionGone ? "Connection transport died while waiting for connection."
                       : end == kWaitDown           ? "Connection was marked down while waiting for connection."
                                                    : "Timed out while waiting for connection.";
    // Copied even though the text is a literal, because the refusal path below also returns a heap
    // copy: the caller can free errorText the same way in both cases.
    if (errorText) *errorText = gen_strdup(text);
    releaseListener(&listener);
    return false;
  }
  // Reported before the connection is finished. A false result with both flags true therefore
  // means that loading, attaching or negotiating failed here, not that the provider refused.
  if (wasFound) *wasFound = reply.wasFound;
  if (wasAccepted) *wasAccepted = reply.wasAccepted;
  bool result = false;
  // A shared-object reply goes on even when wasAccepted is false: finishConnection loads the
  // library into this process, so no other plugin has to accept.
  if (reply.wasFound && (reply.wasAccepted || reply.is_shared_object)) {
    result = finishConnection(reply, connection, rh, &listener);
  } else {
    if (errorText) *errorText = gen_strdup(reply.error_msg);
    releaseListener(&listener);
  }
  freeReply(&reply);
  return result;
}

// The found and accepted (or shared-object) reply: the connection attached
// and negotiated, its record kept. The listener reference is consumed.
bool ServiceRouter_Proxy::finishConnection(const ConnectionReplyRecord &reply, STPSpecClass *connection,
                                           RetryHandler *rh, DirectConnect_STPSocketListener **listener) {
  // Set before negotiation so that the proxy's log is already attached during it. Each failure
  // path below has to detach it again, since no record exists yet to do so on deletion.
  if (_proxy_log) connection->setLog(_proxy_log);
  if (reply.is_shared_object) {
    // The service will run inside this process, so no provider is going to connect to the
    // listening socket.
    releaseListener(listener);
    SharedObjectConnection *so = srhost::loadSharedObject(reply.shared_object_name, reply.serviceName, connection);
    if (!so) {
      unlinkProxyLog(connection);
      gen_error("Unable to setup connection to shared object service.\n");
      return false;
    }
    // Recorded with plugin id -1 and no routing number. The shared-object flag is what later keeps
    // dropServiceConnection from sending the router a drop for it.
    addConnectionRecord(connection, true, -1, false, so, nullptr);
    return true;
  }
  // Marked in use before the connection is attached; the failure path below undoes this through
  // ReleaseRN.
  _rns_in_use.insert(reply.localRN);
  STPTransport *transport = getTransport();
  if (*listener) {
    // The provider connects before it accepts, so its connection is
    // normally waiting already even when the event loop has not looked at
    // the socket yet; only without one does the router link carry it.
    (*listener)->acceptIfWaiting();
    // Still listening after acceptIfWaiting means no provider has connected. Releasing also clears
    // *listener, so the record made below is given none and the router link stays selected.
    if ((*listener)->getTransport()->isListening())
      releaseListener(listener);
    else
      transport = (*listener)->getTransport();
  }
  connection->setTransport(transport, reply.localRN, reply.serviceRN, static_cast<uint32_t>(reply.plugin_pid));
  STPStatus status;
  // A service number found in this set belongs to this process, for example one given to a local
  // factory by RNBlockReservedEvent. Both ends then skip negotiation, as serveConnectionRequest
  // does for its own plugin id. status is not passed on that path, so the check below sees its
  // initial code.
  if (_rns_in_use.count(reply.serviceRN))
    connection->noNegotiation(rh);
  else
    connection->negotiate(rh, &status);
  if (status.code != 0) {
    releaseListener(listener);
    unlinkProxyLog(connection);
    // The routing number goes back: no record will ever release it.
    ReleaseRN(reply.localRN, false, nullptr, nullptr);
    return false;
  }
  // The record takes over the listener reference, and clearing the caller's pointer afterwards
  // marks it as consumed.
  addConnectionRecord(connection, false, reply.plugin_id, false, nullptr, *listener);
  *listener = nullptr;
  return true;
}

// ---- Dropping ---------------------------------------------------------------------------------------------

bool ServiceRouter_Proxy::dropServiceConnection(STPSpecClass *connection, RetryHandler *rh, bool force) {
  if (!connection) return false;
  // A connection with calls still nested in it is left untouched, and false tells the caller that
  // nothing was dropped. force skips this check.
  if (!force && connection->getNestingDepth() > 0) return false;
  connection->markDown();
  // The shared-object flag is read now because the record is deleted at the end of this method.
  UTListNode *active = findRecord(_connections, connection);
  bool sharedObject = active && RecordList::valueOf(active)->isSharedObject();
  // A loaded library is no connection of the router's: it has nothing to
  // drop and no routing number to take back.
  if (!sharedObject) {
    DropServiceConnection(connection->getLocalRN(), connection->getRemoteRN(), true, rh, nullptr);
    // Only the client end gives its number back. A serving end uses its factory's number, which
    // other connections to the same service still need. The test looks the connection up in the
    // records, so it must come before removeConnectionRecord.
    if (isClientConnection(connection)) ReleaseRN(connection->getLocalRN(), false, rh, nullptr);
  }
  notifyConnectionDied(connection);
  removeConnectionRecord(connection);
  return true;
}

// Handles the router's notice that the other end is gone, so nothing is sent back about the drop
// itself. Active records are searched first, then pending ones, because a connection can be lost
// while it is still negotiating.
void ServiceRouter_Proxy::ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) {
  for (RecordList *list : {&_connections, &_pending_connections}) {
    for (UTListNode *n = list->head(); n; n = n->next) {
      ServiceConnectionRecord *record = RecordList::valueOf(n);
      STPSpecClass *c = record->getConnection();
      // Both numbers are needed, since connections served by one factory share the local number.
      // With service number 40 serving remotes 71 and 72, a notice for 40 and 72 must pass over
      // the first.
      if (c->getLocalRN() != serviceRN || c->getRemoteRN() != remoteRN) continue;
      // Unlinked before the release, so code run by notifyConnectionDied no longer finds the
      // record in this list. The loop must not continue past the erased node, hence the return.
      list->erase(n);
      releaseConnectionRecord(record, list == &_connections, !record->isServerSide());
      return;
    }
  }
}

void ServiceRouter_Proxy::releaseConnectionRecord(ServiceConnectionRecord *record, bool active, bool client) {
  STPSpecClass *connection = record->getConnection();
  // A client record returns its routing number; a serving one lowers the served count, but only if
  // it was active, because serveConnectionRequest does not count a connection while it is pending.
  if (client)
    ReleaseRN(connection->getLocalRN(), false, nullptr, nullptr);
  else if (active)
    --_num_served_connections;
  connection->markDown();
  notifyConnectionDied(connection);
  deleteConnectionRecord(record);
}

void ServiceRouter_Proxy::unlinkProxyLog(STPSpecClass *connection) {
  // Detaches only the proxy's own log; a connection that has since been given other logs keeps
  // them.
  if (connection && _proxy_log && (connection->getSendLog() == _proxy_log || connection->getRecvLog() == _proxy_log))
    connection->setLog(nullptr);
}

void ServiceRouter_Proxy::deleteConnectionRecord(ServiceConnectionRecord *record) {
  // The log is detached first, while the record can still name its connection. A NULL record is
  // accepted, which removePendingConnectionRecord relies on.
  if (record) unlinkProxyLog(record->getConnection());
  delete record;
}

// ---- Records ----------------------------------------------------------------------------------------------

bool ServiceRouter_Proxy::isClientConnection(STPSpecClass *connection) {
  // A connection in neither list gives false, the same answer as a serving one, so dropping an
  // unrecorded connection releases no routing number.
  for (RecordList *list : {&_connections, &_pending_connections})
    if (UTListNode *n = findRecord(*list, connection)) return !RecordList::valueOf(n)->isServerSide();
  return false;
}

STPSpecClass *ServiceRouter_Proxy::getConnectionForPlugin(int32_t pluginId) {
  // Active connections win over pending ones, and within a list the earliest record wins when a
  // plugin has several.
  for (RecordList *list : {&_connections, &_pending_connections})
    for (UTListNode *n = list->head(); n; n = n->next)
      if (RecordList::valueOf(n)->getPluginId() == pluginId) return RecordList::valueOf(n)->getConnection();
  return nullptr;
}

int32_t ServiceRouter_Proxy::getPluginIdForConnection(STPSpecClass *connection) {
  for (RecordList *list : {&_connections, &_pending_connections})
    if (UTListNode *n = findRecord(*list, connection)) return RecordList::valueOf(n)->getPluginId();
  // The value is also the plugin id stored for shared-object connections, so -1 does not prove
  // that the connection has no record.
  return -1;
}

void ServiceRouter_Proxy::addConnectionRecord(STPSpecClass *connection, bool sharedObject, int32_t pluginId,
                                              bool serverSide, SharedObjectConnection *sharedObjectConnection,
                                              DirectConnect_STPSocketListener *listener) {
  _connections.pushBack(
      new ServiceConnectionRecord(connection, sharedObject, pluginId, serverSide, sharedObjectConnection, listener));
}

// Moves a record obtained from takePendingConnectionRecord into the active list, keeping its
// listener and plugin id. It does not change the served count; that is noteServedConnection's
// part.
void ServiceRouter_Proxy::activateConnectionRecord(ServiceConnectionRecord *record) { _connections.pushBack(record); }

// Works on active records only and lowers the served count for a serving one. Pending records have
// their own removal, which leaves the count alone.
void ServiceRouter_Proxy::removeConnectionRecord(STPSpecClass *connection) {
  UTListNode *n = findRecord(_connections, connection);
  if (!n) return;
  ServiceConnectionRecord *record = RecordList::valueOf(n);
  _connections.erase(n);
  if (record->isServerSide()) --_num_served_connections;
  deleteConnectionRecord(record);
}

void ServiceRouter_Proxy::addPendingConnectionRecord(STPSpecClass *connection, int32_t pluginId, bool serverSide,
                                                     DirectConnect_STPSocketListener *listener) {
  _pending_connections.pushBack(new ServiceConnectionRecord(connection, false, pluginId, serverSide, nullptr, listener));
}

void ServiceRouter_Proxy::removePendingConnectionRecord(STPSpecClass *connection) {
  deleteConnectionRecord(takePendingConnectionRecord(connection));
}

// Unlinks the record without deleting it: the caller now owns it and must either activate it or
// delete it. NULL means the connection is no longer pending.
ServiceConnectionRecord *ServiceRouter_Proxy::takePendingConnectionRecord(STPSpecClass *connection) {
  UTListNode *n = findRecord(_pending_connections, connection);
  if (!n) return nullptr;
  ServiceConnectionRecord *record = RecordList::valueOf(n);
  _pending_connections.erase(n);
  return record;
}

void ServiceRouter_Proxy::noteServedConnection(bool active) {
  // Balances the decrements in removeConnectionRecord and releaseConnectionRecord, so it has to go
  // with a serving record entering the active list. The flag below is set even for a connection
  // that is not active.
  if (active) ++_num_served_connections;
  _served_connection_seen = true;
}

// ---- Router messages ---------------------------------------------------------------------------------------

void ServiceRouter_Proxy::ConnectionReplyEvent(const char *serviceName, int32_t localRN, bool wasFound,
                                               bool is_shared_object, bool wasAccepted, int32_t serviceRN,
                                               int32_t plugin_id, int32_t plugin_pid, const char *shared_object_name,
                                               int32_t client_cookie, const char *error_msg) {
  // Only queues the reply; the connection is attached by the awaitConnectionReply call whose name
  // and cookie match. The strings are copied because the entry stays queued until that call takes
  // it.
  _connection_replies.pushBack(ConnectionReplyRecord{gen_strdup(serviceName), localRN, wasFound, is_shared_object,
                                                     wasAccepted, serviceRN, plugin_id, plugin_pid,
                                                     gen_strdup(shared_object_name), client_cookie,
                                                     gen_strdup(error_msg)});
}

void ServiceRouter_Proxy::ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid,
                                                   int32_t serviceRN, int32_t remoteRN,
                                                   const CountedStringList &name_value_pairs, bool direct_connect,
                                                   int32_t direct_connect_port, const char *direct_connect_addr) {
  // The result is dropped here: a refusal has already been reported to the router from inside
  // serveConnectionRequest.
  serveConnectionRequest(requesting_plugin_id, requesting_plugin_pid, serviceRN, remoteRN, name_value_pairs,
                         direct_connect, direct_connect_port, direct_connect_addr);
}

// Serves another plugin's request: dials back for a direct connection, finds the factory by
// routing number, creates the serving end, accepts, and leaves it pending until negotiated. True
// means accepted, not yet negotiated.
bool ServiceRouter_Proxy::serveConnectionRequest(int32_t requesting_plugin_id, int32_t requesting_plugin_pid,
                                                 int32_t serviceRN, int32_t remoteRN,
                                                 const CountedStringList &name_value_pairs, bool direct_connect,
                                                 int32_t direct_connect_port, const char *direct_connect_addr) {
  DirectConnect_STPSocketListener *listener = nullptr;
  // Every refusal answers the router, so the requester gets a reply instead of waiting for its
  // timeout. The listener is captured by reference, so the same lambda serves exits both before
  // and after the direct link exists.
  auto refuse = [&] {
    ConnectionAcceptedEvent(serviceRN, remoteRN, false, false, nullptr, nullptr);
    releaseListener(&listener);
    return false;
  };
  if (requesting_plugin_id == -1) return refuse();
  STPTransport *transport = getTransport();
  if (direct_connect) {
    // A value beyond the TCP range would wrap to some other port.
    if (direct_connect_port < 1 || direct_connect_port > 65535) return refuse();
    STPTransport *direct = new STPTransport(STPTransport::kBufferSize);
    STPStatus status;
    // In a direct connection the requester listens and the provider dials. This is done before the
    // acceptance goes out, which is why finishConnection can expect the connection to be waiting
    // on its socket already.
    direct->connect(direct_connect_addr, direct_connect_port, &status);
    if (status.code != 0) {
      direct->release();
      return refuse();
    }
    listener = new DirectConnect_STPSocketListener(direct, this, _proxy_log);
    direct->release();
    transport = direct;
  }
  auto found = _rn_to_factory.find(serviceRN);
  // The transport test matters for routed requests, where the router link may be gone; a direct
  // one always has a transport by now.
  if (found == _rn_to_factory.end() || !transport) return refuse();
  ServiceFactory *factory = found->second;
  STPSpecClass *connection = srhost::createConnection(factory, transport, serviceRN, remoteRN);
  if (!connection) return refuse();
  if (_proxy_log) connection->setLog(_proxy_log);
  // Transport and routing numbers are passed back unchanged; the call is there to supply the
  // requester's process id.
  connection->setTransport(connection->getTransport(), connection->getLocalRN(), connection->getRemoteRN(),
                           static_cast<uint32_t>(requesting_plugin_pid));
  // The acceptance goes out before negotiation starts, because the requester begins negotiating
  // only once it has an accepted reply.
  ConnectionAcceptedEvent(serviceRN, remoteRN, true, false, nullptr, nullptr);
  // Recorded as pending straight away, so that a drop notice arriving during negotiation can find
  // it.
  addPendingConnectionRecord(connection, requesting_plugin_id, true, listener);
  listener = nullptr;
  // The list is flat: name, value, name, value. The bound leaves out a last name without a value:
  // with a count of 5, i takes 0 and 2, and 4 fails because 4 + 1 is not below 5.
  for (int32_t i = 0; i + 1 < name_value_pairs.count; i += 2) {
    const char *name = name_value_pairs.data[i];
    const char *value = name_value_pairs.data[i + 1];
    if (name && value) cacheNameValue(requesting_plugin_id, name, value);
  }
  if (requesting_plugin_id == _plugin_id) {
    // A connection of this process to itself: both ends share one interface.
    connection->noNegotiation(nullptr);
    // Taken off the pending list before the factory is told and put on the active list afterwards,
    // so during connectionCreated the connection is found in neither list.
    ServiceConnectionRecord *record = takePendingConnectionRecord(connection);
    srhost::connectionCreated(factory, connection);
    if (record) activateConnectionRecord(record);
    connection->release();
    noteServedConnection(true);
  } else {
    // The other process has to answer, so the record stays pending and this method returns without
    // waiting.
    _negotiator->add(connection, factory);
  }
  return true;
}

void ServiceRouter_Proxy::RNBlockReservedEvent(const CountedRNList &rn_list) {
  for (int32_t i = 0; i < rn_list.count; ++i) {
    int32_t rn = static_cast<int32_t>(rn_list.data[i]);
    // Waiting factories are served first, in list order, and the rest is kept as spares. With two
    // factories waiting, a block of 50, 51 and 52 gives 50 to the first, 51 to the second and
    // keeps 52. Only assigned numbers count as in use.
    if (UTListNode *n = _factories_awaiting_rn.head()) {
      _rn_to_factory[rn] = UTList<ServiceFactory *>::valueOf(n);
      _rns_in_use.insert(rn);
      _factories_awaiting_rn.erase(n);
    } else {
      _spare_rns.pushBack(rn);
    }
  }
}

// ---- Request slots -----------------------------------------------------------------------------------------

void ServiceRouter_Proxy::RequestServiceConnection(const char *serviceName, int32_t providingPluginID,
                                                   const char *working_dir, bool local_only, int32_t client_cookie,
                                                   bool no_reuse, bool client_start, bool direct_connect,
                                                   int32_t direct_connect_port, bool wait, RetryHandler *rh,
                                                   STPStatus *status) {
  CountedStringList pairs;
  // Two slots for each auto-send resolver. The loop below must skip the same resolvers that
  // numAutoSendResolvers leaves out, or k would run past the end: three resolvers with two
  // auto-sending give four slots.
  pairs.resize(2 * numAutoSendResolvers());
  int32_t k = 0;
  for (UTListNode *n = _name_value_resolvers.head(); n; n = n->next) {
    NameValueResolver *resolver = UTList<NameValueResolver *>::valueOf(n);
    if (!resolver->isAutoSend()) continue;
    const char *name = resolver->getName();
    // Names and values are borrowed from the resolver, not copied; the casts only satisfy the
    // list's element type.
    pairs.data[k++] = const_cast<char *>(name);
    pairs.data[k++] = const_cast<char *>(resolver->getValue(name));
  }
  send_RequestServiceConnection(serviceName, providingPluginID, pairs, working_dir, local_only, client_cookie,
                                no_reuse, client_start, direct_connect, direct_connect_port, wait, rh, status);
  // Must follow the send and come before pairs is destroyed, so that the list does not free
  // strings that belong to the resolvers.
  pairs.forgetBorrowed();
}

void ServiceRouter_Proxy::ReleaseRN(int32_t rn, bool wait, RetryHandler *rh, STPStatus *status) {
  // Forgotten locally before the router is told. A number left in the set would make
  // finishConnection take a later service with that number for one of this process and skip
  // negotiation.
  _rns_in_use.erase(rn);
  send_ReleaseRN(rn, wait, rh, status);
}
