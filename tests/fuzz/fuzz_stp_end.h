// A protocol end for the message-layer fuzz targets: a text table, field
// names and send rows to merge announcements into, and handlers that read
// every request with the text readers and answer it.
#pragma once

#include <cstring>

#include "shared/stp_transport/stp_specclass.h"

namespace h7ffuzz {

inline const STPMessageEntry kFuzzRecv[] = {
    {"add", "a:%num% b:%num% | sum:%num% ", 0, 0x01},
    {"deep", "r:{ x:%num% s:%str% l:{count:%num% data:*(count)[%num%] } } | ", 1, 0x05},
    {"ping", "| ", 2, 0x11},
};
inline const STPMessageEntry kFuzzSend[] = {
    {"alpha", "", 0, 0x01}, {"gamma", "", 1, 0x01}, {"omega", "", 2, 0x01},
};
// Order matters: handleBinaryMessage names fields by position, 0 for "a" and 4 for "name", so a
// name inserted ahead of these shifts what it reads.
inline const char *const kFuzzFields[] = {"a", "b", "count", "data", "name", "same"};

class FuzzEnd : public STPSpecClass {
 public:
  FuzzEnd() {
    // The literals 3, 3 and 6 are the lengths of the three tables above and must change with them.
    setProtocol("Fuzz", "server", "1", 0, kFuzzRecv, 3, kFuzzSend, 3, kFuzzFields, 6);
  }
  int defaultLocalRN() override { return 2; }
  int defaultRemoteRN() override { return 1; }
  void handleAsciiMessage(STPMessage *m, STPMessage *reply, int) override {
    int n;
    m->readAsciiWord(&n);
    int32_t sum = m->getAsciiInt("a") + m->getAsciiInt("b");
    const char *saved;
    if (m->enterAsciiRecord(&saved, "r")) {
      m->getAsciiInt64("x");
      gen_free_hook(m->getAsciiString("s"));
      const char *inner;
      m->enterAsciiRecord(&inner, "l");
      int count = m->getAsciiInt("count");
      const char *arr;
      int k = m->enterAsciiArray(&arr, "data");
      // Three limits hold together: the elements found, the count the message claims and 64. With
      // count:5 and three elements, three are read.
      for (int i = 0; i < k && i < count && i < 64; ++i) sum += m->parseAsciiInt();
      m->leaveAsciiArray(arr);
      m->leaveAsciiRecord(inner);
    }
    // Runs even when "r" was not entered, so it relies on enterAsciiRecord filling saved in that
    // case too.
    m->leaveAsciiRecord(saved);
    if (reply) reply->putAsciiInt("sum", static_cast<uint32_t>(sum));
  }
  void handleBinaryMessage(STPMessage *m, STPMessage *reply, int) override {
    // Reading goes through peerTag, since the sender may number its fields differently; the reply
    // is written with this end's own numbers, 0 and 4.
    uint32_t v = m->getTagU32(peerTag(0));
    char *s = m->getTagString(peerTag(4));
    if (reply) {
      reply->putTagU32(0, v);
      reply->putTagString(4, s);
    }
    gen_free_hook(s);
  }
  uint8_t handleCommandMessage(STPMessage *, STPMessage *, int, int action) override {
    return static_cast<uint8_t>(action);
  }
};

}  // namespace h7ffuzz
