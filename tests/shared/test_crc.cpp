// CRC-32 against zlib's crc32 as the oracle, on each path (portable tables,
// 128-bit and 512-bit carry-less multiply folding); the bitwise routines against their check
// values; the slice tables against the bitwise routine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/indgen_crc.h"

namespace {

uint32_t zlib_crc(const unsigned char *p, size_t n) {
  return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto &b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Runs each test on every path, capped one after the other; a path the
// processor does not have is skipped, and says so.
class Crc32Path : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() > gen_crc32_best_path()) GTEST_SKIP() << "path not available on this processor";
    saved_ = gen_crc32_limit_path(GetParam());
  }
  void TearDown() override {
    if (GetParam() <= gen_crc32_best_path()) gen_crc32_limit_path(saved_);
  }
  int saved_ = 0;
};

std::string path_name(const ::testing::TestParamInfo<int> &info) {
  static const char *const names[] = {"Portable", "Clmul128", "Clmul512"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32Path,
                         ::testing::Values(GEN_CRC32_PATH_PORTABLE, GEN_CRC32_PATH_CLMUL128,
                                           GEN_CRC32_PATH_CLMUL512),
                         path_name);

TEST_P(Crc32Path, CheckValues) {
  EXPECT_EQ(gen_crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(gen_crc32("", 0), 0u);
  EXPECT_EQ(gen_crc32(nullptr, 0), 0u);
  EXPECT_EQ(gen_crc32_update(nullptr, 10, 0x1234u), 0x1234u) << "no data: register unchanged";
  // 64 bytes and more take a folding path when one is chosen, 256 and more
  // the 512-bit one.
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "123456789abcdef-";
  EXPECT_EQ(gen_crc32(long_text.data(), long_text.size()),
            zlib_crc(reinterpret_cast<const unsigned char *>(long_text.data()), long_text.size()));
}

TEST_P(Crc32Path, EveryLengthUpTo600AtEveryAlignment) {
  auto data = random_bytes(600 + 64, 7);
  for (size_t start = 0; start < 64; ++start) {
    for (size_t len = 0; len <= 600; ++len) {
      const unsigned char *p = data.data() + start;
      ASSERT_EQ(gen_crc32(p, len), zlib_crc(p, len)) << "start " << start << " length " << len;
    }
  }
}

TEST_P(Crc32Path, LargeBuffersAndOddSizes) {
  auto data = random_bytes((1u << 20) + 77, 11);
  for (size_t len : {size_t{1} << 20, (size_t{1} << 20) + 77, size_t{4095}, size_t{65536 + 15},
                     size_t{1000}, size_t{1023}}) {
    for (size_t start : {size_t{0}, size_t{3}}) {
      if (start + len > data.size()) continue;
      const unsigned char *p = data.data() + start;
      EXPECT_EQ(gen_crc32(p, len), zlib_crc(p, len)) << "length " << len << " start " << start;
    }
  }
  std::vector<unsigned char> zeros(100000, 0), ones(100000, 0xFF);
  EXPECT_EQ(gen_crc32(zeros.data(), zeros.size()), zlib_crc(zeros.data(), zeros.size()));
  EXPECT_EQ(gen_crc32(ones.data(), ones.size()), zlib_crc(ones.data(), ones.size()));
}

TEST_P(Crc32Path, UpdateChainsBlocks) {
  auto data = random_bytes(5000, 3);
  const uint32_t whole = gen_crc32(data.data(), data.size());
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    size_t cut1 = rng() % data.size(), cut2 = rng() % data.size();
    if (cut1 > cut2) std::swap(cut1, cut2);
    uint32_t reg = 0xFFFFFFFFu;
    reg = gen_crc32_update(data.data(), cut1, reg);
    reg = gen_crc32_update(data.data() + cut1, cut2 - cut1, reg);
    reg = gen_crc32_update(data.data() + cut2, data.size() - cut2, reg);
    ASSERT_EQ(~reg, whole) << cut1 << " " << cut2;
  }
  // Two halves, then the complement.
  uint32_t reg = gen_crc32_update("12345", 5, 0xFFFFFFFFu);
  EXPECT_EQ(~gen_crc32_update("6789", 4, reg), 0xCBF43926u);
  // Any register value, not only the standard start.
  for (uint32_t start : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
    EXPECT_EQ(gen_crc32_update(data.data(), 1000, start),
              gen_crc32_reflected_poly(data.data(), 1000, start, 0xEDB88320u))
        << start;
  }
}

TEST(Crc32, BitwiseRoutinesGiveTheirCheckValues) {
  uint32_t reg = 0;
  gen_crc32_msb("abc", 3, &reg);
  EXPECT_EQ(reg, 0x8065FD10u);
  reg = 0xFFFFFFFFu;
  gen_crc32_msb("abc", 3, &reg);
  EXPECT_EQ(reg, 0x4CF5DE93u);
  // Chained MSB-first blocks give the register of the whole.
  reg = 0xFFFFFFFFu;
  gen_crc32_msb("a", 1, &reg);
  gen_crc32_msb("bc", 2, &reg);
  EXPECT_EQ(reg, 0x4CF5DE93u);
  // With the IEEE polynomial, start 0xFFFFFFFF and a complement, MSB-first is
  // the non-reflected CRC-32 (its check value for 123456789 is 0xFC891918).
  reg = 0xFFFFFFFFu;
  gen_crc32_msb_poly("123456789", 9, &reg, 0x04C11DB7u);
  EXPECT_EQ(~reg, 0xFC891918u);
  reg = 0x55u;
  gen_crc32_msb_poly(nullptr, 3, &reg, 0x04C11DB7u);
  EXPECT_EQ(reg, 0x55u);
  gen_crc32_msb_poly("x", 1, nullptr, 0x04C11DB7u);  // no register: nothing

  EXPECT_EQ(~gen_crc32_reflected_poly("123456789", 9, 0xFFFFFFFFu, 0xEDB88320u), 0xCBF43926u);
  // CRC-32C (Castagnoli), reflected 0x82F63B78: check value 0xE3069283.
  EXPECT_EQ(~gen_crc32_reflected_poly("123456789", 9, 0xFFFFFFFFu, 0x82F63B78u), 0xE3069283u);
  EXPECT_EQ(gen_crc32_reflected_poly("abc", 0, 0x1234u, 0xEDB88320u), 0x1234u);
}

// table[k][b]: the register after byte b and k zero bytes, from zero, as the
// bitwise routine computes it.
TEST(Crc32, SliceTablesSelfCheck) {
  const uint32_t (*tables)[256] = gen_crc32_slice_tables();
  for (int k = 0; k < 16; ++k) {
    for (int b = 0; b < 256; ++b) {
      unsigned char bytes[16] = {static_cast<unsigned char>(b)};
      ASSERT_EQ(tables[k][b], gen_crc32_reflected_poly(bytes, static_cast<uint64_t>(k) + 1, 0,
                                                       0xEDB88320u))
          << "table " << k << " byte " << b;
    }
  }
}

TEST(Crc32, PathSelectionCanBeForced) {
  const bool before = gen_crc32_force_portable(true);
  EXPECT_TRUE(gen_crc32_force_portable(false));
  EXPECT_EQ(gen_crc32_limit_path(GEN_CRC32_PATH_CLMUL128), GEN_CRC32_PATH_CLMUL512);
  gen_crc32_limit_path(GEN_CRC32_PATH_CLMUL512);
  gen_crc32_force_portable(before);
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool clmul = __builtin_cpu_supports("pclmul") != 0;
  const bool wide = clmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  EXPECT_EQ(gen_crc32_fast_available(), clmul);
  EXPECT_EQ(gen_crc32_best_path(), wide ? GEN_CRC32_PATH_CLMUL512
                                        : clmul ? GEN_CRC32_PATH_CLMUL128 : GEN_CRC32_PATH_PORTABLE);
#endif
}

}  // namespace
