// View path configuration: the mode switch, the node list read once from the
// environment, the tracked current directory and the path arithmetic.
#include "shared/gen_viewpath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/plat_fs.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_number.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"

namespace {

constexpr int kMaxNodes = 128;
constexpr int kMaxLevels = 128;

const char *const kEnvNames[5] = {"NVPATH", "VXR_VP_DEBUG", "VXR_VP_SLOW", "VXR_VP_OFF", "VXR_VP_XSW"};
enum { kEnvNvpath, kEnvDebug, kEnvSlow, kEnvOff, kEnvXsw };

struct ViewPath {
  bool active = false;          // an ON mode was asked for and a node was read
  bool slow = true;             // SLOW mode: write-only opens copy up too
  char **nodes = nullptr;       // kMaxNodes slots of canonical node texts
  int count = 0;                // nodes read
  char *first_node = nullptr;   // second copy of node 1
  char *alt_root = nullptr;     // node 1 as written, when it differs from its canonical form
  char *cwd = nullptr;          // tracked current directory
  bool debug = false;           // VXR_VP_DEBUG: informational messages
  int32_t xsw = 0;              // VXR_VP_XSW; bit 0: keep no alternate root
  bool pair_mode = false;       // nodes came from NVSRPATH
  bool read_pending = true;     // cleared at the first reading of the environment
};
ViewPath g_vp;

inline bool windows_form() { return gen_path_separator() == '\\'; }
// Drive letters are ASCII whatever the locale says a letter is.
inline bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Node texts and paths match with '/' and '\\' alike; letters fold only in
// the Windows form, where names are case-insensitive.
bool node_char_eq(char a, char b) {
  if ((a == '/' || a == '\\') && (b == '/' || b == '\\')) return true;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : static_cast<unsigned char>(c); };
  if (windows_form()) return fold(a) == fold(b);
  return a == b;
}

// The part of path inside root ("." for root itself), or NULL.
char *rest_inside(const char *path, const char *root) {
  if (!root) return nullptr;
  size_t i = 0;
  for (; root[i]; ++i)
    if (!path[i] || !node_char_eq(root[i], path[i])) return nullptr;
  const char *rest = path + i;
  if (!*rest) return gen_strdup(".");
  if (*rest != '/' && *rest != '\\') return nullptr;
  while (*rest == '/' || *rest == '\\') ++rest;
  return gen_strdup(*rest ? rest : ".");
}

// The rest of path under node (exact prefix), or NULL when it is not under it.
const char *rest_under(const char *path, const char *node) {
  size_t n = std::strlen(node);
  if (std::strncmp(path, node, n) != 0) return nullptr;
  if (path[n] == '/') return path + n + 1;
  if (n > 0 && node[n - 1] == '/' && path[n]) return path + n;
  return nullptr;
}

}  // namespace

bool V_is_active() { return g_vp.active && g_vp.count > 0; }
bool V_is_slow() { return g_vp.slow; }
bool V_debug() { return g_vp.debug; }
bool V_pair_mode() { return g_vp.pair_mode; }
int V_node_count() { return g_vp.count; }
const char *V_node(int index) { return (index >= 0 && index < g_vp.count) ? g_vp.nodes[index] : nullptr; }
const char *V_alternate_root() { return g_vp.alt_root; }
const char *V_tracked_cwd() { return g_vp.cwd; }

void V_set_tracked_cwd(const char *dir) {
  char *copy = gen_strdup(dir);
  gen_free_hook(g_vp.cwd);
  g_vp.cwd = copy;
}

const char *V_nvpath() { return gen_getenv(kEnvNames[kEnvNvpath], nullptr); }

char **gen_getviewpathnodes(int *count, void *, void *, void *) {
  gen_error("[gen_getviewpathnodes]: not implemented");
  if (count) *count = 0;
  return nullptr;
}

char *V_caret(const char *path) {
  if (!path) return nullptr;
  if (V_is_active() && path[0] == '^') {
    if (path[1] == '\0') return gen_strdup(g_vp.nodes[0]);
    if (path[1] == '/') return gen_path_join(g_vp.nodes[0], path + 2);
  }
  return gen_strdup(path);
}

void gen_viewpathing(int mode) {
  if (const char *x = gen_getenv(kEnvNames[kEnvXsw], nullptr)) g_vp.xsw = gen_strtoi(x, nullptr, 10);
  if (gen_getenv(kEnvNames[kEnvDebug], nullptr)) g_vp.debug = true;
  const bool dbg = g_vp.debug;
  if (mode != 0 && gen_getenv(kEnvNames[kEnvOff], nullptr)) {
    if (dbg)
      gen_info("Disabling viewpathing mode \n\tbecause environment variable (%s) is set.", kEnvNames[kEnvOff]);
    mode = 0;
  }
  if (mode == 2 && gen_getenv(kEnvNames[kEnvSlow], nullptr)) {
    if (dbg)
      gen_info("Disabling FAST viewpathing mode \n\tbecause environment variable (%s) is set.",
               kEnvNames[kEnvSlow]);
    mode = 1;
  }
  if (mode == 1 || mode == 2) {
    if (dbg) gen_info(mode == 1 ? "Viewpathing support is ON (SLOW)." : "Viewpathing support is ON (FAST).");
    g_vp.slow = mode == 1;
    if (V_is_active()) return;
    int saved = errno;
    V_get_vpath();
    if (g_vp.count > 0) {
      char cwd[kVPathBufferSize];
      V_set_tracked_cwd(plat::currentDirectory(cwd, sizeof cwd) >= 0 ? cwd : nullptr);
      g_vp.active = true;
    }
    errno = saved;
    return;
  }
  if (mode != 0) gen_error("Illegal viewpath option passed to gen_viewpathing");
  if (dbg) gen_info("Viewpathing support is OFF.");
  V_reset();
}

void V_reset() {
  if (!g_vp.active) return;
  for (int i = 0; i < g_vp.count; ++i) gen_free_hook(g_vp.nodes[i]);
  g_vp.count = 0;
  gen_free_and_null(reinterpret_cast<void **>(&g_vp.nodes));
  gen_free_and_null(reinterpret_cast<void **>(&g_vp.cwd));
  gen_free_and_null(reinterpret_cast<void **>(&g_vp.first_node));
  gen_free_and_null(reinterpret_cast<void **>(&g_vp.alt_root));
  g_vp.active = false;
}

void V_get_vpath() {
  if (!g_vp.read_pending) return;
  g_vp.read_pending = false;
  g_vp.count = 0;
  gen_free_and_null(reinterpret_cast<void **>(&g_vp.first_node));
  gen_free_and_null(reinterpret_cast<void **>(&g_vp.alt_root));
  const char *value = gen_getenv(kEnvNames[kEnvNvpath], nullptr);
  if (!value) {
    value = gen_getenv("NVSRPATH", nullptr);
    if (value) g_vp.pair_mode = true;
  }
  if (!value) return;
  // The whole value is taken: a node cut at a fixed length would name a
  // different tree.
  char *buf = gen_strdup(value);
  if (!g_vp.nodes) g_vp.nodes = static_cast<char **>(gen_calloc_hook(kMaxNodes, sizeof(char *)));
  char *item = buf;
  char full[kVPathBufferSize];
  while (*item && g_vp.count < kMaxNodes) {
    char *scan = item;
    // Drive letters exist only in the Windows form; in the POSIX form ':'
    // always separates, as in PATH.
    if (windows_form() && is_ascii_alnum(item[0]) && item[1] == ':' &&
        (item[2] == '/' || item[2] == '\\'))
      scan = item + 2;
    char *end = scan + std::strcspn(scan, ":;");
    char *next = *end ? end + 1 : end;
    *end = '\0';
    if (*item) {
      V_full_path(item, full);
      g_vp.nodes[g_vp.count++] = gen_strdup(full);
      if (g_vp.debug) gen_info("Adding viewpath node %d: %s", g_vp.count, full);
      if (g_vp.count == 1) {
        g_vp.first_node = gen_strdup(full);
        if (gen_is_absolute_path(item) && std::strcmp(item, full) != 0) {
          if (g_vp.xsw & 1) {
            if (g_vp.debug) gen_info("Ignoring alternate root: %s", item);
          } else {
            g_vp.alt_root = gen_strdup(item);
            if (g_vp.debug) gen_info("Using alternate root: %s", item);
          }
        }
      }
    }
    item = next;
  }
  gen_free_hook(buf);
}

char *V_full_path(const char *path, char *buffer) {
  if (!path || !buffer) return nullptr;
  char *full = V_is_active() ? gen_strdup(path) : gen_full_path(path);
  std::strncpy(buffer, full, kVPathBufferSize - 1);
  buffer[kVPathBufferSize - 1] = '\0';
  gen_free_hook(full);
  return buffer;
}

namespace {

struct Level {
  size_t start;  // output position where the level (with its separator) begins
  bool dotdot;   // the level is ".."
};

// The shared fold of both compaths. second_form: the change-of-directory
// rules (".." always climbs, later dots are copied once a fold happened).
char *compath(char *path, bool second_form, const char *who) {
  Level levels[kMaxLevels];
  int n = 0;
  const size_t base = path[0] == '/' ? 1 : 0;
  size_t r = base, w = base;
  bool folded = false, frozen = false;
  while (path[r]) {
    if (path[r] == '/') {  // doubled separator
      ++r;
      continue;
    }
    size_t e = r;
    while (path[e] && path[e] != '/') ++e;
    const size_t len = e - r;
    const bool dot = len == 1 && path[r] == '.';
    const bool dotdot = len == 2 && path[r] == '.' && path[r + 1] == '.';
    if (!frozen && dot) {
      folded = true;
      r = e;
      continue;
    }
    if (!frozen && dotdot && n > 0 && (second_form || !levels[n - 1].dotdot)) {
      w = levels[--n].start;
      folded = true;
      r = e;
      continue;
    }
    if (n == kMaxLevels) {
      // Keep the rest as it stands.
      if (w > base) path[w++] = '/';
      std::memmove(path + w, path + r, std::strlen(path + r) + 1);
      gen_error("[%s]: too many directory components for \"%s\"", who, path);
      return path;
    }
    levels[n].start = w;
    levels[n].dotdot = dotdot;
    ++n;
    if (w > base) path[w++] = '/';
    std::memmove(path + w, path + r, len);
    w += len;
    r = e;
    if (second_form && folded && !dot && !dotdot) frozen = true;
  }
  path[w] = '\0';
  if (w == 0) {
    path[0] = '.';
    path[1] = '\0';
  }
  return path;
}

}  // namespace

char *V_compath(char *path) {
  if (!path) return nullptr;
  if (!path[0]) return const_cast<char *>(".");
  return compath(path, false, "V_compath");
}

char *V2_compath(char *path) {
  if (!path) return nullptr;
  if (path[0] != '/') {
    char *text = gen_strcat3("INTERNAL ERROR: libvp: chdir: compath2: (1) [", path, "] not absolute path");
    PERROR_EXIT(1, "%s", text);
    gen_free_hook(text);
    return path;
  }
  return compath(path, true, "V2_compath");
}

char *V_relpath(const char *path) {
  if (!path || g_vp.count == 0) return nullptr;
  char *p;
  if (gen_is_absolute_path(path)) {
    p = gen_strdup(path);
  } else {
    p = gen_path_join(g_vp.cwd, path);
    V_compath(p);
  }
  char *r = rest_inside(p, g_vp.nodes[0]);
  if (!r) r = rest_inside(p, g_vp.alt_root);
  gen_free_hook(p);
  return r;
}

char *V_to_first_node(const char *path) {
  if (!path || g_vp.count == 0) return nullptr;
  char full[kVPathBufferSize];
  V_full_path(path, full);
  if (rest_under(full, g_vp.nodes[0])) return gen_strdup(full);
  for (int i = 1; i < g_vp.count; ++i)
    if (const char *rest = rest_under(full, g_vp.nodes[i])) return gen_path_join(g_vp.nodes[0], rest);
  return nullptr;
}

char *V_to_next_node(const char *path) {
  if (!path || g_vp.count == 0) return nullptr;
  char full[kVPathBufferSize];
  V_full_path(path, full);
  for (int i = 0; i + 1 < g_vp.count; ++i) {
    const char *rest = rest_under(full, g_vp.nodes[i]);
    if (!rest) continue;
    char *candidate = gen_path_join(g_vp.nodes[i + 1], rest);
    if (gen_plain_access(candidate, 0) == 0) return candidate;
    gen_free_hook(candidate);
  }
  return nullptr;
}
