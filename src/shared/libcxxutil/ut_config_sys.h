// The host services that configuration reading uses: the current, install,
// defaults and target directories, the source-tree test, path joins, the
// directory listing and the view-path file operations, named in one place.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/gen_viewpath.h"
#include "shared/indconfig.h"
#include "shared/indgen_path.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_host.h"

// Full paths of the plain files of dir whose extension equals ext ignoring
// ASCII case ("." and "..", directories, "CVS" and ".svn" skipped), in listing
// order, as a new array of new texts; false when dir cannot be listed.
bool ut_config_list_files(const char *dir, const char *ext, char ***paths, int32_t *count);
