// Install and configuration directories: install directories by type (2, 3
// and 4), their configuration, site-defaults and target directories (the
// source-tree forms when the program runs from a build tree), the per-user
// configuration directory, and the searches for a configuration file. Every
// directory is cached for the process; returned directories belong to this
// unit until gen_free_config_dirs. Paths returned as "new" belong to the
// caller.
#pragma once

const char *gen_host_platform();
const char *gen_getinstalldir(int type);
const char *gen_getinstallconfigdir(int type);
const char *gen_getinstallconfigdir_type4();
const char *gen_getsitedefaultconfigdir(int type);
const char *gen_getdefaultsdir(int type);
const char *gen_gettargetdir();
// error_out (may be NULL) receives a new message text when the directory
// could not be made.
const char *gen_getuserconfigdir(bool create, char **error_out);
const char *gen_getuserconfigdir_versioned(bool create, char **error_out);
void gen_setuserconfigdir(const char *dir);
bool gen_rtos_install_marker();
bool gen_set_rtos_install_dir(const char *dir);
bool gen_host64_enable();
char *gen_tool_path(const char *name, const char *dir, bool prefer64);
char *gen_redirect_tools(const char *dir, bool ignore_env);
char *gen_progdir_file(const char *name);
const char *gen_program_dir();
const char *gen_program_base_path();
bool gen_ide_sequence_present();
bool gen_config_usable(const char *path, int mode);
// Type lists end with 0, directory lists with NULL.
char *gen_find_in_install_dirs(const int *types, const char *name, int mode);
char *gen_find_in_config_dirs(const int *types, bool no_user, const char *name, int mode);
char *gen_find_config_path_in(const int *types, const char *base, bool no_user, const char *name, int mode);
char *gen_find_config_path(const char *name, int mode, bool no_user, const char *const *first,
                           const char *const *last, char **error_out);
char *gen_find_config_file(const char *dir, const char *name, bool fallback, bool override_dir);
void gen_free_config_dirs();
