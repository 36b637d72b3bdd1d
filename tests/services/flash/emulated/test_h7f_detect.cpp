// Detection of the H7F flash module through the loaded service, over a
// table of processor strings, VLE register, processor versions, bank bases
// and part numbers; what a detection stores in the bank's driver data.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

using namespace h7fe2e;

struct DetectCase {
  const char *cpu;
  uint64_t ram_vle;
  uint32_t pvr;
  uint32_t base;
  uint32_t midr;
  bool detected;
};

const DetectCase kCases[] = {
    {"ppc755", 0, 0x81440000, 0, 0x55540000, true},      // the alternate register map
    {"ppc755", 0, 0x81150000, 0, 0x55540000, true},      // the default one
    {"PowerPC", 0, 0x81150000, 0, 0x55160000, true},
    {"powerpc32", 0, 0x8D150000, 0x00100000, 0x55650000, true},  // PVR bits 26, 27 and base bit 20 are free
    {"ppc755", 1, 0x81150000, 0, 0x55540000, false},     // VLE code
    {"PowerPC e200", 0, 0x81150000, 0, 0x55540000, false},
    {"MCF5282", 0, 0x81150000, 0, 0x55540000, false},
    {"", 0, 0x81150000, 0, 0x55540000, false},
    {"ppc755", 0, 0x82150000, 0, 0x55540000, false},     // not the processor version of these parts
    {"ppc755", 0, 0x81150000, 0x00200000, 0x55540000, false},  // bank base with bit 21 set
    {"ppc755", 0, 0x81150000, 0x01000000, 0x55540000, false},
    {"ppc755", 0, 0x81150000, 0, 0x56340000, false},     // no H7F part number
};

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, ByProcessorAndPartNumber) {
  const DetectCase &c = GetParam();
  h7ftarget::H7fChipConfig chip = h7ftarget::h7fChips().front();
  chip.midr = c.midr;
  chip.pvr = c.pvr;
  chip.main_base = c.base;
  bool alternate = ((c.pvr >> 16) & 0xFF) == 0x44;
  chip.siu_base = alternate ? 0xFFFE8000u : 0xC3F90000u;
  chip.flash_regs = alternate ? 0xFFFF8000u : 0xC3F88000u;
  EmulatedChipConfig config = chipConfig(&chip);
  config.cpu_string = c.cpu;
  config.look_up = false;
  EmulatedChip s(config);
  s.target().setPseudoRegister("RAM_VLE", c.ram_vle);
  // Driver data the host held before: what detection does not own survives.
  std::array<int32_t, 32> before;
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<int32_t>(0x11110000u + i);
  before[0] = static_cast<int32_t>(0xABCD0000u);
  s.bank().arch_info = before;
  std::string error;
  bool detected = s.open(&error);
  EXPECT_EQ(detected, c.detected) << error;
  const FlashTestHost &host = s.host();
  if (!c.detected) {
    EXPECT_EQ(error, "no H7F flash module detected on the target");
    EXPECT_TRUE(calls(host, "set_arch_info").empty());
    EXPECT_TRUE(calls(host, "set_device_ports").empty());
    EXPECT_EQ(s.bank().arch_info, before);
    return;
  }
  std::array<int32_t, 32> want = before;
  want[0] = static_cast<int32_t>(0xABCD0000u | (c.midr >> 16));
  want[2] = static_cast<int32_t>(chip.flash_regs);
  want[3] = 0x00FFFC00;
  EXPECT_EQ(s.bank().arch_info, want);
  EXPECT_EQ(s.bank().device_width, 0);
  EXPECT_EQ(s.bank().chip_width, 0);
  std::vector<const CallbackRecord *> reads = calls(host, "target_read");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]->input("address"), traced(chip.siu_base + 4));  // MIDR
}

INSTANTIATE_TEST_SUITE_P(Table, Detect, ::testing::ValuesIn(kCases));

// The detect answer's selections: algorithms yes, geometry not yet.
TEST(DetectAnswer, SelectsTheAlgorithmsButNoGeometry) {
  EmulatedChipConfig config = chipConfig();
  config.look_up = false;
  EmulatedChip s(config);
  std::string error;
  ASSERT_TRUE(s.open(&error)) << error;
  bool detected = false, algorithms = false, geometry = true;
  s.end()->send_detect(gadr_t{0, 0x5}, 0x20, &detected, &algorithms, &geometry, "");  // only the low word counts
  EXPECT_TRUE(detected);
  EXPECT_TRUE(algorithms);
  EXPECT_FALSE(geometry);
}

}  // namespace
