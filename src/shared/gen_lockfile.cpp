#include "shared/gen_lockfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "platform/plat.h"
#include "platform/plat_fs.h"
#include "platform/plat_lock.h"
#include "shared/gen_format.h"
#include "shared/gen_viewpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_file.h"
#include "shared/indgensys_proc.h"
#include "shared/oskel.h"

namespace {

constexpr const char *kTrace = "gen_lockfile";

struct HeldLock {
  gen_lock_handle *handle;
  int owner;  // the process that took it: a forked copy shares the file, not the lock
  HeldLock *next;
};
HeldLock *g_held = nullptr;      // newest first
bool g_exit_registered = false;  // gen_unlock_all_file_locks registered to run at exit

// The machine's number once it could be found; asked again while unknown.
const char *disk_id_text() {
  static uint32_t id = 0;
  static char text[32];
  if (id == 0) id = plat::machineId();
  gen_snprintf(text, sizeof text, "Disk%I64x", static_cast<uint64_t>(id));
  return text;
}

// The path without the extension of its last component, plus ".lock". A
// path ending in a separator or ':' has an empty last component, so nothing
// is cut; that character becomes '_': dir/ and dir.d/ give dir_.lock and
// dir.d_.lock, never the lock of a file beside them.
char *lock_file_name(const char *path) {
  if (!path) path = "";
  size_t n = std::strlen(path);
  if (n == 0 || !std::strchr("/\\:", path[n - 1])) return gen_path_change_ext(path, "lock");
  char *name = gen_strcat2(path, ".lock");
  name[n - 1] = '_';
  return name;
}

// The name made absolute against the current directory, by plain joining:
// a release names the file by its path (nothing deletes it with its
// descriptor), and the holder may change directory meanwhile.
char *anchored(char *name) {
  char cwd[4096];
  if (name[0] == '/' || plat::currentDirectory(cwd, sizeof cwd) < 0) return name;
  char *joined = gen_strcat3(cwd, "/", name);
  gen_free_hook(name);
  return joined;
}

// Creation errors that another attempt will not cure.
bool hard_create_error(int e) { return e != EEXIST && e != EINTR && e != EAGAIN && e != EMFILE && e != ENFILE; }

bool read_u32(int fd, uint32_t *v) {
  return plat::sys().read(fd, v, sizeof *v) == static_cast<ssize_t>(sizeof *v);
}

void free_nothing(void *) {}

// Removes the leftover held on fd; one already gone counts as removed.
bool break_lock(const char *lock_name, int fd) {
  return plat::lockUnlinkIfSame(lock_name, fd) == 0 || errno == ENOENT;
}

}  // namespace

void create_lock_file(int fd, const char *disk_id, uint32_t pid) {
  uint32_t length = static_cast<uint32_t>(std::strlen(disk_id) + 1);
  plat::sys().write(fd, &pid, sizeof pid);
  plat::sys().write(fd, &length, sizeof length);
  plat::sys().write(fd, disk_id, length);
}

bool remove_stale_lock(const char *lock_name, int32_t stale, const char *disk_id, gen_lock_handle **guard) {
  *guard = nullptr;
  // Not blocking: a FIFO put in the lock file's place would wait for a writer.
  int fd = V_open(lock_name, O_RDONLY | O_NONBLOCK, 0660);
  if (fd < 0) return true;
  // A file its owner still holds is never stale; leftovers are held here
  // while they are looked at, so that nobody else breaks or takes them.
  if (!plat::lockProbe(fd)) {
    plat::sys().close(fd);
    return true;
  }
  uint32_t pid = 0, length = 0;
  bool pid_known = read_u32(fd, &pid);
  if (!pid_known || !read_u32(fd, &length) || length == 0) {
    gen_trace_tag("CORRUPT_LOCKFILE", nullptr);
  } else {
    char text[64] = {0};
    size_t want = length < sizeof text - 1 ? length : sizeof text - 1;
    ssize_t got = plat::sys().read(fd, text, want);
    if (got < 0) got = 0;
    text[got] = '\0';
    if (gen_strncasecmp(text, disk_id, length) == 0 && !gen_process_alive(static_cast<int>(pid))) {
      char *guard_name = gen_strcat2(lock_name, "._rlock");
      bool guarded = gen_lockfile_simple(guard_name, guard, 0, -1);
      gen_free_hook(guard_name);
      if (!guarded) {
        plat::sys().close(fd);
        return true;
      }
      // Under the guard, the owner recorded at the start of the file is read
      // once more: the file is broken only when it is still the dead one's.
      uint32_t again = 0, again_length = 0;
      bool same = gen_lseek64(fd, 0, SEEK_SET) == 0 && read_u32(fd, &again) && again == pid &&
                  read_u32(fd, &again_length) && again_length != 0;
      if (same) {
        bool ok = break_lock(lock_name, fd);
        int e = errno;
        plat::sys().close(fd);
        errno = e;
        return ok;
      }
    }
  }
  if (stale != -1) {
    gen_stat_record st;
    int64_t age = 0;
    if (gen_fstat(fd, &st) == 0 && (age = gen_time(nullptr) - st.mtime) > stale) {
      if (!pid_known)
        gen_warning("Breaking lock on %s. It is more than %d seconds old.\n", lock_name, stale);
      else
        gen_warning("Breaking lock from pid %d%s, on %s. It is %I64d seconds old.\n", static_cast<int>(pid), "",
                    lock_name, age);
      if (!break_lock(lock_name, fd)) {
        int e = errno;
        plat::sys().close(fd);
        errno = e;
        return false;
      }
    }
  }
  plat::sys().close(fd);
  return true;
}

bool gen_lockfile(const char *path, gen_lock_handle **handle, int32_t wait, int32_t stale, bool *failed) {
  const char *disk_id = disk_id_text();
  char *name = anchored(lock_file_name(path));
  oskel_log_string(kTrace, path);
  if (failed) *failed = false;
  *handle = nullptr;
  int64_t start = wait > 0 ? gen_time(nullptr) : 0;
  int fd = -1;
  for (;;) {
    gen_lock_handle *guard = nullptr;
    if (!remove_stale_lock(name, stale, disk_id, &guard)) {
      int e = errno;
      if (failed) *failed = true;
      gen_warning("Unable to remove stale lock file: %s (errno=%d)", name, e);
      gen_free_hook(name);
      oskel_log_string_f(kTrace, "remove_stale_lock failed (errno=%d)", e);
      if (guard) gen_unlockfile(guard);
      return false;
    }
    if (V_access(name, 0) != 0) {
      fd = plat::lockCreate(name);
      if (fd >= 0) {
        create_lock_file(fd, disk_id, static_cast<uint32_t>(gen_getpid()));
      } else if (hard_create_error(errno)) {
        if (failed) *failed = true;
        gen_free_hook(name);
        oskel_log_string(kTrace, "CreateFile failed");
        if (guard) gen_unlockfile(guard);
        return false;
      }
    }
    if (guard && !gen_unlockfile(guard)) gen_warning("gen_lockfile: Not able to remove lock's lock");
    bool locked = fd >= 0;
    if (!locked && wait != 0) {
      oskel_log_string(kTrace, "sleep");
      gen_sleep_ms(100);
    }
    if (locked || wait == 0) break;
    if (wait == -1) continue;
    if (gen_time(nullptr) - start >= wait) break;
  }
  if (fd >= 0) {
    size_t n = std::strlen(name) + 1;
    gen_lock_handle *h = static_cast<gen_lock_handle *>(gen_calloc_hook(1, sizeof(gen_lock_handle) + n));
    h->fd = fd;
    std::memcpy(h + 1, name, n);
    HeldLock *node = static_cast<HeldLock *>(gen_calloc_hook(1, sizeof(HeldLock)));
    node->handle = h;
    node->owner = gen_getpid();
    node->next = g_held;
    g_held = node;
    if (!g_exit_registered) {
      g_exit_registered = true;
      plat::atProcessExit(gen_unlock_all_file_locks);
    }
    *handle = h;
  }
  gen_free_hook(name);
  oskel_log_string(kTrace, fd >= 0 ? "locked" : "lock failed");
  return fd >= 0;
}

bool gen_lockfile_simple(const char *path, gen_lock_handle **handle, int32_t wait, int32_t stale) {
  return gen_lockfile(path, handle, wait, stale, nullptr);
}

bool gen_unlockfile(gen_lock_handle *handle) {
  if (!handle) return false;
  for (HeldLock **link = &g_held; *link; link = &(*link)->next) {
    if ((*link)->handle == handle) {
      HeldLock *node = *link;
      *link = node->next;
      gen_free_hook(node);
      break;
    }
  }
  bool released = false;
  if (handle->fd >= 0) {
    released = plat::lockRelease(handle->path(), handle->fd) == 0;
    oskel_log_string(kTrace, released ? "unlocked" : "failed to unlock");
  }
  gen_free_hook(handle);
  return released;
}

void gen_unlock_all_file_locks() {
  oskel_log_string(kTrace, "gen_unlock_all_file_locks: called");
  HeldLock *all = g_held;
  g_held = nullptr;
  // The process is ending: what other exit handlers have left may no longer
  // be safe to give back, so nothing is freed from here on.
  gen_free_hook = free_nothing;
  const int self = gen_getpid();
  while (all) {
    HeldLock *next = all->next;
    if (all->owner == self) {
      gen_unlockfile(all->handle);
    } else if (all->handle->fd >= 0) {
      plat::sys().close(all->handle->fd);  // the owner holds it on
    }
    all = next;
  }
  oskel_log_string(kTrace, "gen_unlock_all_file_locks: returning");
}
