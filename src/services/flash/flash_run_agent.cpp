// The generic agent runner and the fault-register dump.
#include "services/flash/flash_run_agent.h"

#include "services/flash/flash_cpu_family.h"
#include "services/flash/flash_record.h"

namespace {

// Loads an agent into target RAM, runs it to a breakpoint and judges the outcome by where the
// program counter stopped. One error record goes through the steps, and the first failure ends the
// sequence. RunState remembers the breakpoint and the saved CPSR, so early returns undo them
// through its destructor, while the normal path undoes them right after the run. The processor
// family and subtype decide which mode registers are written before the run and which fault
// registers are read after a bad stop.
constexpr int32_t kDefaultTimeoutMs = 20000;
constexpr uint64_t kArmModeMask = 0xFFFFFFE0u;
constexpr uint64_t kArmSupervisorThumb = 0x33;  // supervisor mode, Thumb state
constexpr uint64_t kEpsrThumb = 0x1000000;

// ARM cores whose start-up goes through CPSR (the others take EPSR or
// nothing).
bool switchesCpsr(int32_t family, int32_t subtype) {
  // Subtypes 7 and 10 get EPSR in run_agent instead, and 12 gets neither. FLASH_SUBTYPE_NONE
  // passes this test, so an ARM known only by family goes through CPSR.
  return family == FLASH_FAMILY_ARM && subtype != 7 && subtype != 10 && subtype != 12;
}

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v); }

// The processor state a run changes, put back on every path out.
class RunState {
 public:
  explicit RunState(uint64_t ti) : _ti(ti) {}
  // Does only what is still pending: restoreCpsr and clearBreakpoint drop their flags, so nothing
  // is undone twice after a normal run.
  ~RunState() {
    restoreCpsr();
    if (_bp) target_clear_bp(_ti, _id);
  }
  RunState(const RunState &) = delete;
  RunState &operator=(const RunState &) = delete;

  void breakpointSet(int32_t id) {
    _bp = true;
    _id = id;
  }
  void clearBreakpoint() {
    if (_bp) target_clear_bp(_ti, _id);
    _bp = false;
  }
  void cpsrChanged(uint64_t saved) {
    _cpsr = true;
    _saved = saved;
  }
  // Writes without an error record, so the restore cannot overwrite the error that ended the run.
  void restoreCpsr() {
    if (_cpsr) target_regwrite(_ti, "CPSR", _saved, 0, nullptr);
    _cpsr = false;
  }

 private:
  uint64_t _ti;
  bool _bp = false;     // a breakpoint of this run is set
  int32_t _id = 0;      // its id
  bool _cpsr = false;   // CPSR holds the run's mode
  uint64_t _saved = 0;  // CPSR before the run
};

}  // namespace

void run_agent(uint64_t ti, const void *image, agent_run_block *run, uint8_t instruction_bits,
               const agent_reg *registers, const char *stall_register, flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  uint64_t s = run->has_start ? run->run.start_addr : get_agent_start_addr(ti);
  int32_t family = FLASH_FAMILY_UNKNOWN, subtype = FLASH_SUBTYPE_NONE;
  flash_cpu_family(ti, &family, &subtype);
  if (instruction_bits == 0) {
    flash_set_error(einfo, FLASH_EINFO_ASSERTION, "Assertion failure: instruction_bits == 0 in run_agent");
    return;
  }
  int32_t size = run->run.agent_size;
  // The count is in units, not bytes: 256 bytes are 128 halfwords or 64 words. Any width other
  // than 16 is loaded as 32-bit words.
  bool ok = instruction_bits == 16
                ? target_writearray16(ti, s, static_cast<const uint16_t *>(image), size / 2, 1, 1, e)
                : target_writearray32(ti, s, static_cast<const uint32_t *>(image), size / 4, 1, 1, e);
  if (!ok || record.failed()) return;

  // Address of the last instruction: with s 0x1000 and 256 bytes, 0x10FE for 16-bit units and
  // 0x10FC for 32-bit ones.
  uint64_t stop = s + static_cast<uint64_t>(size) - instruction_bits / 8;
  RunState state(ti);
  int32_t id = target_set_bp(ti, stop, instruction_bits, e);
  if (record.failed()) return;
  // Recorded only after success, so a breakpoint that could not be set is never cleared by its id.
  state.breakpointSet(id);

  if (switchesCpsr(family, subtype)) {
    uint64_t saved = target_regread(ti, "CPSR", e);
    if (record.failed()) return;
    // Replaces the five mode bits and sets the Thumb bit, keeping the rest: 0x600000D0 becomes
    // 0x600000F3.
    target_regwrite(ti, "CPSR", (saved & kArmModeMask) | kArmSupervisorThumb, 0, e);
    // Noted before the write is checked, so the old mode is put back even when the write reports
    // an error.
    state.cpsrChanged(saved);
    if (record.failed()) return;
  }
  for (int i = 0; registers && i < kAgentRegMax && registers[i].name[0]; ++i) {
    target_regwrite(ti, registers[i].name, registers[i].value, registers[i].is_addr, e);
    if (record.failed()) return;
  }
  if (!run->has_start) {
    run->run.start_addr = s;
    run->run.finish_addr = stop;
  }
  if (run->run.timeout_ms == 0) run->run.timeout_ms = kDefaultTimeoutMs;
  if (family == FLASH_FAMILY_BLACKFIN) target_regwrite(ti, "P5", run->run.start_addr, 1, e);
  // No family test is needed, because the classifier gives subtypes 7 and 10 to ARM rows only.
  if (!record.failed() && (subtype == 7 || subtype == 10)) target_regwrite(ti, "EPSR", kEpsrThumb, 0, e);
  if (record.failed()) return;

  target_run(ti, &run->run, e);
  // Both are undone before the run's result is checked, and the pc is read only afterwards.
  state.restoreCpsr();
  state.clearBreakpoint();
  if (record.failed()) return;

  uint32_t pc = low32(target_regread(ti, "pc", e));
  uint32_t start = low32(s), last = low32(stop);
  // Subtype 7 may also stop up to 15 bytes past the breakpoint at 0x20000000 or above: with last
  // 0x200000FE, a pc of 0x20000100 counts as ended. Testing pc >= last first keeps the unsigned
  // difference from wrapping.
  bool ended = pc == last || (subtype == 7 && pc >= 0x20000000u && pc >= last && pc - last < 16);
  if (!record.failed() && !ended) {
    // A pc still inside the image means the agent did not finish; anywhere else means it left its
    // code.
    if (pc >= start && pc < last) {
      if (stall_register)
        flash_set_error(e, FLASH_EINFO_ERROR, "The target agent stalled at flash address 0x%.8x",
                        low32(target_regread(ti, stall_register, nullptr)));
      else
        flash_set_error(e, FLASH_EINFO_ERROR, "The target agent stalled");
    } else {
      flash_set_error(e, FLASH_EINFO_ERROR, "The target agent encountered a hardware exception");
    }
  }
  if (record.failed()) flash_dump_agent_registers(ti);
}

// Reads without an error record, so a register that cannot be read leaves the caller's error
// intact. Families other than PowerPC and ARM have no list, and the loop then does nothing.
void flash_dump_agent_registers(uint64_t ti) {
  static const char *const kPpc[] = {"msr",   "esr", "srr0", "srr1", "csrr0", "csrr1", "ivpr",
                                     "dear",  "dbsr", "tsr", "mcsr", "mcar",  nullptr};
  static const char *const kArm[] = {"sctlr",    "cpsr",     "spsr_fiq", "spsr_svc", "spsr_abt", "spsr_irq",
                                     "spsr_und", "dfsr",     "dfar",     "ifsr",     "ifar",     "adfsr",
                                     "aifsr",    "control",  "ipsr",     "epsr",     "cfsr",     "mmfsr",
                                     "mmar",     "bfsr",     "bfar",     "ufsr",     "hfsr",     "afsr",
                                     "vtor",     "rcm_srs0", "rcm_srs1", nullptr};
  int32_t family = FLASH_FAMILY_UNKNOWN, subtype = FLASH_SUBTYPE_NONE;
  flash_cpu_family(ti, &family, &subtype);
  const char *const *names = nullptr;
  if (family == FLASH_FAMILY_PPC || family == FLASH_FAMILY_PPC_VLE) names = kPpc;
  if (family == FLASH_FAMILY_ARM) names = kArm;
  for (; names && *names; ++names) target_regread(ti, *names, nullptr);
}
