// Number parsing, hex encoding and byte order.
//
// gen_strtoll/gen_strtoull are the system's own conversions (their white
// space includes backspace, "0x" with no hex digit converts nothing);
// gen_strtoul follows the standard library's rules for a 32-bit unsigned
// long. end may be NULL; errno is set (EINVAL, ERANGE) but never cleared.
// Hex text puts the low nibble of each byte first. Returned buffers come
// from gen_calloc_hook and are released by the caller through gen_free_hook.
#pragma once

#include <cstdint>

// ---- Conversions ----------------------------------------------------------------
int64_t gen_strtoll(const char *text, char **end, int base);    // NULL text is fatal
uint64_t gen_strtoull(const char *text, char **end, int base);  // NULL text is fatal
uint32_t gen_strtoul(const char *text, char **end, int base);   // NULL text: 0, end NULL
int32_t gen_strtoi(const char *text, char **end, int base);     // gen_strtoul's bits, signed
int64_t gen_llabs(int64_t value);  // the most negative value comes back unchanged

// ---- Hex ------------------------------------------------------------------------
// 2 x length characters, low nibble digit first; NULL for NULL data.
char *gen_hex_encode(const void *data, int length);
int gen_hex_digit_value(int c);  // 0..15, or -1
// New buffer of strlen(text) / 2 bytes (an odd last character is ignored) and
// that count in *count; NULL for an empty text or one holding a non-hex
// character, and then *count is 0.
unsigned char *gen_hex_decode(const char *text, int *count);

// ---- Byte order -------------------------------------------------------------------
int gen_store_u32(uint32_t value, void *destination, bool big_endian);  // 1, or 0 for NULL
int gen_load_u32(const void *source, uint32_t *value, bool big_endian); // 1, or 0 for NULL
// Reverses the bytes of every unit in place: 1, or 0 (reported at level
// error, buffer unchanged) for a NULL buffer or a unit that does not divide
// the size.
int gen_switch_endian(void *buffer, uint64_t size, uint64_t unit);
uint32_t gen_bswap16(uint32_t value);  // two low bytes exchanged, upper half cleared
uint32_t gen_bswap32(uint32_t value);
uint64_t gen_bswap64(uint64_t value);
