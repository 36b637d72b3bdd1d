// libFuzzer target for the ServiceRouter body decoders: the first input byte
// chooses a received message (ids past the table included) and the word
// order, the rest is its binary body. The plugin end's dispatcher decodes
// every field of the message, traces it and hands it to a handler that
// reads all of it; the records of the three call replies decode the same
// bytes. Tags map one to one, as after negotiating with a peer of the same
// table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "services/servicerouter_proxy/servicerouter_plugin_impl.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// Reads every byte a decoded field can reach.
volatile size_t gSink = 0;
void touch(bool v) { gSink += v; }
void touch(int32_t v) { gSink += static_cast<size_t>(v); }
void touch(uint64_t v) { gSink += static_cast<size_t>(v); }
void touch(const char *v) { gSink += v ? std::strlen(v) : 0; }
void touch(const CountedStringList &v) {
  for (int32_t i = 0; i < v.count; ++i) touch(v.data[i]);
}
void touch(const CountedRNList &v) {
  for (int32_t i = 0; i < v.count; ++i) gSink += v.data[i];
}

class FuzzEnd : public ServiceRouter_plugin_Impl {
 public:
  FuzzEnd() { noNegotiation(nullptr); }

#define SR_TOUCH_ARGUMENT(kind, name) touch(name);
#define SR_TOUCH_HANDLER(msg) \
  void msg(SR_DROP_FIRST(0 SR_IN_##msg(SR_HANDLER_PARAM))) override { SR_IN_##msg(SR_TOUCH_ARGUMENT) }
  SR_HANDLER_ORDER(SR_TOUCH_HANDLER)
#undef SR_TOUCH_HANDLER
#undef SR_TOUCH_ARGUMENT
};

FuzzEnd *end() {
  static FuzzEnd *e = new FuzzEnd();
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  int id = (data[0] & 0x7F) % (SRR_COUNT + 2) - 1;  // -1 to SRR_COUNT
  uint32_t flags = (data[0] & 0x80) ? STP_HDR_LOW_WORD_FIRST : 0;
  // The body as the peer's transport would frame it.
  STPMessage out(1, 2, STP_MSG_BINARY, id, 0, flags, 0, 1);
  out.putBytes(data + 1, static_cast<int>(size - 1));
  out.finalize(2);
  int hdrLen = 0, bodyLen = 0;
  const uint8_t *bytes = out.getBytes(&hdrLen, &bodyLen);
  std::vector<uint8_t> packet(bytes, bytes + hdrLen + bodyLen);
  {
    STPMessage m(packet.data(), hdrLen, bodyLen);
    end()->handleBinaryMessage(&m, nullptr, id);
  }
  const int32_t *tags = end()->getTagMap();
  {
    STPMessage m(packet.data(), hdrLen, bodyLen);
    ConnectedPluginInfoList plugins;
    STPTagScope saved;
    m.enterTagRecord(&saved, tags[SRT_plugin_info]);
    plugins.decode(&m, tags);
    m.leaveTagRecord(saved);
    for (int32_t i = 0; i < plugins.count; ++i) {
      touch(plugins.data[i]._exec);
      touch(plugins.data[i]._pid);
    }
    plugins.decode(&m, tags);  // the same message again, outside the record
  }
  {
    STPMessage m(packet.data(), hdrLen, bodyLen);
    CountedStringList strings;
    strings.decode(&m, tags);
    touch(strings);
    CountedRNList rns;
    rns.decode(&m, tags);
    touch(rns);
  }
  return 0;
}
