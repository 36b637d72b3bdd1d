/*
 * Looks up and checks rows in message tables supplied by the caller, keeping no state. The name
 * lookup measures its text and calls the counted one, a linear scan that needs no sorting.
 */
#include "shared/stp_transport/stp_msgtable.h"

#include <cstring>

int32_t stpFindRow(const STPMessageEntry *rows, int32_t count, const char *text, int32_t length) {
  if (!rows || !text || length < 1) return -1;
  for (int32_t i = 0; i < count; ++i) {
    const char *name = rows[i].name;
    // Looking at n + 1 bytes at most is enough to reject a longer name: for the text "ab", the row
    // "abc" measures 3 and does not match.
    size_t n = static_cast<size_t>(length);
    if (name && strnlen(name, n + 1) == n && std::memcmp(name, text, n) == 0) return i;
  }
  return -1;
}

int32_t stpFindRowByName(const STPMessageEntry *rows, int32_t count, const char *name) {
  if (!name || !*name) return -1;
  return stpFindRow(rows, count, name, static_cast<int32_t>(std::strlen(name)));
}

bool stpTableIsGenerated(const STPMessageEntry *rows, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!rows[i].name || rows[i].id != i) return false;
    if (i > 0 && std::strcmp(rows[i - 1].name, rows[i].name) >= 0) return false;
  }
  return true;
}
