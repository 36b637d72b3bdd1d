// The block CRC of a 128 KiB block of the emulated chip through the loaded
// service: the read-back path (chunks of 8192 bytes through the debugger,
// CRC on the host) and the target path (the PowerPC CRC agent on the
// emulator), against zlib's crc32 over the same bytes in memory.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <vector>

#include "testhost/emulated_chip.h"

namespace {

constexpr uint32_t kBlock = 0x80000;  // the first high block
constexpr uint32_t kBlockBytes = 0x20000;
constexpr int32_t kHostBlock = 18;

struct Session {
  Session() {
    h7ftesthost::EmulatedChipConfig config;
    config.library = H7F_SO_PATH;
    chip = std::make_unique<h7ftesthost::EmulatedChip>(config);
    std::string error;
    ok = chip->open(&error);
    std::mt19937 rng(3);
    std::vector<uint8_t> &a = chip->flash().mainArray();
    for (uint32_t i = 0; i < kBlockBytes; ++i) a[kBlock + i] = static_cast<uint8_t>(rng());
    chip->host().setRecording(false);
  }
  uint32_t zlib() const {
    const uint8_t *p = chip->flash().mainArray().data() + kBlock;
    return static_cast<uint32_t>(crc32(0, p, kBlockBytes));
  }
  std::unique_ptr<h7ftesthost::EmulatedChip> chip;
  bool ok = false;
};

void blockCrc(benchmark::State &state, bool readBack) {
  Session s;
  if (!s.ok) {
    state.SkipWithError("the emulated chip did not open");
    return;
  }
  // A debugger that sets no breakpoint at the agent gets the read-back path.
  s.chip->target().breakpoints().setRefused(readBack);
  uint32_t want = s.zlib();
  for (auto _ : state) {
    uint32_t crc = 0;
    std::string error;
    if (!s.chip->blockCrc(kHostBlock, &crc, &error) || crc != want) {
      state.SkipWithError(error.empty() ? "wrong CRC" : error.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

void BM_BlockCrcReadBack(benchmark::State &state) { blockCrc(state, true); }
void BM_BlockCrcAgent(benchmark::State &state) { blockCrc(state, false); }

void BM_ZlibCrc32(benchmark::State &state) {
  Session s;
  const uint8_t *p = s.chip->flash().mainArray().data() + kBlock;
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, p, kBlockBytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

}  // namespace

BENCHMARK(BM_BlockCrcReadBack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockCrcAgent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
