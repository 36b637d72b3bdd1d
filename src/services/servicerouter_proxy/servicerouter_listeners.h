// The small classes around service connections: the socket listener of a
// direct (router-bypassing) connection, which on the requesting side also
// accepts the one incoming connection; listeners that hear of dead
// connections and of the router client's shutdown; and the retry handler
// that gives up once its service connection is down.
#pragma once

#include <cstdint>

#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_socketlistener.h"

class ServiceRouter_Proxy;
class STPLog;
class STPSpecClass;
class STPTransport;

// Reference-counted (starts at 1); deleted only by its last release. Holds a
// reference on the proxy and, through its base, on the transport.
class DirectConnect_STPSocketListener : public STPSocketListener {
 public:
  DirectConnect_STPSocketListener(STPTransport *transport, ServiceRouter_Proxy *proxy, STPLog *log);
  ~DirectConnect_STPSocketListener() override;  // fatal unless reached through the last release

  void addRef() { ++_refCount; }
  void release();
  int32_t getRefCount() const { return _refCount; }
  // Reads the transport; while it still listens, accepts the first peer
  // (closing the listening socket) and records the outcome in the log.
  void onReadable(int index) override;
  // The accept step of onReadable: the pending peer accepted, the outcome
  // recorded; true when connected.
  bool acceptPending();
  // The same at once when a peer is waiting, without the event loop having
  // reported it: a reply may come before the loop looked at the socket.
  bool acceptIfWaiting();

 private:
  ServiceRouter_Proxy *_proxy;  // one reference
  int32_t _refCount;            // starts at 1
  STPLog *_log;                 // the acceptance record goes here; borrowed; may be NULL
};

// Hears that a service connection died.
class ConnectionDiedListener {
 public:
  ConnectionDiedListener();
  explicit ConnectionDiedListener(STPSpecClass *connection);  // one reference held
  virtual ~ConnectionDiedListener();
  ConnectionDiedListener(const ConnectionDiedListener &) = delete;
  ConnectionDiedListener &operator=(const ConnectionDiedListener &) = delete;

  virtual void connectionDied(STPSpecClass *connection);
  // A one-shot listener leaves the proxy's list after its own connection died.
  virtual bool isOneShot();
  STPSpecClass *getConnection() const { return _connection; }

 private:
  STPSpecClass *_connection;  // one reference, or NULL
};

// Hears, once, that the router client disconnects.
class SRProxyShutdownListener {
 public:
  SRProxyShutdownListener() : _userData(nullptr) {}
  explicit SRProxyShutdownListener(void *userData) : _userData(userData) {}
  virtual ~SRProxyShutdownListener() {}
  virtual void serviceRouterShutdown(ServiceRouter_Proxy *proxy) = 0;
  void *getUserData() const { return _userData; }

 private:
  void *_userData;  // not owned
};

// A budget of limit milliseconds over the router transport that also ends
// once the service connection is down.
class ServiceConnRetryHandler : public STPRetryHandler {
 public:
  ServiceConnRetryHandler(STPSpecClass *connection, int32_t limitMs, ServiceRouter_Proxy *proxy);
  ServiceConnRetryHandler(STPSpecClass *connection, int32_t limitMs, STPTransport *transport);
  ~ServiceConnRetryHandler() override;
  bool retryOp() override;
  bool retryStatus() override { return false; }

 private:
  STPSpecClass *_connection;  // not counted
};
