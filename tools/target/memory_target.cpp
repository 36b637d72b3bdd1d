/*
 * Serves debugger accesses from byte vectors keyed by base address, after giving an attached flash
 * model the first claim on each single access. Values pass through loadUnit and storeUnit, so the
 * vectors hold bytes in target order, while block transfers copy raw bytes when one region holds
 * the whole range and otherwise go through read or write. A run is handed to the installed
 * handler, which receives this target and can change its memory and registers. Failures go through
 * fail(), which keeps the reason for lastError().
 */
#include "target/memory_target.h"

#include <cstring>

namespace h7ftarget {

MemoryTarget::MemoryTarget(std::string cpu_string, bool big_endian, uint64_t agent_start,
                           uint32_t agent_ram_bytes)
    : cpu_(std::move(cpu_string)),
      big_endian_(big_endian),
      agent_start_(agent_start),
      agent_ram_(agent_ram_bytes) {}

// Calling this again with the same base replaces that region's size and contents.
void MemoryTarget::addMemory(uint64_t base, size_t bytes, uint8_t fill) {
  memory_[base].assign(bytes, fill);
}

// A second call destroys the earlier model, so references and pointers to it become invalid.
H7fFlashModel &MemoryTarget::attachFlash(const H7fChipConfig &chip) {
  flash_ = std::make_unique<H7fFlashModel>(chip);
  return *flash_;
}

void MemoryTarget::setRegister(const std::string &name, uint64_t value) {
  registers_[lowerName(name)] = value;
}

uint8_t *MemoryTarget::bytesAt(uint64_t address, size_t count) {
  // upper_bound gives the first region starting above the address, so the one before it is the
  // only candidate. With regions at 0x1000 and 0x4000, address 0x1800 steps back to 0x1000 and
  // offset 0x800.
  auto it = memory_.upper_bound(address);
  if (it == memory_.begin()) return nullptr;
  --it;
  uint64_t off = address - it->first;
  // Comparing count with the space left, rather than adding it to off, keeps a huge count from
  // wrapping around.
  if (off > it->second.size() || count > it->second.size() - off) return nullptr;
  return it->second.data() + off;
}

bool MemoryTarget::read(uint64_t address, unsigned bits, uint64_t *value) {
  if (!accessWidth(bits)) return fail("unsupported access width");
  if (flash_ && flash_->contains(address, bits / 8)) {
    if (!flash_->read(static_cast<uint32_t>(address), bits / 8, value, Who::Host))
      return fail("flash module refused the read at " + hexAddress(address));
    return true;
  }
  uint8_t *p = bytesAt(address, bits / 8);
  if (!p) return fail("no memory at " + hexAddress(address));
  *value = loadUnit(p, bits / 8);
  return true;
}

bool MemoryTarget::write(uint64_t address, unsigned bits, uint64_t value) {
  if (!accessWidth(bits)) return fail("unsupported access width");
  if (flash_ && flash_->contains(address, bits / 8)) {
    if (!flash_->write(static_cast<uint32_t>(address), bits / 8, value, Who::Host))
      return fail("flash module refused the write at " + hexAddress(address));
    return true;
  }
  uint8_t *p = bytesAt(address, bits / 8);
  if (!p) return fail("no memory at " + hexAddress(address));
  storeUnit(p, value, bits / 8);
  return true;
}

bool MemoryTarget::readBytes(uint64_t address, uint8_t *dst, size_t count) {
  if (uint8_t *p = bytesAt(address, count)) {
    std::memcpy(dst, p, count);
    return true;
  }
  // Reached when the range spans regions or lies in flash. After a failure dst keeps the bytes
  // read so far.
  return readEachByte(address, dst, count);
}

bool MemoryTarget::writeBytes(uint64_t address, const uint8_t *src, size_t count) {
  if (uint8_t *p = bytesAt(address, count)) {
    std::memcpy(p, src, count);
    return true;
  }
  return writeEachByte(address, src, count);
}

bool MemoryTarget::readRegister(const std::string &name, uint64_t *value) {
  auto it = registers_.find(lowerName(name));
  if (it == registers_.end()) return fail("unknown register " + name);
  *value = it->second;
  return true;
}

bool MemoryTarget::writeRegister(const std::string &name, uint64_t value) {
  setRegister(name, value);
  return true;
}

bool MemoryTarget::setBreakpoint(uint64_t address, unsigned bits, int32_t *id) {
  std::string why;
  // fail() returns false, so the expression keeps the table's result and moves its reason into
  // lastError().
  return bps_.set(address, bits, id, &why) || fail(why);
}

bool MemoryTarget::clearBreakpoint(int32_t id) {
  std::string why;
  return bps_.clear(id, &why) || fail(why);
}

RunResult MemoryTarget::run(uint64_t start, uint64_t stop, uint64_t budget) {
  if (!run_handler_) {
    fail("this target has no processor");
    // A new RunResult already has the outcome Error, so only the detail is filled in.
    RunResult r;
    r.detail = lastError();
    return r;
  }
  return run_handler_(*this, start, stop, budget);
}

}  // namespace h7ftarget
