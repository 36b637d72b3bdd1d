// libFuzzer target for the binary-body readers: the input (after a first
// byte choosing the word order) is the body of a received binary message,
// searched for every tag id and read as every kind, into records and arrays.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_packet.h"
#include "fuzz/fuzz_quiet.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  uint32_t flags = (data[0] & 1) ? STP_HDR_LOW_WORD_FIRST : 0;
  ++data;
  --size;
  std::vector<uint8_t> packet = h7ffuzz::receivedPacket(data, size, flags);
  STPMessage m(packet.data(), 44, static_cast<int>(size));
  for (int32_t id = -1; id < 8; ++id) {
    m.getTagU8(id);
    m.getTagU16(id);
    m.getTagU32(id);
    m.getTagU64(id);
    m.getTagDouble(id);
    gen_free_hook(m.getTagString(id));
    m.getTagStringRef(id);
    uint32_t fixed[4];
    m.getTagArray(id, fixed, 4, 4);
    int n = 0;
    gen_free_hook(m.getTagCountedArray(id, &n, 8));
    STPTagScope saved, inner;
    m.enterTagRecord(&saved, id);
    m.getTagU32(id + 1);
    m.enterTagArray(&inner);
    gen_free_hook(m.getTagCountedArray(id + 2, &n, 2));
    m.leaveTagArray(inner);
    m.leaveTagRecord(saved);
  }
  return 0;
}
