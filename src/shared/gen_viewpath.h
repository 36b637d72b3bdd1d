// The view path ("libvp"): several directory trees (nodes) seen as one. The
// first node is the working tree that receives every write; files missing
// there are read from the same relative place in the later nodes, and a file
// about to be modified is first copied up into the first node. Nodes come from
// "NVPATH" (or pairs of trees from "NVSRPATH"), read once per process.
//
// While the view path is active a path "^/rest" names rest inside the first
// node and "^" the first node itself. With NVPATH and NVSRPATH unset every
// operation here is exactly its plain counterpart.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/indgensys_file.h"

// Size of the buffers that hold a view-path text (V_full_path, the tracked
// current directory): the platform's path limit.
constexpr int kVPathBufferSize = 4096;

// ---- Configuration and path mapping -----------------------------------------
// 0 OFF, 1 SLOW, 2 FAST.
void gen_viewpathing(int mode);
void V_get_vpath();
// Folds a path in place ('/' separates): "." and doubled '/' go, ".." takes
// the component before it; leading ".." are kept. Returns path, or for an
// empty path the constant text ".".
char *V_compath(char *path);
// Folds an absolute path for the change-of-directory lookup; a relative path
// is an internal error that ends the process.
char *V2_compath(char *path);
char *V_relpath(const char *path);
// buffer holds kVPathBufferSize characters. The buffer, or NULL.
char *V_full_path(const char *path, char *buffer);
char *V_to_first_node(const char *path);
char *V_to_next_node(const char *path);
bool V_is_active();
const char *V_nvpath();
char **gen_getviewpathnodes(int *count, void *, void *, void *);
void V_reset();

// State read by the file operations.
bool V_is_slow();
bool V_debug();
bool V_pair_mode();
int V_node_count();
const char *V_node(int index);  // 0-based; NULL outside the list
const char *V_alternate_root();
const char *V_tracked_cwd();
void V_set_tracked_cwd(const char *dir);
// Applies the caret convention: a new string.
char *V_caret(const char *path);

// ---- View-path aware file operations ---------------------------------------
int V_access(const char *path, int mode);
int V_access_read(const char *path, int mode);
int V_chdir(const char *path);
int V_creat(const char *path, int mode);
int V_open(const char *path, int flags, int mode);
FILE *V_fopen(const char *path, const char *mode);
FILE *V_freopen(const char *path, const char *mode, FILE *stream);
int V_stat(const char *path, gen_stat_record *st);
int V_unlink(const char *path);
// kind 0 read, 1 modify (copy up first), 2 write without looking below.
char *V_resolve(const char *path, int kind);
int V_copy_up(const char *path);
char *V_srpath_resolve(const char *path);
int V_dir_stat(const char *path, gen_stat_record *st);
int V_make_dir(const char *dir);
int gen_fclose(FILE *stream);
void gen_set_inheritable(FILE *stream, bool inheritable);

// ---- Plain wrappers (no view path; NULL path: -1 or NULL) ------------------
int gen_plain_access(const char *path, int mode);
int gen_plain_chdir(const char *path);
int gen_plain_creat(const char *path, int mode);
int gen_plain_open(const char *path, int flags, int mode);
FILE *gen_plain_fopen(const char *path, const char *mode);
FILE *gen_plain_freopen(const char *path, const char *mode, FILE *stream);
int gen_plain_fstat(int fd, gen_stat_record *st);
int gen_plain_unlink(const char *path);
int gen_plain_stat(const char *path, gen_stat_record *st);
int gen_plain_unsupported(const char *, int);
