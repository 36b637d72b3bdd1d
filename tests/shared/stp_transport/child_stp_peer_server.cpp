// A server on the message layer for the independent Python peer: listens on
// 127.0.0.1 (the port goes to standard output as "PORT n"), accepts one
// client, negotiates a text protocol (RNs 2/1) and a binary one (RNs 4/3),
// then serves until the client goes. Every delivery, call result and the
// closing status is printed as one line, for the scenario script to check.
//
// Text protocol, served: add (a+b), poke (one-way; calls the client's hello),
// relay (calls the client's cb, answers its r + 100), wait (calls the
// client's ask under a strict wait and reports what was deferred meanwhile).
// Binary protocol, served: Sum (total of vals.data plus big, name echoed).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "test_end.h"

namespace {

const STPMessageEntry kTextRecv[] = {
    {"add", "a:%num% b:%num% | sum:%num% ", 0, 0x01},
    {"poke", "n:%num% ", 1, 0x02},
    {"relay", "n:%num% | r:%num% ", 2, 0x01},
    {"wait", "| r:%num% ", 3, 0x01},
};
const STPMessageEntry kTextSend[] = {
    {"ask", "| v:%num% ", 0, 0x01},
    {"cb", "n:%num% | r:%num% ", 1, 0x01},
    {"hello", "n:%num% | r:%num% ", 2, 0x01},
};
const STPMessageEntry kBinRecv[] = {
    {"Sum", "vals:{count:%u4% data:%dar%(count, %u4%) } name:%str% big:%u8% | total:%u8% name:%str% ", 0, 0x01},
};
// One more name than the peer has, so every tag goes through the map.
const char *const kBinFields[] = {"aaa", "big", "count", "data", "name", "total", "vals"};
enum { kAaa, kBig, kCount, kData, kName, kTotal, kVals };

void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void line(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

const char *nameOf(STPMessage *m, int *length) { return m->readAsciiWord(length); }

void textHandler(h7ftest::TestEnd *self, STPMessage *m, STPMessage *reply, int id) {
  int n = 0;
  nameOf(m, &n);
  line("DELIVER %s depth=%d originator=0x%x", self->getRecvMessageName(id), m->depth,
       static_cast<unsigned>(m->originator));
  STPStatus st;
  switch (id) {
    case 0: {
      int32_t a = m->getAsciiInt("a"), b = m->getAsciiInt("b");
      if (reply) reply->putAsciiInt("sum", static_cast<uint32_t>(a + b));
      break;
    }
    case 1: {
      int32_t v = m->getAsciiInt("n"), r = 0;
      self->call("hello", [&](STPMessage *q) { q->putAsciiInt("n", static_cast<uint32_t>(v)); },
                 [&](STPMessage *q) { r = q->getAsciiInt("r"); }, &st);
      line("CALL hello %d %s r=%d", st.code, st.message, r);
      break;
    }
    case 2: {
      int32_t v = m->getAsciiInt("n"), r = 0;
      self->call("cb", [&](STPMessage *q) { q->putAsciiInt("n", static_cast<uint32_t>(v)); },
                 [&](STPMessage *q) { r = q->getAsciiInt("r"); }, &st);
      line("CALL cb %d %s r=%d", st.code, st.message, r);
      if (reply) reply->putAsciiInt("r", static_cast<uint32_t>(r + 100));
      break;
    }
    case 3: {
      int32_t v = 0;
      self->call("ask", nullptr, [&](STPMessage *q) { v = q->getAsciiInt("v"); }, &st);
      line("CALL ask %d %s v=%d deferred=%d", st.code, st.message, v, self->getTransport()->deferred().count());
      if (reply) reply->putAsciiInt("r", static_cast<uint32_t>(v));
      break;
    }
  }
}

void binHandler(h7ftest::TestEnd *self, STPMessage *m, STPMessage *reply, int) {
  STPTagScope saved;
  m->enterTagRecord(&saved, self->peerTag(kVals));
  uint32_t count = m->getTagU32(self->peerTag(kCount));
  int n = 0;
  uint32_t *data = static_cast<uint32_t *>(m->getTagCountedArray(self->peerTag(kData), &n, 4));
  m->leaveTagRecord(saved);
  char *name = m->getTagString(self->peerTag(kName));
  uint64_t big = m->getTagU64(self->peerTag(kBig));
  uint64_t total = big;
  for (int i = 0; i < n; ++i) total += data[i];
  line("DELIVER Sum count=%u n=%d name=%s lowWordFirst=%d", count, n, name ? name : "(null)",
       (m->flags & STP_HDR_LOW_WORD_FIRST) ? 1 : 0);
  if (reply) {
    reply->putTagU64(kTotal, total);
    reply->putTagString(kName, name);
  }
  gen_free_hook(data);
  gen_free_hook(name);
}

}  // namespace

int main() {
  STPStatus st;
  int port = 0;
  int s = STPTransport::getListenSocket(&port, &st, true);
  if (s < 0) {
    line("LISTEN %d %s", st.code, st.message);
    return 2;
  }
  line("PORT %d", port);
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  {
    TimeoutSTPRetryHandler waitForClient(t, 20000);
    t->listenOnFD(s, true, &waitForClient, &st);
  }
  if (!t->isConnected()) {
    line("ACCEPT %d %s", st.code, st.message);
    return 2;
  }
  const h7ftest::Tables text{"Test", "server", kTextRecv, 4, kTextSend, 3};
  const h7ftest::Tables bin{"Bin", "server", kBinRecv, 1, nullptr, 0, kBinFields, 7};
  h7ftest::TestEnd *textEnd = new h7ftest::TestEnd(text, 2, 1);
  h7ftest::TestEnd *binEnd = new h7ftest::TestEnd(bin, 4, 3);
  textEnd->onText = textHandler;
  binEnd->onBinary = binHandler;
  textEnd->setTransport(t, 0, 0, 1);
  binEnd->setTransport(t, 0, 0, 2);
  for (h7ftest::TestEnd *end : {textEnd, binEnd}) {
    TimeoutSTPRetryHandler rt(t, 10000);
    end->negotiate(&rt, &st);
    line("NEGOTIATE %s %d %s", end->getGroupName(), st.code, st.message);
    if (st.code != 0) break;
  }
  // Serve until the client goes (or 30 s, for a client that never does).
  int32_t start = ut_get_tick_count();
  while (t->isConnected() && ut_tick_diff(ut_get_tick_count(), start) < 30000) t->serviceOnce(200, &st);
  line("CLOSED %d %s", t->getStatus()->code, t->getStatus()->message);
  textEnd->release();
  binEnd->release();
  t->release();
  return 0;
}
