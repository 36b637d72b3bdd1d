// Keeps the event loop's trace scopes from flooding the host's log.
//
// Each instrumented call site has a LogSpamLimiter that counts its calls and
// silences the site while it is called too often in too short a time; a
// statistics timer reports every second how often each site was called; and a
// LogScopeGuard opens the site's trace scope for the duration of a call only
// when its limiter allows it.
#pragma once

#include <cstdint>

#include "shared/gen_switch.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_list.h"

// The statistics listener registers its 1000 ms timer (on by default).
KSWITCH_DECLARE(ReportVXRLogStats);

// Wall-clock milliseconds as the limiters read them: ut_get_time_ms,
// replaceable so that a test drives the clock by hand.
extern int64_t (*ut_logspam_clock_hook)();

// Shared by all limiters: calls of shouldLog since the clock cache was last
// refreshed, the cached wall clock, and the number of disable events so far.
extern uint64_t logSpamCallCounter;
extern uint64_t logSpamClockCache;
extern uint64_t logSpamSequence;

// Counts the calls of one call site. A check falls on every period-th call
// (counted since the last check or statistics report): when the period calls
// since the previous check came within the interval, logging is turned off.
class LogSpamLimiter {
 public:
  // Copies both texts; registers with the statistics listener. period >= 1.
  LogSpamLimiter(const char *name, const char *statsName, int intervalMs, int period);
  // Frees the texts and leaves the statistics listener, which must not
  // report through a destroyed limiter.
  ~LogSpamLimiter();
  LogSpamLimiter(const LogSpamLimiter &) = delete;
  LogSpamLimiter &operator=(const LogSpamLimiter &) = delete;

  // Counts the call; whether the call site may log now.
  bool shouldLog();

  const char *name() const { return _name; }
  const char *statsName() const { return _stats_name; }
  uint64_t calls() const { return _calls; }
  uint64_t blocked() const { return _blocked; }
  uint64_t totalCalls() const { return _total_calls; }
  uint64_t sequence() const { return _sequence; }
  bool enabled() const { return _enabled; }

 private:
  friend class VXRLogStatsTimerListener;
  void reenableTest();

  uint32_t _interval_ms;     // a burst of _period calls within this many ms disables logging
  uint32_t _period;          // calls between two checks
  uint64_t _calls;           // calls since the last check or statistics report
  char *_name;               // call-site name in the limiter's events
  char *_stats_name;         // name of the value the statistics timer reports
  uint64_t _last_check_ms;   // wall clock of the last check; 0 before the first
  uint64_t _blocked;         // calls refused since construction
  bool _enabled;             // logging allowed now
  uint64_t _total_calls;     // calls since construction
  uint64_t _sequence;        // number of this limiter's latest disable event
};

// Reports each limiter's calls once a second (during nested waits too) and
// restarts their counts.
class VXRLogStatsTimerListener : public TimerListener {
 public:
  // With ReportVXRLogStats on: a 1000 ms timer on the global notifier.
  VXRLogStatsTimerListener();
  // Removes its timer when it set one and the notifier still exists.
  ~VXRLogStatsTimerListener() override;
  void timerFired(int now) override;
  bool fireDuringNestedWait() override { return true; }

  void addLimiter(LogSpamLimiter *limiter);
  void removeLimiter(LogSpamLimiter *limiter);
  const UTList<LogSpamLimiter *> &limiters() const { return _limiters; }

 private:
  UTList<LogSpamLimiter *> _limiters;  // in registration order, not owned
};

// The one listener of the library, made during static initialisation.
VXRLogStatsTimerListener &logStatsListener();

// Opens a trace scope on the shared "Stack" scope for its own lifetime.
class LogScopeGuard {
 public:
  explicit LogScopeGuard(const char *text);
  // Opens the scope only when push is true.
  LogScopeGuard(const char *text, bool push);
  ~LogScopeGuard();
  LogScopeGuard(const LogScopeGuard &) = delete;
  LogScopeGuard &operator=(const LogScopeGuard &) = delete;

 private:
  bool _pushed;  // whether this guard opened a scope
};

// Instrumentation of a notify operation: the call site's limiter, made on the
// first call, and a trace scope for the rest of the call when it allows one.
#define UT_LOG_SPAM_SCOPE(text)                                                 \
  static LogSpamLimiter ut_log_spam_limiter_(text, "Stats__" text, 25, 100); \
  LogScopeGuard ut_log_scope_guard_(text, ut_log_spam_limiter_.shouldLog())
