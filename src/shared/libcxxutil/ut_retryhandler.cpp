// Retry budgets: limits, conditions, the process's time to die, and the
// handler that waits by running loop steps.
#include "shared/libcxxutil/ut_retryhandler.h"

#include <climits>

#include "shared/genout.h"
#include "shared/indgensys_proc.h"
#include "shared/oskel.h"
#include "shared/libcxxutil/ut_time.h"

// Shared by every handler in the process. -1 switches the check off, in which case timeToDieBase
// is not consulted.
int32_t RetryHandler::timeToDieSeconds = -1;
int32_t RetryHandler::timeToDieBase = 0;

namespace {
// Turns the constructor's code into milliseconds, where -1 changes meaning: as input it selects
// the default of 15000 ms, as a result it means no limit. So 2 gives 30000, 1000250 gives 250, and
// 0 gives -1.
int32_t encodedLimit(int n) {
  if (n == -1) return RetryHandler::defaultTimeLimit;
  if (n >= 1 && n <= 1000000) {
    // Multiplied in 64 bits because the product outgrows int32_t from n = 143166 (2147490000) on;
    // such values are capped at INT32_MAX.
    int64_t ms = static_cast<int64_t>(n) * 15000;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
  }
  if (n > 1000000) return n - 1000000;
  return -1;
}

// The comparison is strict: with 30 seconds set, a difference of 30000 ms has not passed yet,
// 30001 has.
bool timeToDiePassed(int32_t tick) {
  return RetryHandler::timeToDieSeconds != -1 &&
         ut_tick_diff(tick, RetryHandler::timeToDieBase) >
             static_cast<int64_t>(RetryHandler::timeToDieSeconds) * 1000;
}
}  // namespace

RetryHandler::RetryHandler() : _limit_ms(-1), _start_tick(-1) {}

RetryHandler::RetryHandler(int n) : _limit_ms(encodedLimit(n)), _start_tick(-1) {}

RetryHandler::~RetryHandler() {
  for (UTListNode *node = _owned_conditions.head(); node; node = node->next) {
    RetryCondition *c = UTList<RetryCondition *>::valueOf(node);
    // Taken out of _conditions before the delete, so that list holds no dangling pointer and the
    // count below covers only conditions the handler doesn't own. The walk stays valid because
    // uninstallCondition leaves _owned_conditions alone.
    uninstallCondition(c);
    delete c;
  }
  _owned_conditions.clear();
  if (_conditions.count() > 0)
    gen_warning("Deleting RetryHandler, but it still has %d RetryConditions installed on it.\n",
                static_cast<int>(_conditions.count()));
  _conditions.clear();
}

void RetryHandler::beginOp() {
  // Without a limit the start tick stays as it was, so a limit set later with setTimeLimit needs
  // restartTimer before retryOp can measure from the right moment.
  if (_limit_ms != -1) _start_tick = ut_idle_tick_hook();
}

void RetryHandler::restartTimer() {
  if (_limit_ms != -1) _start_tick = ut_idle_tick_hook();
}

bool RetryHandler::retryOp() {
  for (UTListNode *node = _conditions.head(); node; node = node->next) {
    // Conditions come before the limit test, so they can stop even an unlimited handler. The first
    // veto ends the walk and later conditions aren't asked.
    if (!UTList<RetryCondition *>::valueOf(node)->mayRetry()) {
      OSKEL_LogString("retryOp", "bool RetryHandler::retryOp(): Retry condition blocked further attempts");
      return false;
    }
  }
  // An unlimited handler leaves here, so the time to die doesn't stop it.
  if (_limit_ms == -1) return true;
  int32_t tick = ut_idle_tick_hook();
  if (timeToDiePassed(tick)) {
    OSKEL_LogString("retryOp", "bool RetryHandler::retryOp(): Time to die limit exceeded");
    return false;
  }
  if (ut_tick_diff(tick, _start_tick) < _limit_ms) return true;
  OSKEL_LogString("retryOp", "bool RetryHandler::retryOp(): Time limit exceeded");
  return false;
}

bool RetryHandler::installCondition(RetryCondition *condition) {
  if (_conditions.findValue(condition)) {
    gen_warning("Attempting to install a RetryCondition that is already installed.\n");
    return false;
  }
  _conditions.pushFrontValue(condition);
  return true;
}

// An owned condition stays in _owned_conditions and is still deleted with the handler.
bool RetryHandler::uninstallCondition(RetryCondition *condition) {
  int removed = 0;
  // Searches afresh after each erase, since the erased node can't be used to continue.
  for (UTListNode *node = _conditions.findValue(condition); node; node = _conditions.findValue(condition)) {
    _conditions.erase(node);
    if (++removed > 1) gen_warning("The same RetryCondition is installed multiple times in a RetryHandler.\n");
  }
  return removed > 0;
}

bool RetryHandler::installOwnedCondition(RetryCondition *condition) {
  // On a refusal here ownership is not taken, and the caller still has to dispose of the
  // condition.
  if (!installCondition(condition)) return false;
  if (_owned_conditions.findValue(condition)) {
    gen_warning("Attempting to install a RetryCondition that is already installed into the owned list.\n");
    return false;
  }
  _owned_conditions.pushBackValue(condition);
  return true;
}

void RetryHandler::setTimeToDie(int seconds) {
  timeToDieSeconds = seconds;
  timeToDieBase = ut_idle_tick_hook();
}

bool RetryHandler::isTimeToDie() {
  if (timeToDieSeconds == -1) return false;
  if (!timeToDiePassed(ut_idle_tick_hook())) return false;
  OSKEL_LogString("retryOp", "static bool RetryHandler::isTimeToDie(): Time limit expired");
  return true;
}

// ---- IdleNotifierRetryHandler ------------------------------------------------
IdleNotifierRetryHandler::IdleNotifierRetryHandler(int waitMs, IdleNotifier *first) : _wait_ms(waitMs) {
  // With a null first the set stays empty and waitForRetry sleeps instead.
  if (first) _notifiers.insert(first);
}

IdleNotifierRetryHandler::IdleNotifierRetryHandler(int n, int waitMs, IdleNotifier *first)
    : RetryHandler(n), _wait_ms(waitMs) {
  if (first) _notifiers.insert(first);
}

IdleNotifierRetryHandler::~IdleNotifierRetryHandler() { _notifiers.clear(); }

void IdleNotifierRetryHandler::addNotifier(IdleNotifier *notifier) { _notifiers.insert(notifier); }

bool IdleNotifierRetryHandler::removeNotifier(IdleNotifier *notifier) { return _notifiers.erase(notifier); }

void IdleNotifierRetryHandler::waitForRetry() {
  if (_notifiers.count == 0) {
    gen_sleep_ms(static_cast<uint32_t>(_wait_ms));
    return;
  }
  // In address order, whatever a step adds to or removes from the set.
  for (int32_t i = 0; i < _notifiers.count;) {
    IdleNotifier *n = _notifiers.items[i];
    n->notifyIdle(false);
    n->notifyTimers(true);
    // Each notifier is given the full _wait_ms, not a share of it.
    n->notifySocketActivity(_wait_ms, true, true);
    // Finds the position again from the address, since a step may have shifted the items. If A is
    // removed while B of A, B, C runs, C moves from index 2 to 1, and a plain increment would miss
    // it.
    i = _notifiers.upperBound(n);
  }
}
