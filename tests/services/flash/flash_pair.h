// An in-process service end and the test host joined over the real pair:
// the H7F server on its transport, the host bound to it with notify
// functions, both negotiated. The server's trace records are captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/flash/flash_api.h"
#include "services/flash/h7f_server.h"
#include "shared/stp_transport/stp_log.h"
#include "testhost/flash_test_host.h"

namespace h7ftest {

// Keeps every record a protocol end finishes, line end included.
class CaptureLog : public STPLog {
 public:
  void write(const char *text) override { records.push_back(text); }
  bool has(const std::string &record) const {
    for (const std::string &r : records) {
      if (r == record) return true;
    }
    return false;
  }
  std::vector<std::string> records;
};

template <class Server = H7FFlash_Server>
struct ServerPair {
  explicit ServerPair(bool join = true) {
    STPTransport *t = new STPTransport(STPTransport::kBufferSize);
    server = new Server(t, 2, 1);
    t->release();
    if (join) {
      EXPECT_TRUE(host.joinDirect(server));
    }
    server->setLog(&log);
  }
  ~ServerPair() {
    server->setLog(nullptr);
    server->release();
  }
  ServerPair(const ServerPair &) = delete;
  ServerPair &operator=(const ServerPair &) = delete;

  CaptureLog log;
  h7ftesthost::FlashTestHost host;
  Server *server = nullptr;
};

using FlashPair = ServerPair<>;

}  // namespace h7ftest
