// Environment variables, the platform's full path of a name, volume roots and
// the process-wide current-directory cache (filled by gen_getcwd, emptied by
// the view-path change of directory).
#pragma once

#include <cstdint>

// The variable's value when set and non-empty, else dflt (not copied).
const char *gen_getenv(const char *name, const char *dflt);
// NULL for a NULL or empty name, else gen_getenv(name, NULL).
const char *gen_getenv_nonempty(const char *name);
// Sets name=value (NULL value: empty). The text stays allocated for the life
// of the process, as the environment keeps pointing at it.
bool gen_putenv(const char *name, const char *value);
// New full path of p: p joined to the current directory when relative, then
// folded lexically (no symbolic link is followed), in the current separator's
// form; a copy of p when the current directory is unknown or the result would
// not fit in PATH_MAX. NULL for NULL.
char *gen_full_path(const char *p);
// Whether the first n characters of p name a volume root: in the POSIX form
// (separator '/') the root "/" (separators only); in the Windows form a drive
// root or a network share root.
bool gen_is_volume_root(const char *p, int32_t n);
const char *gen_curdir_name();
void gen_forget_cwd();

// The current-directory cache: 4096 characters plus a terminator; an empty
// first character means "not known".
constexpr int kGenCwdCacheSize = 4096;
char *gen_cwd_cache();
