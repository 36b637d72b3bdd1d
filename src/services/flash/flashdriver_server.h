// The server end of the FlashDriver protocol. FlashDriver_server_Impl owns
// the message tables, turns every served request into a call of one of the
// 18 driver operations (handleAsciiMessage) and carries one call stub per
// callback (send_<name>); FlashDriver_Server attaches it to a transport. A
// concrete driver derives from FlashDriver_Server and implements the
// operations. Declarations, dispatch and stubs are expanded from
// flashdriver_messages.def.
//
// Driver operations: inputs by value (an input array by address, valid for
// the call only), outputs as addresses the operation writes. Every output is
// preset to its empty value before the call. Output texts, arrays and the
// einfo text are allocated by the operation from the allocation hooks
// (gen_strdup, gen_calloc_hook); the dispatcher frees them after the reply.
//
// Call stubs: the fields in schema order (inputs by value, outputs as
// addresses), then a retry handler (NULL: the end's own) and a status
// record (NULL allowed) that receives the outcome. Outputs are preset before
// the send (address outputs keep the caller's value) and hold the reply's
// fields afterwards; decoded texts and arrays belong to the caller, who
// frees them with gen_free_hook (FlashDriver_*_free).
//
// Ownership: reference-counted through STPSpecClass; created with new.
#pragma once

#include <cstdint>

#include "services/flash/flashdriver_proto.h"
#include "services/servicerouter_proxy/service_factory.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_specclass.h"

class FlashDriver_server_Impl : public STPSpecClass {
 public:
  FlashDriver_server_Impl();
  ~FlashDriver_server_Impl() override;

  void connectionDown() override;
  int defaultLocalRN() override { return 2; }
  int defaultRemoteRN() override { return 1; }
  // The request dispatcher: decodes the request of receive row id (looked up
  // by the body's name word when id is -1), calls its operation and writes
  // the reply. An id that no row has is answered (when a reply is wanted)
  // with an error record naming the request, never with an empty reply that
  // a host would read as success.
  void handleAsciiMessage(STPMessage *message, STPMessage *reply, int id) override;

  // ---- The 18 driver operations -------------------------------------------------------
#define FD_IN FD_SIG_IN
#define FD_OUT FD_SIG_OUT
#define FD_BAR
#define FD_SERVED(name, schema, fields) virtual void name(FD_SIG_PARAMS(fields)) = 0;
#include "services/flash/flashdriver_messages.def"

  // ---- The 54 call stubs, send_<name> ---------------------------------------------------
#define FD_SENT(name, schema, fields, flat) \
  void send_##name(FD_SIG_PARAMS(fields), RetryHandler *retryHandler, STPStatus *callStatus);
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR
};

class FlashDriver_Server : public FlashDriver_server_Impl {
 public:
  // Attached to the transport under the routing numbers (0: the defaults,
  // local 2 and remote 1).
  FlashDriver_Server(STPTransport *transport, int localRN, int remoteRN);
  ~FlashDriver_Server() override;

  IdleConnRetryHandler *getIdleRetryHandler() const { return _idleRetryHandler; }
  STPStatus *getStatus() const { return _status; }

 private:
  IdleConnRetryHandler *_idleRetryHandler;  // 10000 ms, 500 ms steps; owned, not used by the stubs
  STPStatus *_status;                       // owned
};

// Makes the protocol end of a FlashDriver_ServiceFactory.
class FlashDriver_ConnectionMaker {
 public:
  virtual STPSpecClass *makeConnection(STPTransport *transport, int localRN, int remoteRN) = 0;

 protected:
  ~FlashDriver_ConnectionMaker() = default;
};

// A listed, unlimited factory that hands creation to a delegate.
class FlashDriver_ServiceFactory : public ServiceFactory {
 public:
  FlashDriver_ServiceFactory(FlashDriver_ConnectionMaker *delegate, const char *name);
  ~FlashDriver_ServiceFactory() override;
  STPSpecClass *createConnection(STPTransport *transport, int localRN, int remoteRN) override;

 private:
  FlashDriver_ConnectionMaker *_delegate;  // borrowed
};
