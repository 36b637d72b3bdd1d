// MD5 message digest (RFC 1321) as four plain functions over a context.
//
// MD5Init, then MD5Update any number of times (each call at most
// 4294967295 bytes), then MD5Final, which writes the 16 digest bytes and
// zeroes the whole context: it must be initialised again before reuse. No
// allocation; the context is the caller's. MD5 is not collision resistant:
// it identifies data, it does not protect it.
#pragma once

#include <cstdint>

struct MD5Context {
  uint32_t state[4];  // chaining words A, B, C, D
  uint32_t count[2];  // bits hashed so far (modulo 2^64), low word first
  uint8_t block[64];  // the block being filled
};

void MD5Init(MD5Context *context);
void MD5Update(MD5Context *context, const void *data, uint32_t length);
void MD5Final(uint8_t digest[16], MD5Context *context);
// One compression step over a block whose words are read little-endian.
void MD5Transform(uint32_t state[4], const uint32_t block[16]);
