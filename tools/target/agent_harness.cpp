/*
 * Downloads a small agent program to a target's agent RAM, sets its registers, plants a breakpoint
 * on its stop instruction, runs it and reads back the result. Both runners follow this course: a
 * step before the run that fails returns at once with the target's last error, and success means a
 * stop at exactly the expected address. The CRC table is the one thing kept between calls; it is
 * built on first use.
 */
#include "target/agent_harness.h"

#include <initializer_list>

namespace h7ftarget {

// The order is the contract. Counting from 0, words 5 to 7 are the low, mid and high block counts,
// word 8 is 0 for revision 'A' and 1 for any other, and word 9 is 1.
std::vector<uint32_t> h7fParamBlock(const H7fChipConfig &chip) {
  return {chip.flash_regs,
          chip.main_base,
          chip.main_bytes,
          chip.shadow_base,
          chip.shadowBytes(),
          chip.count(BlockSpace::Low),
          chip.count(BlockSpace::Mid),
          chip.count(BlockSpace::High),
          chip.flash_rev == 'A' ? 0u : 1u,
          1u};
}

H7fAgentResult runH7fAgent(Target &t, const H7fAgentImage &image,
                           const std::vector<uint32_t> &params, const uint32_t r[5],
                           uint64_t budget) {
  H7fAgentResult out;
  uint64_t s = t.agentStart();
  // With s = 0x1000, 0x200 code bytes and a gap of 0x100, SP is 0x1300 and the parameters start at
  // 0x1310.
  uint64_t sp = s + image.bytes + image.gap;
  uint64_t p = sp + 16;
  out.sp = sp;
  auto failed = [&](const std::string &what) {
    out.error = what + ": " + t.lastError();
    return out;
  };
  if (!t.writeArray32(s, image.words, image.bytes / 4, true)) return failed("image download");
  if (!t.writeArray32(p, params.data(), params.size(), false)) return failed("parameter download");
  static const char *const names[5] = {"R4", "R5", "R6", "R7", "R8"};
  // R3 carries the parameter address in and the result code out.
  if (!t.writeRegister("R3", p)) return failed("R3");
  for (int i = 0; i < 5; ++i)
    if (!t.writeRegister(names[i], r[i])) return failed(names[i]);
  if (!t.writeRegister("SP", sp)) return failed("SP");
  int32_t bp;
  if (!t.setBreakpoint(s + image.stop_offset, 32, &bp)) return failed("breakpoint");
  out.run = t.run(s, kNoStop, budget);
  // Cleared whatever the outcome, so that a later run on this target does not stop here.
  t.clearBreakpoint(bp);
  uint64_t r3 = 0;
  t.readRegister("R3", &r3);
  out.r3 = static_cast<uint32_t>(r3);
  out.params.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    uint64_t w = 0;
    t.read(p + 4 * i, 32, &w);
    out.params[i] = static_cast<uint32_t>(w);
  }
  // A stop at another breakpoint does not count. The result code in r3 is not judged here; that is
  // left to the caller.
  out.ok = out.run.outcome == RunOutcome::Stopped && out.run.pc == s + image.stop_offset;
  if (!out.ok) out.error = "agent did not stop on its stop word: " + out.run.detail;
  return out;
}

const uint32_t *crc32Table() {
  static const struct Table {
    uint32_t v[256];
    Table() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Entry 128 shows the step: seven shifts bring it down to 1, and the eighth finds the low
        // bit set and gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        v[i] = c;
      }
    }
  } table;
  return table.v;
}

CrcAgentResult runCrcAgent(Target &t, const CrcAgentImage &image, uint64_t block,
                           uint32_t bytes, uint64_t budget) {
  CrcAgentResult out;
  auto failed = [&](const std::string &what) {
    out.error = what + ": " + t.lastError();
    return out;
  };
  uint64_t s = t.agentStart();
  // Rounds up to a word: s = 0x1000 with 0x56 bytes gives 0x1058.
  uint64_t table = (s + image.bytes + 3) & ~uint64_t{3};
  if (!t.writeArray32(table, crc32Table(), 256, false)) return failed("table download");
  bool ok = image.unit_bits == 16
                ? t.writeArray16(s, static_cast<const uint16_t *>(image.units), image.bytes / 2,
                                 true)
                : t.writeArray32(s, static_cast<const uint32_t *>(image.units), image.bytes / 4,
                                 true);
  if (!ok) return failed("image download");
  // A 0x40-byte image at 0x1000 stops at 0x103E with 16-bit units and at 0x103C with 32-bit ones.
  uint64_t stop = s + image.bytes - image.unit_bits / 8;
  int32_t bp;
  if (!t.setBreakpoint(stop, image.unit_bits, &bp)) return failed("breakpoint");

  struct Reg {
    const char *name;
    uint64_t value;
  };
  // The register list of the agent, written in this order.
  Reg regs[6];
  size_t nregs = 0;
  // A list must fit the six slots of regs; the longest below has five entries.
  auto list = [&](std::initializer_list<Reg> l) {
    for (const Reg &r : l) regs[nregs++] = r;
  };
  const char *result = "r3";
  uint64_t saved_cpsr = 0;
  bool arm = image.kind == CrcAgentKind::Thumb || image.kind == CrcAgentKind::ThumbByte;
  switch (image.kind) {
    case CrcAgentKind::Ppc:
    case CrcAgentKind::Mips:
      // r5 is the address of the last word, not the end: a 0x100-byte block at 0x1000 gives
      // 0x10FC.
      list({{"r1", table}, {"r3", 0xFFFFFFFFu}, {"r4", block}, {"r5", block + bytes - 4}});
      break;
    case CrcAgentKind::ColdFire:
      list({{"d0", 0xFFFFFFFFu}, {"d3", 0xFF}, {"a0", table}, {"a1", block},
              {"a2", block + bytes}});
      result = "d0";
      break;
    case CrcAgentKind::Thumb:
    case CrcAgentKind::ThumbByte:
      list({{"r0", table}, {"r1", block}, {"r2", block + bytes}, {"r3", 0xFFFFFFFFu},
              {"r6", 0xFF}});
      break;
    case CrcAgentKind::A64:
      list({{"r0", block}, {"r1", bytes}, {"r2", table}});
      result = "r0";
      break;
    case CrcAgentKind::Blackfin:
      // The length is counted in 16-bit units, so 0x100 bytes give 0x80.
      list({{"P1", table}, {"P0", block}, {"P3", bytes / 2}, {"R3", 0xFFFFFFFFu}, {"P5", s}});
      result = "R3";
      break;
  }
  if (arm) {
    // Supervisor mode, Thumb state, as the runner sets it.
    if (!t.readRegister("CPSR", &saved_cpsr)) return failed("CPSR");
    // Replaces the mode bits, sets the Thumb bit and keeps the rest: 0x600001D0 becomes
    // 0x600001F3.
    if (!t.writeRegister("CPSR", (saved_cpsr & 0xFFFFFFE0u) | 0x33)) return failed("CPSR");
  }
  for (size_t i = 0; i < nregs; ++i)
    if (!t.writeRegister(regs[i].name, regs[i].value)) return failed(regs[i].name);
  out.run = t.run(s, kNoStop, budget);
  // r3 is not banked by mode, so the result survives this restore.
  if (arm) t.writeRegister("CPSR", saved_cpsr);
  t.clearBreakpoint(bp);
  uint64_t crc = 0;
  if (!t.readRegister(result, &crc)) return failed(result);
  out.crc = ~static_cast<uint32_t>(crc);
  out.ok = out.run.outcome == RunOutcome::Stopped && out.run.pc == stop;
  if (!out.ok) out.error = "agent did not stop on its last instruction: " + out.run.detail;
  return out;
}

}  // namespace h7ftarget
