/*
 * Gathers the paths of a directory's matching files into an array that doubles as it fills, 8
 * slots first; when nothing matches, the call still succeeds with a null array and count 0.
 */
#include "shared/libcxxutil/ut_config_deps.h"
#if H7F_CONFIG_ALL_DEPS
#include "shared/libcxxutil/ut_config_sys.h"

#include <cstring>

#include "shared/indgen.h"
#include "shared/indgen_string.h"

bool ut_config_list_files(const char *dir, const char *ext, char ***paths, int32_t *count) {
  *paths = nullptr;
  *count = 0;
  gen_dir_iter iter;
  if (!gen_dir_open(&iter, dir)) return false;
  gen_dir_set_options(&iter, true, true, true);
  int32_t capacity = 0;
  while (gen_dir_next(&iter)) {
    const char *dot = std::strrchr(iter.name, '.');
    // The last dot decides, so a.b.cfg matches cfg but not b.cfg.
    if (!dot || gen_strcasecmp(dot + 1, ext) != 0) continue;
    if (*count == capacity) {
      capacity = capacity ? 2 * capacity : 8;
      *paths = static_cast<char **>(gen_realloc_array(*paths, static_cast<uint64_t>(capacity), sizeof(char *)));
    }
    (*paths)[(*count)++] = gen_strdup(iter.path);
  }
  gen_dir_close(&iter);
  return true;
}

#endif  // H7F_CONFIG_ALL_DEPS
