// The composite field types of the FlashDriver protocol and their family of
// operations: clear, free, trace text, text encoder and text decoder.
//
// Encoders and decoders handle the inside of a record: the caller writes
// beginAsciiRecord(name) before an encoder and endAsciiRecord after it, and
// reads with enterAsciiRecord / leaveAsciiRecord around a decoder.
//
// Ownership: decoded arrays and texts belong to whoever decoded them and are
// released with the matching free operation. All of their storage comes from
// gen_calloc_hook and goes back through gen_free_hook, whoever allocated it
// (decoder, driver operation or flat API), so that one heap is always paired
// with itself even when the hooks are replaced.
#pragma once

#include <cstdint>

#include "services/flash/gadr.h"

class ByteBuffer;
class STPLog;
class STPMessage;

// Counted arrays: count elements at data (NULL when count is 0).
struct FlashDriver_bytes {
  int32_t count;
  uint8_t *data;
};

struct FlashDriver_int16s {
  int32_t count;
  uint16_t *data;  // written as unsigned values
};

struct FlashDriver_int32s {
  int32_t count;
  int32_t *data;
};

// Error information; ids as the driver's error record (0 none, -1 error with
// text, 2 block locked, 4 internal assertion, 5 unimplemented).
struct FlashDriver_einfo {
  int32_t id;
  char *str;  // owned text or NULL
};

enum : int32_t {
  FLASH_EINFO_NONE = 0,
  FLASH_EINFO_ERROR = -1,
  FLASH_EINFO_LOCKED = 2,
  FLASH_EINFO_ASSERTION = 4,
  FLASH_EINFO_UNIMPLEMENTED = 5,
};

// The run description of "target_run".
struct FlashDriver_agent {
  gadr_t start_addr;             // where the agent's code starts and execution begins
  gadr_t finish_addr;            // the agent's stop word (breakpoint set by the runner)
  int32_t agent_size;            // bytes of agent code
  gadr_t safe_begin;             // start of the run's safe area
  int32_t safe_length;           // its length in bytes
  int32_t wait_cycle_begin_off;  // passed to the host unchanged
  int32_t wait_cycle_size;       // passed to the host unchanged
  int32_t timeout_ms;            // time limit of the run
};

void FlashDriver_bytes_clear(FlashDriver_bytes *v);
void FlashDriver_bytes_free(FlashDriver_bytes *v);
void FlashDriver_bytes_print(STPLog *log, const FlashDriver_bytes *v);
void FlashDriver_bytes_encode(STPMessage *message, const FlashDriver_bytes *v);
void FlashDriver_bytes_decode(STPMessage *received, FlashDriver_bytes *v);

void FlashDriver_int16s_clear(FlashDriver_int16s *v);
void FlashDriver_int16s_free(FlashDriver_int16s *v);
void FlashDriver_int16s_print(STPLog *log, const FlashDriver_int16s *v);
void FlashDriver_int16s_encode(STPMessage *message, const FlashDriver_int16s *v);
void FlashDriver_int16s_decode(STPMessage *received, FlashDriver_int16s *v);

void FlashDriver_int32s_clear(FlashDriver_int32s *v);
void FlashDriver_int32s_free(FlashDriver_int32s *v);
void FlashDriver_int32s_print(STPLog *log, const FlashDriver_int32s *v);
void FlashDriver_int32s_encode(STPMessage *message, const FlashDriver_int32s *v);
void FlashDriver_int32s_decode(STPMessage *received, FlashDriver_int32s *v);

void FlashDriver_einfo_clear(FlashDriver_einfo *v);
void FlashDriver_einfo_free(FlashDriver_einfo *v);
void FlashDriver_einfo_print(STPLog *log, const FlashDriver_einfo *v);
void FlashDriver_einfo_encode(STPMessage *message, const FlashDriver_einfo *v);
void FlashDriver_einfo_decode(STPMessage *received, FlashDriver_einfo *v);

// Clears the five numbers and keeps the addresses.
void FlashDriver_agent_clear(FlashDriver_agent *v);
void FlashDriver_agent_print(STPLog *log, const FlashDriver_agent *v);
void FlashDriver_agent_encode(STPMessage *message, const FlashDriver_agent *v);
void FlashDriver_agent_decode(STPMessage *received, FlashDriver_agent *v);

// An address field: one bare 64-bit number (high word, then low word) in
// text bodies, two words (low, then high) in binary ones; traced as sixteen
// hex digits, high word first.
void FlashDriver_address_print(STPLog *log, const gadr_t *a);
void FlashDriver_address_printValue(STPLog *log, uint32_t high, uint32_t low);
void FlashDriver_address_encode(STPMessage *message, const gadr_t *a);
void FlashDriver_address_decode(STPMessage *received, gadr_t *a);
void FlashDriver_address_writeWords(ByteBuffer *buffer, uint32_t first, uint32_t second);
void FlashDriver_address_encodeBinary(ByteBuffer *buffer, const gadr_t *a);
void FlashDriver_address_decodeBinary(ByteBuffer *buffer, gadr_t *a);
void FlashDriver_words_print(STPLog *log, uint32_t first, uint32_t second);
