// libFuzzer target for the text-body readers: the input is the body of a
// received text message, read by name, walked item by item and element by
// element (into records and arrays), and skipped value by value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_packet.h"
#include "fuzz/fuzz_quiet.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// Every step of the walk counts against one budget per input: a value can be
// entered again from its own scope (an empty value leaves the cursor on the
// next item), and nested re-walks would otherwise multiply.
int gSteps = 0;

void walk(STPMessage *m, int depth) {
  for (int i = 0; i < 64 && ++gSteps < 20000; ++i) {
    const char *name;
    const char *value = m->nextAsciiField(&name);
    if (!value) value = m->nextAsciiElement();
    if (!value) return;
    if (depth < 8 && (*value == '{' || *value == '(' || *value == '[')) {
      const char *saved;
      if (*value == '{') {
        m->enterAsciiRecord(&saved);
        walk(m, depth + 1);
        m->leaveAsciiRecord(saved);
      } else {
        m->enterAsciiArray(&saved);
        walk(m, depth + 1);
        m->leaveAsciiArray(saved);
      }
    } else if (*value == '"' || *value == 'n') {
      gen_free_hook(m->parseAsciiString());
    } else {
      m->parseAsciiInt64();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> packet = h7ffuzz::receivedPacket(data, size, 0);
  {
    STPMessage m(packet.data(), 44, static_cast<int>(size));
    int n;
    m.peekAsciiWord(&n);
    m.readAsciiWord(&n);
    m.getAsciiInt("a");
    m.getAsciiInt64("bi");
    gen_free_hook(m.getAsciiString("str"));
    m.getAsciiToken("name", &n);
    m.getAsciiRawString("fmt", &n);
    const char *saved, *inner;
    m.enterAsciiRecord(&saved, "einfo");
    m.getAsciiInt("id");
    int count = m.enterAsciiArray(&inner, "data");
    for (int i = 0; i < count && i < 256; ++i) m.parseAsciiInt();
    m.leaveAsciiArray(inner);
    m.leaveAsciiRecord(saved);
    m.openAsciiRecord();
    gSteps = 0;
    walk(&m, 0);
  }
  {
    STPMessage m(packet.data(), 44, static_cast<int>(size));
    for (const char *p = m.getAsciiBody(); *p;) p = STPMessage::skipAsciiValue(p);
  }
  return 0;
}
