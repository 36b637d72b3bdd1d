#include "shared/indgensys_host.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/plat_fs.h"
#include "shared/gen_format.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_lines.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgeninit.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_file.h"
#include "shared/indgen_quote.h"

namespace {

char *g_progdir = nullptr;          // cached program directory
bool g_progdir_warned = false;      // the NULL warning was given
int g_source_tree[2] = {-1, -1};    // per entry point: -1 unknown, 0 no, 1 yes
char *g_user = nullptr;             // 257-character buffer once known
const char *g_appdata = nullptr;    // cached application-data directory
char *g_appdata_owned = nullptr;    // the owned text behind g_appdata, if any
const char *g_home = nullptr;       // value of HOME once found
char g_host_short[256];             // plain host name, empty until asked
char g_host_full[1024];             // fully qualified host name
char *g_os_name[2] = {nullptr, nullptr};

inline bool windows_form() { return gen_path_separator() == '\\'; }
inline bool is_sep(char c) { return c == '/' || c == '\\'; }

bool names_directory(const char *p) { return p && p[0] && gen_isdir(p) == 1; }

}  // namespace

char gen_path_list_separator() { return windows_form() ? ';' : ':'; }

// ---- Program directory and executables ---------------------------------------------

const char *gen_getprogdir() {
  if (!g_progdir) g_progdir = gen_find_executable_dir(gen_program_path, false, true);
  if (!g_progdir && !g_progdir_warned) {
    gen_warning("gen_getprogdir(): for %s returns NULL\n\tmost likely gen_init() was not called with the "
                "correct argv[0] value",
                gen_program_path ? gen_program_path : "(null)");
    g_progdir_warned = true;
  }
  return g_progdir;
}

const char *gen_setprogdir(const char *dir) {
  gen_free_hook(g_progdir);
  g_progdir = gen_full_path(dir);
  return g_progdir;
}

int gen_executable_exists(const char *path) {
  if (!path || !path[0]) return -1;
  // No ".exe" is added here: executables carry no extension on this platform.
  plat::PathKind k = plat::pathKind(path);
  if (k == plat::kMissing) return -1;
  if (k == plat::kDirectory) return 0;
  // A file without the execute permission cannot be started.
  return plat::isExecutableFile(path) ? 1 : -1;
}

char *gen_find_executable(const char *name, bool try_progdir, bool canonical) {
  char *found = nullptr;
  if (!gen_is_bare_name(name)) {
    // A file named with its directory is taken as it is, as on a system
    // without execute bits: a loaded library's own path (the program path
    // of a module) need not carry one. Only searches ask for the bit.
    char *cand = gen_absolute_path(name);
    if (plat::pathKind(cand) != plat::kFile) {
      gen_free_hook(cand);
      return nullptr;
    }
    found = cand;
  } else {
    // An unknown program directory is skipped: joined with NULL the bare
    // name would be looked for in the current directory.
    const char *progdir = try_progdir ? gen_getprogdir() : nullptr;
    if (progdir) {
      char *cand = gen_path_join(progdir, name);
      if (gen_executable_exists(cand) >= 1) return cand;
      gen_free_hook(cand);
    }
    if (const char *path = gen_getenv("PATH", nullptr)) {
      char *copy = gen_strdup(path);
      const size_t cap = std::strlen(copy);
      char *entry = static_cast<char *>(gen_calloc_hook(cap + 1, 1));
      const char *rest = copy;
      while (!found && (rest = gen_next_path_entry(rest, entry, static_cast<int32_t>(cap))) != nullptr) {
        char *cand = gen_path_join(entry, name);
        if (gen_executable_exists(cand) >= 1) found = cand;
        else gen_free_hook(cand);
      }
      gen_free_hook(entry);
      gen_free_hook(copy);
    }
  }
  if (found && canonical) {
    char *dir = gen_dirname(found);
    char *full = gen_full_path(dir);
    char *r = gen_path_join(full, gen_basename(found));
    gen_free_hook(dir);
    gen_free_hook(full);
    gen_free_hook(found);
    found = r;
  }
  return found;
}

char *gen_find_executable_dir(const char *name, bool try_progdir, bool canonical) {
  char *exe = gen_find_executable(name, try_progdir, canonical);
  char *dir = gen_dirname(exe);
  gen_free_hook(exe);
  return dir;
}

// ---- Redirection and source trees ----------------------------------------------------

char *gen_read_redirect_file(const char *dir, const char *name) {
  char *line = gen_read_first_line_in(dir, nullptr, name, nullptr);
  if (!line) return nullptr;
  char *r = gen_resolve_path(dir, line);
  gen_free_hook(line);
  return r;
}

bool gen_is_source_tree_dir(const char *dir) {
  // No directory (an unknown program directory) is no source tree; joined
  // with NULL the tests would look at the current directory instead.
  if (!dir) return false;
  char *p = gen_read_redirect_file(dir, ".redirect_host32");
  if (!p) p = gen_strdup(dir);
  auto isdir = [&](const char *sub) {
    char *q = gen_path_join_abs(p, sub);
    bool r = gen_isdir(q) == 1;
    gen_free_hook(q);
    return r;
  };
  bool r = !isdir("target") && !isdir("defaults") && isdir("../src/target") && isdir("../src/configuration");
  gen_free_hook(p);
  return r;
}

bool gen_is_source_tree(const char *dir) { return gen_is_source_tree_dir(dir); }

bool gen_running_from_source_tree() {
  if (g_source_tree[0] < 0) g_source_tree[0] = gen_is_source_tree_dir(gen_getprogdir()) ? 1 : 0;
  return g_source_tree[0] == 1;
}

bool gen_progdir_is_source_tree() {
  if (g_source_tree[1] < 0) g_source_tree[1] = gen_is_source_tree_dir(gen_getprogdir()) ? 1 : 0;
  return g_source_tree[1] == 1;
}

// ---- Absolute paths ---------------------------------------------------------------------

namespace {
bool is_home_form(const char *p) { return p[0] == '~' && (p[1] == '\0' || is_sep(p[1])); }
}  // namespace

char *gen_absolute_path(const char *p) {
  if (!p) return nullptr;
  if (!p[0] || gen_is_url(p)) return gen_strdup(p);
  const char *home = gen_gethome();
  char *r;
  if (is_home_form(p) && home) {
    const char *rest = p + 1;
    while (is_sep(*rest)) ++rest;
    r = rest[0] ? gen_path_join(home, rest) : gen_strdup(home);
  } else if (!gen_is_absolute_path(p)) {
    r = gen_path_join(gen_getcwd(), p);
  } else {
    r = gen_strdup(p);
  }
  gen_path_normalize(r);
  return r;
}

char *gen_resolve_path(const char *base, const char *p) {
  if (!p) return nullptr;
  if (!p[0]) return gen_strdup(p);
  if (!base || is_home_form(p)) return gen_absolute_path(p);
  if (!gen_is_absolute_path(p)) return gen_path_join(base, p);
  char *r = gen_strdup(p);
  gen_path_normalize(r);
  return r;
}

bool gen_path_is_within(const char *path, const char *dir) {
  if (!path || !dir) return false;
  if (std::strcmp(path, dir) == 0) return true;
  char *p = gen_strdup(path), *d = gen_strdup(dir);
  gen_path_normalize(p);
  gen_path_normalize(d);
  auto strip = [](char *s) {
    size_t n = std::strlen(s);
    if (gen_is_volume_root(s, static_cast<int32_t>(n))) return;
    while (n > 1 && is_sep(s[n - 1])) s[--n] = '\0';
  };
  strip(p);
  strip(d);
  size_t dl = std::strlen(d);
  // Paths that name the same file compare case-sensitively in the POSIX form.
  bool prefix = windows_form() ? gen_strnequal(p, d, dl) && std::strlen(p) >= dl : std::strncmp(p, d, dl) == 0;
  // A kept root ("C:\\") ends with its separator: what follows is inside it.
  bool r = prefix && (dl == 1 || is_sep(d[dl - 1]) || p[dl] == '\0' || is_sep(p[dl]));
  gen_free_hook(p);
  gen_free_hook(d);
  return r;
}

// ---- Home, user and application data --------------------------------------------------

const char *gen_gethome() {
  if (!g_home) g_home = gen_getenv("HOME", nullptr);
  return g_home;
}

char *gen_getusername() {
  if (!g_user) {
    char buf[257];
    if (plat::userName(buf, sizeof buf) > 0) g_user = gen_strdup(buf);
  }
  return gen_strdup(g_user);
}

const char *gen_appdata_dir() {
  if (g_appdata) return g_appdata;
  const char *v = gen_os_is_xp_or_later() ? gen_getenv("APPDATA", nullptr) : nullptr;
  if (names_directory(v)) return g_appdata = v;
  // The per-user application-data folder of this platform: the XDG
  // configuration directory, made when it is missing, as the shell would.
  const char *xdg = gen_getenv("XDG_CONFIG_HOME", nullptr);
  if (xdg && xdg[0] == '/' && names_directory(xdg)) return g_appdata = xdg;
  if (const char *home = gen_gethome()) {
    char *cfg = gen_path_join(home, ".config");
    if (gen_mkdir(cfg, 0700) == 0) {
      g_appdata_owned = cfg;
      return g_appdata = cfg;
    }
    gen_free_hook(cfg);
  }
  v = gen_getenv("USERPROFILE", nullptr);
  if (names_directory(v)) return g_appdata = v;
  if (const char *progdir = gen_getprogdir()) {
    char *base = gen_path_join_abs(progdir, "../Users");
    char *user = gen_getusername();
    if (gen_mkdir(base, 0755) == 0) {
      char *dir = gen_path_join_abs(base, user ? user : "default");
      if (gen_mkdir(dir, 0755) == 0) {
        g_appdata_owned = dir;
        g_appdata = dir;
      } else {
        gen_free_hook(dir);
      }
    }
    gen_free_hook(user);
    gen_free_hook(base);
  }
  return g_appdata;
}

// ---- Current directory ------------------------------------------------------------------

const char *gen_getcwd() {
  char *cache = gen_cwd_cache();
  if (cache[0]) return cache;
  // An unknown current directory is not replaced by another one: relative
  // paths (deletions among them) would silently resolve somewhere else.
  if (plat::currentDirectory(cache, kGenCwdCacheSize + 1) < 0) {
    cache[0] = '\0';
    gen_fatal(1, "Could not get current working directory.");
    return ".";
  }
  return cache;
}

// ---- Host and system names ----------------------------------------------------------------

const char *gen_gethostname_short() {
  if (!g_host_short[0]) plat::hostName(g_host_short, sizeof g_host_short);
  return g_host_short;
}

const char *gen_gethostname(bool use_cache) {
  if (use_cache && g_host_full[0]) return g_host_full;
  std::snprintf(g_host_full, sizeof g_host_full, "%s", gen_gethostname_short());
  if (std::strchr(g_host_full, '.')) return g_host_full;
  char canon[1024];
  if (plat::canonicalHostName(g_host_full, canon, sizeof canon) == 0 && canon[0])
    std::snprintf(g_host_full, sizeof g_host_full, "%s", canon);
  return g_host_full;
}

const char *gen_os_name(int slot) {
  if (slot != 0 && slot != 1) return nullptr;
  if (!g_os_name[slot]) {
    char buf[256];
    plat::systemName(buf, sizeof buf);
    g_os_name[slot] = gen_strdup(buf);
  }
  return g_os_name[slot];
}

// The version tests ask about Windows releases: this system is none of them,
// and is taken to offer everything the later ones do.
bool gen_os_is_win98() { return false; }
bool gen_os_is_xp_or_later() { return true; }
bool gen_os_is_vista_or_later() { return true; }
bool gen_os_is_win8_or_later() { return true; }

// ---- Lists and PATH -------------------------------------------------------------------------

const char *gen_next_path_entry(const char *src, char *dst, int32_t cap) {
  if (!src || !dst) return nullptr;
  const char sep = gen_path_list_separator();
  while (*src == sep) ++src;
  int32_t n = 0;
  while (*src && *src != sep && n < cap) dst[n++] = *src++;
  dst[n] = '\0';
  if (n == 0) return nullptr;
  while (*src && *src != sep) ++src;
  return src;
}

void gen_prepend_progdir_to_path() {
  const char *value = gen_getenv("PATH", nullptr);
  const char *dir = gen_getprogdir();
  char *joined = gen_strjoin_char(dir, gen_path_list_separator(), value);
  gen_putenv("PATH", joined);
  gen_free_hook(joined);
}

// ---- Hashed names and rename ----------------------------------------------------------------

uint32_t gen_string_hash(const char *s) {
  if (!s) return 0;
  uint32_t h = 0;
  for (; *s; ++s) h = ((h << 7) | (h >> 25)) ^ static_cast<unsigned char>(*s);
  return h;
}

char *gen_hashed_name(const char *name, int32_t size, bool tail_only) {
  if (size <= 9 || !name) return nullptr;
  size_t len = std::strlen(name), keep = static_cast<size_t>(size - 9);
  const char *tail = len > keep ? name + (len - keep) : name;
  char *r = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size), 1));
  gen_snprintf(r, static_cast<size_t>(size), "%08x%s", gen_string_hash(tail_only ? tail : name), tail);
  for (char *q = r; *q; ++q)
    if (*q == '/' || *q == '\\' || *q == ':') *q = '@';
  return r;
}

char *gen_hashed_name_default(const char *name) { return gen_hashed_name(name, 64, true); }

int gen_rename_transacted(const char *from, const char *to) {
  // rename is already atomic here; there is no separate transaction service.
  return gen_move_file(from, to);
}
