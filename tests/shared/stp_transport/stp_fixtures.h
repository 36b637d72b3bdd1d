// Real sockets and transports for the message-layer tests: connected
// loopback TCP descriptors, transports bound to them, packets as the wire
// carries them, and a listener that records what is routed to it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/plat_poll.h"
#include "platform/plat_socket.h"
#include "shared/stp_transport/stp_transport.h"

namespace h7ftest {

// Two connected TCP descriptors on 127.0.0.1 (blocking).
struct RawTcpPair {
  int a = -1;
  int b = -1;
};

inline RawTcpPair rawTcpPair() {
  RawTcpPair p;
  int port = 0;
  STPStatus st;
  int listener = STPTransport::getListenSocket(&port, &st, true);
  EXPECT_GE(listener, 0);
  p.a = plat::tcpSocket();
  EXPECT_EQ(0, plat::connectIPv4(p.a, plat::kLoopbackAddress, static_cast<uint16_t>(port)));
  p.b = plat::acceptConnection(listener);
  EXPECT_GE(p.b, 0);
  plat::closeSocket(listener);
  return p;
}

// A transport bound to one end of a loopback connection; the other end is
// left to the test as a raw peer.
struct RawPeer {
  STPTransport *transport = nullptr;
  int peer = -1;
  RawPeer() {
    RawTcpPair p = rawTcpPair();
    transport = new STPTransport(STPTransport::kBufferSize);
    transport->bindFD(p.a, nullptr);
    peer = p.b;
  }
  ~RawPeer() {
    if (peer >= 0) plat::closeSocket(peer);
    transport->release();
  }
  RawPeer(const RawPeer &) = delete;
  RawPeer &operator=(const RawPeer &) = delete;
  void write(const std::string &bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      long k = plat::sendNoSignal(peer, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(k, 0);
      done += static_cast<size_t>(k);
    }
  }
  // Everything the transport sent, up to n bytes, waiting up to 2 s per read.
  std::string read(size_t n) const {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
      plat::WaitFd w = {peer, plat::kWaitIn, 0};
      if (plat::waitFds(&w, 1, 2000) <= 0) break;
      long k = plat::receive(peer, buf, sizeof buf < n - out.size() ? sizeof buf : n - out.size());
      if (k <= 0) break;
      out.append(buf, static_cast<size_t>(k));
    }
    return out;
  }
  void closePeer() {
    plat::closeSocket(peer);
    peer = -1;
  }
};

// Two transports connected over TCP on 127.0.0.1, the way a client and a
// server meet: a listening transport accepts the client's connect.
struct TcpTransports {
  STPTransport *client = nullptr;
  STPTransport *server = nullptr;
  TcpTransports() {
    client = new STPTransport(STPTransport::kBufferSize);
    server = new STPTransport(STPTransport::kBufferSize);
    int port = 0;
    STPStatus st;
    int s = STPTransport::getListenSocket(&port, &st, true);
    server->startListenOnFD(s, &st);
    client->connect("127.0.0.1", port, &st);
    EXPECT_EQ(0, st.code) << st.message;
    for (int i = 0; i < 10 && !server->isConnected(); ++i) {
      server->serviceOnce(1000, nullptr);
      server->tryAccept(true, nullptr);
    }
    EXPECT_TRUE(server->isConnected());
  }
  ~TcpTransports() {
    client->release();
    server->release();
  }
  TcpTransports(const TcpTransports &) = delete;
  TcpTransports &operator=(const TcpTransports &) = delete;
};

// The wire bytes of one packet.
inline std::string packetBytes(int32_t srcRN, int32_t dstRN, int32_t type, int32_t id, int32_t seq, int32_t replyTo,
                               uint32_t flags, int32_t originator, int32_t depth, const char *text = nullptr) {
  STPMessage m(srcRN, dstRN, type, id, replyTo, flags, originator, depth);
  if (text) m.putAsciiText(text);
  m.finalize(seq);
  int h, b;
  const uint8_t *p = m.getBytes(&h, &b);
  return std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(h + b));
}

// Records what is routed to it; answers with accept (or, with followRule,
// with the transport's delivery rule, as a protocol end does).
class Recorder : public ResponseListener {
 public:
  explicit Recorder(const char *name = "recorder") : name_(name) {}
  ~Recorder() = default;
  bool handleMessage(STPMessage *message, bool exclusive) override {
    exclusive_.push_back(exclusive);
    if (followRule && transport && !transport->canDeliver(message)) return false;
    seen.push_back(std::string(message->getAsciiBody()));
    seqs.push_back(message->seq);
    if (onMessage) onMessage(message);
    return accept;
  }
  const char *getName() override { return name_; }
  const char *getMessageName(STPMessage *) override { return nullptr; }

  std::vector<std::string> seen;    // bodies of the messages taken, as text
  std::vector<int32_t> seqs;        // their sequence numbers
  std::vector<bool> exclusive_;     // the exclusive argument of every call
  bool accept = true;
  bool followRule = false;
  STPTransport *transport = nullptr;
  std::function<void(STPMessage *)> onMessage;

 private:
  const char *name_;
};

// Replaces a system call for the lifetime of the object.
class SyscallSwap {
 public:
  SyscallSwap() = default;
  ~SyscallSwap() { plat::resetSys(); }
  SyscallSwap(const SyscallSwap &) = delete;
  SyscallSwap &operator=(const SyscallSwap &) = delete;
};

}  // namespace h7ftest
