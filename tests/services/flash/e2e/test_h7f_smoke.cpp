/*
 * Programs a patterned image into an emulated chip through the loaded flash service, and prints
 * messages, violations and block reports before the final assertion, so that a failed run still
 * shows them.
 */
#include <gtest/gtest.h>
#include "testhost/emulated_chip.h"
TEST(Smoke, Program) {
  h7ftesthost::EmulatedChipConfig c;
  c.library = H7F_SO_PATH;
  h7ftesthost::EmulatedChip chip(c);
  std::string err;
  ASSERT_TRUE(chip.open(&err)) << err;
  std::vector<uint8_t> image(0x6000);
  // The cast wraps modulo 256: index 36 gives 255, index 37 gives 6.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<h7ftesthost::BlockReport> reports;
  // The image covers 0x1000 to 0x6fff, so it crosses 0x4000 and neither starts nor ends on a 16 KB
  // boundary.
  bool ok = chip.programImage(0x1000, image, nullptr, &reports, &err);
  for (auto &m : chip.host().messages()) printf("msg %s", m.text.c_str());
  for (auto &v : chip.flash().violations()) printf("violation %s\n", v.c_str());
  for (auto &v : chip.target().violations()) printf("tviolation %s\n", v.c_str());
  for (auto &r : reports) printf("block %d %x %x %x %x %s\n", r.block, r.address, r.bytes, r.crc, r.expected, r.error.c_str());
  ASSERT_TRUE(ok) << err;
}
