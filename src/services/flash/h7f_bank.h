// Bank set-up, lock bits and unlocking of the H7F flash module.
//
// The set-up runs once per bank (the mark lives at the host): it clears a
// stopped module, runs the initialise agent, clears the error flags it
// reports and stores the geometry the agent read in the bank's driver data.
//
// Blocks are protected by lock bits in LMLR (low and mid space, shadow
// row), SLMLR (the secondary bits of the same spaces) and HLR (high space).
// Lock spaces, as the set-lock agent numbers them:
//   0 shadow (LMLR)  1 shadow (SLMLR)  2 low (LMLR)  3 low (SLMLR)
//   4 mid (LMLR)     5 mid (SLMLR)     6 high (HLR)
// A register's lock fields become writable once its documented unlock value
// has been written to it.
#pragma once

#include <cstdint>

#include "services/flash/flash_api.h"

// Unlock values by lock space: LMLR 0xA1A11111, SLMLR 0xC3C33333, HLR
// 0xB2B22222 (interlock constants of the flash module, not secrets).
extern const uint32_t h7f_unlock_values[7];

// A block's bit in its space, from the driver data's block counts (low
// blocks first, then mid, then high); at most one is non-zero, none for a
// block beyond the three spaces.
struct h7f_block_bits {
  uint32_t low, mid, high;
};
h7f_block_bits h7f_block_position(const int32_t *arch_info, int32_t block);

void h7f_setup_bank(uint64_t bi, flash_einfo *einfo);
// The space's current lock bits (0 for a space the driver does not unlock).
uint32_t h7f_get_lock_bits(uint64_t bi, int32_t space);
// Bit k set when the host marked block k of the space as touched.
uint32_t h7f_touched_low_mask(uint64_t bi);
uint32_t h7f_touched_mid_mask(uint64_t bi);
uint32_t h7f_touched_high_mask(uint64_t bi);
// Unlocks the block in one lock space when it is locked there, together
// with every block of that space the host marked as touched.
void h7f_unlock_space(uint64_t bi, const uint32_t *params, uint32_t param_bytes, int32_t space, int32_t block,
                      uint32_t low_bit, uint32_t mid_bit, uint32_t high_bit, flash_einfo *einfo);
// The block's primary space, then the secondary one for low and mid blocks.
void h7f_unlock_block(uint64_t bi, int32_t block, const uint32_t *params, uint32_t param_bytes, flash_einfo *einfo);
