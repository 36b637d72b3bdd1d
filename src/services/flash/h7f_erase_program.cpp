// H7F erase and program: set-up on first use, unlocking, the erase and
// program agents and the mapping of their results to the host's messages.
#include "services/flash/flash_record.h"
#include "services/flash/h7f_agent_runner.h"
#include "services/flash/h7f_bank.h"
#include "services/flash/h7f_driver.h"

namespace {

constexpr uint32_t kNoRevisionSupport = 0x10, kMisaligned = 0x100, kNotInFlash = 0x200, kBusy = 0x300,
                   kProgramFailed = 0x400, kEraseFailed = 0x500;

// A result the agent should not give for this operation is a failure all
// the same: only 0 means the flash holds what was asked for.
void unexpectedResult(flash_einfo *e, uint32_t result) {
  flash_set_error(e, FLASH_EINFO_ERROR, "The target agent returned error code 0x%X", result);
}

}  // namespace

void h7f_erase_block(uint64_t bi, int32_t block, flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  if (!is_bank_setup(bi)) h7f_setup_bank(bi, e);
  if (record.failed()) return;
  uint64_t ti = get_ti(bi);
  h7f_param_block params;
  h7f_fill_param_block(bi, &params);
  h7f_unlock_block(bi, block, params.words, kH7fParamBytes, e);
  if (record.failed()) return;
  int32_t a[H7F_ARCH_WORDS];
  h7f_read_arch_info(bi, a);
  h7f_block_bits b = h7f_block_position(a, block);
  // The erase agent answers 0 for an empty selection: a block the bank does
  // not have would otherwise be reported erased.
  if (!b.low && !b.mid && !b.high) {
    flash_set_error(e, FLASH_EINFO_ERROR, "Block %d is not in the flash array", block);
    return;
  }
  uint32_t result = h7f_run_erase_agent(ti, params.words, kH7fParamBytes, b.low, b.mid, b.high, e);
  if (record.failed()) return;
  switch (result) {
    case 0: break;
    case kNoRevisionSupport: flash_set_error(e, FLASH_EINFO_ERROR, "No support for this flash revision"); break;
    case kBusy: flash_set_error(e, FLASH_EINFO_ERROR, "Flash module busy"); break;
    case kEraseFailed: flash_set_error(e, FLASH_EINFO_ERROR, "Flash module unavailable or low voltage"); break;
    default: unexpectedResult(e, result); break;
  }
}

void h7f_program(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end, uint64_t flash_start,
                 flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  uint64_t ti = get_ti(bi);
  if (!is_bank_setup(bi)) h7f_setup_bank(bi, e);
  if (record.failed()) return;
  h7f_param_block params;
  h7f_fill_param_block(bi, &params);
  h7f_unlock_block(bi, block, params.words, kH7fParamBytes, e);
  if (record.failed()) return;
  uint32_t source = static_cast<uint32_t>(buf_start);
  uint32_t count = static_cast<uint32_t>(buf_end) - source;
  uint32_t result = h7f_run_program_agent(ti, params.words, kH7fParamBytes, static_cast<uint32_t>(flash_start),
                                          count, source, e);
  if (record.failed()) return;
  switch (result) {
    case 0: break;
    case kMisaligned:
      flash_set_error(e, FLASH_EINFO_ERROR,
                      "Area to be programmed is not aligned: flash address and length must be multiples of 8, "
                      "the buffer address a multiple of 4");
      break;
    case kNotInFlash: flash_set_error(e, FLASH_EINFO_ERROR, "Area to be programmed is not in flash memory"); break;
    case kBusy: flash_set_error(e, FLASH_EINFO_ERROR, "Flash module busy"); break;
    case kProgramFailed: flash_set_error(e, FLASH_EINFO_ERROR, "Flash module unavailable or low voltage"); break;
    default: unexpectedResult(e, result); break;
  }
}
