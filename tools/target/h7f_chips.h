// The emulated H7F chips: SIU identification, register map, flash array
// geometry and the reset state of the flash module. The same configurations
// go into the chip database that ships for the h7fsim command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace h7ftarget {

enum class BlockSpace { Low, Mid, High };

struct FlashBlock {
  BlockSpace space;
  uint32_t index;    // within its space: the bit of the lock and select fields
  uint32_t offset;   // from the main array base
  uint32_t bytes;
};

struct H7fChipConfig {
  std::string name;          // chip database entry and cpu_name
  uint32_t midr;             // SIU MIDR: part number in bits 16-31
  char flash_rev;            // 'A' (32-byte pages) or 'B' (16-byte pages)
  uint32_t pvr;              // processor version register
  uint32_t siu_base;         // chosen by PVR bits 16-23 (0x44: the alternate map)
  uint32_t flash_regs;       // flash module register base
  uint32_t main_base;        // main array
  uint32_t main_bytes;
  uint32_t shadow_base;      // shadow row, up to 0x01000000
  uint32_t mcr_reset;        // MCR after reset (configuration and status bits)
  std::vector<FlashBlock> blocks;  // low blocks first, then mid, then high

  uint32_t shadowBytes() const { return 0x01000000u - shadow_base; }
  uint32_t pageBytes() const { return flash_rev == 'A' ? 32 : 16; }
  uint32_t count(BlockSpace space) const;
};

// The chips the emulator knows, the default first.
const std::vector<H7fChipConfig> &h7fChips();
// The chip of that name, or nullptr.
const H7fChipConfig *findH7fChip(const std::string &name);

// The chip database text ("flash/flash_chips_h7f.odb") describing the chips.
std::string h7fChipDatabase(const std::vector<H7fChipConfig> &chips);

}  // namespace h7ftarget
