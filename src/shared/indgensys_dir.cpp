/*
 * Lists, tests, changes, copies and compares files and directories, mostly through the platform's
 * table of system calls. A caller-held iterator drives every listing: it is opened, given its
 * filters, read until NULL and closed, and the searches and bulk removals and moves are loops over
 * it. Tree removal alternates between gen_remove_tree and remove_below, and both treat a link as
 * an entry, not as a tree. The copying functions share an opener that refuses a copy onto itself
 * and a block loop that closes both descriptors and removes a partial target. Clean-up after a
 * failure often saves errno, so that callers see the first cause.
 */
#include "shared/indgensys_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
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

constexpr size_t kCopyBlock = 8192;

inline bool windows_form() { return gen_path_separator() == '\\'; }
// Reads no further than the terminator: ".a" fails at n[1], "..a" at n[2].
inline bool is_dots(const char *n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Whether two open descriptors are one file: a copy onto itself would empty it.
bool same_inode(int fd, const char *other_path) {
  // An inode number is unique only within its device, so both are compared. stat follows links, so
  // a link to the source counts as the source. A target that does not exist yet fails stat and
  // counts as another file, which lets the copy create it.
  struct stat a, b;
  return plat::sys().fstat(fd, &a) == 0 && plat::sys().stat(other_path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

void close_keep_errno(int fd) {
  // A close can set errno itself; the caller is to see the error that led here.
  int e = errno;
  plat::sys().close(fd);
  errno = e;
}

// Whether path, read without its final separators (which would make the
// system follow a link), is itself a symbolic link.
bool is_link_itself(const char *path) {
  // At least one character is kept, so "/" stays "/". For "d//" n falls from 3 to 1 and "d" is
  // tested.
  size_t n = std::strlen(path);
  while (n > 1 && path[n - 1] == '/') --n;
  if (path[n] == '\0') return plat::isSymlink(path);
  char *bare = gen_strndup(path, static_cast<int64_t>(n));
  bool r = plat::isSymlink(bare);
  gen_free_hook(bare);
  return r;
}

// The path of a listed entry. A name on this file system may hold a
// backslash, a ':' or a leading '~', which a join would read as a separator,
// a drive or the home directory (a file "a\b" beside a link "a" would name
// what the link points to, "..\x" a file of the parent): outside the
// Windows form the entry is named by plain concatenation, so the path is
// always the entry listed and a removal never reaches outside the directory.
char *entry_path(const char *dir, const char *name) {
  if (windows_form() || is_dots(name)) return gen_path_join_abs(dir, name);
  size_t n = std::strlen(dir);
  if (n == 0) return gen_strdup(name);
  return dir[n - 1] == '/' ? gen_strcat2(dir, name) : gen_strjoin_char(dir, '/', name);
}

}  // namespace

// ---- Listing --------------------------------------------------------------------

bool gen_dir_open(gen_dir_iter *it, const char *dir) {
  // Only records what to list; the platform listing starts at the first read, so filters and
  // options can be set in between.
  if (!it) return false;
  // Overwrites the pointers without freeing them: an iterator already in use has to be closed
  // before it is opened again.
  std::memset(it, 0, sizeof *it);
  if (!dir || gen_isdir(dir) == 0) return false;
  it->dir = gen_strdup(dir);
  it->skip_dots = true;
  return true;
}

// ext is copied, so the caller's string may go away afterwards. It must not be the iterator's own
// ext, which is released before the copy is made.
void gen_dir_set_filter(gen_dir_iter *it, bool skip_files, const char *ext) {
  it->skip_files = skip_files;
  gen_free_hook(it->ext);
  it->ext = gen_strdup(ext);
}

// Sets all three at once, including the skip_dots that gen_dir_open turned on, so a caller that
// still wants "." and ".." left out must pass true again.
void gen_dir_set_options(gen_dir_iter *it, bool skip_dirs, bool skip_dots, bool skip_vcs) {
  it->skip_dirs = skip_dirs;
  it->skip_dots = skip_dots;
  it->skip_vcs = skip_vcs;
}

// Takes one raw step without applying the filters; gen_dir_next does that. At the end name is
// NULL, while path keeps the last entry's path until the close.
const char *gen_dir_read(gen_dir_iter *it) {
  if (!it) return nullptr;
  it->name = nullptr;
  it->is_dir = false;
  if (!it->dir) return nullptr;
  if (!it->handle) {
    if (it->find_data) return nullptr;  // the listing could not start, or ended
    it->handle = plat::dirOpen(it->dir);
    // Only tested for NULL, so the iterator's own address serves. It is set before the handle is
    // checked: after a failed start, later reads stop at the test above and do not try again.
    it->find_data = it;  // marks that the listing has been started
    if (!it->handle) return nullptr;
  }
  plat::DirEntry e;
  if (!plat::dirRead(it->handle, &e)) return nullptr;
  it->name = e.name;
  gen_free_hook(it->path);
  it->path = entry_path(it->dir, e.name);
  it->is_dir = e.is_dir;
  return it->name;
}

// Reads on until an entry passes. The extension filter applies to non-directories only: with ext
// set, subdirectories still come back unless skip_dirs is set too.
const char *gen_dir_next(gen_dir_iter *it) {
  for (;;) {
    const char *n = gen_dir_read(it);
    if (!n) return nullptr;
    if (it->is_dir) {
      if (it->skip_dirs) continue;
      // A recursive caller given ".." would climb out of its tree, and "." would make it recurse
      // without end.
      if (it->skip_dots && is_dots(n)) continue;
      // Exact, case-sensitive names. ".git" is not skipped here, although gen_is_vcs_admin_name
      // accepts it.
      if (it->skip_vcs && (std::strcmp(n, "CVS") == 0 || std::strcmp(n, ".svn") == 0)) continue;
      return n;
    }
    if (it->skip_files) continue;
    if (it->ext && !gen_file_has_ext2(n, it->ext)) continue;
    return n;
  }
}

// Ends the life of name and path, so a caller that needs them longer copies them first. The
// cleared record holds no pointer that a second close could release again.
void gen_dir_close(gen_dir_iter *it) {
  if (!it) return;
  plat::dirClose(it->handle);
  gen_free_hook(it->dir);
  gen_free_hook(it->ext);
  gen_free_hook(it->path);
  std::memset(it, 0, sizeof *it);
}

// Gives a NULL-terminated array of newly allocated paths, array and strings being the caller's to
// release, and returns their number without the terminator. With out NULL it only counts. When the
// directory cannot be opened the result is 0 and *out stays NULL.
int32_t gen_dir_list(const char *dir, char ***out) {
  if (out) *out = nullptr;
  gen_dir_iter it;
  if (!dir || !gen_dir_open(&it, dir)) return 0;
  // "." and ".." are listed and counted too, unlike in the iterator's default.
  it.skip_dots = false;
  int32_t count = 0, cap = 0;
  char **list = nullptr;
  while (gen_dir_next(&it)) {
    if (out) {
      if (count == cap) {
        // The block always has one slot more than cap, for the terminator: 32 entries fill slots 0
        // to 31 of 33, and the NULL goes into slot 32 without another growth.
        cap = cap ? cap * 2 : 32;
        list = static_cast<char **>(gen_realloc_hook(list, static_cast<int64_t>(sizeof(char *)) * (cap + 1)));
      }
      list[count] = gen_strdup(it.path);
    }
    ++count;
  }
  gen_dir_close(&it);
  if (out) {
    // A listing without entries still yields an array, holding just the terminator.
    if (!list) list = static_cast<char **>(gen_calloc_hook(1, sizeof(char *)));
    list[count] = nullptr;
    *out = list;
  }
  return count;
}

// Tries dir itself, then each subdirectory depth first, and returns the first match as a new
// string for the caller to release, or NULL.
char *gen_find_file(const char *dir, const char *name, int mode, bool recursive) {
  // gen_basename returning name itself means that it has no directory part; a name with one is
  // refused.
  if (!name || gen_basename(name) != name || !dir || gen_isdir(dir) == 0) return nullptr;
  char *cand = gen_path_join(dir, name);
  // A directory of that name passes the access test but is not a match.
  if (V_access(cand, mode) == 0 && gen_isdir(cand) == 0) return cand;
  gen_free_hook(cand);
  if (!recursive) return nullptr;
  gen_dir_iter it;
  if (!gen_dir_open(&it, dir)) return nullptr;
  // Only subdirectories matter below. Links to directories are not reported as directories, so the
  // search does not follow them and cannot run round a cycle of links.
  gen_dir_set_filter(&it, true, nullptr);
  gen_dir_set_options(&it, false, true, false);
  char *found = nullptr;
  while (!found && gen_dir_next(&it)) found = gen_find_file(it.path, name, mode, true);
  gen_dir_close(&it);
  return found;
}

// Everything but "." and ".." counts as content, version-control directories included. False also
// comes back when dir cannot be opened, so it does not prove that there are entries.
bool gen_dir_is_empty(const char *dir) {
  gen_dir_iter it;
  if (!gen_dir_open(&it, dir)) return false;
  bool empty = gen_dir_next(&it) == nullptr;
  gen_dir_close(&it);
  return empty;
}

bool gen_is_empty_dir(const char *dir) { return gen_dir_is_empty(dir); }

// A wider set than the iterator's skip_vcs, which leaves ".git" in.
bool gen_is_vcs_admin_name(const char *name) {
  if (!name) return false;
  return std::strcmp(name, "CVS") == 0 || std::strcmp(name, ".svn") == 0 || std::strcmp(name, ".git") == 0;
}

// ---- Tests and permissions ------------------------------------------------------

int gen_isdir_in(const char *dir, const char *name) {
  char *p = gen_path_join_abs(dir, name);
  int r = gen_isdir(p);
  gen_free_hook(p);
  return r;
}

// Mode 0 asks for existence only. errno is put back, so a probe does not disturb an error the
// caller has yet to report.
bool gen_file_exists(const char *path) {
  int e = errno;
  bool r = V_access(path, 0) == 0;
  errno = e;
  return r;
}

// 1 when a is newer or b has no status, 0 when a is not newer, -1 when a has no status. Times are
// whole seconds and equal ones are not newer: 101 against 100 gives 1, 100 against 100 gives 0.
int gen_file_is_newer(const char *a, const char *b) {
  gen_stat_record sa, sb;
  if (gen_stat(a, &sa) != 0) return -1;
  if (gen_stat(b, &sb) != 0) return 1;
  return sa.mtime > sb.mtime ? 1 : 0;
}

// Strictly later, in the seconds of st_mtime: a file changed in the very second given yields 0.
int gen_file_modified_after(const char *path, int64_t time) {
  gen_stat_record st;
  if (gen_stat(path, &st) != 0) return -1;
  return st.mtime > time ? 1 : 0;
}

// Compares spellings, not inodes: a link and the file it points to are different here. Two NULLs
// are the same, one NULL is not.
bool gen_same_file(const char *a, const char *b) {
  if (!a || !b) return a == b;
  // Names are case-sensitive in the POSIX form.
  auto equal = [](const char *x, const char *y) {
    return windows_form() ? gen_strcasecmp(x, y) == 0 : std::strcmp(x, y) == 0;
  };
  if (equal(a, b)) return true;
  // Resolves relative names and folds dots: in the directory /w, "x" and "/w/./x" both become
  // "/w/x".
  char *fa = gen_full_path(a), *fb = gen_full_path(b);
  // gen_full_path keeps a final separator, so "/a/" and "/a" would differ without this. A lone "/"
  // is left alone.
  auto trim = [](char *s) {
    size_t n = std::strlen(s);
    if (n > 1 && (s[n - 1] == '/' || s[n - 1] == '\\')) s[n - 1] = '\0';
  };
  trim(fa);
  trim(fb);
  bool r = std::strlen(fa) == std::strlen(fb) && equal(fa, fb);
  gen_free_hook(fa);
  gen_free_hook(fb);
  return r;
}

bool gen_is_same_file(const char *a, const char *b) { return gen_same_file(a, b); }

// Compares the last components first, which spares building full paths in the common case of
// different names. Case is ignored at this point, so names that differ only in case go on to
// gen_same_file, which decides by the path form. A missing or empty last component decides
// nothing.
bool gen_same_file_quick(const char *a, const char *b) {
  const char *ba = gen_basename(a), *bb = gen_basename(b);
  if (ba && bb && ba[0] && bb[0] && gen_strcasecmp(ba, bb) != 0) return false;
  return gen_same_file(a, b);
}

int gen_is_symlink(const char *path) { return plat::isSymlink(path) ? 1 : 0; }

int gen_read_link(const char *path, char *buffer, int32_t size) {
  if (!path || !buffer || size <= 0) return -1;
  // readlink writes no terminator, so one byte is held back: with size 8 at most 7 bytes arrive
  // and the zero goes to buffer[7] at the latest. A result of size - 1 may therefore be a link
  // that was cut.
  ssize_t n = plat::sys().readlink(path, buffer, static_cast<size_t>(size) - 1);
  if (n < 0) return -1;
  buffer[n] = '\0';
  return static_cast<int>(n);
}

uint32_t gen_file_mode(const char *path, uint32_t *mode) {
  gen_stat_record st;
  if (!path || gen_stat(path, &st) != 0) return 0;
  if (mode) *mode = st.mode;
  return st.mode;
}

namespace {
// Changes permission bits and returns the earlier mode, or 0 when it could not be read, so that a
// caller can put it back. A mode of 0 means "start from the file's own bits", with 0664 standing
// in when those are unknown. Clearing 0222 turns 0644 into 0444; setting 0220 on that gives 0664.
// The final mask drops the file type bits. Whether chmod succeeded is not reported.
uint32_t chmod_with(const char *path, uint32_t mode, uint32_t clear, uint32_t set) {
  uint32_t current = 0664;
  uint32_t previous = gen_file_mode(path, &current);
  uint32_t base = mode ? mode : current;
  if (path) plat::sys().chmod(path, static_cast<mode_t>(((base & ~clear) | set) & 07777));
  return previous;
}
}  // namespace

// Removing takes the bit from owner, group and others, while adding gives it to owner and group
// only, so the pair is no round trip: 0644 without read is 0200, and adding read gives 0640.
uint32_t gen_chmod_remove_read(const char *path, uint32_t mode) { return chmod_with(path, mode, 0444, 0); }
uint32_t gen_chmod_remove_write(const char *path, uint32_t mode) { return chmod_with(path, mode, 0222, 0); }
uint32_t gen_chmod_add_read(const char *path, uint32_t mode) { return chmod_with(path, mode, 0, 0440); }
uint32_t gen_chmod_add_write(const char *path, uint32_t mode) { return chmod_with(path, mode, 0, 0220); }
// Owner and group only: 0644 becomes 0754.
uint32_t gen_make_executable(const char *path) { return chmod_with(path, 0, 0, 0110); }
uint32_t gen_chmod_add_read_write(const char *path, uint32_t mode) { return chmod_with(path, mode, 0, 0660); }
// Takes write permission from group and others and makes sure that the owner has it: 0664 becomes
// 0644.
uint32_t gen_chmod_owner_write_only(const char *path, uint32_t mode) { return chmod_with(path, mode, 0022, 0200); }

// Returns the source's mode, or 0 with the target untouched when the source has no status. The
// result does not tell whether the target's chmod succeeded.
uint32_t gen_copy_file_mode(const char *target, const char *source) {
  uint32_t m = gen_file_mode(source, nullptr);
  if (!m) return 0;
  if (target) plat::sys().chmod(target, static_cast<mode_t>(m & 07777));
  return m;
}

int gen_dir_unsupported(const char *, int) { return -1; }

// ---- Creation and removal ---------------------------------------------------------

int gen_mkdir_p(const char *path, int mode) {
  if (!path) return -1;
  char *parent = gen_dirname(path);
  // Works up to the nearest existing ancestor and creates on the way back: with only /a present,
  // /a/b/c makes /a/b first. The comparison ends the recursion where gen_dirname returns its own
  // input. A parent's failure is not checked here; it shows when the last gen_mkdir fails.
  if (parent && std::strcmp(parent, path) != 0 && gen_isdir(parent) <= 0) gen_mkdir_p(parent, mode);
  gen_free_hook(parent);
  return gen_mkdir(path, mode);
}

bool gen_mkdir_parents(const char *path, int mode) {
  // Creates path itself as well as its parents. Unlike in gen_mkdir_p, NULL and empty count as
  // done, which also ends the recursion, and a failed parent stops the levels below it.
  if (!path || !path[0] || gen_isdir(path) == 1) return true;
  char *parent = gen_dirname(path);
  bool ok = true;
  if (parent && std::strcmp(parent, path) != 0) ok = gen_mkdir_parents(parent, mode);
  gen_free_hook(parent);
  return ok && gen_mkdir(path, mode) == 0;
}

int gen_remove_file(const char *path) {
  if (!path || !path[0]) return -1;
  // A symbolic link is removed itself, whatever it points to.
  const bool link = plat::isSymlink(path);
  if (!link && gen_isdir(path) != 0) return -1;
  if (V_unlink(path) == 0) return 0;
  // A link's permission bits are those of what it points to: never changed.
  if (link) return -1;
  // Second attempt with read and write permission added; the earlier mode is kept for the case
  // that this fails too.
  uint32_t previous = gen_chmod_add_read_write(path, 0);
  int rc = V_unlink(path);
  // The file stays, so it gets its old permissions back. A previous of 0 means they were never
  // known. errno remains that of the failed unlink.
  if (rc != 0 && previous) {
    int e = errno;
    plat::sys().chmod(path, static_cast<mode_t>(previous & 07777));
    errno = e;
  }
  return rc;
}

namespace {
// Empties dir depth first and leaves dir itself to the caller. Entries that cannot be removed are
// passed over without a report.
void remove_below(const char *dir) {
  // A link to a directory is not a tree of this one: nothing it points to is
  // removed, whether it is the directory given or was found in the listing.
  if (is_link_itself(dir)) return;
  gen_dir_iter it;
  if (!gen_dir_open(&it, dir)) return;
  // Version-control directories are included; left behind, they would make the rmdir of
  // gen_remove_tree fail.
  gen_dir_set_options(&it, false, true, false);
  while (gen_dir_next(&it)) {
    // is_dir is false for a link, so a link to a directory outside the tree
    // is removed as a link and what it points to stays.
    if (it.is_dir) gen_remove_tree(it.path);
    else gen_remove_file(it.path);
  }
  gen_dir_close(&it);
}

// Removes non-directories directly in dir and goes no deeper. A kept path is matched by exact
// spelling, so it has to be written as joining dir and the name writes it; NULL leaves a keep slot
// unused. The result is 0 even when dir cannot be opened or a file stays.
int remove_plain_files(const char *dir, const char *ext, const char *keep1, const char *keep2, const char *keep3) {
  gen_dir_iter it;
  if (!gen_dir_open(&it, dir)) return 0;
  gen_dir_set_filter(&it, false, ext);
  gen_dir_set_options(&it, true, true, true);
  while (const char *name = gen_dir_next(&it)) {
    // Kept files are named as callers spell them: dir joined with the name.
    char *joined = (keep1 || keep2 || keep3) ? gen_path_join_abs(dir, name) : nullptr;
    const bool keep = joined && ((keep1 && std::strcmp(joined, keep1) == 0) ||
                                 (keep2 && std::strcmp(joined, keep2) == 0) ||
                                 (keep3 && std::strcmp(joined, keep3) == 0));
    gen_free_hook(joined);
    if (!keep) gen_remove_file(it.path);
  }
  gen_dir_close(&it);
  return 0;
}
}  // namespace

// rmdir takes only an empty directory, so its result also tells whether everything below went.
int gen_remove_tree(const char *dir) {
  if (!dir) return -1;
  remove_below(dir);
  return plat::sys().rmdir(dir);
}

int gen_empty_tree(const char *dir) {
  if (dir) remove_below(dir);
  return 0;
}

int gen_remove_files(const char *dir) { return remove_plain_files(dir, nullptr, nullptr, nullptr, nullptr); }
int gen_remove_files_with_ext(const char *dir, const char *ext) {
  return remove_plain_files(dir, ext, nullptr, nullptr, nullptr);
}
int gen_remove_files_except(const char *dir, const char *keep1, const char *keep2, const char *keep3) {
  return remove_plain_files(dir, nullptr, keep1, keep2, keep3);
}

// ---- Moving and copying -----------------------------------------------------------

int gen_move_file(const char *from, const char *to) {
  // The two tests differ on purpose of their result codes: from is refused as a directory (1) and
  // as an empty path (-1), to only when it is an existing directory.
  if (!from || !to || gen_isdir(to) == 1 || gen_isdir(from) != 0) return -1;
  // rename replaces an existing target in one step; when it fails (missing
  // source, another file system) the target is left as it was.
  return plat::sys().rename(from, to) == 0 ? 0 : -1;
}

// A rename cannot cross file systems, hence the copy. The source is removed only after the copy
// succeeded, so a failure on the way leaves it in place; a source that cannot be removed does not
// change the result.
int gen_move_or_copy(const char *from, const char *to) {
  if (gen_move_file(from, to) == 0) return 0;
  if (gen_copy_file_keep_mode(from, to) != 0) return -1;
  gen_remove_file(from);
  return 0;
}

int gen_move_files(const char *from_dir, const char *to_dir, const char *ext) {
  gen_dir_iter it;
  if (!gen_dir_open(&it, from_dir)) return 0;
  // "*" stands for every extension, which the iterator expresses as NULL.
  gen_dir_set_filter(&it, false, (ext && std::strcmp(ext, "*") == 0) ? nullptr : ext);
  gen_dir_set_options(&it, true, true, true);
  while (const char *name = gen_dir_next(&it)) {
    // Without to_dir the bare name is the target, so files land in the current directory. A file
    // that fails to move is passed over.
    char *target = to_dir ? entry_path(to_dir, name) : gen_strdup(name);
    gen_move_or_copy(it.path, target);
    gen_free_hook(target);
  }
  gen_dir_close(&it);
  return 0;
}

namespace {

enum class CopyIo { kPlatform, kLibrary };

// Copies from an open source to a created target; on a failed read or short
// write the target is removed. Both are closed.
int copy_blocks(int src, int dst, const char *to, CopyIo io) {
  char buf[kCopyBlock];
  for (;;) {
    ssize_t n = io == CopyIo::kPlatform ? plat::sys().read(src, buf, sizeof buf)
                                        : static_cast<ssize_t>(gen_read(src, buf, sizeof buf));
    // A read interrupted by a signal before any data arrived is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      plat::sys().close(src);
      // Some file systems report a failed write only at close, so this result counts as part of
      // the copy. The source was only read and its close is not checked.
      if (plat::sys().close(dst) != 0) {
        gen_remove_file(to);
        return -1;
      }
      return 0;
    }
    // Stays -1 after a failed read, so nothing is written and the test below takes the error path.
    ssize_t w = -1;
    if (n > 0)
      w = io == CopyIo::kPlatform ? plat::sys().write(dst, buf, static_cast<size_t>(n))
                                  : static_cast<ssize_t>(gen_write(dst, buf, static_cast<uint64_t>(n)));
    // A short write is not continued: 4096 of 8192 bytes written ends the copy. It need not set
    // errno, so EIO stands in when errno is 0.
    if (n < 0 || w < n) {
      int e = errno ? errno : EIO;
      plat::sys().close(src);
      plat::sys().close(dst);
      gen_remove_file(to);
      errno = e;
      return -1;
    }
  }
}

// Opens from and refuses a target that is the source itself.
int open_source(const char *from, const char *to) {
  // Has to run before the target is created, since creating truncates: if both names are one file,
  // its content would be gone before the first read.
  int src = gen_open(from, O_RDONLY, 0);
  if (src < 0) return -1;
  if (same_inode(src, to)) {
    close_keep_errno(src);
    errno = EINVAL;
    return -1;
  }
  return src;
}

}  // namespace

int gen_copy_file_keep_mode(const char *from, const char *to) {
  if (!from || !to) return -1;
  int src = open_source(from, to);
  if (src < 0) return -1;
  int dst = gen_creat(to, 0666);
  if (dst < 0) {
    close_keep_errno(src);
    return -1;
  }
  // copy_blocks has closed both descriptors whatever its result, so nothing is closed from here
  // on.
  if (copy_blocks(src, dst, to, CopyIo::kPlatform) != 0) return -1;
  gen_stat_record st;
  // Creation is subject to the umask, so the source's bits are set explicitly: a new target made
  // 0644 under umask 022 becomes 0755 like its source.
  if (gen_stat(from, &st) == 0) plat::sys().chmod(to, static_cast<mode_t>(st.mode & 07777));
  return 0;
}

// Copies content only; a new target keeps the permissions it was created with.
int gen_copy_file_data(const char *from, const char *to) {
  if (!from || !to) return -1;
  int src = open_source(from, to);
  if (src < 0) return -1;
  int dst = V_creat(to, 0666);
  if (dst < 0) {
    close_keep_errno(src);
    return -1;
  }
  return copy_blocks(src, dst, to, CopyIo::kLibrary);
}

int gen_copy_file_with_mode(const char *from, const char *to) {
  int rc = gen_copy_file_data(from, to);
  if (rc == 0) gen_copy_file_mode(to, from);
  return rc;
}

int gen_copy_file(const char *from, const char *to) {
  if (!from || !to) return -1;
  // Cleared so that a 0 after a failure shows that no call gave a reason; a plausible code is then
  // filled in, and the caller always finds errno set.
  errno = 0;
  int src = open_source(from, to);
  if (src < 0) {
    if (errno == 0) errno = ENOENT;
    return -1;
  }
  errno = 0;
  int dst = V_creat(to, 0666);
  if (dst < 0) {
    // An existing target that refuses writing, such as a read-only file, is removed and created
    // afresh.
    gen_remove_file(to);
    errno = 0;
    dst = V_creat(to, 0666);
  }
  if (dst < 0) {
    if (errno == 0) errno = EPERM;
    close_keep_errno(src);
    return -1;
  }
  if (copy_blocks(src, dst, to, CopyIo::kLibrary) != 0) return -1;
  gen_copy_file_mode(to, from);
  return 0;
}

// ---- Times and comparison -----------------------------------------------------------

int gen_set_file_times(const char *path, int64_t atime, int64_t mtime, bool now) {
  return plat::setFileTimes(path, atime, mtime, now);
}

int gen_touch(const char *path) {
  if (!path) return -1;
  // O_EXCL makes creation and the test for existence one step. A file created here already carries
  // the current time; only EEXIST leads on to setting times.
  int fd = V_open(path, O_CREAT | O_EXCL | O_WRONLY, 0666);
  if (fd >= 0) {
    plat::sys().close(fd);
    return 0;
  }
  if (errno != EEXIST) return -1;
  errno = 0;
  int rc = gen_set_file_times(path, 0, 0, true);
  if (rc != 0 && errno == EACCES) {
    // Permissions are widened just for the second attempt and restored whatever its outcome, with
    // errno kept from that attempt.
    uint32_t previous = gen_chmod_add_read_write(path, 0);
    rc = gen_set_file_times(path, 0, 0, true);
    int e = errno;
    if (previous) plat::sys().chmod(path, static_cast<mode_t>(previous & 07777));
    errno = e;
  }
  return rc;
}

// errno is put back on every path, failures included, so only the result tells what happened.
int gen_copy_file_times(const char *from, const char *to) {
  int e = errno;
  gen_stat_record st;
  if (gen_stat(from, &st) != 0) {
    errno = e;
    return -1;
  }
  int rc = gen_set_file_times(to, st.atime, st.mtime, false);
  errno = e;
  return rc;
}

namespace {
// A read repeated while a signal interrupts it.
ssize_t read_retrying(int fd, char *buf, size_t n) {
  for (;;) {
    ssize_t r = static_cast<ssize_t>(gen_read(fd, buf, n));
    if (r >= 0 || errno != EINTR) return r;
  }
}
}  // namespace

// 0 for equal content, 1 for different, -1 when a file cannot be opened or read. Different sizes
// settle it without reading.
int gen_compare_files(const char *a, const char *b) {
  gen_stat_record sa, sb;
  int fa = -1;
  if (!a || gen_stat(a, &sa) != 0 || (fa = gen_open(a, O_RDONLY, 0)) < 0) {
    gen_error("Could not open file: %s", a ? a : "(null)");
    return -1;
  }
  int fb = -1;
  if (!b || gen_stat(b, &sb) != 0 || (fb = gen_open(b, O_RDONLY, 0)) < 0) {
    gen_error("Could not open file: %s", b ? b : "(null)");
    plat::sys().close(fa);
    return -1;
  }
  int result = 0;
  if (sa.size != sb.size) {
    result = 1;
  } else {
    char ba[kCopyBlock], bb[kCopyBlock];
    for (;;) {
      ssize_t na = read_retrying(fa, ba, sizeof ba);
      if (na <= 0) {
        result = na < 0 ? -1 : 0;
        break;
      }
      // Asks b for just as many bytes as a gave, which keeps both in step. The sizes were equal,
      // so a different count is taken as a read problem (-1), not as a difference.
      ssize_t nb = read_retrying(fb, bb, static_cast<size_t>(na));
      if (nb != na) {
        result = -1;
        break;
      }
      if (std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) {
        result = 1;
        break;
      }
    }
  }
  plat::sys().close(fa);
  plat::sys().close(fb);
  return result;
}
