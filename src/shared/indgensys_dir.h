// Directory listings with filters, file searches, existence and age tests,
// permission helpers, recursive creation and removal, moving, copying, file
// times and file comparison.
#pragma once

#include <cstdint>

// The state of one listing, held by the caller (usually on the stack).
// name points into the listing's own entry and stays valid until the next
// read; path is owned by the iterator and replaced on every read.
struct gen_dir_iter {
  char *dir;         // the directory listed (owned copy)
  const char *name;  // current entry; NULL before the first and at the end
  char *path;        // dir joined with name (owned)
  bool is_dir;       // the entry is a directory (a link to one is not)
  void *find_data;   // non-NULL once the listing has been started (not owned)
  bool skip_files;   // skip everything that is not a directory
  bool skip_dirs;    // skip directories
  bool skip_dots;    // skip "." and ".."
  bool skip_vcs;     // skip the version-control directories "CVS" and ".svn"
  char *ext;         // keep only plain files with this extension (owned), or NULL
  void *handle;      // the platform listing; NULL until the first read
};

bool gen_dir_open(gen_dir_iter *it, const char *dir);
void gen_dir_set_filter(gen_dir_iter *it, bool skip_files, const char *ext);
void gen_dir_set_options(gen_dir_iter *it, bool skip_dirs, bool skip_dots, bool skip_vcs);
const char *gen_dir_read(gen_dir_iter *it);
const char *gen_dir_next(gen_dir_iter *it);
void gen_dir_close(gen_dir_iter *it);
int32_t gen_dir_list(const char *dir, char ***out);
char *gen_find_file(const char *dir, const char *name, int mode, bool recursive);
bool gen_dir_is_empty(const char *dir);
bool gen_is_empty_dir(const char *dir);
bool gen_is_vcs_admin_name(const char *name);

int gen_isdir_in(const char *dir, const char *name);
bool gen_file_exists(const char *path);
int gen_file_is_newer(const char *a, const char *b);
int gen_file_modified_after(const char *path, int64_t time);
bool gen_same_file(const char *a, const char *b);
bool gen_is_same_file(const char *a, const char *b);
bool gen_same_file_quick(const char *a, const char *b);
// Symbolic links exist on this platform: 1 for a link (not followed), and
// the link's text (terminated, cut to size - 1) with its length, or -1.
int gen_is_symlink(const char *path);
int gen_read_link(const char *path, char *buffer, int32_t size);
// The file's mode bits (type and permissions), or 0 without status; *mode,
// when given, receives them and keeps what it held otherwise.
uint32_t gen_file_mode(const char *path, uint32_t *mode);
uint32_t gen_chmod_remove_read(const char *path, uint32_t mode);
uint32_t gen_chmod_remove_write(const char *path, uint32_t mode);
uint32_t gen_chmod_add_read(const char *path, uint32_t mode);
uint32_t gen_chmod_add_write(const char *path, uint32_t mode);
uint32_t gen_make_executable(const char *path);
uint32_t gen_chmod_add_read_write(const char *path, uint32_t mode);
uint32_t gen_chmod_owner_write_only(const char *path, uint32_t mode);
uint32_t gen_copy_file_mode(const char *target, const char *source);
int gen_dir_unsupported(const char *, int);

int gen_mkdir_p(const char *path, int mode);
bool gen_mkdir_parents(const char *path, int mode);
int gen_remove_file(const char *path);
int gen_remove_tree(const char *dir);
int gen_empty_tree(const char *dir);
int gen_remove_files(const char *dir);
int gen_remove_files_with_ext(const char *dir, const char *ext);
int gen_remove_files_except(const char *dir, const char *keep1, const char *keep2, const char *keep3);
int gen_move_file(const char *from, const char *to);
int gen_move_or_copy(const char *from, const char *to);
int gen_move_files(const char *from_dir, const char *to_dir, const char *ext);
int gen_copy_file_data(const char *from, const char *to);
int gen_copy_file_keep_mode(const char *from, const char *to);
int gen_copy_file_with_mode(const char *from, const char *to);
int gen_copy_file(const char *from, const char *to);
int gen_touch(const char *path);
int gen_set_file_times(const char *path, int64_t atime, int64_t mtime, bool now);
int gen_copy_file_times(const char *from, const char *to);
int gen_compare_files(const char *a, const char *b);
