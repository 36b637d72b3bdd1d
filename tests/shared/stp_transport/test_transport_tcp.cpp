// Transports over real TCP on 127.0.0.1: connecting, listening, refusals,
// closing, corrupt streams, split streams and large messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_transport.h"
#include "stp_fixtures.h"

namespace {

using h7ftest::packetBytes;
using h7ftest::RawPeer;
using h7ftest::Recorder;
using h7ftest::TcpTransports;

// Joins code and text, so one comparison covers both; a good status reads "0 " with nothing behind
// the blank.
std::string status(const STPStatus &s) { return std::to_string(s.code) + " " + s.message; }

// A port nobody listens on: bound once, then closed.
int closedPort() {
  int port = 0;
  STPStatus st;
  // Port 0 lets the system pick a free port, whose number comes back through the pointer.
  int s = STPTransport::getListenSocket(&port, &st, true);
  plat::closeSocket(s);
  return port;
}

// Both ends run on one thread. That works because the kernel completes a connection to a listening
// socket before anyone accepts it, so connect can return first and tryAccept can follow.
TEST(TransportTcp, ConnectListenAcceptAndExchange) {
  int port = 0;
  STPStatus st;
  int s = STPTransport::getListenSocket(&port, &st, true);
  ASSERT_GE(s, 0);
  EXPECT_GT(port, 0);
  EXPECT_EQ("0 ", status(st));

  STPTransport *server = new STPTransport(STPTransport::kBufferSize);
  STPTransport *client = new STPTransport(STPTransport::kBufferSize);
  server->startListenOnFD(s, &st);
  EXPECT_TRUE(server->isListening());
  EXPECT_EQ(s, server->getSocket());
  EXPECT_FALSE(server->tryAccept(true, &st));  // nobody there yet: nothing changes
  EXPECT_TRUE(server->isListening());

  client->connect("127.0.0.1", port, &st);
  EXPECT_EQ("0 ", status(st));
  EXPECT_TRUE(client->isConnected());
  EXPECT_STREQ("127.0.0.1", client->getPeerAddress(false));
  EXPECT_STREQ("127.0.0.1", client->getLocalAddress(true));

  // This pass notes that the listening socket has become readable, which tells tryAccept that a
  // client is waiting.
  server->serviceOnce(2000, &st);  // the listening socket turns readable
  EXPECT_TRUE(server->tryAccept(true, &st));
  EXPECT_FALSE(server->isListening());
  EXPECT_TRUE(server->isConnected());

  Recorder r;
  server->addResponseListener(2, 1, &r, STP_MSG_TEXT);
  STPMessage *m = client->newMessage(2, 1, STP_MSG_TEXT, 0, STP_HDR_ONE_WAY);
  m->putAsciiWord("hello");
  // The sequence counter starts at 1 and is raised before use, so the first message gets number 2.
  EXPECT_EQ(2, client->sendMessage(m, nullptr, &st));
  delete m;
  // One pass may end before the packet is there. The limit of 10 makes a lost message fail the
  // test instead of hanging it.
  for (int i = 0; i < 10 && r.seen.empty(); ++i) server->serviceOnce(2000, nullptr);
  EXPECT_EQ(std::vector<std::string>{"hello "}, r.seen);
  EXPECT_EQ(std::vector<int32_t>{2}, r.seqs);
  server->removeResponseListener(&r);
  client->release();
  server->release();
}

TEST(TransportTcp, ConnectFailuresAndStateRefusals) {
  STPStatus st;
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  // A refused connect leaves the transport unconnected but usable, so the same one goes through
  // the next failures too.
  t->connect("127.0.0.1", closedPort(), &st);
  EXPECT_EQ("1 [ConnectToServer]: connection refused", status(st));
  EXPECT_FALSE(t->isConnected());
  t->connect("", 1, &st);
  EXPECT_EQ("1 [connectToServer]: Unable to resolve host", status(st));
  t->serviceOnce(0, &st);
  EXPECT_EQ("1 [serviceOnce]: not bound and not listening.", status(st));
  t->tryAccept(true, &st);
  EXPECT_EQ("3 [tryAccept]: Not listening as server", status(st));
  t->release();

  RawPeer connected;
  STPTransport *c = connected.transport;
  struct Refusal {
    std::function<void(STPStatus *)> call;
    const char *text;
  };
  // Each call must be refused on the transport's state alone, before it touches its arguments.
  // Descriptor 99 and port 1 are therefore just placeholders, and the connection must still be up
  // after each refusal.
  const Refusal onConnected[] = {
      {[&](STPStatus *s) { c->connect("127.0.0.1", 1, s); }, "3 [connect]: Already connected"},
      {[&](STPStatus *s) { c->listen(0, nullptr, s); }, "3 [listen]: Already connected"},
      {[&](STPStatus *s) { c->startListenOnFD(99, s); }, "3 [startListenOnFD]: Already connected"},
      {[&](STPStatus *s) { c->bindFD(99, s); }, "3 [bindFD]: Already bound"},
      {[&](STPStatus *s) { c->tryAccept(true, s); }, "3 [tryAccept]: Already connected"},
  };
  for (const Refusal &r : onConnected) {
    r.call(&st);
    EXPECT_EQ(r.text, status(st));
    EXPECT_TRUE(c->isConnected());
  }

  int port;
  STPTransport *l = new STPTransport(STPTransport::kBufferSize);
  int s = STPTransport::getListenSocket(&port, &st, true);
  l->startListenOnFD(s, &st);
  // A listening transport refuses with texts of its own, even when it is handed the very socket it
  // listens on.
  const Refusal onListening[] = {
      {[&](STPStatus *x) { l->connect("127.0.0.1", port, x); }, "3 [connect]: Already listening as server"},
      {[&](STPStatus *x) { l->listen(0, nullptr, x); }, "3 [listen]: Already listening as server"},
      {[&](STPStatus *x) { l->startListenOnFD(s, x); }, "3 [startListenOnFD]: Already listening as server"},
      {[&](STPStatus *x) { l->bindFD(99, x); }, "3 [bindFD]: Already listening"},
  };
  for (const Refusal &r : onListening) {
    r.call(&st);
    EXPECT_EQ(r.text, status(st));
    EXPECT_TRUE(l->isListening());
  }
  // Closing a transport that only listens keeps the socket, which belongs to its adopter.
  l->close(&st);
  EXPECT_TRUE(l->isListening());
  l->release();
  // The transport left the adopted socket open, so the test that made it closes it.
  plat::closeSocket(s);
}

TEST(TransportTcp, ListenTimesOutUnderARetryHandler) {
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  // Nobody connects, so the handler's limit ends the wait inside listen.
  TimeoutSTPRetryHandler rh(t, 100);
  STPStatus st;
  t->listen(0, &rh, &st);
  EXPECT_EQ("7 [listenOnFD]: timed out waiting for client", status(st));
  // The socket listen made is gone with the wait.
  EXPECT_TRUE(t->isDisconnected());
  EXPECT_EQ(-1, t->getSocket());
  t->release();
}

TEST(TransportTcp, PeerClosingIsCode5) {
  RawPeer p;
  p.closePeer();
  STPStatus st;
  // The closed stream makes the socket readable with nothing to read, which the transport reports
  // as code 5 and answers by closing.
  p.transport->serviceOnce(2000, &st);
  EXPECT_EQ("5 [handleRead]: peer has closed connection", status(st));
  EXPECT_TRUE(p.transport->isDisconnected());
}

// Each bad packet stands between two good ones in the same stream. The one in front must still be
// delivered, and the one behind must not, because after a bad length the start of the next packet
// cannot be known.
TEST(TransportTcp, CorruptHeadersCloseWithCode1) {
  struct Case {
    const char *name;
    int32_t hdrLen, bodyLen;
  };
  // Each row breaks one rule and keeps the others where it can: 46 lies between accepted lengths
  // but is no multiple of 4. In the last row 128 + 0x7ffffffc is 0x8000007c, negative in signed 32
  // bits, so a check on a 32-bit sum would let it through.
  const Case cases[] = {
      {"header too short", 24, 4},
      {"header too long", 132, 4},
      {"header not a multiple of 4", 46, 4},
      {"negative body", 44, -1},
      {"body beyond the packet limit", 44, kSTPMaxPacketBytes},
      {"lengths that overflow 32 bits together", 128, 0x7ffffffc},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p;
    Recorder r;
    p.transport->addResponseListener(1, 2, &r, STP_MSG_TEXT);
    std::string good = packetBytes(1, 2, STP_MSG_TEXT, 0, 2, 0, 0, 0, 1, "first ");
    // A packet starts with its header length and its body length, which are the only fields of the
    // bad packet that are filled in.
    int32_t words[2] = {c.hdrLen, c.bodyLen};
    std::string bad(reinterpret_cast<const char *>(words), 8);
    // A small bad packet comes whole, so that only its header can stop the
    // good packet behind it.
    int64_t claimed = (static_cast<int64_t>(c.hdrLen) + c.bodyLen + 3) & ~int64_t(3);
    // The claimed size is rounded up to a multiple of 4 in 64 bits, so it cannot overflow. For 46
    // + 4 that is 52, and 44 zero bytes follow the 8 already there. Sizes that are negative or too
    // big to send get 40 bytes, enough to complete a plain header.
    bad.append(claimed >= 8 && claimed < 4096 ? static_cast<size_t>(claimed - 8) : 40, '\0');
    p.write(good + bad + good);
    STPStatus st;
    for (int i = 0; i < 10 && p.transport->isConnected(); ++i) p.transport->serviceOnce(2000, &st);
    EXPECT_EQ("1 [handleRead]: remote host sent invalid packet", status(st));
    EXPECT_TRUE(p.transport->isDisconnected());
    EXPECT_EQ(std::vector<std::string>{"first "}, r.seen);  // what stood behind is dropped
  }
}

// Reading must not depend on how TCP cuts the stream. Here every boundary falls inside a packet
// once, and later one read holds a whole packet and part of the next.
TEST(TransportTcp, StreamCutByteByByte) {
  RawPeer p;
  Recorder r;
  p.transport->addResponseListener(1, 2, &r, STP_MSG_TEXT);
  std::string first = packetBytes(1, 2, STP_MSG_TEXT, 0, 2, 0, 0, 1, 1, "ping n:0x1 ");
  std::string second = packetBytes(1, 2, STP_MSG_TEXT, 0, 3, 0, 0, 1, 1);
  // The 44 header bytes, 11 characters of text and 4 zero bytes make 59, padded to 60. Without
  // text, 44 + 4 gives 48.
  ASSERT_EQ(60u, first.size());
  ASSERT_EQ(48u, second.size());
  std::string stream = first + second;
  for (size_t i = 0; i < stream.size(); ++i) {
    p.write(stream.substr(i, 1));
    p.transport->serviceOnce(2000, nullptr);
    // The count rises exactly when the last byte of a packet is in: after byte index 59 to 1 and
    // after index 107 to 2.
    size_t expected = i + 1 < first.size() ? 0 : i + 1 < stream.size() ? 1 : 2;
    ASSERT_EQ(expected, r.seen.size()) << "after byte " << i;
    // Input counts as incomplete at each point except the two packet ends.
    bool between = i + 1 == first.size() || i + 1 == stream.size();
    EXPECT_EQ(!between, p.transport->isInputIncomplete()) << "after byte " << i;
  }
  EXPECT_EQ((std::vector<int32_t>{2, 3}), r.seqs);
  // A complete packet and the head of the next in one read.
  p.write(second + first.substr(0, 20));
  // The packet in front is delivered at once, while the 20 bytes behind it wait in the buffer for
  // the rest.
  p.transport->serviceOnce(2000, nullptr);
  EXPECT_EQ(3u, r.seen.size());
  EXPECT_TRUE(p.transport->isInputIncomplete());
  p.write(first.substr(20));
  p.transport->serviceOnce(2000, nullptr);
  EXPECT_EQ(4u, r.seen.size());
  EXPECT_EQ(0, p.transport->inputBuffer().length);
}

// Puts something into each piece of state a connection has, namely queued output, a stored reply,
// half a packet and an advanced sequence counter, and then checks that close clears all of it and
// that the transport can be bound again.
TEST(TransportTcp, CloseEmptiesBuffersAndRestartsSequence) {
  RawPeer p;
  STPTransport *t = p.transport;
  STPMessage *m = t->newMessage(1, 2, STP_MSG_TEXT, 0, STP_HDR_ONE_WAY);
  EXPECT_EQ(2, t->enqueueMessage(m));
  delete m;
  m = t->newMessage(1, 2, STP_MSG_TEXT, 0, STP_HDR_ONE_WAY);
  EXPECT_EQ(3, t->enqueueMessage(m));
  delete m;
  // This message is made on the old connection but queued on the new one, where it must get number
  // 2 and not 4.
  m = t->newMessage(1, 2, STP_MSG_TEXT, 0, STP_HDR_ONE_WAY);
  EXPECT_EQ(96, t->outputBuffer().length);  // queued, not yet written
  // A reply that no call is waiting for is kept among the responses. The 20 bytes behind it are
  // less than a header and stay in the input buffer.
  p.write(packetBytes(2, 1, STP_MSG_REPLY, -1, 5, 77, 0, 0, 1) +
          packetBytes(2, 1, STP_MSG_TEXT, 0, 6, 0, 0, 0, 1).substr(0, 20));
  t->serviceOnce(2000, nullptr);
  EXPECT_EQ(1, t->responses().count());
  EXPECT_EQ(20, t->inputBuffer().length);
  t->close(nullptr);
  EXPECT_TRUE(t->isDisconnected());
  EXPECT_EQ(0, t->outputBuffer().length);
  EXPECT_EQ(0x8000, t->outputBuffer().capacity);
  EXPECT_EQ(0, t->inputBuffer().length);
  EXPECT_EQ(0x8000, t->inputBuffer().capacity);
  // Back at 1, so the next message is number 2 again, as on a fresh transport.
  EXPECT_EQ(1, t->getSequenceCounter());
  EXPECT_EQ(0, t->responses().count());
  h7ftest::RawTcpPair again = h7ftest::rawTcpPair();
  t->bindFD(again.a, nullptr);
  EXPECT_EQ(2, t->enqueueMessage(m));
  delete m;
  t->close(nullptr);
  // close took care of the side bound to the transport; the other side still belongs to the test.
  plat::closeSocket(again.b);
}

// ---- Writing in chunks ---------------------------------------------------------

std::vector<size_t> gSends;
size_t gTake = 0;  // bytes each send takes (0: all)
// Stands in for send and passes nothing on to the socket. It notes the size asked for and claims
// to have taken at most gTake bytes, so partial writes happen where the test wants them.
ssize_t recordingSend(int, const void *, size_t n, int) {
  gSends.push_back(n);
  return static_cast<ssize_t>(gTake && gTake < n ? gTake : n);
}

TEST(TransportTcp, OutputGrowsWritesAtOnceAndIsSentInChunks) {
  RawPeer p;
  STPTransport *t = p.transport;
  h7ftest::SyscallSwap swap;
  gSends.clear();
  gTake = 0;
  plat::sys().send = recordingSend;
  // 30000 bytes pending stay queued; 40000 more pass the immediate-write mark.
  STPMessage a(1, 2, STP_MSG_BINARY, 0, 0, STP_HDR_ONE_WAY, 0, 1);
  // Queueing adds the 4 zero bytes that end a body, so the offset is set 4 short to give a round
  // total.
  a.setWriteOffset(30000 - 4);
  t->enqueueMessage(&a);
  EXPECT_EQ(30000, t->outputBuffer().length);
  EXPECT_TRUE(gSends.empty());
  STPMessage b(1, 2, STP_MSG_BINARY, 0, 0, STP_HDR_ONE_WAY, 0, 1);
  b.setWriteOffset(40000 - 4);
  t->enqueueMessage(&b);
  // 30000 + 40000 exceed the first capacity of 0x8000, and the buffer grows to exactly what is
  // needed.
  EXPECT_EQ(70000, t->outputBuffer().capacity);
  EXPECT_EQ(std::vector<size_t>{70000}, gSends);
  EXPECT_EQ(0, t->outputBuffer().length);

  // 0x200000 pending: two sends of at most 0x100000.
  gSends.clear();
  STPMessage c(1, 2, STP_MSG_BINARY, 0, 0, STP_HDR_ONE_WAY, 0, 1);
  // The total of 0x200000 is twice the largest single send, so it must go out in two calls.
  c.setWriteOffset(0x200000 - 4);
  STPStatus st;
  t->sendMessage(&c, nullptr, &st);
  EXPECT_EQ((std::vector<size_t>{0x100000, 0x100000}), gSends);

  // A send that takes part: start and length follow it; an emptied buffer
  // above 0x400080 bytes shrinks to exactly that.
  gSends.clear();
  gTake = 1000;
  STPMessage d(1, 2, STP_MSG_BINARY, 0, 0, STP_HDR_ONE_WAY, 0, 1);
  d.setWriteOffset(3000 - 4);
  t->enqueueMessage(&d);
  // Of 3000 bytes 1000 are taken. The rest is not moved to the front; start advances instead and
  // goes back to 0 once the buffer is empty.
  t->handleWrite(nullptr);
  EXPECT_EQ(1000, t->outputBuffer().start);
  EXPECT_EQ(2000, t->outputBuffer().length);
  gTake = 0;
  t->handleWrite(nullptr);
  EXPECT_EQ(0, t->outputBuffer().start);
  EXPECT_EQ(0, t->outputBuffer().length);

  STPMessage e(1, 2, STP_MSG_BINARY, 0, 0, STP_HDR_ONE_WAY, 0, 1);
  // With its 4 closing bytes this message is 0x600004 long, enough to push the capacity over the
  // 0x400080 that a buffer may keep.
  e.setWriteOffset(0x600000);
  gTake = 0x100000;
  t->enqueueMessage(&e);
  EXPECT_GT(t->outputBuffer().capacity, 0x400080);
  gTake = 0;
  while (t->outputBuffer().length > 0) t->handleWrite(nullptr);
  EXPECT_EQ(0x400080, t->outputBuffer().capacity);
}

// 2 MiB do not fit through a 4096-byte send buffer at once, so sendMessage has to wait for the
// socket to take more, again and again, and may return only when the last byte is out.
TEST(TransportTcp, LargeMessageThroughASmallSendBuffer) {
  TcpTransports pair;
  ASSERT_TRUE(plat::setSocketOption(pair.client->getSocket(), plat::kSockSendBuffer, 4096));
  // The server reads in a child process, so that the client's wait for its
  // socket can end; the child's exit code says what arrived.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Recorder r;
    pair.server->addResponseListener(1, 2, &r, STP_MSG_BINARY);
    int32_t size = 0;
    r.onMessage = [&](STPMessage *m) {
      size = m->bodyLen;
      // The payload starts 4 bytes into the body, behind its element count. One wrong byte turns
      // the size into -1, which fails the exit code test below.
      for (int i = 0; i < 0x200000; ++i)
        if (m->getStart()[m->hdrLen + 4 + i] != 0x5a) size = -1;
    };
    // The limit on passes lets the child end by itself if the message does not arrive, so the
    // parent's waitpid returns.
    for (int i = 0; i < 500 && r.seen.empty() && pair.server->isConnected(); ++i)
      pair.server->serviceOnce(20, nullptr);
    // _exit leaves without running destructors or exit handlers copied from the parent, so the
    // child does not go on as a second test run. The 8 extra bytes are the count in front and the
    // zero word behind.
    _exit(size == 0x200000 + 8 ? 0 : 1);
  }
  STPMessage *m = pair.client->newMessage(1, 2, STP_MSG_BINARY, 0, STP_HDR_ONE_WAY);
  std::vector<uint8_t> payload(0x200000, 0x5a);
  m->putCountedArray(payload.data(), static_cast<int>(payload.size()), 1);
  STPStatus st;
  int32_t seq = pair.client->sendMessage(m, nullptr, &st);
  delete m;
  int wstatus = 0;
  // Reaps the child before any of the checks, so no zombie stays behind when one fails.
  ASSERT_EQ(child, waitpid(child, &wstatus, 0));
  EXPECT_EQ(2, seq) << status(st);
  // An empty output buffer shows that sendMessage did not return with part of the message still
  // queued.
  EXPECT_EQ(0, pair.client->outputBuffer().length);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

}  // namespace

namespace {

// ---- Mended faults ------------------------------------------------------------------

int gMadeSocket = -1;
uint32_t gBoundAddress = 0;
int recordingSocket(int domain, int type, int protocol) {
  // Makes a real socket and remembers its number, so the test can later ask the system whether it
  // is still open.
  gMadeSocket = ::socket(domain, type, protocol);
  return gMadeSocket;
}
int failingBind(int, const void *, uint32_t) {
  errno = EADDRINUSE;
  return -1;
}
int recordingBind(int fd, const void *address, uint32_t length) {
  // In a sockaddr_in the address follows two bytes of family and two of port, hence the offset of
  // 4. memcpy works without regard to alignment.
  uint32_t a;
  std::memcpy(&a, static_cast<const char *>(address) + 4, 4);  // sin_addr, network order
  gBoundAddress = ntohl(a);
  return plat::defaultSys().bind(fd, address, length);
}

TEST(TransportTcpFaults, AHalfMadeListeningSocketIsClosed) {
  h7ftest::SyscallSwap swap;
  plat::sys().socket = recordingSocket;
  plat::sys().bind = failingBind;
  STPStatus st;
  EXPECT_EQ(-1, STPTransport::getListenSocket(0, &st, true));
  EXPECT_EQ("1 [STPTransport::getListenSocket]: Could not bind to port.", status(st));
  // Without this check the next one would pass for the wrong reason: fcntl also returns -1 for the
  // initial value -1.
  ASSERT_GE(gMadeSocket, 0);
  EXPECT_EQ(-1, fcntl(gMadeSocket, F_GETFD));  // closed, not leaked
}

int failingAccept(int, void *, uint32_t *, int) {
  errno = ECONNABORTED;
  return -1;
}

TEST(TransportTcpFaults, AFailedAcceptClosesTheListeningSocketItWasToClose) {
  for (bool closeListen : {true, false}) {
    SCOPED_TRACE(closeListen ? "transport closes it" : "caller keeps it");
    STPStatus st;
    int s = STPTransport::getListenSocket(0, &st, true);
    ASSERT_GE(s, 0);
    STPTransport *t = new STPTransport(STPTransport::kBufferSize);
    t->startListenOnFD(s, nullptr);
    // No client exists, but this marks the socket as readable, so tryAccept gets as far as calling
    // accept instead of returning early.
    t->handleRead(nullptr);  // as when the listening socket turns readable
    h7ftest::SyscallSwap swap;
    plat::sys().accept4 = failingAccept;
    EXPECT_FALSE(t->tryAccept(closeListen, &st));
    EXPECT_EQ("1 [acceptClient]: Could not accept", status(st));
    // The transport lets go of the socket in both cases; the flag decides only whether it closes
    // it too.
    EXPECT_EQ(-1, t->getSocket());
    EXPECT_EQ(closeListen, fcntl(s, F_GETFD) == -1);  // closed only when it was the transport's
    if (!closeListen) plat::closeSocket(s);
    t->release();
  }
}

TEST(TransportTcpFaults, ListenBindsTheLoopbackAddress) {
  h7ftest::SyscallSwap swap;
  plat::sys().bind = recordingBind;
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  // Nobody connects. The address is recorded at the bind, before the wait, so a short limit is
  // enough.
  TimeoutSTPRetryHandler rh(t, 20);
  t->listen(0, &rh, nullptr);
  EXPECT_EQ(plat::kLoopbackAddress, gBoundAddress);
  t->release();
}

int gBlockOnce = 0;
ssize_t blockingOnceSend(int fd, const void *buf, size_t n, int flags) {
  // With gBlockOnce at 1 the first call is turned away. Later calls find 0 or less and go to the
  // real send.
  if (gBlockOnce-- > 0) {
    errno = EAGAIN;
    return -1;
  }
  return plat::defaultSys().send(fd, buf, n, flags);
}

TEST(TransportTcpFaults, AStaleCodeDoesNotFailALaterSend) {
  RawPeer p;
  STPMessage invalid(1, 2, STP_MSG_INVALID, 0, 0, 0, 0, 1);
  // An invalid message is refused with 0 and leaves code 3 in the transport's own status. The send
  // below has to wait for the socket, and that wait must not mistake the old code for a failure of
  // its own.
  EXPECT_EQ(0, p.transport->enqueueMessage(&invalid));
  EXPECT_EQ(3, p.transport->getStatus()->code);  // left behind by the refusal
  h7ftest::SyscallSwap swap;
  gBlockOnce = 1;  // the first write finds the socket full
  plat::sys().send = blockingOnceSend;
  STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, STP_HDR_ONE_WAY, 0, 1);
  STPStatus st;
  // Number 2 also shows that the refused message used up no sequence number.
  EXPECT_EQ(2, p.transport->sendMessage(&m, nullptr, &st));
  EXPECT_EQ("0 ", status(st));
  EXPECT_EQ(48u, p.read(48).size());
}

TEST(TransportTcpFaults, NothingIsQueuedOnAClosedConnection) {
  RawPeer p;
  p.closePeer();
  p.transport->serviceOnce(2000, nullptr);
  ASSERT_TRUE(p.transport->isDisconnected());
  STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, STP_HDR_ONE_WAY, 0, 1);
  STPStatus st;
  // The caller gives a number of its own here, and still gets 0. The status carries the reason the
  // connection ended, code 5, so a late sender learns why.
  EXPECT_EQ(0, p.transport->sendMessageNoWait(&m, 2, &st));
  EXPECT_EQ("5 [handleRead]: peer has closed connection", status(st));
  EXPECT_EQ(0, p.transport->sendMessage(&m, nullptr, &st));
  EXPECT_EQ(0, p.transport->outputBuffer().length);
}

TEST(TransportTcp, PeerHostOfALoopbackPeer) {
  RawPeer p;
  const char *host = p.transport->getPeerHost(false);
  ASSERT_NE(nullptr, host);
  // The name depends on how the machine resolves its loopback address, so the test asks only that
  // there is one and that both forms agree on it.
  EXPECT_NE('\0', host[0]);
  EXPECT_STREQ(host, p.transport->getPeerHost(true));
}

}  // namespace

#include "shared/stp_transport/stp_socket_errors.h"
#include "support/child.h"

namespace {

TEST(TransportIds, FirstTransportsOfAProcess) {
  // The ids count up over the whole process, and earlier tests may have made transports, so only a
  // fresh program can show the first values.
  h7ftest::ChildResult r = h7ftest::runProgram({H7F_child_stp_ids});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("first 1 notify 1\nsecond 2 third 3\n", r.out);
}

TEST(TransportTcp, SocketErrorTexts) {
  struct Case {
    int error;
    const char *write, *read;
  };
  // ECONNRESET and EPIPE share one text. EROFS is an error the tables do not list, so it shows the
  // fallback texts, which differ between writing and reading.
  const Case cases[] = {
      {ECONNRESET, "[handleWrite]: Virtual circuit reset",
       "[handleRead] read failed, closing connection, caused by: Virtual circuit reset"},
      {EPIPE, "[handleWrite]: Virtual circuit reset",
       "[handleRead] read failed, closing connection, caused by: Virtual circuit reset"},
      {ENOTCONN, "[handleWrite]: Not connected", "[handleRead] read failed, closing connection, caused by: Not connected"},
      {ETIMEDOUT, "[handleWrite]: Low-level timeout failure",
       "[handleRead] read failed, closing connection, caused by: Low-level timeout failure"},
      {EBADF, "[handleWrite]: Not a valid socket",
       "[handleRead] read failed, closing connection, caused by: Not a valid socket"},
      {EROFS, "[handleWrite]: write failed",
       "[handleRead] read failed, closing connection, caused by: Unknown error type"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    int wsa = plat::wsaErrorFromErrno(c.error);
    EXPECT_STREQ(c.write, writeErrorText(wsa));
    EXPECT_STREQ(c.read, readErrorText(wsa));
  }
  // These are the Winsock numbers for "would block" and "connection refused", the codes in which
  // socket errors are compared on each platform.
  EXPECT_EQ(10035, plat::wsaErrorFromErrno(EAGAIN));
  EXPECT_EQ(10061, plat::wsaErrorFromErrno(ECONNREFUSED));
}

int failingShutdown(int, int) {
  errno = EIO;
  return -1;
}

TEST(TransportTcp, FailedShutdownsAndClosesArePrinted) {
  // Runs in a child because the messages go to standard error and because the replaced shutdown
  // should not outlive the test.
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    h7ftest::RawTcpPair p = h7ftest::rawTcpPair();
    closeSocket(p.a, false);  // a clean shutdown and close: nothing printed
    plat::sys().shutdown = failingShutdown;
    // The failed shutdown is printed, but the close behind it still takes place. The next call
    // therefore finds the descriptor closed; its true skips the shutdown, and only the close
    // fails, with 10038, the Winsock code for something that is not a socket.
    closeSocket(p.b, false);
    closeSocket(p.b, true);   // closed already
  });
  ASSERT_TRUE(r.exited);
  std::regex lines(".*: shutdown of socket [0-9]+ failed with error: -1\n"
                   ".*: close of socket [0-9]+ failed with error: 10038\n");
  EXPECT_TRUE(std::regex_match(r.err, lines)) << r.err;
}

TEST(TransportTcp, ServiceFirstPassesOverSeveralTransports) {
  RawPeer one, two;
  Recorder r1, r2;
  one.transport->addResponseListener(1, 2, &r1, STP_MSG_TEXT);
  two.transport->addResponseListener(1, 2, &r2, STP_MSG_TEXT);
  // Only the second transport gets data, so a service routine that looked at the first alone would
  // time out.
  two.write(packetBytes(1, 2, STP_MSG_TEXT, 0, 2, 0, 0, 1, 1, "two "));
  UTList<STPTransport *> set;
  set.pushBackValue(one.transport);
  set.pushBackValue(two.transport);
  STPStatus st;
  for (int i = 0; i < 10 && r2.seen.empty(); ++i) STPTransport::serviceFirst(2000, &set, &st);
  EXPECT_EQ(0, st.code);
  EXPECT_EQ(std::vector<std::string>{"two "}, r2.seen);
  EXPECT_TRUE(r1.seen.empty());
  STPTransport *idle = new STPTransport(STPTransport::kBufferSize);
  // One transport in the set without a socket is enough to make the whole call fail with code 1.
  set.pushBackValue(idle);
  STPTransport::serviceFirst(0, &set, &st);
  EXPECT_EQ("1 [serviceFirst]: not bound and not listening.", status(st));
  idle->release();
  set.clear();
  // The recorders were declared after the peers and so are destroyed first; they are taken out
  // while both sides still exist.
  one.transport->removeResponseListener(&r1);
  two.transport->removeResponseListener(&r2);
}

}  // namespace
