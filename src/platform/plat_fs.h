// Platform layer, file-system and host-fact division: the calls for which the
// system's Windows origin used services that POSIX spells differently.
//
// Divisions, in order:
//   1. Directories and attributes
//   2. Directory listing
//   3. Memory-mapped views
//   4. File times
//   5. User and host facts
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// ---- 1. Directories and attributes ----------------------------------------
// The process's current directory into buf; its length, or -1 (errno set).
int currentDirectory(char *buf, size_t size);
// What a path names, following symbolic links: kMissing, kFile (anything that
// is not a directory) or kDirectory.
enum PathKind { kMissing = -1, kFile = 0, kDirectory = 1 };
PathKind pathKind(const char *path);
// Whether path names a file (not a directory) the caller may execute.
bool isExecutableFile(const char *path);
// Bytes free for the caller on the file system holding path; 0 when unknown.
uint64_t freeDiskBytes(const char *path);

// ---- 2. Directory listing ---------------------------------------------------
// One open listing. Entries come in the file system's order, "." and ".."
// included; is_dir tells a directory from anything else without following a
// symbolic link (a link to a directory is not a directory here).
struct DirEntry {
  const char *name;  // valid until the next read or the close
  bool is_dir;       // a real directory, never a link to one
};
void *dirOpen(const char *path);
bool dirRead(void *dir, DirEntry *entry);
void dirClose(void *dir);
// Whether path itself is a symbolic link (not followed).
bool isSymlink(const char *path);

// ---- 3. Memory-mapped views -------------------------------------------------
// The alignment a view's file offset needs (the page size).
uint64_t mapGranularity();
// Maps length bytes of fd from offset (a multiple of mapGranularity()).
// read_only maps for reading; copy_on_write keeps writes private to the
// process. NULL on failure.
void *mapView(int fd, uint64_t offset, uint64_t length, bool read_only, bool copy_on_write);
int unmapView(void *base, uint64_t length);

// ---- 4. File times ----------------------------------------------------------
// Sets access and modification times (seconds since 1970), or both to now.
int setFileTimes(const char *path, int64_t atime, int64_t mtime, bool now);

// ---- 5. User and host facts ---------------------------------------------
// The effective user's login name into buf; length, or -1.
int userName(char *buf, size_t size);
// The effective user's numeric id: the owner of the files this process makes.
uint32_t effectiveUserId();
// The host name into buf (always terminated); 0 or -1.
int hostName(char *buf, size_t size);
// The canonical (fully qualified) name the resolver gives for name; 0 or -1.
int canonicalHostName(const char *name, char *buf, size_t size);
// "Linux" and the kernel release, e.g. "Linux 6.1.0-18-amd64".
int systemName(char *buf, size_t size);

}  // namespace plat
