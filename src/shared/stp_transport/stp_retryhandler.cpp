/*
 * Decides for waiting loops whether another try is allowed, and carries out the pause between
 * tries. A loop calls retryOp() before each waitForRetry(); each override adds its own check to
 * that of its base class, so time limit, transport and connection can each end the wait. The
 * transport-based pause services the transport, which lets the awaited message arrive during the
 * pause, while the idle variant drives the global notifier instead.
 */
#include "shared/stp_transport/stp_retryhandler.h"

#include "platform/plat_poll.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/oskel.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

STPRetryHandler::STPRetryHandler() : _transport(nullptr) {}

STPRetryHandler::STPRetryHandler(int n) : RetryHandler(n), _transport(nullptr) {}

STPRetryHandler::STPRetryHandler(STPTransport *transport) : _transport(transport) {}

STPRetryHandler::STPRetryHandler(STPTransport *transport, int n) : RetryHandler(n), _transport(transport) {}

STPRetryHandler::~STPRetryHandler() = default;

bool STPRetryHandler::retryOp() {
  if (!RetryHandler::retryOp()) return false;
  if (!_transport || _transport->isDisconnected()) {
    OSKEL_LogString("retryOp", "bool STPRetryHandler::retryOp(): Transport dead");
    return false;
  }
  if (!_transport->getStatus()->isOk()) {
    OSKEL_LogStringF("retryOp", "bool STPRetryHandler::retryOp(): Transport error: %s",
                     _transport->getStatus()->message);
    return false;
  }
  return true;
}

void STPRetryHandler::waitForRetry() {
  int ms = _transport ? 10000 : 50;
  // A step never outlasts the budget: a limit of 200 ms gives up after
  // 200 ms, not after the 10 s a quiet socket could take.
  if (_limit_ms != -1 && _start_tick != -1) {
    // With a limit of 200 ms and 150 ms gone, the step shrinks from 10000 to 50 ms; with 250 ms
    // gone it becomes 0 and not negative. A value of -1 in either field leaves the step uncapped.
    int32_t left = _limit_ms - ut_tick_diff(ut_idle_tick_hook(), _start_tick);
    if (left < ms) ms = left > 0 ? left : 0;
  }
  if (_transport)
    _transport->serviceOnce(ms, nullptr);
  else
    plat::sleepMs(ms);
}

TimeoutSTPRetryHandler::TimeoutSTPRetryHandler(STPTransport *transport, int ms) : STPRetryHandler(transport) {
  // Exactly ms; the base's encoded form (ms + 1000000) would read 0 and below
  // as multiples of 15 s, and overflow near the top of the range.
  setTimeLimit(ms > 0 ? ms : 0);
}

TimeoutSTPRetryHandler::~TimeoutSTPRetryHandler() = default;

// A null server gives a null transport, so the first retryOp() already refuses.
IdleConnRetryHandler::IdleConnRetryHandler(STPSpecClass *server, int timeoutMs, int pollMs)
    : TimeoutSTPRetryHandler(server ? server->getTransport() : nullptr, timeoutMs),
      _pollMs(pollMs),
      _server(server) {}

IdleConnRetryHandler::~IdleConnRetryHandler() = default;

bool IdleConnRetryHandler::retryOp() {
  // Checked before the base so that a closed connection ends the wait even while the transport
  // itself is still working.
  if (_server && _server->isDown()) {
    OSKEL_LogString("retryOp", "bool IdleConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return STPRetryHandler::retryOp();
}

void IdleConnRetryHandler::waitForRetry() {
  IdleNotifier *notifier = IdleNotifier::getGlobalNotifier();
  if (!notifier) return;
  notifier->notifyIdle(false);
  notifier->notifyTimers(true);
  notifier->notifySocketActivity(_pollMs, true, true);
}

STP_RetryCondition::STP_RetryCondition(STPSpecClass *end) : _end(end) {
  if (_end) _end->addRef();
}

STP_RetryCondition::~STP_RetryCondition() {
  if (_end) _end->release();
}

// A condition made without an end never stops a retry.
bool STP_RetryCondition::mayRetry() { return !_end || !_end->isDown(); }
