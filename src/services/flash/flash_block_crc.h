// The CRC-32 of a flash block (IEEE 802.3, reflected polynomial
// 0xEDB88320, preset 0xFFFFFFFF, final complement).
//
// flash_block_crc computes it on the target when it can: a CRC agent of the
// target's processor family runs over the block with the byte table beside
// it (one table download, one run, one register read). It reads the block
// back through the debugger in chunks of 8192 bytes instead when the family
// has no agent, the block is 2048 bytes or smaller, the agent RAM cannot
// hold agent and table, the agent cannot walk the block (not whole units
// of its reads, or an end its address arithmetic cannot reach), or the
// debugger sets no breakpoint at the agent.
#pragma once

#include <cstdint>

struct flash_einfo;

// 0 after a failure (reported in e when given).
uint32_t flash_block_crc(uint64_t bi, int32_t block, flash_einfo *e);
// The read-back path alone; after a failed or short read the running
// register (not complemented) is returned and the error reported.
uint32_t flash_block_crc_host(uint64_t bi, int32_t block, flash_einfo *e);

// The byte table (built once; entry i is i run through eight steps of the
// polynomial).
const uint32_t *flash_crc32_make_table();
// The CRC register over the bytes, without preset or final complement.
uint32_t flash_crc32_update(uint32_t crc, const void *bytes, uint64_t length);
// The standard CRC-32 of a buffer; 0 for a length of 0 or less.
uint32_t flash_crc32(const void *bytes, int32_t length);
// The standard CRC-32 of count copies of one byte (an erased block); the
// last count, value and result are remembered.
uint32_t flash_crc32_update_cached(int32_t count, uint8_t value);
// The table and flash_crc32 against their check values.
bool flash_crc32_selftest();
