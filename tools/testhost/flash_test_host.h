// The debugger's side of FlashDriver, for tests and the h7fsim command: a
// protocol end that announces all 54 callbacks (its receive table is the
// service's send table, its send table the service's receive table, both
// from flashdriver_messages.def), answers every callback synchronously
// inside the notify call that delivered it, owns the bank data, reaches the
// target through the h7ftarget::Target interface, keeps a log of every
// callback and can make any callback fail.
//
// A host joins a service in one of three ways: load() loads a service
// library through the system's own host side (SharedObjectConnection);
// joinRegistry() starts a service of this process through the connection
// registry, as a host that links the service would; joinDirect() joins a
// protocol end already attached to a transport. Requests go out through the
// typed senders of end() (send_<request>, generated from the same table).
//
// Callback handlers are the virtual on_<callback> members: inputs by value,
// outputs as addresses, preset to their empty values (addresses to the
// invalid address). A test overrides one to change an answer; the defaults
// answer from the bank data and the target. Output texts and arrays are
// allocated from the allocation hooks and freed after the reply is written.
//
// Ownership: the host owns its protocol end (one reference), its transport
// or SharedObjectConnection and the bank data; targets are borrowed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "services/flash/flashdriver_proto.h"
#include "services/servicerouter_proxy/so_registry.h"
#include "shared/stp_transport/stp_specclass.h"
#include "target/target.h"

class SharedObjectConnection;

namespace h7ftesthost {

class FlashTestHost;

// One erase-block region of a bank, as set_ebr describes it.
struct EraseBlockRegion {
  int32_t offset = 0;       // from the bank's base address
  int32_t first_block = 0;  // host block number of its first block
  int32_t block_count = 0;
  int32_t block_size = 0;
  bool valid = false;
  int32_t page_bytes = 0;

  // Offset from the bank's base of host block `block`, one of this region's.
  uint64_t blockOffset(int32_t block) const {
    return static_cast<uint32_t>(offset) +
           uint64_t{static_cast<uint32_t>(block_size)} * static_cast<uint32_t>(block - first_block);
  }
};

// The debugger's data of one flash bank.
struct Bank {
  uint64_t bi = 0;                          // the bank's handle
  uint64_t ti = 0;                          // its target's handle
  int32_t index = 0;                        // bank number on its target (get_bi)
  uint64_t base = 0;                        // main array base address
  std::array<int32_t, 32> arch_info{};      // the driver data the service stores
  bool setup = false;                       // mark_bank_setup was called
  std::map<int32_t, EraseBlockRegion> regions;  // set_ebr entries by index
  std::set<int32_t> touched;                // blocks block_touched answers true for
  bool unlock_enabled = false;              // unlock_blocks_enabled
  int32_t chip_bits = 32;                   // get_chip_bits
  int32_t device_bits = 32;                 // get_device_bits
  int32_t device_width = -1;                // as set_device_ports set them
  int32_t chip_width = -1;
  bool shadow = false;                      // is_shadow_bank
  int32_t erase_timeout_s = 0;              // set/get_block_erase_timeout_s
  int32_t erase_elapsed_s = 0;              // block_erase_elapsed_s
  int32_t timed_block = -1;                 // start_block_timer
  int32_t erased_val = -1;                  // set_erased_val
  std::map<int32_t, std::vector<uint8_t>> block_buffers;  // set/get_block_buffer
  std::map<int32_t, std::vector<uint8_t>> blank_maps;     // get_blank_map

  // The region holding host block `block`, or NULL.
  const EraseBlockRegion *region(int32_t block) const;
};

// One callback as the host received and answered it.
struct CallbackRecord {
  std::string name;  // the message name
  std::string body;  // the request body as it arrived
  std::vector<std::pair<std::string, std::string>> inputs;   // field name, traced value
  std::vector<std::pair<std::string, std::string>> outputs;  // the reply's fields, traced
  // The traced value of an input or output field ("" when absent).
  std::string input(const std::string &field) const;
  std::string output(const std::string &field) const;
};

// What the service printed through print_string, log_message and
// set_status_message.
struct HostMessage {
  std::string callback;
  std::string text;
  int32_t bank = 0;
  bool error = false;
  bool verbose_only = false;
};

enum class Fault {
  Einfo,       // the reply's einfo reads {-1, text}
  EmptyReply,  // the reply carries no fields
  ShortArray,  // every array of the reply keeps only `keep` elements
  NoReply,     // no reply is sent at all
  Hold,        // the reply is held back until answerHeld()
};

struct FaultRule {
  std::string callback;  // message name
  int nth = 0;           // the nth call of it (from 1); 0: every call
  Fault kind = Fault::Einfo;
  std::string text = "injected failure";  // Einfo's text
  int keep = 0;                           // ShortArray's element count
};

// The host's protocol end.
class FlashHostEnd : public STPSpecClass {
 public:
  explicit FlashHostEnd(FlashTestHost *host);
  ~FlashHostEnd() override;
  int defaultLocalRN() override { return 1; }
  int defaultRemoteRN() override { return 2; }
  void handleAsciiMessage(STPMessage *message, STPMessage *reply, int id) override;

  // ---- Requests to the service, send_<request> ---------------------------------------------
#define FD_IN FD_SIG_IN
#define FD_OUT FD_SIG_OUT
#define FD_BAR
#define FD_SERVED(name, schema, fields) \
  void send_##name(FD_SIG_PARAMS(fields), RetryHandler *retryHandler = nullptr, STPStatus *callStatus = nullptr);
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR

  // A request of any name with the given text after the name and the given
  // header id; the reply body as text ("" with the status set when none came,
  // and always "" when flags ask for no reply).
  std::string sendRaw(const char *name, const char *fields, STPStatus *status, int32_t id = -1,
                      uint32_t flags = kFdCallFlags);

 private:
  FlashTestHost *_host;  // borrowed; outlives the end
};

class FlashTestHost {
 public:
  FlashTestHost();
  virtual ~FlashTestHost();
  FlashTestHost(const FlashTestHost &) = delete;
  FlashTestHost &operator=(const FlashTestHost &) = delete;

  // ---- Joining a service -------------------------------------------------------------------
  // Loads the library and starts the named service in it; false (with
  // nothing joined) when that fails.
  bool load(const std::string &library, const char *serviceName = "h7fFlash_so");
  // Starts the named service of this process through the connection
  // registry; the connection number, or -1.
  int joinRegistry(const char *serviceName, SharedObjectHostCallback hostCallback, int hostCallbackArg);
  // Joins a protocol end that is attached to its transport, and negotiates
  // both ends.
  bool joinDirect(STPSpecClass *service);
  FlashHostEnd *end() const { return _end; }
  SharedObjectConnection *connection() const { return _connection; }
  int serviceConnection() const { return _serviceConnection; }

  // ---- Bank data and targets ---------------------------------------------------------------
  Bank &addBank(uint64_t bi, uint64_t ti, int32_t index);
  Bank *bank(uint64_t bi);
  void setTarget(uint64_t ti, h7ftarget::Target *target);  // borrowed
  h7ftarget::Target *target(uint64_t ti) const;
  // Instructions a target may run per millisecond of an agent's timeout.
  void setInstructionsPerMs(uint64_t n) { _instructionsPerMs = n; }
  void setFlashVersion(int32_t v) { _flashVersion = v; }

  // ---- The callback log ------------------------------------------------------------------
  const std::vector<CallbackRecord> &log() const { return _log; }
  std::vector<std::string> callbackNames() const;
  void clearLog() { _log.clear(); }
  void setRecording(bool on) { _recording = on; }  // off: nothing is logged (benchmarks)
  const std::vector<HostMessage> &messages() const { return _messages; }
  int callCount(const std::string &callback) const;

  // ---- Changing the answers ------------------------------------------------------------------
  void injectFault(const FaultRule &rule) { _faults.push_back(rule); }
  void clearFaults() { _faults.clear(); }
  // Answers every call of the callback with this reply body instead.
  void setCannedReply(const std::string &callback, const std::string &body) { _canned[callback] = body; }
  void clearCannedReplies() { _canned.clear(); }
  // Sends the replies held back by Fault::Hold, in order; how many.
  int answerHeld();
  int heldCount() const { return static_cast<int>(_held.size()); }

  // ---- Callback handlers, on_<callback> -------------------------------------------------------
#define FD_IN FD_SIG_IN
#define FD_OUT FD_SIG_OUT
#define FD_BAR
#define FD_SENT(name, schema, fields, flat) virtual void on_##name(FD_SIG_PARAMS(fields));
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR

 private:
  friend class FlashHostEnd;
  struct Held {
    int32_t seq;       // the request's sequence number
    int32_t id;        // its receive-table id
    std::string body;  // its body text
    int32_t originator;
    int32_t depth;
  };

  void serve(STPMessage *message, STPMessage *reply, int id);
  const FaultRule *faultFor(const std::string &callback, int call) const;
  void attach(STPTransport *transport);
  void negotiateWith(const std::function<void()> &serviceNegotiates);
  void message(const char *callback, const char *text, int32_t bank, bool error, bool verbose);
  template <class Access>
  void onTarget(uint64_t ti, uint8_t einfo_set, FlashDriver_einfo *einfo, Access access);
  // Sets einfo {-1, text} when einfo_set asks for it; false.
  bool failed(uint8_t einfo_set, FlashDriver_einfo *einfo, const std::string &text);

  FlashHostEnd *_end;                  // one reference
  STPTransport *_transport;            // joinRegistry / joinDirect: one reference
  SharedObjectConnection *_connection; // load: owned
  int _serviceConnection;              // load / joinRegistry: the service's number
  std::map<uint64_t, Bank> _banks;
  std::map<uint64_t, h7ftarget::Target *> _targets;
  uint64_t _instructionsPerMs;
  int32_t _flashVersion;
  bool _recording;
  std::vector<CallbackRecord> _log;
  std::vector<HostMessage> _messages;
  std::vector<int> _calls;             // calls so far, by receive-table id
  std::vector<FaultRule> _faults;
  std::map<std::string, std::string, std::less<>> _canned;
  std::vector<Held> _held;
  STPLog _format;                      // composes traced values
};

}  // namespace h7ftesthost
