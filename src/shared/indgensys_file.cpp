/*
 * Gives the library one set of calls for opening, status, positions, mapping, directories and
 * stream transfers, with results and errors in a common form. Opens go through the V_ functions
 * or, in the _direct variants, through the plain ones. gen_stat and gen_fstat turn the platform's
 * status into a gen_stat_record, on which the size and directory queries build. A mapping is
 * paired with a handle that gen_unmap_file takes back. The gen_safe_ functions report failures
 * themselves, and some end in PERROR_EXIT.
 */
#include "shared/indgensys_file.h"

#include <cerrno>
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

// ---- Open family -------------------------------------------------------------

int gen_creat(const char *path, int mode) { return V_creat(path, mode); }
int gen_open(const char *path, int flags, int mode) { return V_open(path, flags, mode); }
FILE *gen_fopen(const char *path, const char *mode) { return V_fopen(path, mode); }
FILE *gen_freopen(const char *path, const char *mode, FILE *stream) { return V_freopen(path, mode, stream); }
int gen_creat_direct(const char *path, int mode) { return gen_plain_creat(path, mode); }
int gen_open_direct(const char *path, int flags, int mode) { return gen_plain_open(path, flags, mode); }
FILE *gen_fopen_direct(const char *path, const char *mode) { return gen_plain_fopen(path, mode); }
FILE *gen_freopen_direct(const char *path, const char *mode, FILE *stream) {
  return gen_plain_freopen(path, mode, stream);
}

// ---- Status, positions and sizes ----------------------------------------------

void gen_fill_stat_record(gen_stat_record *rec, const void *platform_stat) {
  // platform_stat has to point to a struct stat; the cast cannot check it.
  if (!rec || !platform_stat) return;
  const struct stat &s = *static_cast<const struct stat *>(platform_stat);
  std::memset(rec, 0, sizeof *rec);
  rec->dev = static_cast<uint64_t>(s.st_dev);
  rec->mode = static_cast<uint32_t>(s.st_mode);
  rec->nlink = static_cast<int32_t>(s.st_nlink);
  rec->uid = static_cast<int32_t>(s.st_uid);
  rec->gid = static_cast<int32_t>(s.st_gid);
  rec->rdev = static_cast<uint64_t>(s.st_rdev);
  // Only the low 32 bits: a file of 3 GiB reads as -1073741824 and one of 5 GiB as 1073741824.
  // Code that may meet large files uses size.
  rec->size32 = static_cast<int32_t>(static_cast<uint32_t>(s.st_size));
  rec->atime = static_cast<int64_t>(s.st_atime);
  rec->mtime = static_cast<int64_t>(s.st_mtime);
  rec->ctime = static_cast<int64_t>(s.st_ctime);
  rec->ino = static_cast<uint64_t>(s.st_ino);
  rec->size = static_cast<int64_t>(s.st_size);
}

// st may be NULL when only existence matters. Links are followed, so the record describes what a
// link points to.
int gen_stat(const char *path, gen_stat_record *st) {
  if (!path) return -1;
  struct stat s;
  int rc = plat::sys().stat(path, &s);
  if (rc != 0) return rc;
  // The size is measured again by seeking to the end, for file systems whose
  // status reports it late. Only regular files are opened: a FIFO would block
  // and a device would be opened for nothing.
  if (S_ISREG(s.st_mode)) {
    // A file that has status but cannot be opened is no failure: the reported size stands and
    // errno is put back.
    int e = errno;
    if (FILE *f = V_fopen(path, "rb")) {
      if (fseeko(f, 0, SEEK_END) == 0) {
        off_t pos = ftello(f);
        if (pos >= 0 && pos != s.st_size) s.st_size = pos;
      }
      gen_fclose(f);
    }
    errno = e;
  }
  if (st) gen_fill_stat_record(st, &s);
  return 0;
}

// Takes the size as reported, without the seek of gen_stat, so the descriptor's position is not
// moved.
int gen_fstat(int fd, gen_stat_record *st) {
  struct stat s;
  int rc = plat::sys().fstat(fd, &s);
  if (rc == 0 && st) gen_fill_stat_record(st, &s);
  return rc;
}

int32_t gen_file_size(const char *path) {
  gen_stat_record st;
  if (V_stat(path, &st) != 0) return -1;
  // A size the signed result cannot carry would read as a failure or as a
  // negative length.
  if (st.size > INT32_MAX) {
    errno = ERANGE;
    return -1;
  }
  // Past the range check the low 32 bits are the whole size.
  return st.size32;
}

int64_t gen_file_size64(const char *path) {
  gen_stat_record st;
  return gen_stat(path, &st) == 0 ? st.size : -1;
}

int64_t gen_ftell64(FILE *stream) { return stream ? static_cast<int64_t>(ftello(stream)) : -1; }

int gen_fseek64(FILE *stream, int64_t offset, int origin) {
  if (!stream) return -1;
  return fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t gen_lseek64(int fd, int64_t offset, int origin) {
  return static_cast<int64_t>(plat::sys().lseek(fd, static_cast<off_t>(offset), origin));
}

int gen_file_unsupported(const char *, int) { return -1; }

// ---- Mapping ---------------------------------------------------------------------

namespace {
uint64_t g_granularity = 0;  // asked of the platform at the first mapping
}

void *gen_map_file(const char *path, uint64_t length, uint64_t offset, bool read_only,
                   bool copy_on_write, gen_map_handle **out) {
  if (out) *out = nullptr;
  // Copy-on-write without read_only also opens for writing, so it needs write permission on the
  // file.
  int fd = gen_open(path, read_only ? O_RDONLY : O_RDWR, 0);
  if (fd < 0) return nullptr;
  void *r = gen_map_os_handle(fd, length, offset, read_only, copy_on_write, out);
  int e = errno;
  // A mapping outlives the descriptor it was made from, so the file can be closed at once.
  plat::sys().close(fd);
  errno = e;
  return r;
}

void *gen_map_os_handle(int fd, uint64_t length, uint64_t offset, bool read_only,
                        bool copy_on_write, gen_map_handle **out) {
  if (out) *out = nullptr;
  if (fd < 0) return nullptr;
  if (!g_granularity) g_granularity = plat::mapGranularity();
  struct stat s;
  if (plat::sys().fstat(fd, &s) != 0) return nullptr;
  const uint64_t size = static_cast<uint64_t>(s.st_size);
  if (length == 0) {  // the rest of the file
    // Nothing is left to map at or past the end. Otherwise a size of 10000 and an offset of 4096
    // give a length of 5904.
    if (size <= offset) {
      errno = EINVAL;
      return nullptr;
    }
    length = size - offset;
  }
  // A view past the end of the file faults on access: a writable mapping
  // grows the file to cover it, a read-only one is refused.
  if (offset + length > size) {
    if (read_only) {
      errno = EINVAL;
      return nullptr;
    }
    // The growth is permanent: mapping 5000 bytes of a 1000-byte file leaves a file of 5000 bytes,
    // the new part reading as zeros.
    if (plat::sys().ftruncate(fd, static_cast<off_t>(offset + length)) != 0) return nullptr;
  }
  // The system maps only from multiples of the granularity, so the view starts earlier and the
  // result points into it. With 4096, offset 5000 and length 100: delta is 904, 1004 bytes are
  // mapped from 4096, and the caller gets view + 904.
  const uint64_t delta = offset % g_granularity;
  const uint64_t maplen = length + delta;
  void *view = plat::mapView(fd, offset - delta, maplen, read_only, copy_on_write);
  if (!view) return nullptr;
  // The handle keeps the start and length of the real view, which the returned pointer does not
  // reveal. A caller that passes no out has nothing to give gen_unmap_file.
  if (out) {
    auto *h = static_cast<gen_map_handle *>(gen_calloc_hook(1, sizeof(gen_map_handle)));
    h->length = maplen;
    h->base = view;
    *out = h;
  }
  return static_cast<char *>(view) + delta;
}

// Releases the handle even when unmapping fails, so it must not be used again. Pointers into the
// view end here too.
int gen_unmap_file(gen_map_handle *h) {
  if (!h) return -1;
  int rc = plat::unmapView(h->base, h->length);
  gen_free_hook(h);
  return rc == 0 ? 0 : -1;
}

// ---- Directory test and creation -----------------------------------------------

namespace {
// The path a directory query looks at: a drive root gains its separator, any
// other path loses one final separator. A new string.
char *directory_query_path(const char *path) {
  // "/tmp/" becomes "/tmp", and in the Windows form "C:" becomes "C:\". Only one separator goes,
  // so "a//" becomes "a/". In the POSIX form "//" is a root and stays as it is.
  size_t n = std::strlen(path);
  if (n >= 2) {
    const bool final_sep = path[n - 1] == '/' || path[n - 1] == '\\';
    if (gen_is_volume_root(path, static_cast<int32_t>(n))) {
      if (!final_sep) return gen_strcat2(path, "\\");
    } else if (final_sep) {
      return gen_strndup(path, static_cast<int64_t>(n - 1));
    }
  }
  return gen_strdup(path);
}
}  // namespace

// Three results: 1 for a directory, 0 for anything else, -1 for a NULL or empty path. As -1 is
// true in a condition, callers compare with 1 or 0 explicitly.
int gen_isdir(const char *path) {
  if (!path || !path[0]) return -1;
  char *p = directory_query_path(path);
  int r;
  if (!V_is_active()) {
    r = plat::pathKind(p) == plat::kDirectory ? 1 : 0;
  } else {
    gen_stat_record st;
    // 0xF000 selects the file type bits of the mode, and 0x4000 is the directory type.
    r = (gen_stat(p, &st) == 0 && (st.mode & 0xF000) == 0x4000) ? 1 : 0;
  }
  gen_free_hook(p);
  return r;
}

int gen_is_directory(const char *path) { return gen_isdir(path); }

int gen_mkdir_raw(const char *path, int mode) {
  if (!path) return -1;
  // POSIX needs a mode; the caller's is applied (less the umask).
  return plat::sys().mkdir(path, static_cast<mode_t>(mode & 07777));
}

int gen_mkdir(const char *path, int mode) {
  if (!path || !path[0]) return -1;
  char *p = directory_query_path(path);
  int rc = gen_mkdir_raw(p, mode);
  if (rc != 0) {
    // An existing directory counts as success, so two processes creating the same one both get 0;
    // a plain file of that name gives -1. The directory test may change errno, so mkdir's is put
    // back, and EEXIST can remain set beside a result of 0.
    int e = errno;
    rc = (e == EEXIST && gen_isdir(p) == 1) ? 0 : -1;
    errno = e;
  }
  gen_free_hook(p);
  return rc;
}

// ---- Checked I/O -----------------------------------------------------------------

FILE *gen_fopen_or_die(const char *path, const char *description, const char *mode) {
  const char *direction = "input";
  bool append = false;
  if (mode) {
    // The first of w, a or r decides the wording of the message: "ab" is output and appends, while
    // "r+" is called input.
    const char *m = std::strpbrk(mode, "war");
    if (m && *m != 'r') direction = "output";
    append = m && *m == 'a';
  }
  FILE *f = nullptr;
  // On POSIX a directory can be opened for reading and fails only at the first read, so it is
  // refused here with a clear reason.
  if (gen_isdir(path) == 1) {
    errno = EISDIR;
  } else {
    f = gen_fopen(path, mode);
    if (f) {
      // Where an append stream starts is up to the C library; the seek makes the position the
      // file's end from the outset.
      if (append) gen_fseek64(f, 0, SEEK_END);
      return f;
    }
  }
  if (description)
    PERROR_EXIT(1, "Unable to open %s '%s' for %s", description, path ? path : "(null)", direction);
  else
    PERROR_EXIT(1, "Unable to open %s for %s", path ? path : "(null)", direction);
  // Reached only if PERROR_EXIT returns.
  return nullptr;
}

namespace {
void report_read(const char *name) {
  if (name) gen_perror("Error reading from '%s'", name);
  else gen_perror("Error reading from file");
}
void report_write(const char *name) {
  if (name) gen_perror("Error writing to '%s'", name);
  else gen_perror("Error writing to file");
}
// A NULL stream (an open that failed, passed on) is a failed transfer, not a
// crash in the C library.
bool have_stream(FILE *stream) {
  if (stream) return true;
  // Gives the report that follows a reason to print, in place of a stale errno.
  errno = EBADF;
  return false;
}
}  // namespace

// Returns the number of whole items read, 0 after a reported failure, -1 for a NULL buffer.
// Reaching the end with no item read is reported as an error as well.
int32_t gen_safe_fread(const char *name, void *buf, int32_t size, int32_t count, FILE *stream) {
  if (!buf) {
    gen_error("internal: null buffer passed to gen_safe_fread");
    return -1;
  }
  size_t n = (size > 0 && count > 0 && have_stream(stream))
                 ? std::fread(buf, static_cast<size_t>(size), static_cast<size_t>(count), stream)
                 : 0;
  // A partial read is not reported: with 22 bytes left, 10 items of 4 bytes yield 5. The caller
  // compares the count when it needs them all.
  if (n > 0) return static_cast<int32_t>(n);
  report_read(name);
  return 0;
}

int64_t gen_safe_fread64(const char *name, void *buf, int64_t size, int64_t count, FILE *stream) {
  if (!buf) {
    gen_error("internal: null buffer passed to gen_safe_fread64");
    return -1;
  }
  size_t n = (size > 0 && count > 0 && have_stream(stream))
                 ? std::fread(buf, static_cast<size_t>(size), static_cast<size_t>(count), stream)
                 : 0;
  if (n > 0) return static_cast<int64_t>(n);
  report_read(name);
  return 0;
}

// Reads the block as a single item, so anything short of size bytes is reported. A NULL buf is
// replaced by a zeroed allocation of at least one byte, which the caller releases. The buffer is
// returned after a failure too.
void *gen_safe_fread_block(const char *name, FILE *stream, void *buf, int32_t size) {
  if (!buf) buf = gen_calloc_hook(1, size > 0 ? static_cast<uint64_t>(size) : 1);
  if (size <= 0 || !have_stream(stream) || std::fread(buf, static_cast<size_t>(size), 1, stream) != 1)
    report_read(name);
  return buf;
}

int32_t gen_safe_fwrite(const char *name, const void *data, int32_t size, int32_t count, FILE *stream) {
  size_t n = (size > 0 && count > 0 && have_stream(stream))
                 ? std::fwrite(data, static_cast<size_t>(size), static_cast<size_t>(count), stream)
                 : 0;
  // Unlike in reading, a partial transfer is reported. The signed comparison keeps a count of 0 or
  // below from being an error; as size_t, -1 would be a huge number.
  if (static_cast<int64_t>(n) < count) report_write(name);
  return static_cast<int32_t>(n);
}

int64_t gen_safe_fwrite64(const char *name, const void *data, int64_t size, int64_t count,
                          FILE *stream) {
  size_t n = (size > 0 && count > 0 && have_stream(stream))
                 ? std::fwrite(data, static_cast<size_t>(size), static_cast<size_t>(count), stream)
                 : 0;
  if (static_cast<int64_t>(n) < count) report_write(name);
  return static_cast<int64_t>(n);
}

int gen_safe_fclose(const char *name, const char *kind, FILE *stream) {
  // Closing flushes buffered data, so a write that failed late shows up here.
  int rc = stream ? gen_fclose(stream) : -1;
  if (rc == 0) return 0;
  char *text = kind ? gen_strcat2(kind, nullptr) : gen_strdup(name ? name : "");
  // Builds the text for the message: kind "log" and name "x" give log 'x', while without a kind
  // the bare name is used.
  if (kind) {
    char *t = gen_strcat3(text, " '", name ? name : "");
    gen_free_hook(text);
    text = gen_strcat2(t, "'");
    gen_free_hook(t);
  }
  // Only a close that was really tried has an errno to print.
  if (stream) gen_perror("Error closing %s", text);
  else gen_error("Attempt to close NULL file %s", text);
  gen_free_hook(text);
  return rc;
}

// The 32-bit offset reaches 2147483647 at most; positions beyond that need gen_safe_fseek64.
int gen_safe_fseek(const char *name, FILE *stream, int32_t offset, int origin) {
  if (stream && std::fseek(stream, offset, origin) >= 0) return 0;
  if (name) PERROR_EXIT(1, "seek failed to %d in '%s'", offset, name);
  else PERROR_EXIT(1, "seek failed to %d in file", offset);
  return -1;
}

int gen_safe_fseek64(const char *name, FILE *stream, int64_t offset, int origin) {
  if (stream && gen_fseek64(stream, offset, origin) >= 0) return 0;
  if (name) PERROR_EXIT(1, "seek failed to 0x%I64x in '%s'", offset, name);
  else PERROR_EXIT(1, "seek failed to 0x%I64x in file", offset);
  return -1;
}

// A count above 32 bits is reported and then cut to its low 32 bits: 0x100000010 reads at most 16
// bytes. As with read itself, fewer bytes than asked can come back, so callers go by the result.
int64_t gen_read(int fd, void *buf, uint64_t count) {
  if (count > 0xFFFFFFFFull) {
    gen_error("gen_read(): count exceeds unsigned 32-bit range");
    count &= 0xFFFFFFFFull;
  }
  return static_cast<int64_t>(plat::sys().read(fd, buf, static_cast<size_t>(count)));
}

// Same limit as gen_read. One write only: a short count is returned as it is, and continuing is up
// to the caller.
int64_t gen_write(int fd, const void *data, uint64_t count) {
  if (count > 0xFFFFFFFFull) {
    gen_error("gen_write(): count exceeds unsigned 32-bit range");
    count &= 0xFFFFFFFFull;
  }
  return static_cast<int64_t>(plat::sys().write(fd, data, static_cast<size_t>(count)));
}
