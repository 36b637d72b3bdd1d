/*
 * Passes library loads, lookups and closes to the platform loader and stores the outcome's error
 * text in one process-wide slot. Each of these operations overwrites the slot, so a caller must
 * fetch a failure's text before starting another.
 */
#include "shared/indgensys_lib.h"

#include "platform/plat_lib.h"
#include "shared/gen_format.h"
#include "shared/gen_switch.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/oskel.h"

namespace {

// The loader reports every failure as a text; no text stands for error 0.
char *g_last_text = nullptr;

// Stores a private copy, so the slot does not depend on the loader's string staying alive. The old
// copy is freed first, so text must never be g_last_text itself.
void keep_error(const char *text) {
  gen_free_hook(g_last_text);
  g_last_text = text ? gen_strdup(text) : nullptr;
}

}  // namespace

void *vxr_open_shared_library(const char *name, int flags) {
  (void)flags;
  OSKEL_ScopeBeginF(&OSKEL_StackScope, "vxr_open_shared_library: %s", name ? name : "(null)");
  const char *error = nullptr;
  void *library = plat::libraryOpen(name, &error);
  // Runs on success too: a null error empties the slot, dropping an earlier failure's text.
  keep_error(error);
  if (library) {
    OSKEL_ScopeBegin(&OSKEL_StackScope, "vxr_open_shared_library: KSwitch_RegisterSharedLibrary");
    KSwitch_RegisterSharedLibrary(name, library);
    OSKEL_ScopeEnd(&OSKEL_StackScope);
    OSKEL_ScopeBegin(&OSKEL_StackScope, "vxr_open_shared_library: VXRLog_RegisterSharedLibrary");
    OSKEL_ScopeEnd(&OSKEL_StackScope);
  }
  OSKEL_ScopeEnd(&OSKEL_StackScope);
  return library;
}

void *vxr_get_shared_library_func_ptr(void *library, const char *name) {
  OSKEL_ScopeBeginF(&OSKEL_StackScope, "vxr_get_shared_library_func_ptr: %s", name ? name : "(null)");
  const char *error = nullptr;
  void *address = plat::librarySymbol(library, name, &error);
  keep_error(error);
  OSKEL_ScopeEnd(&OSKEL_StackScope);
  return address;
}

void *gen_resolve_shared_library_func(void *library, const char *name) {
  void *address = vxr_get_shared_library_func_ptr(library, name);
  if (!address) gen_error("Could not resolve \"%s\"", name ? name : "(null)");
  return address;
}

bool gen_close_shared_library(void *library) {
  const char *error = nullptr;
  // The platform's 0 becomes true.
  bool released = plat::libraryClose(library, &error) == 0;
  keep_error(error);
  return released;
}

const char *gen_shared_library_error() {
  static char buffer[100];
  if (g_last_text) {
    // The "%s" keeps percent signs in the loader's text from acting as conversions.
    gen_snprintf(buffer, sizeof buffer, "%s", g_last_text);
  } else if (!plat::errorMessage(0, buffer, sizeof buffer)) {
    gen_snprintf(buffer, sizeof buffer, "Unknown dynamic library error: %d", 0);
  }
  // Must follow the formatting, because it frees g_last_text. A second call in a row therefore
  // takes the error 0 branch.
  keep_error(nullptr);
  return buffer;
}
