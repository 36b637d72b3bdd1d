#include "shared/indgeninit.h"

#include "shared/indgen.h"
#include "shared/indgen_string.h"

char *gen_program_path = nullptr;

const char *gen_set_program_name(const char *name) {
  gen_free_hook(gen_program_name_store);
  gen_program_name_store = gen_strdup(name);
  return gen_program_name_store;
}

const char *gen_set_program_path(const char *path) {
  gen_free_hook(gen_program_path);
  gen_program_path = gen_strdup(path);
  return gen_program_path;
}
