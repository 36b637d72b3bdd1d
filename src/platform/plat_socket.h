// Platform layer, socket division: IPv4 stream sockets as the message layer
// uses them, and the Windows Sockets error numbers its texts are keyed by.
// Every call goes through the system-call table (plat.h), so tests can make
// any step fail. Addresses and ports are in host order.
//
// Divisions, in order:
//   1. Error numbers
//   2. Making, binding and connecting sockets
//   3. Addresses and names
//   4. Moving bytes and closing
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// ---- 1. Error numbers -------------------------------------------------------
// The Windows Sockets number standing for an errno value (ECONNRESET 10054,
// EAGAIN 10035, ECONNREFUSED 10061, ...); 0 for 0, -1 for one without a
// counterpart.
int wsaErrorFromErrno(int error);
constexpr int kWsaWouldBlock = 10035;
constexpr uint32_t kLoopbackAddress = 0x7f000001;  // 127.0.0.1
constexpr uint32_t kAnyAddress = 0;

// ---- 2. Making, binding and connecting sockets -------------------------------
// A close-on-exec IPv4 stream socket; -1 with errno on failure.
int tcpSocket();
// An int-valued option (SO_REUSEADDR, TCP_NODELAY, SO_SNDBUF ...): level and
// name are the kSock* values below.
enum SocketOption { kSockReuseAddr, kSockNoDelay, kSockSendBuffer, kSockReceiveBuffer };
bool setSocketOption(int fd, SocketOption option, int value);
int bindIPv4(int fd, uint32_t address, uint16_t port);     // 0, or -1 with errno
int listenOn(int fd, int backlog);                         // 0, or -1 with errno
int connectIPv4(int fd, uint32_t address, uint16_t port);  // blocking; 0, or -1 with errno
// An accepted connection, close-on-exec; -1 with errno.
int acceptConnection(int fd);

// ---- 3. Addresses and names ---------------------------------------------------
bool localAddress(int fd, uint32_t *address, uint16_t *port);
bool peerAddress(int fd, uint32_t *address, uint16_t *port);
// Dotted IPv4 literal into *address; false for anything else.
bool parseIPv4(const char *text, uint32_t *address);
// The first IPv4 address of a host name through the resolver; false when none.
bool resolveIPv4(const char *host, uint32_t *address);
// Dotted form of an address into buf (at least 16 bytes).
void formatIPv4(uint32_t address, char *buf, size_t size);

// ---- 4. Moving bytes and closing ------------------------------------------------
// send without SIGPIPE (a closed peer gives EPIPE, never the signal): the
// signal disposition belongs to the host process.
long sendNoSignal(int fd, const void *bytes, size_t n);
long receive(int fd, void *bytes, size_t n);
int shutdownBoth(int fd);  // 0, or -1 with errno
int closeSocket(int fd);   // 0, or -1 with errno

}  // namespace plat
