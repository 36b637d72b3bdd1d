// The host services that configuration reading uses: the current, install,
// defaults and target directories, the source-tree test, path joins and the
// view-path file operations. Collected here so that the configuration units
// name them in one place.
#pragma once

#include <cstdint>
#include <cstdio>

const char *gen_getcwd();
const char *gen_getinstalldir(int type);
const char *gen_getdefaultsdir(int type);
const char *gen_gettargetdir();
const char *gen_host_platform();
bool gen_running_from_source_tree();
int V_access(const char *path, int mode);
FILE *V_fopen(const char *path, const char *mode);
char *gen_dirname(const char *path);
const char *gen_basename(const char *path);
char *gen_path_join_abs(const char *first, const char *second);
char *gen_absolute_path(const char *path);

// Full paths of the plain files of dir whose extension equals ext ignoring
// ASCII case ("." and "..", directories, "CVS" and ".svn" skipped), in listing
// order, as a new array of new texts; false when dir cannot be listed.
bool ut_config_list_files(const char *dir, const char *ext, char ***paths, int32_t *count);
