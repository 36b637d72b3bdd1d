// The block CRC agents of every instruction set through the loaded
// service's block_crc and its generic runner, each on a target of that
// family, against zlib over random blocks.
#include <gtest/gtest.h>

#include <memory>

#include "e2e_support.h"
#include "services/flash/agents/h7f_agent_images.h"
#include "target/bfin_sim_target.h"

namespace {

using namespace h7fe2e;
using h7ftarget::Isa;

constexpr uint64_t kTi = 0x10, kBi = 0x20;
constexpr uint64_t kBlock = 0x00100000u;  // plain memory standing for the flash
constexpr uint32_t kBlockSpace = 0x20000;
const uint32_t kSizes[] = {2052, 4096, 20000};

struct FamilyCase {
  const char *name;
  Isa isa;
  const char *cpu;   // the CPU string that selects the family
  int device_bits;
  const void *image;  // the agent the service must download
  unsigned unit_bits;
  uint32_t image_bytes;
  bool arm;           // CPSR switched for the run
};

const FamilyCase kCases[] = {
    {"ppc", Isa::Ppc32, "powerpc32", 32, flash_crc_agent_ppc_be, 32, flash_crc_agent_ppc_be_bytes, false},
    {"mips big-endian", Isa::Mips32Be, "mips32", 32, flash_crc_agent_mips_be, 32, flash_crc_agent_mips_be_bytes,
     false},
    {"mips little-endian", Isa::Mips32Le, "MIPS32-R2", 32, flash_crc_agent_mips, 32, flash_crc_agent_mips_bytes,
     false},
    {"mips variant", Isa::Mips32Le, "id0a02", 32, flash_crc_agent_mips, 32, flash_crc_agent_mips_bytes, false},
    {"coldfire", Isa::ColdFire, "MCF5208", 16, flash_crc_agent_coldfire, 16, flash_crc_agent_coldfire_bytes, false},
    {"thumb little-endian", Isa::ThumbLe, "thumb", 32, flash_crc_agent_thumb, 16, flash_crc_agent_thumb_bytes, true},
    {"thumb big-endian", Isa::ThumbBe, "ARM7TDMI-S", 32, flash_crc_agent_thumb_be, 16, flash_crc_agent_thumb_be_bytes,
     true},
    {"thumb byte-wise", Isa::ThumbLe, "id1821", 8, flash_crc_agent_thumb_byte, 16, flash_crc_agent_thumb_byte_bytes,
     true},
    {"64-bit arm", Isa::A64, "id3200", 32, flash_crc_agent_a64, 32, flash_crc_agent_a64_bytes, false},
};

// The service loaded by a host whose one bank has one block at kBlock on
// the given target.
struct Rig {
  explicit Rig(h7ftarget::Target *target, int device_bits) {
    EXPECT_TRUE(host.load(H7F_SO_PATH));
    h7ftesthost::Bank &b = host.addBank(kBi, kTi, 0);
    b.base = kBlock;
    b.device_bits = device_bits;
    host.setTarget(kTi, target);
  }
  void block(uint32_t bytes) { host.bank(kBi)->regions = {{0, {0, 0, 1, static_cast<int32_t>(bytes), true, 0}}}; }
  uint32_t crc(std::string *error) {
    FlashDriver_einfo e;
    uint64_t value = 0;
    host.end()->send_block_crc(kBi, 0, true, &e, &value);
    *error = EmulatedChip::errorText(&e);
    return static_cast<uint32_t>(value);
  }
  FlashTestHost host;
};

template <class Unit>
bool downloadedImage(const FlashTestHost &host, const void *image, uint32_t bytes) {
  return downloaded(host, static_cast<const Unit *>(image), bytes / sizeof(Unit));
}

// A target of the family with plain memory at kBlock, below 0x80000000 and
// at the top of the 32-bit address space.
constexpr uint64_t kTop = 0xFFFFC000u, kBelowSignBit = 0x7FFFC000u;
constexpr uint32_t kTopBytes = 0x4000;
h7ftarget::EmulatedTargetConfig targetConfig(const FamilyCase &c) {
  h7ftarget::EmulatedTargetConfig config;
  config.isa = c.isa;
  config.cpu_string = c.cpu;
  config.memory = {{kBlock, kBlockSpace}, {kBelowSignBit, kTopBytes}, {kTop, kTopBytes}};
  return config;
}

class CrcFamilies : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(CrcFamilies, TheAgentMatchesZlib) {
  const FamilyCase &c = GetParam();
  h7ftarget::EmulatedTarget target(targetConfig(c));
  ASSERT_TRUE(target.ok()) << target.lastError();
  target.setAgentWriteWindows({});  // a CRC agent writes no memory
  uint64_t cpsr = 0;
  if (c.arm) {
    ASSERT_TRUE(target.readRegister("CPSR", &cpsr));
  }
  Rig rig(&target, c.device_bits);
  for (uint32_t n : kSizes) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data = randomBytes(n, n ^ static_cast<uint32_t>(c.isa));
    ASSERT_TRUE(target.writeBytes(kBlock, data.data(), data.size()));
    rig.block(n);
    rig.host.clearLog();
    std::string error;
    EXPECT_EQ(rig.crc(&error), zlibCrc(data));
    EXPECT_EQ(error, "");
    EXPECT_EQ(calls(rig.host, "target_run").size(), 1u);
    EXPECT_TRUE(c.unit_bits == 16 ? downloadedImage<uint16_t>(rig.host, c.image, c.image_bytes)
                                  : downloadedImage<uint32_t>(rig.host, c.image, c.image_bytes));
    if (c.arm) {
      // Supervisor mode and Thumb state for the run, the old state after it.
      std::vector<std::string> writes;
      for (const CallbackRecord *r : calls(rig.host, "target_regwrite"))
        if (r->input("regname") == "\"CPSR\"") writes.push_back(r->input("data"));
      char during[24], after[24];
      std::snprintf(during, sizeof during, "0x%llx", static_cast<unsigned long long>((cpsr & ~0x1Full) | 0x33));
      std::snprintf(after, sizeof after, "0x%llx", static_cast<unsigned long long>(cpsr));
      EXPECT_EQ(writes, (std::vector<std::string>{during, after}));
    }
  }
  EXPECT_EQ(target.violations(), std::vector<std::string>{});
  EXPECT_EQ(target.breakpoints().size(), 0u);
}

// Blocks that do not hold a whole number of the agent's data units, do not
// start on one, end at 0x80000000 (where a signed comparison of addresses
// turns over) or at the top of the 32-bit address space (where boot flash
// often sits, and an agent's end address would wrap to 0): the CRC still
// covers exactly the block's bytes.
TEST_P(CrcFamilies, BlocksAnAgentCannotWalkGiveTheirOwnCrc) {
  const FamilyCase &c = GetParam();
  h7ftarget::EmulatedTarget target(targetConfig(c));
  ASSERT_TRUE(target.ok()) << target.lastError();
  Rig rig(&target, c.device_bits);
  const struct {
    uint64_t address;
    uint32_t bytes;
  } blocks[] = {{kBlock, 2050}, {kBlock, 2051}, {kBlock, 4097}, {kBlock + 2, 4096}, {kBlock + 1, 3001},
                {kBelowSignBit, kTopBytes}, {kTop, kTopBytes}};
  for (const auto &k : blocks) {
    SCOPED_TRACE(testing::Message() << std::hex << k.address << " " << std::dec << k.bytes);
    std::vector<uint8_t> data = randomBytes(k.bytes, k.bytes);
    ASSERT_TRUE(target.writeBytes(k.address, data.data(), data.size()));
    rig.host.bank(kBi)->base = k.address;
    rig.block(k.bytes);
    std::string error;
    EXPECT_EQ(rig.crc(&error), zlibCrc(data));
    EXPECT_EQ(error, "");
  }
  EXPECT_EQ(target.breakpoints().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CrcFamilies, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FamilyCase> &i) { return std::to_string(i.index); });

TEST(CrcFamiliesBlackfin, TheAgentMatchesZlibOnTheSimulator) {
#if !H7F_HAVE_BFIN_CRC_AGENT
  GTEST_SKIP() << "no Blackfin assembler (scripts/build-bfin-tools.sh builds one): the service has no Blackfin "
                  "CRC agent in this build";
#else
  h7ftarget::BfinSimTarget::Config config;
  config.flash_base = kBlock;
  h7ftarget::BfinSimTarget target(config);
  if (!target.available()) GTEST_SKIP() << "no Blackfin simulator: " << target.lastError();
  Rig rig(&target, 16);
  for (uint32_t n : {2052u, 20000u}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data = randomBytes(n, n);
    ASSERT_TRUE(target.writeBytes(kBlock, data.data(), data.size()));
    rig.block(n);
    rig.host.clearLog();
    std::string error;
    EXPECT_EQ(rig.crc(&error), zlibCrc(data));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(downloadedImage<uint16_t>(rig.host, flash_crc_agent_bfin, flash_crc_agent_bfin_bytes));
    std::vector<const CallbackRecord *> p5;
    for (const CallbackRecord *r : calls(rig.host, "target_regwrite"))
      if (r->input("regname") == "\"P5\"") p5.push_back(r);
    ASSERT_EQ(p5.size(), 1u);  // the agent's start address
    EXPECT_EQ(p5[0]->input("data"), "0x10000");
  }
#endif
}

}  // namespace
