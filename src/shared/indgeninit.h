// Library start-up and shut-down: a program calls gen_init with its argument
// vector, a loaded module calls gen_init_library with its own path.
#pragma once

#include "shared/gen_switch.h"

// The path used at start-up (argv[0] when absolute, else the executable's
// file). Read by the program-directory and install-directory lookups.
extern char *gen_program_path;
// Set by a loaded service before it starts the library, so that start-up does
// not ask the logging client for a buffer.
extern bool gen_oskel_buffer_requested;
// Result of the socket-library start (0: started).
extern int gen_socket_start_result;

KSWITCH_DECLARE(OskelLogArgsOnStartup);

void gen_init(int *argc, char **argv, int hook_arg, int viewpath_mode);
void gen_init_library(const char *module_path, int hook_arg, int viewpath_mode);
void gen_init_core(int *argc, char **argv, int hook_arg, int viewpath_mode);
void gen_destruct();

// Records the name that prefixes messages; the previous one is released and a
// copy stored unchanged (no extension removed). Returns the stored copy.
const char *gen_set_program_name(const char *name);
// Records the start-up path (a copy); the previous one is released.
const char *gen_set_program_path(const char *path);

void gen_raise_memory_priority();
void *gen_ensure_oskel_buffer();
void gen_init_hook(const char *program_path, int hook_arg);
void gen_destruct_vxr();
