// Platform layer, shared libraries: loading, symbol lookup and unloading, each
// leaving the loader's error text behind for the caller to keep.
//
// Divisions, in order:
//   1. Libraries and symbols
//   2. Error texts
#pragma once

namespace plat {

// ---- 1. Libraries and symbols ------------------------------------------------
// Each call sets *error to the loader's text for its failure (valid until the
// next call of this division), or to NULL when it succeeded.
// Loads with every symbol bound at once, the library's symbols kept to itself;
// a NULL or empty name loads nothing.
void *libraryOpen(const char *name, const char **error);
void *librarySymbol(void *library, const char *name, const char **error);
// 0 when the library was released.
int libraryClose(void *library, const char **error);

// ---- 2. Error texts ------------------------------------------------------------
// The system's message for an error number into buf (cut to fit); false when
// the system has no message for the number.
bool errorMessage(int number, char *buf, unsigned size);

}  // namespace plat
