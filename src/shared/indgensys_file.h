// File primitives: the open family (through the view path or direct), the
// library's 64-bit status record, 64-bit positions and sizes, mapped views,
// the directory test and creation, and checked stdio.
#pragma once

#include <cstdint>
#include <cstdio>

// The library's status record.
struct gen_stat_record {
  uint64_t dev;       // device number
  uint32_t mode;      // file type (mask 0xF000) and permission bits
  int32_t nlink;      // link count
  int32_t uid;        // owner
  int32_t gid;        // group
  uint64_t rdev;      // device number of a special file
  int32_t size32;     // low 32 bits of the size
  int32_t spare1[2];  // always 0
  int64_t atime;      // last access, seconds since 1970
  int64_t mtime;      // last modification
  int64_t ctime;      // status change
  uint64_t ino;       // file number
  int64_t size;       // size in bytes
  int64_t spare2;     // always 0
};

// One mapped view, owned by the caller until gen_unmap_file.
struct gen_map_handle {
  uint64_t length;  // bytes mapped, the alignment offset included
  void *base;       // start of the view
};

int gen_creat(const char *path, int mode);
int gen_open(const char *path, int flags, int mode);
FILE *gen_fopen(const char *path, const char *mode);
FILE *gen_freopen(const char *path, const char *mode, FILE *stream);
int gen_creat_direct(const char *path, int mode);
int gen_open_direct(const char *path, int flags, int mode);
FILE *gen_fopen_direct(const char *path, const char *mode);
FILE *gen_freopen_direct(const char *path, const char *mode, FILE *stream);

// Converts the platform's status into the record.
void gen_fill_stat_record(gen_stat_record *rec, const void *platform_stat);
int gen_stat(const char *path, gen_stat_record *st);
int gen_fstat(int fd, gen_stat_record *st);
// Size of the file; -1 when it has no status or does not fit in a signed
// 32-bit result (errno ERANGE).
int32_t gen_file_size(const char *path);
int64_t gen_file_size64(const char *path);
int64_t gen_ftell64(FILE *stream);
int gen_fseek64(FILE *stream, int64_t offset, int origin);
int64_t gen_lseek64(int fd, int64_t offset, int origin);
int gen_file_unsupported(const char *, int);

void *gen_map_file(const char *path, uint64_t length, uint64_t offset, bool read_only,
                   bool copy_on_write, gen_map_handle **out);
void *gen_map_os_handle(int fd, uint64_t length, uint64_t offset, bool read_only,
                        bool copy_on_write, gen_map_handle **out);
int gen_unmap_file(gen_map_handle *h);

int gen_isdir(const char *path);
int gen_is_directory(const char *path);
int gen_mkdir_raw(const char *path, int mode);
int gen_mkdir(const char *path, int mode);

FILE *gen_fopen_or_die(const char *path, const char *description, const char *mode);
int32_t gen_safe_fread(const char *name, void *buf, int32_t size, int32_t count, FILE *stream);
int64_t gen_safe_fread64(const char *name, void *buf, int64_t size, int64_t count, FILE *stream);
void *gen_safe_fread_block(const char *name, FILE *stream, void *buf, int32_t size);
int32_t gen_safe_fwrite(const char *name, const void *data, int32_t size, int32_t count, FILE *stream);
int64_t gen_safe_fwrite64(const char *name, const void *data, int64_t size, int64_t count,
                          FILE *stream);
int gen_safe_fclose(const char *name, const char *kind, FILE *stream);
int gen_safe_fseek(const char *name, FILE *stream, int32_t offset, int origin);
int gen_safe_fseek64(const char *name, FILE *stream, int64_t offset, int origin);
int64_t gen_read(int fd, void *buf, uint64_t count);
int64_t gen_write(int fd, const void *data, uint64_t count);
