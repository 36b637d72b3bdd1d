/*
 * Wraps the dynamic loader and the system's error texts. Each loader call first empties the
 * pending dlerror state and then reads it once, so the text handed back belongs to that call
 * alone.
 */
#include "platform/plat_lib.h"

#include <cstring>
#include <dlfcn.h>

namespace plat {

// ---- 1. Libraries and symbols ------------------------------------------------
void *libraryOpen(const char *name, const char **error) {
  // An empty name would give the program itself, not a library.
  if (!name || !*name) {
    if (error) *error = "no library name";
    return nullptr;
  }
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  void *h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  const char *e = ::dlerror();
  if (error) *error = h ? nullptr : (e ? e : "the library could not be loaded");
  return h;
}

void *librarySymbol(void *library, const char *name, const char **error) {
  ::dlerror();
  void *p = library && name ? ::dlsym(library, name) : nullptr;
  const char *e = ::dlerror();
  // A symbol's address may legitimately be NULL, so the loader's text, not the returned pointer,
  // tells whether the lookup failed.
  if (error) *error = library && name ? e : "no library or symbol name";
  return p;
}

int libraryClose(void *library, const char **error) {
  if (!library) {
    if (error) *error = "no library";
    return -1;
  }
  ::dlerror();
  int r = ::dlclose(library);
  const char *e = ::dlerror();
  if (error) *error = r == 0 ? nullptr : (e ? e : "the library could not be released");
  return r;
}

// ---- 2. Error texts ------------------------------------------------------------
bool errorMessage(int number, char *buf, unsigned size) {
  // strerror_r would make up an "Unknown error" text for an unknown number, so the name lookup
  // decides first whether the number exists.
  if (!buf || size == 0 || !::strerrorname_np(number)) return false;
  const char *text = ::strerror_r(number, buf, size);  // the GNU form: may return its own text
  if (text != buf) {
    std::strncpy(buf, text, size - 1);
    buf[size - 1] = '\0';
  }
  return true;
}

}  // namespace plat
