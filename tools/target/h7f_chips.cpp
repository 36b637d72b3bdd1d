#include "target/h7f_chips.h"

#include <cstdio>

namespace h7ftarget {

uint32_t H7fChipConfig::count(BlockSpace space) const {
  uint32_t n = 0;
  for (const FlashBlock &b : blocks) n += b.space == space;
  return n;
}

namespace {

// Appends count blocks of one size to the end of the array.
void addBlocks(H7fChipConfig &chip, BlockSpace space, uint32_t count, uint32_t bytes) {
  uint32_t offset = 0;
  if (!chip.blocks.empty()) offset = chip.blocks.back().offset + chip.blocks.back().bytes;
  uint32_t index = chip.count(space);
  for (uint32_t i = 0; i < count; ++i, offset += bytes)
    chip.blocks.push_back({space, index + i, offset, bytes});
}

H7fChipConfig makeChip(const char *name, uint32_t midr, char rev, uint32_t pvr,
                       uint32_t main_bytes, uint32_t mcr) {
  H7fChipConfig c;
  c.name = name;
  c.midr = midr;
  c.flash_rev = rev;
  c.pvr = pvr;
  bool alternate = ((pvr >> 16) & 0xFF) == 0x44;
  c.siu_base = alternate ? 0xFFFE8000u : 0xC3F90000u;
  c.flash_regs = alternate ? 0xFFFF8000u : 0xC3F88000u;
  c.main_base = 0;
  c.main_bytes = main_bytes;
  c.shadow_base = 0x00FFFC00u;
  c.mcr_reset = mcr;
  return c;
}

std::vector<H7fChipConfig> buildChips() {
  std::vector<H7fChipConfig> chips;
  // 1 MB, revision A: SIZE 3, LAS 3 -> 16 x 16 KB low, 2 x 128 KB mid, 4 x 128 KB high.
  H7fChipConfig c = makeChip("H7F5554", 0x55540000u, 'A', 0x81150000u, 0x100000u, 0x03303000u);
  addBlocks(c, BlockSpace::Low, 16, 0x4000);
  addBlocks(c, BlockSpace::Mid, 2, 0x20000);
  addBlocks(c, BlockSpace::High, 4, 0x20000);
  chips.push_back(c);
  // 128 KB small array, revision B, alternate register map: 4 x 32 KB low.
  c = makeChip("H7F5516", 0x55160000u, 'B', 0x81440000u, 0x20000u, 0x10203000u);
  addBlocks(c, BlockSpace::Low, 4, 0x8000);
  chips.push_back(c);
  // 2 MB, revision B: SIZE 7, LAS 3, MAS -> 16 x 16 KB low, 4 x 64 KB mid, 12 x 128 KB high.
  c = makeChip("H7F5565", 0x55650000u, 'B', 0x81150000u, 0x200000u, 0x07313000u);
  addBlocks(c, BlockSpace::Low, 16, 0x4000);
  addBlocks(c, BlockSpace::Mid, 4, 0x10000);
  addBlocks(c, BlockSpace::High, 12, 0x20000);
  chips.push_back(c);
  return chips;
}

}  // namespace

const std::vector<H7fChipConfig> &h7fChips() {
  static const std::vector<H7fChipConfig> chips = buildChips();
  return chips;
}

const H7fChipConfig *findH7fChip(const std::string &name) {
  for (const H7fChipConfig &c : h7fChips())
    if (c.name == name) return &c;
  return nullptr;
}

std::string h7fChipDatabase(const std::vector<H7fChipConfig> &chips) {
  std::string out = "# H7F chips of the emulated targets\nh7f_chips {\n";
  char line[160];
  for (const H7fChipConfig &c : chips) {
    std::snprintf(line, sizeof line,
                  "  %s {\n    midr = 0x%04X\n    flash_rev = \"%c\"\n"
                  "    shadow_base = 0x%08X\n    cpu_name = \"%s\"\n    geometry {\n",
                  c.name.c_str(), c.midr >> 16, c.flash_rev, c.shadow_base, c.name.c_str());
    out += line;
    // One region per run of equal blocks, in address order.
    size_t region = 0;
    for (size_t i = 0; i < c.blocks.size();) {
      size_t j = i;
      while (j < c.blocks.size() && c.blocks[j].bytes == c.blocks[i].bytes &&
             c.blocks[j].space == c.blocks[i].space)
        ++j;
      std::snprintf(line, sizeof line,
                    "      r%zu { count = %zu size = %u page_bytes = %u }\n", region++, j - i,
                    c.blocks[i].bytes, c.pageBytes());
      out += line;
      i = j;
    }
    out += "    }\n  }\n";
  }
  out += "}\n";
  return out;
}

}  // namespace h7ftarget
