// The flat driver callback API over the call stubs of flash_current_server.
#include "services/flash/flash_api.h"

#include <cstring>

#include "services/flash/flashdriver_server.h"
#include "shared/gen_format.h"
#include "shared/indgen.h"

// Turns plain driver calls into protocol messages. A function picks up the current server,
// converts addresses and arrays to message form, calls the matching send stub, then copies the
// reply into the caller's storage and frees what was decoded. Functions that take an error record
// run through EinfoCall, which gathers the call's outcome and the host's error into one result;
// others fall back on values preset before the send. Simple callbacks are generated from the
// message table, while those with arrays, text or error records are written out. The shared state
// is this pointer, which FlashCurrentServer sets for an operation and restores afterwards.
FlashDriver_server_Impl *flash_current_server = nullptr;

namespace {

gadr_t toGadr(uint64_t address) {
  gadr_t a;
  gadr_from_u64(&a, address);
  return a;
}

// Negative counts become 0, so that an array header never carries a negative length to the stub.
int32_t nonNegative(int32_t n) { return n > 0 ? n : 0; }

// Copies min(room, count) elements of a decoded array; frees the array.
// How many were copied.
template <class A>
int32_t takeArray(A *decoded, void *dst, int32_t room) {
  // A negative room gives a negative n, which the test below turns into 0 before it could reach
  // memcpy as a huge size. With room 4 and 6 decoded 32-bit words, 16 bytes are copied and 4 is
  // returned.
  int32_t n = room < decoded->count ? room : decoded->count;
  if (n > 0 && dst && decoded->data) std::memcpy(dst, decoded->data, static_cast<size_t>(n) * sizeof *decoded->data);
  else n = 0;
  using Kind = std::conditional_t<std::is_same<A, FlashDriver_int32s>::value, FdK_I32S, FdK_BYTES>;
  // Runs even when nothing was copied, because the array belongs to this function once it is
  // passed in. Kind knows just two cases, 32-bit words and bytes: another array type needs its own
  // branch above, or it would be released as bytes.
  Kind::release(decoded);
  return n;
}

// A call with an error record: asks the host for error information when the
// caller passed a record, and fills the record from the reply's einfo or,
// when the call itself failed, with the reason.
class EinfoCall {
 public:
  // The reply record is cleared before the send, so finish() and the destructor have a defined
  // record to work on even if no message goes out.
  explicit EinfoCall(flash_einfo *e) : _e(e) { FlashDriver_einfo_clear(&_einfo); }
  ~EinfoCall() { FlashDriver_einfo_free(&_einfo); }
  // A copy would hold the same reply text and free it a second time.
  EinfoCall(const EinfoCall &) = delete;
  EinfoCall &operator=(const EinfoCall &) = delete;

  uint8_t wanted() const { return _e ? 1 : 0; }
  // Handed to the stub even when the caller passed no record; wanted() alone tells the host
  // whether to fill it.
  FlashDriver_einfo *einfo() { return &_einfo; }
  STPStatus *status() { return &_status; }
  // The current server, or NULL with the call failed for want of one.
  FlashDriver_server_Impl *server() {
    // Marks the call as failed here, so a caller can skip the send and still get the right answer
    // and error text from finish().
    if (!flash_current_server) _status.set(3, "no driver operation is running");
    return flash_current_server;
  }

  // Whether the host carried the call out without reporting an error.
  bool finish(const char *callback) {
    // Call it once the send is over and while this object still lives: the reply's text is copied
    // from _einfo, which the destructor frees. Callers that return a value ignore the result but
    // still need the call, since it is what fills the caller's record.
    bool failed = !_status.isOk();
    if (_e) {
      // Zeroing the whole text first is what terminates it: strncpy below writes at most 255 of
      // the 256 characters and adds no terminator to a longer text.
      std::memset(_e->str, 0, sizeof _e->str);
      if (failed) {
        _e->id = FLASH_EINFO_ERROR;
        gen_snprintf(_e->str, sizeof _e->str, "The debugger did not carry out %s: %s", callback, _status.message);
      } else {
        _e->id = _einfo.id;
        if (_einfo.str) std::strncpy(_e->str, _einfo.str, sizeof _e->str - 1);
      }
    }
    // Both levels must succeed: a message that was delivered and answered still counts as failed
    // when the host put an error id in its reply. This holds without a caller's record too.
    return !failed && _einfo.id == FLASH_EINFO_NONE;
  }

 private:
  flash_einfo *_e;          // the caller's record, or NULL
  FlashDriver_einfo _einfo; // the reply's
  STPStatus _status;        // the outcome of the call
};

// The current server, or NULL when none is set.
FlashDriver_server_Impl *server() { return flash_current_server; }

// A callback whose inputs are the stub's and whose one output, if any, is
// the result (its preset when the call fails).
template <class Row, class Stub, class... A>
FdFlatResult_t<Row> flatPlain(Stub stub, A... args) {
  using R = FdFlatResult_t<Row>;
  // The stub takes the inputs, then the output if there is one, then two optional pointers, the
  // last being the status. Both are NULL here, so a failure shows only as the preset result.
  FlashDriver_server_Impl *s = server();
  if constexpr (std::is_void<R>::value) {
    if (s) (s->*stub)(args..., nullptr, nullptr);
  } else {
    // Value-initialised, so a missing server yields 0 or false rather than an indeterminate value.
    R result{};
    if (s) (s->*stub)(args..., &result, nullptr, nullptr);
    return result;
  }
}

// The same for an address result.
template <class Row, class Stub, class... A>
uint64_t flatAddress(Stub stub, A... args) {
  // Preset to the invalid address instead of 0, because 0 can be a real target address.
  gadr_t result;
  gadr_invalid(&result);
  if (FlashDriver_server_Impl *s = server()) (s->*stub)(args..., &result, nullptr, nullptr);
  return gadr_to_u64(&result);
}

// The array callbacks whose reply carries a byte buffer and bytes_copied.
template <class Stub>
void bufferOut(Stub stub, uint64_t bi, int32_t block, void *buf, int32_t len, int32_t *bytes_copied) {
  FlashDriver_bytes data;
  // The host's own figure, kept apart from the number of bytes that takeArray moves and not
  // limited to len. If the host sends 100 bytes and reports 100 for a len of 64, buf receives 64
  // bytes and *bytes_copied is 100.
  int32_t copied = 0;
  FlashDriver_bytes_clear(&data);
  if (FlashDriver_server_Impl *s = server()) (s->*stub)(bi, block, &data, &copied, nullptr, nullptr);
  takeArray(&data, buf, len);
  if (bytes_copied) *bytes_copied = copied;
}

// The three array writes: the caller's elements are sent as they are (the
// stub only reads them).
template <class A, class E, class Stub>
bool writeArray(Stub stub, const char *callback, uint64_t ti, uint64_t address, const E *data, int32_t count,
                uint8_t instructions, uint8_t blockwrite, flash_einfo *e) {
  EinfoCall call(e);
  // A NULL data pointer sends an empty array whatever count says, so the stub never follows it.
  A array = {data ? nonNegative(count) : 0, const_cast<E *>(data)};
  if (FlashDriver_server_Impl *s = call.server())
    (s->*stub)(ti, toGadr(address), &array, instructions, blockwrite, call.wanted(), call.einfo(), nullptr,
               call.status());
  return call.finish(callback);
}

}  // namespace

// ---- Expanded from the table ----------------------------------------------------------

#define FD_IN FD_SIG_IN
// Outputs and bars expand to nothing, which leaves only the inputs in the parameter and argument
// lists. The return type comes from FdFlatResult instead, which requires a row's one output to
// stand last.
#define FD_OUT(kind, field)
#define FD_BAR
#define FD_FLAT_FLAT_PLAIN(name, ...)                                                                    \
  FdFlatResult_t<FdSent_##name> name(FD_SIG_PARAMS(__VA_ARGS__)) {                                     \
    return flatPlain<FdSent_##name>(&FlashDriver_server_Impl::send_##name, FD_SIG_ARGS(__VA_ARGS__));   \
  }
#define FD_FLAT_FLAT_ADDR(name, ...)                                                                     \
  uint64_t name(FD_SIG_PARAMS(__VA_ARGS__)) {                                                           \
    return flatAddress<FdSent_##name>(&FlashDriver_server_Impl::send_##name, FD_SIG_ARGS(__VA_ARGS__)); \
  }
// Generates nothing: rows marked this way have their functions written by hand below.
#define FD_FLAT_FLAT_OWN(name, ...)
// The row's flat column selects the generator: FLAT_PLAIN pastes to FD_FLAT_FLAT_PLAIN, FLAT_ADDR
// to FD_FLAT_FLAT_ADDR.
#define FD_SENT(name, schema, fields, flat) FD_CAT(FD_FLAT_, flat)(name, fields)
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR

// ---- Bank functions ---------------------------------------------------------------------

bool get_arch_info(uint64_t bi, int32_t *words, int32_t max) {
  FlashDriver_int32s data;
  FlashDriver_int32s_clear(&data);
  STPStatus status;
  // Set to failed before the send, so that without a server the function returns false. It relies
  // on the stub storing its own outcome over this one.
  status.set(3, "no driver operation is running");
  if (FlashDriver_server_Impl *s = server()) s->send_get_arch_info(bi, &data, nullptr, &status);
  takeArray(&data, words, max);
  return status.isOk();
}

void get_blank_map(uint64_t bi, int32_t block, void *buf, int32_t len, int32_t *bytes_copied) {
  bufferOut(&FlashDriver_server_Impl::send_get_blank_map, bi, block, buf, len, bytes_copied);
}

void get_block_buffer(uint64_t bi, int32_t block, void *buf, int32_t len, int32_t *bytes_copied) {
  bufferOut(&FlashDriver_server_Impl::send_get_block_buffer, bi, block, buf, len, bytes_copied);
}

uint16_t get_page_bytes(uint64_t bi, int32_t block) {
  int32_t bytes = 0;
  if (FlashDriver_server_Impl *s = server()) s->send_get_page_bytes(bi, block, &bytes, nullptr, nullptr);
  // A reply of 70000 comes back as 4464, and 65536 as 0.
  return static_cast<uint16_t>(bytes);
}

void set_arch_info(uint64_t bi, const int32_t *words, int32_t count) {
  FlashDriver_int32s data = {words ? nonNegative(count) : 0, const_cast<int32_t *>(words)};
  if (FlashDriver_server_Impl *s = server()) s->send_set_arch_info(bi, &data, nullptr, nullptr);
}

void set_block_buffer(uint64_t bi, int32_t block, const void *buf, int32_t len, int32_t *bytes_copied) {
  FlashDriver_bytes data = {buf ? nonNegative(len) : 0, static_cast<uint8_t *>(const_cast<void *>(buf))};
  int32_t copied = 0;
  if (FlashDriver_server_Impl *s = server()) s->send_set_block_buffer(bi, block, &data, &copied, nullptr, nullptr);
  if (bytes_copied) *bytes_copied = copied;
}

void set_erased_val(uint64_t bi, uint8_t e_val) {
  if (FlashDriver_server_Impl *s = server()) s->send_set_erased_val(bi, e_val, nullptr, nullptr);
}

// ---- Target functions ---------------------------------------------------------------------

void get_cpu_string(uint64_t ti, char *buf, int32_t len) {
  // Also keeps len - 1 below from going negative and turning into a huge size_t.
  if (!buf || len < 1) return;
  char *text = nullptr;
  if (FlashDriver_server_Impl *s = server()) s->send_get_cpu_string(ti, &text, nullptr, nullptr);
  std::memset(buf, 0, static_cast<size_t>(len));
  if (text) std::strncpy(buf, text, static_cast<size_t>(len) - 1);
  // The decoded text is owned here and may be released only after the copy. Without a server this
  // still runs, on the NULL that text starts with.
  FdK_STR::release(&text);
}

// Mind the argument order: error stands before str here but after it in print_string.
void print_string_target(uint64_t ti, uint8_t error, const char *str, uint8_t verbose_only) {
  print_string(ti, -1, str, error, verbose_only);
}

uint64_t target_pad_addr32(uint64_t ti, uint64_t address) {
  gadr_t padded;
  gadr_invalid(&padded);
  if (FlashDriver_server_Impl *s = server())
    s->send_target_pad_addr32(ti, static_cast<int32_t>(static_cast<uint32_t>(address)), &padded, nullptr, nullptr);
  // An address wider than 32 bits is returned as given; the reply, made from its low word alone,
  // is dropped.
  if (address >> 32) return address;
  // If the host pads 0x80001000 to 0xFFFFFFFF80001000, that is returned; with any other high word
  // the caller's address stays. A failed call leaves the invalid address, whose high word is all
  // ones as well, so it is returned as the failure value.
  return padded.high == 0xFFFFFFFFu ? gadr_to_u64(&padded) : address;
}

int32_t target_ptr_bits(uint64_t ti, flash_einfo *e) {
  EinfoCall call(e);
  int32_t bits = 0;
  if (FlashDriver_server_Impl *s = call.server())
    s->send_target_ptr_bits(ti, call.wanted(), call.einfo(), &bits, nullptr, call.status());
  call.finish("target_ptr_bits");
  return bits;
}

// A result of 0 may be real data or a failed read; only the record e tells them apart.
uint64_t target_read(uint64_t ti, uint64_t address, uint8_t bits, flash_einfo *e) {
  EinfoCall call(e);
  uint64_t value = 0;
  if (FlashDriver_server_Impl *s = call.server())
    s->send_target_read(ti, toGadr(address), bits, call.wanted(), call.einfo(), &value, nullptr, call.status());
  call.finish("target_read");
  return value;
}

bool target_readarray8(uint64_t ti, uint64_t address, void *dst, int32_t size, flash_einfo *e, int32_t *received) {
  EinfoCall call(e);
  FlashDriver_bytes data;
  FlashDriver_bytes_clear(&data);
  if (FlashDriver_server_Impl *s = call.server())
    s->send_target_readarray8(ti, toGadr(address), size, &data, call.wanted(), call.einfo(), nullptr, call.status());
  // Taken before the outcome is known, so the decoded bytes are freed on every path. A short reply
  // is no error in itself: for size 16 and 10 bytes received, *received is 10 and the function can
  // still return true, so callers must compare the two as flash_block_crc_host does.
  int32_t n = takeArray(&data, dst, size);
  if (received) *received = n;
  return call.finish("target_readarray8");
}

uint64_t target_regread(uint64_t ti, const char *regname, flash_einfo *e) {
  EinfoCall call(e);
  uint64_t value = 0;
  if (FlashDriver_server_Impl *s = call.server())
    s->send_target_regread(ti, regname, call.wanted(), call.einfo(), &value, nullptr, call.status());
  call.finish("target_regread");
  return value;
}

bool target_regwrite(uint64_t ti, const char *regname, uint64_t data, uint8_t is_addr, flash_einfo *e) {
  EinfoCall call(e);
  if (FlashDriver_server_Impl *s = call.server())
    s->send_target_regwrite(ti, regname, data, is_addr, call.wanted(), call.einfo(), nullptr, call.status());
  return call.finish("target_regwrite");
}

bool target_run(uint64_t ti, const flash_agent *agent, flash_einfo *e) {
  EinfoCall call(e);
  FlashDriver_agent run = {};
  if (agent) {
    run.start_addr = toGadr(agent->start_addr);
    run.finish_addr = toGadr(agent->finish_addr);
    run.agent_size = agent->agent_size;
    run.safe_begin = toGadr(agent->safe_begin);
    run.safe_length = agent->safe_length;
    run.wait_cycle_begin_off = agent->wait_cycle_begin_off;
    run.wait_cycle_size = agent->wait_cycle_size;
    run.timeout_ms = agent->timeout_ms;
  }
  // Tested before the server, so a NULL agent is reported as such and no message with an all-zero
  // run description is sent.
  if (!agent)
    call.status()->set(3, "no agent to run");
  else if (FlashDriver_server_Impl *s = call.server())
    s->send_target_run(ti, &run, call.wanted(), call.einfo(), nullptr, call.status());
  return call.finish("target_run");
}

// The id is 0 when the call fails, so success must be judged by e, as flash_block_crc does before
// it passes the id to target_clear_bp.
int32_t target_set_bp(uint64_t ti, uint64_t address, uint8_t bits, flash_einfo *e) {
  EinfoCall call(e);
  int32_t id = 0;
  if (FlashDriver_server_Impl *s = call.server())
    s->send_target_set_bp(ti, toGadr(address), bits, call.wanted(), call.einfo(), &id, nullptr, call.status());
  call.finish("target_set_bp");
  return id;
}

bool target_write(uint64_t ti, uint64_t address, uint8_t bits, uint64_t data, flash_einfo *e) {
  EinfoCall call(e);
  if (FlashDriver_server_Impl *s = call.server())
    s->send_target_write(ti, toGadr(address), bits, data, call.wanted(), call.einfo(), nullptr, call.status());
  return call.finish("target_write");
}

bool target_writearray16(uint64_t ti, uint64_t address, const uint16_t *data, int32_t count, uint8_t instructions,
                         uint8_t blockwrite, flash_einfo *e) {
  return writeArray<FlashDriver_int16s>(&FlashDriver_server_Impl::send_target_writearray16, "target_writearray16",
                                        ti, address, data, count, instructions, blockwrite, e);
}

bool target_writearray32(uint64_t ti, uint64_t address, const uint32_t *data, int32_t count, uint8_t instructions,
                         uint8_t blockwrite, flash_einfo *e) {
  // The message array holds signed words; the cast changes only the type, so 0x80000000 goes out
  // with the same 32 bits.
  return writeArray<FlashDriver_int32s>(&FlashDriver_server_Impl::send_target_writearray32, "target_writearray32",
                                        ti, address, reinterpret_cast<const int32_t *>(data), count, instructions,
                                        blockwrite, e);
}

bool target_writearray8(uint64_t ti, uint64_t address, const uint8_t *data, int32_t count, uint8_t instructions,
                        uint8_t blockwrite, flash_einfo *e) {
  return writeArray<FlashDriver_bytes>(&FlashDriver_server_Impl::send_target_writearray8, "target_writearray8", ti,
                                       address, data, count, instructions, blockwrite, e);
}

// ---- Without a handle -------------------------------------------------------------------------

void print_string_plain(const char *str) { print_string(0, -1, str, 0, 0); }

int32_t svc_flash_version() {
  int32_t version = 0;
  STPStatus status;
  if (FlashDriver_server_Impl *s = server()) s->send_svc_flash_version(&version, nullptr, &status);
  // A host that refuses the message as unsupported has still answered, and counts as version 1.
  // Other failures keep the preset 0.
  if (status.code == STP_STATUS_NOT_SUPPORTED) version = 1;
  return version;
}
