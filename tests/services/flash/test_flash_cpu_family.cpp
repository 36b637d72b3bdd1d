// The CPU family classifier against the test host: the name form, the
// numeric form with its ",maj"/",min" overrides, and the registers it reads
// (RAM_VLE for classic PowerPC only, ID for one ARM core only).
#include <gtest/gtest.h>

#include <optional>

#include "flash_pair.h"
#include "services/flash/flash_cpu_family.h"
#include "target/memory_target.h"

namespace {

constexpr uint64_t kTi = 0x10;

struct FamilyCase {
  const char *cpu;
  std::optional<uint64_t> ram_vle, id;  // register values the target holds
  int32_t family, subtype;              // subtype -1: left as preset
  const char *reads;                    // the registers read, in order
};

const FamilyCase kCases[] = {
    {"", 1, {}, 9, -1, ""},
    {"id1048", 0, {}, 1, 2, "RAM_VLE"},
    {"id1048", 1, {}, 2, 2, "RAM_VLE"},
    {"id100d", 0, {}, 1, 8, "RAM_VLE"},
    {"id1080", 0, {}, 2, 13, ""},
    {"id10ff,maj18,min25", {}, {}, 4, 7, ""},
    {"id10ff,majzz", 0, {}, 1, 13, "RAM_VLE"},  // no hex digit after ",maj": the id's major stays
    {"id1800", {}, {}, 9, 13, ""},
    {"id1805", {}, {}, 9, 13, ""},
    {"id1806", {}, {}, 4, 13, ""},
    {"id1812", {}, 0x00050000, 4, 6, "ID"},
    {"id1812", {}, 0x00040000, 4, 5, "ID"},
    {"id1821", {}, {}, 4, 9, ""},
    {"id1843", {}, {}, 4, 12, ""},
    {"id0308", {}, {}, 3, 13, ""},
    {"id0307", {}, {}, 9, 13, ""},
    {"id0a26", {}, {}, 7, 13, ""},
    {"id0a27", {}, {}, 0, 13, ""},
    {"id1100", {}, {}, 6, 13, ""},
    {"id2400", {}, {}, 5, 13, ""},
    {"id3200", {}, {}, 8, 13, ""},
    {"id9900", {}, {}, 9, 13, ""},
    {"id11048", {}, {}, 1, 2, "RAM_VLE"},  // the id keeps its low 16 bits: major 0x10, minor 0x48
    {"ID1048", {}, {}, 9, 13, ""},
    {"idx", {}, {}, 9, 13, ""},
    {"MIPS32-R2", {}, {}, 0, 13, ""},
    {"Mips32", {}, {}, 0, 13, ""},
    {"bcm7115", {}, {}, 0, 13, ""},
    {"BCM7115x", {}, {}, 9, 13, ""},
    {"ppc755", 0, {}, 1, 13, "RAM_VLE"},
    {"powerpc", 0, {}, 1, 13, "RAM_VLE"},
    {"PowerPC e200", {}, {}, 9, 13, ""},
    {"MCF5282", {}, {}, 3, 13, ""},
    {"ColdFire", {}, {}, 3, 13, ""},
    {"ARM920T-x", {}, {}, 4, 13, ""},
    {"ARM1136JF-S", {}, {}, 4, 13, ""},
    {"arm7tdmi-s", {}, {}, 4, 0, ""},
    {"ARM7TDMI", {}, {}, 4, 13, ""},
    {"Thumb", {}, {}, 4, 13, ""},
    {"blackfin bf537", {}, {}, 5, 13, ""},
};

class CpuFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(CpuFamily, FromTheCpuStringAndRegisters) {
  const FamilyCase &c = GetParam();
  h7ftest::FlashPair p;
  h7ftarget::MemoryTarget target(c.cpu, true, 0x40000000, 0x1000);
  if (c.ram_vle) target.setRegister("RAM_VLE", *c.ram_vle);
  if (c.id) target.setRegister("ID", *c.id);
  p.host.setTarget(kTi, &target);
  FlashCurrentServer current(p.server);
  int32_t family = FLASH_FAMILY_UNKNOWN, subtype = 77;  // a preset the classifier must not touch for ""
  if (c.subtype != -1) subtype = FLASH_SUBTYPE_NONE;
  flash_cpu_family(kTi, &family, &subtype);
  EXPECT_EQ(family, c.family);
  EXPECT_EQ(subtype, c.subtype == -1 ? 77 : c.subtype);
  std::string reads;
  for (const auto &r : p.host.log())
    if (r.name == "target_regread") reads += (reads.empty() ? "" : " ") + r.input("regname").substr(1, r.input("regname").size() - 2);
  EXPECT_EQ(reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(Table, CpuFamily, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FamilyCase> &i) { return std::to_string(i.index); });

TEST(CpuFamily, HexDigits) {
  for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(flash_is_hex_digit(c)) << c;
  for (char c : std::string("gG xX-,")) EXPECT_FALSE(flash_is_hex_digit(c)) << c;
  EXPECT_FALSE(flash_is_hex_digit('\0'));
}

}  // namespace
