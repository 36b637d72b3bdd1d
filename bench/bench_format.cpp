// The formatter against glibc's snprintf on the same formats and arguments,
// into a stack buffer: integers, strings, a mixed message line and %f.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "shared/gen_format.h"

namespace {

// Each FORMAT_PAIR line expands into two benchmark functions with the same format and arguments,
// one per engine, and registers both. DoNotOptimize keeps the returned length alive and
// ClobberMemory makes the compiler treat the buffer as read, so neither call can be dropped. No
// case comes near 256 characters, so truncation is not measured.
constexpr size_t kBuf = 256;

// Each case formats the same thing through both engines.
#define FORMAT_PAIR(name, ...)                                       \
  void BM_gen_##name(benchmark::State &state) {                      \
    char buf[kBuf];                                                  \
    for (auto _ : state) {                                           \
      benchmark::DoNotOptimize(gen_snprintf(buf, kBuf, __VA_ARGS__)); \
      benchmark::ClobberMemory();                                    \
    }                                                                \
  }                                                                  \
  void BM_glibc_##name(benchmark::State &state) {                    \
    char buf[kBuf];                                                  \
    for (auto _ : state) {                                           \
      benchmark::DoNotOptimize(std::snprintf(buf, kBuf, __VA_ARGS__)); \
      benchmark::ClobberMemory();                                    \
    }                                                                \
  }                                                                  \
  BENCHMARK(BM_gen_##name);                                          \
  BENCHMARK(BM_glibc_##name);

// volatile forces a fresh load in each iteration, so the compiler cannot work out the text from a
// known value.
volatile int g_int = -123456789;
volatile int64_t g_int64 = 9876543210123LL;
// The pointer is volatile here, not the characters it points to.
const char *volatile g_text = "flash_chips_h7f.odb: bank 2, erase block 17";

// This line yields BM_gen_int and BM_glibc_int. The casts below match the argument types to %lld
// and %08x; the latter prints g_int as f8a432eb. string_width pads the 43 characters of g_text
// with 17 spaces.
FORMAT_PAIR(int, "%d", g_int)
FORMAT_PAIR(int64, "%lld", static_cast<long long>(g_int64))
FORMAT_PAIR(hex_padded, "%08x", static_cast<unsigned>(g_int))
FORMAT_PAIR(string, "%s", g_text)
FORMAT_PAIR(string_width, "[%-60s]", g_text)
FORMAT_PAIR(mixed_line, "%s: %s %d of %u at 0x%08x [%c] %5.1f%%\n", "h7fflash", g_text, 17,
            42u, 0xDEADBEEFu, 'w', 73.25)
FORMAT_PAIR(float_f, "%f", 3.14159265358979)
FORMAT_PAIR(float_f_large, "%.3f", 123456789.98765)
FORMAT_PAIR(float_g, "%g", 0.000123456)

}  // namespace

BENCHMARK_MAIN();
