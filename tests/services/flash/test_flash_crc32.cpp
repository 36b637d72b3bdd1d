// The block CRC's CRC-32 helpers against their check values and zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "services/flash/flash_block_crc.h"

namespace {

// Checks the table, the one-shot CRC, the chained update and the cached run of one byte value
// against zlib, which serves as the reference through this helper. Random buffers come from a
// fixed seed, so a failure repeats with the same bytes.
uint32_t zlibCrc(const std::vector<uint8_t> &v) {
  return static_cast<uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size())));
}

TEST(FlashCrc32, SelfTestAndTable) {
  EXPECT_TRUE(flash_crc32_selftest());
  const uint32_t *table = flash_crc32_make_table();
  EXPECT_EQ(table, flash_crc32_make_table());  // built once
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    EXPECT_EQ(table[i], c) << i;
  }
}

TEST(FlashCrc32, BuffersAndChainedUpdatesMatchZlib) {
  std::mt19937 rng(5);
  for (size_t n : {1u, 3u, 64u, 1000u, 8192u, 20000u}) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(flash_crc32(v.data(), static_cast<int32_t>(n)), zlibCrc(v)) << n;
    // Chained updates work on the raw register: the caller starts it at all ones and inverts it at
    // the end. Chunks of 7 leave a short tail, for example 6 bytes of 1000.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 0; at < n; at += 7) crc = flash_crc32_update(crc, v.data() + at, std::min<size_t>(7, n - at));
    EXPECT_EQ(~crc, zlibCrc(v)) << n;
  }
  // A zero or negative length gives 0, and with length 0 the pointer may be null.
  EXPECT_EQ(flash_crc32("x", 0), 0u);
  EXPECT_EQ(flash_crc32("x", -1), 0u);
  EXPECT_EQ(flash_crc32(nullptr, 0), 0u);
}

TEST(FlashCrc32, RunsOfOneByteValue) {
  for (int32_t n : {1, 16384, 131072, 5000}) {
    std::vector<uint8_t> v(static_cast<size_t>(n), 0xFF);
    EXPECT_EQ(flash_crc32_update_cached(n, 0xFF), zlibCrc(v)) << n;
    EXPECT_EQ(flash_crc32_update_cached(n, 0xFF), zlibCrc(v)) << n;  // the remembered answer
  }
  std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(flash_crc32_update_cached(4096, 0), zlibCrc(zeros));
  EXPECT_EQ(flash_crc32_update_cached(0, 0xFF), 0u);
  EXPECT_EQ(flash_crc32_update_cached(-5, 0xFF), 0u);
}

}  // namespace
