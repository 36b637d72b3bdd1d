// The block CRC's choice of the read-back path for processors without a CRC
// agent (PowerPC running VLE code, the numeric-only family 6, unknown ones),
// against the test host and a plain memory target.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "flash_pair.h"
#include "services/flash/flash_block_crc.h"
#include "target/memory_target.h"

namespace {

constexpr uint64_t kTi = 0x10, kBi = 0x20;
constexpr uint64_t kFlash = 0x00100000u;
constexpr uint32_t kBytes = 4096;

TEST(BlockCrcPath, ProcessorsWithoutAnAgentAreReadBack) {
  std::vector<uint8_t> data(kBytes);
  std::mt19937 rng(9);
  for (auto &b : data) b = static_cast<uint8_t>(rng());
  const uint32_t want = static_cast<uint32_t>(crc32(0, data.data(), kBytes));
  const struct {
    const char *cpu;
    uint64_t ram_vle;
  } cases[] = {{"ppc755", 1}, {"id1048", 1}, {"id1100", 0}, {"id9900", 0}, {"z80", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cpu);
    h7ftest::FlashPair p;
    h7ftarget::MemoryTarget target(c.cpu, true, 0x40000000, 0x1000);
    target.addMemory(0x40000000, 0x1000);
    target.addMemory(kFlash, kBytes);
    target.writeBytes(kFlash, data.data(), kBytes);
    target.setRegister("RAM_VLE", c.ram_vle);
    p.host.setTarget(kTi, &target);
    h7ftesthost::Bank &b = p.host.addBank(kBi, kTi, 0);
    b.base = kFlash;
    b.regions = {{0, {0, 0, 1, static_cast<int32_t>(kBytes), true, 0}}};
    FlashCurrentServer current(p.server);
    flash_einfo e = {};
    EXPECT_EQ(flash_block_crc(kBi, 0, &e), want);
    EXPECT_EQ(e.id, 0) << e.str;
    EXPECT_EQ(p.host.callCount("target_readarray8"), 1);
    EXPECT_EQ(p.host.callCount("target_set_bp"), 0);
    EXPECT_EQ(p.host.callCount("target_run"), 0);
  }
}

}  // namespace
