// Platform layer, lock files: the primitives under the runtime's cross-process
// lock files.
//
// A lock file is created exclusively and then held with an exclusive flock for
// as long as its descriptor is open. The kernel drops the flock when the owner
// ends however it ends, so a file nobody holds is a leftover; but the file
// itself stays behind (there is no delete-on-close). Whoever removes a lock
// file holds its flock and first makes sure that the path still names the
// file it holds, and an owner checks the same after taking its flock: a file
// is therefore never removed under a live owner, and two processes never both
// believe they own one path.
//
// Divisions, in order:
//   1. Taking and releasing
//   2. Probing and breaking leftovers
//   3. Machine identity
#pragma once

#include <cstdint>

namespace plat {

// ---- 1. Taking and releasing -------------------------------------------------
// Creates the lock file exclusively (read-write, close-on-exec) and holds it.
// The descriptor, or -1 with errno: EEXIST while the path exists (or was
// broken again before the flock was ours), otherwise the creation's error.
int lockCreate(const char *path);
// Removes the lock file when path still names the held file, then closes the
// descriptor. 0, or -1 with errno (of the removal or the close).
int lockRelease(const char *path, int fd);

// ---- 2. Probing and breaking leftovers -------------------------------------
// Takes the flock of an open lock file without waiting: true when no other
// descriptor holds it (it is then held until fd is closed), false while its
// owner lives.
bool lockProbe(int fd);
// Removes path when it still names the file open on fd (held by lockProbe).
// 0; -1 with errno, ENOENT when the file is gone or was replaced.
int lockUnlinkIfSame(const char *path, int fd);

// ---- 3. Machine identity -----------------------------------------------------
// A 32-bit number naming this machine, from /etc/machine-id (or the D-Bus copy
// of it), else the host identifier; 0 when none can be found.
uint32_t machineId();

}  // namespace plat
