// Waitable-handle listeners and keyed completions.
//
// The alertable wait of the completion waiters stands for a wait that returns
// once an asynchronous procedure call has run: it returns after a routine
// called signalCompletion (which wakes the alert channel) or after a signal
// handler ran. Flags are reached by index only, never through pointers kept
// across a wait, because a callback may grow the table.
#include "platform/plat_poll.h"
#include "shared/libcxxutil/ut_idle.h"

// ---- Object listeners ------------------------------------------------------
void IdleNotifier::addObjectListener(ObjectListener *listener) { _object_listeners.append(listener); }

bool IdleNotifier::removeObjectListener(ObjectListener *listener) { return _object_listeners.empty(listener); }

bool IdleNotifier::dispatchObjects() {
  ObjectListenerTable &t = _object_listeners;
  bool any = false;
  t.openWalk();
  for (int32_t k = 0; k < t.len; ++k) {
    ObjectListener *o = t.listeners[k];
    if (!o || !t.flags[0][k]) continue;
    t.flags[0][k] = 0;
    o->signalled();
    any = true;
  }
  t.closeWalk();
  return any;
}

// ---- Completion listeners ----------------------------------------------------
void IdleNotifier::addCompletionListener(CompletionListener *listener) { _completion_listeners.append(listener); }

bool IdleNotifier::removeCompletionListener(CompletionListener *listener) {
  return _completion_listeners.empty(listener);
}

bool IdleNotifier::dispatchCompletions() {
  CompletionListenerTable &t = _completion_listeners;
  bool any = false;
  t.openWalk();
  for (int32_t k = 0; k < t.len; ++k) {
    CompletionListener *c = t.listeners[k];
    if (!c || !t.flags[0][k] || !c->canFire()) continue;  // not yet: keeps its flag
    t.flags[0][k] = 0;
    c->fire();
    any = true;
  }
  t.closeWalk();
  return any;
}

void IdleNotifier::signalCompletion(uint64_t key, uint64_t value) {
  CompletionListenerTable &t = _completion_listeners;
  t.openWalk();
  for (int32_t k = 0; k < t.len; ++k) {
    CompletionListener *c = t.listeners[k];
    if (!c || c->getKey() != key) continue;
    t.flags[0][k] = 1;
    c->setResult(value);
  }
  t.closeWalk();
  plat::alertWake();  // a waiter blocked in the alertable wait looks again
}

uint64_t IdleNotifier::findCompletionKey(uint64_t id) {
  if (id == 0) return 0;
  CompletionListenerTable &t = _completion_listeners;
  uint64_t key = 0;
  t.openWalk();
  for (int32_t k = 0; k < t.len; ++k) {
    CompletionListener *c = t.listeners[k];
    if (c && c->getId() == id) {
      key = c->getKey();
      break;
    }
  }
  t.closeWalk();
  return key;
}

namespace {
// Makes ready for an alertable wait on l and opens a walk over the table;
// returns l's slot, or -1 (the walk closed again) when l is not in it.
int32_t beginWait(CompletionListenerTable &t, CompletionListener *l) {
  plat::alertPrepare();
  t.openWalk();
  for (int32_t k = 0; k < t.len; ++k)
    if (t.listeners[k] == l) return k;
  t.closeWalk();
  return -1;
}
}  // namespace

void IdleNotifier::waitForCompletion(CompletionListener *listener) {
  if (!listener) return;
  CompletionListenerTable &t = _completion_listeners;
  const int32_t i = beginWait(t, listener);
  if (i < 0) return;
  bool done = false;
  // Slots are not compacted while the walk is open, so i keeps its listener
  // unless it is removed; a removed listener can never become ready, and the
  // wait ends instead of blocking for ever.
  while (!t.flags[0][i] && !done && t.listeners[i] == listener) {
    plat::alertableWait();
    for (int32_t j = 0; j < t.len; ++j) {
      if (!t.flags[0][j]) continue;
      t.flags[0][j] = 0;
      if (j == i) {
        done = true;
        break;
      }
      if (t.listeners[j]) t.listeners[j]->fire();
    }
  }
  if (!done) t.flags[0][i] = 0;
  t.closeWalk();
}

void IdleNotifier::waitAndFireCompletion(CompletionListener *listener) {
  if (!listener) return;
  CompletionListenerTable &t = _completion_listeners;
  const int32_t i = beginWait(t, listener);
  if (i < 0) return;
  while (!t.flags[0][i] && t.listeners[i] == listener) plat::alertableWait();
  if (t.flags[0][i]) {
    t.flags[0][i] = 0;
    listener->fire();
  }
  t.closeWalk();
}
