// Transport ids in a fresh process: prints the registry ids and the notify
// id of the first transports made, one per line.
#include <cstdio>

#include "shared/stp_transport/stp_transport.h"

int main() {
  STPTransport *first = new STPTransport(STPTransport::kBufferSize);
  STPTransport *second = new STPTransport(STPTransport::kBufferSize);
  STPNotifyFn fn;
  int32_t id = 0;
  STPTransport::getDirectNotify(first, &fn, &id);
  std::printf("first %d notify %d\n", first->getId(), id);
  first->release();
  STPTransport *third = new STPTransport(STPTransport::kBufferSize);
  std::printf("second %d third %d\n", second->getId(), third->getId());
  second->release();
  third->release();
  return 0;
}
