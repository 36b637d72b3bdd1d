// Log-spam limiters, the statistics timer and the trace scope guard.
#include "shared/libcxxutil/ut_vxrlog.h"

#include "shared/indgen_string.h"
#include "shared/oskel.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_time.h"

KSWITCH_DEFINE(ReportVXRLogStats, true);

int64_t (*ut_logspam_clock_hook)() = ut_get_time_ms;

uint64_t logSpamCallCounter = 0;
uint64_t logSpamClockCache = 0;
uint64_t logSpamSequence = 0;

namespace {
uint64_t wallClockMs() { return static_cast<uint64_t>(ut_logspam_clock_hook()); }

// Events go through the platform's printf dialect, where 64-bit values take "ll".
constexpr const char *kDisabled = "%llu: %s, logging disabled";
constexpr const char *kEnabled = "%llu: %s, logging enabled, %llu calls blocked";
}  // namespace

// ---- LogSpamLimiter ----------------------------------------------------------
LogSpamLimiter::LogSpamLimiter(const char *name, const char *statsName, int intervalMs, int period)
    : _interval_ms(static_cast<uint32_t>(intervalMs)),
      _period(static_cast<uint32_t>(period)),
      _calls(0),
      _name(gen_strdup(name)),
      _stats_name(gen_strdup(statsName)),
      _last_check_ms(0),
      _blocked(0),
      _enabled(true),
      _total_calls(0),
      _sequence(0) {
  logStatsListener().addLimiter(this);
}

LogSpamLimiter::~LogSpamLimiter() {
  logStatsListener().removeLimiter(this);
  gen_free_hook(_name);
  gen_free_hook(_stats_name);
}

bool LogSpamLimiter::shouldLog() {
  ++logSpamCallCounter;
  ++_total_calls;
  ++_calls;
  if (logSpamCallCounter > 100) {
    logSpamClockCache = wallClockMs();
    logSpamCallCounter = 0;
  }
  if (_enabled && _calls % _period == 0) {
    // The first check only records the time.
    if (_last_check_ms != 0) {
      uint64_t now = wallClockMs();
      if (now - _last_check_ms <= _interval_ms) {
        _enabled = false;
        _sequence = ++logSpamSequence;
        OSKEL_LogStringF("LogSpam", kDisabled, static_cast<unsigned long long>(_sequence), _name);
      }
    }
    _last_check_ms = wallClockMs();
    _calls = 0;
  } else if (!_enabled) {
    reenableTest();
  }
  if (!_enabled) ++_blocked;
  return _enabled;
}

// While disabled, every call reads the clock afresh (refreshing the shared
// cache). Logging comes back after a pause longer than the interval since the
// previous call, provided fewer than a period of calls came since the last
// such pause (or the last check or report); a pause after too many calls
// restarts that count, so a site that calms down is heard again even when no
// statistics report resets its count.
void LogSpamLimiter::reenableTest() {
  uint64_t now = wallClockMs();
  logSpamClockCache = now;
  logSpamCallCounter = 0;
  bool passed = now > _last_check_ms && now - _last_check_ms > _interval_ms;
  if (passed && _calls < _period) {
    _enabled = true;
    OSKEL_LogStringF("LogSpam", kEnabled, static_cast<unsigned long long>(_sequence), _name,
                     static_cast<unsigned long long>(_blocked));
    _calls = 0;
  } else if (passed) {
    _calls = 0;
  }
  _last_check_ms = now;
}

// ---- VXRLogStatsTimerListener ------------------------------------------------
VXRLogStatsTimerListener::VXRLogStatsTimerListener() {
  if (KSwitch_GetValue(&ReportVXRLogStats)) {
    IdleNotifier *n = IdleNotifier::getGlobalNotifier();
    if (n) n->addTimer(this, 1000);
  }
}

VXRLogStatsTimerListener::~VXRLogStatsTimerListener() {
  // An owner means the global instance was made, so this never creates one
  // during static destruction; after its destruction there is none to ask.
  if (getOwner()) {
    IdleNotifier *n = IdleNotifier::getGlobalNotifier();
    if (n) n->removeTimer(this);
  }
  _limiters.clear();
}

void VXRLogStatsTimerListener::timerFired(int) {
  for (UTListNode *node = _limiters.head(); node; node = node->next) {
    LogSpamLimiter *l = UTList<LogSpamLimiter *>::valueOf(node);
    OSKEL_LogValue64(l->_stats_name, static_cast<int64_t>(l->_calls));
    l->_calls = 0;
  }
}

void VXRLogStatsTimerListener::addLimiter(LogSpamLimiter *limiter) { _limiters.pushBackValue(limiter); }

void VXRLogStatsTimerListener::removeLimiter(LogSpamLimiter *limiter) { _limiters.removeValue(limiter); }

VXRLogStatsTimerListener &logStatsListener() {
  // Function-local, so that a limiter made during another unit's static
  // initialisation finds it constructed, and outlives it at exit.
  static VXRLogStatsTimerListener listener;
  return listener;
}

namespace {
// Static initialisation of the unit makes the listener (and with the switch
// on, the global notifier).
[[maybe_unused]] VXRLogStatsTimerListener &loadTimeListener = logStatsListener();
}  // namespace

// ---- LogScopeGuard -----------------------------------------------------------
LogScopeGuard::LogScopeGuard(const char *text) : _pushed(true) { OSKEL_ScopeBegin(&OSKEL_StackScope, text); }

LogScopeGuard::LogScopeGuard(const char *text, bool push) : _pushed(push) {
  if (push) OSKEL_ScopeBegin(&OSKEL_StackScope, text);
}

LogScopeGuard::~LogScopeGuard() {
  if (_pushed) OSKEL_ScopeEnd(&OSKEL_StackScope);
}
