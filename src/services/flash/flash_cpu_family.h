// The processor family of the debugger's target, from its CPU string
// ("get_cpu_string") and, for a few cases, a register. The family picks the
// H7F detection (classic PowerPC only), the block CRC agent and the start-up
// of the generic agent runner.
//
// The CPU string is a name ("ppc755", "MCF5282", "ARM7TDMI-S", ...) or the
// numeric form "id<hex>[,maj<hex>][,min<hex>]" whose major and minor number
// are mapped by table.
#pragma once

#include <cstdint>

enum : int32_t {
  FLASH_FAMILY_MIPS = 0,
  FLASH_FAMILY_PPC = 1,       // classic PowerPC (RAM_VLE reads 0)
  FLASH_FAMILY_PPC_VLE = 2,   // PowerPC running VLE code
  FLASH_FAMILY_COLDFIRE = 3,
  FLASH_FAMILY_ARM = 4,
  FLASH_FAMILY_BLACKFIN = 5,
  FLASH_FAMILY_NUMERIC_11 = 6,  // only from the numeric form (major 0x11)
  FLASH_FAMILY_MIPS_VARIANT = 7,
  FLASH_FAMILY_A64 = 8,         // numeric major 0x32
  FLASH_FAMILY_UNKNOWN = 9,
};
constexpr int32_t FLASH_SUBTYPE_NONE = 13;

// Classifies target ti. The caller presets *family to FLASH_FAMILY_UNKNOWN
// and *subtype to FLASH_SUBTYPE_NONE; an empty CPU string sets only the
// family (to unknown) and reads no register. Runs with the current server
// set.
void flash_cpu_family(uint64_t ti, int32_t *family, int32_t *subtype);

bool flash_is_hex_digit(char c);
