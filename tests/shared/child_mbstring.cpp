// Child of the locale-string tests: reports the cached longest character
// length of a fresh process, before and after locale switches.
#include <clocale>
#include <cstdio>

#include "shared/gen_mbstring.h"

int main() {
  std::printf("%d", gen_mb_cur_max());
  gen_setlocale(LC_ALL, "C.UTF-8");
  std::printf(" %d", gen_mb_cur_max());
  gen_setlocale(LC_ALL, nullptr);  // a query changes nothing
  std::printf(" %d", gen_mb_cur_max());
  gen_setlocale(LC_ALL, "C");
  std::printf(" %d", gen_mb_cur_max());
  const bool refused = gen_setlocale(LC_ALL, "no_such_locale.XYZ") == nullptr;
  std::printf(" %d %s\n", gen_mb_cur_max(), refused ? "refused" : "accepted");
  return 0;
}
