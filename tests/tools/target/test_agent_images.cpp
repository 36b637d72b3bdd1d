// The agent images as the service holds them: sizes, stop offsets and tails
// of the H7F agents, and the big-endian variants of the CRC agents, which
// may differ from the plain image only in the listed units.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "services/flash/agents/h7f_agent_images.h"

namespace {

struct H7fImage {
  const char *name;
  const uint32_t *words;
  uint32_t bytes, stop, declared_bytes, declared_stop;
};

const H7fImage kH7fImages[] = {
    {"init", h7f_init_agent, 304, 284, h7f_init_agent_bytes, h7f_init_agent_stop},
    {"lock", h7f_lock_agent, 256, 236, h7f_lock_agent_bytes, h7f_lock_agent_stop},
    {"erase", h7f_erase_agent, 388, 368, h7f_erase_agent_bytes, h7f_erase_agent_stop},
    {"program", h7f_program_agent, 576, 556, h7f_program_agent_bytes, h7f_program_agent_stop},
};

TEST(AgentImages, H7fSizesStopWordsAndTails) {
  for (const H7fImage &img : kH7fImages) {
    SCOPED_TRACE(img.name);
    EXPECT_EQ(img.declared_bytes, img.bytes);
    EXPECT_EQ(img.declared_stop, img.stop);
    const uint32_t *w = img.words;
    EXPECT_EQ(0x00000000u, w[img.stop / 4]) << "stop word";
    EXPECT_EQ(0x4E800020u, w[img.stop / 4 + 1]) << "return after the stop word";
    // Then 12 bytes of ASCII text (the words hold the bytes big-endian).
    EXPECT_EQ(img.bytes, img.stop + 8 + 12);
    for (uint32_t i = img.stop + 8; i < img.bytes; ++i) {
      uint8_t c = static_cast<uint8_t>(w[i / 4] >> (8 * (3 - i % 4)));
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "tag byte " << i;
    }
    // No other zero word before the stop word: the stop is unique.
    for (uint32_t i = 0; i < img.stop / 4; ++i) EXPECT_NE(0u, w[i]) << "word " << i;
  }
}

template <typename Unit>
std::map<uint32_t, uint32_t> differences(const Unit *a, const Unit *b, uint32_t bytes) {
  std::map<uint32_t, uint32_t> out;  // byte offset -> unit of b
  for (uint32_t i = 0; i < bytes / sizeof(Unit); ++i)
    if (a[i] != b[i]) out[i * sizeof(Unit)] = b[i];
  return out;
}

TEST(AgentImages, CrcSizes) {
  EXPECT_EQ(120u, sizeof flash_crc_agent_ppc);
  EXPECT_EQ(120u, sizeof flash_crc_agent_ppc_be);
  EXPECT_EQ(144u, sizeof flash_crc_agent_mips);
  EXPECT_EQ(144u, sizeof flash_crc_agent_mips_be);
  EXPECT_EQ(44u, sizeof flash_crc_agent_coldfire);
  EXPECT_EQ(38u, sizeof flash_crc_agent_thumb);
  EXPECT_EQ(38u, sizeof flash_crc_agent_thumb_be);
  EXPECT_EQ(22u, sizeof flash_crc_agent_thumb_byte);
  EXPECT_EQ(60u, sizeof flash_crc_agent_a64);
#if H7F_HAVE_BFIN_CRC_AGENT
  EXPECT_EQ(52u, sizeof flash_crc_agent_bfin);
  EXPECT_EQ(52u, sizeof flash_crc_agent_bfin_be);
#endif
}

TEST(AgentImages, CrcBigEndianVariantsReplaceOnlyTheirUnits) {
  using M = std::map<uint32_t, uint32_t>;
  EXPECT_EQ((M{{4, 0x54E2463E}, {28, 0x54E2843E}, {52, 0x54E2C23E}, {76, 0x54E2003E}}),
            differences(flash_crc_agent_ppc, flash_crc_agent_ppc_be, 120));
  EXPECT_EQ((M{{4, 0x00071602}, {36, 0x00071402}, {68, 0x00071202}, {100, 0x00071002}}),
            differences(flash_crc_agent_mips, flash_crc_agent_mips_be, 144));
  EXPECT_EQ((M{{4, 0x0A25}, {18, 0x1C25}}),
            differences(flash_crc_agent_thumb, flash_crc_agent_thumb_be, 38));
#if H7F_HAVE_BFIN_CRC_AGENT
  EXPECT_EQ((M{{16, 0x4E41}, {34, 0x0000}}),
            differences(flash_crc_agent_bfin, flash_crc_agent_bfin_be, 52));
#endif
}

TEST(AgentImages, CrcStopIsTheLastInstruction) {
  // A no-operation or a branch to itself.
  EXPECT_EQ(0x48000000u, flash_crc_agent_ppc[29]);        // b .
  EXPECT_EQ(0x00000000u, flash_crc_agent_mips[35]);       // nop
  EXPECT_EQ(0x4E71u, flash_crc_agent_coldfire[21]);       // nop
  EXPECT_EQ(0xE7FEu, flash_crc_agent_thumb[18]);          // b .
  EXPECT_EQ(0xE7FEu, flash_crc_agent_thumb_byte[10]);     // b .
  EXPECT_EQ(0x14000000u, flash_crc_agent_a64[14]);        // b .
#if H7F_HAVE_BFIN_CRC_AGENT
  EXPECT_EQ(0x0000u, flash_crc_agent_bfin[25]);           // NOP
#endif
}

}  // namespace
