// The H7F driver routines behind the operations of H7FFlash_Server. Each
// runs while its server is the current one (flash_current_server) and
// reaches the target only through the flat driver API. Routines that take
// an error record report into it only; with NULL they report nothing, but
// stop at the first failure all the same (flash_record.h).
#pragma once

#include <cstdint>

struct flash_einfo;

// ---- Answers that need no target (h7f_driver_info.cpp) ------------------------------
constexpr int32_t kH7fDetectRank = 40;
constexpr int32_t kH7fFlashType = 2;
// Bytes of target RAM the H7F agents need from the agent start address.
constexpr int32_t kH7fAgentRamBytes = 680;

// Whether the bank's driver data is usable: always; writes no message.
bool h7f_driver_valid(uint64_t bi, char *message, const int32_t *arch_info);
int32_t h7f_flash_type();
int32_t h7f_agent_size(uint64_t bi);

// The same check of a matched chip database entry: always true.
bool h7f_entry_valid(uint64_t bi, char *message, const int32_t *arch_info);

// ---- Work on the target ---------------------------------------------------------------
// Detects the flash module at the low 32 bits of base.
bool h7f_detect(uint32_t base, uint64_t bi, bool *algorithms_selected, bool *geometry_selected);
// Looks the bank's chip up in the chip database; may change both selections.
void h7f_find_chip_in_db(uint64_t ti, int32_t bank, bool *algorithms_selected, bool *geometry_selected,
                         const char *userdir, const char *sitedir, const char *sitedefaultdir);
// Erases one block (synchronously), setting the bank up on first use and
// unlocking the block first.
void h7f_erase_block(uint64_t bi, int32_t block, flash_einfo *e);
// Programs [buf_start, buf_end) of target RAM at flash_start (low 32 bits of
// each); block is the block whose lock bits are cleared.
void h7f_program(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end, uint64_t flash_start,
                 flash_einfo *e);
// The CRC-32 of one block, by a CRC agent on the target or by reading the
// block back; 0 after a failure (flash_block_crc.h).
uint32_t flash_block_crc(uint64_t bi, int32_t block, flash_einfo *e);
