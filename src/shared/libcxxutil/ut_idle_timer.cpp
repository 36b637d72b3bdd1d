// Periodic timers on the 32-bit millisecond tick, and the one-shot alarm.
//
// Ticks wrap; only differences are compared, as signed 32-bit values taken
// from unsigned subtraction, so order and due times survive the wrap as long
// as intervals stay below 2^31 ms.
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/libcxxutil/ut_idle_step.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/libcxxutil/ut_vxrlog.h"

namespace {
int32_t tickDiff(int32_t later, int32_t earlier) { return ut_tick_diff(later, earlier); }
int32_t tickAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// A collected entry, remembered with its serial: an entry freed by a callback
// and reused for a new timer at the same address is not taken for it.
struct Collected {
  TimerEntry *entry;
  uint64_t serial;
};
}  // namespace

void IdleNotifier::insertTimerEntry(TimerEntry *e, int32_t now) {
  int32_t remaining = tickDiff(e->due, now);
  TimerEntry *prev = &_timers.head;
  for (TimerEntry *x = _timers.head.next; x; prev = x, x = x->next) {
    if (remaining < tickDiff(x->due, now)) {
      e->next = x;
      prev->next = e;
      return;
    }
  }
  e->next = nullptr;
  _timers.tail->next = e;
  _timers.tail = e;
}

void IdleNotifier::addTimer(TimerListener *listener, int interval) {
  int32_t now = ut_idle_tick_hook();
  TimerEntry *e = static_cast<TimerEntry *>(gen_calloc_hook(1, sizeof(TimerEntry)));
  e->listener = listener;
  e->interval = interval;
  e->due = tickAdd(now, interval);
  e->serial = ++_timer_serial;
  insertTimerEntry(e, now);
  listener->setOwner(this);
}

bool IdleNotifier::removeTimer(TimerListener *listener) {
  bool found = false;
  TimerEntry *prev = &_timers.head;
  for (TimerEntry *x = _timers.head.next; x;) {
    TimerEntry *next = x->next;
    if (x->listener == listener) {
      prev->next = next;
      if (_timers.tail == x) _timers.tail = prev;
      gen_free_hook(x);
      found = true;
    } else {
      prev = x;
    }
    x = next;
  }
  return found;
}

int IdleNotifier::getTimerInterval(TimerListener *listener) {
  for (TimerEntry *x = _timers.head.next; x; x = x->next)
    if (x->listener == listener) return x->interval;
  return -1;
}

bool IdleNotifier::setTimerInterval(TimerListener *listener, int interval) {
  if (!removeTimer(listener)) return false;
  IdleNotifier *owner = listener->getOwner();
  addTimer(listener, interval);
  listener->setOwner(owner);
  return true;
}

TimerEntry *IdleNotifier::firstEligibleTimer(bool nestedOnly) {
  for (TimerEntry *x = _timers.head.next; x; x = x->next)
    if (!nestedOnly || x->listener->fireDuringNestedWait()) return x;
  return nullptr;
}

bool IdleNotifier::timerEntryPresent(const TimerEntry *entry, uint64_t serial) const {
  for (const TimerEntry *x = _timers.head.next; x; x = x->next)
    if (x == entry) return x->serial == serial;
  return false;
}

int IdleNotifier::msUntilNextTimer(bool nestedOnly) {
  if (!_timers.head.next) return -1;
  TimerEntry *c = firstEligibleTimer(nestedOnly);
  if (!c) return -1;
  int32_t left = tickDiff(c->due, ut_idle_tick_hook());
  return left < 0 ? 0 : left;
}

void IdleNotifier::notifyTimers(bool nested) {
  UT_LOG_SPAM_SCOPE("void IdleNotifier::notifyTimers(bool)");
  StepScope step(this);
  if (!_timers.head.next) return;
  int32_t now = ut_idle_tick_hook();

  // Collect every due eligible entry, unlinking it.
  Collected local[16];
  Collected *list = local;
  int32_t count = 0, cap = 16;
  for (;;) {
    TimerEntry *e = firstEligibleTimer(nested);
    if (!e || tickDiff(now, e->due) < 0) break;
    TimerEntry *prev = &_timers.head;
    while (prev->next != e) prev = prev->next;
    prev->next = e->next;
    if (_timers.tail == e) _timers.tail = prev;
    if (count == cap) {
      cap *= 2;
      Collected *grown = static_cast<Collected *>(gen_calloc_hook(cap, sizeof(Collected)));
      for (int32_t j = 0; j < count; ++j) grown[j] = list[j];
      if (list != local) gen_free_hook(list);
      list = grown;
    }
    list[count++] = Collected{e, e->serial};
  }

  // Re-arm from now, before any callback: lateness is never made up.
  for (int32_t j = 0; j < count; ++j) {
    list[j].entry->due = tickAdd(now, list[j].entry->interval);
    insertTimerEntry(list[j].entry, now);
  }

  // Fire, skipping entries that an earlier callback removed.
  for (int32_t j = 0; j < count; ++j) {
    if (timerEntryPresent(list[j].entry, list[j].serial)) list[j].entry->listener->timerFired(now);
  }
  if (list != local) gen_free_hook(list);
}

// ---- AlarmHandler ----------------------------------------------------------
namespace {
IdleNotifier *alarmNotifier() {
  IdleNotifier *n = IdleNotifier::getGlobalNotifier();
  if (!n) gen_fatal(1, "Unable to get IdleNotifier in AlarmHandler.\n");
  return n;
}
}  // namespace

AlarmHandler::AlarmHandler(int delay) : _fired(false) { alarmNotifier()->addTimer(this, delay); }

AlarmHandler::~AlarmHandler() {
  if (_fired) return;
  // After the global notifier is gone there is nothing left to remove from;
  // deleting a pending alarm then must not end the process.
  IdleNotifier *n = IdleNotifier::getGlobalNotifier();
  if (n) n->removeTimer(this);
}

void AlarmHandler::timerFired(int) {
  _fired = true;
  alarmNotifier()->removeTimer(this);
  alarm();
  delete this;
}

void AlarmHandler::restart() {
  if (_fired) return;
  IdleNotifier *n = alarmNotifier();
  int interval = n->getTimerInterval(this);
  n->removeTimer(this);
  n->addTimer(this, interval);
}
