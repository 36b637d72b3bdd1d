// The chip database text written for the emulated chips reads back, with
// the real attribute-file parser, as the chips' part numbers, revisions,
// shadow bases and block regions.
#include <gtest/gtest.h>

#include "shared/libcxxutil/ut_attrfile.h"
#include "support/program_path.h"
#include "support/tempdir.h"
#include "target/h7f_chips.h"

namespace {

using namespace h7ftarget;

// The reader looks for configuration directories from the program's path.
const auto *const g_program_path = ::testing::AddGlobalTestEnvironment(new h7ftest::ProgramPath);

TEST(ChipDatabase, DescribesEveryEmulatedChip) {
  h7ftest::TempDir dir;
  std::string path = dir.write("flash/flash_chips_h7f.odb", h7fChipDatabase(h7fChips()));
  AttributeFile db("flash chips", nullptr, false);
  ASSERT_TRUE(db.parseFile(path.c_str()));
  AttributeNode *chips = db.findChild("h7f_chips");
  ASSERT_NE(nullptr, chips);
  ASSERT_EQ(h7fChips().size(), chips->countChildren());
  AttributeNode *entry = chips->firstChild();
  for (const H7fChipConfig &chip : h7fChips()) {
    SCOPED_TRACE(chip.name);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(static_cast<int32_t>(chip.midr >> 16), entry->getInt("midr", -1));
    EXPECT_EQ(std::string(1, chip.flash_rev), entry->getString("flash_rev", ""));
    EXPECT_EQ(static_cast<int32_t>(chip.shadow_base), entry->getInt("shadow_base", -1));
    EXPECT_EQ(chip.name, entry->getString("cpu_name", ""));
    // The regions, in address order, add up to the block list.
    AttributeNode *geometry = entry->findChild("geometry");
    ASSERT_NE(nullptr, geometry);
    size_t block = 0;
    for (AttributeNode *r = geometry->firstChild(); r; r = r->nextSibling()) {
      int32_t count = r->getInt("count", 0), size = r->getInt("size", 0);
      EXPECT_EQ(static_cast<int32_t>(chip.pageBytes()), r->getInt("page_bytes", 0));
      for (int32_t i = 0; i < count; ++i, ++block) {
        ASSERT_LT(block, chip.blocks.size());
        EXPECT_EQ(chip.blocks[block].bytes, static_cast<uint32_t>(size));
      }
    }
    EXPECT_EQ(chip.blocks.size(), block);
    entry = entry->nextSibling();
  }
}

TEST(ChipDatabase, ChipsAreConsistent) {
  for (const H7fChipConfig &chip : h7fChips()) {
    SCOPED_TRACE(chip.name);
    EXPECT_EQ(0x5500u, (chip.midr >> 16) & 0xFF00);
    EXPECT_EQ(0x81000000u, chip.pvr & 0xF3000000u);
    bool alternate = ((chip.pvr >> 16) & 0xFF) == 0x44;
    EXPECT_EQ(alternate ? 0xFFFF8000u : 0xC3F88000u, chip.flash_regs);
    EXPECT_EQ(alternate ? 0xFFFE8000u : 0xC3F90000u, chip.siu_base);
    uint32_t end = 0;
    for (const FlashBlock &b : chip.blocks) {
      EXPECT_EQ(end, b.offset);
      end += b.bytes;
    }
    EXPECT_EQ(chip.main_bytes, end);
  }
  EXPECT_EQ(nullptr, findH7fChip("H7F0000"));
}

}  // namespace
