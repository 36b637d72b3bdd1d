// Message tables of the protocol ends: one row per message, every table
// sorted by name in byte order (strcmp) with the row index as the id of a
// generated table. Negotiation merges the sorted tables of both ends.
//
// A schema lists a message's fields as "name:type " items, request fields
// before a "|" item and reply fields after it. Types: %num% (32-bit), %lnum%
// (64-bit), %str% (string), %u1% %u4% %u8% (unsigned, binary bodies), %fn%
// (file name, made absolute by the sender), {} (target address), braces
// around items (record), *(n)[T] (array of T counted by field n),
// %dar%(n, %u4%) (counted array of 32-bit values, one binary field).
// Schemas are data for the peer and for people; no code parses them.
#pragma once

#include <cstdint>

struct STPMessageEntry {
  const char *name;    // message name; also the first word of a text or command body
  const char *schema;  // field list; NULL in rows made from a peer's announcement
  int32_t id;          // receive table: own index; send table: the peer's id, -1 when not served
  uint32_t flags;      // STPRowFlags
};

// Row flags; where they overlap the header flags they have the same values.
enum STPRowFlags : uint32_t {
  STP_ROW_CALL = 0x01,           // expects a reply (needs the receive direction too)
  STP_ROW_ONE_WAY = 0x02,        // no reply
  STP_ROW_NON_REENTRANT = 0x04,  // OR-ed into a received header before delivery
  STP_ROW_ANY_TIME = 0x10,       // OR-ed into a received header before delivery
  STP_ROW_FOREGROUND = 0x80,     // bring a window forward before handling
  STP_ROW_NO_TRACE = 0x100,      // no SEND or FAILED trace record
};

// Lookups over a table in row order. Exact-length name matches only.
// The index of the first row named exactly by the first length characters
// of text; -1 for a length below 1 or no match.
int32_t stpFindRow(const STPMessageEntry *rows, int32_t count, const char *text, int32_t length);
// The same for a NUL-terminated name; -1 for NULL or "".
int32_t stpFindRowByName(const STPMessageEntry *rows, int32_t count, const char *name);
// Whether the names rise strictly in byte order and each id is its row index.
bool stpTableIsGenerated(const STPMessageEntry *rows, int32_t count);
