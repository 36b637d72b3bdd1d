// Platform layer: the one place where the system touches the operating system.
//
// Divisions, in order (keep new code in its division):
//   1. Export and attribute macros
//   2. System-call table (replaceable for fault injection in tests)
//   3. Raw I/O
//   4. Process and module facts
//   5. Locale
//   6. Thread storage
//   7. Clocks and counters
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// ---- 1. Export and attribute macros ---------------------------------------
#define H7F_EXPORT extern "C" __attribute__((visibility("default")))
#define H7F_NORETURN [[noreturn]]
// Source units name themselves relative to the build directory; set per library.
#ifndef H7F_UNIT_PREFIX
#define H7F_UNIT_PREFIX "../"
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wire and file formats are little-endian and read in place");

namespace plat {

// ---- 2. System-call table --------------------------------------------------
// Every call whose failure matters goes through one of these pointers, so a
// test can make it fail or return short and exercise the real error paths.
struct Syscalls {
  ssize_t (*write)(int fd, const void *buf, size_t n);
  ssize_t (*read)(int fd, void *buf, size_t n);
  int (*open)(const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*rename)(const char *from, const char *to);
  ssize_t (*send)(int fd, const void *buf, size_t n, int flags);
  ssize_t (*recv)(int fd, void *buf, size_t n, int flags);
  int (*stat)(const char *path, struct stat *st);
  // Sockets (plat_socket.h builds on these).
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int fd, const void *address, uint32_t length);
  int (*listen)(int fd, int backlog);
  int (*accept4)(int fd, void *address, uint32_t *length, int flags);
  int (*connect)(int fd, const void *address, uint32_t length);
  int (*shutdown)(int fd, int how);
  int (*setsockopt)(int fd, int level, int name, const void *value, uint32_t length);
  int (*getsockname)(int fd, void *address, uint32_t *length);
  int (*getpeername)(int fd, void *address, uint32_t *length);
  int (*poll)(void *fds, uint64_t count, int timeoutMs);
};
Syscalls &sys();          // the table in use
const Syscalls &defaultSys();  // the real calls, for restoring
void resetSys();

// ---- 3. Raw I/O -------------------------------------------------------------
// Writes the bytes to fd, retrying while the call is interrupted; any other
// failure or a short write ends the attempt. errno is cleared before each try.
void writeRetryingEintr(int fd, const void *buf, size_t n);

// ---- 4. Process and module facts -------------------------------------------
// Path of the running executable (from /proc/self/exe) into buf; the length,
// or -1 when it cannot be read or does not fit.
int executablePath(char *buf, size_t size);
// Path of the loaded module (executable or shared object) containing addr.
int modulePathOf(const void *addr, char *buf, size_t size);

// ---- 5. Locale --------------------------------------------------------------
char localeDecimalPoint();  // the current locale's decimal point character
int localeMaxCharBytes();   // longest multibyte character of the locale (MB_CUR_MAX)

// ---- 6. Thread storage -------------------------------------------------------
// A slot index handed out by the host for its per-thread buffers; the value
// stored in it is read back on the calling thread. The index is process-wide
// (the same slot in every loaded module), as the host's indices are.
constexpr uint32_t kTlsNoIndex = UINT32_MAX;  // tlsAllocate's answer when no slot is left
uint32_t tlsAllocate();
void *tlsGet(uint32_t index);              // NULL for kTlsNoIndex or a slot never set
bool tlsSet(uint32_t index, void *value);  // false for kTlsNoIndex or a refused slot

// ---- 7. Clocks and counters ------------------------------------------------
uint64_t timestampCounter();  // processor timestamp counter (rdtsc), monotonic enough for ordering
uint32_t tickCountMs();       // milliseconds since an arbitrary start, wrapping at 2^32

}  // namespace plat
