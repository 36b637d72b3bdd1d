// Library start-up and shut-down.
#pragma once

// The path used at start-up (argv[0] when absolute, else the executable's
// file). Read by the program-directory and install-directory lookups.
extern char *gen_program_path;

// Records the name that prefixes messages; the previous one is released and a
// copy stored unchanged (no extension removed). Returns the stored copy.
const char *gen_set_program_name(const char *name);
// Records the start-up path (a copy); the previous one is released.
const char *gen_set_program_path(const char *path);
