// The message layer against the physical limits of what it does:
//  - a call and its reply through the in-process pair (4-word and 1 KiB
//    bodies) against a plain function call that copies the same bytes;
//  - a call and its reply over TCP on 127.0.0.1 against a bare socket
//    ping-pong of the same packet sizes;
//  - a 1 MiB message over TCP against bare send and receive of 1 MiB;
//  - text-body encoding and decoding of a 10-field FlashDriver-sized body
//    against snprintf and strtoul of the same fields.
// The TCP servers run in child processes; the system itself makes no threads.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/plat_socket.h"
#include "shared/oskel.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/test_end.h"

namespace {

// ---- A protocol end with one call ------------------------------------------------

const STPMessageEntry kRows[] = {
    {"bulk", "bytes:... | ", 0, 0x01},
    {"echo", "w:%num% ... | w:%num% ... ", 1, 0x01},
};

class BenchEnd : public STPSpecClass {
 public:
  explicit BenchEnd(int local, int remote) : local_(local), remote_(remote) {
    setProtocol("Bench", "bench", "1", 0, kRows, 2, kRows, 2, nullptr, 0);
  }
  int defaultLocalRN() override { return local_; }
  int defaultRemoteRN() override { return remote_; }
  // The server side: reads the request's words and answers with as many.
  void handleAsciiMessage(STPMessage *m, STPMessage *reply, int id) override {
    if (id == 0) return;  // bulk: the arrival is the answer
    int n;
    m->readAsciiWord(&n);
    const char *saved;
    int count = m->enterAsciiArray(&saved, "w");
    if (reply) reply->beginAsciiArray("w", count);
    for (int i = 0; i < count; ++i) {
      uint32_t v = static_cast<uint32_t>(m->parseAsciiInt());
      if (reply) reply->putAsciiUInt(v + 1);
    }
    m->leaveAsciiArray(saved);
    if (reply) reply->endAsciiArray();
  }
  // The client side, as a generated sender runs a call.
  int32_t call(const std::vector<uint32_t> &words) {
    addRef();
    STP_RetryCondition condition(this);
    RetryHandler *rt = nullptr;
    STPStatus st;
    int32_t got = 0;
    const STPMessageEntry *row = &getSendTable()[1];
    if (send(row, true, &rt, &condition, &st)) {
      OSKEL_ScopeBegin(&OSKEL_StackScope, getSendScopeName(1));
      getSendLog()->logEnd(this, 1);
      STPMessage *m = getTransport()->newMessage(getLocalRN(), getRemoteRN(), STP_MSG_TEXT, row->id, 0x41);
      m->putAsciiWord("echo");
      m->beginAsciiArray("w", static_cast<int>(words.size()));
      for (uint32_t w : words) m->putAsciiUInt(w);
      m->endAsciiArray();
      int32_t seq = getTransport()->sendMessage(m, rt, &st);
      delete m;
      if (sendDone(row, true, rt, &condition, seq)) {
        raiseNesting();
        STPMessage *reply = getTransport()->awaitResponse(seq, rt, &condition, &st);
        lowerNesting();
        if (reply) {
          const char *saved;
          int count = reply->enterAsciiArray(&saved, "w");
          for (int i = 0; i < count; ++i) got += reply->parseAsciiInt();
          reply->leaveAsciiArray(saved);
          delete reply;
        }
      }
      OSKEL_ScopeEnd(&OSKEL_StackScope);
    }
    release();
    return got;
  }

 private:
  int local_, remote_;
};

std::vector<uint32_t> wordsOfBody(int bytes) {
  // "0x12345678 " is 11 characters: a 1 KiB body holds about 93 words.
  int n = bytes <= 16 ? 4 : bytes / 11;
  std::vector<uint32_t> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) w[static_cast<size_t>(i)] = 0x10000000u + static_cast<uint32_t>(i);
  return w;
}

// The sizes of one request and its reply packet for these words.
void packetSizes(const std::vector<uint32_t> &words, size_t *request, size_t *reply) {
  STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, 0x41, 1, 1);
  m.putAsciiWord("echo");
  m.beginAsciiArray("w", static_cast<int>(words.size()));
  for (uint32_t w : words) m.putAsciiUInt(w);
  m.endAsciiArray();
  m.finalize(2);
  *request = static_cast<size_t>(m.getWriteOffset());
  STPMessage r(2, 1, STP_MSG_REPLY, -1, 2, 0, 1, 1);
  r.beginAsciiArray("w", static_cast<int>(words.size()));
  for (uint32_t w : words) r.putAsciiUInt(w + 1);
  r.endAsciiArray();
  r.finalize(3);
  *reply = static_cast<size_t>(r.getWriteOffset());
}

// ---- In-process pair -------------------------------------------------------------------

void BM_pair_call(benchmark::State &state) {
  STPTransport *host = new STPTransport(STPTransport::kBufferSize);
  STPTransport *service = new STPTransport(STPTransport::kBufferSize);
  h7ftest::joinWithNotify(host, service);
  BenchEnd *client = new BenchEnd(1, 2), *server = new BenchEnd(2, 1);
  client->setTransport(host, 0, 0, 0);
  server->setTransport(service, 0, 0, 0);
  client->assumeSameInterface();
  server->assumeSameInterface();
  std::vector<uint32_t> words = wordsOfBody(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(client->call(words));
  client->release();
  server->release();
  host->release();
  service->release();
}
BENCHMARK(BM_pair_call)->Arg(16)->Arg(1024);

// The same bytes moved by a function call: request in, reply out.
__attribute__((noinline)) size_t copyCall(const char *request, size_t n, char *in, const char *reply, size_t m,
                                          char *out) {
  std::memcpy(in, request, n);
  std::memcpy(out, reply, m);
  return n + m;
}

void BM_function_copy(benchmark::State &state) {
  std::vector<uint32_t> words = wordsOfBody(static_cast<int>(state.range(0)));
  size_t request, reply;
  packetSizes(words, &request, &reply);
  std::vector<char> a(request, 'q'), b(reply, 'r'), in(request), out(reply);
  for (auto _ : state) {
    benchmark::DoNotOptimize(copyCall(a.data(), request, in.data(), b.data(), reply, out.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_function_copy)->Arg(16)->Arg(1024);

// ---- TCP on 127.0.0.1 ---------------------------------------------------------------------

// A child process serving one connection on the listening socket.
template <class Serve>
pid_t serveInChild(int listener, Serve serve) {
  pid_t pid = fork();
  if (pid == 0) {
    serve(listener);
    _exit(0);
  }
  plat::closeSocket(listener);
  return pid;
}

void reap(pid_t pid) {
  int status;
  waitpid(pid, &status, 0);
}

pid_t startStpServer(int *port) {
  STPStatus st;
  int s = STPTransport::getListenSocket(port, &st, true);
  return serveInChild(s, [](int listener) {
    STPTransport *t = new STPTransport(STPTransport::kBufferSize);
    STPStatus st2;
    t->listenOnFD(listener, true, nullptr, &st2);
    BenchEnd *end = new BenchEnd(2, 1);
    end->setTransport(t, 0, 0, 0);
    end->assumeSameInterface();
    while (t->isConnected()) t->serviceOnce(1000, nullptr);
  });
}

// A client end connected to a server end in a child process.
struct TcpClient {
  pid_t pid;
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  BenchEnd *end = new BenchEnd(1, 2);
  TcpClient() {
    int port = 0;
    pid = startStpServer(&port);
    t->connect("127.0.0.1", port, nullptr);
    end->setTransport(t, 0, 0, 0);
    end->assumeSameInterface();
  }
  ~TcpClient() {
    end->release();
    t->release();  // closes: the server ends
    reap(pid);
  }
};

void BM_tcp_call(benchmark::State &state) {
  TcpClient c;
  std::vector<uint32_t> words = wordsOfBody(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.end->call(words));
}
BENCHMARK(BM_tcp_call)->Arg(16)->Arg(1024)->UseRealTime();

bool readFully(int fd, char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    long k = plat::receive(fd, buf + got, n - got);
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

bool writeFully(int fd, const char *buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    long k = plat::sendNoSignal(fd, buf + done, n - done);
    if (k <= 0) return false;
    done += static_cast<size_t>(k);
  }
  return true;
}

// Bare sockets: the child reads `in` bytes and answers `out` bytes, again and again.
pid_t startBareServer(int *port, size_t in, size_t out) {
  STPStatus st;
  int s = STPTransport::getListenSocket(port, &st, true);
  return serveInChild(s, [in, out](int listener) {
    int c = plat::acceptConnection(listener);
    plat::setSocketOption(c, plat::kSockNoDelay, 1);
    std::vector<char> a(in), b(out, 'r');
    while (readFully(c, a.data(), in) && writeFully(c, b.data(), out)) {
    }
    plat::closeSocket(c);
  });
}

int bareClient(int port) {
  int c = plat::tcpSocket();
  plat::connectIPv4(c, plat::kLoopbackAddress, static_cast<uint16_t>(port));
  plat::setSocketOption(c, plat::kSockNoDelay, 1);
  return c;
}

void BM_bare_pingpong(benchmark::State &state) {
  std::vector<uint32_t> words = wordsOfBody(static_cast<int>(state.range(0)));
  size_t request, reply;
  packetSizes(words, &request, &reply);
  int port = 0;
  pid_t pid = startBareServer(&port, request, reply);
  int c = bareClient(port);
  std::vector<char> a(request, 'q'), b(reply);
  for (auto _ : state) {
    writeFully(c, a.data(), request);
    readFully(c, b.data(), reply);
  }
  plat::closeSocket(c);
  reap(pid);
}
BENCHMARK(BM_bare_pingpong)->Arg(16)->Arg(1024)->UseRealTime();

// ---- 1 MiB over TCP -------------------------------------------------------------------------

constexpr int kMiB = 1 << 20;

void BM_tcp_1mib_message(benchmark::State &state) {
  TcpClient c;
  STPTransport *t = c.t;
  std::vector<char> payload(kMiB, 'p');
  for (auto _ : state) {
    // A call whose request is 1 MiB on the wire: the reply says it arrived.
    STPMessage *m = t->newMessage(1, 2, STP_MSG_TEXT, 0, 0x01);
    m->putAsciiWord("bulk");
    m->putAsciiBytes(payload.data(), kMiB - 44 - 5 - 3 - 4);
    STPStatus st;
    int32_t seq = t->sendMessage(m, nullptr, &st);
    delete m;
    delete t->awaitResponse(seq, nullptr, nullptr, &st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_tcp_1mib_message)->UseRealTime();

void BM_bare_1mib(benchmark::State &state) {
  int port = 0;
  pid_t pid = startBareServer(&port, kMiB, 4);
  int c = bareClient(port);
  std::vector<char> payload(kMiB, 'p');
  char ack[4];
  for (auto _ : state) {
    writeFully(c, payload.data(), kMiB);
    readFully(c, ack, 4);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
  plat::closeSocket(c);
  reap(pid);
}
BENCHMARK(BM_bare_1mib)->UseRealTime();

// ---- Text bodies ---------------------------------------------------------------------------

// A FlashDriver-sized request: name, two handles, six numbers, an address
// record and a text.
struct Fields {
  uint64_t ti = 0x10, bi = 0x2000000010ull;
  uint32_t block = 17, bits = 32, size = 0x8000, einfo_set = 1, flags = 0x41, count = 12;
  uint64_t address = 0xc3f88000ull;
  const char *option = "erase: fast";
};

void encodeFields(STPMessage *m, const Fields &f) {
  m->putAsciiWord("copy_to_flash");
  m->putAsciiInt64("ti", f.ti);
  m->putAsciiInt64("bi", f.bi);
  m->putAsciiInt("block", f.block);
  m->putAsciiInt("bits", f.bits);
  m->putAsciiInt("size", f.size);
  m->putAsciiInt("einfo_set", f.einfo_set);
  m->putAsciiInt("flags", f.flags);
  m->putAsciiInt("count", f.count);
  m->beginAsciiRecord("address");
  m->putAsciiUInt64(f.address);
  m->endAsciiRecord();
  m->putAsciiString("option", f.option);
}

uint64_t decodeFields(STPMessage *m) {
  int n;
  m->readAsciiWord(&n);
  uint64_t sum = static_cast<uint64_t>(m->getAsciiInt64("ti")) + static_cast<uint64_t>(m->getAsciiInt64("bi"));
  for (const char *name : {"block", "bits", "size", "einfo_set", "flags", "count"})
    sum += static_cast<uint32_t>(m->getAsciiInt(name));
  const char *saved;
  m->enterAsciiRecord(&saved, "address");
  sum += static_cast<uint64_t>(m->parseAsciiInt64());
  m->leaveAsciiRecord(saved);
  char *option = m->getAsciiString("option");
  sum += option ? std::strlen(option) : 0;
  gen_free_hook(option);
  return sum;
}

void BM_text_encode(benchmark::State &state) {
  Fields f;
  for (auto _ : state) {
    STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, 0x41, 1, 1);
    encodeFields(&m, f);
    benchmark::DoNotOptimize(m.getWriteOffset());
  }
}
BENCHMARK(BM_text_encode);

void BM_snprintf_encode(benchmark::State &state) {
  Fields f;
  char buf[512];
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf,
                          "copy_to_flash ti:0x%x%08x bi:0x%x%08x block:0x%x bits:0x%x size:0x%x einfo_set:0x%x "
                          "flags:0x%x count:0x%x address:{ 0x%x%08x  } option:\"%s\" ",
                          static_cast<unsigned>(f.ti >> 32), static_cast<unsigned>(f.ti),
                          static_cast<unsigned>(f.bi >> 32), static_cast<unsigned>(f.bi), f.block, f.bits, f.size,
                          f.einfo_set, f.flags, f.count, static_cast<unsigned>(f.address >> 32),
                          static_cast<unsigned>(f.address), f.option);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_snprintf_encode);

std::vector<uint8_t> encodedPacket() {
  STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, 0x41, 1, 1);
  encodeFields(&m, Fields());
  m.finalize(2);
  return std::vector<uint8_t>(m.getStart(), m.getStart() + m.getWriteOffset());
}

void BM_text_decode(benchmark::State &state) {
  std::vector<uint8_t> packet = encodedPacket();
  int body = static_cast<int>(packet.size()) - 44;
  for (auto _ : state) {
    STPMessage m(packet.data(), 44, body);
    benchmark::DoNotOptimize(decodeFields(&m));
  }
}
BENCHMARK(BM_text_decode);

// The same numbers read back with strtoul from the known positions: each
// value follows its name and colon; the text is taken as it stands.
void BM_strtoul_decode(benchmark::State &state) {
  std::vector<uint8_t> packet = encodedPacket();
  std::string text(reinterpret_cast<const char *>(packet.data()) + 44);
  for (auto _ : state) {
    std::string copy = text;  // the decoder's own copy of the bytes, as the message makes one
    uint64_t sum = 0;
    const char *p = copy.c_str();
    for (int i = 0; i < 8; ++i) {
      p = std::strchr(p, ':') + 1;
      char *end;
      sum += std::strtoull(p, &end, 16);
      p = end;
    }
    p = std::strchr(p, '{') + 1;
    char *end;
    sum += std::strtoull(p, &end, 16);
    p = std::strchr(end, '"') + 1;
    const char *q = std::strchr(p, '"');
    std::string option(p, q);
    sum += option.size();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_strtoul_decode);

}  // namespace

BENCHMARK_MAIN();
