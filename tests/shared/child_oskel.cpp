// Checks the logging client in the state it has at load, in a fresh process:
// nothing registered, the real timestamp counter, thread storage unknown.
// Prints "ok" and exits 0, or names the first failed check and exits 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/plat.h"
#include "shared/oskel.h"

namespace {

std::vector<uint32_t> g_area(4096, 0);
OSKEL_ThreadBuffer g_header;
uint32_t g_index = plat::tlsAllocate();
int g_creates, g_queries;

OSKEL_ThreadBuffer *create() {
  ++g_creates;
  g_header.write_pos = g_header.area_start = g_area.data();
  g_header.wrap_limit = g_area.data() + 2048;
  plat::tlsSet(g_index, &g_header);
  return &g_header;
}

void query(uint32_t **index, OSKEL_BufferGetterFn *) {
  ++g_queries;
  *index = &g_index;
}

int fail(const char *what) {
  std::printf("failed: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  if (std::strcmp(OSKEL_StackScope.name, "Stack") != 0 || OSKEL_StackScope.depth != 0)
    return fail("Stack scope at load");
  errno = 4321;
  OSKEL_LogString("a", "b");
  OSKEL_LogMarker(1, 1);
  oskel_func_enter();  // the private flag byte takes the store
  if (errno != 4321) return fail("errno kept while unregistered");
  if (OSKEL_GetThreadBuffer() != nullptr) return fail("no buffer while unregistered");

  OSKEL_Registration r{};
  r.version = 4;
  r.create_buffer = create;
  r.storage_query = query;
  OSKEL_SharedLibraryRegistrationCallbackV2(&r);
  OSKEL_LogString("a", "b");
  OSKEL_LogString("a", "b");
  if (g_creates != 1 || g_queries != 1) return fail("one buffer, one query");
  if (errno != 4321) return fail("errno kept while registered");
  // The real counter's high half is not 0, so a time-high record holding the
  // header's initial 0 opens the stream.
  if (g_area[0] != 0 || g_area[1] != 3) return fail("time-high record first");
  if (g_header.write_pos[-1] != 4) return fail("string record last");
  std::printf("ok\n");
  return 0;
}
