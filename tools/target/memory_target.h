// A target without a processor: memory regions and a register map, for
// tests that answer the debugger's callbacks but run no code. A run hands
// over to a handler the test installs (for example one that moves the PC and
// sets a result register); without one a run fails. An H7F flash model can
// sit on the bus, as on the emulated target.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "target/h7f_flash_model.h"
#include "target/target.h"

namespace h7ftarget {

class MemoryTarget : public Target {
 public:
  MemoryTarget(std::string cpu_string, bool big_endian, uint64_t agent_start,
               uint32_t agent_ram_bytes);

  // Adds a memory region (filled with fill); regions must not overlap.
  void addMemory(uint64_t base, size_t bytes, uint8_t fill = 0);
  // Puts the flash module and SIU of the chip on the bus.
  H7fFlashModel &attachFlash(const H7fChipConfig &chip);
  H7fFlashModel *flash() { return flash_.get(); }
  // Any name may be set; reading a name never set fails.
  void setRegister(const std::string &name, uint64_t value);
  BreakpointTable &breakpoints() { return bps_; }

  using RunHandler = std::function<RunResult(MemoryTarget &, uint64_t start, uint64_t stop,
                                             uint64_t budget)>;
  void setRunHandler(RunHandler handler) { run_handler_ = std::move(handler); }

  std::string cpuString() const override { return cpu_; }
  bool bigEndian() const override { return big_endian_; }
  uint64_t agentStart() const override { return agent_start_; }
  uint32_t agentRamBytes() const override { return agent_ram_; }
  bool read(uint64_t address, unsigned bits, uint64_t *value) override;
  bool write(uint64_t address, unsigned bits, uint64_t value) override;
  bool readBytes(uint64_t address, uint8_t *dst, size_t count) override;
  bool writeBytes(uint64_t address, const uint8_t *src, size_t count) override;
  bool readRegister(const std::string &name, uint64_t *value) override;
  bool writeRegister(const std::string &name, uint64_t value) override;
  bool setBreakpoint(uint64_t address, unsigned bits, int32_t *id) override;
  bool clearBreakpoint(int32_t id) override;
  RunResult run(uint64_t start, uint64_t stop, uint64_t budget) override;

 private:
  // The bytes at [address, address + count) when one region holds them all.
  uint8_t *bytesAt(uint64_t address, size_t count);

  std::string cpu_;
  bool big_endian_;
  uint64_t agent_start_;
  uint32_t agent_ram_;
  std::map<uint64_t, std::vector<uint8_t>> memory_;
  std::unique_ptr<H7fFlashModel> flash_;
  std::map<std::string, uint64_t> registers_;
  BreakpointTable bps_;
  RunHandler run_handler_;
};

}  // namespace h7ftarget
