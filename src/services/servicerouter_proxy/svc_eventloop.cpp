/*
 * Drives a main loop tied to the process-wide ServiceRouter_Proxy. Each pass runs the loop's own
 * actions and functions, then the shared actions, then lets IdleNotifier handle idle work, timers
 * and sockets. When exit is due, run asks the proxy to disconnect and keeps making passes until
 * the proxy is gone or no longer alive. A new loop copies the exit conditions registered so far,
 * while shared loop actions are read afresh in each pass. The lists hold plain pointers, so an
 * entry must be taken out before its object dies.
 */
#include "services/servicerouter_proxy/svc_eventloop.h"

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_time.h"

namespace {

UTList<ExitCondition *> *gExitConditions = nullptr;  // created at the first registration
UTList<LoopAction *> *gLoopActions = nullptr;        // created at the first registration
SleepTime *gSleepTime = nullptr;                     // the process-wide sleep time
UTList<Svc_EventLoop *> *gLoops = nullptr;           // the loops alive, while there are any

// Calls fn on every entry of a copy of list: entries may add or remove
// entries while they run, and one removed meanwhile still runs this pass.
template <class T, class Fn>
void runCopy(const UTList<T> &list, Fn fn) {
  if (list.empty()) return;
  UTList<T> copy(&list);
  for (UTListNode *n = copy.head(); n; n = n->next) fn(UTList<T>::valueOf(n));
  copy.clear();
}

}  // namespace

// ---- Process-wide lists -------------------------------------------------------------

void registerExitCondition(ExitCondition *condition) {
  // Loops already alive took their copies when they were built and do not see this condition;
  // addExitCondition puts one into a single loop.
  if (!gExitConditions) gExitConditions = new UTList<ExitCondition *>();
  gExitConditions->pushBack(condition);
}

// A destroyed condition must not stay behind for the next loop to call, nor
// in a loop that holds it.
void unregisterExitCondition(ExitCondition *condition) {
  if (gExitConditions) gExitConditions->removeValue(condition);
  // Each loop has its own copy of the list, and a condition that was both registered and added by
  // hand is in it twice, so removal repeats until none is found.
  if (gLoops)
    for (UTListNode *n = gLoops->head(); n; n = n->next)
      while (UTList<Svc_EventLoop *>::valueOf(n)->removeExitCondition(condition)) {
      }
}

void registerLoopAction(LoopAction *action) {
  if (!gLoopActions) gLoopActions = new UTList<LoopAction *>();
  gLoopActions->pushBack(action);
}

void unregisterLoopAction(LoopAction *action) {
  // Touches the shared list only. An action given to a loop with addLoopAction has to be removed
  // there before it is deleted.
  if (gLoopActions) gLoopActions->removeValue(action);
}

void setGlobalSleepTime(SleepTime *sleepTime) { gSleepTime = sleepTime; }
SleepTime *getGlobalSleepTime() { return gSleepTime; }

// ---- ExitCondition, LoopAction, SleepTime ------------------------------------------------

ExitCondition::ExitCondition() {}

ExitCondition::ExitCondition(bool registerIt) {
  if (registerIt) registerExitCondition(this);
}

// Unconditional, unlike the LoopAction destructor, since a condition that was never registered may
// still have been added to a loop.
ExitCondition::~ExitCondition() { unregisterExitCondition(this); }

LoopAction::LoopAction() : _registered(false) {}

LoopAction::LoopAction(bool registerIt) : _registered(registerIt) {
  if (registerIt) registerLoopAction(this);
}

LoopAction::~LoopAction() {
  if (_registered) unregisterLoopAction(this);
}

SleepTime::SleepTime() : _registered(false) {}

SleepTime::SleepTime(bool registerIt) : _registered(registerIt) {
  if (registerIt) setGlobalSleepTime(this);
}

SleepTime::~SleepTime() {
  // A later SleepTime may have taken the place since; it must stay.
  if (_registered && gSleepTime == this) gSleepTime = nullptr;
}

// ---- The loop --------------------------------------------------------------------------------

Svc_EventLoop::Svc_EventLoop() {
  if (gExitConditions) _exitConditions.appendCopies(gExitConditions);
  if (!gLoops) gLoops = new UTList<Svc_EventLoop *>();
  gLoops->pushBack(this);
}

Svc_EventLoop::~Svc_EventLoop() {
  // Leaves the list before the cleanups run, so a condition destroyed by one of them no longer
  // reaches into this loop, whose exit conditions are from here on only cleared.
  gLoops->removeValue(this);
  if (gLoops->empty()) {
    delete gLoops;
    gLoops = nullptr;
  }
  // Cleanup objects run before cleanup functions, each group in the order added.
  for (UTListNode *n = _cleanups.head(); n; n = n->next) UTList<EventLoopCleanup *>::valueOf(n)->cleanup();
  for (UTListNode *n = _cleanupFunctions.head(); n; n = n->next) UTList<Function>::valueOf(n)();
  _exitConditions.clear();
  _exitChecks.clear();
  _cleanups.clear();
  _cleanupFunctions.clear();
  _loopActions.clear();
  _loopFunctions.clear();
}

bool Svc_EventLoop::run() {
  int32_t deadline = 0;
  bool repeating = false;
  for (;;) {
    ServiceRouter_Proxy *proxy = ServiceRouter_Proxy::global();
    // Once the process-wide proxy is gone there is no router link to live for.
    if (!proxy || !proxy->isAlive()) break;
    runOnce();
    // Fetched again because the pass may have destroyed the proxy.
    proxy = ServiceRouter_Proxy::global();
    if (!proxy) break;
    if (shouldExit()) {
      // After a disconnect request, passes go on without another one until the deadline has gone
      // by; then it is sent again.
      if (repeating && ut_tick_diff(ut_get_tick_count(), deadline) <= 0) continue;
      proxy->disconnect(nullptr);
      // Added as unsigned because the tick count can wrap: 0x7fffffff plus 1 overflows a signed
      // int, which is undefined, but becomes 0x80000000 here.
      deadline = static_cast<int32_t>(static_cast<uint32_t>(ut_get_tick_count()) + kDisconnectRepeatMs);
      repeating = true;
    } else {
      // If exit stops being due and later becomes due again, the next disconnect goes out at once
      // instead of waiting for the old deadline.
      repeating = false;
    }
  }
  return true;
}

bool Svc_EventLoop::shouldExit() {
  // With no conditions and no checks this stays true and the answer is yes, so such a loop asks
  // for the disconnect after its first pass.
  bool allSatisfied = true;
  for (UTListNode *n = _exitConditions.head(); n; n = n->next) {
    ExitCondition *c = UTList<ExitCondition *>::valueOf(n);
    if (c->exitNow()) return true;
    // Does not return yet, because a later condition may still demand exit: with the first
    // unsatisfied and the second's exitNow true, the result is true and the exit checks are not
    // asked.
    if (!c->isSatisfied()) allSatisfied = false;
  }
  if (!allSatisfied) return false;
  for (UTListNode *n = _exitChecks.head(); n; n = n->next)
    if (!UTList<CheckFunction>::valueOf(n)()) return false;
  return true;
}

bool Svc_EventLoop::runOnce() {
  runCopy(_loopActions, [](LoopAction *a) { a->run(); });
  runCopy(_loopFunctions, [](Function f) { f(); });
  if (gLoopActions) runCopy(*gLoopActions, [](LoopAction *a) { a->run(); });
  if (IdleNotifier *notifier = IdleNotifier::getGlobalNotifier()) {
    notifier->notifyIdle(false);
    notifier->notifyTimers(false);
    // The sleep time is asked for after the actions, idle work and timers, so it can reflect what
    // they have just done.
    notifier->notifySocketActivity(getSleepTime(), true, true);
  }
  return true;
}

int32_t Svc_EventLoop::getSleepTime() {
  // The first one set wins, so a sleep function has no effect while the loop also has a SleepTime
  // object.
  if (_sleepTime) return _sleepTime->getSleepTime();
  if (_sleepTimeFunction) return _sleepTimeFunction();
  if (gSleepTime) return gSleepTime->getSleepTime();
  return kDefaultSleepMs;
}

bool Svc_EventLoop::addExitCondition(ExitCondition *condition) {
  _exitConditions.pushBack(condition);
  return true;
}
bool Svc_EventLoop::addExitCheck(CheckFunction check) {
  _exitChecks.pushBack(check);
  return true;
}
bool Svc_EventLoop::addCleanup(EventLoopCleanup *cleanup) {
  // The object must live until the loop is destroyed, which is when it gets called.
  _cleanups.pushBack(cleanup);
  return true;
}
bool Svc_EventLoop::addCleanupFunction(Function function) {
  _cleanupFunctions.pushBack(function);
  return true;
}
bool Svc_EventLoop::addLoopAction(LoopAction *action) {
  _loopActions.pushBack(action);
  return true;
}
bool Svc_EventLoop::addLoopFunction(Function function) {
  _loopFunctions.pushBack(function);
  return true;
}
// Takes out one occurrence and returns false when there is none, which is what ends the repetition
// in unregisterExitCondition.
bool Svc_EventLoop::removeExitCondition(ExitCondition *condition) { return _exitConditions.eraseFirst(condition); }
bool Svc_EventLoop::removeExitCheck(CheckFunction check) { return _exitChecks.eraseFirst(check); }
bool Svc_EventLoop::removeLoopAction(LoopAction *action) { return _loopActions.eraseFirst(action); }
bool Svc_EventLoop::removeLoopFunction(Function function) { return _loopFunctions.eraseFirst(function); }
bool Svc_EventLoop::setSleepTime(SleepTime *sleepTime) {
  // Borrowed, not owned; null hands the choice back to the function, the process-wide object or
  // the default.
  _sleepTime = sleepTime;
  return true;
}
bool Svc_EventLoop::setSleepTimeFunction(SleepFunction function) {
  _sleepTimeFunction = function;
  return true;
}
