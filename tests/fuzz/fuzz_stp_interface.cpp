// libFuzzer target for the interface merge: a protocol end asks its peer for
// the schemas of its messages (CTL_MID_INTERFACE) and the peer answers with
// the input as the reply body, over an in-process pair that runs the whole
// exchange inside the request.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_stp_end.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/test_end.h"

namespace {

// Answers the interface request with the fuzzer's bytes.
struct Answer : ResponseListener {
  STPTransport *transport;
  const uint8_t *data;
  size_t size;
  bool handleMessage(STPMessage *m, bool) override {
    STPMessage *reply = transport->newReply(1, 2, m->seq, 0);
    reply->putArray(data, static_cast<int>(size), 1);
    transport->sendMessageNoWait(reply, 1, nullptr);
    delete reply;
    return true;
  }
  const char *getName() override { return "answer"; }
  const char *getMessageName(STPMessage *) override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  STPTransport *peer = new STPTransport(STPTransport::kBufferSize);
  STPTransport *own = new STPTransport(STPTransport::kBufferSize);
  h7ftest::joinWithNotify(peer, own);
  Answer answer;
  answer.transport = peer;
  answer.data = data;
  answer.size = size;
  peer->addResponseListener(2, 1, &answer, STP_MSG_CONTROL);
  h7ffuzz::FuzzEnd *end = new h7ffuzz::FuzzEnd();
  end->setTransport(own, 0, 0, 0);
  end->assumeSameInterface();
  STPStatus st;
  {
    TimeoutSTPRetryHandler rt(own, 100);  // the answer comes inside the request; never wait long
    end->requestInterface(&rt, &st);
  }
  for (int k = 0; k < end->getSendCount(); ++k) (void)end->getSendTable()[k].schema;
  end->release();
  peer->removeResponseListener(&answer);
  own->release();
  peer->release();
  return 0;
}
