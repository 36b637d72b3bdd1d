// The temporary directory and temporary names. Names are "vx_" + 7 base-32
// digits of the process id + up to 4 of a process-wide counter + "." + a
// suffix; "BUILDER_TEMPORARY_NAME" fixes the base name. A name is handed out
// only after its file has been created exclusively (empty, mode 0600), so no
// other process or planted link can take it between choosing and opening.
#pragma once

#include <cstdint>
#include <cstdio>

// The longest name an out buffer must be able to hold (terminator included).
constexpr int kGenTempNameMax = 4096;

using gen_tempdir_fn = const char *(*)(const char *fallback);
extern gen_tempdir_fn gen_tempdir_hook;  // initially gen_tempdir

// TMPDIR, TMP, TEMP (each when set and readable), the fallback (when
// readable), "/tmp", then ".". Cached; not to be freed.
const char *gen_tempdir(const char *fallback);
// out buffers (caller's, kGenTempNameMax characters) receive the names; out1
// NULL means a new buffer for the result. Returns out1, or NULL.
char *gen_make_temp_name(const char *dir, char *out1, const char *sfx1, char *out2, const char *sfx2,
                         char *out3, const char *sfx3);
char *gen_temp_names(const char *dir, char *out1, const char *sfx1, char *out2, const char *sfx2, char *out3,
                     const char *sfx3);
char *gen_temp_name(const char *dir, char *out, const char *sfx);
char *gen_temp_name_free_in_both(const char *dir, char *out, const char *sfx, const char *second, const char *sfx2);
char *gen_temp_file_name(const char *path, const char *sfx);
char *gen_temp_dir_name(const char *fallback);
char *gen_make_temp_dir(const char *fallback, int mode);
int gen_mkstemp(char *templ);
FILE *gen_fmkstemp(char *templ, const char *mode);

// For tests: the process id the names are made from (0: the real one).
void gen_temp_set_process_id(int32_t pid);
