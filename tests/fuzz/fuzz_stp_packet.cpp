// libFuzzer target for the packet cutter: the input arrives on an in-process
// transport in chunks (the first byte gives the chunk size) and is cut,
// routed and delivered to a protocol end, control messages included.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_stp_end.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = data[0] % 64 + 1;
  ++data;
  --size;
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  int32_t start = 0, length = 0, capacity = static_cast<int32_t>(size);
  char *storage = const_cast<char *>(reinterpret_cast<const char *>(data));
  STPTransport::bindDirect(t, false, &start, &length, &capacity, &storage, nullptr, 0);
  h7ffuzz::FuzzEnd *end = new h7ffuzz::FuzzEnd();
  end->setTransport(t, 0, 0, 0);
  for (size_t at = 0; at < size && t->isConnected(); at += chunk) {
    start = static_cast<int32_t>(at);
    length = static_cast<int32_t>(size - at < chunk ? size - at : chunk);
    t->handleRead(nullptr);
  }
  end->release();
  t->release();
  return 0;
}
