// The router registry file: where a running router publishes its port and
// process id ("svc", or "svc_<zone>", in the temporary directory; the
// attribute lines "Port = N" and "Pid = N"), the lock that guards it, the
// reader a plugin uses to find a live router, and the writer a router uses to
// publish itself.
//
// The temporary directory is shared by every user of the machine, so the
// reader trusts a registry file (and every file it reads with it) only when
// it is a regular file of this user that nobody else may write, and a port
// only when it is one a TCP socket can have; the registry lock is likewise
// accepted only as a private file of this user. Anything else counts as no
// router, with a warning.
//
// Texts returned by the functions below are new copies; the caller frees
// them (free hook).
#pragma once

#include <cstdint>

struct gen_lock_handle;

// The file-name part of a zone: a copy; NULL (with an error message) for
// NULL, in which case the registry file carries no zone suffix.
char *zoneNameToFileName(const char *zone);
// A copy of the temporary directory.
char *serviceRouterFileDir();
// The registry path for a file-name part (NULL or "": no suffix).
char *serviceRouterFileName(const char *namePart);

// The reader's hold on the registry lock (waits up to 20 s; a leftover older
// than 60 s is broken), given back at the latest when it is destroyed.
struct ServiceRouterFileLock {
  ServiceRouterFileLock() = default;
  ~ServiceRouterFileLock() { unlock(); }
  ServiceRouterFileLock(const ServiceRouterFileLock &) = delete;
  ServiceRouterFileLock &operator=(const ServiceRouterFileLock &) = delete;

  bool lock(const char *zone);
  bool unlock();  // true when nothing was held

  bool locked = false;                // the lock is held
  gen_lock_handle *handle = nullptr;  // the lock, NULL when not held
};

// The port of a live router of the zone, or 0.
int32_t readServiceRouterPort(const char *zone);
// Deletes the zone's registry file (a missing file is no error).
void removeServiceRouterFiles(const char *zone);

// The router's side: publishes port and own process id at construction.
class ServiceRouterFile {
 public:
  ServiceRouterFile(int32_t port, const char *zone);
  ~ServiceRouterFile();  // neither unlocks nor removes
  ServiceRouterFile(const ServiceRouterFile &) = delete;
  ServiceRouterFile &operator=(const ServiceRouterFile &) = delete;

  // A nesting lock without waiting; *failed (may be NULL) for hard failures.
  bool lock(bool *failed);
  bool unlock();
  void remove();

 private:
  char *path() const;

  gen_lock_handle *_lock = nullptr;  // NULL when not held
  int32_t _lockDepth = 0;            // nesting count of lock
  char *_namePart = nullptr;         // the zone's file-name part; owned; NULL without a zone
};
