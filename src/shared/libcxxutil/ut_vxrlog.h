// Log-spam limiter, log statistics and trace scope guard.
#pragma once

// Instrumentation of a notify operation: a trace scope for the duration of the
// call, opened only while the call site's limiter allows it.
#define UT_LOG_SPAM_SCOPE(text) \
  do {                          \
  } while (0)
