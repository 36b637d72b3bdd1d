// The event loop of a stand-alone plugin process: every pass runs the
// process's own per-pass work, then one step of the process-wide
// IdleNotifier (where the router connection and every service connection
// are serviced). The loop lasts while the process-wide router client is
// alive. Once the exit conditions allow it, it asks the router to drop this
// plugin and keeps running until the router has done so, asking again every
// 30 s while the wish lasts.
//
// Ownership: the loop owns its lists, not the conditions, actions, sleep
// times and cleanups in them. ExitCondition, LoopAction and SleepTime
// objects that registered themselves process-wide leave those lists when
// they are destroyed.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/ut_list.h"

// May the process end?
class ExitCondition {
 public:
  ExitCondition();
  explicit ExitCondition(bool registerIt);  // true: joins the process-wide list
  virtual ~ExitCondition();                 // leaves the process-wide list
  ExitCondition(const ExitCondition &) = delete;
  ExitCondition &operator=(const ExitCondition &) = delete;
  virtual bool isSatisfied() = 0;  // this condition allows the process to end
  virtual bool exitNow() = 0;      // the process must end now, whatever the others say
};

// Work for every pass of the loop.
class LoopAction {
 public:
  LoopAction();
  explicit LoopAction(bool registerIt);
  virtual ~LoopAction();
  LoopAction(const LoopAction &) = delete;
  LoopAction &operator=(const LoopAction &) = delete;
  virtual void run() = 0;

 private:
  bool _registered;  // in the process-wide action list
};

// How long a pass may wait for socket activity.
class SleepTime {
 public:
  SleepTime();
  explicit SleepTime(bool registerIt);  // true: becomes the process-wide sleep time
  virtual ~SleepTime();
  SleepTime(const SleepTime &) = delete;
  SleepTime &operator=(const SleepTime &) = delete;
  virtual int32_t getSleepTime() = 0;  // milliseconds

 private:
  bool _registered;  // was made the process-wide sleep time
};

// Run when the loop is destroyed.
class EventLoopCleanup {
 public:
  virtual ~EventLoopCleanup() {}
  virtual void cleanup() = 0;
};

class Svc_EventLoop {
 public:
  using CheckFunction = bool (*)();
  using Function = void (*)();
  using SleepFunction = int32_t (*)();

  // Takes a copy of the process-wide exit conditions as they are now.
  Svc_EventLoop();
  virtual ~Svc_EventLoop();  // runs the cleanups
  Svc_EventLoop(const Svc_EventLoop &) = delete;
  Svc_EventLoop &operator=(const Svc_EventLoop &) = delete;

  virtual bool run();  // true when it returns
  virtual bool shouldExit();
  virtual bool runOnce();
  virtual int32_t getSleepTime();

  bool addExitCondition(ExitCondition *condition);
  bool addExitCheck(CheckFunction check);
  bool addCleanup(EventLoopCleanup *cleanup);
  bool addCleanupFunction(Function function);
  bool addLoopAction(LoopAction *action);
  bool addLoopFunction(Function function);
  bool removeExitCondition(ExitCondition *condition);
  bool removeExitCheck(CheckFunction check);
  bool removeLoopAction(LoopAction *action);
  bool removeLoopFunction(Function function);
  bool setSleepTime(SleepTime *sleepTime);
  bool setSleepTimeFunction(SleepFunction function);

  // Between two disconnect requests while the wish to exit lasts.
  static constexpr int32_t kDisconnectRepeatMs = 30000;
  static constexpr int32_t kDefaultSleepMs = 1000;

 private:
  UTList<ExitCondition *> _exitConditions;   // walked in order
  UTList<CheckFunction> _exitChecks;         // true: may exit
  UTList<EventLoopCleanup *> _cleanups;      // cleanup() at destruction
  UTList<Function> _cleanupFunctions;        // called at destruction
  UTList<LoopAction *> _loopActions;         // run every pass
  UTList<Function> _loopFunctions;           // called every pass
  SleepTime *_sleepTime = nullptr;           // this loop's, before the function
  SleepFunction _sleepTimeFunction = nullptr;
};

// Process-wide lists (created at the first registration).
void registerExitCondition(ExitCondition *condition);
void unregisterExitCondition(ExitCondition *condition);
void registerLoopAction(LoopAction *action);
void unregisterLoopAction(LoopAction *action);
void setGlobalSleepTime(SleepTime *sleepTime);
SleepTime *getGlobalSleepTime();
