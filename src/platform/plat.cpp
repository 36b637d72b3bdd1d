/*
 * Wraps the Linux and C library services the program needs: system calls, descriptors, process
 * facts, locale, thread storage, clocks, exit and environment. System calls sit in a process-wide
 * table that callers reach through sys(), may alter, and put back with resetSys(). Of the helpers
 * here only writeRetryingEintr goes through that table; the others call the system directly. The
 * table's close entry is closeDescriptor, so closes made through it also advance the descriptor
 * generation. Failures are reported by return value, such as -1, false, null or 0, rather than by
 * exceptions.
 */
#include "platform/plat.h"

#include <cerrno>
#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace plat {

// ---- 2. System-call table --------------------------------------------------
namespace {
// open is variadic, so its address does not fit a slot with three fixed parameters. The mode can
// be passed every time because the kernel ignores it unless a file is being created.
int openWrapper(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int statWrapper(const char *path, struct stat *st) { return ::stat(path, st); }
int bindWrapper(int fd, const void *a, uint32_t n) {
  return ::bind(fd, static_cast<const struct sockaddr *>(a), n);
}
int accept4Wrapper(int fd, void *a, uint32_t *n, int flags) {
  return ::accept4(fd, static_cast<struct sockaddr *>(a), n, flags);
}
int connectWrapper(int fd, const void *a, uint32_t n) {
  return ::connect(fd, static_cast<const struct sockaddr *>(a), n);
}
int setsockoptWrapper(int fd, int level, int name, const void *v, uint32_t n) {
  return ::setsockopt(fd, level, name, v, n);
}
int getsocknameWrapper(int fd, void *a, uint32_t *n) {
  return ::getsockname(fd, static_cast<struct sockaddr *>(a), n);
}
int getpeernameWrapper(int fd, void *a, uint32_t *n) {
  return ::getpeername(fd, static_cast<struct sockaddr *>(a), n);
}
int pollWrapper(void *fds, uint64_t count, int timeoutMs) {
  return ::poll(static_cast<struct pollfd *>(fds), static_cast<nfds_t>(count), timeoutMs);
}

int fstatWrapper(int fd, struct stat *st) { return ::fstat(fd, st); }

// Counted before the close, so that no one can see the number free while the
// generation still says nothing changed.
uint32_t gDescriptorGeneration = 0;

// The entries are matched to the members of Syscalls by position alone. Several share a type, such
// as unlink, rmdir and chdir, so swapping two of them would still compile.
const Syscalls kDefault = {
    ::write,      ::read,  openWrapper, closeDescriptor, ::rename, ::send,  ::recv,  statWrapper,
    fstatWrapper, ::lseek, ::ftruncate, ::unlink,        ::mkdir,  ::rmdir, ::chmod, ::access,
    ::chdir,      ::readlink, ::mkostemp,
    ::pipe2, ::posix_spawn, ::posix_spawnp,
    ::socket, bindWrapper, ::listen, accept4Wrapper, connectWrapper, ::shutdown,
    setsockoptWrapper, getsocknameWrapper, getpeernameWrapper, pollWrapper,
    ::fchmod,
};
// Constant-initialised so that code running during load sees the real calls.
Syscalls gSys = kDefault;
}  // namespace

// The reference is to the live table: a changed entry takes effect for the whole process until
// resetSys() copies all the defaults back.
Syscalls &sys() { return gSys; }
const Syscalls &defaultSys() { return kDefault; }
void resetSys() { gSys = kDefault; }

// ---- 3. Raw I/O -------------------------------------------------------------
void writeRetryingEintr(int fd, const void *buf, size_t n) {
  for (;;) {
    // Cleared before each attempt so that a stale EINTR, left by an earlier call, cannot keep the
    // loop going when a write fails without setting errno.
    errno = 0;
    ssize_t r = gSys.write(fd, buf, n);
    if (r >= 0 || errno != EINTR) return;
  }
}

uint32_t descriptorGeneration() { return gDescriptorGeneration; }

// For closes that do not pass through closeDescriptor. The counter may wrap, so compare
// generations for equality, not for order.
void countDescriptorClose() { ++gDescriptorGeneration; }

// The count rises even if the close fails, so a changed generation means that a descriptor may
// have gone, not that one has.
int closeDescriptor(int fd) {
  countDescriptorClose();
  return ::close(fd);
}

bool setCloseOnExec(int fd, bool on) {
  if (fd < 0) return false;
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  // Starts from the flags just read so that other descriptor flags survive; the second call is
  // skipped when nothing would change.
  int want = on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
  return want == flags || ::fcntl(fd, F_SETFD, want) == 0;
}

// ---- 4. Process and module facts -------------------------------------------
int executablePath(char *buf, size_t size) {
  if (size == 0) return -1;
  ssize_t n = ::readlink("/proc/self/exe", buf, size);
  // readlink cuts a long path silently and adds no terminator, so a full buffer counts as failure.
  // With size 16, a path of 15 characters fits and one of 16 returns -1.
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  buf[n] = '\0';
  return static_cast<int>(n);
}

int modulePathOf(const void *addr, char *buf, size_t size) {
  Dl_info info;
  if (size == 0 || !::dladdr(addr, &info) || !info.dli_fname) return -1;
  // The main program reports its name as given on exec; ask the kernel instead.
  const char *name = info.dli_fname;
  char exe[PATH_MAX];
  if (name[0] != '/') {
    if (executablePath(exe, sizeof exe) < 0) return -1;
    name = exe;
  }
  size_t len = std::strlen(name);
  // Checked before copying, so a buffer that is too small is left untouched. The length returned
  // leaves out the terminator.
  if (len >= size) return -1;
  std::memcpy(buf, name, len + 1);
  return static_cast<int>(len);
}

void *moduleSymbol(void *module, const char *name) {
  // A null handle is refused because dlsym would take it as RTLD_DEFAULT and search the global
  // scope instead of one module.
  if (!module || !name) return nullptr;
  return ::dlsym(module, name);
}

int processId() { return static_cast<int>(::getpid()); }

bool processAlive(int pid) {
  // To kill, 0 and negative numbers mean process groups or every process, not a single one.
  if (pid <= 0) return false;
  // EPERM means the process exists but may not be signalled, so it counts as alive.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie still answers the signal test: its state in /proc tells.
  char path[64], state = 0;
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE *f = std::fopen(path, "re");
  if (!f) return true;
  // The state follows the name, which may hold ')' itself: after the last one.
  char line[256];
  size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  const char *close = std::strrchr(line, ')');
  // For "7 (a) b) Z 1" the last ')' is followed by a space and then 'Z', so the process counts as
  // dead. If the line cannot be parsed, state stays 0 and the signal test's answer stands.
  if (close && close[1] == ' ') state = close[2];
  return !(state == 'Z' || state == 'X');
}

int onlineProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (n > INT_MAX ? INT_MAX : static_cast<int>(n)) : 1;
}

uint64_t physicalMemoryBytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  // 0 means the size is unknown. Both factors are widened first so that the product is not
  // computed in a 32-bit long.
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

bool setProcessNice(int value) { return ::setpriority(PRIO_PROCESS, 0, value) == 0; }

// ---- 5. Locale --------------------------------------------------------------
char localeDecimalPoint() {
  const struct lconv *lc = std::localeconv();
  return (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point[0] : '.';
}

int localeMaxCharBytes() { return static_cast<int>(MB_CUR_MAX); }

// ---- 6. Thread storage -------------------------------------------------------
// The index is the pthread key itself: keys are process-wide, like the
// thread-storage indices of the host's kernel, so an index handed from one
// loaded module to another names the same slot in both.
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "a key must fit a 32-bit index");

uint32_t tlsAllocate() {
  pthread_key_t key;
  // No destructor is registered, so whatever a thread stores must be freed by its user. A new key
  // reads as null in every thread.
  if (pthread_key_create(&key, nullptr) != 0) return kTlsNoIndex;
  return static_cast<uint32_t>(key);
}

void *tlsGet(uint32_t index) {
  // Lets the result of a failed tlsAllocate be passed on; the null returned looks the same as a
  // slot never set.
  if (index == kTlsNoIndex) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

bool tlsSet(uint32_t index, void *value) {
  if (index == kTlsNoIndex) return false;
  return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

// ---- 7. Clocks and counters ------------------------------------------------
uint64_t timestampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  // The unit depends on the processor: counter ticks here, nanoseconds in the other branch. Use
  // the values for differences, not as a time.
  return __rdtsc();
#else
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
#endif
}

uint32_t tickCountMs() {
  // Counts through suspend, as the system tick it stands for does.
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // Wraps after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the right interval:
  // from 0xFFFFFFF0 to 0x10 is 32 ms.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000u);
}

// ---- 8. Process exit ---------------------------------------------------------
void exitProcess(int code) { std::exit(code); }

// Unlike exitProcess, this runs no atexit handlers and flushes no stdio buffers.
void exitImmediately(int code) { ::_exit(code); }

bool atProcessExit(void (*fn)()) { return fn && std::atexit(fn) == 0; }

// ---- 9. Environment -----------------------------------------------------------
const char *environmentValue(const char *name) { return name ? std::getenv(name) : nullptr; }

// putenv keeps the pointer instead of copying, so the text must stay valid and unchanged for as
// long as it is in the environment.
bool environmentPut(char *text) { return text && ::putenv(text) == 0; }

bool environmentRemove(const char *name) { return name && *name && ::unsetenv(name) == 0; }

}  // namespace plat
