// Input of the throughput benchmarks: the same pseudo-random bytes for a
// routine and the peer it is measured against.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace h7fbench {

inline std::vector<unsigned char> random_bytes(size_t n) {
  std::mt19937 rng(42);
  std::vector<unsigned char> v(n);
  for (auto &b : v) b = static_cast<unsigned char>(rng());
  return v;
}

}  // namespace h7fbench
