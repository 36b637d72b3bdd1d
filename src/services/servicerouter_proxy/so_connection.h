// The host side of a shared-object service: loads a service library by
// name, joins a local protocol end to the service through the in-process
// pair, starts the service and negotiates; deleting the object shuts the
// service's connection down (the library stays loaded).
//
// Ownership: created with new by its user; holds one reference on the local
// protocol end and owns the host side's transport. The id map holds plain
// pointers; an object removes itself when it is deleted.
#pragma once

#include <cstdint>

#include "shared/stp_transport/stp_transport.h"

class STPSpecClass;

class SharedObjectConnection {
 public:
  // The service library's entry points.
  using InitializeFn = int (*)(const char *serviceName, int32_t *hostStart, int32_t *hostLength,
                               int32_t *hostCapacity, char **hostBase, STPNotifyFn hostNotify, int32_t hostNotifyId,
                               int32_t **serviceStart, int32_t **serviceLength, int32_t **serviceCapacity,
                               char ***serviceBase, STPNotifyFn *serviceNotify, int32_t *serviceNotifyId,
                               int (*hostCallback)(int), int hostCallbackArg, const char *libraryPath);
  using ConnectionFn = int (*)(int connection);
  using ShutdownFn = void (*)(int connection);

  SharedObjectConnection();
  virtual ~SharedObjectConnection();
  SharedObjectConnection(const SharedObjectConnection &) = delete;
  SharedObjectConnection &operator=(const SharedObjectConnection &) = delete;

  // Loads libraryName (as given, then with ".dll", then with ".so"), starts
  // the service serviceName on a new pair and negotiates connection over it.
  // false on any failure; the caller then deletes the object.
  bool load(const char *libraryName, const char *serviceName, STPSpecClass *connection);

  STPTransport *getTransport() const { return _transport; }
  STPSpecClass *getConnection() const { return _connection; }
  const char *getLibraryName() const { return _libraryName; }
  int getServiceConnection() const { return _serviceConnection; }
  int getId() const { return _id; }
  ConnectionFn getDriveIdle() const { return _driveIdle; }

  // The host callback handed to the service: reads what the service has
  // placed for the host.
  static int hostCallback(int id);

  static void addToIdMap(int id, SharedObjectConnection *connection);
  static void removeFromIdMap(int id);
  static SharedObjectConnection *findById(int id);

 private:
  STPTransport *_transport;     // host side of the pair; one reference
  STPSpecClass *_connection;    // the local protocol end; one reference
  char *_libraryName;           // the name that opened the library
  void *_library;               // handle of the loaded library
  int _serviceConnection;       // the service's connection number
  int _id;                      // this object's number in the id map
  InitializeFn _initialize;     // the service's entry points
  ShutdownFn _shutdown;
  ConnectionFn _negotiate;
  ConnectionFn _driveIdle;
};
