// One FlashDriver callback round trip through the in-process pair: the
// service's stub writes the request, the test host answers inside the notify
// call, the stub decodes the reply. Measured for a 4-word target_writearray32
// (the agent and parameter downloads) and a 1 KiB target_readarray8 (the
// host-side block CRC), each against a plain copy of the same bytes, and
// with the service's traces off to show their share (the test host writes
// none). The pieces of a call — encoding
// the request, decoding it, encoding and decoding the reply, composing the
// traces — are measured on their own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "services/flash/h7f_server.h"
#include "target/memory_target.h"
#include "testhost/flash_test_host.h"

namespace {

constexpr uint64_t kTi = 0x10;
constexpr uint64_t kRam = 0x40000000;

struct Pair {
  explicit Pair(bool traces) {
    auto *t = new STPTransport(STPTransport::kBufferSize);
    server = new H7FFlash_Server(t, 2, 1);
    t->release();
    host.joinDirect(server);
    host.setRecording(false);
    host.setTarget(kTi, &target);
    target.addMemory(kRam, 0x10000, 0x5a);
    // The host's own traces are the test host's cost, not the service's.
    host.end()->setSendLog(nullptr);
    host.end()->setRecvLog(nullptr);
    if (!traces) {
      server->setSendLog(nullptr);
      server->setRecvLog(nullptr);
    }
  }
  ~Pair() { server->release(); }
  h7ftarget::MemoryTarget target{"powerpc32", true, kRam, 0x10000};
  h7ftesthost::FlashTestHost host;
  H7FFlash_Server *server;
};

const int32_t kWords[4] = {0x7c0802a6, 0x3c604000, 0x60630140, 0x4e800020};

void writeArray32(benchmark::State &state, bool traces) {
  Pair p(traces);
  FlashDriver_int32s data = {4, const_cast<int32_t *>(kWords)};
  gadr_t at = {kRam, 0};
  for (auto _ : state) {
    FlashDriver_einfo e;
    STPStatus st;
    p.server->send_target_writearray32(kTi, at, &data, 1, 1, 1, &e, nullptr, &st);
    if (e.id != 0 || st.code != 0) state.SkipWithError("call failed");
    FlashDriver_einfo_free(&e);
  }
}

void readArray8(benchmark::State &state, bool traces) {
  Pair p(traces);
  gadr_t at = {kRam, 0};
  for (auto _ : state) {
    FlashDriver_bytes data;
    FlashDriver_einfo e;
    STPStatus st;
    p.server->send_target_readarray8(kTi, at, 1024, &data, 1, &e, nullptr, &st);
    if (data.count != 1024 || st.code != 0) state.SkipWithError("call failed");
    FlashDriver_bytes_free(&data);
    FlashDriver_einfo_free(&e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void BM_RoundTrip_WriteArray32_4Words(benchmark::State &state) { writeArray32(state, true); }
void BM_RoundTrip_WriteArray32_4Words_NoTraces(benchmark::State &state) { writeArray32(state, false); }
void BM_RoundTrip_ReadArray8_1KiB(benchmark::State &state) { readArray8(state, true); }
void BM_RoundTrip_ReadArray8_1KiB_NoTraces(benchmark::State &state) { readArray8(state, false); }

// The peers: the same bytes copied plainly.
void BM_PlainCopy(benchmark::State &state) {
  std::vector<uint8_t> from(static_cast<size_t>(state.range(0)), 0x5a), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- The pieces of the 4-word call ----------------------------------------------------------

using Row = FdSent_target_writearray32;
using ReplyRow = FdSent_target_readarray8;

void encodeRequest(STPMessage *m, FlashDriver_int32s *data) {
  typename FdParamsOf<Row::Fields>::type params{kTi, gadr_t{kRam, 0}, data, 1, 1, 1, nullptr};
  m->putAsciiWord(Row::kName);
  fdEach(params, [&](auto i, auto &p) { p.encode(m, Row::kFieldNames[i]); });
}

void BM_Piece_EncodeRequest(benchmark::State &state) {
  FlashDriver_int32s data = {4, const_cast<int32_t *>(kWords)};
  for (auto _ : state) {
    STPMessage m(2, 1, STP_MSG_TEXT, Row::kIndex, 0, kFdCallbackFlags, 0, 1);
    encodeRequest(&m, &data);
    m.finalize(1);
    benchmark::DoNotOptimize(m.getAsciiBody());
  }
}

void BM_Piece_DecodeRequest(benchmark::State &state) {
  FlashDriver_int32s data = {4, const_cast<int32_t *>(kWords)};
  STPMessage m(2, 1, STP_MSG_TEXT, Row::kIndex, 0, kFdCallbackFlags, 0, 1);
  encodeRequest(&m, &data);
  m.finalize(1);
  std::string body = m.getAsciiBody();
  for (auto _ : state) {
    STPMessage *r = STPMessage::forText(body.c_str());
    int length;
    r->readAsciiWord(&length);
    typename FdSlotsOf<Row::Fields>::type slots;
    fdEach(slots, [&](auto i, auto &s) {
      if (!s.kOut) std::decay_t<decltype(s)>::K::decodeInput(r, Row::kFieldNames[i], &s.v);
    });
    benchmark::DoNotOptimize(std::get<2>(slots).v.data);
    delete r;
  }
}

void BM_Piece_ReplyEinfo(benchmark::State &state) {
  for (auto _ : state) {
    STPMessage m(1, 2, STP_MSG_REPLY, -1, 1, 0, 0, 1);
    FlashDriver_einfo e = {0, nullptr};
    FdK_EINFO::encode(&m, "einfo", &e);
    m.finalize(1);
    STPMessage *r = STPMessage::forText(m.getAsciiBody());
    FlashDriver_einfo back;
    FdK_EINFO::decode(r, "einfo", &back);
    FlashDriver_einfo_free(&back);
    delete r;
  }
}

void BM_Piece_Traces(benchmark::State &state) {
  FlashDriver_int32s data = {4, const_cast<int32_t *>(kWords)};
  FlashDriver_einfo e = {0, nullptr};
  typename FdParamsOf<Row::Fields>::type params{kTi, gadr_t{kRam, 0}, &data, 1, 1, 1, &e};
  STPLog log;
  for (auto _ : state) {
    log.logStart(nullptr, 1);
    log.append("SEND: target_writearray32: ");
    fdTraceSlots<Row>(&log, params, false);
    log.append("\n");
    log.logEnd(nullptr, 1);
    log.logStart(nullptr, 0);
    log.append("RECV: target_writearray32: ");
    fdTraceSlots<Row>(&log, params, true);
    log.append("\n");
    log.logEnd(nullptr, 0);
  }
}

// The 1 KiB reply's array alone: encoded by the host, decoded by the stub.
void BM_Piece_ReplyArray1KiB(benchmark::State &state) {
  std::vector<uint8_t> bytes(1024, 0x5a);
  FlashDriver_bytes data = {1024, bytes.data()};
  for (auto _ : state) {
    STPMessage m(1, 2, STP_MSG_REPLY, -1, 1, 0, 0, 1);
    FdK_BYTES::encode(&m, "data", &data);
    m.finalize(1);
    STPMessage *r = STPMessage::forText(m.getAsciiBody());
    FlashDriver_bytes back;
    FdK_BYTES::decode(r, "data", &back);
    benchmark::DoNotOptimize(back.data);
    FlashDriver_bytes_free(&back);
    delete r;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

}  // namespace

BENCHMARK(BM_RoundTrip_WriteArray32_4Words);
BENCHMARK(BM_RoundTrip_WriteArray32_4Words_NoTraces);
BENCHMARK(BM_PlainCopy)->Arg(16);
BENCHMARK(BM_RoundTrip_ReadArray8_1KiB);
BENCHMARK(BM_RoundTrip_ReadArray8_1KiB_NoTraces);
BENCHMARK(BM_PlainCopy)->Arg(1024);
BENCHMARK(BM_Piece_EncodeRequest);
BENCHMARK(BM_Piece_DecodeRequest);
BENCHMARK(BM_Piece_ReplyEinfo);
BENCHMARK(BM_Piece_Traces);
BENCHMARK(BM_Piece_ReplyArray1KiB);
BENCHMARK_MAIN();
