// The splay dictionary against std::map / std::set: building a set by
// sequential and by random keys, then finding every key in the same orders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "shared/libcxxutil/ut_splay.h"

namespace {

// The keys are a permutation of 0 to n-1, so none repeats and every insert adds a node. The
// generator is seeded anew on each call, so equal arguments give the same order and both
// containers see identical work.
std::vector<int32_t> makeKeys(int64_t n, bool random) {
  std::vector<int32_t> keys(static_cast<size_t>(n));
  std::iota(keys.begin(), keys.end(), 0);
  if (random) std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
  return keys;
}

// The set is built and destroyed inside the timed loop, so freeing the nodes counts as well as
// inserting them. BM_StdSetInsert does the same, which keeps the two comparable.
template <bool Random>
void BM_SplayInsert(benchmark::State &state) {
  const std::vector<int32_t> keys = makeKeys(state.range(0), Random);
  for (auto _ : state) {
    UTSplayMap<int32_t> s;
    for (int32_t k : keys) s.insert(k);
    benchmark::DoNotOptimize(s.root());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Random>
void BM_StdSetInsert(benchmark::State &state) {
  const std::vector<int32_t> keys = makeKeys(state.range(0), Random);
  for (auto _ : state) {
    std::set<int32_t> s;
    for (int32_t k : keys) s.insert(k);
    benchmark::DoNotOptimize(s.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The tree is filled in shuffled order whatever Random says; Random only sets the order of the
// lookups. Since the shuffle is repeatable, the random case looks keys up in the very order they
// went in.
template <bool Random>
void BM_SplayFind(benchmark::State &state) {
  const std::vector<int32_t> keys = makeKeys(state.range(0), Random);
  UTSplayMap<int32_t> s;
  for (int32_t k : makeKeys(state.range(0), true)) s.insert(k);
  // The tree is kept between iterations, and splaying reshapes it, so each pass starts from the
  // shape the previous one left.
  for (auto _ : state)
    for (int32_t k : keys) benchmark::DoNotOptimize(s.splay(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Random>
void BM_StdSetFind(benchmark::State &state) {
  const std::vector<int32_t> keys = makeKeys(state.range(0), Random);
  std::set<int32_t> s;
  for (int32_t k : makeKeys(state.range(0), true)) s.insert(k);
  for (auto _ : state)
    for (int32_t k : keys) benchmark::DoNotOptimize(s.find(k));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A map with a value, as the macro table and the child index use it.
template <bool Random>
void BM_SplayMapInsertFind(benchmark::State &state) {
  const std::vector<int32_t> keys = makeKeys(state.range(0), Random);
  for (auto _ : state) {
    UTSplayMap<int32_t, int64_t> m;
    for (int32_t k : keys) m.insertEntry(k, k);
    int64_t sum = 0;
    // The result is dereferenced without a check because each key was inserted just above. The sum
    // needs 64 bits: for 100000 keys it is 4999950000.
    for (int32_t k : keys) sum += m.find(k)->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Random>
void BM_StdMapInsertFind(benchmark::State &state) {
  const std::vector<int32_t> keys = makeKeys(state.range(0), Random);
  for (auto _ : state) {
    std::map<int32_t, int64_t> m;
    for (int32_t k : keys) m.emplace(k, k);
    int64_t sum = 0;
    for (int32_t k : keys) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Sequential here means by number, not by text: "chip_10" sorts before "chip_2", so even the
// unshuffled names do not arrive in ascending order.
std::vector<std::string> makeNames(int64_t n, bool random) {
  std::vector<std::string> names;
  for (int32_t k : makeKeys(n, random)) names.push_back("chip_" + std::to_string(k));
  return names;
}

// Names as the child index and the macro table hold them, looked up by text.
template <bool Random>
void BM_SplayStringMap(benchmark::State &state) {
  const std::vector<std::string> names = makeNames(state.range(0), Random);
  for (auto _ : state) {
    UTSplayMap<UTString, int32_t> m;
    for (const std::string &n : names) m.insertEntry(UTString(n.c_str()), 1);
    int32_t sum = 0;
    // Each value is 1, so the sum is the number of names found. Building the UTString keys is
    // timed too, as is copying the std::string keys in BM_StdStringMap.
    for (const std::string &n : names) sum += m.find(n.c_str())->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Random>
void BM_StdStringMap(benchmark::State &state) {
  const std::vector<std::string> names = makeNames(state.range(0), Random);
  for (auto _ : state) {
    std::map<std::string, int32_t> m;
    for (const std::string &n : names) m.emplace(n, 1);
    int32_t sum = 0;
    for (const std::string &n : names) sum += m.find(n)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Expands to two registrations, sequential keys first and then shuffled ones, each at 1000 and
// 100000 elements. The last semicolon is left to the place of use.
#define H7F_SPLAY_BENCH(fn) BENCHMARK_TEMPLATE(fn, false)->Arg(1000)->Arg(100000); \
  BENCHMARK_TEMPLATE(fn, true)->Arg(1000)->Arg(100000)

H7F_SPLAY_BENCH(BM_SplayInsert);
H7F_SPLAY_BENCH(BM_StdSetInsert);
H7F_SPLAY_BENCH(BM_SplayFind);
H7F_SPLAY_BENCH(BM_StdSetFind);
H7F_SPLAY_BENCH(BM_SplayMapInsertFind);
H7F_SPLAY_BENCH(BM_StdMapInsertFind);
H7F_SPLAY_BENCH(BM_SplayStringMap);
H7F_SPLAY_BENCH(BM_StdStringMap);

BENCHMARK_MAIN();
