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
//   8. Process exit
//   9. Environment
// plat_fs.h (file system, host facts), plat_poll.h (waiting, blocking mode,
// wake channels), plat_time.h (wall clock) and plat_locale.h (conversions)
// hold the rest.
//
// Code outside this folder makes no system call and no C library call on
// descriptors, files, directories, processes, modules, the environment or
// the clocks of its own: it calls a function here, or a pointer of the table
// in division 2 where a test may want the call to fail. The one exception is
// the standard C stream (FILE *) family, the library's own file type:
// fopen, freopen, fdopen, fileno, fclose, fread, fwrite, fgets, getc,
// ungetc, fputc, fputs, fprintf, fflush, fseek, fseeko, ftello, ferror and
// clearerr are used where they are needed, since a function here would only
// wrap each of them one to one. Memory, string and character functions of
// the C library are not platform calls either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <spawn.h>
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
  int (*fstat)(int fd, struct stat *st);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*unlink)(const char *path);
  int (*mkdir)(const char *path, mode_t mode);
  int (*rmdir)(const char *path);
  int (*chmod)(const char *path, mode_t mode);
  int (*access)(const char *path, int mode);
  int (*chdir)(const char *path);
  ssize_t (*readlink)(const char *path, char *buf, size_t size);  // no terminator added
  int (*mkostemp)(char *templ, int flags);  // exclusive creation, mode 0600
  int (*pipe2)(int fds[2], int flags);  // pipes to and from children
  // Child starts: by path, and searched on PATH.
  int (*posix_spawn)(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                     const posix_spawnattr_t *attr, char *const argv[], char *const envp[]);
  int (*posix_spawnp)(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                      const posix_spawnattr_t *attr, char *const argv[], char *const envp[]);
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
  int (*fchmod)(int fd, mode_t mode);  // permission bits of an open file
};
Syscalls &sys();          // the table in use
const Syscalls &defaultSys();  // the real calls, for restoring
void resetSys();

// ---- 3. Raw I/O -------------------------------------------------------------
// Writes the bytes to fd, retrying while the call is interrupted; any other
// failure or a short write ends the attempt. errno is cleared before each try.
void writeRetryingEintr(int fd, const void *buf, size_t n);
// Sets or clears close-on-exec; false when the descriptor is not open.
bool setCloseOnExec(int fd, bool on);
// Changes whenever this layer closes a descriptor (the table's close, a wake
// channel, a directory listing): a number seen before may name another file
// since. Code that remembers something about a descriptor by its number (the
// event loop: which sockets it made non-blocking) compares this instead of
// asking the kernel again. Descriptors closed outside this layer (a stream's
// fclose) are not counted.
uint32_t descriptorGeneration();
// close() that counts for descriptorGeneration; the table's default close.
int closeDescriptor(int fd);
// Counts a descriptor closed some other way (closedir, fclose of a stream
// over a socket) for descriptorGeneration.
void countDescriptorClose();

// ---- 4. Process and module facts -------------------------------------------
// Path of the running executable (from /proc/self/exe) into buf; the length,
// or -1 when it cannot be read or does not fit.
int executablePath(char *buf, size_t size);
// Path of the loaded module (executable or shared object) containing addr.
int modulePathOf(const void *addr, char *buf, size_t size);
// The address of a symbol of a loaded module (a handle from the loader), or
// NULL when it has none of that name.
void *moduleSymbol(void *module, const char *name);
int processId();
// Whether pid names a running process: one that exists (signalling it would
// be allowed or refused) and has not ended. An ended child nobody has waited
// for is not running. pid 0 or below is never asked about: those name groups.
bool processAlive(int pid);
int onlineProcessorCount();     // at least 1
uint64_t physicalMemoryBytes();  // 0 when unknown
// Scheduling priority of the whole process as a nice value (0 normal, 19 the
// lowest); false when it cannot be changed.
bool setProcessNice(int value);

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

// ---- 8. Process exit ---------------------------------------------------------
// Ends the process with code after at-exit routines and static destructors.
H7F_NORETURN void exitProcess(int code);
// Ends it at once: nothing more of this process runs (no at-exit routines,
// no buffered stream output).
H7F_NORETURN void exitImmediately(int code);
// Registers fn to run when the process ends through exitProcess or a return
// from main, the latest registered first; false when no more can be taken.
bool atProcessExit(void (*fn)());

// ---- 9. Environment -----------------------------------------------------------
// The value of an environment variable, or NULL when unset. Valid until the
// variable is changed.
const char *environmentValue(const char *name);
// Puts "NAME=value" into the environment. The text itself becomes part of it
// (it is not copied): it must stay alive and unchanged while it is there.
bool environmentPut(char *text);
// Removes the variable from the environment (unset, not merely empty).
bool environmentRemove(const char *name);

}  // namespace plat
