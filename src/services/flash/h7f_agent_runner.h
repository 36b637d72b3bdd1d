// The host side of the H7F target agents: the parameter block filled from
// the bank's driver data, and the runner that downloads an agent and its
// parameters into the agent RAM, sets the calling convention's registers,
// runs to the stop word and checks the result.
//
// Layout from the agent start S: the image, the agent's stack gap, SP, a
// 16-byte linkage area, then the parameter block (P = SP + 16).
#pragma once

#include <cstdint>

#include "services/flash/flash_api.h"

// The ten words every H7F agent receives (target byte order on the target).
enum : int {
  H7F_PARAM_REGS = 0,          // flash module register base (arch_info word 2)
  H7F_PARAM_MAIN_BASE = 1,     // main array base (the bank's base address)
  H7F_PARAM_MAIN_BYTES = 2,    // main array size (word 4)
  H7F_PARAM_SHADOW_BASE = 3,   // shadow row base (word 3)
  H7F_PARAM_SHADOW_BYTES = 4,  // 0x01000000 - shadow row base
  H7F_PARAM_LOW = 5,           // blocks of the low, mid and high space (words 5-7)
  H7F_PARAM_MID = 6,
  H7F_PARAM_HIGH = 7,
  H7F_PARAM_REV = 8,           // 0 revision A, 1 revision B (word 1)
  H7F_PARAM_STOP = 9,          // 1: end on the stop word
  H7F_PARAM_WORDS = 10,
};
struct h7f_param_block {
  uint32_t words[H7F_PARAM_WORDS];
};
constexpr uint32_t kH7fParamBytes = sizeof(h7f_param_block);
static_assert(kH7fParamBytes == 40, "the agents read ten words");

// The words of the bank's driver data.
enum : int {
  H7F_ARCH_PART = 0,
  H7F_ARCH_REV = 1,
  H7F_ARCH_REGS = 2,
  H7F_ARCH_SHADOW = 3,
  H7F_ARCH_MAIN_BYTES = 4,
  H7F_ARCH_LOW = 5,
  H7F_ARCH_MID = 6,
  H7F_ARCH_HIGH = 7,
  H7F_ARCH_WORDS = 32,
};

// Reads the bank's 32 driver-data words into a cleared buffer (words the
// host does not hold read as 0); false when the debugger did not answer.
bool h7f_read_arch_info(uint64_t bi, int32_t words[H7F_ARCH_WORDS]);

// The parameter block of the bank (one get_arch_info, one get_base_address).
void h7f_fill_param_block(uint64_t bi, h7f_param_block *out);

// Runs one agent: the RAM it needs is checked before anything is written,
// and every step stops at the first error (with einfo NULL the runner keeps
// its own record and reports nothing). The agent's result code, or 0 when
// the run failed.
uint32_t run_h7f_agent(uint64_t ti, const uint32_t *image, uint32_t image_bytes, uint32_t gap, const uint32_t *params,
                       uint32_t param_bytes, uint32_t r4, uint32_t r5, uint32_t r6, uint32_t r7, uint32_t r8,
                       uint32_t stop_offset, flash_einfo *einfo);

// The initialise agent's stack gap (the bank set-up passes it with the
// agent's stop offset).
constexpr uint32_t kH7fInitGap = 16;

// The four agents with their images, gaps, stop offsets and inputs.
uint32_t h7f_run_init_agent(uint64_t ti, uint32_t gap, const uint32_t *params, uint32_t param_bytes,
                            uint32_t stop_offset, flash_einfo *einfo);
uint32_t h7f_run_lock_agent(uint64_t ti, const uint32_t *params, uint32_t param_bytes, uint32_t space,
                            uint32_t bits, uint32_t unlock_value, flash_einfo *einfo);
uint32_t h7f_run_erase_agent(uint64_t ti, const uint32_t *params, uint32_t param_bytes, uint32_t low_bits,
                             uint32_t mid_bits, uint32_t high_bits, flash_einfo *einfo);
uint32_t h7f_run_program_agent(uint64_t ti, const uint32_t *params, uint32_t param_bytes, uint32_t destination,
                               uint32_t byte_count, uint32_t source, flash_einfo *einfo);
