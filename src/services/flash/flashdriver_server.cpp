// The FlashDriver server end: protocol identity, the request dispatcher and
// the call stubs, all expanded from the message table.
#include "services/flash/flashdriver_server.h"

#include "services/servicerouter_proxy/so_retryhandler.h"
#include "shared/indgen.h"
#include "shared/gen_format.h"

FlashDriver_server_Impl::FlashDriver_server_Impl() {
  setProtocol("FlashDriver", "server", "1", 0, kFlashDriverServedTable, FD_SERVED_COUNT, kFlashDriverSentTable,
              FD_SENT_COUNT, nullptr, 0);
}

FlashDriver_server_Impl::~FlashDriver_server_Impl() = default;

// The registry tears connections down; the notification needs no action.
void FlashDriver_server_Impl::connectionDown() {}

void FlashDriver_server_Impl::handleAsciiMessage(STPMessage *message, STPMessage *reply, int id) {
  int length = 0;
  const char *word = message->readAsciiWord(&length);
  if (id == -1) id = findRecvMessageId(word, length);
  switch (id) {
#define FD_SERVED(name, schema, fields)                                                  \
  case FdServedIdx_##name:                                                               \
    fdServe<FdServed_##name>(this, message, reply, [this](auto &slots) {                 \
      fdApply(slots, [this](auto... args) { this->name(args...); });                     \
    });                                                                                  \
    return;
#include "services/flash/flashdriver_messages.def"
    default:
      break;
  }
  if (!reply) return;
  // The name comes from the peer: only a short piece of it goes back.
  constexpr int kShownName = 64;
  char *text = gen_asprintf("Unknown FlashDriver request: %.*s", length < kShownName ? length : kShownName, word);
  FlashDriver_einfo e = {FLASH_EINFO_ERROR, text};
  FdK_EINFO::encode(reply, "einfo", &e);
  FlashDriver_einfo_free(&e);
}

#define FD_IN FD_SIG_IN
#define FD_OUT FD_SIG_OUT
#define FD_BAR
#define FD_SENT(name, schema, fields, flat)                                                                    \
  void FlashDriver_server_Impl::send_##name(FD_SIG_PARAMS(fields), RetryHandler *retryHandler,                \
                                            STPStatus *callStatus) {                                           \
    fdCall<FdSent_##name>(this, kFdCallbackFlags, retryHandler, callStatus, FD_SIG_ARGS(fields));              \
  }
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR

// ---- FlashDriver_Server ------------------------------------------------------------

FlashDriver_Server::FlashDriver_Server(STPTransport *transport, int localRN, int remoteRN)
    : _idleRetryHandler(nullptr), _status(nullptr) {
  setTransport(transport, localRN, remoteRN, 0);
  _idleRetryHandler = new IdleConnRetryHandler(this, 10000, 500);
  _status = new STPStatus();
  // The callbacks wait under the end's own handler. Over the in-process pair
  // the plain one would spin for ever on a host that returned without
  // answering; this one gives up then (see SharedObjectRetryHandler).
  setDefaultRetryHandler(new SharedObjectRetryHandler(this));
}

FlashDriver_Server::~FlashDriver_Server() {
  delete _idleRetryHandler;
  delete _status;
}

// ---- FlashDriver_ServiceFactory ------------------------------------------------------

FlashDriver_ServiceFactory::FlashDriver_ServiceFactory(FlashDriver_ConnectionMaker *delegate, const char *name)
    : ServiceFactory(name, -1, true), _delegate(delegate) {
  ASSERT(kIsSharedObject ? 1 : 0, "isSharedObject", H7F_UNIT_PREFIX "flashdriver_server.cpp", __LINE__, 0);
}

FlashDriver_ServiceFactory::~FlashDriver_ServiceFactory() = default;

STPSpecClass *FlashDriver_ServiceFactory::createConnection(STPTransport *transport, int localRN, int remoteRN) {
  return _delegate ? _delegate->makeConnection(transport, localRN, remoteRN) : nullptr;
}
