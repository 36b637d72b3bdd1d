/*
 * Holds what targets share whatever their memory looks like: byte-order conversion, array writes,
 * bytewise transfers and the breakpoint table. Array writes are converted into one buffer and sent
 * as a single writeBytes call, while the bytewise helpers call the virtual read and write, so a
 * subclass's address decoding applies to each byte. The text set by fail() stays until the next
 * failure; success does not clear it.
 */
#include "target/target.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace h7ftarget {

bool Target::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

void Target::storeUnit(uint8_t *dst, uint64_t value, unsigned bytes) const {
  for (unsigned i = 0; i < bytes; ++i) {
    // For 0x12345678 in 4 bytes, the first byte stored is 0x12 with shift 24 on a big-endian
    // target, and 0x78 with shift 0 on a little-endian one.
    unsigned shift = 8 * (bigEndian() ? bytes - 1 - i : i);
    dst[i] = static_cast<uint8_t>(value >> shift);
  }
}

uint64_t Target::loadUnit(const uint8_t *src, unsigned bytes) const {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned shift = 8 * (bigEndian() ? bytes - 1 - i : i);
    // Each byte is widened before the shift, which reaches 56 for 8-byte units.
    v |= uint64_t{src[i]} << shift;
  }
  return v;
}

bool Target::writeUnits(uint64_t address, const void *units, size_t count, unsigned bytes) {
  // Checked before the multiplication below, so the buffer stays within 1 GiB for 4-byte units.
  if (count > (size_t{1} << 28)) return fail("array too large");
  std::vector<uint8_t> buf(count * bytes);
  for (size_t i = 0; i < count; ++i) {
    uint64_t v = bytes == 2 ? static_cast<const uint16_t *>(units)[i]
                            : static_cast<const uint32_t *>(units)[i];
    storeUnit(&buf[i * bytes], v, bytes);
  }
  return writeBytes(address, buf.data(), buf.size());
}

bool Target::readEachByte(uint64_t address, uint8_t *dst, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t v;
    if (!read(address + i, 8, &v)) return false;
    dst[i] = static_cast<uint8_t>(v);
  }
  return true;
}

bool Target::writeEachByte(uint64_t address, const uint8_t *src, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!write(address + i, 8, src[i])) return false;
  return true;
}

bool Target::writeArray16(uint64_t address, const uint16_t *units, size_t count, bool) {
  return writeUnits(address, units, count, 2);
}

bool Target::writeArray32(uint64_t address, const uint32_t *units, size_t count, bool) {
  return writeUnits(address, units, count, 4);
}

std::string lowerName(const std::string &name) {
  std::string out(name);
  // tolower is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string hexAddress(uint64_t address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
  return buf;
}

// A failed call leaves *id alone and uses up no id. Setting the same address twice makes two
// entries with separate ids.
bool BreakpointTable::set(uint64_t address, unsigned bits, int32_t *id, std::string *why) {
  if (refused_) {
    *why = "breakpoint refused at " + hexAddress(address);
    return false;
  }
  if (bits != 16 && bits != 32) {
    *why = "unsupported breakpoint width";
    return false;
  }
  addresses_.push_back({next_, address, bits});
  *id = next_++;
  return true;
}

// Removes one entry only, so contains() stays true while another breakpoint has the same address.
bool BreakpointTable::clear(int32_t id, std::string *why) {
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
    if (it->id == id) {
      addresses_.erase(it);
      return true;
    }
  }
  *why = "no breakpoint " + std::to_string(id);
  return false;
}

bool BreakpointTable::contains(uint64_t address) const {
  for (const Entry &e : addresses_)
    if (e.address == address) return true;
  return false;
}

}  // namespace h7ftarget
