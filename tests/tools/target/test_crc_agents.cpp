// The block CRC agents of every instruction set, run on the emulated
// processor of that set over random blocks, against zlib's crc32. Lengths go
// around the unrolled loops (one word, two words) and the sizes the service
// uses the agents for (above 2048 bytes).
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "services/flash/agents/h7f_agent_images.h"
#include "target/agent_harness.h"
#include "target/bfin_sim_target.h"
#include "target/emulated_target.h"

namespace {

using namespace h7ftarget;

constexpr uint64_t kRam = 0x40000000u;
constexpr uint64_t kBlock = 0x00100000u;  // plain memory holding the block
// Twice the longest length in lengthsFor (65536), so a run over the largest block stays inside the
// mapped memory.
constexpr uint32_t kBlockSpace = 0x20000;

// How the agent's target stores the block: as is, or with each loaded unit
// byte-reversed to stand for the other byte order of a processor the
// emulator only runs in one (a little-endian PowerPC, a big-endian Blackfin).
enum class Store { AsIs, SwapWords, SwapHalves };

struct CrcCase {
  const char *name;
  Isa isa;
  CrcAgentImage image;
  unsigned unit;  // data unit of the agent in bytes
  Store store;
};

// mt19937 yields the same sequence for a given seed on every platform, so a failing block can be
// rebuilt from its length and seed alone.
std::vector<uint8_t> randomBlock(uint32_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(bytes);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Reverses the bytes inside each unit: with SwapWords, 01 02 03 04 becomes 04 03 02 01. A
// big-endian load of that gives 0x04030201, the value a little-endian processor would load from
// the original bytes. A tail shorter than one unit is left as it is, so callers pass whole units.
std::vector<uint8_t> stored(const std::vector<uint8_t> &data, Store store) {
  std::vector<uint8_t> out(data);
  size_t n = store == Store::SwapWords ? 4 : store == Store::SwapHalves ? 2 : 1;
  for (size_t i = 0; n > 1 && i + n <= out.size(); i += n)
    std::reverse(out.begin() + i, out.begin() + i + n);
  return out;
}

// Drops the lengths that the agent's unit does not divide: unit 4 keeps 4, 8, 12, 2048, 2052,
// 2056, 20000 and 65536, unit 2 adds 2 and 2050, and unit 1 takes all thirteen.
std::vector<uint32_t> lengthsFor(unsigned unit) {
  std::vector<uint32_t> out;
  for (uint32_t n : {1u, 2u, 3u, 4u, 8u, 12u, 2048u, 2049u, 2050u, 2052u, 2056u, 20000u, 65536u})
    if (n % unit == 0) out.push_back(n);
  return out;
}

uint32_t zlibCrc(const std::vector<uint8_t> &data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

const CrcCase kCases[] = {
    {"ppc big-endian", Isa::Ppc32,
     {CrcAgentKind::Ppc, flash_crc_agent_ppc_be, 32, flash_crc_agent_ppc_be_bytes}, 4,
     Store::AsIs},
    {"ppc little-endian", Isa::Ppc32,
     {CrcAgentKind::Ppc, flash_crc_agent_ppc, 32, flash_crc_agent_ppc_bytes}, 4,
     Store::SwapWords},
    {"mips big-endian", Isa::Mips32Be,
     {CrcAgentKind::Mips, flash_crc_agent_mips_be, 32, flash_crc_agent_mips_be_bytes}, 4,
     Store::AsIs},
    {"mips little-endian", Isa::Mips32Le,
     {CrcAgentKind::Mips, flash_crc_agent_mips, 32, flash_crc_agent_mips_bytes}, 4, Store::AsIs},
    {"coldfire", Isa::ColdFire,
     {CrcAgentKind::ColdFire, flash_crc_agent_coldfire, 16, flash_crc_agent_coldfire_bytes}, 2,
     Store::AsIs},
    {"thumb little-endian", Isa::ThumbLe,
     {CrcAgentKind::Thumb, flash_crc_agent_thumb, 16, flash_crc_agent_thumb_bytes}, 2,
     Store::AsIs},
    {"thumb big-endian", Isa::ThumbBe,
     {CrcAgentKind::Thumb, flash_crc_agent_thumb_be, 16, flash_crc_agent_thumb_be_bytes}, 2,
     Store::AsIs},
    {"thumb byte-wise little-endian", Isa::ThumbLe,
     {CrcAgentKind::ThumbByte, flash_crc_agent_thumb_byte, 16, flash_crc_agent_thumb_byte_bytes},
     1, Store::AsIs},
    {"thumb byte-wise big-endian", Isa::ThumbBe,
     {CrcAgentKind::ThumbByte, flash_crc_agent_thumb_byte, 16, flash_crc_agent_thumb_byte_bytes},
     1, Store::AsIs},
    {"a64", Isa::A64, {CrcAgentKind::A64, flash_crc_agent_a64, 32, flash_crc_agent_a64_bytes}, 1,
     Store::AsIs},
};

class CrcAgents : public ::testing::TestWithParam<CrcCase> {
 protected:
  // The processor of the case, with plain memory for the block.
  std::unique_ptr<EmulatedTarget> makeTarget() {
    EmulatedTargetConfig config;
    config.isa = GetParam().isa;
    config.memory = {{kBlock, kBlockSpace}};
    auto t = std::make_unique<EmulatedTarget>(config);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a pointer.
    EXPECT_TRUE(t->ok()) << t->lastError();
    return t;
  }
};

TEST_P(CrcAgents, MatchZlibOnRandomBlocks) {
  const CrcCase &c = GetParam();
  auto target = makeTarget();
  EmulatedTarget &t = *target;
  t.setAgentWriteWindows({});  // a CRC agent writes no memory
  for (uint32_t n : lengthsFor(c.unit)) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data = randomBlock(n, n);
    std::vector<uint8_t> mem = stored(data, c.store);
    // The target gets the swapped bytes, while the expected CRC below is taken from the unswapped
    // data, as the processor being stood for would see it.
    ASSERT_TRUE(t.writeBytes(kBlock, mem.data(), mem.size()));
    CrcAgentResult r = runCrcAgent(t, c.image, kBlock, n);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(zlibCrc(data), r.crc);
  }
  // The write window list is empty, so a single store by the agent in one of the runs above would
  // show up here.
  EXPECT_TRUE(t.violations().empty()) << ::testing::PrintToString(t.violations());
}

TEST_P(CrcAgents, AnIllegalInstructionEndsTheRunElsewhere) {
  const CrcCase &c = GetParam();
  auto target = makeTarget();
  EmulatedTarget &t = *target;
  // Start + 4 for a 32-bit image, start + 2 for a 16-bit one.
  uint64_t at = t.agentStart() + c.image.unit_bits / 8;  // the second instruction
  t.setIllegalInstructionAt(at);
  CrcAgentResult r = runCrcAgent(t, c.image, kBlock, 4096);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(RunOutcome::Exception, r.run.outcome);
  EXPECT_EQ(at, r.run.fault_pc);
  // The normal stop is the last unit of the image, for example start + 116 for the 120-byte
  // PowerPC agent. A faulted run must not end there, or its leftover registers would pass for a
  // finished CRC.
  EXPECT_NE(t.agentStart() + c.image.bytes - c.image.unit_bits / 8, r.run.pc);
  // PowerPC saves the address of the faulting instruction in SRR0 when it takes the exception.
  if (c.isa == Isa::Ppc32) {
    uint64_t srr0 = 0;
    ASSERT_TRUE(t.readRegister("srr0", &srr0));
    EXPECT_EQ(at, srr0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllSets, CrcAgents, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrcCase> &i) {
                           std::string n = i.param.name;
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so "ppc big-endian" becomes ppc_big_endian. The names in
                           // kCases must stay distinct after this replacement.
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(CrcAgentsOnFlash, PowerPcAgentReadsTheFlashArray) {
  // The block in the H7F main array, read through the flash module model.
  const H7fChipConfig &chip = *findH7fChip("H7F5554");
  EmulatedTargetConfig config;
  config.chip = &chip;
  EmulatedTarget t(config);
  ASSERT_TRUE(t.ok()) << t.lastError();
  const FlashBlock &b = chip.blocks.back();
  std::vector<uint8_t> data = randomBlock(b.bytes, 7);
  // Filled directly through the model's array, so no programming sequence is run and the block
  // need not be erased first.
  std::copy(data.begin(), data.end(), t.flash()->mainArray().begin() + b.offset);
  CrcAgentResult r = runCrcAgent(
      t, {CrcAgentKind::Ppc, flash_crc_agent_ppc_be, 32, flash_crc_agent_ppc_be_bytes},
      chip.main_base + b.offset, b.bytes);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(zlibCrc(data), r.crc);
  // One read for each 32-bit word: a second pass over the data, or loads of another width, would
  // change the count.
  EXPECT_EQ(b.bytes / 4, t.flash()->arrayReads());
  EXPECT_TRUE(t.flash()->violations().empty());
}

// ---- Blackfin: GDB's simulator, when it could be built here.

TEST(CrcAgentsBlackfin, MatchZlibOnRandomBlocks) {
#if !H7F_HAVE_BFIN_CRC_AGENT
  GTEST_SKIP() << "no Blackfin assembler (scripts/build-bfin-tools.sh builds one): the "
                  "Blackfin CRC agent is not built";
#else
  BfinSimTarget t(BfinSimTarget::Config{});
  if (!t.available()) GTEST_SKIP() << "no Blackfin simulator: " << t.lastError();
  struct Variant {
    const uint16_t *units;
    Store store;
  } variants[] = {{flash_crc_agent_bfin, Store::AsIs}, {flash_crc_agent_bfin_be, Store::SwapHalves}};
  for (const Variant &v : variants) {
    // Even lengths only, as the agent's unit is two bytes; 2050 is a whole number of halfwords but
    // not of words.
    for (uint32_t n : {2u, 4u, 2048u, 2050u, 2052u, 20000u}) {
      SCOPED_TRACE(n);
      std::vector<uint8_t> data = randomBlock(n, n + 1);
      std::vector<uint8_t> mem = stored(data, v.store);
      ASSERT_TRUE(t.writeBytes(BfinSimTarget::Config{}.flash_base, mem.data(), mem.size()));
      // Both variants are passed the size of the plain image. They must therefore stay equally
      // long, or the stop address worked out from the size would be wrong for one of them.
      CrcAgentResult r = runCrcAgent(
          t, {CrcAgentKind::Blackfin, v.units, 16, flash_crc_agent_bfin_bytes},
          BfinSimTarget::Config{}.flash_base, n);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(zlibCrc(data), r.crc);
    }
  }
#endif
}

}  // namespace
