// Retry handlers of the message layer: waits that service one transport,
// waits with a millisecond limit, waits that pump the process's IdleNotifier,
// and the condition that ends every wait once a protocol end is down.
//
// Ownership: a handler belongs to whoever made it; its transport and server
// pointers are borrowed and must outlive it. A condition holds a reference on
// its protocol end for as long as it lives.
#pragma once

#include "shared/libcxxutil/ut_retryhandler.h"

class STPSpecClass;
class STPTransport;

class STPRetryHandler : public RetryHandler {
 public:
  STPRetryHandler();
  explicit STPRetryHandler(int n);  // the base's encoded limit
  explicit STPRetryHandler(STPTransport *transport);
  STPRetryHandler(STPTransport *transport, int n);
  ~STPRetryHandler() override;

  // The base checks, then false when the transport is missing, disconnected
  // or its status shows an error.
  bool retryOp() override;
  // One serviceOnce of the transport (10 s at most); a 50 ms pause without one.
  void waitForRetry() override;
  bool retryStatus() override { return false; }

  STPTransport *getTransport() const { return _transport; }

 protected:
  STPTransport *_transport;  // borrowed; NULL allowed
};

// A limit of exactly ms milliseconds (0 or less: none left at all).
class TimeoutSTPRetryHandler : public STPRetryHandler {
 public:
  TimeoutSTPRetryHandler(STPTransport *transport, int ms);
  ~TimeoutSTPRetryHandler() override;
};

// Waits by one step of the global IdleNotifier and gives up once its
// server's connection is down in both directions.
class IdleConnRetryHandler : public TimeoutSTPRetryHandler {
 public:
  // The transport is the server's at construction time.
  IdleConnRetryHandler(STPSpecClass *server, int timeoutMs, int pollMs);
  ~IdleConnRetryHandler() override;
  bool retryOp() override;
  void endOp() override {}
  void waitForRetry() override;
  bool retryStatus() override { return false; }

 private:
  int32_t _pollMs;         // longest wait of one step
  STPSpecClass *_server;   // borrowed
};

class STP_RetryCondition : public RetryCondition {
 public:
  explicit STP_RetryCondition(STPSpecClass *end);
  ~STP_RetryCondition() override;
  bool mayRetry() override;  // false once both directions of the end are down

 private:
  STPSpecClass *_end;  // counted reference
};
