// Emulated instructions per byte of the block CRC agents (over a 64 KB
// block) and of the H7F program agent (4 KB, not counting its polling of
// MCR while the flash module works), counted by the emulator's code hook.
// The PowerPC CRC agent is held against an aim of 6 instructions per byte
// ("aim" counter); wall time per run is the emulator's, not the target's.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "services/flash/agents/h7f_agent_images.h"
#include "target/emulated_target.h"
#include "target/h7f_agent_set.h"

using namespace h7ftarget;

namespace {

// Measures agent code by running it on an emulated target and dividing the emulator's instruction
// count by the bytes handled. main registers one crcAgent case per row of its table and then
// programAgent; each builds its own target, fills memory before the timed loop and stops through
// SkipWithError when a run fails. The instruction counters come from the last run only, while the
// byte rate covers all iterations.
constexpr uint64_t kBlock = 0x00100000u;
constexpr uint32_t kBlockBytes = 0x10000;

void crcAgent(benchmark::State &state, Isa isa, CrcAgentImage image) {
  EmulatedTargetConfig config;
  config.isa = isa;
  config.memory = {{kBlock, kBlockBytes}};
  EmulatedTarget t(config);
  if (!t.ok()) {
    state.SkipWithError(t.lastError().c_str());
    return;
  }
  std::vector<uint8_t> data(kBlockBytes);
  // The fixed seed gives every image the same block contents, so their counts can be compared.
  std::mt19937 rng(1);
  for (auto &b : data) b = static_cast<uint8_t>(rng());
  t.writeBytes(kBlock, data.data(), data.size());
  uint64_t insns = 0;
  for (auto _ : state) {
    CrcAgentResult r = runCrcAgent(t, image, kBlock, kBlockBytes);
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      return;
    }
    insns = t.lastRunStats().instructions;
  }
  state.counters["insn_per_byte"] = static_cast<double>(insns) / kBlockBytes;
  // Over 65536 bytes the aim of 6.0 stands for 393216 instructions a run.
  if (image.kind == CrcAgentKind::Ppc) state.counters["aim"] = 6.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

void programAgent(benchmark::State &state) {
  const H7fChipConfig &chip = *findH7fChip("H7F5554");
  EmulatedTargetConfig config;
  config.chip = &chip;
  EmulatedTarget t(config);
  const uint32_t bytes = 4096;
  const uint64_t src = config.ram_base + 0x2000;
  std::vector<uint8_t> data(bytes, 0x5A);
  t.writeBytes(src, data.data(), data.size());
  t.flash()->setDoneAfterReads(4);
  // Flash offset, byte count and RAM source come first, in that order; the offset must match the
  // range refilled in the loop.
  const uint32_t r[5] = {0x80000, bytes, static_cast<uint32_t>(src), 0xFFFFFFFFu, 0};
  uint64_t insns = 0, waiting = 0;
  for (auto _ : state) {
    // Programming flash can only clear bits, so the range goes back to erased 0xFF before each
    // run; otherwise later runs would program over the 0x5A already there. The fill counts toward
    // wall time but not toward the instruction counters.
    std::fill(t.flash()->mainArray().begin() + 0x80000,
              t.flash()->mainArray().begin() + 0x80000 + bytes, 0xFF);
    H7fAgentResult res = runH7fAgent(t, kH7fProgramAgent, h7fParamBlock(chip), r);
    if (!res.ok || res.r3 != 0) {
      state.SkipWithError(res.error.c_str());
      return;
    }
    insns = t.lastRunStats().instructions;
    waiting = t.lastRunStats().wait_instructions;
  }
  // Polling is taken out before dividing: 30000 instructions with 5424 of them waiting would give
  // 24576 / 4096 = 6.0.
  state.counters["insn_per_byte"] = static_cast<double>(insns - waiting) / bytes;
  state.counters["wait_insn_per_byte"] = static_cast<double>(waiting) / bytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

}  // namespace

int main(int argc, char **argv) {
  struct Agent {
    const char *name;
    Isa isa;
    CrcAgentImage image;
  };
  const Agent agents[] = {
      {"crcAgent/ppc", Isa::Ppc32,
       {CrcAgentKind::Ppc, flash_crc_agent_ppc_be, 32, flash_crc_agent_ppc_be_bytes}},
      {"crcAgent/mips", Isa::Mips32Be,
       {CrcAgentKind::Mips, flash_crc_agent_mips_be, 32, flash_crc_agent_mips_be_bytes}},
      {"crcAgent/coldfire", Isa::ColdFire,
       {CrcAgentKind::ColdFire, flash_crc_agent_coldfire, 16, flash_crc_agent_coldfire_bytes}},
      {"crcAgent/thumb", Isa::ThumbLe,
       {CrcAgentKind::Thumb, flash_crc_agent_thumb, 16, flash_crc_agent_thumb_bytes}},
      {"crcAgent/thumb_byte", Isa::ThumbLe,
       {CrcAgentKind::ThumbByte, flash_crc_agent_thumb_byte, 16, flash_crc_agent_thumb_byte_bytes}},
      {"crcAgent/a64", Isa::A64,
       {CrcAgentKind::A64, flash_crc_agent_a64, 32, flash_crc_agent_a64_bytes}},
  };
  // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered by
  // then.
  for (const Agent &a : agents)
    benchmark::RegisterBenchmark(a.name, crcAgent, a.isa, a.image)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("programAgent", programAgent)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
