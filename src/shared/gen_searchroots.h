// Search roots: a process-wide list of directories against which a path is
// made relative to the first root that contains it. Each root may carry an
// alternate spelling (the text as written when it differs from the stored
// form). Returned paths are new strings owned by the caller.
#pragma once

#include <cstdint>

int gen_set_search_roots(const char *text, bool normalise);
int gen_add_search_roots(const char *text, bool normalise, bool keep, int **index_array,
                         int *index_count);
void gen_free_search_roots();
int gen_get_search_roots(char ***roots, char ***alternates);
bool *gen_search_roots_use_viewpath();
char *gen_find_search_root(const char *path, int *index);
char *gen_search_root_relative(const char *path, int *index, char **roots, char **alternates,
                               int count, int as_written_override);
