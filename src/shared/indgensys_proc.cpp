#include "shared/indgensys_proc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "platform/plat.h"
#include "platform/plat_fs.h"
#include "platform/plat_poll.h"
#include "platform/plat_time.h"

#include "shared/gen_viewpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_lines.h"
#include "shared/indgen_number.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_file.h"
#include "shared/indgensys_temp.h"

KSWITCH_DEFINE(HostProcessorsEnvVariable, true);

namespace {

gen_path_id g_identity;

// Argument files stay loaded for the process: the vectors built from them
// point into their text.
// Never destroyed: the texts must outlive every static destructor too.
std::vector<char *> &loaded_argument_files() {
  static auto *files = new std::vector<char *>;
  return *files;
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Blanks an argument file's reader skips at the start of a line.
bool is_leading_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// A line of an argument file gives back only a non-empty text without line
// ends, leading blanks or the removal marker; any other argument would come
// back changed, split or not at all.
bool survives_argument_file(const char *arg) {
  return arg[0] && !is_leading_blank(arg[0]) && !std::strpbrk(arg, "\r\n") &&
         std::strcmp(arg, "-remove_atatfile") != 0;
}

}  // namespace

// Per-process CPU limits through job objects have no counterpart here; the
// limit is not applied, as where the job functions are missing.
void gen_set_cpu_time_limit(uint64_t) {}

int gen_sleep(uint32_t seconds) { return gen_sleep_ms(seconds * 1000u); }

int gen_sleep_ms(uint32_t milliseconds) {
  // A sleep of 0 gives up the rest of the time slice, as on the system this
  // library comes from.
  if (milliseconds == 0) plat::yieldThread();
  for (; milliseconds > static_cast<uint32_t>(INT_MAX); milliseconds -= static_cast<uint32_t>(INT_MAX))
    plat::sleepMs(INT_MAX);
  plat::sleepMs(static_cast<int>(milliseconds));
  return 0;
}

int gen_yield() { return gen_sleep_ms(0); }

// The idle class maps to the lowest scheduling priority, normal to 0.
bool gen_set_low_priority(int nice) {
  return plat::setProcessNice(nice > 0 ? 19 : 0);
}

uint32_t gen_wait_readable(uint32_t ms, int count, const int32_t *sockets) {
  std::vector<plat::WaitFd> fds;
  for (int i = 0; sockets && i < count; ++i)
    if (sockets[i] != -1) fds.push_back({sockets[i], plat::kWaitIn, 0});
  if (fds.empty()) {
    gen_sleep_ms(ms);
    return ms;
  }
  uint32_t start = plat::tickCountMs();
  int timeout = ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
  int r = plat::waitFds(fds.data(), fds.size(), timeout);
  if (r == 0) return ms;
  uint32_t waited = plat::tickCountMs() - start;
  if (waited < 1) waited = 1;
  if (waited > ms) waited = ms;
  return waited;
}

int gen_truncate(const char *path, int64_t length) {
  int fd = V_open(path, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r = plat::sys().ftruncate(fd, length);
  plat::sys().close(fd);
  return r == 0 ? 0 : -1;
}

int gen_ftruncate(int fd, int64_t length) { return plat::sys().ftruncate(fd, length) == 0 ? 0 : -1; }

int gen_getpid() { return plat::processId(); }

// Never asks about 0 or below (those name process groups); an ended child
// that nobody has waited for is not alive. The platform call sees to both.
bool gen_process_alive(int pid) { return plat::processAlive(pid); }

gen_path_id *gen_path_identity(const char *path) {
  char *full = gen_full_path(path);
  if (!full) return nullptr;
  uint32_t h1 = 0, h2 = 0, h3 = 0;
  for (size_t i = 0; full[i]; ++i) {
    uint32_t c = static_cast<unsigned char>(full[i]);
    if (i < 15) h1 = h1 * 47 + c;
    h2 = h2 * 53 + c;
    h3 = h3 * 97 + c;
  }
  g_identity = {h1, h2, h3};
  gen_free_hook(full);
  return &g_identity;
}

gen_path_id *gen_path_identity_of(const char *path) { return gen_path_identity(path); }

gen_path_id *gen_path_identity_copy(const gen_path_id *id) {
  return id ? static_cast<gen_path_id *>(gen_memdup(id, sizeof *id)) : nullptr;
}

bool gen_path_identity_equal(const gen_path_id *a, const gen_path_id *b) {
  return a && b && a->h1 == b->h1 && a->h2 == b->h2 && a->h3 == b->h3;
}

uint64_t gen_disk_free(const char *path) { return plat::freeDiskBytes(path); }

uint64_t gen_physical_memory() { return plat::physicalMemoryBytes(); }

int gen_host_processor_count() {
  if (KSwitch_GetValue(&HostProcessorsEnvVariable)) {
    const char *v = gen_getenv("VXR_NUM_HOST_PROCESSORS", nullptr);
    if (v) {
      int64_t n = gen_strtoll(v, nullptr, 0);
      if (n > 0) return n > INT_MAX ? INT_MAX : static_cast<int>(n);
    }
  }
  return plat::onlineProcessorCount();
}

char **gen_expand_atat_args(char **argv, int argc, int *argc_out) {
  int n = argc;
  char **result = argv;
  for (int i = 1; i < n; ++i) {
    if (!result[i] || std::strncmp(result[i], "@@", 2) != 0) continue;
    char **expanded = gen_expand_atat_file(result[i] + 2, result, &i, &n);
    if (expanded) {
      if (result != argv) gen_free_hook(result);
      result = expanded;
    }
  }
  if (argc_out) *argc_out = n;
  return result;
}

char **gen_expand_atat_file(const char *file, char **argv, int *index, int *argc) {
  char *text = nullptr;
  int64_t length = 0;
  if (gen_load_file(file, &text, &length) != 0 || !text) return nullptr;
  int lines = 0;
  for (int64_t i = 0; i < length; ++i) {
    if (!is_line_end(text[i])) continue;
    if (i == 0 || text[i - 1] != '\0') ++lines;
    text[i] = '\0';
  }
  // Room for every line as one argument; the count written is what counts,
  // since empty lines and the removal marker give no argument.
  char **out = static_cast<char **>(
      gen_calloc_hook(static_cast<uint64_t>(*argc + lines + 2), sizeof(char *)));
  int written = 0;
  bool remove = false;
  auto keep = [&](char *arg) {
    if (std::strcmp(arg, "-remove_atatfile") == 0)
      remove = true;
    else
      out[written++] = arg;
  };
  for (int i = 0; i < *index; ++i) keep(argv[i]);
  int inserted_from = written;
  // Each run of line ends closes one line; text after the last one is not taken.
  char *p = text;
  for (int line = 0; line < lines; ++line) {
    char *end = p + std::strlen(p);
    char *arg = p;
    while (is_leading_blank(*arg)) ++arg;
    if (*arg) keep(arg);
    p = end;
    while (p < text + length && *p == '\0') ++p;
  }
  int inserted = written - inserted_from;
  for (int i = *index + 1; i < *argc; ++i) keep(argv[i]);
  out[written] = nullptr;
  if (remove) V_unlink(file);
  *index = inserted_from + inserted - 1;
  *argc = written;
  loaded_argument_files().push_back(text);
  return out;
}

void gen_make_atat_file(char **argv, int64_t limit) {
  // An empty vector has no second slot for the terminator after "@@" + name.
  if (!argv || !argv[0]) return;
  int64_t total = 0;
  for (char **a = argv; *a; ++a) total += static_cast<int64_t>(std::strlen(*a)) + 1;
  if (total < limit) return;
  // Such a vector stays as it is: passed whole it still reaches the child
  // unchanged, where a file would alter it.
  for (char **a = argv; *a; ++a)
    if (!survives_argument_file(*a)) return;
  char name[kGenTempNameMax];
  // The name comes with its file already created exclusively.
  if (!gen_temp_name(gen_tempdir(nullptr), name, "tmp"))
    gen_fatal(1, "Can't even make a name for @@file\n");
  FILE *f = gen_fopen_direct(name, "wt");
  if (!f) gen_fatal(1, "Can't open %s for writing\n", name);
  gen_fprintf(f, "%s\n", "-remove_atatfile");
  for (char **a = argv; *a; ++a) gen_fprintf(f, "%s\n", *a);
  gen_fclose(f);
  argv[0] = gen_strcat2("@@", name);
  argv[1] = nullptr;
}

// Only a drive or network-share root can be asked for its file system, and
// neither exists here: no path is on the version-control file system.
bool gen_on_mvfs(const char *) { return false; }

int64_t gen_time(int64_t *out) {
  int64_t now = plat::unixTimeSeconds();
  if (out) *out = now;
  return now;
}

int64_t gen_time64(int64_t *out) { return gen_time(out); }

void *gen_pass_pointer(void *p) { return p; }
uint32_t gen_pass_u32(uint32_t v) { return v; }
int gen_return_zero() { return 0; }
