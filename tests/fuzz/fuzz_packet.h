// A received packet around a fuzzer's body: the 44-byte header with the
// header length, the body length and the flags set, every other field zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h7ffuzz {

inline std::vector<uint8_t> receivedPacket(const uint8_t *body, size_t size, uint32_t flags) {
  std::vector<uint8_t> packet(44, 0);
  packet[0] = 44;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  for (int i = 0; i < 4; ++i) packet[32 + i] = static_cast<uint8_t>(flags >> (8 * i));
  packet.insert(packet.end(), body, body + size);
  return packet;
}

}  // namespace h7ffuzz
