/*
 * Simulates the flash array, shadow row, flash module registers and SIU in plain memory, and
 * records breaches of the programming protocol as text instead of stopping. read() and write()
 * sort an address into a region; array writes become program latches or the erase interlock,
 * depending on the mode bits in MCR. Raising EHV through writeMcr() starts an operation, and later
 * MCR reads count down to finishOperation(), which changes the array and sets DONE and PEG.
 * Nothing advances with time, so an operation that is not polled never ends. beginRun() and
 * endRun() bracket an agent run, so that state left behind by the agent can be told from state it
 * was given.
 */
#include "target/h7f_flash_model.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace h7ftarget {

using namespace h7f;

namespace {
// Granularity of the bus windows; the two register windows are one page each.
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kShadowPage = 0x00FFF000u;
// Writable lock fields: shadow bit 20, mid 19:16, low 15:0; high 27:0.
constexpr uint32_t kLmlrFields = 0x001FFFFFu;
constexpr uint32_t kHlrFields = 0x0FFFFFFFu;
// MCR bits a write can change (the error flags are write-1-to-clear).
constexpr uint32_t kMcrControls = EHV | ESUS | ERS | PGM | STOP;

// The test for 32 is needed because shifting a 32-bit value by 32 is undefined. Twelve blocks give
// 0xFFF.
uint32_t lowBits(uint32_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }
bool validWidth(unsigned bytes) { return bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8; }
}  // namespace

// Both arrays start erased, all 0xFF. Control and error bits in the chip's reset value are
// dropped, so a model never starts inside a mode or with a failed operation.
H7fFlashModel::H7fFlashModel(const H7fChipConfig &chip)
    : chip_(chip),
      main_(chip.main_bytes, 0xFF),
      shadow_(chip.shadowBytes(), 0xFF),
      lmlr_unlock_(LMLR_UNLOCK),
      slmlr_unlock_(SLMLR_UNLOCK),
      hlr_unlock_(HLR_UNLOCK) {
  // Idle after reset: the last (no) operation is done.
  mcr_ = (chip.mcr_reset & ~(kMcrControls | PEG | RWE | EER)) | DONE;
}

std::vector<H7fFlashModel::Window> H7fFlashModel::windows() const {
  // The shadow window is the whole page from 0x00FFF000, although the row itself may start later
  // in it (0x00FFFC00). Accesses to the gap thus still reach the model and are reported.
  return {{chip_.main_base, chip_.main_bytes},
          {kShadowPage, kPage},
          {chip_.flash_regs, kPage},
          {chip_.siu_base, kPage}};
}

H7fFlashModel::Region H7fFlashModel::regionOf(uint32_t address, unsigned bytes) const {
  // The end is computed in 64 bits so that an access near the top of the address space cannot wrap
  // round to a small value.
  uint64_t a = address, end = a + bytes;
  if (a >= chip_.main_base && end <= uint64_t{chip_.main_base} + chip_.main_bytes)
    return Region::Main;
  if (a >= chip_.shadow_base && end <= 0x01000000u) return Region::Shadow;
  // Must follow the Shadow test: it takes what is left of the page, including accesses that
  // straddle the start of the row, such as 8 bytes at 0x00FFFBFC when the row starts at
  // 0x00FFFC00.
  if (a >= kShadowPage && end <= 0x01000000u) return Region::ShadowPage;
  if (a >= chip_.flash_regs && end <= uint64_t{chip_.flash_regs} + kPage) return Region::Regs;
  if (a >= chip_.siu_base && end <= uint64_t{chip_.siu_base} + kPage) return Region::Siu;
  return Region::None;
}

bool H7fFlashModel::contains(uint64_t address, unsigned bytes) const {
  // Checked before narrowing; otherwise 0x100000000 would be taken for address 0.
  if (address > 0xFFFFFFFFu) return false;
  return regionOf(static_cast<uint32_t>(address), bytes) != Region::None;
}

// Notes a broken protocol rule and carries on. Text beyond 255 characters is cut off.
void H7fFlashModel::violation(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  violations_.emplace_back(buf);
}

// Like violation(), but for happenings that are not counted as rule breaches, such as a refused
// unlock value.
void H7fFlashModel::event(const char *fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  events_.emplace_back(buf);
}

void H7fFlashModel::record(Who who, bool write, FlashAccess::Area area, uint32_t address,
                           unsigned bytes, uint64_t value) {
  accesses_.push_back({who, write, area, address, bytes, value});
}

FlashAccess::Area H7fFlashModel::arrayArea(Region r) {
  return r == Region::Main ? FlashAccess::Area::MainArray : FlashAccess::Area::ShadowRow;
}

// False means a bad width or an address outside the model. Faulty accesses within it, such as a
// 2-byte register read, return true with the value 0 and leave a violation, so the run goes on.
// Register reads can have side effects; peekRegister() has none.
bool H7fFlashModel::read(uint32_t address, unsigned bytes, uint64_t *value, Who who) {
  if (!validWidth(bytes)) return false;
  Region r = regionOf(address, bytes);
  *value = 0;
  switch (r) {
    case Region::None:
      return false;
    case Region::Main:
    case Region::Shadow: {
      const uint8_t *p = r == Region::Main ? &main_[address - chip_.main_base]
                                           : &shadow_[address - chip_.shadow_base];
      // Target memory is big-endian: the byte at the lowest address ends up most significant.
      for (unsigned i = 0; i < bytes; ++i) *value = (*value << 8) | p[i];
      ++array_reads_;
      if (record_array_reads_) record(who, false, arrayArea(r), address, bytes, *value);
      return true;
    }
    case Region::ShadowPage:
      violation("read of 0x%08x below the shadow row", address);
      return true;
    case Region::Regs:
      if (bytes != 4 || (address & 3)) {
        violation("%u-byte register read at 0x%08x", bytes, address);
        return true;
      }
      *value = readRegister(address - chip_.flash_regs, who);
      record(who, false, FlashAccess::Area::Register, address, bytes, *value);
      return true;
    case Region::Siu: {
      uint32_t off = address - chip_.siu_base;
      // MIDR at +4; a narrower read takes its part of the big-endian word.
      if (off + bytes <= 8 && off >= 4) {
        uint64_t word = chip_.midr;
        // Two bytes at offset 4 give a shift of 16, so MIDR 0x55540000 reads as 0x5554; two bytes
        // at offset 6 give a shift of 0 and read the low half.
        unsigned shift = 8 * (8 - off - bytes);
        *value = (word >> shift) & (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1);
      }
      record(who, false, FlashAccess::Area::Siu, address, bytes, *value);
      return true;
    }
  }
  return false;
}

bool H7fFlashModel::write(uint32_t address, unsigned bytes, uint64_t value, Who who) {
  if (!validWidth(bytes)) return false;
  Region r = regionOf(address, bytes);
  switch (r) {
    case Region::None:
      return false;
    case Region::Main:
    case Region::Shadow:
      // Recorded before it is judged, so the access list also holds array writes that arrayWrite()
      // then reports.
      record(who, true, arrayArea(r), address, bytes, value);
      arrayWrite(r, address, bytes, value);
      return true;
    case Region::ShadowPage:
      violation("write of 0x%08x below the shadow row", address);
      return true;
    case Region::Regs:
      record(who, true, FlashAccess::Area::Register, address, bytes, value);
      if (bytes != 4 || (address & 3)) {
        violation("%u-byte register write at 0x%08x", bytes, address);
        return true;
      }
      writeRegister(address - chip_.flash_regs, static_cast<uint32_t>(value), who);
      return true;
    case Region::Siu:
      record(who, true, FlashAccess::Area::Siu, address, bytes, value);
      if (who == Who::Agent) violation("agent write to the SIU at 0x%08x", address);
      return true;
  }
  return false;
}

// ---- Registers ---------------------------------------------------------------

uint32_t H7fFlashModel::readRegister(uint32_t offset, Who who) {
  switch (offset) {
    case MCR:
      // Each MCR read during an operation is one poll, whoever makes it. With done_after_reads_ at
      // 2, two reads return busy and the third finishes the operation and already returns DONE.
      // With done_never_ set the operation stays busy.
      if (running_ && !done_never_) {
        if (reads_left_ == 0)
          finishOperation();
        else
          --reads_left_;
      }
      if (mcr_ & DONE) done_reported_ = true;
      return mcr_;
    case BIUCR:
      // The agent's read is the save step of the BIUCR toggle owed after an operation. Another
      // read before the toggle is complete starts the sequence again from the value then present.
      if (who == Who::Agent && biucr_owed_) {
        biucr_saved_ = biucr_;
        biucr_step_ = 1;
      }
      return biucr_;
    default:
      return peekRegister(offset);  // reading the others changes nothing
  }
}

void H7fFlashModel::writeRegister(uint32_t offset, uint32_t value, Who who) {
  switch (offset) {
    case MCR:
      writeMcr(value, who);
      break;
    case LMLR:
    case HLR:
    case SLMLR:
      writeLock(offset, value);
      break;
    case LMSR:
    case HSR:
      writeSelect(offset, value);
      break;
    case BIUCR:
      writeBiucr(value, who);
      break;
    default:
      event("write of 0x%08x to unused register offset 0x%02x", value, offset);
      break;
  }
}

// Builds the next MCR value, checks the change from old to next, and acts on the edges of ERS, PGM
// and EHV. Violations do not block the write.
void H7fFlashModel::writeMcr(uint32_t value, Who who) {
  if (who == Who::Agent && (value & (RWE | EER)))
    violation("agent MCR write 0x%08x sets the error flags", value);
  uint32_t old = mcr_;
  // DONE, PEG and the configuration bits keep their old values whatever is written to them.
  uint32_t next = (old & ~kMcrControls) | (value & kMcrControls);
  next &= ~(value & (RWE | EER));  // write 1 to clear
  if (disabled_) next |= STOP;
  // Programming while an erase is suspended is the one case with both modes.
  if ((next & ERS) && (next & PGM) && !(next & ESUS))
    violation("MCR 0x%08x sets ERS and PGM without an erase suspended", value);

  bool ehv_on = !(old & EHV) && (next & EHV);
  bool ehv_off = (old & EHV) && !(next & EHV);
  if ((old & EHV) && (next & EHV) && ((old ^ next) & (ERS | PGM)))
    violation("MCR 0x%08x changes ERS or PGM while EHV is set", value);
  // An aborted operation is logged as failed and leaves the array as it was, because data is
  // changed only in finishOperation(). DONE is set with PEG clear, so a poller sees a finished,
  // failed operation.
  if (ehv_off && running_) {
    violation("EHV cleared before DONE");
    running_ = false;
    current_.passed = false;
    ops_.push_back(current_);
    next &= ~PEG;
    next |= DONE;
  }
  // Each entry into erase mode needs a new interlock write.
  if (!(old & ERS) && (next & ERS)) {
    interlock_ = false;
    interlock_shadow_ = false;
  }
  // Data latched in an earlier program phase must not leak into this one.
  if (!(old & PGM) && (next & PGM)) {
    latches_.clear();
    page_crossed_ = false;
  }
  if ((old & (ERS | PGM)) && !(next & (ERS | PGM)) && (next & EHV))
    violation("program or erase mode left while EHV is set");
  // Stored before startOperation(), which reads the mode bits from mcr_ and then clears DONE and
  // PEG in it.
  mcr_ = next;
  if (ehv_on) {
    if (!(next & (ERS | PGM)))
      violation("EHV set without ERS or PGM");
    else
      startOperation();
  }
  // With ERS still set, a further erase needs its own interlock write.
  if (ehv_off && (old & ERS)) interlock_ = false;
}

void H7fFlashModel::writeLock(uint32_t offset, uint32_t value) {
  uint32_t &reg = offset == LMLR ? lmlr_ : offset == SLMLR ? slmlr_ : hlr_;
  uint32_t fields = offset == HLR ? kHlrFields : kLmlrFields;
  uint32_t unlock = offset == LMLR ? lmlr_unlock_ : offset == SLMLR ? slmlr_unlock_ : hlr_unlock_;
  // While LOCK_ENABLE is clear, a write is just an unlock attempt: even an accepted value leaves
  // the lock fields unchanged, and a second write is needed to set them.
  if (!(reg & LOCK_ENABLE)) {
    bool accept = unlock_policy_ == UnlockPolicy::AcceptAny ||
                  (unlock_policy_ == UnlockPolicy::Documented && value == unlock);
    if (accept) {
      reg |= LOCK_ENABLE;
    } else {
      event("lock register 0x%02x refused unlock value 0x%08x", offset, value);
    }
    return;
  }
  // The enable bit is kept whatever the value, so register writes cannot close the register again;
  // setLockRegisters() can.
  reg = LOCK_ENABLE | (value & fields);
}

void H7fFlashModel::writeSelect(uint32_t offset, uint32_t value) {
  if (mcr_ & EHV) violation("block select written while EHV is set");
  if (offset == LMSR) {
    // With 16 low and 2 mid blocks, mid bits 0 and 1 are valid and 0x00040000 (mid 2) is reported.
    // The bit is stored all the same, but erases nothing, since finishOperation() walks the
    // existing blocks.
    uint32_t low = value & 0xFFFF, mid = (value >> 16) & 0xF;
    if ((low & ~lowBits(chip_.count(BlockSpace::Low))) ||
        (mid & ~lowBits(chip_.count(BlockSpace::Mid))) || (value & ~0x000FFFFFu))
      violation("LMSR 0x%08x selects blocks that do not exist", value);
    lmsr_ = value & 0x000FFFFFu;
  } else {
    if (value & ~(lowBits(chip_.count(BlockSpace::High)) & 0x0FFFFFFFu))
      violation("HSR 0x%08x selects blocks that do not exist", value);
    hsr_ = value & 0x0FFFFFFFu;
  }
}

// After an operation the agent must read BIUCR, write it with bit 0 clear, write it with bit 0
// set, then write back the value it read. biucr_step_ is the write expected next; 0 means the read
// has not happened, so any write is out of sequence. Debugger writes are not checked.
void H7fFlashModel::writeBiucr(uint32_t value, Who who) {
  if (who == Who::Agent && biucr_owed_) {
    bool ok = false;
    switch (biucr_step_) {
      case 1:
        ok = value == (biucr_saved_ & ~1u);
        break;
      case 2:
        ok = value == (biucr_saved_ | 1u);
        // Modes that were already set when the run began are not held against the agent.
        if (ok && (mcr_ & (ERS | PGM) & ~run_modes_))
          violation("BIUCR bit 0 set again before the program or erase mode was left");
        break;
      case 3:
        ok = value == biucr_saved_;
        break;
      default:
        break;
    }
    // The debt is dropped at the first mistake, so one wrong sequence gives one message rather
    // than a chain.
    if (!ok) {
      violation("BIUCR write 0x%08x out of the save, clear, set, restore sequence", value);
      biucr_owed_ = false;
      biucr_step_ = 0;
    } else if (++biucr_step_ == 4) {
      biucr_owed_ = false;
      biucr_step_ = 0;
    }
  }
  biucr_ = value;
}

// ---- Array -----------------------------------------------------------------

const FlashBlock *H7fFlashModel::blockAt(uint32_t main_offset) const {
  // Subtracting the offset first avoids overflow in offset plus size. An offset outside all blocks
  // gives nullptr, which locked() treats as not locked.
  for (const FlashBlock &b : chip_.blocks)
    if (main_offset >= b.offset && main_offset - b.offset < b.bytes) return &b;
  return nullptr;
}

bool H7fFlashModel::blockLocked(BlockSpace space, uint32_t index) const {
  switch (space) {
    case BlockSpace::Low:
      // Low and mid blocks have a lock bit in both LMLR and SLMLR, and either one locks. Mid block
      // 1 is bit 17 in both, so both must be cleared there before it can change.
      return ((lmlr_ | slmlr_) >> index) & 1;
    case BlockSpace::Mid:
      return ((lmlr_ | slmlr_) >> (16 + index)) & 1;
    case BlockSpace::High:
      return (hlr_ >> index) & 1;
  }
  return false;
}

bool H7fFlashModel::shadowLocked() const { return ((lmlr_ | slmlr_) >> 20) & 1; }

bool H7fFlashModel::locked(uint32_t address, bool shadow) const {
  if (shadow) return shadowLocked();
  const FlashBlock *b = blockAt(address - chip_.main_base);
  return b && blockLocked(b->space, b->index);
}

// The mode decides what a store means: data to latch, the erase interlock, or a violation. No path
// here changes the array.
void H7fFlashModel::arrayWrite(Region region, uint32_t address, unsigned bytes, uint64_t value) {
  bool shadow = region == Region::Shadow;
  // Tested before ERS, so that stores made while an erase is suspended for programming are
  // latched.
  if ((mcr_ & PGM) && !(mcr_ & EHV)) {
    uint32_t page = chip_.pageBytes();
    if (!latches_.empty()) {
      const Latch &first = latches_.front();
      // Masking leaves the page number: with 32-byte pages, 0x101C and 0x1000 match, but 0x1020
      // does not.
      if (first.shadow != shadow || (first.address & ~(page - 1)) != (address & ~(page - 1)) ||
          ((address + bytes - 1) & ~(page - 1)) != (address & ~(page - 1))) {
        // Reported once per program phase, since each further store would repeat it. The data is
        // latched all the same.
        if (!page_crossed_) violation("page crossed without EHV at 0x%08x", address);
        page_crossed_ = true;
      }
    }
    latches_.push_back({address, shadow, bytes, value});
    return;
  }
  // The address merely chooses between shadow row and main array; the blocks come from LMSR and
  // HSR. A second store before EHV is a violation.
  if ((mcr_ & ERS) && !(mcr_ & EHV) && !interlock_) {
    interlock_ = true;
    interlock_shadow_ = shadow;
    return;
  }
  violation("array write of 0x%llx at 0x%08x outside programming or the erase interlock",
            static_cast<unsigned long long>(value), address);
}

void H7fFlashModel::startOperation() {
  // The number that finishOperation() looks up in fail_ops_ to force a failure.
  ++op_count_;
  current_ = FlashOperation{};
  // With both modes set, this is programming inside a suspended erase.
  if ((mcr_ & ERS) && !(mcr_ & PGM)) {
    current_.kind = FlashOperation::Kind::Erase;
    if (!interlock_) violation("erase EHV without the interlock write");
    current_.shadow = interlock_shadow_;
    if (!interlock_shadow_) {
      // The selection is copied now, so later writes to the select registers cannot redirect the
      // running erase.
      current_.low = lmsr_ & 0xFFFF;
      current_.mid = (lmsr_ >> 16) & 0xF;
      current_.high = hsr_;
      if (!current_.low && !current_.mid && !current_.high)
        violation("erase EHV with no block selected");
    }
  } else {
    current_.kind = FlashOperation::Kind::Program;
    if (latches_.empty()) violation("program EHV with no data latched");
    if (!latches_.empty()) current_.address = latches_.front().address;
    for (const Latch &l : latches_) current_.bytes += l.bytes;
  }
  running_ = true;
  done_reported_ = false;
  // Both must drop before the first poll, or the result of the previous operation would be read as
  // this one's.
  mcr_ &= ~(DONE | PEG);
  reads_left_ = done_after_reads_;
  biucr_owed_ = true;
  biucr_step_ = 0;
}

void H7fFlashModel::finishOperation() {
  running_ = false;
  // A forced failure skips both branches below and leaves the array untouched.
  bool pass = !fail_all_ && !fail_ops_.count(op_count_);
  if (pass && current_.kind == FlashOperation::Kind::Erase) {
    if (current_.shadow) {
      if (shadowLocked())
        pass = false;
      else
        std::fill(shadow_.begin(), shadow_.end(), 0xFF);
    } else {
      for (const FlashBlock &b : chip_.blocks) {
        uint32_t sel = b.space == BlockSpace::Low   ? current_.low
                       : b.space == BlockSpace::Mid ? current_.mid
                                                    : current_.high;
        if (!((sel >> b.index) & 1)) continue;
        // A locked block fails the whole operation, yet the other selected blocks are still
        // erased.
        if (blockLocked(b.space, b.index)) {
          pass = false;
          continue;
        }
        std::fill(main_.begin() + b.offset, main_.begin() + b.offset + b.bytes, 0xFF);
      }
    }
  } else if (pass) {
    // Programming can only clear bits; a locked target keeps its bits.
    for (const Latch &l : latches_) {
      // As with erase, the remaining latches are still programmed after a locked one.
      if (locked(l.address, l.shadow)) {
        pass = false;
        continue;
      }
      uint8_t *p = l.shadow ? &shadow_[l.address - chip_.shadow_base]
                            : &main_[l.address - chip_.main_base];
      // The most significant byte goes to the lowest address, matching read(). Programming 0xF0
      // over 0x3C leaves 0x30.
      for (unsigned i = 0; i < l.bytes; ++i)
        p[i] &= static_cast<uint8_t>(l.value >> (8 * (l.bytes - 1 - i)));
    }
  }
  // Latches are used up even on failure, so a retry has to store its data again.
  latches_.clear();
  page_crossed_ = false;
  current_.passed = pass;
  ops_.push_back(current_);
  // DONE is set on success and failure alike; PEG alone tells them apart.
  mcr_ |= DONE;
  if (pass)
    mcr_ |= PEG;
  else
    mcr_ &= ~PEG;
}

// ---- Knobs and record ----------------------------------------------------------

uint32_t H7fFlashModel::peekRegister(uint32_t offset) const {
  switch (offset) {
    case MCR: return mcr_;
    case LMLR: return lmlr_;
    case HLR: return hlr_;
    case SLMLR: return slmlr_;
    case LMSR: return lmsr_;
    case HSR: return hsr_;
    case BIUCR: return biucr_;
    default: return 0;
  }
}

// Changes MCR behind the protocol: no checks, and setting EHV here starts no operation. A bit in
// both masks ends up set.
void H7fFlashModel::setMcrBits(uint32_t set, uint32_t clear) {
  mcr_ = (mcr_ & ~clear) | set;
  if (disabled_) mcr_ |= STOP;
}

// Sets the registers without the unlock step; leaving LOCK_ENABLE out makes the next write an
// unlock attempt again.
void H7fFlashModel::setLockRegisters(uint32_t lmlr, uint32_t slmlr, uint32_t hlr) {
  lmlr_ = lmlr & (LOCK_ENABLE | kLmlrFields);
  slmlr_ = slmlr & (LOCK_ENABLE | kLmlrFields);
  hlr_ = hlr & (LOCK_ENABLE | kHlrFields);
}

void H7fFlashModel::setUnlockValue(uint32_t offset, uint32_t value) {
  (offset == LMLR ? lmlr_unlock_ : offset == SLMLR ? slmlr_unlock_ : hlr_unlock_) = value;
}

void H7fFlashModel::setDisabled(bool disabled) {
  // Enabling again does not clear STOP; that takes an MCR write or setMcrBits().
  disabled_ = disabled;
  if (disabled) mcr_ |= STOP;
}

std::vector<FlashAccess> H7fFlashModel::registerAccesses(Who who) const {
  std::vector<FlashAccess> out;
  for (const FlashAccess &a : accesses_)
    if (a.area == FlashAccess::Area::Register && a.who == who) out.push_back(a);
  return out;
}

// Clears the logs but not registers, array contents or op_count_, so the operation numbers used
// for forced failures run on.
void H7fFlashModel::clearRecord() {
  accesses_.clear();
  ops_.clear();
  violations_.clear();
  events_.clear();
  array_reads_ = 0;
}

// Remembers the modes the debugger has already set, which the agent may leave set.
void H7fFlashModel::beginRun() { run_modes_ = mcr_ & (ERS | PGM); }

void H7fFlashModel::endRun() {
  if (mcr_ & EHV) violation("agent ended with EHV set");
  // A run begun with ERS set may end with it, but a PGM bit that was not there at the start is
  // reported.
  if (mcr_ & (ERS | PGM) & ~run_modes_) violation("agent ended in program or erase mode");
  if (biucr_owed_) {
    violation("agent ended without the BIUCR toggle after its operation");
    // Cleared so that the next run is not blamed for this one's missing toggle.
    biucr_owed_ = false;
    biucr_step_ = 0;
  }
}

}  // namespace h7ftarget
