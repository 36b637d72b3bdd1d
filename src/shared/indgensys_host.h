// Where the program runs: its directory, executables on PATH, installation
// redirection and source-tree builds, absolute paths, the current directory,
// the user, home and application-data directories, host and system names, a
// hashed short name and a rename. Cached texts belong to this unit.
#pragma once

#include <cstdint>

const char *gen_getprogdir();
const char *gen_setprogdir(const char *dir);
// A name with a directory part is found when it names a file (execute bit
// or not); a bare name is searched beside the program (try_progdir) and on
// PATH, where only files the caller may execute count.
char *gen_find_executable(const char *name, bool try_progdir, bool canonical);
char *gen_find_executable_dir(const char *name, bool try_progdir, bool canonical);
// 1 an executable file, 0 a directory, -1 missing (or not executable), or an
// empty name.
int gen_executable_exists(const char *path);
char *gen_read_redirect_file(const char *dir, const char *name);
bool gen_is_source_tree_dir(const char *dir);
bool gen_is_source_tree(const char *dir);
bool gen_running_from_source_tree();
bool gen_progdir_is_source_tree();
char *gen_getusername();
const char *gen_appdata_dir();
const char *gen_gethome();
char *gen_resolve_path(const char *base, const char *path);
char *gen_absolute_path(const char *path);
bool gen_path_is_within(const char *path, const char *dir);
const char *gen_gethostname_short();
const char *gen_gethostname(bool use_cache);
const char *gen_os_name(int slot);
bool gen_os_is_win98();
bool gen_os_is_xp_or_later();
bool gen_os_is_vista_or_later();
bool gen_os_is_win8_or_later();
const char *gen_getcwd();
// The separator of search lists such as PATH: ':' in the POSIX form, ';' in
// the Windows form.
char gen_path_list_separator();
const char *gen_next_path_entry(const char *list, char *dst, int32_t capacity);
void gen_prepend_progdir_to_path();
uint32_t gen_string_hash(const char *text);
char *gen_hashed_name(const char *name, int32_t size, bool tail_only);
char *gen_hashed_name_default(const char *name);
int gen_rename_transacted(const char *from, const char *to);
