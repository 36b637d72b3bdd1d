/*
 * Answers questions about paths, disks, users and hosts, walks directories and maps file ranges,
 * turning each system result into a plain value such as -1, 0, false or NULL. Most functions stand
 * alone and keep nothing between calls. A directory walk is the exception: dirOpen allocates a
 * handle, dirRead takes entries from it, and dirClose must end it exactly once because it frees
 * the handle. Descriptors closed here are also counted for descriptorGeneration, so code that
 * remembers descriptor numbers notices.
 */
#include "platform/plat_fs.h"

#include "platform/plat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace plat {

// ---- 1. Directories and attributes ----------------------------------------
int currentDirectory(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  if (!::getcwd(buf, size)) return -1;
  return static_cast<int>(std::strlen(buf));
}

PathKind pathKind(const char *path) {
  struct stat st;
  // Any stat failure counts as missing, so a dangling link or a path behind an unsearchable
  // directory gives kMissing too.
  if (!path || ::stat(path, &st) != 0) return kMissing;
  return S_ISDIR(st.st_mode) ? kDirectory : kFile;
}

bool isExecutableFile(const char *path) {
  struct stat st;
  // Directories are ruled out first because their execute bit means permission to search, and
  // access would accept them.
  if (!path || ::stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::access(path, X_OK) == 0;
}

uint64_t freeDiskBytes(const char *path) {
  struct statvfs st;
  if (!path || ::statvfs(path, &st) != 0) return 0;
  // f_bavail leaves out blocks reserved for privileged users and is counted in units of f_frsize:
  // 1000 blocks of 4096 bytes give 4096000. The cast comes first so that the product is 64 bits
  // wide.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// ---- 2. Directory listing ---------------------------------------------------
namespace {
struct Listing {
  DIR *dir;
  int fd;  // the directory's descriptor, for lstat of entries without d_type
};
}  // namespace

void *dirOpen(const char *path) {
  if (!path) return nullptr;
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR *d = ::fdopendir(fd);
  if (!d) {
    // fdopendir takes ownership of fd only when it succeeds, so after a failure it must be closed
    // here.
    closeDescriptor(fd);
    return nullptr;
  }
  return new Listing{d, fd};
}

bool dirRead(void *handle, DirEntry *entry) {
  auto *l = static_cast<Listing *>(handle);
  if (!l || !entry) return false;
  // readdir returns NULL both at the end and on an error, and leaves errno alone at the end.
  // Clearing it first lets the caller tell the two apart after false.
  errno = 0;
  struct dirent *e = ::readdir(l->dir);
  if (!e) return false;
  entry->name = e->d_name;
  if (e->d_type != DT_UNKNOWN) {
    entry->is_dir = e->d_type == DT_DIR;
  } else {
    struct stat st;
    // Some file systems leave the type unknown. Looking the name up relative to the open directory
    // needs no path building, and not following links matches what d_type reports. An entry that
    // cannot be examined counts as no directory.
    entry->is_dir = ::fstatat(l->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  return true;
}

void dirClose(void *handle) {
  auto *l = static_cast<Listing *>(handle);
  if (!l) return;
  // closedir closes the descriptor without going through closeDescriptor, so the close has to be
  // counted by hand.
  countDescriptorClose();
  ::closedir(l->dir);  // closes fd too
  delete l;
}

bool isSymlink(const char *path) {
  struct stat st;
  return path && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// ---- 3. Memory-mapped views -------------------------------------------------
uint64_t mapGranularity() {
  long n = ::sysconf(_SC_PAGESIZE);
  return n > 0 ? static_cast<uint64_t>(n) : 4096u;
}

void *mapView(int fd, uint64_t offset, uint64_t length, bool read_only, bool copy_on_write) {
  // mmap rejects a zero length, so an empty view is refused before the call.
  if (length == 0) return nullptr;
  int prot = read_only ? PROT_READ : (PROT_READ | PROT_WRITE);
  int flags = copy_on_write ? MAP_PRIVATE : MAP_SHARED;
  void *p = ::mmap(nullptr, static_cast<size_t>(length), prot, flags, fd, static_cast<off_t>(offset));
  // mmap reports failure with MAP_FAILED, which is not a null pointer; callers test for NULL.
  return p == MAP_FAILED ? nullptr : p;
}

int unmapView(void *base, uint64_t length) {
  return ::munmap(base, static_cast<size_t>(length)) == 0 ? 0 : -1;
}

// ---- 4. File times ----------------------------------------------------------
int setFileTimes(const char *path, int64_t atime, int64_t mtime, bool now) {
  if (!path) return -1;
  // A null times pointer makes the kernel stamp both times with its current time; atime and mtime
  // are then ignored.
  if (now) return ::utimensat(AT_FDCWD, path, nullptr, 0);
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(atime);
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = static_cast<time_t>(mtime);
  ts[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path, ts, 0);
}

// ---- 5. User and host facts ---------------------------------------------
int userName(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  struct passwd pw, *res = nullptr;
  // The strings in pw point into this scratch space, so the name must be copied out before it goes
  // away.
  std::vector<char> scratch(16384);
  if (::getpwuid_r(::geteuid(), &pw, scratch.data(), scratch.size(), &res) != 0 || !res ||
      !res->pw_name)
    return -1;
  size_t n = std::strlen(res->pw_name);
  // The terminator needs room as well: a name of 5 bytes requires a size of at least 6.
  if (n >= size) return -1;
  std::memcpy(buf, res->pw_name, n + 1);
  return static_cast<int>(n);
}

uint32_t effectiveUserId() { return static_cast<uint32_t>(::geteuid()); }

int hostName(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  if (::gethostname(buf, size) != 0) {
    buf[0] = '\0';
    return -1;
  }
  // A name cut to fit may come back without a terminator, so the last byte is forced to zero.
  buf[size - 1] = '\0';
  return 0;
}

int canonicalHostName(const char *name, char *buf, size_t size) {
  if (!name || !buf || size == 0) return -1;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo *res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return -1;
  int rc = -1;
  if (res->ai_canonname && res->ai_canonname[0]) {
    std::snprintf(buf, size, "%s", res->ai_canonname);
    rc = 0;
  }
  ::freeaddrinfo(res);
  return rc;
}

int systemName(char *buf, size_t size) {
  if (!buf || size == 0) return -1;
  struct utsname u;
  if (::uname(&u) != 0) {
    // buf holds a usable name even when -1 is returned.
    std::snprintf(buf, size, "Linux");
    return -1;
  }
  std::snprintf(buf, size, "%s %s", u.sysname, u.release);
  return 0;
}

}  // namespace plat
