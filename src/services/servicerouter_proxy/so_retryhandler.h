// The wait of a protocol end joined to its peer through the in-process pair.
//
// On one thread the peer runs only when this side calls it: through its
// notify function while a message is sent, and through its host callback
// when the IdleNotifier runs a pass. A wait pass therefore reads what the
// peer left, and when that brought nothing, gives the IdleNotifier one step
// (a loaded service's HostFuncListener calls the host from it). A pass after
// which the peer has still left nothing ends the wait: no reply can come any
// more, and waiting on would spin for ever. Over a socket the handler waits
// as STPRetryHandler does, without a limit.
//
// Ownership: belongs to whoever made it (usually the end, as its retry
// handler); the end is borrowed and must outlive it.
#pragma once

#include "shared/stp_transport/stp_retryhandler.h"

class STPSpecClass;

class SharedObjectRetryHandler : public STPRetryHandler {
 public:
  explicit SharedObjectRetryHandler(STPSpecClass *end);
  ~SharedObjectRetryHandler() override;

  void beginOp() override;
  bool retryOp() override;
  void waitForRetry() override;

  // Passes that found nothing the peer left (for tests).
  int idlePasses() const { return _idlePasses; }

 private:
  void follow();  // takes the end's current transport

  STPSpecClass *_end;  // borrowed
  bool _progress;      // the last pass collected something from the peer
  int _idlePasses;     // passes that ended a wait
};
