// The time budget of a blocking operation, and conditions that can veto
// further attempts.
//
// Calling protocol: optionally installCondition; beginOp; then repeat
// waitForRetry, one attempt, and go on only while retryOp is true; endOp;
// uninstall what was installed. A handler keeps no state about the attempts,
// so one handler may serve many operations in turn (a nested operation's
// beginOp restarts the start tick). Conditions belong to their installers
// unless installed as owned.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_list.h"

class RetryCondition {
 public:
  virtual ~RetryCondition() {}
  // false vetoes every further attempt of every handler it is installed in.
  virtual bool mayRetry() = 0;
};

class RetryHandler {
 public:
  // No time limit.
  RetryHandler();
  // Encoded limit: -1 gives defaultTimeLimit; 1 to 1000000 gives n x 15000 ms
  // (at most INT32_MAX ms); above 1000000, n - 1000000 ms. Any other n (0 and
  // negatives) gives no limit.
  explicit RetryHandler(int n);
  // Deletes the owned conditions; warns about conditions still installed.
  virtual ~RetryHandler();
  RetryHandler(const RetryHandler &) = delete;
  RetryHandler &operator=(const RetryHandler &) = delete;

  virtual void beginOp();  // start tick = now, when there is a limit
  // false when a condition vetoes, the process's time to die has passed, or
  // the limit is used up (elapsed < limit goes on).
  virtual bool retryOp();
  virtual void endOp() {}
  virtual void restartTimer();  // as beginOp
  virtual void waitForRetry() = 0;  // one wait step between attempts
  virtual bool retryStatus() { return false; }

  bool installCondition(RetryCondition *condition);    // newest first; false if already there
  bool uninstallCondition(RetryCondition *condition);  // every occurrence
  bool installOwnedCondition(RetryCondition *condition);

  int getTimeLimit() const { return _limit_ms; }  // ms, -1 for none (no encoding)
  void setTimeLimit(int ms) { _limit_ms = ms; }
  int getStartTick() const { return _start_tick; }
  const UTList<RetryCondition *> &conditions() const { return _conditions; }
  const UTList<RetryCondition *> &ownedConditions() const { return _owned_conditions; }

  // Process-wide: after this many seconds from now every handler with a limit
  // gives up; -1 switches it off.
  static void setTimeToDie(int seconds);
  static bool isTimeToDie();

  static int32_t timeToDieSeconds;  // -1: none
  static int32_t timeToDieBase;     // tick when it was set
  static constexpr int32_t defaultTimeLimit = 15000;

 protected:
  int32_t _limit_ms;                           // ms; -1 means no limit
  int32_t _start_tick;                         // taken by beginOp or restartTimer; -1 until then
  UTList<RetryCondition *> _conditions;        // installed, newest first
  UTList<RetryCondition *> _owned_conditions;  // deleted with the handler
};

// Waits by running one loop step of each of its notifiers (ascending
// addresses), or by sleeping when it has none.
class IdleNotifierRetryHandler : public RetryHandler {
 public:
  IdleNotifierRetryHandler(int waitMs, IdleNotifier *first);
  IdleNotifierRetryHandler(int n, int waitMs, IdleNotifier *first);
  ~IdleNotifierRetryHandler() override;

  void waitForRetry() override;
  bool retryStatus() override { return false; }

  void setWaitMs(int ms) { _wait_ms = ms; }
  int getWaitMs() const { return _wait_ms; }
  void addNotifier(IdleNotifier *notifier);
  bool removeNotifier(IdleNotifier *notifier);
  bool hasNotifier(IdleNotifier *notifier) const { return _notifiers.contains(notifier); }

 protected:
  int32_t _wait_ms;                         // length of one wait step
  IdleSortedSet<IdleNotifier *> _notifiers;  // driven by each wait step; not owned
};
