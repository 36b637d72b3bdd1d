/*
 * Frees a scope's blocks, one call per distinct address; NULL is never stored, and forgetting an
 * unrecorded pointer changes nothing.
 */
#include "shared/libcxxutil/ut_autofree.h"

#include "shared/indgen.h"

UTAutoFree::~UTAutoFree() {
  for (void *p : _pointers) gen_free_hook(p);
}

void *UTAutoFree::add(void *pointer) {
  if (pointer) _pointers.insert(pointer);
  return pointer;
}

void UTAutoFree::forget(const void *pointer) {
  if (pointer) _pointers.erase(const_cast<void *>(pointer));
}
