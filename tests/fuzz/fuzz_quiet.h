// The one message sink of every fuzz target: messages and prints are dropped.
// A fuzzer runs millions of inputs, most of them malformed, and each would
// otherwise write its error to standard error (gigabytes per worker and
// hour). Crashes still reach libFuzzer's report: this silences the system's
// own messages only.
//
// Including the header installs the sink before LLVMFuzzerTestOneInput runs;
// a target that installs hooks of its own calls h7ffuzz::installQuietSink()
// again afterwards.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "shared/genout.h"

namespace h7ffuzz {

inline void dropMessage(uint32_t, const char *, va_list) {}
inline void dropPrint(const char *, va_list) {}

inline bool installQuietSink() {
  gen_message_hook = dropMessage;
  gen_print_hook = dropPrint;
  return true;
}

// One definition for the whole target, however many units include this.
inline const bool kQuietSinkInstalled = installQuietSink();

}  // namespace h7ffuzz
