// gen_sort and gen_sort_stable against std::sort and std::stable_sort on
// random 32-bit keys and on few distinct keys. The library sorts call their
// comparison through a pointer, so the standard sorts run twice: with an
// inlined comparison and with the same out-of-line comparison function.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "shared/gen_sort.h"

namespace {

__attribute__((noinline)) int compare_u32(void *, const void *a, const void *b) {
  const uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
  return (x > y) - (x < y);
}

std::vector<uint32_t> make_keys(size_t n, uint32_t distinct) {
  std::mt19937 rng(9);
  std::vector<uint32_t> v(n);
  for (auto &k : v) k = distinct ? rng() % distinct : rng();
  return v;
}

enum Kind { kGenSort, kGenStable, kStdSort, kStdStable, kStdSortFn, kStdStableFn };

template <Kind kind>
void run(benchmark::State &state) {
  const auto keys = make_keys(static_cast<size_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  std::vector<uint32_t> v;
  auto via_fn = [](uint32_t a, uint32_t b) { return compare_u32(nullptr, &a, &b) < 0; };
  for (auto _ : state) {
    state.PauseTiming();
    v = keys;
    state.ResumeTiming();
    switch (kind) {
      case kGenSort: gen_sort(nullptr, v.data(), v.size(), 4, compare_u32, nullptr); break;
      case kGenStable: gen_sort_stable(nullptr, v.data(), v.size(), 4, compare_u32, nullptr); break;
      case kStdSort: std::sort(v.begin(), v.end()); break;
      case kStdStable: std::stable_sort(v.begin(), v.end()); break;
      case kStdSortFn: std::sort(v.begin(), v.end(), via_fn); break;
      case kStdStableFn: std::stable_sort(v.begin(), v.end(), via_fn); break;
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Arguments: element count, distinct keys (0: full 32-bit range).
#define H7F_SORT_ARGS ->Args({1000, 0})->Args({100000, 0})->Args({100000, 16})
BENCHMARK(run<kGenSort>)->Name("gen_sort") H7F_SORT_ARGS;
BENCHMARK(run<kStdSort>)->Name("std::sort") H7F_SORT_ARGS;
BENCHMARK(run<kStdSortFn>)->Name("std::sort/fn") H7F_SORT_ARGS;
BENCHMARK(run<kGenStable>)->Name("gen_sort_stable") H7F_SORT_ARGS;
BENCHMARK(run<kStdStable>)->Name("std::stable_sort") H7F_SORT_ARGS;
BENCHMARK(run<kStdStableFn>)->Name("std::stable_sort/fn") H7F_SORT_ARGS;

}  // namespace

BENCHMARK_MAIN();
