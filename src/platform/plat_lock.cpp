#include "platform/plat_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/plat.h"

namespace plat {

namespace {

bool sameFile(const char *path, int fd) {
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::lstat(path, &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int flockRetrying(int fd, int op) {
  int r;
  while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return r;
}

}  // namespace

// ---- 1. Taking and releasing -------------------------------------------------
int lockCreate(const char *path) {
  int fd = sys().open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Only a prober can hold the flock now, and only for the moment it takes to
  // look at the file; should it have broken the file meanwhile, the path names
  // another file or none and the attempt counts as busy.
  if (flockRetrying(fd, LOCK_EX) != 0) {
    int e = errno;
    lockRelease(path, fd);
    errno = e;
    return -1;
  }
  if (!sameFile(path, fd)) {
    sys().close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

int lockRelease(const char *path, int fd) {
  int result = 0, e = 0;
  if (path && sameFile(path, fd) && ::unlink(path) != 0 && errno != ENOENT) {
    result = -1;
    e = errno;
  }
  if (sys().close(fd) != 0) {
    result = -1;
    e = errno;
  }
  errno = e;
  return result;
}

// ---- 2. Probing and breaking leftovers -------------------------------------
bool lockProbe(int fd) { return flockRetrying(fd, LOCK_EX | LOCK_NB) == 0; }

int lockUnlinkIfSame(const char *path, int fd) {
  if (!sameFile(path, fd)) {
    errno = ENOENT;
    return -1;
  }
  return ::unlink(path);
}

// ---- 3. Machine identity -----------------------------------------------------
uint32_t machineId() {
  for (const char *file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    FILE *f = std::fopen(file, "re");
    if (!f) continue;
    char hex[9] = {0};
    size_t n = std::fread(hex, 1, 8, f);
    std::fclose(f);
    char *end = nullptr;
    unsigned long v = n == 8 ? std::strtoul(hex, &end, 16) : 0;
    if (end == hex + 8 && v != 0) return static_cast<uint32_t>(v);
  }
  return static_cast<uint32_t>(::gethostid());
}

}  // namespace plat
