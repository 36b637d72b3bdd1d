// H7F bank set-up, lock bits and unlocking.
#include "services/flash/h7f_bank.h"

#include <climits>

#include "services/flash/agents/h7f_agent_images.h"
#include "services/flash/flash_record.h"
#include "services/flash/h7f_agent_runner.h"

namespace {

// MCR bits the set-up touches.
constexpr uint32_t kStop = 0x40, kRwe = 0x4000, kEer = 0x8000;
// Initialise-agent results the set-up acts on.
constexpr uint32_t kInitRwe = 1, kInitEer = 2, kInitUnsupported = 16, kInitStopped = 32;

// Where the initialise agent leaves its parameter block: after its image,
// its stack gap and the 16-byte linkage area.
constexpr uint32_t kInitParams = 336;
static_assert(kInitParams == h7f_init_agent_bytes + kH7fInitGap + 16, "initialise agent layout");

constexpr uint32_t kLmlr = 0x04, kHlr = 0x08, kSlmlr = 0x0C;

// How a lock space's bits sit in its register.
struct LockField {
  uint32_t offset;  // register offset from the module base
  uint32_t shift;
  uint32_t mask;    // after the shift
};

// The spaces the driver unlocks (2 to 6); HLR holds 28 high-space bits.
bool lockField(int32_t space, LockField *f) {
  switch (space) {
    case 2: *f = {kLmlr, 0, 0xFFFF}; return true;
    case 3: *f = {kSlmlr, 0, 0xFFFF}; return true;
    case 4: *f = {kLmlr, 16, 0xF}; return true;
    case 5: *f = {kSlmlr, 16, 0xF}; return true;
    case 6: *f = {kHlr, 0, 0x0FFFFFFF}; return true;
    default: return false;
  }
}

// Bit k of a 32-bit field; none beyond it.
uint32_t bit(int64_t k) { return k >= 0 && k < 32 ? 1u << k : 0; }

// Bit k set when block first + k (k below count) is marked touched. The
// counts are the debugger's words: a block number beyond 32 bits is none.
uint32_t touchedMask(uint64_t bi, int64_t first, int64_t count) {
  uint32_t mask = 0;
  for (int64_t k = 0; k < count && k < 32 && first + k <= INT32_MAX; ++k)
    if (first + k >= 0 && block_touched(bi, static_cast<int32_t>(first + k))) mask |= 1u << k;
  return mask;
}

}  // namespace

const uint32_t h7f_unlock_values[7] = {
    0xA1A11111u, 0xC3C33333u,  // shadow row: LMLR, SLMLR
    0xA1A11111u, 0xC3C33333u,  // low space
    0xA1A11111u, 0xC3C33333u,  // mid space
    0xB2B22222u,               // high space: HLR
};

h7f_block_bits h7f_block_position(const int32_t *a, int32_t block) {
  int64_t b = block, low = a[H7F_ARCH_LOW], mid = a[H7F_ARCH_MID], high = a[H7F_ARCH_HIGH];
  h7f_block_bits bits = {0, 0, 0};
  if (b >= 0 && b < low)
    bits.low = bit(b);
  else if (b >= low && b < low + mid)
    bits.mid = bit(b - low);
  else if (b >= low + mid && b < low + mid + high)
    bits.high = bit(b - low - mid);
  return bits;
}

void h7f_setup_bank(uint64_t bi, flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  uint64_t ti = get_ti(bi);
  int32_t a[H7F_ARCH_WORDS];
  if (!h7f_read_arch_info(bi, a)) {
    flash_set_error(e, FLASH_EINFO_ERROR, "The debugger did not send the bank's driver data");
    return;
  }
  uint32_t regs = static_cast<uint32_t>(a[H7F_ARCH_REGS]);
  uint32_t mcr = static_cast<uint32_t>(target_read(ti, regs, 32, nullptr));
  if (mcr & kStop) {
    mcr &= ~kStop;
    target_write(ti, regs, 32, mcr, e);
    if (record.failed()) return;
  }
  h7f_param_block params;
  h7f_fill_param_block(bi, &params);
  uint32_t result = h7f_run_init_agent(ti, kH7fInitGap, params.words, kH7fParamBytes, h7f_init_agent_stop, e);
  if (record.failed()) return;
  switch (result) {
    case kInitRwe: target_write(ti, regs, 32, mcr | kRwe, e); break;  // writing 1 clears the flag
    case kInitEer: target_write(ti, regs, 32, mcr | kEer, e); break;
    case kInitUnsupported:
      flash_set_error(e, FLASH_EINFO_ERROR, "No library support for this flash module");
      return;
    case kInitStopped:
      flash_set_error(e, FLASH_EINFO_ERROR, "The flash module is disabled");
      return;
    default: break;
  }
  if (record.failed()) return;

  uint32_t p = static_cast<uint32_t>(get_agent_start_addr(ti)) + kInitParams;
  a[H7F_ARCH_MAIN_BYTES] = static_cast<int32_t>(target_read(ti, p + 4 * H7F_PARAM_MAIN_BYTES, 32, nullptr));
  a[H7F_ARCH_LOW] = static_cast<int32_t>(target_read(ti, p + 4 * H7F_PARAM_LOW, 32, nullptr));
  a[H7F_ARCH_MID] = static_cast<int32_t>(target_read(ti, p + 4 * H7F_PARAM_MID, 32, nullptr));
  a[H7F_ARCH_HIGH] = static_cast<int32_t>(target_read(ti, p + 4 * H7F_PARAM_HIGH, 32, nullptr));
  set_arch_info(bi, a, H7F_ARCH_WORDS);
  mark_bank_setup(bi);
}

uint32_t h7f_get_lock_bits(uint64_t bi, int32_t space) {
  LockField f;
  if (!lockField(space, &f)) return 0;
  uint64_t ti = get_ti(bi);
  int32_t a[H7F_ARCH_WORDS];
  h7f_read_arch_info(bi, a);
  uint32_t v = static_cast<uint32_t>(target_read(ti, static_cast<uint32_t>(a[H7F_ARCH_REGS]) + f.offset, 32, nullptr));
  return (v >> f.shift) & f.mask;
}

uint32_t h7f_touched_low_mask(uint64_t bi) {
  int32_t a[H7F_ARCH_WORDS];
  h7f_read_arch_info(bi, a);
  return touchedMask(bi, 0, a[H7F_ARCH_LOW]);
}

uint32_t h7f_touched_mid_mask(uint64_t bi) {
  int32_t a[H7F_ARCH_WORDS];
  h7f_read_arch_info(bi, a);
  return touchedMask(bi, a[H7F_ARCH_LOW], a[H7F_ARCH_MID]);
}

uint32_t h7f_touched_high_mask(uint64_t bi) {
  int32_t a[H7F_ARCH_WORDS];
  h7f_read_arch_info(bi, a);
  return touchedMask(bi, int64_t{a[H7F_ARCH_LOW]} + a[H7F_ARCH_MID], a[H7F_ARCH_HIGH]);
}

void h7f_unlock_space(uint64_t bi, const uint32_t *params, uint32_t param_bytes, int32_t space, int32_t block,
                      uint32_t low_bit, uint32_t mid_bit, uint32_t high_bit, flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  uint64_t ti = get_ti(bi);
  uint32_t bits = h7f_get_lock_bits(bi, space);
  uint32_t mine = space == 2 || space == 3 ? low_bit : space == 4 || space == 5 ? mid_bit : space == 6 ? high_bit : 0;
  if ((bits & mine) == 0) return;
  if (!unlock_blocks_enabled(bi)) {
    flash_set_error(e, FLASH_EINFO_LOCKED, "Block %d locked", block);
    return;
  }
  uint32_t touched = space <= 3 ? h7f_touched_low_mask(bi) : space <= 5 ? h7f_touched_mid_mask(bi)
                                                                         : h7f_touched_high_mask(bi);
  // The block asked for is unlocked whether or not the host marked it
  // touched: leaving it locked would only make the erase or program fail.
  uint32_t keep = bits & ~(touched | mine);
  uint32_t result = h7f_run_lock_agent(ti, params, param_bytes, static_cast<uint32_t>(space), keep,
                                       h7f_unlock_values[space], e);
  if (!record.failed() && result == 0xB00) flash_set_error(e, FLASH_EINFO_ERROR, "Incorrect unlock password");
}

void h7f_unlock_block(uint64_t bi, int32_t block, const uint32_t *params, uint32_t param_bytes, flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  int32_t a[H7F_ARCH_WORDS];
  h7f_read_arch_info(bi, a);
  h7f_block_bits b = h7f_block_position(a, block);
  int32_t primary = b.low ? 2 : b.mid ? 4 : 6;
  h7f_unlock_space(bi, params, param_bytes, primary, block, b.low, b.mid, b.high, e);
  if (record.failed()) return;
  if (b.low || b.mid) h7f_unlock_space(bi, params, param_bytes, primary + 1, block, b.low, b.mid, b.high, e);
}
