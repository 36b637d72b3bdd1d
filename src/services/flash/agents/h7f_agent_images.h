// The target agents the flash service downloads, as arrays of 16- or 32-bit
// units in the order of the image: the host stores each unit in the
// target's byte order. The arrays are generated at build time from the
// assembly sources beside this header; the sizes here are the contract the
// build checks them against.
#pragma once

#include <cstdint>

// H7F agents: classic PowerPC, 32-bit words. Each image ends with the stop
// word 0 at its stop offset, the return 0x4E800020 and a 12-byte tag.
constexpr uint32_t h7f_init_agent_bytes = 304;
constexpr uint32_t h7f_init_agent_stop = 284;
constexpr uint32_t h7f_lock_agent_bytes = 256;
constexpr uint32_t h7f_lock_agent_stop = 236;
constexpr uint32_t h7f_erase_agent_bytes = 388;
constexpr uint32_t h7f_erase_agent_stop = 368;
constexpr uint32_t h7f_program_agent_bytes = 576;
constexpr uint32_t h7f_program_agent_stop = 556;

extern const uint32_t h7f_init_agent[h7f_init_agent_bytes / 4];
extern const uint32_t h7f_lock_agent[h7f_lock_agent_bytes / 4];
extern const uint32_t h7f_erase_agent[h7f_erase_agent_bytes / 4];
extern const uint32_t h7f_program_agent[h7f_program_agent_bytes / 4];

// Block CRC agents. The plain array is the image for little-endian targets
// (and the only one where the byte order makes no difference); the "_be"
// array is the variant for big-endian targets. The stop is the last
// instruction of each image.
constexpr uint32_t flash_crc_agent_ppc_bytes = 120;         // 32-bit words
constexpr uint32_t flash_crc_agent_ppc_be_bytes = 120;
constexpr uint32_t flash_crc_agent_mips_bytes = 144;        // 32-bit words
constexpr uint32_t flash_crc_agent_mips_be_bytes = 144;
constexpr uint32_t flash_crc_agent_coldfire_bytes = 44;     // 16-bit units
constexpr uint32_t flash_crc_agent_thumb_bytes = 38;        // 16-bit units
constexpr uint32_t flash_crc_agent_thumb_be_bytes = 38;
constexpr uint32_t flash_crc_agent_thumb_byte_bytes = 22;   // 16-bit units
constexpr uint32_t flash_crc_agent_bfin_bytes = 52;         // 16-bit units
constexpr uint32_t flash_crc_agent_bfin_be_bytes = 52;
constexpr uint32_t flash_crc_agent_a64_bytes = 60;          // 32-bit words

extern const uint32_t flash_crc_agent_ppc[flash_crc_agent_ppc_bytes / 4];
extern const uint32_t flash_crc_agent_ppc_be[flash_crc_agent_ppc_be_bytes / 4];
extern const uint32_t flash_crc_agent_mips[flash_crc_agent_mips_bytes / 4];
extern const uint32_t flash_crc_agent_mips_be[flash_crc_agent_mips_be_bytes / 4];
extern const uint16_t flash_crc_agent_coldfire[flash_crc_agent_coldfire_bytes / 2];
extern const uint16_t flash_crc_agent_thumb[flash_crc_agent_thumb_bytes / 2];
extern const uint16_t flash_crc_agent_thumb_be[flash_crc_agent_thumb_be_bytes / 2];
extern const uint16_t flash_crc_agent_thumb_byte[flash_crc_agent_thumb_byte_bytes / 2];
extern const uint32_t flash_crc_agent_a64[flash_crc_agent_a64_bytes / 4];

// The Blackfin agent needs an assembler that Debian does not ship; without
// it (H7F_HAVE_BFIN_CRC_AGENT 0) Blackfin targets have no CRC agent.
#if H7F_HAVE_BFIN_CRC_AGENT
extern const uint16_t flash_crc_agent_bfin[flash_crc_agent_bfin_bytes / 2];
extern const uint16_t flash_crc_agent_bfin_be[flash_crc_agent_bfin_be_bytes / 2];
#endif
