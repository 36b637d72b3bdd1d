// Byte and message helpers shared by the message-layer tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/stp_transport/stp_message.h"

namespace h7ftest {

// "0a0b" -> {0x0a, 0x0b}; blanks between bytes are allowed.
inline std::vector<uint8_t> fromHex(const std::string &hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string hexOf(const void *bytes, int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  for (int i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// What the peer receives: the message finalized and parsed back.
inline std::unique_ptr<STPMessage> asReceived(STPMessage &out) {
  out.finalize(2);
  int h, b;
  const uint8_t *bytes = out.getBytes(&h, &b);
  return std::make_unique<STPMessage>(bytes, h, b);
}

}  // namespace h7ftest
