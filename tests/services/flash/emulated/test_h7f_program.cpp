// Erase, program and block CRC through the loaded service on the emulated
// chips, checked against the flash model's array, its record and zlib.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_support.h"
#include "services/flash/agents/h7f_agent_images.h"

namespace {

using namespace h7fe2e;
using h7ftarget::BlockSpace;
using h7ftarget::H7fChipConfig;

// From the middle of the last low block into the first high block (from
// the last but one to the end on a chip with low blocks only): every block space, every block
// size, and an image that starts off a double word.
struct Span {
  uint32_t address, bytes;
};
Span spanOf(const H7fChipConfig &chip) {
  uint32_t low = chip.count(BlockSpace::Low);
  bool lowOnly = low == chip.blocks.size();
  uint32_t begin = chip.blocks[low - (lowOnly ? 2 : 1)].offset + 0x1004;
  uint32_t end = chip.main_bytes - 0x100;
  for (const auto &b : chip.blocks)
    if (b.space == BlockSpace::High) {
      end = b.offset + 0x2000;
      break;
    }
  return {chip.main_base + begin, end - begin};
}

class ProgramEveryChip : public ::testing::TestWithParam<size_t> {};

TEST_P(ProgramEveryChip, EraseProgramAndVerifyAcrossTheBlockSpaces) {
  const H7fChipConfig &chip = h7ftarget::h7fChips()[GetParam()];
  SCOPED_TRACE(chip.name);
  OpenChip s(chipConfig(&chip));
  ASSERT_TRUE(s.opened);
  Span span = spanOf(chip);
  std::vector<uint8_t> image = randomBytes(span.bytes, span.address);
  std::vector<h7ftesthost::BlockReport> reports;
  std::string error;
  ASSERT_TRUE(s.chip.programImage(span.address, image, nullptr, &reports, &error)) << error;

  // The array holds the image and erased bytes everywhere else.
  std::vector<uint8_t> want(chip.main_bytes, 0xFF);
  std::copy(image.begin(), image.end(), want.begin() + (span.address - chip.main_base));
  EXPECT_TRUE(s.chip.flash().mainArray() == want);
  ASSERT_GE(reports.size(), 2u);
  for (const auto &r : reports) {
    SCOPED_TRACE(r.block);
    EXPECT_EQ(r.crc, zlibCrc(want.data() + (r.address - chip.main_base), r.bytes));
    EXPECT_TRUE(r.error.empty()) << r.error;
  }
  EXPECT_EQ(violations(s.chip), std::vector<std::string>{});
  // Set up once; every block above 2048 bytes checked by the agent.
  EXPECT_EQ(calls(s.chip.host(), "mark_bank_setup").size(), 1u);
  EXPECT_TRUE(downloaded(s.chip.host(), flash_crc_agent_ppc_be, flash_crc_agent_ppc_be_bytes / 4));
  EXPECT_EQ(calls(s.chip.host(), "target_readarray8").size(), 0u);
  // The module is idle: no mode, no high voltage, no error flag left.
  uint32_t mcr = s.chip.flash().peekRegister(h7ftarget::h7f::MCR);
  namespace f = h7ftarget::h7f;
  EXPECT_EQ(mcr & (f::EHV | f::ERS | f::PGM | f::STOP | f::RWE | f::EER), 0u) << std::hex << mcr;
}

INSTANTIATE_TEST_SUITE_P(Chips, ProgramEveryChip, ::testing::Range<size_t>(0, 3));

// A host whose answers about the target's RAM and byte order a test sets.
class TargetFactsHost : public FlashTestHost {
 public:
  void on_get_target_ram_bytes(uint64_t ti, int32_t *bytes) override {
    FlashTestHost::on_get_target_ram_bytes(ti, bytes);
    if (ram >= 0) *bytes = ram;
  }
  void on_is_big_endian(uint64_t, bool *big) override { *big = big_endian; }
  int32_t ram = -1;  // -1: the target's own answer
  bool big_endian = true;
};

struct CrcCase {
  uint32_t size;
  int32_t ram;  // agent RAM reported
  bool agent;   // the CRC is computed by the agent
};

// Blocks of chosen sizes over the model's array, filled with random bytes;
// the CRC of each against zlib, with the path the service took.
TEST(BlockCrc, AgentOrReadBackByBlockSizeAndAgentRam) {
  const CrcCase cases[] = {
      {2048, 0x1000, false}, {2052, 0x1000, true}, {20000, 1143, false}, {20000, 1144, true}, {0, 0x1000, false},
  };
  TargetFactsHost host;
  OpenChip s(chipConfig(), &host);
  ASSERT_TRUE(s.opened);
  std::vector<uint8_t> &array = s.chip.flash().mainArray();
  std::vector<uint8_t> bytes = randomBytes(array.size(), 7);
  std::copy(bytes.begin(), bytes.end(), array.begin());
  auto &regions = s.chip.bank().regions;
  regions.clear();
  uint32_t offset = 0x100;  // off the start of any real block
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    regions[static_cast<int32_t>(i)] = {static_cast<int32_t>(offset), static_cast<int32_t>(i), 1,
                                        static_cast<int32_t>(cases[i].size), true, 32};
    offset += (cases[i].size + 3) & ~3u;
  }
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const CrcCase &c = cases[i];
    SCOPED_TRACE(testing::Message() << "size " << c.size << " ram " << c.ram);
    host.ram = c.ram;
    host.clearLog();
    uint32_t crc = 0;
    std::string error;
    ASSERT_TRUE(s.chip.blockCrc(static_cast<int32_t>(i), &crc, &error)) << error;
    uint32_t at = static_cast<uint32_t>(regions[static_cast<int32_t>(i)].offset);
    EXPECT_EQ(crc, zlibCrc(array.data() + at, c.size));
    EXPECT_EQ(calls(host, "target_run").size(), c.agent ? 1u : 0u);
    if (c.agent) {  // the PowerPC agent: its image as the run's size and safe length, no safe start, 20 s
      EXPECT_EQ(calls(host, "target_run")[0]->input("agent"),
                "{start_addr:0000000040000000 finish_addr:0000000040000074 agent_size:0x78 "
                "safe_begin:0000000000000000 safe_length:0x78 wait_cycle_begin_off:0x0 wait_cycle_size:0x0 "
                "timeout_ms:0x4e20}");
      EXPECT_EQ(calls(host, "target_writearray32")[0]->input("address"), "0000000040000078");  // the table at T
    }
    std::vector<const CallbackRecord *> reads = calls(host, "target_readarray8");
    if (c.agent || c.size == 0) {
      EXPECT_TRUE(reads.empty());
    } else {
      // Chunks of 8192 bytes, each at the block address asked for again.
      std::vector<std::string> sizes, addresses;
      for (const CallbackRecord *r : reads) sizes.push_back(r->input("size")), addresses.push_back(r->input("address"));
      std::vector<std::string> wantSizes, wantAddresses;
      for (uint32_t o = 0; o < c.size; o += 8192) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%x", std::min(8192u, c.size - o));
        wantSizes.push_back(b);
        wantAddresses.push_back(traced(at + o));
      }
      EXPECT_EQ(sizes, wantSizes);
      EXPECT_EQ(addresses, wantAddresses);
      EXPECT_EQ(calls(host, "f2_block_address").size(), reads.size());
    }
  }
  EXPECT_EQ(violations(s.chip), std::vector<std::string>{});
}

TEST(BlockCrc, ADebuggerThatRefusesTheProbeBreakpointGetsTheReadBackCrc) {
  OpenChip s;
  ASSERT_TRUE(s.opened);
  std::vector<uint8_t> &array = s.chip.flash().mainArray();
  std::vector<uint8_t> bytes = randomBytes(0x4000, 3);
  std::copy(bytes.begin(), bytes.end(), array.begin());
  s.chip.target().breakpoints().setRefused(true);
  uint32_t crc = 0;
  std::string error;
  EXPECT_TRUE(s.chip.blockCrc(0, &crc, &error)) << error;
  EXPECT_EQ(crc, zlibCrc(bytes));
  EXPECT_EQ(calls(s.chip.host(), "target_run").size(), 0u);
  EXPECT_EQ(calls(s.chip.host(), "target_readarray8").size(), 2u);
}

// The variant of the agent follows the target's byte order on every call.
TEST(BlockCrc, BigThenLittleEndianTargetsGetTheirVariant) {
  TargetFactsHost host;
  OpenChip s(chipConfig(), &host);
  ASSERT_TRUE(s.opened);
  uint32_t crc = 0;
  std::string error;
  ASSERT_TRUE(s.chip.blockCrc(0, &crc, &error)) << error;
  EXPECT_EQ(crc, zlibCrc(std::vector<uint8_t>(0x4000, 0xFF)));
  EXPECT_TRUE(downloaded(host, flash_crc_agent_ppc_be, flash_crc_agent_ppc_be_bytes / 4));
  EXPECT_FALSE(downloaded(host, flash_crc_agent_ppc, flash_crc_agent_ppc_bytes / 4));
  host.clearLog();
  host.big_endian = false;  // the emulator stays big-endian: only the download is checked
  s.chip.blockCrc(0, &crc, &error);
  EXPECT_TRUE(downloaded(host, flash_crc_agent_ppc, flash_crc_agent_ppc_bytes / 4));
  EXPECT_FALSE(downloaded(host, flash_crc_agent_ppc_be, flash_crc_agent_ppc_be_bytes / 4));
}

// Requests without error information do the same work and answer einfo 0
// with no text.
TEST(EraseProgram, RequestsWithoutErrorInformationDoTheWork) {
  OpenChip s;
  ASSERT_TRUE(s.opened);
  std::vector<uint8_t> &array = s.chip.flash().mainArray();
  std::fill(array.begin(), array.begin() + 0x4000, 0x00);
  FlashDriver_einfo e;
  s.chip.end()->send_start_block_erase(0x20, 0, false, &e);
  EXPECT_EQ(e.id, 0);
  EXPECT_EQ(e.str, nullptr);
  EXPECT_TRUE(std::all_of(array.begin(), array.begin() + 0x4000, [](uint8_t b) { return b == 0xFF; }));
  std::vector<uint8_t> data = randomBytes(64, 1);
  uint64_t buffer = s.chip.bufferAddress();
  ASSERT_TRUE(s.chip.target().writeBytes(buffer, data.data(), data.size()));
  auto a = [](uint64_t v) { return gadr_t{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; };
  s.chip.end()->send_copy_to_flash(0x20, 0, a(buffer), a(buffer + 64), a(0x40), false, &e);
  EXPECT_EQ(e.id, 0);
  EXPECT_EQ(e.str, nullptr);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), array.begin() + 0x40));
  uint64_t crc = 0;
  s.chip.end()->send_block_crc(0x20, 0, false, &e, &crc);
  std::vector<uint8_t> block(array.begin(), array.begin() + 0x4000);
  EXPECT_EQ(crc, zlibCrc(block));
  EXPECT_EQ(violations(s.chip), std::vector<std::string>{});
}

}  // namespace
