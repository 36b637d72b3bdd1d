// Loading further shared libraries at run time, in the manner of the dlopen
// family. A loaded library is offered this module's run-time switch settings
// before the load returns, and every load and lookup is bracketed by the
// shared trace scope so that the host's log shows what was loaded.
//
// The last error (the loader's text, or none) is kept after every load,
// lookup and close, successful or not, until gen_shared_library_error takes
// it.
#pragma once

// flags are accepted and not used. NULL when the library cannot be loaded.
void *vxr_open_shared_library(const char *name, int flags);
// The function's address, or NULL.
void *vxr_get_shared_library_func_ptr(void *library, const char *name);
// The same, reporting "Could not resolve \"name\"" (level error) for NULL.
void *gen_resolve_shared_library_func(void *library, const char *name);
// Whether the library was released (false for NULL).
bool gen_close_shared_library(void *library);
// The text of the last error, at most 99 characters, in one process-wide
// buffer overwritten by the next call; afterwards the last error is "none"
// (the system's text for error 0).
const char *gen_shared_library_error();
