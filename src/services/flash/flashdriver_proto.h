// The FlashDriver protocol as code, expanded from flashdriver_messages.def:
// field kinds, one row type per message, the two message tables, and the two
// halves every end is made of — fdServe (decode a request, call the handler,
// encode the reply, trace both) and fdCall (check, send, await, decode and
// trace one call). The service's dispatcher and call stubs and the test
// host's end are thin expansions over these.
//
// Divisions:
//   1. Field kinds
//   2. Rows and tables
//   3. Expansion helpers for the ends
//   4. Serving a request
//   5. Making a call
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "services/flash/flashdriver_types.h"
#include "services/flash/gadr.h"
#include "shared/indgen.h"
#include "shared/oskel.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_msgtable.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_specclass.h"

// ---- 1. Field kinds -------------------------------------------------------------
// A kind says how one field travels: V is the stored value (what a decoder
// fills and an output parameter points to), In what an input parameter
// passes (arrays and the agent by address, texts as const char*).
// encode/trace take the In form; decode fills a V and reads an absent item
// as the readers' empty value; decodeInput does the same but keeps the
// preset when the item is missing (only addresses differ).

template <class T>
struct FdNumberKind {
  using V = T;
  using In = T;
  static constexpr const char *kSchema = "%num%";
  static constexpr bool kPresetOut = true;  // stub outputs are cleared before the call
  static void clear(V *v) { *v = 0; }
  static void presetInput(V *v) { *v = 0; }
  static void release(V *) {}
  static In in(const V &v) { return v; }
  static void encode(STPMessage *m, const char *name, In v) { m->putAsciiInt(name, static_cast<uint32_t>(v)); }
  static void decode(STPMessage *m, const char *name, V *v) { *v = static_cast<T>(m->getAsciiInt(name)); }
  static void decodeInput(STPMessage *m, const char *name, V *v) { decode(m, name, v); }
  static void trace(STPLog *log, In v) { log->appendHex32(static_cast<uint32_t>(v), false); }
};

using FdK_I32 = FdNumberKind<int32_t>;
using FdK_U32 = FdNumberKind<uint32_t>;
using FdK_U16 = FdNumberKind<uint16_t>;  // the reply's number keeps its low 16 bits
using FdK_U8 = FdNumberKind<uint8_t>;    // flags and bytes: 0 to 255 on the wire

struct FdK_BOOL : FdNumberKind<bool> {
  static void encode(STPMessage *m, const char *name, In v) { m->putAsciiInt(name, v ? 1 : 0); }
  static void decode(STPMessage *m, const char *name, V *v) { *v = m->getAsciiInt(name) != 0; }
  static void decodeInput(STPMessage *m, const char *name, V *v) { decode(m, name, v); }
};

struct FdK_U64 : FdNumberKind<uint64_t> {
  static constexpr const char *kSchema = "%lnum%";
  static void encode(STPMessage *m, const char *name, In v) { m->putAsciiInt64(name, v); }
  static void decode(STPMessage *m, const char *name, V *v) { *v = static_cast<uint64_t>(m->getAsciiInt64(name)); }
  static void decodeInput(STPMessage *m, const char *name, V *v) { decode(m, name, v); }
  static void trace(STPLog *log, In v) { log->appendHex64(v, false); }
};

struct FdK_STR {
  using V = char *;
  using In = const char *;
  static constexpr const char *kSchema = "%str%";
  static constexpr bool kPresetOut = true;
  static void clear(V *v) { *v = nullptr; }
  static void presetInput(V *v) { *v = nullptr; }
  static void release(V *v) {
    if (*v) gen_free_hook(*v);
  }
  static In in(const V &v) { return v; }
  static void encode(STPMessage *m, const char *name, In v) { m->putAsciiString(name, v); }
  static void decode(STPMessage *m, const char *name, V *v) { *v = m->getAsciiString(name); }
  static void decodeInput(STPMessage *m, const char *name, V *v) { decode(m, name, v); }
  static void trace(STPLog *log, In v) {
    log->append("\"");
    log->append(v);
    log->append("\"");
  }
};

// An address record. A reply without the record gives the address 0 (the
// readers' empty value); a request without it leaves the invalid address,
// so that a missing address can never be taken for address 0.
struct FdK_ADDR {
  using V = gadr_t;
  using In = gadr_t;
  static constexpr const char *kSchema = "{}";
  static constexpr bool kPresetOut = false;  // the caller's value stays until a reply is decoded
  static void clear(V *v) { gadr_invalid(v); }
  static void presetInput(V *v) { gadr_invalid(v); }
  static void release(V *) {}
  static In in(const V &v) { return v; }
  static void encode(STPMessage *m, const char *name, In v) {
    m->beginAsciiRecord(name);
    FlashDriver_address_encode(m, &v);
    m->endAsciiRecord();
  }
  static bool read(STPMessage *m, const char *name, V *v) {
    const char *saved = nullptr;
    const char *record = m->enterAsciiRecord(&saved, name);
    if (record) FlashDriver_address_decode(m, v);
    m->leaveAsciiRecord(saved);
    return record != nullptr;
  }
  static void decode(STPMessage *m, const char *name, V *v) {
    if (!read(m, name, v)) gadr_zero(v);
  }
  static void decodeInput(STPMessage *m, const char *name, V *v) { read(m, name, v); }
  static void trace(STPLog *log, In v) { FlashDriver_address_print(log, &v); }
};

// A record type with its family of operations (arrays, einfo, agent).
template <class T, void (*Clear)(T *), void (*Free)(T *), void (*Print)(STPLog *, const T *),
          void (*Encode)(STPMessage *, const T *), void (*Decode)(STPMessage *, T *)>
struct FdRecordKind {
  using V = T;
  using In = const T *;
  static constexpr bool kPresetOut = true;
  static void clear(V *v) {
    *v = T{};
    Clear(v);
  }
  static void presetInput(V *v) { clear(v); }
  static void release(V *v) { Free(v); }
  static In in(const V &v) { return &v; }
  static void encode(STPMessage *m, const char *name, In v) {
    m->beginAsciiRecord(name);
    Encode(m, v);
    m->endAsciiRecord();
  }
  static void decode(STPMessage *m, const char *name, V *v) {
    const char *saved = nullptr;
    m->enterAsciiRecord(&saved, name);
    Decode(m, v);
    m->leaveAsciiRecord(saved);
  }
  static void decodeInput(STPMessage *m, const char *name, V *v) { decode(m, name, v); }
  static void trace(STPLog *log, In v) { Print(log, v); }
};

inline void fdAgentNoFree(FlashDriver_agent *) {}

constexpr const char kFdArraySchema[] = "{count:%num% data:*(count)[%num%] }";

struct FdK_BYTES : FdRecordKind<FlashDriver_bytes, FlashDriver_bytes_clear, FlashDriver_bytes_free,
                                FlashDriver_bytes_print, FlashDriver_bytes_encode, FlashDriver_bytes_decode> {
  static constexpr const char *kSchema = kFdArraySchema;
};
struct FdK_I16S : FdRecordKind<FlashDriver_int16s, FlashDriver_int16s_clear, FlashDriver_int16s_free,
                               FlashDriver_int16s_print, FlashDriver_int16s_encode, FlashDriver_int16s_decode> {
  static constexpr const char *kSchema = kFdArraySchema;
};
struct FdK_I32S : FdRecordKind<FlashDriver_int32s, FlashDriver_int32s_clear, FlashDriver_int32s_free,
                               FlashDriver_int32s_print, FlashDriver_int32s_encode, FlashDriver_int32s_decode> {
  static constexpr const char *kSchema = kFdArraySchema;
};
struct FdK_EINFO : FdRecordKind<FlashDriver_einfo, FlashDriver_einfo_clear, FlashDriver_einfo_free,
                                FlashDriver_einfo_print, FlashDriver_einfo_encode, FlashDriver_einfo_decode> {
  static constexpr const char *kSchema = "{id:%num% str:%str% }";
};
struct FdK_AGENT : FdRecordKind<FlashDriver_agent, FlashDriver_agent_clear, fdAgentNoFree, FlashDriver_agent_print,
                                FlashDriver_agent_encode, FlashDriver_agent_decode> {
  static constexpr const char *kSchema =
      "{start_addr:{} finish_addr:{} agent_size:%num% safe_begin:{} safe_length:%num% wait_cycle_begin_off:%num% "
      "wait_cycle_size:%num% timeout_ms:%num% }";
};

// One field of a row: its kind and whether it is a reply field.
template <class K, bool Out>
struct FdF {
  using Kind = K;
  static constexpr bool kOut = Out;
};

// One schema item, for checks of the written schemas: a field, or the "|"
// (name NULL).
struct FdFieldInfo {
  const char *name;    // field name; NULL for the "|"
  const char *schema;  // the kind's schema text
  bool out;            // a reply field
};

// ---- 2. Rows and tables ------------------------------------------------------------

// Drops the first item of a list that begins with a comma.
#define FD_TAIL(...) FD_TAIL_(__VA_ARGS__)
#define FD_TAIL_(first, ...) __VA_ARGS__

enum FdServedIndex : int {
#define FD_SERVED(name, schema, fields) FdServedIdx_##name,
#include "services/flash/flashdriver_messages.def"
  FD_SERVED_COUNT
};

enum FdSentIndex : int {
#define FD_SENT(name, schema, fields, flat) FdSentIdx_##name,
#include "services/flash/flashdriver_messages.def"
  FD_SENT_COUNT
};

static_assert(FD_SERVED_COUNT == 18, "the FlashDriver service serves 18 requests");
static_assert(FD_SENT_COUNT == 54, "the FlashDriver service sends 54 callbacks");

// Field names per row, and the schema items with the "|".
#define FD_IN(kind, field) #field,
#define FD_OUT(kind, field) #field,
#define FD_BAR
#define FD_SERVED(name, schema, fields) inline constexpr const char *kFdNamesServed_##name[] = {fields};
#define FD_SENT(name, schema, fields, flat) inline constexpr const char *kFdNamesSent_##name[] = {fields};
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR

#define FD_IN(kind, field) {#field, FdK_##kind::kSchema, false},
#define FD_OUT(kind, field) {#field, FdK_##kind::kSchema, true},
#define FD_BAR {nullptr, nullptr, false},
#define FD_SERVED(name, schema, fields) inline constexpr FdFieldInfo kFdInfoServed_##name[] = {fields};
#define FD_SENT(name, schema, fields, flat) inline constexpr FdFieldInfo kFdInfoSent_##name[] = {fields};
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR

// The row types: FdServed_<name> and FdSent_<name>.
#define FD_IN(kind, field) , FdF<FdK_##kind, false>
#define FD_OUT(kind, field) , FdF<FdK_##kind, true>
#define FD_BAR
#define FD_ROW(prefix, name, schema_text, ...)                                                 \
  struct Fd##prefix##_##name {                                                                 \
    static constexpr int kIndex = Fd##prefix##Idx_##name;                                      \
    static constexpr const char *kName = #name;                                                \
    static constexpr const char *kSchema = schema_text;                                        \
    using Fields = std::tuple<FD_TAIL(__VA_ARGS__)>;                                           \
    static constexpr const char *const *kFieldNames = kFdNames##prefix##_##name;               \
    static constexpr const FdFieldInfo *kInfo = kFdInfo##prefix##_##name;                      \
    static constexpr int kInfoCount = sizeof kFdInfo##prefix##_##name / sizeof(FdFieldInfo);   \
  };
#define FD_SERVED(name, schema, fields) FD_ROW(Served, name, schema, fields)
#define FD_SENT(name, schema, fields, flat) FD_ROW(Sent, name, schema, fields)
#include "services/flash/flashdriver_messages.def"
#undef FD_ROW
#undef FD_IN
#undef FD_OUT
#undef FD_BAR

// The message tables: sorted by name, id = index, flags 1 (every message is
// a call). The served table is the service's receive table; the sent table
// the template of its send table (and the reverse for the debugger's end).
extern const STPMessageEntry kFlashDriverServedTable[FD_SERVED_COUNT];
extern const STPMessageEntry kFlashDriverSentTable[FD_SENT_COUNT];

// The schema items of each row, in table order (for checks of the tables).
struct FdRowInfo {
  const char *name;
  const char *schema;
  const FdFieldInfo *fields;
  int fieldCount;
};
extern const FdRowInfo kFlashDriverServedInfo[FD_SERVED_COUNT];
extern const FdRowInfo kFlashDriverSentInfo[FD_SENT_COUNT];

// ---- 3. Expansion helpers for the ends -------------------------------------------------
// Declarations and definitions of handlers and senders come from the table
// too. With FD_IN defined as FD_SIG_IN and FD_OUT as FD_SIG_OUT, a row's
// fields become a list ", (type, name), (type, name) ..."; FD_SIG_PARAMS
// turns it into a parameter list and FD_SIG_ARGS into the argument list.
template <class K>
using FdIn_t = typename K::In;
template <class K>
using FdOut_t = typename K::V *;

#define FD_SIG_IN(kind, field) , (FdIn_t<FdK_##kind>, field)
#define FD_SIG_OUT(kind, field) , (FdOut_t<FdK_##kind>, field)
#define FD_SIG_PARAMS(...) FD_TAIL(FD_MAP(FD_SIG_PARAM_, FD_TAIL(__VA_ARGS__)))
#define FD_SIG_ARGS(...) FD_TAIL(FD_MAP(FD_SIG_ARG_, FD_TAIL(__VA_ARGS__)))
#define FD_SIG_PARAM_(type, name) , type name
#define FD_SIG_ARG_(type, name) , name

// FD_MAP(M, a, b, ...) is M a M b ...: for up to 12 items (the longest row
// has 10 fields).
#define FD_CAT(a, b) FD_CAT_(a, b)
#define FD_CAT_(a, b) a##b
#define FD_COUNT(...) FD_COUNT_(__VA_ARGS__, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define FD_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, n, ...) n
#define FD_MAP(M, ...) FD_CAT(FD_MAP_, FD_COUNT(__VA_ARGS__))(M, __VA_ARGS__)
#define FD_MAP_1(M, a) M a
#define FD_MAP_2(M, a, ...) M a FD_MAP_1(M, __VA_ARGS__)
#define FD_MAP_3(M, a, ...) M a FD_MAP_2(M, __VA_ARGS__)
#define FD_MAP_4(M, a, ...) M a FD_MAP_3(M, __VA_ARGS__)
#define FD_MAP_5(M, a, ...) M a FD_MAP_4(M, __VA_ARGS__)
#define FD_MAP_6(M, a, ...) M a FD_MAP_5(M, __VA_ARGS__)
#define FD_MAP_7(M, a, ...) M a FD_MAP_6(M, __VA_ARGS__)
#define FD_MAP_8(M, a, ...) M a FD_MAP_7(M, __VA_ARGS__)
#define FD_MAP_9(M, a, ...) M a FD_MAP_8(M, __VA_ARGS__)
#define FD_MAP_10(M, a, ...) M a FD_MAP_9(M, __VA_ARGS__)
#define FD_MAP_11(M, a, ...) M a FD_MAP_10(M, __VA_ARGS__)
#define FD_MAP_12(M, a, ...) M a FD_MAP_11(M, __VA_ARGS__)

// Calls f(i, element) for each element of a tuple, in order.
template <class Tuple, class F, size_t... I>
void fdEachIndexed(Tuple &t, F &&f, std::index_sequence<I...>) {
  (f(std::integral_constant<size_t, I>{}, std::get<I>(t)), ...);
}
template <class Tuple, class F>
void fdEach(Tuple &t, F &&f) {
  fdEachIndexed(t, f, std::make_index_sequence<std::tuple_size<Tuple>::value>{});
}

// The storage of one field while a request is served: inputs by value (an
// input array is handed on by address), outputs as the address of a local.
template <class F>
struct FdSlot {
  using K = typename F::Kind;
  static constexpr bool kOut = F::kOut;
  typename K::V v;
  FdSlot() {
    if (kOut)
      K::clear(&v);
    else
      K::presetInput(&v);
  }
  ~FdSlot() { K::release(&v); }
  FdSlot(const FdSlot &) = delete;
  FdSlot &operator=(const FdSlot &) = delete;
  auto arg() {
    if constexpr (kOut)
      return &v;
    else
      return K::in(v);
  }
  void trace(STPLog *log) const { K::trace(log, K::in(v)); }
};

template <class Fields>
struct FdSlotsOf;
template <class... F>
struct FdSlotsOf<std::tuple<F...>> {
  using type = std::tuple<FdSlot<F>...>;
};

// Calls f with every slot's argument, in schema order.
template <class Slots, class F>
void fdApply(Slots &slots, F &&f) {
  std::apply([&](auto &...s) { f(s.arg()...); }, slots);
}

// "name:value" for the inputs (outputs false) or the outputs, ", " between;
// for the slots of a request or the parameters of a call.
template <class Row, class Fields>
void fdTraceSlots(STPLog *log, Fields &slots, bool outputs) {
  bool first = true;
  fdEach(slots, [&](auto i, auto &s) {
    if (s.kOut != outputs) return;
    if (!first) log->append(", ");
    first = false;
    log->append(Row::kFieldNames[i]);
    log->append(":");
    s.trace(log);
  });
}

// ---- 4. Serving a request ------------------------------------------------------------
// Decodes the inputs (outputs preset to their empty values, address inputs
// to the invalid address), opens the row's trace scope, writes the RECV
// trace, calls handle(slots), encodes the outputs into the reply when one is
// wanted and writes its REPLY trace, closes the scope. The slots free what
// was decoded and what the handler left when they go out of scope.
template <class Row, class Handle>
void fdServe(STPSpecClass *end, STPMessage *message, STPMessage *reply, Handle &&handle) {
  typename FdSlotsOf<typename Row::Fields>::type slots;
  fdEach(slots, [&](auto i, auto &s) {
    if (!s.kOut) std::decay_t<decltype(s)>::K::decodeInput(message, Row::kFieldNames[i], &s.v);
  });
  OSKEL_ScopeBegin(&OSKEL_StackScope, end->getRecvScopeName(Row::kIndex));
  if (STPLog *log = end->getRecvLog()) {
    log->logStart(end, 1);
    log->append("RECV: ");
    log->append(Row::kName);
    log->append(": ");
    fdTraceSlots<Row>(log, slots, false);
    log->append("\n");
    log->logEnd(end, 1);
  }
  handle(slots);
  if (reply) {
    fdEach(slots, [&](auto i, auto &s) {
      using K = typename std::decay_t<decltype(s)>::K;
      if (s.kOut) K::encode(reply, Row::kFieldNames[i], K::in(s.v));
    });
    if (STPLog *log = end->getSendLog()) {
      log->logStart(end, 1);
      log->append("REPLY: ");
      log->append(Row::kName);
      log->append(": ");
      fdTraceSlots<Row>(log, slots, true);
      log->append("\n");
      log->logEnd(end, 1);
    }
  }
  OSKEL_ScopeEnd(&OSKEL_StackScope);
}

// ---- 5. Making a call -----------------------------------------------------------------
// One parameter of a call: an input value, or the address the output goes to.
template <class F, bool Out = F::kOut>
struct FdParam;

template <class F>
struct FdParam<F, false> {
  using K = typename F::Kind;
  static constexpr bool kOut = false;
  FdParam(typename K::In value) : in(value) {}
  typename K::In in;
  void preset() {}
  void encode(STPMessage *m, const char *name) const { K::encode(m, name, in); }
  void decode(STPMessage *, const char *) {}
  void trace(STPLog *log) const { K::trace(log, in); }
};

template <class F>
struct FdParam<F, true> {
  using K = typename F::Kind;
  static constexpr bool kOut = true;
  FdParam(typename K::V *p) : out(p) {}
  typename K::V *out;
  void preset() {
    if (K::kPresetOut) K::clear(out);
  }
  void encode(STPMessage *, const char *) const {}
  void decode(STPMessage *m, const char *name) { K::decode(m, name, out); }
  void trace(STPLog *log) const { K::trace(log, K::in(*out)); }
};

template <class Fields>
struct FdParamsOf;
template <class... F>
struct FdParamsOf<std::tuple<F...>> {
  using type = std::tuple<FdParam<F>...>;
};

// A call of the row through the end's send table (row Row::kIndex): presets
// the outputs, runs the send check, writes the SEND trace, sends the request
// with the given header flags, awaits the reply under rt (NULL: the end's
// own handler), decodes the outputs and writes the RECV trace. The outcome
// is in status; on failure the outputs keep their presets. The trace scope
// is closed and every reference given back on every path.
template <class Row, class... A>
void fdCall(STPSpecClass *end, uint32_t headerFlags, RetryHandler *rt, STPStatus *status, A... args) {
  typename FdParamsOf<typename Row::Fields>::type params{args...};
  constexpr int k = Row::kIndex;
  end->addRef();
  {
    STP_RetryCondition condition(end);
    fdEach(params, [](auto, auto &p) { p.preset(); });
    const STPMessageEntry *row = &end->getSendTable()[k];
    if (end->send(row, true, &rt, &condition, status)) {
      OSKEL_ScopeBegin(&OSKEL_StackScope, end->getSendScopeName(k));
      STPLog *log = end->getSendLog();
      if (log && !(row->flags & STP_ROW_NO_TRACE)) {
        fdTraceSlots<Row>(log, params, false);
        log->append("\n");
        log->logEnd(end, 1);
      }
      STPTransport *t = end->getTransport();
      t->addRef();
      STPMessage *request = t->newMessage(end->getLocalRN(), end->getRemoteRN(), STP_MSG_TEXT, row->id, headerFlags);
      request->putAsciiWord(Row::kName);
      fdEach(params, [&](auto i, auto &p) { p.encode(request, Row::kFieldNames[i]); });
      int32_t seq = t->sendMessage(request, rt, status);
      delete request;
      STPMessage *reply = nullptr;
      if (end->sendDone(row, true, rt, &condition, seq)) {
        end->raiseNesting();
        reply = t->awaitResponse(seq, rt, &condition, status);
        end->lowerNesting();
      }
      if (reply) {
        end->traceMessageEvent(0);
        fdEach(params, [&](auto i, auto &p) { p.decode(reply, Row::kFieldNames[i]); });
      }
      OSKEL_ScopeEnd(&OSKEL_StackScope);
      if (reply) {
        if (STPLog *in = end->getRecvLog()) {
          in->logStart(end, 0);
          in->append("RECV: ");
          in->append(Row::kName);
          in->append(": ");
          fdTraceSlots<Row>(in, params, true);
          in->append("\n");
          in->logEnd(end, 0);
        }
        delete reply;
      }
      t->release();
    }
  }
  end->release();
}

// Header flags: a call awaits its reply; the service's callbacks also wait
// strictly, so that only requests of their own call chain come in meanwhile.
constexpr uint32_t kFdCallFlags = STP_HDR_REPLY_EXPECTED;
constexpr uint32_t kFdCallbackFlags = STP_HDR_REPLY_EXPECTED | STP_HDR_STRICT_WAIT;
