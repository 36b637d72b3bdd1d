/*
 * Makes, connects and uses IPv4 stream sockets, mostly through the sys() table. A server goes from
 * tcpSocket through bindIPv4 and listenOn to acceptConnection, a client from tcpSocket to
 * connectIPv4; both then send and receive on the descriptor until closeSocket. Addresses and ports
 * are swapped to network order only where a socket structure is filled or read. Failed socket
 * calls leave their reason in errno, which wsaErrorFromErrno can translate.
 */
#include "platform/plat_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/plat.h"

namespace plat {

// ---- 1. Error numbers -------------------------------------------------------
int wsaErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return 10004;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EAGAIN: return kWsaWouldBlock;  // EWOULDBLOCK is the same number here
    case EINPROGRESS:
    case EALREADY: return 10036;
    case ENOTSOCK:
    case EBADF: return 10038;
    case EMSGSIZE: return 10040;
    case EOPNOTSUPP: return 10045;
    case EADDRINUSE: return 10048;
    case ENETDOWN: return 10050;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    // A write to a connection the peer has reset or closed.
    case ECONNRESET:
    case EPIPE: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    // Distinct from 0, so an errno without a counterpart cannot pass for success.
    default: return -1;
  }
}

// ---- 2. Making, binding and connecting sockets -------------------------------
namespace {
// Zeroing first also clears the structure's padding. Address 0x7f000001 with port 80 is stored as
// the bytes 127, 0, 0, 1 and 0, 80.
struct sockaddr_in ipv4(uint32_t address, uint16_t port) {
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

// Shared by localAddress and peerAddress, which pass the table's getsockname or getpeername.
// Either output pointer may be null, and neither output is written on failure.
bool nameOf(int (*call)(int, void *, uint32_t *), int fd, uint32_t *address, uint16_t *port) {
  struct sockaddr_in a;
  uint32_t n = sizeof a;
  std::memset(&a, 0, sizeof a);
  if (call(fd, &a, &n) != 0 || a.sin_family != AF_INET) return false;
  if (address) *address = ntohl(a.sin_addr.s_addr);
  if (port) *port = ntohs(a.sin_port);
  return true;
}
}  // namespace

int tcpSocket() { return sys().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool setSocketOption(int fd, SocketOption option, int value) {
  // These defaults already describe kSockReuseAddr, so its case only breaks; the buffer sizes
  // change the name alone, and TCP_NODELAY needs the TCP level too.
  int level = SOL_SOCKET, name = SO_REUSEADDR;
  switch (option) {
    case kSockReuseAddr: break;
    case kSockNoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    case kSockSendBuffer: name = SO_SNDBUF; break;
    case kSockReceiveBuffer: name = SO_RCVBUF; break;
  }
  return sys().setsockopt(fd, level, name, &value, sizeof value) == 0;
}

int bindIPv4(int fd, uint32_t address, uint16_t port) {
  struct sockaddr_in a = ipv4(address, port);
  return sys().bind(fd, &a, sizeof a);
}

int listenOn(int fd, int backlog) { return sys().listen(fd, backlog); }

int connectIPv4(int fd, uint32_t address, uint16_t port) {
  struct sockaddr_in a = ipv4(address, port);
  if (sys().connect(fd, &a, sizeof a) == 0) return 0;
  if (errno != EINTR) return -1;
  // An interrupted connect goes on by itself: wait for its outcome.
  struct pollfd p = {fd, POLLOUT, 0};
  while (sys().poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return -1;
  }
  int error = 0;
  socklen_t n = sizeof error;
  // Writable only means that the attempt has ended, since a refused connection polls ready as
  // well; SO_ERROR tells which it was.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) != 0) return -1;
  if (error == 0) return 0;
  // SO_ERROR hands the reason over as a value, so it is copied to errno, where callers find that
  // of an immediate failure.
  errno = error;
  return -1;
}

int acceptConnection(int fd) {
  int r;
  do {
    r = sys().accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  return r;
}

// ---- 3. Addresses and names ---------------------------------------------------
bool localAddress(int fd, uint32_t *address, uint16_t *port) {
  return nameOf(sys().getsockname, fd, address, port);
}

bool peerAddress(int fd, uint32_t *address, uint16_t *port) {
  return nameOf(sys().getpeername, fd, address, port);
}

bool parseIPv4(const char *text, uint32_t *address) {
  struct in_addr a;
  // inet_pton wants all four decimal parts, so "127.1" is refused, and *address then keeps its old
  // value.
  if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

bool resolveIPv4(const char *host, uint32_t *address) {
  if (!host || !*host) return false;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  bool ok = false;
  for (struct addrinfo *i = found; i; i = i->ai_next) {
    if (i->ai_family == AF_INET && i->ai_addr) {
      *address = ntohl(reinterpret_cast<struct sockaddr_in *>(i->ai_addr)->sin_addr.s_addr);
      ok = true;
      break;
    }
  }
  // The address was copied out by value, so the list can go.
  freeaddrinfo(found);
  return ok;
}

void formatIPv4(uint32_t address, char *buf, size_t size) {
  struct in_addr a;
  a.s_addr = htonl(address);
  if (!inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(size)) && size) buf[0] = '\0';
}

// ---- 4. Moving bytes and closing ------------------------------------------------
long sendNoSignal(int fd, const void *bytes, size_t n) {
  // One send may take fewer than n bytes; the count returned tells the caller where to go on.
  return static_cast<long>(sys().send(fd, bytes, n, MSG_NOSIGNAL));
}

long receive(int fd, void *bytes, size_t n) { return static_cast<long>(sys().recv(fd, bytes, n, 0)); }

// Ends traffic both ways but keeps the descriptor open, so closeSocket is still needed.
int shutdownBoth(int fd) { return sys().shutdown(fd, SHUT_RDWR); }

int closeSocket(int fd) { return sys().close(fd); }

}  // namespace plat
