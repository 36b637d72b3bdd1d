// A process in which no service factory was ever made: initializeService
// of the registry refuses before it makes a transport.
#include <cstdio>

#include "so_test_service.h"

int main() {
  h7ftest::HostSide host;
  int n = host.start("ping service");
  std::printf("%d %d %d\n", n, ServiceFactory::factoryList() == nullptr, SharedObjectServiceRegistry::global()->count());
  SharedObjectServiceRegistry::shutdownGlobal(n);
  return 0;
}
