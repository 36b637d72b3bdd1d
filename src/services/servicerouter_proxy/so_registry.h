// The service side of the shared-object interface: the connection registry
// behind the exported entry points, one entry per served connection, and the
// listener through which the event loop wakes the host.
//
// Everything runs on the thread that calls the entry points. A host may shut
// a connection down from inside any call into it (its notify function, its
// host callback): the listener then ends when the callback it is in has
// returned, and the registry's operations look their entry up again after
// every call out.
//
// Ownership: the registry owns its entries; an entry holds one reference on
// its protocol end and owns its listener; the listener holds one reference
// on the service's transport.
#pragma once

#include <cstdint>
#include <map>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/stp_transport/stp_transport.h"

class STPSpecClass;

extern "C" {
typedef int (*SharedObjectHostCallback)(int argument);
}

// What one side of the in-process pair hands the other: the addresses of
// its four output words and its notify function with its id.
struct DirectPairItems {
  int32_t *start = nullptr;
  int32_t *length = nullptr;
  int32_t *capacity = nullptr;
  char **storage = nullptr;
  STPNotifyFn notify = nullptr;
  int32_t notifyId = 0;

  // The items of a transport (notify NULL when it is not registered).
  static DirectPairItems of(STPTransport *transport);
  // Binds transport to these items (the peer's).
  bool bind(STPTransport *transport, bool hostSide) const;
  // Once a connection has ended its peer may free its items: unbinds the
  // transport from them and closes it, so that every further call on it is
  // refused. NULL is ignored.
  static void unbind(STPTransport *transport);
};

class HostFuncListener : public SocketListener {
 public:
  // Registers itself with the global IdleNotifier when there is one.
  HostFuncListener(SharedObjectHostCallback callback, int argument, STPTransport *transport);
  ~HostFuncListener() override;  // releases the transport; unregisters

  // Ends the listener: unregisters at once, and deletes it now or, when a
  // callback of it is running, when that callback returns.
  void dispose();

  bool isSocketValid() override { return false; }
  int getSocket() override { return -1; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasBufferedWork() override { return false; }
  bool isDone() override { return false; }
  // Calls the host, then reads what the host has placed for the service.
  void onReadable(int index) override;
  void onWritable(int) override {}
  void doBufferedWork() override {}
  void onDone() override {}

  STPTransport *getTransport() const { return _transport; }

 private:
  void unregister();

  SharedObjectHostCallback _callback;  // wakes the host
  int _argument;                       // its argument
  STPTransport *_transport;            // the service side of the pair; one reference
  int _running;                        // onReadable calls in progress
  bool _disposed;                      // dispose was called during one
};

class SharedObjectServiceEntry {
 public:
  // Takes a reference on the connection.
  SharedObjectServiceEntry(STPSpecClass *connection, HostFuncListener *listener, SharedObjectHostCallback callback,
                           int argument);
  ~SharedObjectServiceEntry();  // releases the connection, then ends the listener
  SharedObjectServiceEntry(const SharedObjectServiceEntry &) = delete;
  SharedObjectServiceEntry &operator=(const SharedObjectServiceEntry &) = delete;

  STPSpecClass *getConnection() const { return _connection; }
  HostFuncListener *getListener() const { return _listener; }
  int callHost();

 private:
  STPSpecClass *_connection;           // the protocol end; one reference
  HostFuncListener *_listener;         // owned
  SharedObjectHostCallback _callback;  // wakes the host
  int _argument;                       // its argument
};

class SharedObjectServiceRegistry {
 public:
  SharedObjectServiceRegistry();
  ~SharedObjectServiceRegistry();  // deletes the entries left
  SharedObjectServiceRegistry(const SharedObjectServiceRegistry &) = delete;
  SharedObjectServiceRegistry &operator=(const SharedObjectServiceRegistry &) = delete;

  // The process-wide registry: NULL until created, deleted with its last entry.
  static SharedObjectServiceRegistry *global();
  static SharedObjectServiceRegistry *globalOrCreate();
  // Ends the connection; deletes the registry when it is left without entries.
  static void shutdownGlobal(int connection);

  // The entry point's work after the start-up checks: a new connection
  // number (1 or more), or -1 with nothing registered and no number used.
  int initializeService(const char *serviceName, int32_t *hostStart, int32_t *hostLength, int32_t *hostCapacity,
                        char **hostBase, STPNotifyFn hostNotify, int32_t hostNotifyId, int32_t **serviceStart,
                        int32_t **serviceLength, int32_t **serviceCapacity, char ***serviceBase,
                        STPNotifyFn *serviceNotify, int32_t *serviceNotifyId, SharedObjectHostCallback hostCallback,
                        int hostCallbackArg);
  // The same with the items of each side.
  int initializeService(const char *serviceName, const DirectPairItems &host, DirectPairItems *service,
                        SharedObjectHostCallback hostCallback, int hostCallbackArg);
  bool shutdownService(int connection);  // false for a number not registered
  int count() const { return static_cast<int>(_entries.size()); }
  int lastNumber() const { return _lastNumber; }
  SharedObjectServiceEntry *getEntry(int connection) const;
  STPSpecClass *getConnection(int connection) const;
  STPTransport *getTransport(int connection) const;
  // Reads pending host input; calls the host when output then waits.
  int driveIdle(int connection);

 private:
  int _lastNumber;                                    // last number handed out
  std::map<int, SharedObjectServiceEntry *> _entries; // owned
};
