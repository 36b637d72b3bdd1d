// CRC-32 checksums.
//
// gen_crc32 is the standard CRC-32 (IEEE 802.3, reflected polynomial
// 0xEDB88320, start 0xFFFFFFFF, result complemented; "123456789" gives
// 0xCBF43926). gen_crc32_update runs the same register without start value
// or complement, so that a caller chains blocks. Both pick a carry-less
// multiply path at run time where the processor has one, else a sliced
// table; the answers are the same.
//
// gen_crc32_reflected_poly and the MSB-first routines are bitwise, for any
// polynomial: no table, no start value, no complement.
#pragma once

#include <cstdint>

// MSB-first: each byte enters at the top of the register (updated in place).
void gen_crc32_msb_poly(const void *data, uint64_t length, uint32_t *crc, uint32_t polynomial);
void gen_crc32_msb(const void *data, uint64_t length, uint32_t *crc);  // polynomial 0x10211021

uint32_t gen_crc32_reflected_poly(const void *data, uint64_t length, uint32_t crc,
                                  uint32_t polynomial);
uint32_t gen_crc32(const void *data, uint64_t length);
uint32_t gen_crc32_update(const void *data, uint64_t length, uint32_t crc);

// ---- For tests and benchmarks ----------------------------------------------------
// The paths of gen_crc32/gen_crc32_update, in order of preference.
enum : int {
  GEN_CRC32_PATH_PORTABLE = 0,  // slice-by-16 tables
  GEN_CRC32_PATH_CLMUL128 = 1,  // PCLMULQDQ folding, 128-bit lanes
  GEN_CRC32_PATH_CLMUL512 = 2,  // VPCLMULQDQ folding, 512-bit registers (AVX-512)
};
// The best path this processor runs.
int gen_crc32_best_path();
// Caps the run-time choice at a path (the default cap is the highest);
// returns the previous cap.
int gen_crc32_limit_path(int highest);
// True when the best path is a carry-less multiply one.
bool gen_crc32_fast_available();
// gen_crc32_limit_path(portable) for true, the default cap for false;
// returns whether the portable path was forced before.
bool gen_crc32_force_portable(bool force);
// The 16 slice tables of the portable path: table[k][b] is the register after
// the byte b followed by k zero bytes, from a zero register.
const uint32_t (*gen_crc32_slice_tables())[256];
