// Child of the locale-string tests, in a fresh process. Without arguments it
// reports the cached longest character length before and after locale
// switches; with "stale" it cuts a text after the locale was switched behind
// the cache's back.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "shared/gen_mbstring.h"

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "stale") == 0) {
    gen_setlocale(LC_ALL, "C");  // cached length 1
    std::setlocale(LC_ALL, "C.UTF-8");
    gen_mb_cut_ptr0("aaaa\xc3\xa9", 5);  // a two-byte character where the scan begins
    return 0;
  }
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
