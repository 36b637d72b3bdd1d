// Hexadecimal digits as the message texts write them: lower case, no
// leading zeros.
#pragma once

#include <cstdint>

// Writes the digits of v backwards so that they end just before `end`;
// returns the first digit ("0" for 0).
inline char *stpHexDigits(uint64_t v, char *end) {
  do {
    *--end = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  return end;
}
