// The trivial service of the router tests: "ping" answered with pong:0x1
// (the factory and tables of so_test_service.h), and its client end.
#pragma once

#include "so_test_service.h"

namespace h7ftest {

// A client end of the ping service, not yet attached (the router client
// attaches it when the connection is made).
inline TestEnd *newPingClient() { return new TestEnd(kPingTables, 2, 1); }

// One "ping" call on a connected client end; the pong value, or -1. No
// strict wait: a provider in the same process serves it during the wait.
inline int ping(TestEnd *client, RetryHandler *rh = nullptr, STPStatus *status = nullptr) {
  STPStatus own;
  if (!status) status = &own;
  int pong = -1;
  bool ok = client->call(
      "ping", nullptr, [&](STPMessage *reply) { pong = reply->getAsciiInt("pong"); }, status, rh,
      STP_HDR_REPLY_EXPECTED);
  return ok ? pong : -1;
}

}  // namespace h7ftest
