// libFuzzer target for the FlashDriver request dispatcher: arbitrary bodies
// for each of the 18 request names, sent by the test host to an H7F service
// end over the real in-process pair. The first byte picks the request and
// how it is sent (with the row's id or by name, with or without a reply);
// the rest follows the name word as the body, NUL bytes included. Every
// request that asks for a reply must get one (a missing one aborts), and the
// connection must stay usable.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_quiet.h"
#include "services/flash/h7f_server.h"
#include "testhost/flash_test_host.h"

namespace {

struct Pair {
  Pair() {
    auto *t = new STPTransport(STPTransport::kBufferSize);
    server = new H7FFlash_Server(t, 2, 1);
    t->release();
    if (!host.joinDirect(server)) std::abort();
    host.setRecording(false);
    host.addBank(0x10, 0x20, 0);
  }
  h7ftesthost::FlashTestHost host;
  H7FFlash_Server *server;
};

Pair &pair() {
  static Pair *p = new Pair();  // lives for the whole run
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Pair &p = pair();
  uint8_t pick = data[0];
  const STPMessageEntry &row = kFlashDriverServedTable[(pick & 0x1F) % FD_SERVED_COUNT];
  bool byName = pick & 0x20;
  bool oneWay = (pick & 0xC0) == 0xC0;
  h7ftesthost::FlashHostEnd *end = p.host.end();
  STPTransport *t = end->getTransport();
  STPMessage *m = t->newMessage(end->getLocalRN(), end->getRemoteRN(), STP_MSG_TEXT, byName ? -1 : row.id,
                                oneWay ? STP_HDR_ONE_WAY : STP_HDR_REPLY_EXPECTED);
  m->putAsciiWord(row.name);
  if (size > 1) m->putAsciiBytes(data + 1, static_cast<int>(size - 1));
  STPStatus status;
  int32_t seq = t->sendMessage(m, end->getRetryHandler(), &status);
  delete m;
  if (seq == 0) std::abort();
  if (!oneWay) {
    end->raiseNesting();
    STPMessage *reply = t->awaitResponse(seq, end->getRetryHandler(), nullptr, &status);
    end->lowerNesting();
    if (!reply) std::abort();  // a request that asked for a reply got none
    delete reply;
  }
  return 0;
}
