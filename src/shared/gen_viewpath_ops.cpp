// View-path file operations and the plain wrappers beneath them. Every
// descriptor and stream opened here is close-on-exec: the library's files are
// never inherited by child processes.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/plat.h"
#include "platform/plat_fs.h"
#include "shared/gen_viewpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_file.h"

namespace {

constexpr int kMaxRepeats = 10;  // repeats of a call a signal interrupted
constexpr size_t kCopyBlock = 8192;

inline bool missing_errno(int e) { return e == ENOENT || e == ENOTDIR; }

// Status queries of this layer keep the 32-bit size limit of their callers.
int size_limited(int rc, gen_stat_record *st) {
  if (rc == 0 && st && static_cast<uint64_t>(st->size) > 0xFFFFFFFFull) {
    errno = ERANGE;
    return -1;
  }
  return rc;
}

// The mode text the C library is given: the letters it knows, plus "e" for
// close-on-exec. The Windows letters t, c and n have no meaning here.
void stdio_mode(const char *mode, char out[16]) {
  size_t n = 0;
  for (const char *m = mode; *m && n < 13; ++m)
    if (std::strchr("rwa+bx", *m)) out[n++] = *m;
  out[n++] = 'e';
  out[n] = '\0';
}

void set_cloexec(int fd, bool on) { plat::setCloseOnExec(fd, on); }

// Kind of an open by its flags: 0 read, 1 modify, 2 write without looking below.
int kind_of_flags(int flags) {
  int acc = flags & O_ACCMODE;
  if (acc == O_RDWR || (flags & O_APPEND)) return 1;
  if (acc == O_WRONLY) return V_is_slow() ? 1 : 2;
  return 0;
}

int kind_of_mode(const char *mode) {
  bool writing = false;
  for (const char *m = mode; *m; ++m) {
    // "e", "m" and "x" are modifiers of this C library, not requests to modify.
    if (std::strchr("bcnrtemx", *m)) continue;
    if (*m == 'w') {
      writing = true;
      continue;
    }
    return 1;
  }
  if (writing) return V_is_slow() ? 1 : 2;
  return 0;
}

char *join_node(int index, const char *rest) { return gen_path_join(V_node(index), rest); }

// Whether a copy of path exists in one of the lower nodes.
bool exists_below(const char *path) {
  char *rel = V_relpath(path);
  if (!rel) return false;
  bool found = false;
  for (int i = 1; i < V_node_count() && !found; ++i) {
    char *cand = join_node(i, rel);
    found = gen_plain_access(cand, 0) == 0;
    gen_free_hook(cand);
  }
  gen_free_hook(rel);
  return found;
}

// V_resolve with the outcome of a copy-up: *lost is set when the file exists
// below but could not be brought up, so that a modification would hide it
// behind a new empty file.
char *resolve(const char *path, int kind, bool *lost) {
  if (lost) *lost = false;
  if (!path) return nullptr;
  if (!V_is_active()) return gen_strdup(path);
  if (V_pair_mode()) return V_srpath_resolve(path);
  char *p = V_caret(path);
  if (kind == 2 || gen_plain_access(p, 0) == 0) return p;
  if (kind == 1) {
    if (V_copy_up(p) != 0) {
      int e = errno;
      if (lost && exists_below(p)) *lost = true;
      errno = e;
    }
    return p;
  }
  char *rel = V_relpath(p);
  if (!rel || V_node_count() < 2) {
    gen_free_hook(rel);
    return p;
  }
  char *cand = nullptr;
  for (int i = 1; i < V_node_count(); ++i) {
    gen_free_hook(cand);
    cand = join_node(i, rel);
    if (gen_plain_access(cand, 0) == 0 || !missing_errno(errno)) {
      if (V_debug()) gen_info("Located file: %s", cand);
      break;
    }
  }
  gen_free_hook(rel);
  gen_free_hook(p);
  return cand;
}

void track_cwd(const char *dir) {
  if (dir[0] == '/') {
    V_set_tracked_cwd(dir);
    return;
  }
  const char *tracked = V_tracked_cwd();
  if (!tracked || !gen_is_absolute_path(tracked)) {
    // Unknown when the view path became active (the directory had been
    // removed): a relative text joined to it would stay relative, so the
    // directory just entered is asked of the platform instead.
    char cwd[kVPathBufferSize];
    V_set_tracked_cwd(plat::currentDirectory(cwd, sizeof cwd) >= 0 ? cwd : nullptr);
    return;
  }
  char *joined = gen_path_join(tracked, dir);
  V_compath(joined);
  V_set_tracked_cwd(joined);
  gen_free_hook(joined);
}

}  // namespace

// ---- Plain wrappers ------------------------------------------------------------

int gen_plain_access(const char *path, int mode) {
  if (!path) return -1;
  return plat::sys().access(path, mode);
}

int gen_plain_chdir(const char *path) {
  if (!path) return -1;
  return plat::sys().chdir(path);
}

int gen_plain_open(const char *path, int flags, int mode) {
  if (!path) return -1;
  for (int i = 0;; ++i) {
    errno = 0;
    int fd = plat::sys().open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR || i == kMaxRepeats) return fd;
  }
}

int gen_plain_creat(const char *path, int mode) {
  return gen_plain_open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE *gen_plain_fopen(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  char m[16];
  stdio_mode(mode, m);
  for (int i = 0;; ++i) {
    errno = 0;
    FILE *f = std::fopen(path, m);
    if (f) {
      set_cloexec(fileno(f), true);
      return f;
    }
    if (errno != EINTR || i == kMaxRepeats) return nullptr;
  }
}

FILE *gen_plain_freopen(const char *path, const char *mode, FILE *stream) {
  if (!path || !mode) return nullptr;
  if (!stream) {
    errno = EINVAL;
    return nullptr;
  }
  // Standard input, output and error are inherited by children by design:
  // redirecting one of them must not close it in every child started later.
  const int old_fd = fileno(stream);
  const bool standard = old_fd >= 0 && old_fd <= 2;
  char m[16];
  stdio_mode(mode, m);
  for (int i = 0;; ++i) {
    errno = 0;
    FILE *f = std::freopen(path, m, stream);
    if (f) {
      set_cloexec(fileno(f), !(standard && fileno(f) == old_fd));
      return f;
    }
    if (errno != EINTR || i == kMaxRepeats) return nullptr;
  }
}

int gen_plain_fstat(int fd, gen_stat_record *st) {
  if (fd < 0) return -1;
  return size_limited(gen_fstat(fd, st), st);
}

int gen_plain_stat(const char *path, gen_stat_record *st) {
  if (!path) return -1;
  struct stat s;
  int rc = plat::sys().stat(path, &s);
  if (rc == 0) gen_fill_stat_record(st, &s);
  return size_limited(rc, st);
}

int gen_plain_unlink(const char *path) {
  if (!path) return -1;
  return plat::sys().unlink(path);
}

int gen_plain_unsupported(const char *, int) { return -1; }

// ---- View-path aware operations -------------------------------------------

int V_access(const char *path, int mode) {
  if (mode & 1) mode = (mode & ~1) | 4;
  if (!path) return -1;
  if (!V_is_active()) return gen_plain_access(path, mode);
  char *p = V_caret(path);
  int rc = gen_plain_access(p, mode);
  if (rc != 0 && missing_errno(errno)) {
    int e = errno;
    if (mode & 2) {
      // Writing will go to the first node.
      if (V_access(p, 0) == 0) rc = 0;
      else errno = e;
    } else if (char *rel = V_relpath(p)) {
      for (int i = 1; i < V_node_count(); ++i) {
        char *cand = join_node(i, rel);
        rc = gen_plain_access(cand, mode);
        e = errno;
        gen_free_hook(cand);
        if (rc == 0 || !missing_errno(e)) break;
      }
      gen_free_hook(rel);
      errno = e;
    } else {
      errno = e;
    }
  }
  gen_free_hook(p);
  return rc;
}

int V_access_read(const char *path, int mode) { return V_access(path, mode & ~2); }

char *V_resolve(const char *path, int kind) { return resolve(path, kind, nullptr); }

char *V_srpath_resolve(const char *path) {
  if (!path) return nullptr;
  char *abs = gen_is_absolute_path(path) ? gen_strdup(path) : gen_path_join(V_tracked_cwd(), path);
  for (int i = 0; i + 1 < V_node_count(); i += 2) {
    char *rel = gen_path_relative(V_node(i), abs, false, 3);
    if (!rel) continue;
    char *cand = join_node(i + 1, rel);
    gen_free_hook(rel);
    if (gen_plain_access(cand, 0) == 0 || !missing_errno(errno)) {
      if (V_debug()) gen_info("Located file: %s", cand);
      gen_free_hook(abs);
      return cand;
    }
    gen_free_hook(cand);
  }
  return abs;
}

int V_make_dir(const char *dir) {
  gen_stat_record st;
  int mode = gen_stat(dir, &st) == 0 ? static_cast<int>(st.mode & 07777) : 0777;
  int rc = gen_mkdir(dir, mode);
  if (rc != 0 && errno == ENOENT) {
    // A parent missing in the first node too: bring the chain up.
    char *parent = gen_dirname(dir);
    if (parent && std::strcmp(parent, dir) != 0 && V_make_dir(parent) == 0) rc = gen_mkdir(dir, mode);
    gen_free_hook(parent);
  }
  return rc;
}

int V_copy_up(const char *path) {
  if (!path) return -1;
  if (gen_plain_access(path, 0) == 0) return 0;  // already in the first node
  if (char *dir = gen_dirname(path)) {
    int rc = 0;
    if (gen_plain_access(dir, 0) != 0) rc = V_access(dir, 0) == 0 ? V_make_dir(dir) : -1;
    gen_free_hook(dir);
    if (rc != 0) return -1;
  }
  int src = V_open(path, O_RDONLY, 0);
  if (src < 0) return -1;
  gen_stat_record st;
  // Owner write is added so that the copy can be modified; group and other
  // keep what the source had.
  int mode = gen_fstat(src, &st) == 0 ? static_cast<int>((st.mode & 0777) | 0200) : 0644;
  // Created exclusively: whatever appeared at the path since the test above
  // (another copy, a link planted in the first node) is neither truncated nor
  // followed.
  int dst = gen_plain_open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (dst < 0) {
    int e = errno;
    plat::sys().close(src);
    if (e == EEXIST && gen_plain_access(path, 0) == 0) return 0;  // the first node has it now
    errno = e;
    return -1;
  }
  char buf[kCopyBlock];
  for (;;) {
    int64_t n;
    do n = gen_read(src, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n == 0) {
      if (V_debug()) gen_info("Copied file to %s", path);
      plat::sys().close(src);
      plat::sys().close(dst);
      return 0;
    }
    int64_t w = -1;
    if (n > 0) {
      do w = gen_write(dst, buf, static_cast<uint64_t>(n));
      while (w < 0 && errno == EINTR);
    }
    if (n < 0 || w < n) {
      int e = errno;
      if (V_debug()) gen_perror("Unable to copy file to %s", path);
      plat::sys().close(src);
      plat::sys().close(dst);
      plat::sys().unlink(path);
      errno = e ? e : EIO;
      return -1;
    }
  }
}

int V_open(const char *path, int flags, int mode) {
  if (!path) return -1;
  bool lost = false;
  char *p = resolve(path, kind_of_flags(flags), &lost);
  if (lost) {
    int e = errno;
    gen_free_hook(p);
    errno = e;
    return -1;
  }
  int fd = gen_plain_open(p, flags, mode);
  int e = errno;
  gen_free_hook(p);
  errno = e;
  return fd;
}

FILE *V_fopen(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  bool lost = false;
  char *p = resolve(path, kind_of_mode(mode), &lost);
  FILE *f = lost ? nullptr : gen_plain_fopen(p, mode);
  int e = errno;
  gen_free_hook(p);
  errno = e;
  return f;
}

FILE *V_freopen(const char *path, const char *mode, FILE *stream) {
  if (!path || !mode) return nullptr;
  bool lost = false;
  char *p = resolve(path, kind_of_mode(mode), &lost);
  FILE *f = lost ? nullptr : gen_plain_freopen(p, mode, stream);
  int e = errno;
  gen_free_hook(p);
  errno = e;
  return f;
}

int V_chdir(const char *path) {
  if (!path) return -1;
  gen_forget_cwd();
  if (!V_is_active()) return gen_plain_chdir(path);
  if (!path[0]) {
    errno = ENOENT;
    return -1;
  }
  char *p = V_caret(path);
  int rc = gen_plain_chdir(p);
  if (rc == 0) {
    track_cwd(p);
  } else {
    gen_stat_record st;
    if (V_dir_stat(p, &st) != 0) {
      errno = ENOENT;
    } else if (!(st.mode & 0x4000)) {
      errno = ENOTDIR;
    } else if (V_make_dir(p) != 0) {
      errno = EPERM;
    } else {
      rc = gen_plain_chdir(p);
      if (rc == 0) track_cwd(p);
    }
  }
  int e = errno;
  gen_free_hook(p);
  errno = e;
  return rc;
}

int V_dir_stat(const char *path, gen_stat_record *st) {
  if (!path) return -1;
  char *p = V_caret(path);
  int rc = gen_plain_stat(p, st);
  if (!V_is_active() || rc == 0) {
    gen_free_hook(p);
    return rc;
  }
  int first_errno = errno;
  char abs[kVPathBufferSize];
  bool usable = true;
  if (p[0] == '/') {
    usable = std::strlen(p) < sizeof abs;
    if (usable) std::strcpy(abs, p);
  } else {
    // Only an absolute tracked directory gives an absolute text; anything
    // else counts as not found rather than reaching the fold's fatal check.
    const char *cwd = V_tracked_cwd();
    usable = cwd && cwd[0] == '/' && std::strlen(cwd) + 1 + std::strlen(p) < sizeof abs;
    if (usable) {
      std::strcpy(abs, cwd);
      std::strcat(abs, "/");
      std::strcat(abs, p);
      V2_compath(abs);
    }
  }
  gen_free_hook(p);
  const char *node = V_node(0);
  size_t nl = std::strlen(node);
  if (!usable || std::strncmp(abs, node, nl) != 0 || (abs[nl] && abs[nl] != '/')) {
    errno = first_errno;
    return rc;
  }
  const char *rest = abs + nl;
  while (*rest == '/') ++rest;
  if (!*rest) rest = ".";
  for (int i = 1; i < V_node_count(); ++i) {
    char *cand = join_node(i, rest);
    rc = gen_plain_stat(cand, st);
    gen_free_hook(cand);
    if (rc == 0) break;
  }
  return rc;
}

int V_creat(const char *path, int mode) {
  if (!path) return -1;
  // The permission bits are applied as given (before the umask).
  if (!V_is_active()) return gen_plain_creat(path, mode);
  char *p = V_caret(path);
  int fd = gen_plain_creat(p, mode);
  if (fd < 0) {
    int e = errno;
    char *dir = gen_dirname(p);
    if (dir && gen_plain_access(dir, 0) != 0 && V_access(dir, 0) == 0 && V_make_dir(dir) == 0) {
      fd = gen_plain_creat(p, mode);
      e = errno;
    }
    gen_free_hook(dir);
    errno = e;
  }
  int e = errno;
  gen_free_hook(p);
  errno = e;
  return fd;
}

int V_stat(const char *path, gen_stat_record *st) {
  if (!path) return -1;
  if (!V_is_active()) return gen_plain_stat(path, st);
  char *p = V_caret(path);
  int rc = gen_plain_stat(p, st);
  if (rc != 0) {
    int e = errno;
    if (char *rel = V_relpath(p)) {
      for (int i = 1; i < V_node_count() && rc != 0; ++i) {
        char *cand = join_node(i, rel);
        rc = gen_plain_stat(cand, st);
        e = errno;
        gen_free_hook(cand);
      }
      gen_free_hook(rel);
    }
    errno = e;
  }
  gen_free_hook(p);
  return rc;
}

int V_unlink(const char *path) {
  if (!path) return -1;
  if (!V_is_active()) return gen_plain_unlink(path);
  char *p = V_caret(path);
  int rc = gen_plain_unlink(p);
  if (rc != 0) {
    int e = errno;
    gen_stat_record st;
    if (V_stat(p, &st) == 0 && gen_plain_stat(p, &st) != 0) e = EPERM;  // only below
    errno = e;
  }
  int e = errno;
  gen_free_hook(p);
  errno = e;
  return rc;
}

int gen_fclose(FILE *stream) {
  if (!stream || gen_exiting) return 0;
  return std::fclose(stream);
}

void gen_set_inheritable(FILE *stream, bool inheritable) {
  if (!stream) return;
  set_cloexec(fileno(stream), !inheritable);
}
