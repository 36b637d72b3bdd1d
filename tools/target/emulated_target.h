// A target whose processor is emulated by Unicorn: target RAM mapped as
// memory and, on the PowerPC target, the H7F flash array, shadow row, flash
// module registers and SIU mapped onto H7fFlashModel. The debugger's view
// (memory, registers by name, breakpoints, runs) is the Target interface.
//
// Runs are bounded by an instruction count only and stop at breakpoints
// through a code hook (Unicorn's own "until" is unreliable on MIPS); the
// translation cache over target RAM is dropped before each run, so rewritten
// agents and removed breakpoints take effect. After an exception the program
// counter is at the architecture's exception vector and the faulting
// instruction is kept (PowerPC: in the "srr0" register).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "target/h7f_flash_model.h"
#include "target/target.h"

struct uc_struct;

namespace h7ftarget {

enum class Isa {
  Ppc32,     // classic PowerPC, big-endian
  Mips32Be,
  Mips32Le,
  ColdFire,  // big-endian
  ThumbLe,   // ARM in Thumb state
  ThumbBe,
  A64,       // 64-bit ARM, little-endian
};

struct EmulatedTargetConfig {
  Isa isa = Isa::Ppc32;
  std::string cpu_string = "powerpc32";
  uint64_t ram_base = 0x40000000u;     // target RAM (page aligned)
  uint32_t ram_bytes = 0x10000;
  uint64_t agent_start = 0x40000000u;  // "get_agent_start_addr"
  uint32_t agent_ram_bytes = 0x1000;   // "get_target_ram_bytes"
  // PowerPC only: the chip whose flash module and SIU sit on the bus.
  const H7fChipConfig *chip = nullptr;
  // Further plain memory (base, bytes; page aligned), e.g. a flash block for
  // the CRC agents of other processors.
  std::vector<std::pair<uint64_t, uint32_t>> memory;
};

class EmulatedTarget : public Target {
 public:
  explicit EmulatedTarget(const EmulatedTargetConfig &config);
  ~EmulatedTarget() override;
  EmulatedTarget(const EmulatedTarget &) = delete;
  EmulatedTarget &operator=(const EmulatedTarget &) = delete;

  // False when Unicorn could not be set up (lastError() says why).
  bool ok() const { return uc_ != nullptr; }
  const EmulatedTargetConfig &config() const { return config_; }
  H7fFlashModel *flash() { return flash_.get(); }
  BreakpointTable &breakpoints() { return bps_; }

  // ---- Knobs.
  // Registers the emulator does not have ("PVR", "RAM_VLE", "ID", the fault
  // registers the runners dump); readable and writable by name.
  void setPseudoRegister(const std::string &name, uint64_t value);
  // Before every run the instruction at address is replaced by an illegal one.
  void setIllegalInstructionAt(std::optional<uint64_t> address) { illegal_at_ = address; }
  // After every run the program counter reads this value (a debugger that
  // reports the target stopped somewhere else).
  void forcePcAfterRun(std::optional<uint64_t> pc) { forced_pc_ = pc; }
  // Where a running agent may write in target RAM; by default the agent RAM
  // [agent start, agent start + agent RAM bytes).
  void setAgentWriteWindows(std::vector<std::pair<uint64_t, uint64_t>> windows);

  // ---- Record of the last runs.
  const std::vector<std::string> &violations() const { return violations_; }
  void clearViolations() { violations_.clear(); }
  struct RunStats {
    uint64_t instructions = 0;       // executed in the last run
    uint64_t wait_instructions = 0;  // of those, while the flash module had DONE owed
  };
  const RunStats &lastRunStats() const { return stats_; }

  // ---- Target.
  std::string cpuString() const override { return config_.cpu_string; }
  bool bigEndian() const override;
  uint64_t agentStart() const override { return config_.agent_start; }
  uint32_t agentRamBytes() const override { return config_.agent_ram_bytes; }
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
  struct Hooks;
  struct MmioSlot;
  friend struct Hooks;

  bool setUp();
  void addRegisters();
  bool plainMemory(uint64_t address, size_t count) const;
  bool readPc(uint64_t *pc);
  void writePc(uint64_t pc);
  void enterException(RunResult &result, int err);

  EmulatedTargetConfig config_;
  uc_struct *uc_ = nullptr;
  std::unique_ptr<H7fFlashModel> flash_;
  std::vector<std::unique_ptr<MmioSlot>> mmio_slots_;
  std::map<std::string, int> regs_;               // debugger name -> Unicorn id
  std::map<std::string, uint64_t> pseudo_;        // registers Unicorn lacks
  BreakpointTable bps_;
  std::optional<uint64_t> illegal_at_, forced_pc_;
  std::vector<std::pair<uint64_t, uint64_t>> write_windows_;
  std::vector<std::string> violations_;
  RunStats stats_;

  // State of the run in progress, for the hooks.
  bool running_ = false;
  uint64_t run_start_ = 0, run_stop_ = kNoStop;
  bool left_start_ = false;
  bool hit_stop_ = false;
  uint64_t last_pc_ = 0;
  uint64_t fault_address_ = 0;
  bool fault_address_valid_ = false;
};

}  // namespace h7ftarget
