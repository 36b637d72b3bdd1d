// Model of the H7F flash module (registers, main array, shadow row) and of
// the SIU's identification register, as the agents and the driver use them.
//
// The model sits on the target's bus: every register access and every array
// write is recorded with who made it (the debugger or the running agent),
// and every break of the documented sequences is flagged as a violation.
// Knobs inject the faults the driver has to cope with.
//
// MCR: SIZE (27:24), LAS (22:20), MAS (0x10000), the small-array bit
// (0x10000000) and 0x1000/0x2000 are read-only configuration; DONE, PEG and
// PEAS are status; RWE and EER are cleared by writing 1; STOP, PGM, ERS,
// ESUS and EHV are read-write controls. A high-voltage operation starts when
// EHV is set with ERS (after the interlock write) or with PGM (after data
// was latched); DONE comes after a configurable number of MCR reads.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "target/h7f_chips.h"

namespace h7ftarget {

namespace h7f {
// Register offsets.
constexpr uint32_t MCR = 0x00, LMLR = 0x04, HLR = 0x08, SLMLR = 0x0C, LMSR = 0x10,
                   HSR = 0x14, BIUCR = 0x1C;
// MCR bits.
constexpr uint32_t EHV = 0x1, ESUS = 0x2, ERS = 0x4, PGM = 0x10, STOP = 0x40, PEG = 0x200,
                   DONE = 0x400, PEAS = 0x800, RWE = 0x4000, EER = 0x8000;
// Lock registers: bit 31 says the lock fields are writable.
constexpr uint32_t LOCK_ENABLE = 0x80000000u;
// The documented unlock values of the lock registers.
constexpr uint32_t LMLR_UNLOCK = 0xA1A11111u, SLMLR_UNLOCK = 0xC3C33333u,
                   HLR_UNLOCK = 0xB2B22222u;
constexpr uint32_t BIUCR_RESET = 0x0000A300u;
}  // namespace h7f

enum class Who { Host, Agent };

struct FlashAccess {
  enum class Area { Register, MainArray, ShadowRow, Siu };
  Who who;
  bool write;
  Area area;
  uint32_t address;  // bus address
  unsigned bytes;
  uint64_t value;    // as read or written
};

struct FlashOperation {
  enum class Kind { Erase, Program };
  Kind kind;
  bool passed = false;                 // PEG at the end
  uint32_t low = 0, mid = 0, high = 0; // erase: the selected blocks
  bool shadow = false;                 // erase: the shadow row
  uint32_t address = 0;                // program: first latched address
  uint32_t bytes = 0;                  // program: bytes latched
};

// How lock-register writes with the fields not writable are judged.
enum class UnlockPolicy { Documented, AcceptAny, RefuseAll };

class H7fFlashModel {
 public:
  explicit H7fFlashModel(const H7fChipConfig &chip);

  const H7fChipConfig &chip() const { return chip_; }

  // ---- Bus. Windows the model answers (page aligned): the main array, the
  // page holding the shadow row, the register page and the SIU page.
  struct Window {
    uint32_t base, bytes;
  };
  std::vector<Window> windows() const;
  bool contains(uint64_t address, unsigned bytes) const;
  // bytes 1, 2, 4 or 8 (array only), big-endian. False outside the windows.
  bool read(uint32_t address, unsigned bytes, uint64_t *value, Who who);
  bool write(uint32_t address, unsigned bytes, uint64_t value, Who who);

  // ---- State, for set-up and checks (no access is recorded).
  uint32_t peekRegister(uint32_t offset) const;
  std::vector<uint8_t> &mainArray() { return main_; }
  std::vector<uint8_t> &shadowRow() { return shadow_; }
  bool blockLocked(BlockSpace space, uint32_t index) const;
  bool shadowLocked() const;

  // ---- Knobs.
  // Sets and clears MCR bits directly: STOP (module stopped), PGM/ERS (busy),
  // ERS|ESUS (erase suspended), PEAS, RWE/EER, and the read-only 0x1000 and
  // 0x2000 bits.
  void setMcrBits(uint32_t set, uint32_t clear);
  // Lock fields of LMLR, SLMLR and HLR (bit 31 of each says writable).
  void setLockRegisters(uint32_t lmlr, uint32_t slmlr, uint32_t hlr);
  void setUnlockValue(uint32_t offset, uint32_t value);  // LMLR, SLMLR or HLR
  void setUnlockPolicy(UnlockPolicy p) { unlock_policy_ = p; }
  void setDoneAfterReads(unsigned reads) { done_after_reads_ = reads; }
  void setDoneNever(bool never) { done_never_ = never; }
  // The n-th high-voltage operation (from 1, counted since construction)
  // ends with PEG clear and leaves the array as it was.
  void failOperation(unsigned n) { fail_ops_.insert(n); }
  void failAllOperations(bool fail) { fail_all_ = fail; }
  // Module disabled: STOP reads set and writes cannot clear it.
  void setDisabled(bool disabled);
  void recordArrayReads(bool on) { record_array_reads_ = on; }

  // ---- Record.
  const std::vector<FlashAccess> &accesses() const { return accesses_; }
  // Register accesses only, optionally of one side.
  std::vector<FlashAccess> registerAccesses(Who who) const;
  const std::vector<FlashOperation> &operations() const { return ops_; }
  const std::vector<std::string> &violations() const { return violations_; }
  // Things a real module ignores but a test may want to see (refused unlock
  // values, writes to read-only bits).
  const std::vector<std::string> &events() const { return events_; }
  uint64_t arrayReads() const { return array_reads_; }
  void clearRecord();

  // True from EHV set until an MCR read has reported DONE: the agent waits.
  bool waitingForDone() const { return (mcr_ & h7f::EHV) && !done_reported_; }

  // Called by the target around each agent run: at the end the module must
  // not be left in program or erase mode, with EHV set or with the bus
  // interface toggle owed.
  void beginRun();
  void endRun();

 private:
  enum class Region { None, Main, Shadow, ShadowPage, Regs, Siu };
  Region regionOf(uint32_t address, unsigned bytes) const;
  static FlashAccess::Area arrayArea(Region r);
  void violation(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void event(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void record(Who who, bool write, FlashAccess::Area area, uint32_t address, unsigned bytes,
              uint64_t value);

  uint32_t readRegister(uint32_t offset, Who who);
  void writeRegister(uint32_t offset, uint32_t value, Who who);
  void writeMcr(uint32_t value, Who who);
  void writeLock(uint32_t offset, uint32_t value);
  void writeSelect(uint32_t offset, uint32_t value);
  void writeBiucr(uint32_t value, Who who);
  void arrayWrite(Region region, uint32_t address, unsigned bytes, uint64_t value);
  void startOperation();
  void finishOperation();
  const FlashBlock *blockAt(uint32_t main_offset) const;
  bool locked(uint32_t address, bool shadow) const;

  H7fChipConfig chip_;
  std::vector<uint8_t> main_, shadow_;

  uint32_t mcr_ = 0;
  uint32_t lmlr_ = 0, slmlr_ = 0, hlr_ = 0;   // fields and enable bit
  uint32_t lmlr_unlock_, slmlr_unlock_, hlr_unlock_;
  uint32_t lmsr_ = 0, hsr_ = 0, biucr_ = h7f::BIUCR_RESET;
  UnlockPolicy unlock_policy_ = UnlockPolicy::Documented;
  bool disabled_ = false;

  // Erase: interlock written since ERS was set (and where).
  bool interlock_ = false;
  bool interlock_shadow_ = false;
  // Program: data latched since PGM was set or since the last operation.
  struct Latch {
    uint32_t address;  // bus address
    bool shadow;
    unsigned bytes;
    uint64_t value;
  };
  std::vector<Latch> latches_;
  bool page_crossed_ = false;

  // The running high-voltage operation.
  bool running_ = false;
  bool done_reported_ = true;
  unsigned reads_left_ = 0;
  unsigned op_count_ = 0;
  uint32_t run_modes_ = 0;  // ERS and PGM as the agent run found them
  FlashOperation current_{};

  unsigned done_after_reads_ = 0;
  bool done_never_ = false;
  std::set<unsigned> fail_ops_;
  bool fail_all_ = false;

  // Bus-interface toggle owed after an operation: read v, write v & ~1,
  // leave the mode, write v | 1, write v.
  bool biucr_owed_ = false;
  int biucr_step_ = 0;
  uint32_t biucr_saved_ = 0;

  bool record_array_reads_ = false;
  uint64_t array_reads_ = 0;
  std::vector<FlashAccess> accesses_;
  std::vector<FlashOperation> ops_;
  std::vector<std::string> violations_;
  std::vector<std::string> events_;
};

}  // namespace h7ftarget
