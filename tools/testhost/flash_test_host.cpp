// The test host: its protocol end, joining a service, the callback log and
// fault injection, and the default answers of the 54 callbacks.
#include "testhost/flash_test_host.h"

#include <cstring>

#include "services/flash/flashdriver_entry.h"
#include "services/servicerouter_proxy/so_connection.h"
#include "services/servicerouter_proxy/so_retryhandler.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"

namespace h7ftesthost {

namespace {

// Callbacks carry addresses as gadr_t while banks and targets work on plain 64-bit numbers. This
// helper and address() below are the two crossings, used at the edge of an on_ method so that the
// arithmetic in between stays on uint64_t.
uint64_t u64(const gadr_t &a) { return gadr_to_u64(&a); }

gadr_t address(uint64_t v) {
  gadr_t a;
  gadr_from_u64(&a, v);
  return a;
}

// Largest array a host reply carries: a request for more is refused.
constexpr int32_t kLargestArray = 16 * 1024 * 1024;

// The sign test comes before the widening to 64 bits, so a negative count gives a null pointer and
// not a huge allocation. An empty array therefore leaves with data null and count 0.
template <class T>
T *newElements(int32_t n) {
  return n > 0 ? static_cast<T *>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(T))) : nullptr;
}

// Overwrites out->data without freeing it, so it is meant for an output slot that holds no buffer
// yet. For n of 0 the pointer stays null and the copy is skipped. n has to fit in an int32_t.
void setBytes(FlashDriver_bytes *out, const uint8_t *data, size_t n) {
  out->count = static_cast<int32_t>(n);
  out->data = newElements<uint8_t>(out->count);
  if (n) std::memcpy(out->data, data, n);
}

// The bytes the bank keeps for a block, if any, as a reply's buffer.
void replyKeptBytes(const std::map<int32_t, std::vector<uint8_t>> &kept, int32_t block, FlashDriver_bytes *buffer,
                    int32_t *bytes_copied) {
  auto it = kept.find(block);
  // A block with nothing kept leaves both outputs as they arrived, which differs from a block kept
  // with an empty buffer: that one sets both counts to 0.
  if (it == kept.end()) return;
  setBytes(buffer, it->second.data(), it->second.size());
  *bytes_copied = buffer->count;
}

// Cuts every array output of a reply to keep elements.
template <class Slot>
void shorten(Slot &s, int keep) {
  using V = decltype(s.v);
  // Just the count is lowered; the data pointer stays as it was. With 8 elements, keep 3 answers
  // 3, keep -1 answers 0 and keep 10 leaves 8. Slots of other types compile to nothing here.
  if constexpr (std::is_same<V, FlashDriver_bytes>::value || std::is_same<V, FlashDriver_int16s>::value ||
                std::is_same<V, FlashDriver_int32s>::value) {
    if (s.v.count > keep) s.v.count = keep > 0 ? keep : 0;
  }
}

}  // namespace

// Subtracting first_block, once block is known not to be below it, avoids the overflow that
// first_block + block_count could give. With first_block 8 and block_count 4, blocks 8 to 11 match
// and 12 does not. The pointer leads into the bank's own regions, so it must not be kept across
// on_bank_clear().
const EraseBlockRegion *Bank::region(int32_t block) const {
  for (const auto &r : regions)
    if (block >= r.second.first_block && block - r.second.first_block < r.second.block_count) return &r.second;
  return nullptr;
}

// A field that was not recorded and one recorded with empty text both answer "". That includes
// fields of calls answered by canned text or a replacing fault, whose records carry only name and
// body.
std::string CallbackRecord::input(const std::string &field) const {
  for (const auto &f : inputs)
    if (f.first == field) return f.second;
  return "";
}

std::string CallbackRecord::output(const std::string &field) const {
  for (const auto &f : outputs)
    if (f.first == field) return f.second;
  return "";
}

// ---- FlashHostEnd ---------------------------------------------------------------------

FlashHostEnd::FlashHostEnd(FlashTestHost *host) : _host(host) {
  // The table names read from the service's side. Rows of the Sent table are the callbacks this
  // end receives and passes to FlashTestHost::serve(); rows of the Served table are the requests
  // it issues through the send_ methods below.
  setProtocol("FlashDriver", "client", "1", 0, kFlashDriverSentTable, FD_SENT_COUNT, kFlashDriverServedTable,
              FD_SERVED_COUNT, nullptr, 0);
}

FlashHostEnd::~FlashHostEnd() = default;

void FlashHostEnd::handleAsciiMessage(STPMessage *message, STPMessage *reply, int id) {
  if (_host) _host->serve(message, reply, id);
}

#define FD_IN FD_SIG_IN
#define FD_OUT FD_SIG_OUT
#define FD_BAR
// The .def file invokes this once per request, so a row there gets its send_ method without a body
// written by hand. Parameter list and argument list come from the same field list, which keeps
// their order in step.
#define FD_SERVED(name, schema, fields)                                                                  \
  void FlashHostEnd::send_##name(FD_SIG_PARAMS(fields), RetryHandler *retryHandler, STPStatus *callStatus) { \
    fdCall<FdServed_##name>(this, kFdCallFlags, retryHandler, callStatus, FD_SIG_ARGS(fields));           \
  }
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR

// Sends a request by name with its fields already written as text, so a test can send text the
// typed send_ methods would not produce. An empty result can mean no transport, a failed send, no
// reply expected, no reply received or an empty reply body; status is what tells more.
std::string FlashHostEnd::sendRaw(const char *name, const char *fields, STPStatus *status, int32_t id,
                                  uint32_t flags) {
  STPStatus local;
  if (!status) status = &local;
  STPTransport *t = getTransport();
  if (!t) {
    status->set(3, "Attempted send on NULL transport.");
    return "";
  }
  // Other code may drop the last outside reference to this end or its transport during the wait,
  // so both are held until the reply has been read. The final release() may destroy this object;
  // after it only the local body is used.
  addRef();
  t->addRef();
  RetryHandler *rt = getRetryHandler();
  STPMessage *m = t->newMessage(getLocalRN(), getRemoteRN(), STP_MSG_TEXT, id, flags);
  m->putAsciiWord(name);
  m->putAsciiText(fields);
  int32_t seq = t->sendMessage(m, rt, status);
  delete m;
  std::string body;
  if (seq != 0 && (flags & STP_HDR_REPLY_EXPECTED)) {
    // Raise and lower bracket the wait alone and must stay paired, also when no response comes
    // back. The body is copied into a string before the response that holds it is deleted.
    raiseNesting();
    STPMessage *r = t->awaitResponse(seq, rt, nullptr, status);
    lowerNesting();
    if (r) body = r->getAsciiBody();
    delete r;
  }
  t->release();
  release();
  return body;
}

// ---- Joining ----------------------------------------------------------------------------

FlashTestHost::FlashTestHost()
    : _end(new FlashHostEnd(this)),
      _transport(nullptr),
      _connection(nullptr),
      _serviceConnection(-1),
      _instructionsPerMs(10000),
      _flashVersion(1),
      _recording(true),
      _calls(FD_SENT_COUNT, 0) {
  // serve() traces each field into this one buffer and reads the text back out, so the buffer has
  // to grow with the values it is given.
  _format.setGrowable(true);
}

// How the host joined decides what is shut down. After load() the connection object is deleted;
// after joinRegistry() the service is shut down by its number. joinDirect() leaves the number at
// -1, so the caller's service is not shut down here.
FlashTestHost::~FlashTestHost() {
  if (_connection) {
    delete _connection;
  } else if (_transport && _serviceConnection > 0) {
    ::shutdownService(_serviceConnection);
  }
  // A delivery still holding the end must not reach a host that is gone.
  FlashHostEnd *end = _end;
  _end = nullptr;
  // The end is detached from the transport before the host drops its reference to it, and the
  // transport is released last, so the end is not left pointing at a transport this host has
  // already given up.
  end->setTransport(nullptr, 0, 0, 0);
  end->release();
  if (_transport) _transport->release();
}

// Serves the joins that create their own transport, by way of negotiateWith(). load() hands the
// end to a SharedObjectConnection and does not come through here.
void FlashTestHost::attach(STPTransport *transport) {
  _end->setTransport(transport, 1, 2, 0);
  _end->setDefaultRetryHandler(new SharedObjectRetryHandler(_end));
}

// A host joins one service in its life: a call after a successful join returns false and leaves
// that join as it is. A failed load keeps nothing, so another library can be tried on the same
// host.
bool FlashTestHost::load(const std::string &library, const char *serviceName) {
  if (_connection || _transport) return false;
  auto *c = new SharedObjectConnection();
  if (!c->load(library.c_str(), serviceName, _end)) {
    delete c;
    return false;
  }
  _connection = c;
  _serviceConnection = c->getServiceConnection();
  return true;
}

int FlashTestHost::joinRegistry(const char *serviceName, SharedObjectHostCallback hostCallback, int hostCallbackArg) {
  if (_connection || _transport) return -1;
  _transport = new STPTransport(STPTransport::kBufferSize);
  DirectPairItems service;
  int n = SharedObjectServiceRegistry::globalOrCreate()->initializeService(
      serviceName, DirectPairItems::of(_transport), &service, hostCallback, hostCallbackArg);
  // The transport is released and cleared because the guard at the top takes a non-null _transport
  // as joined. Leaving it set would refuse a later attempt and keep a transport with no service
  // behind it.
  if (n == -1) {
    SharedObjectServiceRegistry::shutdownGlobal(-1);  // drops a registry left without entries
    _transport->release();
    _transport = nullptr;
    return -1;
  }
  _serviceConnection = n;
  // The service received this side's items in the initialize call and returned its own in service.
  // Binding those before negotiation completes both directions, which the exchange of
  // announcements needs.
  service.bind(_transport, true);
  negotiateWith([n] { ::negotiate(n); });
  return n;
}

// Joins a service object living in the same program, which must already have its transport. The
// two transports are bound to each other, one bind per direction. If negotiation fails the result
// is false but the transport stays, so the host still counts as joined.
bool FlashTestHost::joinDirect(STPSpecClass *service) {
  STPTransport *s = service ? service->getTransport() : nullptr;
  if (_connection || _transport || !s) return false;
  _transport = new STPTransport(STPTransport::kBufferSize);
  DirectPairItems::of(_transport).bind(s, false);
  DirectPairItems::of(s).bind(_transport, true);
  negotiateWith([service] { service->negotiate(service->getRetryHandler(), nullptr); });
  return _end->isNegotiated() && service->isNegotiated();
}

// The host announces first; the service's own negotiation then sends its
// announcement, which has arrived when the host looks for it.
void FlashTestHost::negotiateWith(const std::function<void()> &serviceNegotiates) {
  attach(_transport);
  STPStatus status;
  // The status is not examined here. joinDirect() asks both ends afterwards whether they are
  // negotiated, while joinRegistry() returns its connection number either way.
  _end->sendNegotiate(true, &status);
  serviceNegotiates();
  _end->awaitTags(_end->getRetryHandler(), nullptr);
}

// ---- Bank data and targets ----------------------------------------------------------------

Bank &FlashTestHost::addBank(uint64_t bi, uint64_t ti, int32_t index) {
  // An existing bi is not reset: its regions, touched blocks and settings stay, and just ti and
  // index are replaced. The reference stays good when further banks are added.
  Bank &b = _banks[bi];
  b.bi = bi;
  b.ti = ti;
  b.index = index;
  return b;
}

// Null for an unknown bank. The on_ methods below then return without writing, so the service sees
// the outputs as they arrived and gets no error text.
Bank *FlashTestHost::bank(uint64_t bi) {
  auto it = _banks.find(bi);
  return it == _banks.end() ? nullptr : &it->second;
}

// The pointer is stored and not owned, so the target has to outlive its use by this host. Setting
// null makes the callbacks treat ti as unknown.
void FlashTestHost::setTarget(uint64_t ti, h7ftarget::Target *target) { _targets[ti] = target; }

h7ftarget::Target *FlashTestHost::target(uint64_t ti) const {
  auto it = _targets.find(ti);
  return it == _targets.end() ? nullptr : it->second;
}

// ---- The log and the answers ------------------------------------------------------------------

std::vector<std::string> FlashTestHost::callbackNames() const {
  std::vector<std::string> names;
  for (const auto &r : _log) names.push_back(r.name);
  return names;
}

// Counts calls answered by canned text or faults too, and also those made while recording is off.
// A name that is no callback gives 0, the same as one never called.
int FlashTestHost::callCount(const std::string &callback) const {
  int32_t row = stpFindRowByName(kFlashDriverSentTable, FD_SENT_COUNT, callback.c_str());
  return row < 0 ? 0 : _calls[static_cast<size_t>(row)];
}

// The first fitting rule wins, so order matters: a rule with nth 0, which fits each call, hides a
// later rule with nth 3 for the same callback. Calls are numbered from 1.
const FaultRule *FlashTestHost::faultFor(const std::string &callback, int call) const {
  for (const FaultRule &r : _faults)
    if (r.callback == callback && (r.nth == 0 || r.nth == call)) return &r;
  return nullptr;
}

void FlashTestHost::message(const char *callback, const char *text, int32_t bank, bool error, bool verbose) {
  _messages.push_back({callback, text ? text : "", bank, error, verbose});
}

// Writes the text only when the caller asked for error information; otherwise the failure shows
// only in whatever the outputs hold. einfo gets its own copy of the text. The result is false so
// that a failing path can return it directly.
bool FlashTestHost::failed(uint8_t einfo_set, FlashDriver_einfo *einfo, const std::string &text) {
  if (einfo_set && einfo) {
    einfo->id = FLASH_EINFO_ERROR;
    einfo->str = gen_strdup(text.c_str());
  }
  return false;
}

void FlashTestHost::serve(STPMessage *message, STPMessage *reply, int id) {
  const char *body = message->getAsciiBody();
  int length = 0;
  const char *word = message->readAsciiWord(&length);
  // An id of -1 means the message came without a usable one, so the row is found by the leading
  // word of the text. A callback found in neither way is dropped before it is counted, logged or
  // answered.
  if (id == -1) id = _end->findRecvMessageId(word, length);
  if (id < 0 || id >= FD_SENT_COUNT) return;
  const char *name = kFlashDriverSentTable[id].name;
  // Counted before the fault lookup, so that a rule with nth 1 fits the first call.
  int call = ++_calls[static_cast<size_t>(id)];
  CallbackRecord record;
  if (_recording) {
    record.name = name;
    record.body = body;
  }
  auto canned = _canned.find(name);
  const FaultRule *fault = canned == _canned.end() && !_faults.empty() ? faultFor(name, call) : nullptr;
  // Canned text wins over fault rules, which are not even looked up for it. Canned text and the
  // replacing faults skip the on_ method, so bank and target stay unchanged. Einfo and ShortArray
  // go on below: the method runs with its effects and only its answer is altered.
  if (canned != _canned.end() || (fault && fault->kind != Fault::Einfo && fault->kind != Fault::ShortArray)) {
    if (canned != _canned.end() && reply) reply->putAsciiText(canned->second.c_str());
    // Keeps a copy of the request text and its sequence number, enough for answerHeld() to replay
    // the call after this message is gone.
    if (fault && fault->kind == Fault::Hold && reply)
      _held.push_back({message->seq, id, body, message->originator, message->depth});
    // The reply a caller waits for never comes: the packet sent in its
    // place is one the transport drops.
    if (fault && (fault->kind == Fault::NoReply || fault->kind == Fault::Hold) && reply) reply->type = STP_MSG_DISCARD;
    if (_recording) _log.push_back(record);
    return;
  }
  // Runs on the slots after the on_ method has filled them. Faults are applied first and tracing
  // follows, so the log shows the altered outputs and not what the method first answered.
  auto handled = [&](auto row, auto &slots) {
    using Row = decltype(row);
    fdEach(slots, [&](auto, auto &s) {
      if (!s.kOut || !fault) return;
      if constexpr (std::is_same<decltype(s.v), FlashDriver_einfo>::value) {
        if (fault->kind == Fault::Einfo) {
          // The method may have set an error text of its own; it is freed before the injected one
          // replaces it.
          FlashDriver_einfo_free(&s.v);
          s.v.id = FLASH_EINFO_ERROR;
          s.v.str = gen_strdup(fault->text.c_str());
        }
      }
      if (fault->kind == Fault::ShortArray) shorten(s, fault->keep);
    });
    if (!_recording) return;
    fdEach(slots, [&](auto i, auto &s) {
      // The buffer is shared by all fields of the call, so each field's text is what was added
      // since this length. getText() is read after the trace because growing may move the buffer.
      uint32_t before = _format.getLength();
      s.trace(&_format);
      auto &list = s.kOut ? record.outputs : record.inputs;
      list.emplace_back(Row::kFieldNames[i], std::string(_format.getText() + before));
    });
    _format.logEnd(nullptr, 0);
  };
  switch (id) {
// One case per callback in the .def file: the fields are unpacked into slots, on_ plus the name
// gets them as arguments, and handled() finishes. A new row there needs a matching on_ method or
// this does not compile.
#define FD_SENT(name, schema, fields, flat)                                      \
  case FdSentIdx_##name:                                                         \
    fdServe<FdSent_##name>(_end, message, reply, [&](auto &slots) {              \
      fdApply(slots, [this](auto... args) { this->on_##name(args...); });        \
      handled(FdSent_##name{}, slots);                                           \
    });                                                                          \
    break;
#include "services/flash/flashdriver_messages.def"
  }
  if (_recording) _log.push_back(std::move(record));
}

int FlashTestHost::answerHeld() {
  std::vector<Held> held;
  // The list is taken whole at the start, so without a transport the held calls are dropped and
  // the result is 0.
  held.swap(_held);
  STPTransport *t = _end ? _end->getTransport() : nullptr;
  if (!t) return 0;
  t->addRef();
  std::vector<FaultRule> faults;
  faults.swap(_faults);  // the held calls are answered as they are
  for (const Held &h : held) {
    STPMessage *request = STPMessage::forText(h.body.c_str());
    // The reply carries the sequence number of the original request, which is how the caller still
    // waiting can be matched with it.
    STPMessage *reply = t->newReply(_end->getLocalRN(), _end->getRemoteRN(), h.seq, 0);
    // serve() counts the call again, so the count is stepped back first: a callback at 3 goes to 2
    // and returns to 3. The log is not adjusted; with recording on, a held call has one record
    // from being held and another from being answered.
    --_calls[static_cast<size_t>(h.id)];
    serve(request, reply, h.id);
    t->sendMessageNoWait(reply, 2, nullptr);
    delete reply;
    delete request;
  }
  _faults.swap(faults);
  t->release();
  return static_cast<int>(held.size());
}

// ---- Default answers: bank callbacks ----------------------------------------------------------

void FlashTestHost::on_bank_clear(uint64_t bi) {
  // Drops the geometry only. The setup flag, touched blocks, kept buffers and timeouts of the bank
  // survive a clear.
  if (Bank *b = bank(bi)) b->regions.clear();
}

// The block number is ignored: one elapsed time per bank is answered, whichever block is asked
// about.
void FlashTestHost::on_block_erase_elapsed_s(uint64_t bi, int32_t, int32_t *elapsed_s) {
  if (Bank *b = bank(bi)) *elapsed_s = b->erase_elapsed_s;
}

void FlashTestHost::on_block_touched(uint64_t bi, int32_t block, bool *touched) {
  if (Bank *b = bank(bi)) *touched = b->touched.count(block) != 0;
}

void FlashTestHost::on_f2_block_address(uint64_t bi, int32_t block, gadr_t *out) {
  Bank *b = bank(bi);
  const EraseBlockRegion *r = b ? b->region(block) : nullptr;
  if (r) *out = address(b->base + r->blockOffset(block));
}

void FlashTestHost::on_f2_block_count(uint64_t bi, uint16_t *count) {
  // Adds onto the value in the output, so it relies on that starting at 0. Regions of 8 and 120
  // blocks give 128.
  if (Bank *b = bank(bi))
    for (const auto &r : b->regions) *count = static_cast<uint16_t>(*count + r.second.block_count);
}

void FlashTestHost::on_f2_block_offset(uint64_t bi, int32_t block, uint32_t *offset) {
  Bank *b = bank(bi);
  if (const EraseBlockRegion *r = b ? b->region(block) : nullptr)
    *offset = static_cast<uint32_t>(r->blockOffset(block));
}

void FlashTestHost::on_f2_block_size(uint64_t bi, int32_t block, uint32_t *size) {
  Bank *b = bank(bi);
  if (const EraseBlockRegion *r = b ? b->region(block) : nullptr) *size = static_cast<uint32_t>(r->block_size);
}

void FlashTestHost::on_f2_block_valid(uint64_t bi, int32_t block, bool *valid) {
  Bank *b = bank(bi);
  if (const EraseBlockRegion *r = b ? b->region(block) : nullptr) *valid = r->valid;
}

void FlashTestHost::on_f2_device_size(uint64_t bi, uint32_t *size) {
  // Both factors are made unsigned before multiplying, which avoids signed overflow. Two blocks of
  // 0x10000 and six of 0x40000 give 0x20000 + 0x180000 = 0x1A0000. Regions marked not valid count
  // as well.
  if (Bank *b = bank(bi))
    for (const auto &r : b->regions)
      *size += static_cast<uint32_t>(r.second.block_count) * static_cast<uint32_t>(r.second.block_size);
}

void FlashTestHost::on_get_arch_info(uint64_t bi, FlashDriver_int32s *arch_info) {
  Bank *b = bank(bi);
  if (!b) return;
  arch_info->count = static_cast<int32_t>(b->arch_info.size());
  arch_info->data = newElements<int32_t>(arch_info->count);
  // The copy length is the size of the bank's member itself. It agrees with count just as long as
  // arch_info is a fixed array of 32-bit values; a vector there would need count times the element
  // size.
  std::memcpy(arch_info->data, b->arch_info.data(), sizeof b->arch_info);
}

void FlashTestHost::on_get_base_address(uint64_t bi, gadr_t *base_address) {
  if (Bank *b = bank(bi)) *base_address = address(b->base);
}

void FlashTestHost::on_get_blank_map(uint64_t bi, int32_t block, FlashDriver_bytes *buffer, int32_t *bytes_copied) {
  if (Bank *b = bank(bi)) replyKeptBytes(b->blank_maps, block, buffer, bytes_copied);
}

void FlashTestHost::on_get_block_buffer(uint64_t bi, int32_t block, FlashDriver_bytes *buffer, int32_t *bytes_copied) {
  if (Bank *b = bank(bi)) replyKeptBytes(b->block_buffers, block, buffer, bytes_copied);
}

void FlashTestHost::on_get_block_erase_timeout_s(uint64_t bi, int32_t *timeout_s) {
  if (Bank *b = bank(bi)) *timeout_s = b->erase_timeout_s;
}

void FlashTestHost::on_get_chip_bits(uint64_t bi, int32_t *chip_bits) {
  if (Bank *b = bank(bi)) *chip_bits = b->chip_bits;
}

void FlashTestHost::on_get_device_bits(uint64_t bi, int32_t *device_bits) {
  if (Bank *b = bank(bi)) *device_bits = b->device_bits;
}

void FlashTestHost::on_get_page_bytes(uint64_t bi, int32_t block, int32_t *page_bytes) {
  Bank *b = bank(bi);
  if (const EraseBlockRegion *r = b ? b->region(block) : nullptr) *page_bytes = r->page_bytes;
}

void FlashTestHost::on_get_ti(uint64_t bi, uint64_t *ti) {
  if (Bank *b = bank(bi)) *ti = b->ti;
}

void FlashTestHost::on_get_timed_block(uint64_t bi, int32_t *block) {
  if (Bank *b = bank(bi)) *block = b->timed_block;
}

void FlashTestHost::on_is_bank_setup(uint64_t bi, bool *setup) {
  if (Bank *b = bank(bi)) *setup = b->setup;
}

void FlashTestHost::on_is_shadow_bank(uint64_t bi, bool *shadow) {
  if (Bank *b = bank(bi)) *shadow = b->shadow;
}

void FlashTestHost::on_mark_bank_setup(uint64_t bi) {
  if (Bank *b = bank(bi)) b->setup = true;
}

void FlashTestHost::on_set_arch_info(uint64_t bi, const FlashDriver_int32s *arch_info) {
  Bank *b = bank(bi);
  if (!b) return;
  // Stops at the shorter of the two arrays: surplus values are ignored, and entries beyond a short
  // input keep their old values.
  for (int32_t i = 0; i < arch_info->count && i < static_cast<int32_t>(b->arch_info.size()); ++i)
    b->arch_info[static_cast<size_t>(i)] = arch_info->data[i];
}

void FlashTestHost::on_set_block_buffer(uint64_t bi, int32_t block, const FlashDriver_bytes *buffer,
                                        int32_t *bytes_copied) {
  Bank *b = bank(bi);
  if (!b) return;
  // Replaces whatever was kept for the block, including its length, so nothing of a longer earlier
  // buffer remains for on_get_block_buffer() to answer.
  b->block_buffers[block].assign(buffer->data, buffer->data + buffer->count);
  *bytes_copied = buffer->count;
}

void FlashTestHost::on_set_block_erase_timeout_s(uint64_t bi, int32_t timeout_s) {
  if (Bank *b = bank(bi)) b->erase_timeout_s = timeout_s;
}

void FlashTestHost::on_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width) {
  if (Bank *b = bank(bi)) {
    b->device_width = device_width;
    b->chip_width = chip_width;
  }
}

void FlashTestHost::on_set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                               int32_t block_size, uint8_t valid, int32_t page_bytes) {
  // Regions are keyed by i, so sending the same i again replaces that region. Overlaps between
  // different regions are not checked; region() answers with the first one it meets.
  if (Bank *b = bank(bi)) b->regions[i] = {offset, first_block, block_count, block_size, valid != 0, page_bytes};
}

void FlashTestHost::on_set_erased_val(uint64_t bi, int32_t e_val) {
  if (Bank *b = bank(bi)) b->erased_val = e_val;
}

void FlashTestHost::on_start_block_timer(uint64_t bi, int32_t block) {
  // No clock is started. The block is only remembered, and elapsed time comes from the bank's
  // erase_elapsed_s, so a test can reach an erase timeout without waiting.
  if (Bank *b = bank(bi)) b->timed_block = block;
}

void FlashTestHost::on_unlock_blocks_enabled(uint64_t bi, bool *unlock) {
  if (Bank *b = bank(bi)) *unlock = b->unlock_enabled;
}

// ---- Default answers: target callbacks ----------------------------------------------------------

void FlashTestHost::on_get_agent_start_addr(uint64_t ti, gadr_t *addr) {
  if (h7ftarget::Target *t = target(ti)) *addr = address(t->agentStart());
}

void FlashTestHost::on_get_bi(uint64_t ti, int32_t bank, uint64_t *bi) {
  // The search runs on after a match, so if two banks share target and index the last one visited
  // is answered. Without a match bi is left alone.
  for (const auto &b : _banks)
    if (b.second.ti == ti && b.second.index == bank) *bi = b.first;
}

void FlashTestHost::on_get_block_alignment(uint64_t, int32_t *) {}

void FlashTestHost::on_get_cpu_string(uint64_t ti, char **cpu_string) {
  if (h7ftarget::Target *t = target(ti)) *cpu_string = gen_strdup(t->cpuString().c_str());
}

void FlashTestHost::on_get_target_ram_bytes(uint64_t ti, int32_t *bytes) {
  if (h7ftarget::Target *t = target(ti)) *bytes = static_cast<int32_t>(t->agentRamBytes());
}

void FlashTestHost::on_is_big_endian(uint64_t ti, bool *big_endian) {
  if (h7ftarget::Target *t = target(ti)) *big_endian = t->bigEndian();
}

void FlashTestHost::on_log_message(uint64_t, const char *str) { message("log_message", str, -1, false, false); }

void FlashTestHost::on_print_string(uint64_t, int32_t bank, const char *str, uint8_t error, uint8_t verbose_only) {
  message("print_string", str, bank, error != 0, verbose_only != 0);
}

void FlashTestHost::on_set_big_endian(uint64_t, uint8_t) {}

void FlashTestHost::on_set_status_message(const char *status) {
  message("set_status_message", status, -1, false, false);
}

void FlashTestHost::on_svc_flash_version(int32_t *version) { *version = _flashVersion; }

void FlashTestHost::on_target_clear_bp(uint64_t ti, int32_t bpid) {
  if (h7ftarget::Target *t = target(ti)) t->clearBreakpoint(bpid);
}

// The cast to uint32_t comes before the widening to prevent sign extension: the bits 0xF0000000
// arrive as a negative number and must become 0x00000000F0000000, not 0xFFFFFFFFF0000000.
void FlashTestHost::on_target_pad_addr32(uint64_t, int32_t addr32, gadr_t *out) {
  *out = address(static_cast<uint32_t>(addr32));
}

void FlashTestHost::on_target_ptr_bits(uint64_t, uint8_t, FlashDriver_einfo *, int32_t *bits) { *bits = 32; }

// A target access: an unknown target or a refused access is an error.
template <class Access>
void FlashTestHost::onTarget(uint64_t ti, uint8_t einfo_set, FlashDriver_einfo *einfo, Access access) {
  // access reports failure by returning false, and the target's lastError() is read straight after
  // it. Outputs are the business of access; with an unknown target it does not run and they stay
  // as they arrived.
  h7ftarget::Target *t = target(ti);
  if (!t)
    failed(einfo_set, einfo, "no such target");
  else if (!access(t))
    failed(einfo_set, einfo, t->lastError());
}

void FlashTestHost::on_target_read(uint64_t ti, gadr_t at, uint8_t bits, uint8_t einfo_set, FlashDriver_einfo *einfo,
                                   uint64_t *val) {
  onTarget(ti, einfo_set, einfo, [&](h7ftarget::Target *t) {
    if (t->read(u64(at), bits, val)) return true;
    *val = 0;  // a failed read answers 0
    return false;
  });
}

void FlashTestHost::on_target_readarray8(uint64_t ti, gadr_t at, int32_t size, FlashDriver_bytes *data,
                                         uint8_t einfo_set, FlashDriver_einfo *einfo) {
  h7ftarget::Target *t = target(ti);
  if (!t) {
    failed(einfo_set, einfo, "no such target");
    return;
  }
  // Zero or a negative size is answered as an empty array without error, though an unknown target
  // is reported first. Exactly 16 MiB is still read; one byte more is refused before anything is
  // allocated.
  if (size <= 0) return;
  if (size > kLargestArray) {
    failed(einfo_set, einfo, "read too large");
    return;
  }
  // The read goes into a local buffer first, so a failure part way leaves the reply's array empty
  // and not partly filled.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!t->readBytes(u64(at), bytes.data(), bytes.size())) {
    failed(einfo_set, einfo, t->lastError());
    return;
  }
  setBytes(data, bytes.data(), bytes.size());
}

void FlashTestHost::on_target_regread(uint64_t ti, const char *regname, uint8_t einfo_set, FlashDriver_einfo *einfo,
                                      uint64_t *val) {
  onTarget(ti, einfo_set, einfo, [&](h7ftarget::Target *t) {
    // A missing register name is passed on as an empty one, which leaves it to the target to
    // accept or refuse it.
    if (t->readRegister(regname ? regname : "", val)) return true;
    *val = 0;
    return false;
  });
}

void FlashTestHost::on_target_regwrite(uint64_t ti, const char *regname, uint64_t data, uint8_t, uint8_t einfo_set,
                                       FlashDriver_einfo *einfo) {
  onTarget(ti, einfo_set, einfo, [&](h7ftarget::Target *t) { return t->writeRegister(regname ? regname : "", data); });
}

// The agent starts at its start address and stops at a breakpoint; its
// timeout becomes an instruction budget, and a budget used up is the
// debugger's timeout. An exception is not an error of the run: the caller
// finds the PC elsewhere than at the stop word.
void FlashTestHost::on_target_run(uint64_t ti, const FlashDriver_agent *agent, uint8_t einfo_set,
                                  FlashDriver_einfo *einfo) {
  h7ftarget::Target *t = target(ti);
  if (!t) {
    failed(einfo_set, einfo, "no such target");
    return;
  }
  // Widened to 64 bits before multiplying, so long timeouts do not overflow. At the default of
  // 10000 instructions per millisecond, 50 ms gives 500000; a zero or negative timeout gives a
  // budget of 0.
  uint64_t budget = static_cast<uint64_t>(agent->timeout_ms > 0 ? agent->timeout_ms : 0) * _instructionsPerMs;
  h7ftarget::RunResult r = t->run(u64(agent->start_addr), h7ftarget::kNoStop, budget);
  if (r.outcome == h7ftarget::RunOutcome::BudgetExhausted)
    failed(einfo_set, einfo, "timeout");
  else if (r.outcome == h7ftarget::RunOutcome::Error)
    failed(einfo_set, einfo, r.detail.empty() ? t->lastError() : r.detail);
}

void FlashTestHost::on_target_set_bp(uint64_t ti, gadr_t at, int32_t bits, uint8_t einfo_set,
                                     FlashDriver_einfo *einfo, int32_t *id) {
  onTarget(ti, einfo_set, einfo,
           [&](h7ftarget::Target *t) { return t->setBreakpoint(u64(at), static_cast<unsigned>(bits), id); });
}

void FlashTestHost::on_target_write(uint64_t ti, gadr_t at, uint8_t bits, uint64_t data, uint8_t einfo_set,
                                    FlashDriver_einfo *einfo) {
  onTarget(ti, einfo_set, einfo, [&](h7ftarget::Target *t) { return t->write(u64(at), bits, data); });
}

void FlashTestHost::on_target_writearray16(uint64_t ti, gadr_t at, const FlashDriver_int16s *data,
                                           uint8_t instructions, uint8_t, uint8_t einfo_set,
                                           FlashDriver_einfo *einfo) {
  onTarget(ti, einfo_set, einfo, [&](h7ftarget::Target *t) {
    return t->writeArray16(u64(at), data->data, static_cast<size_t>(data->count), instructions != 0);
  });
}

void FlashTestHost::on_target_writearray32(uint64_t ti, gadr_t at, const FlashDriver_int32s *data,
                                           uint8_t instructions, uint8_t, uint8_t einfo_set,
                                           FlashDriver_einfo *einfo) {
  onTarget(ti, einfo_set, einfo, [&](h7ftarget::Target *t) {
    // The elements are only viewed as unsigned, which C++ permits for the matching signed type, so
    // the bit patterns reach the target unchanged.
    return t->writeArray32(u64(at), reinterpret_cast<const uint32_t *>(data->data), static_cast<size_t>(data->count),
                           instructions != 0);
  });
}

// Unlike the 16-bit and 32-bit writes, this one has no use for its flag bytes: the target gets
// just the address, the data and the length.
void FlashTestHost::on_target_writearray8(uint64_t ti, gadr_t at, const FlashDriver_bytes *data, uint8_t, uint8_t,
                                          uint8_t einfo_set, FlashDriver_einfo *einfo) {
  onTarget(ti, einfo_set, einfo,
           [&](h7ftarget::Target *t) { return t->writeBytes(u64(at), data->data, static_cast<size_t>(data->count)); });
}

}  // namespace h7ftesthost
