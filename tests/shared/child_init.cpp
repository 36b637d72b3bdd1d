// Starts the library in a fresh process the way a program (H7F_INIT=program)
// or a loaded module (H7F_INIT=library) does, with a stand-in logging host
// that prints every event, and then shuts it down twice.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "shared/oskel.h"

namespace {
int g_buffers_created = 0;
}

int main(int argc, char **argv) {
  static OSKEL_Registration reg{};
  reg.version = 3;
  reg.create_buffer = []() -> OSKEL_ThreadBuffer * {
    ++g_buffers_created;
    return nullptr;
  };
  reg.event_writer = [](const char *name, const void *data, int, uint32_t) {
    std::printf("event %s: %s\n", name, static_cast<const char *>(data));
    return 0;
  };
  OSKEL_SharedLibraryRegistrationCallbackV2(&reg);
  const char *mode = std::getenv("H7F_INIT");
  if (mode && std::strcmp(mode, "library") == 0) {
    if (std::getenv("H7F_BUFFER_REQUESTED")) gen_oskel_buffer_requested = true;
    gen_init_library(argc > 1 ? argv[1] : "", 0, 2);
  } else {
    gen_init(&argc, argv, 0, 0);
  }
  std::printf("name=%s\npath=%s\nargc=%d\nbuffers=%d\n", gen_get_program_name(),
              gen_program_path, argc, g_buffers_created);
  gen_destruct();
  gen_destruct();
  return 0;
}
