// Lock files: an exclusive, cross-process lock on a path, held as an open
// lock file beside it (the path without its extension, plus ".lock").
//
// The lock file is created exclusively and holds, little-endian, the owner's
// process id (u32), the length of the disk identifier text with its NUL (u32)
// and that text ("Disk" and this machine's number in hexadecimal). While its
// owner lives the file is held (see platform/plat_lock.h) and nobody breaks
// it. A file that outlived its owner is broken: at once when it names this
// machine and a process that no longer runs (under a second, guard lock), or
// when it is older than the caller's stale limit. Release removes the file;
// locks still held when the process ends are released at exit.
#pragma once

#include <cstdint>

// A held lock, owned by the caller until gen_unlockfile. One block from the
// calloc hook: the descriptor, then the lock file's path (absolute) with its
// NUL.
struct gen_lock_handle {
  int32_t fd;      // the open lock file; -1 for none
  int32_t unused;  // keeps the path 8-aligned
  const char *path() const { return reinterpret_cast<const char *>(this + 1); }
};

// wait: -1 for ever, 0 one attempt, n > 0 retry every 100 ms for n seconds
// (another negative value: one attempt and one pause). stale: the age in
// seconds above which a leftover lock file is broken, -1 for none. *handle
// receives the lock, or NULL. *failed (may be NULL) becomes true only for a
// hard failure: a leftover that could not be removed, a missing or unusable
// directory, a full disk. A lock merely busy until the wait ran out gives
// false with *failed false.
bool gen_lockfile(const char *path, gen_lock_handle **handle, int32_t wait, int32_t stale, bool *failed);
bool gen_lockfile_simple(const char *path, gen_lock_handle **handle, int32_t wait, int32_t stale);
// Removes the lock file, frees the record (NULL: false). The result of the
// release; a record without a descriptor is freed and gives false.
bool gen_unlockfile(gen_lock_handle *handle);
// The at-exit release of every lock still held; a forked copy of the owner
// leaves them to it.
void gen_unlock_all_file_locks();

// The content above, in three writes (errors not checked).
void create_lock_file(int fd, const char *disk_id, uint32_t pid);
// The stale test and removal for one attempt; true unless a leftover could
// not be removed (errno set). *guard receives the guard lock when one was
// taken; the caller releases it.
bool remove_stale_lock(const char *lock_name, int32_t stale, const char *disk_id, gen_lock_handle **guard);
