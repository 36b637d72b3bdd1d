// Reports whether the statistics timer was registered during load, in a
// process whose switches come from its environment.
#include <cstdio>

#include "shared/libcxxutil/ut_vxrlog.h"

int main() {
  IdleNotifier *g = IdleNotifier::getGlobalNotifier();
  std::printf("stats timer interval %d\n", g ? g->getTimerInterval(&logStatsListener()) : -2);
  return 0;
}
