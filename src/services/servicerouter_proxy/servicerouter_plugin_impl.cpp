// The generated plugin end: tables, dispatcher and senders, each expanded
// from the message lists; the field kinds are told apart by overloads.
#include "services/servicerouter_proxy/servicerouter_plugin_impl.h"

#include "shared/indgen.h"
#include "shared/indgensys_host.h"
#include "shared/oskel.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"

// ---- Tables ------------------------------------------------------------------------------

#define SR_RECV_ROW(msg) {#msg, SR_SCHEMA_RECV(msg), SRR_##msg, 0x12},
// SRR_ values serve as both array index and id, so rows must stand in enum order. Table, enum and
// dispatcher cases expand from one list, which keeps them in step when a message is added.
const STPMessageEntry kServiceRouterRecvTable[SRR_COUNT] = {SR_RECV_MESSAGES(SR_RECV_ROW)};
#undef SR_RECV_ROW
#define SR_SEND_ROW(msg, flags, kind) {#msg, SR_SCHEMA_##kind(msg), SRS_##msg, flags},
// Sending uses one SRS_ number to index both this table and the end's own send table, so the two
// must keep the same row order.
const STPMessageEntry kServiceRouterSendTable[SRS_COUNT] = {SR_SEND_MESSAGES(SR_SEND_ROW)};
#undef SR_SEND_ROW

namespace {

// ---- Decoded fields ------------------------------------------------------------------------

// A decoded string: the dispatcher's until the handler returns.
struct OwnedText {
  // Declaring the deleted copy constructor suppresses the implicit default one, and the
  // dispatcher's field struct needs it.
  OwnedText() = default;
  ~OwnedText() { gen_free_hook(text); }
  // A copy would hold the same pointer, and both destructors would then free it.
  OwnedText(const OwnedText &) = delete;
  OwnedText &operator=(const OwnedText &) = delete;
  // Lets the dispatcher pass a held string straight to a handler parameter of type const char *.
  operator const char *() const { return text; }
  char *text = nullptr;
};

// The local type the dispatcher declares for a field kind. This type selects the get and value
// overloads, so a new kind needs an entry here, an SR_PARAM_ type and matching get, put and value
// functions.
#define SR_HOLD_U1 bool
#define SR_HOLD_U4 int32_t
#define SR_HOLD_U8 uint64_t
#define SR_HOLD_STR OwnedText
#define SR_HOLD_FN OwnedText
#define SR_HOLD_SLIST CountedStringList
#define SR_HOLD_RNLIST CountedRNList

// Any nonzero byte reads as true, so 2 and 1 decode alike; putU1 writes just 0 or 1.
void get(STPMessage *m, const int32_t *tags, int32_t tag, bool &v) { v = m->getTagU8(srPeerTag(tags, tag)) != 0; }
// Signed values travel as their unsigned bit pattern: -1 is written by putU4 as 0xFFFFFFFF and the
// cast here turns it back into -1.
void get(STPMessage *m, const int32_t *tags, int32_t tag, int32_t &v) {
  v = static_cast<int32_t>(m->getTagU32(srPeerTag(tags, tag)));
}
void get(STPMessage *m, const int32_t *tags, int32_t tag, uint64_t &v) { v = m->getTagU64(srPeerTag(tags, tag)); }
// Frees what the holder had before overwriting it, so decoding twice into one holder does not leak
// the first string.
void get(STPMessage *m, const int32_t *tags, int32_t tag, OwnedText &v) {
  gen_free_hook(v.text);
  v.text = m->getTagString(srPeerTag(tags, tag));
}
// A record field: entered by the field's peer tag; absent reads as empty.
template <class Record>
void getRecord(STPMessage *m, const int32_t *tags, int32_t tag, Record &v) {
  // Entering a record changes where tags are looked up. The saved scope must be restored after
  // decoding, or the fields that follow would be searched for inside the record.
  STPTagScope saved;
  m->enterTagRecord(&saved, srPeerTag(tags, tag));
  v.decode(m, tags);
  m->leaveTagRecord(saved);
}
// The two list kinds forward to one template through plain overloads, so SR_DECODE can call get
// without knowing that the field is a record.
void get(STPMessage *m, const int32_t *tags, int32_t tag, CountedStringList &v) { getRecord(m, tags, tag, v); }
void get(STPMessage *m, const int32_t *tags, int32_t tag, CountedRNList &v) { getRecord(m, tags, tag, v); }

// Call outputs: decoded only where the caller gave somewhere to put them.
void getOutput(STPMessage *m, const int32_t *tags, int32_t tag, int32_t *v) {
  if (v) get(m, tags, tag, *v);
}
void getOutput(STPMessage *m, const int32_t *tags, int32_t tag, char **v) {
  // Unlike the dispatcher's strings, this one is not wrapped in OwnedText: the pointer goes to the
  // sender's caller, who must free it.
  if (v) *v = m->getTagString(srPeerTag(tags, tag));
}
void getOutput(STPMessage *m, const int32_t *tags, int32_t tag, ConnectedPluginInfoList *v) {
  if (v) getRecord(m, tags, tag, *v);
}
// Gives an output a defined value before the send check, so a sender that returns early leaves 0
// or NULL there rather than what the caller's variable happened to hold.
void preset(int32_t *v) {
  if (v) *v = 0;
}
void preset(char **v) {
  if (v) *v = nullptr;
}
void preset(ConnectedPluginInfoList *) {}  // keeps what it held

// ---- Encoding --------------------------------------------------------------------------------

void putU1(STPMessage *m, int32_t tag, bool v) { m->putTagU8(tag, v ? 1 : 0); }
void putU4(STPMessage *m, int32_t tag, int32_t v) { m->putTagU32(tag, static_cast<uint32_t>(v)); }
void putU8(STPMessage *m, int32_t tag, uint64_t v) { m->putTagU64(tag, v); }
void putSTR(STPMessage *m, int32_t tag, const char *v) { m->putTagString(tag, v); }
// The receiver may run in another directory, so a file name is made absolute before it is sent. A
// NULL name stays NULL, and if no absolute form comes back the name is sent as given. The
// temporary is freed once the field has been put.
void putFN(STPMessage *m, int32_t tag, const char *v) {
  char *absolute = v ? gen_absolute_path(v) : nullptr;
  m->putTagString(tag, absolute ? absolute : v);
  gen_free_hook(absolute);
}
void putSLIST(STPMessage *m, int32_t tag, const CountedStringList &v) {
  // The position returned here must go to endTagRecord after the contents are written; the two
  // calls enclose exactly one record.
  int at = m->beginTagRecord(tag);
  v.encode(m);
  m->endTagRecord(at);
}

// ---- Traces: "name:value" items separated by ", " ----------------------------------------------

void value(STPLog *log, bool v) { log->appendHex32(v ? 1 : 0, false); }
// Negative numbers are traced as their 32-bit pattern, so -1 appears as eight F digits rather than
// with a sign.
void value(STPLog *log, int32_t v) { log->appendHex32(static_cast<uint32_t>(v), false); }
void value(STPLog *log, uint64_t v) { log->appendHex64(v, false); }
void value(STPLog *log, const char *v) {
  log->append("\"");
  log->append(v);
  log->append("\"");
}
void value(STPLog *log, const OwnedText &v) { value(log, v.text); }
void value(STPLog *log, const CountedStringList &v) { v.print(log); }
void value(STPLog *log, const CountedRNList &v) { v.print(log); }
void value(STPLog *log, const ConnectedPluginInfoList &v) { v.print(log); }
// The pointer overloads trace what an output points to. Without them a pointer would convert to
// bool and the trace would show 1 instead of the value.
void value(STPLog *log, int32_t *v) { value(log, v ? *v : 0); }
void value(STPLog *log, char **v) { value(log, v ? *v : nullptr); }
// A missing list is traced as an empty one, so the reply's trace keeps an item for that output.
void value(STPLog *log, ConnectedPluginInfoList *v) {
  if (v) {
    value(log, *v);
  } else {
    ConnectedPluginInfoList none;
    value(log, none);
  }
}

// The separator belongs to the caller and starts as "". The first item prints nothing before
// itself and then switches it, so two string fields come out as a:"x", b:"y" with no trailing
// comma.
template <class T>
void item(STPLog *log, const char **separator, const char *name, const T &v) {
  log->append(*separator);
  log->append(name);
  log->append(":");
  value(log, v);
  *separator = ", ";
}

// ---- The steps every sender runs ---------------------------------------------------------------

// Holds the end for the sender's whole run (released last).
struct EndReference {
  explicit EndReference(STPSpecClass *end) : end(end) { end->addRef(); }
  ~EndReference() { end->release(); }
  STPSpecClass *end;
};

// Runs one send in a fixed order: check, trace and endRecord, message, the put calls, then
// transmit or exchange. It may be abandoned at any step, because the destructor frees an unsent
// message and closes an open scope.
class Sending {
 public:
  Sending(STPSpecClass *end, int32_t row, bool replyExpected, RetryHandler *rh, STPStatus *status)
      : reference_(end),
        condition_(end),
        end_(end),
        rowIndex_(row),
        row_(&end->getSendTable()[row]),
        replyExpected_(replyExpected),
        rh_(rh),
        status_(status) {}
  ~Sending() {
    // Still set only if the sender left between message() and the write; transmit and exchange
    // null it after deleting, so nothing is freed twice.
    delete message_;
    closeScope();
  }
  Sending(const Sending &) = delete;
  Sending &operator=(const Sending &) = delete;

  // The send check; on success the trace scope is open and the send record
  // started (when traced).
  bool check() {
    // The check gets the address of rh_ and may replace it, so later steps must use this member
    // and not the sender's own rh parameter.
    if (!end_->send(row_, replyExpected_, &rh_, &condition_, status_)) return false;
    OSKEL_ScopeBegin(&OSKEL_StackScope, end_->getSendScopeName(rowIndex_));
    // Set only once the scope has really begun, so a failed check leaves closeScope with nothing
    // to end.
    scopeOpen_ = true;
    return true;
  }
  // The send log when this row is traced, else NULL.
  STPLog *log() const { return traced() ? end_->getSendLog() : nullptr; }
  void endRecord() {
    // Must test the same condition as log(), so that a record is ended just when its fields were
    // traced.
    if (!traced()) return;
    end_->getSendLog()->append("\n");
    end_->getSendLog()->logEnd(end_, 1);
  }
  STPMessage *message() {
    // The id comes from the end's row, but the header flags come from the table as built. Row
    // flags 0x12 give (0x12 & 0x03) | (0x10 << 1) = 0x22.
    message_ = end_->getTransport()->newMessage(end_->getLocalRN(), end_->getRemoteRN(), STP_MSG_BINARY, row_->id,
                                                srHeaderFlags(kServiceRouterSendTable[rowIndex_].flags));
    return message_;
  }
  // One-way: written with wait, else queued; the check's state is closed.
  void transmit() {
    // For one-way messages replyExpected_ carries the sender's wait argument. No sequence number
    // is kept, since no reply will be matched: sendDone gets a fixed 1.
    if (replyExpected_)
      end_->getTransport()->sendMessage(message_, rh_, status_);
    else
      end_->getTransport()->enqueueMessage(message_);
    closeScope();
    delete message_;
    message_ = nullptr;
    end_->sendDone(row_, replyExpected_, rh_, &condition_, 1);
  }
  // Call: written, then the reply awaited (NULL when the write failed or no
  // reply came; the status says why). The reply belongs to the caller.
  STPMessage *exchange() {
    // The sequence number links this write to its reply: sendDone judges the write by it and
    // awaitResponse waits for it.
    int32_t seq = end_->getTransport()->sendMessage(message_, rh_, status_);
    delete message_;
    message_ = nullptr;
    if (!end_->sendDone(row_, true, rh_, &condition_, seq)) return nullptr;
    // Raised for the wait alone and lowered before the reply is examined, so a NULL reply leaves
    // the nesting balanced too.
    end_->raiseNesting();
    STPMessage *reply = end_->getTransport()->awaitResponse(seq, rh_, &condition_, status_);
    end_->lowerNesting();
    if (reply) end_->traceMessageEvent(0);
    return reply;
  }
  // May be called repeatedly: senders close the scope early and the destructor calls this again,
  // but the flag lets just the first call end it.
  void closeScope() {
    if (scopeOpen_) OSKEL_ScopeEnd(&OSKEL_StackScope);
    scopeOpen_ = false;
  }
  const char *name() const { return row_->name; }

 private:
  bool traced() const { return end_->getSendLog() && !(row_->flags & STP_ROW_NO_TRACE); }

  EndReference reference_;         // first in, last out
  STP_RetryCondition condition_;   // ends the waits once the end is down
  STPSpecClass *end_;              // the sending end
  int32_t rowIndex_;               // row in the tables as built
  const STPMessageEntry *row_;     // the end's copy (the peer's id and flags)
  bool replyExpected_;             // wait for the write (one-way) or the reply (call)
  RetryHandler *rh_;               // the caller's, or the end's own after the check
  STPStatus *status_;              // the caller's; NULL allowed
  STPMessage *message_ = nullptr;  // being built
  bool scopeOpen_ = false;         // the trace scope is open
};

}  // namespace

// ---- The end ---------------------------------------------------------------------------------------

ServiceRouter_plugin_Impl::ServiceRouter_plugin_Impl() {
  // Registers both tables and the field names with their counts. The counts come from the same
  // enums that size the tables, so they cannot drift apart.
  setProtocol("ServiceRouter", "plugin", "1", 0, kServiceRouterRecvTable, SRR_COUNT, kServiceRouterSendTable,
              SRS_COUNT, kServiceRouterFieldNames, SRT_COUNT);
}

ServiceRouter_plugin_Impl::~ServiceRouter_plugin_Impl() {}

// This class has no data members, so it has no connection state to reset.
void ServiceRouter_plugin_Impl::connectionDown() {}

// The braces zero plain values, and the enclosing struct keeps field names from clashing with the
// dispatcher's own names such as message or id.
#define SR_MEMBER(kind, name) SR_HOLD_##kind name{};
#define SR_DECODE(kind, name) get(message, tags, SRT_##name, v.name);
#define SR_TRACE(kind, name) item(log, &separator, #name, v.name);
#define SR_ARGUMENT(kind, name) , v.name
// Builds one case: decode everything, trace, then call the handler. The field struct lives to the
// end of the case block, which is why decoded strings and lists outlast the handler call but not
// the case. The scope stays open during the handler, so sends it makes nest inside it.
#define SR_DISPATCH(msg)                                    \
  case SRR_##msg: {                                         \
    struct {                                                \
      SR_IN_##msg(SR_MEMBER)                                \
    } v;                                                    \
    SR_IN_##msg(SR_DECODE);                                 \
    OSKEL_ScopeBegin(&OSKEL_StackScope, getRecvScopeName(id)); \
    if (STPLog *log = getRecvLog()) {                       \
      const char *separator = "";                           \
      log->logStart(this, 0);                               \
      log->append("RECV: " #msg ": ");                      \
      SR_IN_##msg(SR_TRACE);                                \
      log->append("\n");                                    \
      log->logEnd(this, 0);                                 \
    }                                                       \
    msg(SR_DROP_FIRST(0 SR_IN_##msg(SR_ARGUMENT)));         \
    OSKEL_ScopeEnd(&OSKEL_StackScope);                      \
    break;                                                  \
  }

void ServiceRouter_plugin_Impl::handleBinaryMessage(STPMessage *message, STPMessage *, int id) {
  // Maps this end's SRT_ numbers to the peer's tags, which is how fields are still found when the
  // two sides number them differently.
  const int32_t *tags = getTagMap();
  // The cases are SRR_ values, so id must be a row number of the receive table as built.
  switch (id) {
    SR_RECV_MESSAGES(SR_DISPATCH)
    default:
      // An unknown id calls no handler; it leaves a line if a receive log exists and is otherwise
      // ignored.
      if (STPLog *log = getRecvLog()) {
        log->logStart(this, 0);
        log->printf("RECV: ServiceRouter_plugin_Impl: Received unknown message ID: %d\n", id);
        log->logEnd(this, 0);
      }
      break;
  }
}

#undef SR_DISPATCH
#undef SR_ARGUMENT
#undef SR_TRACE
#undef SR_DECODE
#undef SR_MEMBER

// Names the sender's parameters directly, so it also serves for reply outputs, where the pointer
// overloads of value take over.
#define SR_SEND_TRACE(kind, name) item(log, &separator, #name, name);
// The put function is picked by kind name, not by overload, because STR and FN share the type
// const char * and only FN is made absolute. Tags are this end's own; the receiver does the
// mapping.
#define SR_ENCODE(kind, name) put##kind(m, SRT_##name, name);
#define SR_PRESET(kind, name) preset(name);
#define SR_REPLY_DECODE(kind, name) getOutput(reply, getTagMap(), SRT_##name, name);

// The steps both kinds share: the check, the send record, the body.
#define SR_SEND_FIELDS(msg)                 \
  if (!s.check()) return;                   \
  if (STPLog *log = s.log()) {              \
    const char *separator = "";             \
    SR_OUT_##msg(SR_SEND_TRACE)(void) log;  \
    (void)separator;                        \
  }                                         \
  s.endRecord();                            \
  STPMessage *m = s.message();              \
  SR_OUT_##msg(SR_ENCODE)(void) m;

// A failed check returns before a message is created, so nothing is encoded or queued. The wait
// argument becomes replyExpected_ and decides between writing and queueing.
#define SR_DEFINE_SENDER_ONEWAY(msg)                                                                     \
  void ServiceRouter_plugin_Impl::send_##msg(SR_OUT_##msg(SR_SENDER_PARAM) bool wait, RetryHandler *rh, \
                                             STPStatus *status) {                                        \
    Sending s(this, SRS_##msg, wait, rh, status);                                                        \
    SR_SEND_FIELDS(msg)                                                                                  \
    s.transmit();                                                                                        \
  }

// Presets run before Sending is built, so outputs are defined on every return. The reply is
// decoded into the caller's outputs first and traced from them, and may be deleted afterwards
// because the trace reads the outputs, not the message.
#define SR_DEFINE_SENDER_CALL(msg)                                                                          \
  void ServiceRouter_plugin_Impl::send_##msg(SR_OUT_##msg(SR_SENDER_PARAM) SR_REPLY_##msg(SR_OUTPUT_PARAM) \
                                                 RetryHandler *rh,                                          \
                                             STPStatus *status) {                                           \
    SR_REPLY_##msg(SR_PRESET) Sending s(this, SRS_##msg, true, rh, status);                                 \
    SR_SEND_FIELDS(msg)                                                                                     \
    STPMessage *reply = s.exchange();                                                                       \
    if (!reply) return;                                                                                     \
    SR_REPLY_##msg(SR_REPLY_DECODE) s.closeScope();                                                         \
    if (STPLog *log = getRecvLog()) {                                                                       \
      const char *separator = "";                                                                           \
      log->logStart(this, 0);                                                                               \
      log->append("RECV: " #msg ": ");                                                                      \
      SR_REPLY_##msg(SR_SEND_TRACE) log->append("\n");                                                      \
      log->logEnd(this, 0);                                                                                 \
    }                                                                                                       \
    delete reply;                                                                                           \
  }

// Pasting kind selects the one-way or the call form. The flags are not needed here, since they
// already stand in the send table.
#define SR_DEFINE_SENDER(msg, flags, kind) SR_DEFINE_SENDER_##kind(msg)
SR_SEND_MESSAGES(SR_DEFINE_SENDER)
