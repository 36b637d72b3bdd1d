// A Blackfin target run by GDB's Blackfin simulator (bfin-elf-run), which
// Debian does not package: scripts/build-bfin-tools.sh builds it with the
// Blackfin assembler and linker. Memory, registers and breakpoints are held
// here (as on MemoryTarget); a run assembles them into a program for the
// simulator: a start-up stub loads the registers and jumps to the start
// address, each breakpoint is patched into a short jump to a stub that
// prints the registers and halts the simulator. The simulator's memory is
// not read back after a run (the CRC agents write none).
//
// Breakpoints must lie within 4 KB of the stubs, which sit in the 4 KB
// below target RAM; a breakpoint on the start address is not patched.
// The instruction budget is not countable here: a run is bounded by time.
#pragma once

#include <string>

#include "target/memory_target.h"

namespace h7ftarget {

class BfinSimTarget : public MemoryTarget {
 public:
  struct Config {
    std::string cpu_string = "blackfin";
    uint64_t ram_base = 0x00010000u;  // target RAM; the stubs go in the 4 KB below it
    uint32_t ram_bytes = 0x10000;
    uint64_t agent_start = 0x00010000u;
    uint32_t agent_ram_bytes = 0x1000;
    uint64_t flash_base = 0x00100000u;  // plain memory standing for the flash
    uint32_t flash_bytes = 0x40000;
    unsigned time_limit_s = 60;
  };
  explicit BfinSimTarget(const Config &config);

  // True when the simulator, assembler and linker were found.
  bool available() const { return available_; }

  static const char *const kRegisters[];  // R0-R7, P0-P5, SP, FP

 private:
  RunResult runSimulator(uint64_t start, uint64_t stop);

  Config config_;
  bool available_ = false;
};

}  // namespace h7ftarget
