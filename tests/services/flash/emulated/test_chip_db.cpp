// The chip database through the loaded service, each lookup in a process of
// its own: copies in one, two and three directories and how they merge, the
// geometry regions sent to the host (holes, out-of-order regions, size
// texts, chips side by side), revisions, shadow bases and messages.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/tempdir.h"

namespace {

const char kDb[] = "flash/flash_chips_h7f.odb";

// An entry for the default emulated chip (part 0x5554) with the given
// geometry and further keys.
std::string entry(const std::string &name, const std::string &geometry, const std::string &keys = "",
                  const std::string &shadow = "0x00FFFC00") {
  return "  " + name + " {\n    midr = 0x5554\n    flash_rev = \"A\"\n    shadow_base = " + shadow + "\n" + keys +
         (geometry.empty() ? "" : "    geometry {\n" + geometry + "    }\n") + "  }\n";
}
std::string chips(const std::string &entries) { return "h7f_chips {\n" + entries + "}\n"; }

const char kChipGeometry[] =
    "      low { count = 16 size = \"16KB\" page_bytes = 32 }\n"
    "      mid { count = 2 size = \"128KB\" page_bytes = 32 }\n"
    "      high { count = 4 size = 131072 page_bytes = 32 }\n";

struct Lookup {
  std::string dirs[3];  // "" leaves the directory out
  int device_bits = 32, chip_bits = 32;
  int erase = -1;       // a host block to erase afterwards
};

h7ftest::ChildResult lookUp(const Lookup &l) {
  std::vector<std::string> argv = {H7F_child_chipdb, H7F_SO_PATH};
  for (const std::string &d : l.dirs) argv.push_back(d.empty() ? "-" : d);
  argv.push_back(std::to_string(l.device_bits));
  argv.push_back(std::to_string(l.chip_bits));
  if (l.erase >= 0) argv.insert(argv.end(), {"erase", std::to_string(l.erase)});
  return h7ftest::runProgram(argv);
}

// The child's lines of one kind.
std::vector<std::string> lines(const std::string &out, const std::string &kind) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    if (line.compare(0, kind.size() + 1, kind + " ") == 0) v.push_back(line.substr(kind.size() + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return v;
}

using Lines = std::vector<std::string>;
const Lines kChipRegions = {"0 0 0 16 16384 1 32", "1 262144 16 2 131072 1 32", "2 524288 18 4 131072 1 32"};

TEST(ChipDatabase, OnlyTheSiteDefaultDirectoryHoldsTheFile) {
  h7ftest::TempDir user, site, def;
  def.write(kDb, chips(entry("emu5554", kChipGeometry, "    cpu_name = \"EMU5554\"\n")));
  h7ftest::ChildResult r = lookUp({{user.path(), site.path(), def.path()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out, "selected"), Lines{"1"});
  EXPECT_EQ(lines(r.out, "ebr"), kChipRegions);
  EXPECT_EQ(lines(r.out, "message"), Lines{"0 Detected EMU5554 H7FA Flash Module"});
  EXPECT_EQ(lines(r.out, "arch"), Lines{"0 0x00fffc00"});
}

TEST(ChipDatabase, ACopyInTheSiteDefaultDirectoryOverridesTheUsersKeys) {
  h7ftest::TempDir user, def;
  user.write(kDb, chips(entry("emu", kChipGeometry, "", "0x00FFF800")));
  def.write(kDb, chips("  emu { flash_rev = \"B\" shadow_base = 0x00FFFC00 }\n"));
  h7ftest::ChildResult r = lookUp({{user.path(), "", def.path()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out, "ebr"), kChipRegions);         // the merged entry keeps the user's geometry
  EXPECT_EQ(lines(r.out, "arch"), Lines{"1 0x00fffc00"});  // and takes the later copy's values
}

TEST(ChipDatabase, ThreeCopiesAndTheFirstMatchingEntryInReadingOrder) {
  h7ftest::TempDir user, site, def;
  user.write(kDb, chips("  other { midr = 0x5516 flash_rev = \"B\" shadow_base = 0x00FFF000 cpu_name = \"NO\" }\n"));
  site.write(kDb, chips(entry("first", kChipGeometry, "    cpu_name = \"FIRST\"\n")));
  def.write(kDb, chips(entry("second", "      all { count = 1 size = \"1MB\" }\n", "    cpu_name = \"SECOND\"\n")));
  h7ftest::ChildResult r = lookUp({{user.path(), site.path(), def.path()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out, "ebr"), kChipRegions);
  EXPECT_EQ(lines(r.out, "message"), Lines{"0 Detected FIRST H7FA Flash Module"});
}

struct GeometryCase {
  const char *name;
  std::string geometry;
  int device_bits, chip_bits;
  Lines regions;
  int selected;
  const char *warning;  // expected on standard error, or NULL
};

const GeometryCase kGeometry[] = {
    // Address space between regions that is not flash takes no block number.
    {"a hole",
     "      a { count = 4 size = \"16KB\" }\n      b { count = 2 size = \"64KB\" address = 0x40000 }\n", 32, 32,
     {"0 0 0 4 16384 1 0", "1 65536 4 0 196608 0 0", "2 262144 4 2 65536 1 0"}, 1, nullptr},
    {"an address where the region would start anyway",
     "      a { count = 4 size = \"16KB\" }\n      b { count = 2 size = \"64KB\" address = 0x10000 }\n", 32, 32,
     {"0 0 0 4 16384 1 0", "1 65536 4 2 65536 1 0"}, 1, nullptr},
    {"two chips side by side", "      a { count = 4 size = 0x4000 }\n      b { count = 2 size = \"64KB\" }\n", 64, 32,
     {"0 0 0 4 32768 1 0", "1 131072 4 2 131072 1 0"}, 1, nullptr},
    {"size texts and flags",
     "      a { count = 1 size = \"0x100KB\" valid = 0 page_bytes = 16 }\n      b { count = 3 size = \"010\" }\n",
     32, 32, {"0 0 0 1 262144 0 16", "1 262144 1 3 8 1 0"}, 1, nullptr},
    {"regions out of order",
     "      a { count = 4 size = \"16KB\" }\n      b { count = 2 size = \"64KB\" address = 0x8000 }\n", 32, 32,
     {"0 0 0 4 16384 1 0"}, 0, ": cannot process geometry entries out of order"},
    {"a region without its count", "      a { size = \"16KB\" }\n", 32, 32, {}, 0,
     ": geometry entry without a valid block count and size"},
    // A bank no wider than one chip still has one chip's blocks.
    {"a bank narrower than its chips, a size in megabytes",
     "      a { count = 1 size = \"2MB\" }\n      b { count = 2 size = \"16KB\" }\n", 16, 32,
     {"0 0 0 1 2097152 1 0", "1 2097152 1 2 16384 1 0"}, 1, nullptr},
    // Bus widths whose quotient does not fit 32 bits: the arithmetic wraps,
    // the service does not trap.
    {"bus widths of a confused debugger", "      a { count = 2 size = 16 }\n", INT32_MIN, -1,
     {"0 0 0 2 0 1 0"}, 1, nullptr},
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, BecomesTheHostsRegions) {
  const GeometryCase &c = GetParam();
  h7ftest::TempDir dir;
  dir.write(kDb, chips(entry("emu", c.geometry)));
  Lookup l{{dir.path(), "", ""}};
  l.device_bits = c.device_bits;
  l.chip_bits = c.chip_bits;
  h7ftest::ChildResult r = lookUp(l);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out, "ebr"), c.regions);
  EXPECT_EQ(lines(r.out, "selected"), Lines{std::to_string(c.selected)});
  if (c.warning)
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
  else
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Geometry, ::testing::ValuesIn(kGeometry),
                         [](const testing::TestParamInfo<GeometryCase> &i) { return std::to_string(i.index); });

TEST(ChipDatabase, EntriesWithoutGeometryOrNameAndRevisionTexts) {
  h7ftest::TempDir dir;
  dir.write(kDb, chips("  first { midr = 0x15554 flash_rev = \"b2\" shadow_base = 0x00FFFE00 cpu_name = \"X\" }\n"
                       "  second { midr = 0x5554 flash_rev = \"A\" shadow_base = 0 cpu_name = \"Y\" }\n"));
  h7ftest::ChildResult r = lookUp({{dir.path(), "", ""}});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the low 16 bits of "midr" are compared: the first entry is the one.
  EXPECT_EQ(lines(r.out, "ebr"), Lines{});
  EXPECT_EQ(lines(r.out, "selected"), Lines{"0"});
  EXPECT_EQ(lines(r.out, "message"), Lines{"0 Detected X H7Fb2 Flash Module"});
  EXPECT_EQ(lines(r.out, "arch"), Lines{"1 0x00fffe00"});

  h7ftest::TempDir quiet;
  quiet.write(kDb, chips("  c { midr = 0x5554 flash_rev = \"Q\" shadow_base = 0x00FFFE00 }\n"));
  r = lookUp({{quiet.path(), "", ""}});
  EXPECT_EQ(lines(r.out, "message"), Lines{});               // no cpu_name: nothing announced
  EXPECT_EQ(lines(r.out, "arch"), Lines{"0 0x00fffe00"});    // revision unchanged by "Q"

  // Over-long name and revision are shortened, never the line's end.
  h7ftest::TempDir lengthy;
  lengthy.write(kDb, chips("  c { midr = 0x5554 flash_rev = \"" + std::string(40, 'r') + "\" shadow_base = 0 cpu_name = \"" +
                           std::string(300, 'n') + "\" }\n"));
  r = lookUp({{lengthy.path(), "", ""}});
  EXPECT_EQ(lines(r.out, "message"),
            Lines{"0 Detected " + std::string(196, 'n') + " H7F" + std::string(32, 'r') + " Flash Module"});
}

TEST(ChipDatabase, WithoutChipDefinitionsTheHostIsWarned) {
  h7ftest::TempDir dir;
  dir.write(kDb, "other_chips { }\n");
  h7ftest::ChildResult r = lookUp({{dir.path(), "", ""}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out, "message"), Lines{"1 Warning: No chip definitions found for CFM flash"});
  EXPECT_EQ(lines(r.out, "selected"), Lines{"0"});
  EXPECT_EQ(lines(r.out, "arch"), Lines{"0 0x00fffc00"});  // detection's values stay
  h7ftest::TempDir none;  // no copy at all
  r = lookUp({{none.path(), "", ""}});
  EXPECT_EQ(lines(r.out, "message"), Lines{"1 Warning: No chip definitions found for CFM flash"});
}

// A database that gives the mid and high regions their addresses: the
// host's block numbers stay those of the flash module's spaces, so that host
// block 16 is the first mid block.
TEST(ChipDatabase, RegionAddressesKeepTheBlockNumbersOfTheSpaces) {
  h7ftest::TempDir dir;
  dir.write(kDb, chips(entry("emu",
                             "      low { count = 16 size = \"16KB\" page_bytes = 32 }\n"
                             "      mid { count = 2 size = \"128KB\" address = 0x40000 page_bytes = 32 }\n"
                             "      high { count = 4 size = \"128KB\" address = 0x80000 page_bytes = 32 }\n")));
  Lookup l{{dir.path(), "", ""}};
  l.erase = 16;
  h7ftest::ChildResult r = lookUp(l);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out, "ebr"), kChipRegions);
  EXPECT_EQ(lines(r.out, "erased"), Lines{"16"});
  l.erase = 18;
  r = lookUp(l);
  EXPECT_EQ(lines(r.out, "erased"), Lines{"18"});
}

}  // namespace
