// The flat driver callback API: one plain function per FlashDriver callback
// (and two short forms of print_string), through which the driver reaches
// the target, the bank data and the host's message output. Each sends its
// callback through flash_current_server, converts between the driver's plain
// types and the message fields, copies array and text results into the
// caller's storage and frees what the stub decoded.
//
// Failures: a callback that is refused, fails or is never answered returns
// the presets (0, false, nothing copied) and, for addresses, the invalid
// address 0xFFFFFFFFFFFFFFFF. The functions that take an error record e
// report such a failure in it (id -1 and the reason), as they report the
// errors the host sends; with e NULL the host is not asked for error
// information. The target functions without a value result, and
// get_arch_info, return whether the host carried the call out, so that a
// caller can stop on a failed download or a failed read even without e.
//
// Calls are made only while a driver operation runs (it sets
// flash_current_server); with no current server nothing is sent and the
// presets come back.
#pragma once

#include <cstdint>

#include "services/flash/flashdriver_proto.h"

class FlashDriver_server_Impl;

// The protocol end every flat function sends through; NULL at start.
extern FlashDriver_server_Impl *flash_current_server;

// Makes a server the current one for its lifetime and puts the previous one
// back on every path (nested requests restore their caller's server).
class FlashCurrentServer {
 public:
  explicit FlashCurrentServer(FlashDriver_server_Impl *server) : _saved(flash_current_server) {
    flash_current_server = server;
  }
  ~FlashCurrentServer() { flash_current_server = _saved; }
  FlashCurrentServer(const FlashCurrentServer &) = delete;
  FlashCurrentServer &operator=(const FlashCurrentServer &) = delete;

 private:
  FlashDriver_server_Impl *_saved;
};

// The driver's error record.
constexpr int kFlashEinfoText = 256;
struct flash_einfo {
  int32_t id;                  // as FlashDriver_einfo ids
  char str[kFlashEinfoText];   // at most 255 characters, always terminated
};

// The run description of target_run as the agent runners fill it.
struct flash_agent {
  uint64_t start_addr;           // where the agent's code starts and execution begins
  uint64_t finish_addr;          // its stop word (a breakpoint is set there)
  int32_t agent_size;            // bytes of agent code
  uint64_t safe_begin;           // start of the safe area
  int32_t safe_length;           // its length in bytes
  int32_t wait_cycle_begin_off;  // passed on unchanged
  int32_t wait_cycle_size;       // passed on unchanged
  int32_t timeout_ms;            // time limit of the run
};

// The result of a flat function that returns its callback's one output.
template <class Row, class Fields = typename Row::Fields>
struct FdFlatResult;
template <class Row, class... F>
struct FdFlatResult<Row, std::tuple<F...>> {
  static constexpr int kOutputs = (0 + ... + (F::kOut ? 1 : 0));
  using Last = std::tuple_element_t<sizeof...(F) - 1, std::tuple<F...>>;
  static_assert(kOutputs == 0 || (kOutputs == 1 && Last::kOut), "a plain call's one output stands last");
  using type = std::conditional_t<kOutputs == 0, void, typename Last::Kind::V>;
};
template <class Row>
using FdFlatResult_t = typename FdFlatResult<Row>::type;

// ---- Functions expanded from the table (FLAT_PLAIN, FLAT_ADDR) -------------------------
#define FD_IN FD_SIG_IN
#define FD_OUT(kind, field)
#define FD_BAR
#define FD_FLAT_FLAT_PLAIN(name, ...) FdFlatResult_t<FdSent_##name> name(FD_SIG_PARAMS(__VA_ARGS__));
#define FD_FLAT_FLAT_ADDR(name, ...) uint64_t name(FD_SIG_PARAMS(__VA_ARGS__));
#define FD_FLAT_FLAT_OWN(name, ...)
#define FD_SENT(name, schema, fields, flat) FD_CAT(FD_FLAT_, flat)(name, fields)
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR
#undef FD_FLAT_FLAT_PLAIN
#undef FD_FLAT_FLAT_ADDR
#undef FD_FLAT_FLAT_OWN

// ---- Bank functions written out -----------------------------------------------------------
// Copies min(max, words received) words; the rest of words keeps its values.
// false when the host did not answer (nothing is copied then).
bool get_arch_info(uint64_t bi, int32_t *words, int32_t max);
// Copies min(len, bytes received) bytes into buf; *bytes_copied is the
// host's bytes_copied field (0 when the call failed).
void get_blank_map(uint64_t bi, int32_t block, void *buf, int32_t len, int32_t *bytes_copied);
void get_block_buffer(uint64_t bi, int32_t block, void *buf, int32_t len, int32_t *bytes_copied);
uint16_t get_page_bytes(uint64_t bi, int32_t block);  // the low 16 bits of the reply
void set_arch_info(uint64_t bi, const int32_t *words, int32_t count);
void set_block_buffer(uint64_t bi, int32_t block, const void *buf, int32_t len, int32_t *bytes_copied);
void set_erased_val(uint64_t bi, uint8_t e_val);

// ---- Target functions written out ---------------------------------------------------------
// The text cut to len - 1 characters, the rest of buf zero.
void get_cpu_string(uint64_t ti, char *buf, int32_t len);
// print_string(ti, -1, str, error, verbose_only).
void print_string_target(uint64_t ti, uint8_t error, const char *str, uint8_t verbose_only);
// The host's padded form of a 32-bit address when its high word is all ones.
uint64_t target_pad_addr32(uint64_t ti, uint64_t address);
int32_t target_ptr_bits(uint64_t ti, flash_einfo *e);
uint64_t target_read(uint64_t ti, uint64_t address, uint8_t bits, flash_einfo *e);
// Copies min(size, bytes received) bytes into dst; *received (when given)
// is how many that was, so that a caller can tell a short reply.
bool target_readarray8(uint64_t ti, uint64_t address, void *dst, int32_t size, flash_einfo *e,
                       int32_t *received = nullptr);
uint64_t target_regread(uint64_t ti, const char *regname, flash_einfo *e);
bool target_regwrite(uint64_t ti, const char *regname, uint64_t data, uint8_t is_addr, flash_einfo *e);
bool target_run(uint64_t ti, const flash_agent *agent, flash_einfo *e);
int32_t target_set_bp(uint64_t ti, uint64_t address, uint8_t bits, flash_einfo *e);
bool target_write(uint64_t ti, uint64_t address, uint8_t bits, uint64_t data, flash_einfo *e);
bool target_writearray16(uint64_t ti, uint64_t address, const uint16_t *data, int32_t count, uint8_t instructions,
                         uint8_t blockwrite, flash_einfo *e);
bool target_writearray32(uint64_t ti, uint64_t address, const uint32_t *data, int32_t count, uint8_t instructions,
                         uint8_t blockwrite, flash_einfo *e);
bool target_writearray8(uint64_t ti, uint64_t address, const uint8_t *data, int32_t count, uint8_t instructions,
                        uint8_t blockwrite, flash_einfo *e);

// ---- Without a handle -----------------------------------------------------------------------
// print_string(0, -1, str, 0, 0).
void print_string_plain(const char *str);
// The host's version; 1 for a host that does not serve the message, 0 when
// the call failed otherwise.
int32_t svc_flash_version();
