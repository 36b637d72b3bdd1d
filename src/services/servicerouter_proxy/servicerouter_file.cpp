#include "services/servicerouter_proxy/servicerouter_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/plat.h"
#include "platform/plat_fs.h"
#include "shared/gen_lockfile.h"
#include "shared/gen_viewpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_proc.h"
#include "shared/indgensys_temp.h"
#include "shared/libcxxutil/ut_attrfile.h"

namespace {

constexpr const char *kDescription = "Service Router";
constexpr int32_t kLockWaitSeconds = 20;
constexpr int32_t kLockStaleSeconds = 60;

// The registry path of a zone (the file-name part is formed, and freed).
char *zonePath(const char *zone) {
  char *part = zoneNameToFileName(zone);
  char *path = serviceRouterFileName(part);
  gen_free_hook(part);
  return path;
}

// Whether the open file is a regular file of this user that nobody else may
// write. With tighten, group and world write permission on such a file of
// ours is taken away instead of refusing it.
bool isPrivateFile(int fd, bool tighten) {
  struct stat st;
  if (plat::sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != plat::effectiveUserId()) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return tighten && plat::sys().fchmod(fd, st.st_mode & 07755) == 0;
}

// Opens a file to read only when it is private to this user (never through
// a symbolic link, never blocking on a pipe). -1 when it is missing or
// refused; *refused tells which.
int openPrivate(const char *path, bool *refused) {
  *refused = false;
  int fd = plat::sys().open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    *refused = errno == ELOOP;
    return -1;
  }
  if (!isPrivateFile(fd, false)) {
    plat::sys().close(fd);
    *refused = true;
    return -1;
  }
  return fd;
}

// The reader's file access: every file the registry's parse opens (includes
// too) passes the same test as the registry file.
FILE *openPrivateStream(void *, const char *path, const char *) {
  bool refused = false;
  int fd = openPrivate(path, &refused);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "r");
  if (!f) plat::sys().close(fd);
  return f;
}

}  // namespace

char *zoneNameToFileName(const char *zone) {
  if (!zone) {
    gen_error("Non-IDE app attemp to call zoneNameToFileName");
    return nullptr;
  }
  return gen_strdup(zone);
}

char *serviceRouterFileDir() { return gen_strdup(gen_tempdir_hook(nullptr)); }

char *serviceRouterFileName(const char *namePart) {
  char *name = namePart && *namePart ? gen_strcat2("svc_", namePart) : gen_strdup("svc");
  char *dir = serviceRouterFileDir();
  char *path = gen_path_join(dir, name);
  gen_free_hook(dir);
  gen_free_hook(name);
  return path;
}

bool ServiceRouterFileLock::lock(const char *zone) {
  char *path = zonePath(zone);
  locked = gen_lockfile_simple(path, &handle, kLockWaitSeconds, kLockStaleSeconds);
  if (locked && !isPrivateFile(handle->fd, true)) {
    gen_warning("Refusing the service router lock %s: others may change it.\n", handle->path());
    gen_unlockfile(handle);
    handle = nullptr;
    locked = false;
  }
  gen_free_hook(path);
  return locked;
}

bool ServiceRouterFileLock::unlock() {
  if (!locked) return true;
  bool released = gen_unlockfile(handle);
  handle = nullptr;
  locked = false;
  return released;
}

int32_t readServiceRouterPort(const char *zone) {
  char *path = zonePath(zone);
  bool refused = false;
  int fd = openPrivate(path, &refused);
  if (fd < 0) {
    if (refused)
      gen_warning("Ignoring service router file %s: it is not a file of this user that only this user may change.\n",
                  path);
    gen_free_hook(path);
    return 0;
  }
  plat::sys().close(fd);
  ut_config_hooks hooks;
  hooks.open = openPrivateStream;
  AttributeFile *file = new AttributeFile(kDescription, &hooks, false);
  int32_t result = 0;
  if (file->parseFile(path)) {
    int32_t port = file->getInt("Port", -1);
    int32_t pid = file->getInt("Pid", -1);
    if (port == -1) port = 0;
    if (pid == -1) pid = 0;
    if (port != 0 && (port < 1 || port > 65535)) {
      gen_warning("Ignoring service router file %s: port %d is not a TCP port.\n", path, port);
      port = 0;
    }
    if (port != 0 && gen_process_alive(pid)) result = port;
  }
  delete file;
  gen_free_hook(path);
  return result;
}

void removeServiceRouterFiles(const char *zone) {
  char *path = zonePath(zone);
  V_unlink(path);
  gen_free_hook(path);
}

// ---- The writer -----------------------------------------------------------------------

ServiceRouterFile::ServiceRouterFile(int32_t port, const char *zone) : _namePart(zoneNameToFileName(zone)) {
  char *dir = serviceRouterFileDir();
  gen_mkdir_p(dir, 0750);
  gen_free_hook(dir);
  AttributeFile *file = new AttributeFile(kDescription, nullptr, false);
  file->addInt("Port", port);
  file->addInt("Pid", gen_getpid());
  char *p = path();
  file->writeFile(p);
  // Readers trust only a file nobody else may change: a group or world
  // write bit the creation mask left is taken away.
  int fd = plat::sys().open(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd >= 0) {
    isPrivateFile(fd, true);
    plat::sys().close(fd);
  }
  gen_free_hook(p);
  delete file;
}

ServiceRouterFile::~ServiceRouterFile() { gen_free_hook(_namePart); }

char *ServiceRouterFile::path() const { return serviceRouterFileName(_namePart); }

bool ServiceRouterFile::lock(bool *failed) {
  if (failed) *failed = false;
  if (++_lockDepth > 1) return true;
  char *p = path();
  bool locked = gen_lockfile(p, &_lock, 0, kLockStaleSeconds, failed);
  gen_free_hook(p);
  if (!locked) {
    _lockDepth = 0;
    _lock = nullptr;
  }
  return locked;
}

bool ServiceRouterFile::unlock() {
  if (--_lockDepth > 0) return true;
  _lockDepth = 0;
  if (!_lock) return true;
  bool released = gen_unlockfile(_lock);
  _lock = nullptr;
  return released;
}

void ServiceRouterFile::remove() {
  char *p = path();
  V_unlink(p);
  gen_free_hook(p);
}
