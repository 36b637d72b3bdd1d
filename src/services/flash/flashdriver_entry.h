// The exported entry points of the loaded service (the shared-object
// service interface). A host loads the library, calls initializeService
// with its half of the in-process buffer pair and gets a connection number
// (or -1), negotiates, drives the connection and shuts it down.
#pragma once

#include <cstdint>

#include "platform/plat.h"
#include "services/servicerouter_proxy/so_registry.h"

// Set by this unit's static initialiser when the module is loaded;
// initializeService refuses to work while it is false.
extern bool flash_init_called;

H7F_EXPORT int initializeService(const char *serviceName, int32_t *hostStart, int32_t *hostLength,
                                 int32_t *hostCapacity, char **hostBase, STPNotifyFn hostNotify, int32_t hostNotifyId,
                                 int32_t **serviceStart, int32_t **serviceLength, int32_t **serviceCapacity,
                                 char ***serviceBase, STPNotifyFn *serviceNotify, int32_t *serviceNotifyId,
                                 SharedObjectHostCallback hostCallback, int hostCallbackArg, const char *libraryPath);
// 1 once the connection's protocol end is negotiated; 0 otherwise and for
// an unknown number.
H7F_EXPORT int negotiate(int connection);
// Processes input the host has placed; when output for the host then waits,
// calls the host callback and returns its result; 0 otherwise.
H7F_EXPORT int driveIdle(int connection);
// Ends the connection; an unknown number is ignored.
H7F_EXPORT void shutdownService(int connection);
