/*
 * Brings the process-wide state up and takes it down again. Both the program and the library entry
 * run the same core sequence: find the executable's path, store name and path, set up the switches
 * once, then request the buffer, set the viewpath mode and call the start-up hook. Only the
 * program entry logs its arguments. Shutdown does its work once and logs its steps, and the state
 * is kept in plain globals without locking.
 */
#include "shared/indgeninit.h"

#include <climits>
#include <cstring>

#include "shared/gen_mbstring.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/gen_searchroots.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/oskel.h"

KSWITCH_DEFINE(OskelLogArgsOnStartup, true);

char *gen_program_path = nullptr;
bool gen_oskel_buffer_requested = false;
// Stays -1 until gen_init_core sets it to 0; gen_destruct reads it to choose its log lines.
int gen_socket_start_result = -1;

namespace {
bool switches_initialised = false;
bool destruct_done = false;

void destruct_event(const char *text) { OSKEL_LogString("indgeninit", text); }

// One line of all arguments, those holding a blank in double quotes.
char *argument_line(int argc, char **argv) {
  // argc must be above 0, which gen_init checks, because doubling a capacity of 0 would never end
  // the growth loop. For "a b" and "c" the capacity goes from 2 to 8, then to 16, and the line is
  // "a b" in quotes followed by c.
  size_t cap = static_cast<size_t>(argc);
  char *buf = static_cast<char *>(gen_calloc_hook(1, cap));
  size_t len = 0;
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i] ? argv[i] : "";
    size_t alen = std::strlen(a);
    // The room for the argument, its quotes, a blank and the NUL; doubling
    // once may not be enough for one long argument.
    while (len + alen + 3 + 1 > cap) {
      cap *= 2;
      buf = static_cast<char *>(gen_realloc_hook(buf, static_cast<int64_t>(cap)));
    }
    if (i > 0) buf[len++] = ' ';
    bool quote = std::strchr(a, ' ') != nullptr;
    if (quote) buf[len++] = '"';
    std::memcpy(buf + len, a, alen);
    len += alen;
    if (quote) buf[len++] = '"';
    buf[len] = '\0';
  }
  return buf;
}
}  // namespace

// The old name is freed before the copy is made, so name must not point into it. The returned
// pointer lasts until the name is next replaced.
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

// Process memory priority has no counterpart here; the call stays so that the
// start-up sequence reads as on every platform.
void gen_raise_memory_priority() {}

void *gen_ensure_oskel_buffer() { return OSKEL_GetThreadBuffer(); }

void gen_init_hook(const char *program_path, int hook_arg) {
  gen_mb_startup_notify(program_path, hook_arg);
}

void gen_destruct_vxr() {}

void gen_init_core(int *argc, char **argv, int hook_arg, int viewpath_mode) {
  gen_raise_memory_priority();
  // Sockets need no library start on this platform.
  gen_socket_start_result = 0;
  const char *path = argv && argv[0] ? argv[0] : "";
  char *module_name = nullptr;
  if (!gen_is_absolute_path(path)) {
    module_name = static_cast<char *>(gen_calloc_hook(1, PATH_MAX));
    // If the lookup fails, path keeps the value from argv[0].
    if (plat::executablePath(module_name, PATH_MAX) >= 0) path = module_name;
  }
  const char *base = gen_basename(path);
  gen_free_hook(gen_program_name_store);
  gen_program_name_store =
      gen_file_has_ext2(base, ".exe") ? gen_path_change_ext(base, nullptr) : gen_strdup(base);
  gen_set_program_path(path);
  // A later call, perhaps through gen_init_library, replaces the name and path but leaves the
  // switches as first set.
  if (!switches_initialised) {
    KSwitch_Initialize(argc, argv);
    switches_initialised = true;
  }
  if (!gen_oskel_buffer_requested) gen_ensure_oskel_buffer();
  gen_oskel_buffer_requested = true;
  gen_viewpathing(viewpath_mode);
  gen_init_hook(path, hook_arg);
  // Freed last because path may point into this buffer and is still used by the hook call above.
  gen_free_hook(module_name);
}

void gen_init(int *argc, char **argv, int hook_arg, int viewpath_mode) {
  gen_init_core(argc, argv, hook_arg, viewpath_mode);
  // The switch is read only after gen_init_core, which initialises the switches.
  if (KSwitch_GetValue(&OskelLogArgsOnStartup) && *argc > 0 && argv[0] && argv[0][0]) {
    char *line = argument_line(*argc, argv);
    OSKEL_LogString("PROGRAM_ARGS", line);
    gen_free_hook(line);
  }
}

// Presents the module path as a one-element argument vector, ended by NULL as usual for argv.
void gen_init_library(const char *module_path, int hook_arg, int viewpath_mode) {
  int argc = 1;
  char *argv[2] = {const_cast<char *>(module_path), nullptr};
  gen_init_core(&argc, argv, hook_arg, viewpath_mode);
}

void gen_destruct() {
  destruct_event("gen_destruct: entered");
  if (destruct_done) {
    destruct_event("gen_destruct: returning early");
    return;
  }
  // Set before the work starts, so a call made during shutdown returns early as well. Nothing
  // resets it, so a later gen_init is not followed by a second teardown.
  destruct_done = true;
  destruct_event("gen_destruct: calling gen_destruct_vxr");
  gen_destruct_vxr();
  destruct_event("gen_destruct: returned from gen_destruct_vxr");
  if (gen_socket_start_result == 0) {
    destruct_event("gen_destruct: calling WSACleanup");
    destruct_event("gen_destruct: returned from WSACleanup");
  }
  gen_free_search_roots();
  V_reset();
  destruct_event("gen_destruct: returning");
}
