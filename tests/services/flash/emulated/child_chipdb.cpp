// One chip database lookup in a process of its own (the service reads the
// database once per process): loads the service, detects the default
// emulated chip and sends find_chip_in_db with the given directories, then
// prints what the host received, one item a line:
//   selected <geometry_selected>
//   ebr <i> <offset> <first block> <count> <size> <valid> <page bytes>
//   message <error> <text>
//   arch <word 1> <word 3>
// With "erase N" it then erases host block N of a bank whose array holds
// zeros and prints the chip's blocks that came out erased:
//   erased <block> ...
//
// Usage: child_chipdb SO USERDIR SITEDIR SITEDEFAULTDIR DEVICE_BITS CHIP_BITS [erase N]
// ("-" for a directory the request leaves out).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testhost/emulated_chip.h"

int main(int argc, char **argv) {
  if (argc != 7 && argc != 9) {
    std::fprintf(stderr, "usage: child_chipdb SO USERDIR SITEDIR SITEDEFAULTDIR DEVICE_BITS CHIP_BITS [erase N]\n");
    return 2;
  }
  h7ftesthost::EmulatedChipConfig config;
  config.library = argv[1];
  for (int i = 0; i < 3; ++i) config.database_dirs[i] = std::string(argv[2 + i]) == "-" ? "" : argv[2 + i];
  h7ftesthost::EmulatedChip chip(config);
  chip.bank().device_bits = std::atoi(argv[5]);
  chip.bank().chip_bits = std::atoi(argv[6]);
  std::string error;
  chip.open(&error);  // a lookup without geometry is reported below
  std::printf("selected %d\n", chip.geometrySelected() ? 1 : 0);
  for (const auto &r : chip.bank().regions)
    std::printf("ebr %d %d %d %d %d %d %d\n", r.first, r.second.offset, r.second.first_block, r.second.block_count,
                r.second.block_size, r.second.valid ? 1 : 0, r.second.page_bytes);
  for (const auto &m : chip.host().messages()) {
    std::string text = m.text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::printf("message %d %s\n", m.error ? 1 : 0, text.c_str());
  }
  std::printf("arch %d 0x%08x\n", chip.bank().arch_info[1], static_cast<unsigned>(chip.bank().arch_info[3]));
  if (argc == 9) {
    std::vector<uint8_t> &array = chip.flash().mainArray();
    std::fill(array.begin(), array.end(), 0x00);
    if (!chip.erase(std::atoi(argv[8]), &error)) std::printf("error %s\n", error.c_str());
    std::printf("erased");
    const auto &blocks = chip.chip().blocks;
    for (size_t b = 0; b < blocks.size(); ++b)
      if (std::all_of(array.begin() + blocks[b].offset, array.begin() + blocks[b].offset + blocks[b].bytes,
                      [](uint8_t v) { return v == 0xFF; }))
        std::printf(" %zu", b);
    std::printf("\n");
  }
  return 0;
}
