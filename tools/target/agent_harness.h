// Runs an agent on a Target the way the debugger's host runs it for the
// flash service: download, registers, breakpoint on the stop instruction,
// run, read back. Used by the tests of the agents and by the benchmarks;
// independent of the service's own runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "target/h7f_chips.h"
#include "target/target.h"

namespace h7ftarget {

// ---- H7F agents (PowerPC).

struct H7fAgentImage {
  const uint32_t *words;
  uint32_t bytes;
  uint32_t gap;          // stack gap below SP
  uint32_t stop_offset;  // of the stop word
};

// The ten-word parameter block for a chip, as the driver fills it once the
// bank is set up (geometry from the chip's block list).
std::vector<uint32_t> h7fParamBlock(const H7fChipConfig &chip);

struct H7fAgentResult {
  RunResult run;
  bool ok = false;           // downloaded, ran and stopped on the stop word
  std::string error;         // when not ok
  uint32_t r3 = 0;           // result code
  std::vector<uint32_t> params;  // the parameter block after the run
  uint64_t sp = 0;               // SP given to the agent
};

// Layout from the agent start S: code, gap, SP, 16-byte linkage area,
// parameter block. r[0..4] are R4 to R8.
H7fAgentResult runH7fAgent(Target &t, const H7fAgentImage &image,
                           const std::vector<uint32_t> &params, const uint32_t r[5],
                           uint64_t budget = 2000000);

// ---- Block CRC agents.

enum class CrcAgentKind { Ppc, Mips, ColdFire, Thumb, ThumbByte, A64, Blackfin };

struct CrcAgentImage {
  CrcAgentKind kind;
  const void *units;   // uint16_t or uint32_t array
  unsigned unit_bits;  // 16 or 32
  uint32_t bytes;
};

// The 256-entry CRC-32 table (reflected 0xEDB88320).
const uint32_t *crc32Table();

struct CrcAgentResult {
  RunResult run;
  bool ok = false;
  std::string error;
  uint32_t crc = 0;  // the standard CRC-32 (the agent's register complemented)
};

// Downloads the image at the agent start and the table right after it
// (4-byte aligned), writes the agent's register list for the block
// [block, block + bytes) and runs to the image's last instruction.
CrcAgentResult runCrcAgent(Target &t, const CrcAgentImage &image, uint64_t block,
                           uint32_t bytes, uint64_t budget = 200000000);

}  // namespace h7ftarget
