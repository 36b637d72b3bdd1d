// String copies, concatenation and comparison. Returned strings are new
// blocks from the allocation hooks, owned by the caller.
#pragma once

#include <cstdint>

char *gen_strdup(const char *text);
char *gen_strcat2(const char *a, const char *b);
