// libFuzzer target for the negotiation merge: the input is the body of a
// peer's CTL_MID_NEGOTIATE, delivered twice to a protocol end (the second
// announcement is merged over the first); then every send row is checked
// and looked up as a sender would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_stp_end.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  STPTransport *a, *b;
  STPTransport::createLoopbackPair(&a, &b);
  h7ffuzz::FuzzEnd *end = new h7ffuzz::FuzzEnd();
  end->setTransport(b, 0, 0, 0);
  STPMessage out(1, 2, STP_MSG_CONTROL, CTL_MID_NEGOTIATE, 0, STP_HDR_ONE_WAY, 1, 1);
  out.putArray(data, static_cast<int>(size), 1);
  out.finalize(2);
  int h, len;
  const uint8_t *bytes = out.getBytes(&h, &len);
  for (int round = 0; round < 2; ++round) {
    STPMessage in(bytes, h, len);
    end->deliver(&in, STP_MSG_CONTROL, CTL_MID_NEGOTIATE);
  }
  for (int k = 0; k < end->getSendCount(); ++k) {
    RetryHandler *rt = nullptr;
    STPStatus st;
    if (end->send(&end->getSendTable()[k], false, &rt, nullptr, &st)) end->sendDone(&end->getSendTable()[k], false, rt, nullptr, 1);
  }
  for (int e = 0; e < end->getExtraPeerCount(); ++e) end->findSendEntry(end->getExtraPeerMessages()[e].name);
  for (int i = 0; i < end->getFieldNameCount(); ++i) end->peerTag(i);
  end->sendNegotiate(false, nullptr);
  end->release();
  a->release();
  b->release();
  return 0;
}
