/*
 * Emulates a processor with Unicorn and runs agent code on it under breakpoints and an instruction
 * budget. The constructor opens the engine, maps RAM and the optional flash model, installs the
 * callbacks and fills the register tables. Host reads and writes go straight to the flash model or
 * to Unicorn's memory, while agent accesses to the flash arrive through the MMIO callbacks. During
 * a run the code callback decides on stops and records progress in members that run() has reset
 * beforehand; run() then turns these and Unicorn's error code into the outcome.
 */
#include "target/emulated_target.h"

#include <unicorn/unicorn.h>

#include <cstring>

namespace h7ftarget {

namespace {

constexpr uint64_t kPage = 0x1000;
// Passed to uc_emu_start as "until"; never executed (stops come from the hook).
constexpr uint64_t kNoUntil = ~uint64_t{3};

// Where the processor goes on an exception (the debugger then shows it there).
constexpr uint64_t kPpcProgramVector = 0x700, kPpcDataVector = 0x300, kPpcFetchVector = 0x400;
constexpr uint64_t kMipsExceptionVector = 0x80000180u;
constexpr uint64_t kArmUndefinedVector = 0x4, kArmAbortVector = 0x10;
constexpr uint64_t kColdFireVector = 0x10;
constexpr uint64_t kA64Vector = 0x200;

bool isPpc(Isa isa) { return isa == Isa::Ppc32; }
bool isMips(Isa isa) { return isa == Isa::Mips32Be || isa == Isa::Mips32Le; }
bool isThumb(Isa isa) { return isa == Isa::ThumbLe || isa == Isa::ThumbBe; }

}  // namespace

// User data of one MMIO window: the target and the window's bus address.
struct EmulatedTarget::MmioSlot {
  EmulatedTarget *target;
  uint64_t base;
};

// Unicorn callbacks.
struct EmulatedTarget::Hooks {
  // Unicorn calls this before an instruction executes, so a stop leaves the instruction at the
  // stop address unexecuted and uncounted.
  static void code(uc_engine *uc, uint64_t address, uint32_t, void *user) {
    auto *t = static_cast<EmulatedTarget *>(user);
    // With a breakpoint at 0x1000 and a run from 0x1000, the first call passes and the next
    // arrival at 0x1000 stops. The same holds when the stop address equals the start.
    bool first = !t->left_start_;
    t->left_start_ = true;
    // A breakpoint at the start address counts only when execution returns.
    if (!(first && address == t->run_start_) &&
        (address == t->run_stop_ || t->bps_.contains(address))) {
      // uc_emu_start returns without error both on this stop and on a spent budget; the flag tells
      // run() which it was.
      t->hit_stop_ = true;
      uc_emu_stop(uc);
      return;
    }
    ++t->stats_.instructions;
    if (t->flash_ && t->flash_->waitingForDone()) ++t->stats_.wait_instructions;
    t->last_pc_ = address;
  }

  static void ramWrite(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t,
                       void *user) {
    auto *t = static_cast<EmulatedTarget *>(user);
    if (!t->running_) return;
    // The whole access must lie in one window: with 0x1000 to 0x2000, four bytes at 0x1FFC pass
    // and at 0x1FFE are reported. A violation is recorded, but the write goes ahead and the run
    // continues.
    for (const auto &w : t->write_windows_)
      if (address >= w.first && address + size <= w.second) return;
    t->violations_.push_back("agent write of " + std::to_string(size) + " bytes at " +
                             hexAddress(address) + " outside its RAM (pc " + hexAddress(t->last_pc_) + ")");
  }

  static bool unmapped(uc_engine *, uc_mem_type, uint64_t address, int, int64_t, void *user) {
    auto *t = static_cast<EmulatedTarget *>(user);
    // Unicorn's error code carries no address, so it is kept here for enterException.
    t->fault_address_ = address;
    t->fault_address_valid_ = true;
    return false;  // let the access fault
  }

  static uint64_t mmioRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *w = static_cast<MmioSlot *>(user);
    uint64_t v = 0;
    w->target->flash_->read(static_cast<uint32_t>(w->base + offset), size, &v, Who::Agent);
    return v;
  }

  static void mmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                        void *user) {
    auto *w = static_cast<MmioSlot *>(user);
    w->target->flash_->write(static_cast<uint32_t>(w->base + offset), size, value, Who::Agent);
  }
};

EmulatedTarget::EmulatedTarget(const EmulatedTargetConfig &config) : config_(config) {
  // Until setAgentWriteWindows replaces it, this is the one part of target RAM the agent may write
  // without a report.
  write_windows_.push_back({config.agent_start, config.agent_start + config.agent_ram_bytes});
  // A failure after uc_open leaves an engine behind. Clearing the pointer keeps the destructor
  // from closing it again.
  if (!setUp() && uc_) {
    uc_close(uc_);
    uc_ = nullptr;
  }
}

EmulatedTarget::~EmulatedTarget() {
  if (uc_) uc_close(uc_);
}

bool EmulatedTarget::bigEndian() const {
  switch (config_.isa) {
    case Isa::Ppc32:
    case Isa::Mips32Be:
    case Isa::ColdFire:
    case Isa::ThumbBe:
      return true;
    default:
      return false;
  }
}

bool EmulatedTarget::setUp() {
  uc_arch arch;
  int mode;
  switch (config_.isa) {
    case Isa::Ppc32: arch = UC_ARCH_PPC; mode = UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN; break;
    case Isa::Mips32Be: arch = UC_ARCH_MIPS; mode = UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN; break;
    case Isa::Mips32Le: arch = UC_ARCH_MIPS; mode = UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN; break;
    case Isa::ColdFire: arch = UC_ARCH_M68K; mode = UC_MODE_BIG_ENDIAN; break;
    case Isa::ThumbLe: arch = UC_ARCH_ARM; mode = UC_MODE_THUMB; break;
    case Isa::ThumbBe: arch = UC_ARCH_ARM; mode = UC_MODE_THUMB | UC_MODE_BIG_ENDIAN; break;
    case Isa::A64: arch = UC_ARCH_ARM64; mode = UC_MODE_ARM; break;
    default: return fail("unknown instruction set");
  }
  uc_engine *uc = nullptr;
  uc_err e = uc_open(arch, static_cast<uc_mode>(mode), &uc);
  if (e != UC_ERR_OK) return fail(std::string("uc_open: ") + uc_strerror(e));
  uc_ = uc;

  // The OR joins the low bits of both values, so one test covers them: 0x40000000 and 0x10800
  // leave 0x800 and are refused.
  if ((config_.ram_base | config_.ram_bytes) % kPage)
    return fail("target RAM must be page aligned");
  e = uc_mem_map(uc, config_.ram_base, config_.ram_bytes, UC_PROT_ALL);
  if (e != UC_ERR_OK) return fail(std::string("mapping RAM: ") + uc_strerror(e));
  // These regions are outside the range of the write callback below, so agent writes to them are
  // not checked.
  for (const auto &m : config_.memory) {
    e = uc_mem_map(uc, m.first, m.second, UC_PROT_ALL);
    if (e != UC_ERR_OK) return fail(std::string("mapping memory: ") + uc_strerror(e));
  }
  if (config_.chip) {
    if (!isPpc(config_.isa)) return fail("the H7F flash module needs the PowerPC target");
    flash_ = std::make_unique<H7fFlashModel>(*config_.chip);
    for (const H7fFlashModel::Window &w : flash_->windows()) {
      // Unicorn keeps the slot's address, so each slot is allocated on its own and does not move
      // when the vector grows.
      mmio_slots_.push_back(std::make_unique<MmioSlot>(MmioSlot{this, w.base}));
      void *slot = mmio_slots_.back().get();
      e = uc_mmio_map(uc, w.base, w.bytes, Hooks::mmioRead, slot, Hooks::mmioWrite, slot);
      if (e != UC_ERR_OK) return fail(std::string("mapping the flash module: ") + uc_strerror(e));
    }
    pseudo_["pvr"] = config_.chip->pvr;
  }

  uc_hook h;
  // A begin of 1 above an end of 0 is Unicorn's form for a hook on all addresses.
  e = uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(Hooks::code), this, 1, 0);
  if (e == UC_ERR_OK)
    e = uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(Hooks::ramWrite), this,
                    config_.ram_base, config_.ram_base + config_.ram_bytes - 1);
  if (e == UC_ERR_OK)
    e = uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(Hooks::unmapped),
                    this, 1, 0);
  if (e != UC_ERR_OK) return fail(std::string("uc_hook_add: ") + uc_strerror(e));

  addRegisters();
  if (config_.isa == Isa::ColdFire) {
    uint32_t sr = 0x2700;  // supervisor, interrupts masked
    uc_reg_write(uc, UC_M68K_REG_SR, &sr);
  }
  if (isPpc(config_.isa)) {
    // Names the host can read and write with no Unicorn register behind them. Some are filled by
    // enterException.
    for (const char *r : {"ram_vle", "id", "esr", "srr0", "srr1", "csrr0", "csrr1", "ivpr",
                          "dear", "dbsr", "tsr", "mcsr", "mcar"})
      pseudo_.emplace(r, 0);
  }
  return true;
}

void EmulatedTarget::addRegisters() {
  // Relies on Unicorn numbering a bank of registers consecutively: prefix "d" with first 0 and
  // count 8 gives d0 to d7. Names are lower case because lookups are.
  auto numbered = [this](const char *prefix, int first, int count, int id0) {
    for (int i = 0; i < count; ++i) regs_[prefix + std::to_string(first + i)] = id0 + i;
  };
  switch (config_.isa) {
    case Isa::Ppc32:
      numbered("r", 0, 32, UC_PPC_REG_0);
      regs_["sp"] = UC_PPC_REG_1;
      regs_["pc"] = UC_PPC_REG_PC;
      regs_["lr"] = UC_PPC_REG_LR;
      regs_["ctr"] = UC_PPC_REG_CTR;
      regs_["msr"] = UC_PPC_REG_MSR;
      regs_["cr"] = UC_PPC_REG_CR;
      regs_["xer"] = UC_PPC_REG_XER;
      break;
    case Isa::Mips32Be:
    case Isa::Mips32Le:
      numbered("r", 0, 32, UC_MIPS_REG_0);
      numbered("$", 0, 32, UC_MIPS_REG_0);
      regs_["sp"] = UC_MIPS_REG_29;
      regs_["ra"] = UC_MIPS_REG_31;
      regs_["pc"] = UC_MIPS_REG_PC;
      regs_["hi"] = UC_MIPS_REG_HI;
      regs_["lo"] = UC_MIPS_REG_LO;
      pseudo_.emplace("epc", 0);
      break;
    case Isa::ColdFire:
      numbered("d", 0, 8, UC_M68K_REG_D0);
      numbered("a", 0, 8, UC_M68K_REG_A0);
      regs_["sp"] = UC_M68K_REG_A7;
      regs_["sr"] = UC_M68K_REG_SR;
      regs_["pc"] = UC_M68K_REG_PC;
      break;
    case Isa::ThumbLe:
    case Isa::ThumbBe:
      numbered("r", 0, 13, UC_ARM_REG_R0);
      regs_["r13"] = regs_["sp"] = UC_ARM_REG_SP;
      regs_["r14"] = regs_["lr"] = UC_ARM_REG_LR;
      regs_["r15"] = regs_["pc"] = UC_ARM_REG_PC;
      regs_["cpsr"] = UC_ARM_REG_CPSR;
      break;
    case Isa::A64:
      // X29 and X30 have ids outside the run that starts at X0, so the run ends at 28 and they are
      // added by name.
      numbered("r", 0, 29, UC_ARM64_REG_X0);
      numbered("x", 0, 29, UC_ARM64_REG_X0);
      regs_["r29"] = regs_["x29"] = regs_["fp"] = UC_ARM64_REG_X29;
      regs_["r30"] = regs_["x30"] = regs_["lr"] = UC_ARM64_REG_X30;
      regs_["sp"] = UC_ARM64_REG_SP;
      regs_["pc"] = UC_ARM64_REG_PC;
      break;
  }
}

void EmulatedTarget::setPseudoRegister(const std::string &name, uint64_t value) {
  // Creates the entry if needed. Lookups try this table first, so a name that is also a real
  // register hides it.
  pseudo_[lowerName(name)] = value;
}

void EmulatedTarget::setAgentWriteWindows(std::vector<std::pair<uint64_t, uint64_t>> windows) {
  // Replaces the default window too, so the list must include the agent RAM if writes there are to
  // stay allowed. Window ends are exclusive.
  write_windows_ = std::move(windows);
}

// ---- Memory --------------------------------------------------------------------

bool EmulatedTarget::plainMemory(uint64_t address, size_t count) const {
  // Compares by subtraction, so an address near the top of the range cannot wrap. For base 0x1000
  // and 0x1000 bytes, four bytes at 0x1FFE fail because two remain. An access across two
  // neighbouring regions also fails.
  auto inside = [&](uint64_t base, uint64_t bytes) {
    return address >= base && address - base <= bytes && count <= bytes - (address - base);
  };
  if (inside(config_.ram_base, config_.ram_bytes)) return true;
  for (const auto &m : config_.memory)
    if (inside(m.first, m.second)) return true;
  return false;
}

bool EmulatedTarget::read(uint64_t address, unsigned bits, uint64_t *value) {
  if (!ok()) return fail("no emulator");
  if (!accessWidth(bits)) return fail("unsupported access width");
  unsigned bytes = bits / 8;
  // Host accesses bypass the MMIO callbacks and are marked Who::Host, so the model can tell them
  // from the agent's.
  if (flash_ && flash_->contains(address, bytes)) {
    if (!flash_->read(static_cast<uint32_t>(address), bytes, value, Who::Host))
      return fail("flash module refused the read at " + hexAddress(address));
    return true;
  }
  uint8_t buf[8];
  if (!plainMemory(address, bytes) || uc_mem_read(uc_, address, buf, bytes) != UC_ERR_OK)
    return fail("no memory at " + hexAddress(address));
  *value = loadUnit(buf, bytes);
  return true;
}

bool EmulatedTarget::write(uint64_t address, unsigned bits, uint64_t value) {
  if (!ok()) return fail("no emulator");
  if (!accessWidth(bits)) return fail("unsupported access width");
  unsigned bytes = bits / 8;
  if (flash_ && flash_->contains(address, bytes)) {
    if (!flash_->write(static_cast<uint32_t>(address), bytes, value, Who::Host))
      return fail("flash module refused the write at " + hexAddress(address));
    return true;
  }
  uint8_t buf[8];
  storeUnit(buf, value, bytes);
  if (!plainMemory(address, bytes) || uc_mem_write(uc_, address, buf, bytes) != UC_ERR_OK)
    return fail("no memory at " + hexAddress(address));
  return true;
}

bool EmulatedTarget::readBytes(uint64_t address, uint8_t *dst, size_t count) {
  if (!ok()) return fail("no emulator");
  // A range inside one region is copied in one call; one that touches the flash module or crosses
  // regions goes through readEachByte.
  if (plainMemory(address, count))
    return uc_mem_read(uc_, address, dst, count) == UC_ERR_OK || fail("read failed");
  return readEachByte(address, dst, count);
}

bool EmulatedTarget::writeBytes(uint64_t address, const uint8_t *src, size_t count) {
  if (!ok()) return fail("no emulator");
  if (plainMemory(address, count))
    return uc_mem_write(uc_, address, src, count) == UC_ERR_OK || fail("write failed");
  return writeEachByte(address, src, count);
}

// ---- Registers -----------------------------------------------------------------

bool EmulatedTarget::readRegister(const std::string &name, uint64_t *value) {
  if (!ok()) return fail("no emulator");
  std::string n = lowerName(name);
  auto p = pseudo_.find(n);
  if (p != pseudo_.end()) {
    *value = p->second;
    return true;
  }
  auto r = regs_.find(n);
  if (r == regs_.end()) return fail("unknown register " + name);
  *value = 0;
  if (config_.isa == Isa::A64) {
    if (uc_reg_read(uc_, r->second, value) != UC_ERR_OK) return fail("cannot read " + name);
  } else {
    // Unicorn fills four bytes for these registers, so a 32-bit variable receives them and the
    // upper half of the result is 0.
    uint32_t v = 0;
    if (uc_reg_read(uc_, r->second, &v) != UC_ERR_OK) return fail("cannot read " + name);
    *value = v;
  }
  return true;
}

bool EmulatedTarget::writeRegister(const std::string &name, uint64_t value) {
  if (!ok()) return fail("no emulator");
  std::string n = lowerName(name);
  auto p = pseudo_.find(n);
  if (p != pseudo_.end()) {
    p->second = value;
    return true;
  }
  auto r = regs_.find(n);
  if (r == regs_.end()) return fail("unknown register " + name);
  uc_err e;
  if (config_.isa == Isa::A64) {
    e = uc_reg_write(uc_, r->second, &value);
  } else {
    // Refused rather than cut off. Pseudo registers above take any width.
    if (value > 0xFFFFFFFFu) return fail("value too wide for " + name);
    uint32_t v = static_cast<uint32_t>(value);
    e = uc_reg_write(uc_, r->second, &v);
  }
  return e == UC_ERR_OK || fail("cannot write " + name);
}

bool EmulatedTarget::readPc(uint64_t *pc) { return readRegister("pc", pc); }

void EmulatedTarget::writePc(uint64_t pc) { writeRegister("pc", pc); }

// ---- Breakpoints and runs ----------------------------------------------------------

bool EmulatedTarget::setBreakpoint(uint64_t address, unsigned bits, int32_t *id) {
  // No instruction is patched: the code callback compares addresses, so the agent's memory reads
  // the same with and without breakpoints.
  std::string why;
  return bps_.set(address, bits, id, &why) || fail(why);
}

bool EmulatedTarget::clearBreakpoint(int32_t id) {
  std::string why;
  return bps_.clear(id, &why) || fail(why);
}

// Imitates the entry to an exception handler: fills the fault registers the target keeps and puts
// the pc on the vector. No handler code is executed.
void EmulatedTarget::enterException(RunResult &result, int err) {
  result.outcome = RunOutcome::Exception;
  result.fault_pc = last_pc_;
  result.detail = uc_strerror(static_cast<uc_err>(err));
  bool data = err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED ||
              err == UC_ERR_READ_PROT || err == UC_ERR_WRITE_PROT ||
              err == UC_ERR_READ_UNALIGNED || err == UC_ERR_WRITE_UNALIGNED;
  bool fetch = err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT ||
               err == UC_ERR_FETCH_UNALIGNED;
  // A fetch fault happens at the target of a jump, which the code callback has not seen. A branch
  // at 0x1010 to unmapped 0x9000 thus reports 0x9000, not 0x1010.
  if (fetch) result.fault_pc = fault_address_valid_ ? fault_address_ : last_pc_;
  uint64_t vector;
  switch (config_.isa) {
    case Isa::Ppc32: {
      uint64_t msr = 0;
      readRegister("msr", &msr);
      pseudo_["srr0"] = result.fault_pc;
      pseudo_["srr1"] = msr;
      pseudo_["esr"] = data || fetch ? 0 : 0x08000000u;  // illegal instruction
      if (data && fault_address_valid_) pseudo_["dear"] = fault_address_;
      vector = data ? kPpcDataVector : fetch ? kPpcFetchVector : kPpcProgramVector;
      break;
    }
    case Isa::Mips32Be:
    case Isa::Mips32Le:
      pseudo_["epc"] = result.fault_pc;
      vector = kMipsExceptionVector;
      break;
    case Isa::ColdFire:
      vector = kColdFireVector;
      break;
    case Isa::ThumbLe:
    case Isa::ThumbBe:
      vector = data || fetch ? kArmAbortVector : kArmUndefinedVector;
      break;
    default:
      vector = kA64Vector;
      break;
  }
  writePc(vector);
}

RunResult EmulatedTarget::run(uint64_t start, uint64_t stop, uint64_t budget) {
  RunResult result;
  // Reset before the early returns, so they leave no counts of a former run.
  stats_ = RunStats{};
  if (!ok()) {
    result.detail = "no emulator";
    return result;
  }
  // Handled apart because Unicorn takes a count of 0 as no limit.
  if (budget == 0) {
    result.outcome = RunOutcome::BudgetExhausted;
    readPc(&result.pc);
    return result;
  }
  if (illegal_at_) {
    // An encoding each processor refuses: PowerPC and 64-bit ARM 0, MIPS all
    // ones, Thumb UDF, ColdFire ILLEGAL.
    bool half = isThumb(config_.isa) || config_.isa == Isa::ColdFire;
    uint64_t insn = half ? (config_.isa == Isa::ColdFire ? 0x4AFC : 0xDE00)
                         : isMips(config_.isa) ? 0xFFFFFFFFu : 0;
    // Written anew at the start of a run, so a fresh download of the agent does not remove it, and
    // before the cache is emptied, so that the new encoding is the one executed.
    write(*illegal_at_, half ? 16 : 32, insn);
  }
  // Compiled code of earlier runs must not survive a rewritten agent.
  uc_ctl_remove_cache(uc_, config_.ram_base, config_.ram_base + config_.ram_bytes);
  for (const auto &m : config_.memory) uc_ctl_remove_cache(uc_, m.first, m.first + m.second);

  // The code callback reads these from the first instruction on, so they must be set before
  // uc_emu_start. last_pc_ begins at start in case the very first fetch faults.
  run_start_ = start;
  run_stop_ = stop;
  left_start_ = false;
  hit_stop_ = false;
  last_pc_ = start;
  fault_address_valid_ = false;
  running_ = true;
  if (flash_) flash_->beginRun();
  // Bit 0 set asks Unicorn for Thumb state: 0x1000 is passed as 0x1001, while run_start_ stays
  // even to match the addresses the callback gets.
  uint64_t begin = isThumb(config_.isa) ? (start | 1) : start;
  uc_err e = uc_emu_start(uc_, begin, kNoUntil, 0, budget);
  running_ = false;
  if (flash_) flash_->endRun();
  result.instructions = stats_.instructions;

  // Checked before the error code, so a recorded stop wins. No stop and no error means that the
  // budget ran out.
  if (hit_stop_) {
    result.outcome = RunOutcome::Stopped;
  } else if (e != UC_ERR_OK) {
    enterException(result, e);
  } else {
    result.outcome = RunOutcome::BudgetExhausted;
  }
  // Applied last, so it overrides a stop address or a vector in the pc and in result.pc.
  if (forced_pc_) writePc(*forced_pc_);
  readPc(&result.pc);
  return result;
}

}  // namespace h7ftarget
