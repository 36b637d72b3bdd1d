// What the end-to-end tests share: the loaded service on an emulated
// chip, random data, zlib's CRC and questions about the callback log.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testhost/emulated_chip.h"

namespace h7fe2e {

using h7ftesthost::CallbackRecord;
using h7ftesthost::EmulatedChip;
using h7ftesthost::EmulatedChipConfig;
using h7ftesthost::FlashTestHost;

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

inline uint32_t zlibCrc(const uint8_t *data, size_t n) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(n)));
}
inline uint32_t zlibCrc(const std::vector<uint8_t> &v) { return zlibCrc(v.data(), v.size()); }

inline EmulatedChipConfig chipConfig(const h7ftarget::H7fChipConfig *chip = nullptr) {
  EmulatedChipConfig c;
  c.library = H7F_SO_PATH;
  c.chip = chip;
  return c;
}

// The records of one callback, in order.
inline std::vector<const CallbackRecord *> calls(const FlashTestHost &host, const std::string &name) {
  std::vector<const CallbackRecord *> out;
  for (const CallbackRecord &r : host.log())
    if (r.name == name) out.push_back(&r);
  return out;
}

// The traced form of a 64-bit address field ("0000000040000000").
inline std::string traced(uint64_t address) {
  char b[24];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(address));
  return b;
}

// Whether an image of count units went down whole (its traced data array
// appears in a target_writearray32 or target_writearray16 callback).
template <class Unit>
bool downloaded(const FlashTestHost &host, const Unit *units, size_t count) {
  std::string data = "data:";
  for (size_t i = 0; i < count; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x, ", static_cast<unsigned>(units[i]));
    data += b;
  }
  data += "}";
  for (const char *name : {"target_writearray32", "target_writearray16"})
    for (const CallbackRecord *r : calls(host, name))
      if (r->input("data").find(data) != std::string::npos) return true;
  return false;
}

// Everything the flash module and the target flagged.
inline std::vector<std::string> violations(EmulatedChip &chip) {
  std::vector<std::string> v = chip.flash().violations();
  for (const std::string &t : chip.target().violations()) v.push_back(t);
  return v;
}

// An opened session on an emulated chip.
struct OpenChip {
  explicit OpenChip(EmulatedChipConfig config = chipConfig(), FlashTestHost *host = nullptr)
      : chip(config, host) {
    std::string error;
    opened = chip.open(&error);
    EXPECT_TRUE(opened) << error;
  }
  EmulatedChip chip;
  bool opened = false;
};

}  // namespace h7fe2e
