// The H7F agent runner, its parameter block and the four agent wrappers.
#include "services/flash/h7f_agent_runner.h"

#include <cstring>

#include "services/flash/agents/h7f_agent_images.h"
#include "services/flash/flash_record.h"

namespace {

constexpr int32_t kAgentTimeoutMs = 5000;
constexpr uint32_t kLinkageBytes = 16;       // between SP and the parameter block
constexpr uint32_t kShadowRowEnd = 0x01000000u;
// Together with kHighestCode this accepts bits 0 to 5 and 8 to 11 up to 0xB00 inclusive: 0xA3F
// passes, 0x040 fails on its bit, 0xB01 fails on the limit. 0xB00 must stay accepted, since
// h7f_unlock_space reads it as a wrong unlock password.
constexpr uint32_t kValidCodeBits = 0x00000F3Fu;
constexpr uint32_t kHighestCode = 0xB00;
constexpr uint32_t kNoRoutine = 0xFFFFFFFFu;  // R7/R8: no routine to call while waiting

constexpr uint32_t kLockGap = 16, kEraseGap = 32, kProgramGap = 48;

}  // namespace

bool h7f_read_arch_info(uint64_t bi, int32_t words[H7F_ARCH_WORDS]) {
  // The array parameter is really a pointer, so sizeof(words) would clear only a pointer's worth;
  // the size is therefore spelled out.
  std::memset(words, 0, sizeof(int32_t) * H7F_ARCH_WORDS);
  return get_arch_info(bi, words, H7F_ARCH_WORDS);
}

void h7f_fill_param_block(uint64_t bi, h7f_param_block *out) {
  int32_t a[H7F_ARCH_WORDS];
  h7f_read_arch_info(bi, a);
  uint32_t *w = out->words;
  w[H7F_PARAM_REGS] = static_cast<uint32_t>(a[H7F_ARCH_REGS]);
  w[H7F_PARAM_MAIN_BASE] = static_cast<uint32_t>(get_base_address(bi));
  w[H7F_PARAM_MAIN_BYTES] = static_cast<uint32_t>(a[H7F_ARCH_MAIN_BYTES]);
  w[H7F_PARAM_SHADOW_BASE] = static_cast<uint32_t>(a[H7F_ARCH_SHADOW]);
  // A shadow row starting at 0x00FFC000 gives 0x4000 bytes.
  w[H7F_PARAM_SHADOW_BYTES] = kShadowRowEnd - static_cast<uint32_t>(a[H7F_ARCH_SHADOW]);
  w[H7F_PARAM_LOW] = static_cast<uint32_t>(a[H7F_ARCH_LOW]);
  w[H7F_PARAM_MID] = static_cast<uint32_t>(a[H7F_ARCH_MID]);
  w[H7F_PARAM_HIGH] = static_cast<uint32_t>(a[H7F_ARCH_HIGH]);
  w[H7F_PARAM_REV] = static_cast<uint32_t>(a[H7F_ARCH_REV]);
  w[H7F_PARAM_STOP] = 1;
}

// Returns 0 both for a failed run and for an agent that returned 0, so callers tell them apart by
// the error record, as h7f_setup_bank does before it looks at the result.
uint32_t run_h7f_agent(uint64_t ti, const uint32_t *image, uint32_t image_bytes, uint32_t gap, const uint32_t *params,
                       uint32_t param_bytes, uint32_t r4, uint32_t r5, uint32_t r6, uint32_t r7, uint32_t r8,
                       uint32_t stop_offset, flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  uint64_t s = get_agent_start_addr(ti);
  uint32_t s32 = static_cast<uint32_t>(s);
  // With a 304-byte image, a gap of 16 and S = 0x40000000, SP is 0x40000140 and P is 0x40000150.
  // h7f_setup_bank reads the block back at S + 336, so a layout change here must be matched there.
  uint32_t sp = s32 + image_bytes + gap;
  uint32_t p = sp + kLinkageBytes;

  // Nothing goes into target RAM the debugger did not reserve for agents.
  int32_t ram = get_target_ram_bytes(ti);
  // For that image and the ten-word block the need is 336 + 40 = 376 bytes. A negative RAM size
  // counts as none.
  if ((p + param_bytes) - s32 > static_cast<uint32_t>(ram > 0 ? ram : 0)) {
    flash_set_error(e, FLASH_EINFO_ERROR, "Not enough RAM for target agent");
    return 0;
  }
  // Lengths are passed as word counts, so both byte counts must be multiples of 4 or the tail is
  // not written.
  target_writearray32(ti, s, image, static_cast<int32_t>(image_bytes / 4), 1, 1, e);
  if (record.failed()) return 0;
  target_writearray32(ti, p, params, static_cast<int32_t>(param_bytes / 4), 0, 1, e);
  if (record.failed()) return 0;

  const struct {
    const char *name;
    uint32_t value;
    uint8_t is_addr;
  } regs[] = {{"R3", p, 1}, {"R4", r4, 0}, {"R5", r5, 0}, {"R6", r6, 0}, {"R7", r7, 0}, {"R8", r8, 0}, {"SP", sp, 1}};
  for (const auto &r : regs) {
    target_regwrite(ti, r.name, r.value, r.is_addr, e);
    if (record.failed()) return 0;
  }

  // Built from the 64-bit start, because the PC is later compared with it at full width.
  uint64_t stop = s + stop_offset;
  int32_t id = target_set_bp(ti, stop, 32, e);
  if (record.failed()) return 0;
  flash_agent run = {};
  run.start_addr = s;
  run.finish_addr = stop;
  run.agent_size = static_cast<int32_t>(image_bytes);
  run.safe_begin = s;
  run.safe_length = static_cast<int32_t>(image_bytes);
  run.timeout_ms = kAgentTimeoutMs;
  target_run(ti, &run, e);
  // Done before the error check so that a failed run does not leave the breakpoint set.
  target_clear_bp(ti, id);
  if (record.failed()) return 0;

  // The read comes first in the condition, so a failed PC read keeps its own error instead of
  // being reported as an exception.
  if (target_regread(ti, "PC", e) != stop && !record.failed()) {
    flash_set_error(e, FLASH_EINFO_ERROR, "The target agent encountered a hardware exception");
    return 0;
  }
  if (record.failed()) return 0;
  uint32_t code = static_cast<uint32_t>(target_regread(ti, "R3", e));
  if (record.failed()) return 0;
  if ((code & ~kValidCodeBits) != 0 || code > kHighestCode) {
    flash_set_error(e, FLASH_EINFO_ERROR, "The target agent returned an invalid error code");
    return 0;
  }
  return code;
}

uint32_t h7f_run_init_agent(uint64_t ti, uint32_t gap, const uint32_t *params, uint32_t param_bytes,
                            uint32_t stop_offset, flash_einfo *einfo) {
  return run_h7f_agent(ti, h7f_init_agent, h7f_init_agent_bytes, gap, params, param_bytes, 0, 0, 0, 0, 0, stop_offset,
                       einfo);
}

// bits is the mask left locked, not the one to release: h7f_unlock_space passes the current bits
// minus the touched and requested blocks.
uint32_t h7f_run_lock_agent(uint64_t ti, const uint32_t *params, uint32_t param_bytes, uint32_t space,
                            uint32_t bits, uint32_t unlock_value, flash_einfo *einfo) {
  return run_h7f_agent(ti, h7f_lock_agent, h7f_lock_agent_bytes, kLockGap, params, param_bytes, space, bits,
                       unlock_value, 0, 0, h7f_lock_agent_stop, einfo);
}

// The three block masks travel in R5 to R7, which leaves R8 for the no-routine value; the program
// agent takes it in R7.
uint32_t h7f_run_erase_agent(uint64_t ti, const uint32_t *params, uint32_t param_bytes, uint32_t low_bits,
                             uint32_t mid_bits, uint32_t high_bits, flash_einfo *einfo) {
  return run_h7f_agent(ti, h7f_erase_agent, h7f_erase_agent_bytes, kEraseGap, params, param_bytes, 0, low_bits,
                       mid_bits, high_bits, kNoRoutine, h7f_erase_agent_stop, einfo);
}

// The runner downloads only the image and the parameter block, so the data to program must already
// be in place at source.
uint32_t h7f_run_program_agent(uint64_t ti, const uint32_t *params, uint32_t param_bytes, uint32_t destination,
                               uint32_t byte_count, uint32_t source, flash_einfo *einfo) {
  return run_h7f_agent(ti, h7f_program_agent, h7f_program_agent_bytes, kProgramGap, params, param_bytes, destination,
                       byte_count, source, kNoRoutine, 0, h7f_program_agent_stop, einfo);
}
