// CRC-32 throughput on 1 KiB and 1 MiB: each path of the library (portable
// slice-by-16, PCLMULQDQ folding, VPCLMULQDQ folding, and the run-time
// choice) against zlib's crc32.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench_data.h"
#include "shared/indgen_crc.h"

namespace {

// Times one CRC path at a time over a buffer built before the timed loop. run_gen skips a path
// above the best one the processor offers, limits the library to the requested path, and puts the
// earlier limit back afterwards, because the limit outlives the call and would otherwise carry
// over into later benchmarks. BM_ZlibCrc32 gets identical input, since random_bytes starts from a
// fixed seed.
void run_gen(benchmark::State &state, int path) {
  if (path > gen_crc32_best_path()) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  const auto data = h7fbench::random_bytes(static_cast<size_t>(state.range(0)));
  const int saved = gen_crc32_limit_path(path);
  for (auto _ : state) benchmark::DoNotOptimize(gen_crc32(data.data(), data.size()));
  gen_crc32_limit_path(saved);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_GenCrc32_RunTimeChoice(benchmark::State &state) { run_gen(state, GEN_CRC32_PATH_CLMUL512); }
void BM_GenCrc32_Clmul512(benchmark::State &state) { run_gen(state, GEN_CRC32_PATH_CLMUL512); }
void BM_GenCrc32_Clmul128(benchmark::State &state) { run_gen(state, GEN_CRC32_PATH_CLMUL128); }
void BM_GenCrc32_Portable(benchmark::State &state) { run_gen(state, GEN_CRC32_PATH_PORTABLE); }

void BM_ZlibCrc32(benchmark::State &state) {
  const auto data = h7fbench::random_bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Arg is the buffer size in bytes, read back as state.range(0): 1 << 10 is 1024 and 1 << 20 is
// 1048576.
BENCHMARK(BM_GenCrc32_RunTimeChoice)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_GenCrc32_Clmul512)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_GenCrc32_Clmul128)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_GenCrc32_Portable)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
