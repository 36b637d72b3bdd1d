// The generic agent runner: downloads and runs a small target program for
// any processor family the classifier knows (the block CRC agents), and
// after a failed run reads the family's fault registers into the debugger's
// log. The H7F flash agents have their own runner (h7f_agent_runner.h).
#pragma once

#include <cstdint>

#include "services/flash/flash_api.h"

// A run description: the target_run fields and whether start_addr is given.
struct agent_run_block {
  flash_agent run;  // start_addr and finish_addr are filled in without has_start
  bool has_start;   // false: the host's agent start address is used
};

constexpr int kAgentRegName = 16;
constexpr int kAgentRegMax = 32;

// One register of a run's register list; a list ends at the first empty
// name or after kAgentRegMax entries.
struct agent_reg {
  char name[kAgentRegName];  // NUL-terminated, up to 15 characters
  uint64_t value;
  bool is_addr;              // the value is an address
};

// Downloads run->run.agent_size bytes of image in units of instruction_bits
// (16 or 32), puts the breakpoint on the last instruction, sets the
// family's mode registers and the register list, runs and checks where the
// agent stopped. stall_register names a register holding the flash address
// a stalled agent worked on (NULL: none). Whatever fails, the breakpoint is
// cleared and the processor mode put back before returning. Runs with the
// current server set.
void run_agent(uint64_t ti, const void *image, agent_run_block *run, uint8_t instruction_bits,
               const agent_reg *registers, const char *stall_register, flash_einfo *einfo);

// Reads the family's fault and status registers (the values land in the
// debugger's log only).
void flash_dump_agent_registers(uint64_t ti);
