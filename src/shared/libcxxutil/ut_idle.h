// The single-threaded event dispatcher of the class-based subsystems.
//
// An IdleNotifier owns no thread: whoever waits drives it one step at a time
// (notifyIdle, notifyTimers, notifySocketActivity). It holds plain pointers to
// listeners that belong to their users; a user removes a listener before
// deleting it, through getGlobalNotifier, skipping the removal when that gives
// NULL. Listener tables tolerate any addition or removal from inside a
// callback: removal only empties a slot, walks re-read the table on every
// step, and holes are filled only when the outermost walk of a table ends.
//
// Divisions, in order:
//   1. Handles, windows and run-time switches
//   2. Listener interfaces
//   3. Listener tables, ordered sets and the timer queue
//   4. IdleNotifier
//   5. AlarmHandler
#pragma once

#include <cstdint>

#include "shared/gen_switch.h"

#include "shared/libcxxutil/ut_deleteable.h"

class IdleNotifier;

// ---- 1. Handles, windows and run-time switches -----------------------------
// A window that receives socket notifications is, here, a descriptor that
// stands for its message queue (an eventfd made by the notifier, or one handed
// in with setSocketWindow). "No window" is the 32-bit all-ones pattern widened.
using IdleWindow = intptr_t;
constexpr IdleWindow kNoIdleWindow = static_cast<IdleWindow>(0xFFFFFFFFu);

// A waitable handle is a descriptor that polls readable when signalled (an
// eventfd, a pipe's read end, a process descriptor).
using IdleHandle = int64_t;
constexpr IdleHandle kNoIdleHandle = static_cast<IdleHandle>(0xFFFFFFFFu);

// Called with the socket window when a wait was woken through its queue.
using IdleDrainCallback = int (*)(IdleWindow window);

// Corrections of the socket step, on by default; read at every use.
// FixSocketActivityStarvation: object and completion listeners are dispatched
// apart from socket events. FixNotifySocketActivityObjectSignal: a wait ended
// by the last handle counts as that handle's signal.
KSWITCH_DECLARE(FixSocketActivityStarvation);
KSWITCH_DECLARE(FixNotifySocketActivityObjectSignal);

// Source of the signed 32-bit millisecond tick that timers and retry budgets
// compare (by signed difference only): ut_get_tick_count, replaceable so that
// a test can stand still at any point of the tick, the wrap included.
extern int32_t (*ut_idle_tick_hook)();
int32_t ut_idle_default_tick();

// ---- 2. Listener interfaces ------------------------------------------------
// Idle work, called by notifyIdle.
class Idler {
 public:
  virtual void idle(IdleNotifier *notifier) = 0;
  // Whether the idler may run in a nested pass: notifyIdle(true), or a call of
  // notifyIdle from inside another step of the same notifier.
  virtual bool runDuringNestedWait() = 0;

 protected:
  ~Idler() = default;  // never deleted through the interface
};

// A socket, or a pseudo-socket (isSocketValid false) that is treated as
// permanently ready for whatever it wants. The index handed to the callbacks
// is the listener's slot in the socket table at the time of the call.
class SocketListener {
 public:
  virtual ~SocketListener() {}
  virtual bool isSocketValid() = 0;
  virtual int getSocket() = 0;
  virtual bool wantsRead() = 0;  // readability and incoming connections
  virtual bool wantsWrite() = 0;
  virtual bool wantsExcept() { return false; }  // out-of-band data
  virtual bool hasBufferedWork() = 0;           // input to process without waiting
  virtual bool isDone() = 0;                    // onDone is to be called
  // Put the socket back into blocking mode after every wait.
  virtual bool restoreBlocking() { return false; }
  virtual void onReadable(int index) = 0;
  virtual void onWritable(int index) = 0;
  virtual void onExcept(int index) { (void)index; }
  virtual void doBufferedWork() = 0;
  virtual void onDone() = 0;  // typically removes the listener
};

// A periodic timer callback, re-armed before it fires.
class TimerListener {
 public:
  TimerListener() : _owner(nullptr) {}
  // Does not remove the listener's timers: users remove them first.
  virtual ~TimerListener() {}
  // now: the tick at which notifyTimers started.
  virtual void timerFired(int now) = 0;
  virtual bool fireDuringNestedWait() { return true; }

  IdleNotifier *getOwner() const { return _owner; }
  void setOwner(IdleNotifier *owner) { _owner = owner; }

 private:
  IdleNotifier *_owner;  // the notifier of the last addTimer
};

// A waitable handle that takes part in every wait while active.
class ObjectListener : public DeleteAble {
 public:
  ObjectListener() : handle(kNoIdleHandle) {}
  explicit ObjectListener(IdleHandle h) : handle(h) {}
  ~ObjectListener() override {}  // does not unregister
  virtual bool isActive() = 0;
  virtual IdleHandle getHandle() = 0;
  // The handle was found signalled. A descriptor stays readable until read:
  // the listener consumes what signalled it, or it is signalled again.
  virtual void signalled() = 0;

  IdleHandle handle;  // the handle given at construction
};

// An asynchronous operation identified by a 64-bit key; signalCompletion marks
// it ready and a loop step or a waiter fires it.
class CompletionListener : public DeleteAble {
 public:
  ~CompletionListener() override {}
  // Asks the operation to give up; belongs to the users, the notifier never calls it.
  virtual void cancel() = 0;
  virtual uint64_t getKey() = 0;
  virtual void fire() = 0;
  virtual void setResult(uint64_t value) = 0;
  // Whether a ready listener may be fired by a loop step now.
  virtual bool canFire() = 0;
  virtual uint64_t getId() = 0;
};

// ---- 3. Listener tables, ordered sets and the timer queue -------------------
// A growable array of listener pointers with parallel byte flags and a word
// per slot; flags and word move with their slot. Storage comes
// from the allocation hooks; the capacity starts at 16, doubles, never shrinks.
// Pointers into the arrays are invalidated by any append: walks use indexes.
template <class L, int NFlags>
class IdleListenerTable {
 public:
  IdleListenerTable();
  ~IdleListenerTable();
  IdleListenerTable(const IdleListenerTable &) = delete;
  IdleListenerTable &operator=(const IdleListenerTable &) = delete;

  void openWalk() { ++depth; }
  // Ends a walk; the outermost one fills every hole with the last slot.
  void closeWalk();
  // Appends with all flags 0; the new slot's index.
  int32_t append(L *listener);
  // Empties every slot that holds the listener; whether there was one.
  bool empty(L *listener);
  L *at(int32_t i) const { return (i >= 0 && i < len) ? listeners[i] : nullptr; }

  uint8_t *flags[NFlags];  // one byte per slot and flag kind
  uint32_t *words;         // one word per slot for the table's user, 0 in a new slot
  L **listeners;           // an empty slot holds NULL
  int32_t len;             // slots in use, empty ones included
  int32_t capacity;        // allocated slots
  int32_t depth;           // walks now running
};

enum SocketFlag { kReadPending, kWritePending, kExceptPending, kWindowRegistered };
using SocketListenerTable = IdleListenerTable<SocketListener, 4>;
using ObjectListenerTable = IdleListenerTable<ObjectListener, 1>;          // signalled
using CompletionListenerTable = IdleListenerTable<CompletionListener, 1>;  // ready

// A set of pointers or handles kept in ascending order (compared as unsigned
// numbers), each at most once; storage from the allocation hooks.
template <class T>
class IdleSortedSet {
 public:
  IdleSortedSet() : items(nullptr), count(0), capacity(0) {}
  ~IdleSortedSet() { clear(); }
  IdleSortedSet(const IdleSortedSet &) = delete;
  IdleSortedSet &operator=(const IdleSortedSet &) = delete;

  bool insert(T value);  // false when present
  bool erase(T value);   // false when absent
  bool contains(T value) const;
  // Index of the first element above value (count when none): lets a walk go
  // on in order whatever a callback inserted or erased meanwhile.
  int32_t upperBound(T value) const;
  void clear();

  T *items;
  int32_t count;
  int32_t capacity;

 private:
  int32_t lowerBound(T value) const;
};

// One registration of a periodic timer.
struct TimerEntry {
  TimerListener *listener;  // whom to call
  TimerEntry *next;         // following entry; NULL at the tail
  int32_t interval;         // period in ms
  int32_t due;              // tick at which it is due next
  uint64_t serial;          // tells a freed-and-reused entry from the one collected
};

// Singly linked, behind a dummy head; tail is the head itself while empty.
// Entries stand in the order of their remaining time when each was inserted.
struct TimerQueue {
  TimerQueue() : head{nullptr, nullptr, 0, 0, 0}, tail(&head) {}
  TimerEntry head;
  TimerEntry *tail;
};

// ---- 4. IdleNotifier -------------------------------------------------------
class IdleNotifier : public DeleteAble {
 public:
  // NULL once the global instance was destroyed; otherwise the global
  // instance, created on the first call.
  static IdleNotifier *getGlobalNotifier();

  explicit IdleNotifier(bool global);
  ~IdleNotifier() override;
  IdleNotifier(const IdleNotifier &) = delete;
  IdleNotifier &operator=(const IdleNotifier &) = delete;

  void addIdler(Idler *idler);
  void removeIdler(Idler *idler);
  // nested: only idlers whose runDuringNestedWait is true run. A call made
  // from inside another step of this notifier counts as nested as well.
  void notifyIdle(bool nested);

  void addSocketListener(SocketListener *listener);
  void removeSocketListener(SocketListener *listener);

  void addObjectListener(ObjectListener *listener);
  bool removeObjectListener(ObjectListener *listener);
  void addCompletionListener(CompletionListener *listener);
  bool removeCompletionListener(CompletionListener *listener);
  void signalCompletion(uint64_t key, uint64_t value);
  uint64_t findCompletionKey(uint64_t id);
  void waitForCompletion(CompletionListener *listener);
  void waitAndFireCompletion(CompletionListener *listener);

  void addTimer(TimerListener *listener, int interval);
  bool removeTimer(TimerListener *listener);
  int getTimerInterval(TimerListener *listener);
  bool setTimerInterval(TimerListener *listener, int interval);
  int msUntilNextTimer(bool nestedOnly);
  void notifyTimers(bool nested);

  // timeout in ms (negative: without limit); dispatch: dispatch what is
  // found; nestedOnly: only timers that fire during nested waits cut the wait.
  void notifySocketActivity(int timeout, bool dispatch, bool nestedOnly);
  bool dispatchPending();
  bool dispatchSignalled();
  bool hasPendingSocketWork();
  bool anyBufferedWork();
  void setSocketWindow(IdleWindow window);

  // Idlers + socket slots (empty ones waiting for compaction included) + timer entries.
  int listenerCount();
  void setAlwaysPoll(bool on) { _always_poll = on; }
  bool getAlwaysPoll() const { return _always_poll; }
  void setDrainCallback(IdleDrainCallback callback) { _drain_callback = callback; }
  void addTimerWindow(IdleWindow window);
  void removeTimerWindow(IdleWindow window);

  // Read access for users and tests.
  const SocketListenerTable &socketTable() const { return _socket_listeners; }
  const ObjectListenerTable &objectTable() const { return _object_listeners; }
  const CompletionListenerTable &completionTable() const { return _completion_listeners; }
  const TimerQueue &timerQueue() const { return _timers; }
  IdleWindow getSocketWindow() const { return _sockwin; }
  bool hasTimerWindow(IdleWindow window) const { return _timer_windows.contains(window); }
  // Notify operations of this notifier now running (0 at the top level).
  int stepDepth() const { return _step_depth; }

  static IdleNotifier *globalNotifier;  // the global instance; NULL until first requested
  static bool globalNotifierDestroyed;  // set when the global instance is destroyed

 private:
  class StepScope;

  void insertTimerEntry(TimerEntry *entry, int32_t now);
  TimerEntry *firstEligibleTimer(bool nestedOnly);
  bool timerEntryPresent(const TimerEntry *entry, uint64_t serial) const;
  bool dispatchObjects();
  bool dispatchCompletions();

  IdleSortedSet<Idler *> _idlers;               // ascending addresses
  SocketListenerTable _socket_listeners;        // with their pending flags
  TimerQueue _timers;                           // earliest due first
  bool _always_poll;                            // poll even without dispatch or wait
  ObjectListenerTable _object_listeners;        // with their signalled flags
  CompletionListenerTable _completion_listeners;  // with their ready flags
  IdleWindow _sockwin;                          // the window of socket notifications
  IdleWindow _created_sockwin;                  // the window this notifier made and closes
  IdleDrainCallback _drain_callback;            // empties the window's queue after a wake
  IdleSortedSet<IdleWindow> _timer_windows;     // windows whose timer messages each step pumps

  int _step_depth;          // notify operations running: tells nested idle passes
  uint64_t _timer_serial;   // last serial given to a timer entry
  void *_wait_scratch;      // wait records kept between steps; taken by a running step
  int32_t _wait_scratch_cap;  // entries of _wait_scratch
  uint32_t _blocking_generation;  // descriptor generation the non-blocking marks were made at
};

// The default drain callback: empties the window's queue without dispatching; 0.
int drainSocketMessages(IdleWindow window);

// ---- 5. AlarmHandler -------------------------------------------------------
// A one-shot alarm on the global notifier: fires once (never during a nested
// wait), removes its timer, calls alarm() and deletes itself. Create with new.
class AlarmHandler : public TimerListener {
 public:
  explicit AlarmHandler(int delay);
  ~AlarmHandler() override;
  void timerFired(int now) override;
  bool fireDuringNestedWait() override { return false; }
  virtual void alarm() = 0;
  // Starts the countdown again from now with the same interval (not after firing).
  void restart();

 private:
  bool _fired;
};
