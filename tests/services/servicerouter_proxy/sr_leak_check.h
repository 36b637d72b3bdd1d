// Leaks are looked for before the exit handlers run. A lock file taken
// during the run (the router registry's) makes the runtime's exit handling
// stop giving memory back, so what static destructors and exit handlers
// free afterwards would show up as leaks that are none. What is still
// unreachable at this point is a real leak.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace h7ftest {

inline void checkLeaksBeforeExit() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

}  // namespace h7ftest
