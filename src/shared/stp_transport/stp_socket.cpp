// Socket helpers of the transport: listening, accepting and connecting
// sockets, closing, and the texts of socket errors (keyed by the Windows
// Sockets numbers their reasons were written for).
#include <cerrno>
#include <cstdarg>

#include "platform/plat_poll.h"
#include "platform/plat_socket.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_socket_errors.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

// The prefixes are joined to the reason at compile time, so each row holds two finished literals
// that callers may keep without freeing: 10054 reads "[handleWrite]: Virtual circuit reset" for a
// write. The comma is part of the macro, which is why the rows below have none.
#define STP_SOCKET_REASON(wsa, reason) \
  {wsa, "[handleWrite]: " reason, "[handleRead] read failed, closing connection, caused by: " reason},
struct SocketReason {
  int wsa;
  const char *writeText;
  const char *readText;
};
const SocketReason kReasons[] = {
    STP_SOCKET_REASON(10004, "Call cancelled")
    STP_SOCKET_REASON(10013, "Cannot broadcast")
    STP_SOCKET_REASON(10014, "Page fault")
    STP_SOCKET_REASON(10022, "Socket is not bound")
    STP_SOCKET_REASON(10036, "Call in progress")
    STP_SOCKET_REASON(10038, "Not a valid socket")
    STP_SOCKET_REASON(10040, "Too big for message-type socket")
    STP_SOCKET_REASON(10045, "Operation not supported")
    STP_SOCKET_REASON(10050, "Network subsystem has failed")
    STP_SOCKET_REASON(10052, "Keep-alive failed")
    STP_SOCKET_REASON(10053, "Virtual circuit terminated")
    STP_SOCKET_REASON(10054, "Virtual circuit reset")
    STP_SOCKET_REASON(10055, "No buffer space is available")
    STP_SOCKET_REASON(10057, "Not connected")
    STP_SOCKET_REASON(10058, "The socket has been shut down")
    STP_SOCKET_REASON(10060, "Low-level timeout failure")
    STP_SOCKET_REASON(10065, "Host unreachable")
    STP_SOCKET_REASON(10093, "WSA not initialized")
};
#undef STP_SOCKET_REASON

// Returns null for a number that has no row; both text functions then fall back to their generic
// wording, so they never return null.
const SocketReason *reasonOf(int wsa) {
  for (const SocketReason &r : kReasons)
    if (r.wsa == wsa) return &r;
  return nullptr;
}

// Every caller in this group may pass a null status when it only cares about the returned socket.
void setStatus(STPStatus *status, int32_t code, const char *text) {
  if (status) status->set(code, text);
}

// With no-delay set, small packets leave at once instead of being held back to be merged with
// later ones. The results are ignored, so a refused option does not fail the socket.
void setStreamOptions(int socket) {
  plat::setSocketOption(socket, plat::kSockReuseAddr, 1);
  plat::setSocketOption(socket, plat::kSockNoDelay, 1);
}

}  // namespace

const char *writeErrorText(int wsa) {
  const SocketReason *r = reasonOf(wsa);
  return r ? r->writeText : "[handleWrite]: write failed";
}

const char *readErrorText(int wsa) {
  const SocketReason *r = reasonOf(wsa);
  return r ? r->readText : "[handleRead] read failed, closing connection, caused by: Unknown error type";
}

void printTransportError(const char *format, ...) {
  const char *name = gen_get_program_name();
  gen_eprintf("%s: ", name ? name : "");
  va_list args;
  va_start(args, format);
  gen_vfprintf(stderr, format, args);
  va_end(args);
}

// ---- Listening ---------------------------------------------------------------

int STPTransport::getListenSocket(int port, STPStatus *status, bool loopbackOnly) {
  // Each failure after this point closes the socket before returning -1, so the caller owns a
  // descriptor only when the result is not negative.
  int s = plat::tcpSocket();
  if (s < 0) {
    setStatus(status, 1, "[STPTransport::getListenSocket]: Could not create listen socket");
    return -1;
  }
  // The reuse option has to be set before the bind, because that is when the system checks whether
  // the address is still taken.
  setStreamOptions(s);
  uint32_t address = loopbackOnly ? plat::kLoopbackAddress : plat::kAnyAddress;
  if (plat::bindIPv4(s, address, static_cast<uint16_t>(port)) != 0) {
    plat::closeSocket(s);
    setStatus(status, 1, "[STPTransport::getListenSocket]: Could not bind to port.");
    return -1;
  }
  if (plat::listenOn(s, 5) != 0) {
    plat::closeSocket(s);
    setStatus(status, 1, "[STPTransport::getListenSocket]: Could not listen on socket");
    return -1;
  }
  setStatus(status, 0, "");
  return s;
}

int STPTransport::getListenSocket(int *port, STPStatus *status, bool loopbackOnly) {
  // Binding to port 0 lets the system choose a free port, which is then read back from the bound
  // socket.
  int s = getListenSocket(0, status, loopbackOnly);
  if (s < 0) return s;
  uint16_t chosen = 0;
  if (!plat::localAddress(s, nullptr, &chosen)) {
    setStatus(status, 1, "[STPTransport::getListenSocket] Failed to getsockname.");
    return s;
  }
  if (port) *port = chosen;
  return s;
}

int acceptClient(int listenSocket, bool closeListen, STPStatus *status) {
  int s = plat::acceptConnection(listenSocket);
  if (s < 0) {
    setStatus(status, 1, "[acceptClient]: Could not accept");
    return -1;
  }
  // The read and write paths of the transport count on this: a socket with nothing to give or no
  // room must report would-block, which they treat as no progress, instead of stalling the event
  // loop.
  plat::setBlocking(s, false);
  // Reached only after a successful accept; when accepting fails the listening socket stays open
  // and the caller can try again.
  if (closeListen) plat::closeSocket(listenSocket);
  setStreamOptions(s);
  setStatus(status, 0, "");
  return s;
}

// ---- Connecting and closing ----------------------------------------------------

int connectToServer(const char *host, int port, STPStatus *status) {
  uint32_t address;
  // A dotted address is used directly; the resolver is asked only when the text does not parse as
  // one.
  if (!plat::parseIPv4(host, &address) && !plat::resolveIPv4(host, &address)) {
    setStatus(status, 1, "[connectToServer]: Unable to resolve host");
    return -1;
  }
  int s = plat::tcpSocket();
  if (s < 0) {
    setStatus(status, 1, "[ConnectToServer]: connection failed");
    return -1;
  }
  if (plat::connectIPv4(s, address, static_cast<uint16_t>(port)) != 0) {
    // The error number is taken before the close, which could overwrite errno.
    int wsa = plat::wsaErrorFromErrno(errno);
    plat::closeSocket(s);
    setStatus(status, 1,
              wsa == 10048   ? "[ConnectToServer]: address in use"
              : wsa == 10061 ? "[ConnectToServer]: connection refused"
              : wsa == 10093 ? "[ConnectToServer]: WSA not initialized"
                             : "[ConnectToServer]: connection failed");
    return -1;
  }
  // Switched only once the connection stands, since a non-blocking connect would usually return
  // before its outcome is known.
  plat::setBlocking(s, false);
  setStreamOptions(s);
  setStatus(status, 0, "");
  return s;
}

void closeSocket(int socket, bool noShutdown) {
  if (socket < 0) return;
  if (!noShutdown && plat::shutdownBoth(socket) != 0) {
    int wsa = plat::wsaErrorFromErrno(errno);
    // These errors mean the connection was already gone or never existed, which is ordinary when
    // closing, so they are not printed. The descriptor is closed whatever the shutdown returned.
    if (wsa != 10022 && wsa != 10052 && wsa != 10053 && wsa != 10054 && wsa != 10057)
      printTransportError("shutdown of socket %d failed with error: %d\n", socket, wsa);
  }
  if (plat::closeSocket(socket) != 0)
    printTransportError("close of socket %d failed with error: %d\n", socket,
                        plat::wsaErrorFromErrno(errno));
}

void closeSocketWithStatus(int socket, STPStatus *status) {
  // The status is set before the close and does not reflect its result; a failed close is only
  // printed.
  setStatus(status, 0, "");
  closeSocket(socket, true);
}
