// ServiceRouter_plugin_Impl: the plugin end of the ServiceRouter protocol.
// Every received message is decoded field by field (by the peer's tags),
// traced and handed to one pure handler; every sent message has one sender,
// which checks, traces, encodes (with the own tags) and writes or queues it.
// Handlers, senders, tables and traces are generated from the lists of
// servicerouter_messages.h. ServiceRouter_Proxy implements the handlers.
//
// Strings and lists handed to a handler belong to the dispatcher and are
// freed when the handler returns; a handler that keeps one copies it. Lists
// are passed by reference: they are never copied. Senders borrow what they
// are given.
#pragma once

#include <cstdint>

#include "services/servicerouter_proxy/servicerouter_messages.h"
#include "services/servicerouter_proxy/servicerouter_records.h"
#include "shared/stp_transport/stp_specclass.h"

class RetryHandler;

// Row positions in the two tables (the ids of the tables as built).
#define SR_RECV_ROW_ENUM(msg) SRR_##msg,
enum SRRecvRow : int32_t { SR_RECV_MESSAGES(SR_RECV_ROW_ENUM) SRR_COUNT };
#undef SR_RECV_ROW_ENUM
#define SR_SEND_ROW_ENUM(msg, flags, kind) SRS_##msg,
enum SRSendRow : int32_t { SR_SEND_MESSAGES(SR_SEND_ROW_ENUM) SRS_COUNT };
#undef SR_SEND_ROW_ENUM

extern const STPMessageEntry kServiceRouterRecvTable[SRR_COUNT];
extern const STPMessageEntry kServiceRouterSendTable[SRS_COUNT];

// The header flags a sender writes for its row's flags as built: 0x01 and
// 0x02 are copied, 0x10 becomes 0x20.
constexpr uint32_t srHeaderFlags(uint32_t rowFlags) { return (rowFlags & 0x03) | ((rowFlags & 0x10) << 1); }

// Parameter types by field kind: handler and sender inputs, call outputs.
#define SR_PARAM_U1 bool
#define SR_PARAM_U4 int32_t
#define SR_PARAM_U8 uint64_t
#define SR_PARAM_STR const char *
#define SR_PARAM_FN const char *
#define SR_PARAM_SLIST const CountedStringList &
#define SR_PARAM_RNLIST const CountedRNList &
#define SR_OUTPUT_U4 int32_t *
#define SR_OUTPUT_STR char **
#define SR_OUTPUT_PINFO ConnectedPluginInfoList *

#define SR_HANDLER_PARAM(kind, name) , SR_PARAM_##kind name
#define SR_SENDER_PARAM(kind, name) SR_PARAM_##kind name,
#define SR_OUTPUT_PARAM(kind, name) SR_OUTPUT_##kind name,

class ServiceRouter_plugin_Impl : public STPSpecClass {
 public:
  ServiceRouter_plugin_Impl();
  ~ServiceRouter_plugin_Impl() override;

  void connectionDown() override;
  int defaultLocalRN() override { return 1; }
  int defaultRemoteRN() override { return 2; }
  void handleBinaryMessage(STPMessage *message, STPMessage *reply, int id) override;

  // ---- Handlers, in slot order ---------------------------------------------------------
#define SR_DECLARE_HANDLER(msg) virtual void msg(SR_DROP_FIRST(0 SR_IN_##msg(SR_HANDLER_PARAM))) = 0;
  SR_HANDLER_ORDER(SR_DECLARE_HANDLER)
#undef SR_DECLARE_HANDLER

  // ---- Senders ---------------------------------------------------------------------------
  // One-way: fields, then wait (write before returning; otherwise only
  // queued), the retry handler (NULL: the end's own) and status (NULL
  // allowed). Calls: input fields, the outputs (preset before anything is
  // checked), the retry handler and status; they always wait for the reply.
#define SR_DECLARE_SENDER_ONEWAY(msg) \
  void send_##msg(SR_OUT_##msg(SR_SENDER_PARAM) bool wait, RetryHandler *rh, STPStatus *status);
#define SR_DECLARE_SENDER_CALL(msg) \
  void send_##msg(SR_OUT_##msg(SR_SENDER_PARAM) SR_REPLY_##msg(SR_OUTPUT_PARAM) RetryHandler *rh, STPStatus *status);
#define SR_DECLARE_SENDER(msg, flags, kind) SR_DECLARE_SENDER_##kind(msg)
  SR_SEND_MESSAGES(SR_DECLARE_SENDER)
#undef SR_DECLARE_SENDER
#undef SR_DECLARE_SENDER_CALL
#undef SR_DECLARE_SENDER_ONEWAY
};
