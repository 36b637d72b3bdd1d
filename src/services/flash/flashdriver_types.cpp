// The FlashDriver field types: counted arrays, error information, the agent
// run description and the address field.
#include "services/flash/flashdriver_types.h"

#include <type_traits>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_bytebuffer.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// The three array types differ only in their element width.
template <class A>
void arrayClear(A *v) {
  // Only overwrites the fields and releases nothing, so a record that still owns storage must go
  // through arrayFree first or that storage is lost.
  v->count = 0;
  v->data = nullptr;
}

// Releases the elements but leaves count and data as they were. The record must be cleared or
// decoded again before its next use, since a second free would hand the same pointer to the hook.
template <class A>
void arrayFree(A *v) {
  if (v->data) gen_free_hook(v->data);
}

template <class A>
void arrayPrint(STPLog *log, const A *v) {
  log->append("{count:");
  log->appendHex32(static_cast<uint32_t>(v->count), false);
  log->append(" data:");
  // The cast to 32 bits extends the sign of a signed element: a 16-bit -1 is logged as ffffffff,
  // although arrayEncode sends it as 65535. A null data pointer prints the count and no elements.
  for (int32_t i = 0; i < v->count && v->data; ++i) log->appendHex32(static_cast<uint32_t>(v->data[i]), true);
  log->append("}");
}

template <class A>
void arrayEncode(STPMessage *m, const A *v) {
  // A null pointer or a negative count is sent as an empty array. Both the count item and the
  // array length come from n, so the two agree in the message.
  int32_t n = v->data && v->count > 0 ? v->count : 0;
  m->putAsciiInt("count", static_cast<uint32_t>(n));
  m->beginAsciiArray("data", n);
  using E = typename std::remove_pointer<decltype(v->data)>::type;
  // Going through the unsigned type of the same width keeps the sign from spreading: a 16-bit -1
  // goes out as 65535, not 4294967295. The cast to E in arrayDecode narrows it back to -1.
  for (int32_t i = 0; i < n; ++i)
    m->putAsciiUInt(static_cast<uint32_t>(static_cast<typename std::make_unsigned<E>::type>(v->data[i])));
  m->endAsciiArray();
}

// The count item is read but not trusted: the record ends up holding the
// elements the array carried, and count says how many. The array reader
// never announces more elements than characters are left, so the storage
// stays within the size of the received text.
template <class A>
void arrayDecode(STPMessage *m, A *v) {
  (void)m->getAsciiInt("count");
  // Holds the reader's outer scope while the array is open; leaveAsciiArray needs it back so that
  // the fields after the array are looked up in the enclosing record.
  const char *saved = nullptr;
  int n = m->enterAsciiArray(&saved, "data");
  using E = typename std::remove_pointer<decltype(v->data)>::type;
  // count doubles as the write index below, so it has to start at 0. If n is 5 but only three
  // elements can be read, count ends at 3 while the storage has room for 5.
  v->count = 0;
  v->data = n > 0 ? static_cast<E *>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(E))) : nullptr;
  while (v->count < n && m->nextAsciiElement()) v->data[v->count++] = static_cast<E>(m->parseAsciiInt());
  m->leaveAsciiArray(saved);
  // An array that yielded no element ends up like a cleared one, with count 0 and null data, so
  // callers meet just one form of empty.
  if (v->count == 0 && v->data) {
    gen_free_hook(v->data);
    v->data = nullptr;
  }
}

// An address record inside the current scope; absent records read as 0.
void addressField(STPMessage *m, const char *name, gadr_t *a) {
  // FlashDriver_address_decode parses a bare number at the current position and knows no field
  // name, so the named record has to be entered first and left again afterwards.
  const char *saved = nullptr;
  m->enterAsciiRecord(&saved, name);
  FlashDriver_address_decode(m, a);
  m->leaveAsciiRecord(saved);
}

// Counterpart of addressField: the address encoder writes a number without a name, and the record
// around it supplies the name.
void addressRecord(STPMessage *m, const char *name, const gadr_t *a) {
  m->beginAsciiRecord(name);
  FlashDriver_address_encode(m, a);
  m->endAsciiRecord();
}

// The text is logged unchanged, so quotes inside it are not escaped.
void printQuoted(STPLog *log, const char *text) {
  log->append("\"");
  log->append(text);
  log->append("\"");
}

}  // namespace

// ---- Arrays --------------------------------------------------------------------

void FlashDriver_bytes_clear(FlashDriver_bytes *v) { arrayClear(v); }
void FlashDriver_bytes_free(FlashDriver_bytes *v) { arrayFree(v); }
void FlashDriver_bytes_print(STPLog *log, const FlashDriver_bytes *v) { arrayPrint(log, v); }
void FlashDriver_bytes_encode(STPMessage *message, const FlashDriver_bytes *v) { arrayEncode(message, v); }
void FlashDriver_bytes_decode(STPMessage *received, FlashDriver_bytes *v) { arrayDecode(received, v); }

void FlashDriver_int16s_clear(FlashDriver_int16s *v) { arrayClear(v); }
void FlashDriver_int16s_free(FlashDriver_int16s *v) { arrayFree(v); }
void FlashDriver_int16s_print(STPLog *log, const FlashDriver_int16s *v) { arrayPrint(log, v); }
void FlashDriver_int16s_encode(STPMessage *message, const FlashDriver_int16s *v) { arrayEncode(message, v); }
void FlashDriver_int16s_decode(STPMessage *received, FlashDriver_int16s *v) { arrayDecode(received, v); }

void FlashDriver_int32s_clear(FlashDriver_int32s *v) { arrayClear(v); }
void FlashDriver_int32s_free(FlashDriver_int32s *v) { arrayFree(v); }
void FlashDriver_int32s_print(STPLog *log, const FlashDriver_int32s *v) { arrayPrint(log, v); }
void FlashDriver_int32s_encode(STPMessage *message, const FlashDriver_int32s *v) { arrayEncode(message, v); }
void FlashDriver_int32s_decode(STPMessage *received, FlashDriver_int32s *v) { arrayDecode(received, v); }

// ---- Error information ---------------------------------------------------------

void FlashDriver_einfo_clear(FlashDriver_einfo *v) {
  v->id = 0;
  v->str = nullptr;
}

// str has to come from the allocation hooks, as the text the dispatcher builds with gen_asprintf
// does; a string literal must not be stored in a record that is freed here. The pointer is left in
// place afterwards.
void FlashDriver_einfo_free(FlashDriver_einfo *v) {
  if (v->str) gen_free_hook(v->str);
}

void FlashDriver_einfo_print(STPLog *log, const FlashDriver_einfo *v) {
  log->append("{id:");
  log->appendHex32(static_cast<uint32_t>(v->id), false);
  log->append(" str:");
  printQuoted(log, v->str);
  log->append("}");
}

void FlashDriver_einfo_encode(STPMessage *message, const FlashDriver_einfo *v) {
  message->putAsciiInt("id", static_cast<uint32_t>(v->id));
  message->putAsciiString("str", v->str);
}

// Overwrites str without freeing the old text, so the record should be clear beforehand. The new
// text belongs to the caller, who releases it with FlashDriver_einfo_free.
void FlashDriver_einfo_decode(STPMessage *received, FlashDriver_einfo *v) {
  v->id = received->getAsciiInt("id");
  v->str = received->getAsciiString("str");
}

// ---- Agent run description -------------------------------------------------------

void FlashDriver_agent_clear(FlashDriver_agent *v) {
  // Presets just the integer fields. start_addr, finish_addr and safe_begin keep the values the
  // caller put there.
  v->agent_size = 0;
  v->safe_length = 0;
  v->wait_cycle_begin_off = 0;
  v->wait_cycle_size = 0;
  v->timeout_ms = 0;
}

void FlashDriver_agent_print(STPLog *log, const FlashDriver_agent *v) {
  log->append("{start_addr:");
  FlashDriver_address_print(log, &v->start_addr);
  log->append(" finish_addr:");
  FlashDriver_address_print(log, &v->finish_addr);
  log->append(" agent_size:");
  log->appendHex32(static_cast<uint32_t>(v->agent_size), false);
  log->append(" safe_begin:");
  FlashDriver_address_print(log, &v->safe_begin);
  log->append(" safe_length:");
  log->appendHex32(static_cast<uint32_t>(v->safe_length), false);
  log->append(" wait_cycle_begin_off:");
  log->appendHex32(static_cast<uint32_t>(v->wait_cycle_begin_off), false);
  log->append(" wait_cycle_size:");
  log->appendHex32(static_cast<uint32_t>(v->wait_cycle_size), false);
  log->append(" timeout_ms:");
  log->appendHex32(static_cast<uint32_t>(v->timeout_ms), false);
  log->append("}");
}

// The names must match those in FlashDriver_agent_decode, and each address is wrapped in its own
// record. The description owns no storage, so it needs no free function.
void FlashDriver_agent_encode(STPMessage *message, const FlashDriver_agent *v) {
  addressRecord(message, "start_addr", &v->start_addr);
  addressRecord(message, "finish_addr", &v->finish_addr);
  message->putAsciiInt("agent_size", static_cast<uint32_t>(v->agent_size));
  addressRecord(message, "safe_begin", &v->safe_begin);
  message->putAsciiInt("safe_length", static_cast<uint32_t>(v->safe_length));
  message->putAsciiInt("wait_cycle_begin_off", static_cast<uint32_t>(v->wait_cycle_begin_off));
  message->putAsciiInt("wait_cycle_size", static_cast<uint32_t>(v->wait_cycle_size));
  message->putAsciiInt("timeout_ms", static_cast<uint32_t>(v->timeout_ms));
}

void FlashDriver_agent_decode(STPMessage *received, FlashDriver_agent *v) {
  addressField(received, "start_addr", &v->start_addr);
  addressField(received, "finish_addr", &v->finish_addr);
  v->agent_size = received->getAsciiInt("agent_size");
  addressField(received, "safe_begin", &v->safe_begin);
  v->safe_length = received->getAsciiInt("safe_length");
  v->wait_cycle_begin_off = received->getAsciiInt("wait_cycle_begin_off");
  v->wait_cycle_size = received->getAsciiInt("wait_cycle_size");
  v->timeout_ms = received->getAsciiInt("timeout_ms");
}

// ---- Addresses ---------------------------------------------------------------------

void FlashDriver_address_print(STPLog *log, const gadr_t *a) { FlashDriver_address_printValue(log, a->high, a->low); }

// Both words are padded to eight digits, so high 1 and low 0x20 print as 0000000100000020 and the
// border between them stays fixed.
void FlashDriver_address_printValue(STPLog *log, uint32_t high, uint32_t low) { log->printf("%.8x%.8x", high, low); }

void FlashDriver_address_encode(STPMessage *message, const gadr_t *a) {
  message->putAsciiUInt64(gadr_to_u64(a));
}

// The parser returns a signed value; the cast keeps its bits, so an address with the top bit set
// arrives intact.
void FlashDriver_address_decode(STPMessage *received, gadr_t *a) {
  gadr_from_u64(a, static_cast<uint64_t>(received->parseAsciiInt64()));
}

void FlashDriver_address_writeWords(ByteBuffer *buffer, uint32_t first, uint32_t second) {
  buffer->putU32(first);
  buffer->putU32(second);
}

// The low word goes first: high 1 and low 0x20 are written as 0x20, then 1.
// FlashDriver_address_decodeBinary reads in the same order, so the two must change together.
void FlashDriver_address_encodeBinary(ByteBuffer *buffer, const gadr_t *a) {
  FlashDriver_address_writeWords(buffer, a->low, a->high);
}

void FlashDriver_address_decodeBinary(ByteBuffer *buffer, gadr_t *a) {
  a->low = buffer->getU32();
  a->high = buffer->getU32();
}

// Takes two plain words and does not pad them: 1 and 0x20 print as 120, unlike the fixed sixteen
// digits of FlashDriver_address_printValue.
void FlashDriver_words_print(STPLog *log, uint32_t first, uint32_t second) { log->printf("%x%x", first, second); }
