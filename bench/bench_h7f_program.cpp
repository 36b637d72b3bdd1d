// Programming and verifying 1 MiB on the emulated H7F chip through the
// loaded service (detect and lookup done once; per run: erase, program from
// target RAM and block CRC of all 22 blocks), against the same agent work
// run straight on the emulator by the agent harness, without service,
// messages or debugger.
//
// Counters of the service run: callbacks per KiB, and where the time goes:
// "emulator" (the debugger's target_run, Unicorn running the agents),
// "host" (the debugger's other callback handlers: memory, registers,
// breakpoints, bank data), "messages" (the callbacks' round trips through
// the message layer, estimated as callbacks times the round trip of a
// request with an empty handler, measured in the same run) and "driver"
// (the rest: the service's own work).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "services/flash/agents/h7f_agent_images.h"
#include "target/h7f_agent_set.h"
#include "testhost/emulated_chip.h"

namespace {

using Clock = std::chrono::steady_clock;
using h7ftarget::BlockSpace;

constexpr uint32_t kImageBytes = 0x100000;

std::vector<uint8_t> image() {
  std::vector<uint8_t> v(kImageBytes);
  std::mt19937 rng(11);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A debugger that times its callback handlers.
class TimedHost : public h7ftesthost::FlashTestHost {
 public:
#define FD_IN FD_SIG_IN
#define FD_OUT FD_SIG_OUT
#define FD_BAR
#define FD_SENT(name, schema, fields, flat)                                          \
  void on_##name(FD_SIG_PARAMS(fields)) override {                                   \
    auto begin = Clock::now();                                                       \
    FlashTestHost::on_##name(FD_SIG_ARGS(fields));                                   \
    std::chrono::duration<double> d = Clock::now() - begin;                          \
    (FdSentIdx_##name == FdSentIdx_target_run ? emulator_s : handlers_s) += d.count(); \
    ++callbacks;                                                                     \
  }
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR
  void reset() { emulator_s = handlers_s = 0, callbacks = 0; }
  double emulator_s = 0, handlers_s = 0;
  uint64_t callbacks = 0;
};

// Seconds of one request round trip whose handler does nothing.
double roundTrip(h7ftesthost::FlashHostEnd *end) {
  constexpr int kTrips = 2000;
  int32_t rank = 0;
  auto begin = Clock::now();
  for (int i = 0; i < kTrips; ++i) end->send_get_detect_rank(&rank);
  return std::chrono::duration<double>(Clock::now() - begin).count() / kTrips;
}

void BM_ProgramThroughService(benchmark::State &state) {
  const std::vector<uint8_t> data = image();
  double total = 0, emulator = 0, handlers = 0, trip = 0;
  uint64_t callbacks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TimedHost host;
    host.setRecording(false);
    h7ftesthost::EmulatedChipConfig config;
    config.library = H7F_SO_PATH;
    h7ftesthost::EmulatedChip chip(config, &host);
    std::string error;
    if (!chip.open(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    trip = roundTrip(chip.end());
    host.reset();
    state.ResumeTiming();
    auto begin = Clock::now();
    bool ok = chip.programImage(0, data, nullptr, nullptr, &error);
    total += std::chrono::duration<double>(Clock::now() - begin).count();
    state.PauseTiming();
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
    emulator += host.emulator_s;
    handlers += host.handlers_s;
    callbacks += host.callbacks;
    chip.flash().clearRecord();
    state.ResumeTiming();
  }
  double runs = static_cast<double>(state.iterations());
  double messages = static_cast<double>(callbacks) * trip;
  state.counters["callbacks_per_KiB"] = static_cast<double>(callbacks) / runs / (kImageBytes / 1024.0);
  state.counters["emulator_pct"] = 100 * emulator / total;
  state.counters["host_pct"] = 100 * handlers / total;
  state.counters["messages_pct"] = 100 * messages / total;
  state.counters["driver_pct"] = 100 * std::max(0.0, total - emulator - handlers - messages) / total;
  state.counters["round_trip_us"] = trip * 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageBytes);
}

// The peer: the same erases, page programs and CRC runs by the harness
// straight on the emulated target.
void BM_ProgramWithTheHarness(benchmark::State &state) {
  const std::vector<uint8_t> data = image();
  const h7ftarget::H7fChipConfig &chip = h7ftarget::h7fChips().front();
  h7ftarget::EmulatedTargetConfig config;
  config.chip = &chip;
  config.ram_bytes = 0x30000;
  h7ftarget::EmulatedTarget t(config);
  const uint64_t buffer = config.ram_base + 0x1000;
  const std::vector<uint32_t> params = h7ftarget::h7fParamBlock(chip);
  const h7ftarget::H7fAgentImage &erase = h7ftarget::kH7fEraseAgent;
  const h7ftarget::H7fAgentImage &program = h7ftarget::kH7fProgramAgent;
  const h7ftarget::CrcAgentImage crc{h7ftarget::CrcAgentKind::Ppc, flash_crc_agent_ppc_be, 32,
                                     flash_crc_agent_ppc_be_bytes};
  for (auto _ : state) {
    for (const h7ftarget::FlashBlock &b : chip.blocks) {
      uint32_t bit = 1u << b.index;
      const uint32_t e[5] = {0, b.space == BlockSpace::Low ? bit : 0, b.space == BlockSpace::Mid ? bit : 0,
                             b.space == BlockSpace::High ? bit : 0, 0xFFFFFFFFu};
      bool ok = runH7fAgent(t, erase, params, e).r3 == 0;
      t.writeBytes(buffer, data.data() + b.offset, b.bytes);
      const uint32_t p[5] = {b.offset, b.bytes, static_cast<uint32_t>(buffer), 0xFFFFFFFFu, 0};
      ok = ok && runH7fAgent(t, program, params, p, 20000000).r3 == 0;
      ok = ok && runCrcAgent(t, crc, b.offset, b.bytes).ok;
      if (!ok) {
        state.SkipWithError("an agent failed");
        return;
      }
    }
    t.flash()->clearRecord();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageBytes);
}

}  // namespace

BENCHMARK(BM_ProgramThroughService)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramWithTheHarness)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
