// IdleNotifier: the global instance, idlers, socket listener registration and
// the bookkeeping shared by every step.
#include "shared/libcxxutil/ut_idle.h"

#include "platform/plat.h"

#include "platform/plat_poll.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle_step.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/libcxxutil/ut_vxrlog.h"

KSWITCH_DEFINE(FixSocketActivityStarvation, true);
KSWITCH_DEFINE(FixNotifySocketActivityObjectSignal, true);

int32_t ut_idle_default_tick() { return ut_get_tick_count(); }
int32_t (*ut_idle_tick_hook)() = ut_idle_default_tick;

IdleNotifier *IdleNotifier::globalNotifier = nullptr;
bool IdleNotifier::globalNotifierDestroyed = false;

IdleNotifier *IdleNotifier::getGlobalNotifier() {
  // Tested before the pointer, so a call late in shutdown gets NULL and does not create a second
  // instance.
  if (globalNotifierDestroyed) return nullptr;
  if (!globalNotifier) globalNotifier = new IdleNotifier(true);
  return globalNotifier;
}

IdleNotifier::IdleNotifier(bool global)
    : _always_poll(false),
      _sockwin(kNoIdleWindow),
      _created_sockwin(kNoIdleWindow),
      _drain_callback(drainSocketMessages),
      _step_depth(0),
      _timer_serial(0),
      _wait_scratch(nullptr),
      _wait_scratch_cap(0),
      _blocking_generation(plat::descriptorGeneration()) {
  // getGlobalNotifier stores the pointer only after this constructor returns, so it is still null
  // here for the first global instance.
  UT_IDLE_ASSERT(!global || globalNotifier == 0, "!global || globalNotifier == 0");
}

IdleNotifier::~IdleNotifier() {
  if (this == globalNotifier) globalNotifierDestroyed = true;
  _idlers.clear();
  for (TimerEntry *e = _timers.head.next; e;) {
    TimerEntry *next = e->next;
    gen_free_hook(e);
    e = next;
  }
  _timers.head.next = nullptr;
  _timers.tail = &_timers.head;
  _timer_windows.clear();
  gen_free_hook(_wait_scratch);
  // A window handed in with setSocketWindow belongs to the caller.
  if (_created_sockwin != kNoIdleWindow) plat::wakeChannelClose(static_cast<int>(_created_sockwin));
}

// ---- Idlers ----------------------------------------------------------------
void IdleNotifier::addIdler(Idler *idler) { _idlers.insert(idler); }

void IdleNotifier::removeIdler(Idler *idler) { _idlers.erase(idler); }

// Walks a copy of the set, because a callback may add or remove idlers and shift the items. Idlers
// added during the pass wait for the next one.
void IdleNotifier::notifyIdle(bool nested) {
  UT_LOG_SPAM_SCOPE("void IdleNotifier::notifyIdle(bool)");
  // A pass run from inside another step (a wait started by a callback) is a
  // nested wait, whatever the waiter passed.
  if (_step_depth > 0) nested = true;
  StepScope step(this);
  int32_t count = _idlers.count;
  if (count == 0) return;

  Idler *local[16];
  // Up to 15 idlers fit the stack array; from 16 on the copy is allocated and freed at the end.
  Idler **snapshot = count < 16 ? local : static_cast<Idler **>(gen_calloc_hook(count, sizeof(Idler *)));
  int32_t len = _idlers.count;
  for (int32_t i = 0; i < count; ++i) {
    UT_IDLE_ASSERT(i < len, "i < len");
    snapshot[i] = _idlers.items[i];
  }
  for (int32_t i = 0; i < count; ++i) {
    Idler *idler = snapshot[i];
    // Only the address is compared, so an idler that was removed and then deleted by an earlier
    // callback is not touched.
    if (!_idlers.contains(idler)) continue;  // removed by an earlier callback
    if (nested && !idler->runDuringNestedWait()) continue;
    idler->idle(this);
  }
  if (snapshot != local) gen_free_hook(snapshot);
}

// ---- Socket listener registration --------------------------------------------
void IdleNotifier::addSocketListener(SocketListener *listener) {
  // The open walk keeps holes from being filled while the table changes. Inside a callback an
  // outer walk is still running, so this closeWalk moves no slots and the outer indexes stay
  // valid.
  _socket_listeners.openWalk();
  // Emptying earlier slots first keeps a listener to one live slot; adding it again moves it to a
  // new slot with its pending flags cleared.
  _socket_listeners.empty(listener);
  _socket_listeners.append(listener);
  _socket_listeners.closeWalk();
}

void IdleNotifier::removeSocketListener(SocketListener *listener) {
  _socket_listeners.openWalk();
  _socket_listeners.empty(listener);
  _socket_listeners.closeWalk();
}

// ---- Counts and settings -----------------------------------------------------
int IdleNotifier::listenerCount() {
  int n = _idlers.count + _socket_listeners.len;
  for (TimerEntry *e = _timers.head.next; e; e = e->next) ++n;
  return n;
}

// The set holds a window once however often it is added, so a single removal drops it.
void IdleNotifier::addTimerWindow(IdleWindow window) { _timer_windows.insert(window); }

void IdleNotifier::removeTimerWindow(IdleWindow window) { _timer_windows.erase(window); }
