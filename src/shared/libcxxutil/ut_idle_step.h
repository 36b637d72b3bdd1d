// Internal to the dispatcher's units: assertions and the step counter.
#pragma once

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_idle.h"

// Assertions name the checking unit relative to the build directory.
#define UT_IDLE_ASSERT(cond, text) \
  ASSERT((cond) ? 1 : 0, text, H7F_UNIT_PREFIX __FILE_NAME__, __LINE__, 0)

// Counts a running notify operation for the nested-pass test of notifyIdle.
class IdleNotifier::StepScope {
 public:
  explicit StepScope(IdleNotifier *n) : _n(n) { ++_n->_step_depth; }
  ~StepScope() { --_n->_step_depth; }
  StepScope(const StepScope &) = delete;
  StepScope &operator=(const StepScope &) = delete;

 private:
  IdleNotifier *_n;
};
