// The concrete FlashDriver protocol end of this service and its factory.
// H7FFlash_Server implements the 18 driver operations with the H7F driver
// routines (h7f_driver.h); an operation that works on the target makes its
// server the current one for the flat driver API while it runs. Operations
// the driver does not provide answer with "Unimplemented driver function ...".
//
// H7FFlash_ServiceFactory: one static instance, listed under "h7fFlash_so"
// (the shared-object build's service name), creating one server per
// connection.
#pragma once

#include "services/flash/flashdriver_server.h"

class H7FFlash_Server : public FlashDriver_Server {
 public:
  H7FFlash_Server(STPTransport *transport, int localRN, int remoteRN);
  ~H7FFlash_Server() override;

  void connectionDown() override;

#define FD_IN FD_SIG_IN
#define FD_OUT FD_SIG_OUT
#define FD_BAR
#define FD_SERVED(name, schema, fields) void name(FD_SIG_PARAMS(fields)) override;
#include "services/flash/flashdriver_messages.def"
#undef FD_IN
#undef FD_OUT
#undef FD_BAR
};

class H7FFlash_ServiceFactory : public ServiceFactory {
 public:
  H7FFlash_ServiceFactory();
  ~H7FFlash_ServiceFactory() override;
  STPSpecClass *createConnection(STPTransport *transport, int localRN, int remoteRN) override;
};

// The service name of this build.
const char *h7f_service_name();
