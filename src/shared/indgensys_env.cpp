#include "shared/indgensys_env.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/plat.h"
#include "platform/plat_fs.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"

namespace {
char g_cwd[kGenCwdCacheSize + 1];  // empty first byte: current directory not known
// Every text handed to the environment: it must outlive its use there, and
// keeping it listed keeps it reachable after a later setting replaces it.
char **g_env_texts = nullptr;
int64_t g_env_count = 0;
}  // namespace

char *gen_cwd_cache() { return g_cwd; }

void gen_forget_cwd() { g_cwd[0] = '\0'; }

const char *gen_curdir_name() { return "."; }

const char *gen_getenv(const char *name, const char *dflt) {
  if (!name) return dflt;
  const char *v = plat::environmentValue(name);
  return (v && v[0]) ? v : dflt;
}

const char *gen_getenv_nonempty(const char *name) {
  if (!name || !name[0]) return nullptr;
  return gen_getenv(name, nullptr);
}

bool gen_putenv(const char *name, const char *value) {
  if (!name || !name[0]) return false;
  // Handed to the environment, which keeps the pointer: never freed.
  char *text = gen_strcat3(name, "=", value ? value : "");
  g_env_texts = static_cast<char **>(
      gen_realloc_hook(g_env_texts, static_cast<int64_t>(sizeof(char *)) * (g_env_count + 1)));
  g_env_texts[g_env_count++] = text;
  return plat::environmentPut(text);
}

char *gen_full_path(const char *p) {
  if (!p) return nullptr;
  const bool windows = gen_path_separator() == '\\';
  const bool rooted = p[0] == '/' || p[0] == '\\' ||
                      (windows && p[0] && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])));
  char *full;
  if (rooted) {
    full = gen_strdup(p);
  } else {
    char cwd[PATH_MAX];
    if (plat::currentDirectory(cwd, sizeof cwd) < 0) return gen_strdup(p);
    full = p[0] ? gen_strjoin_char(cwd, '/', p) : gen_strdup(cwd);
  }
  // Lexical, as the platform's full-path call is: "." and ".." fold away and
  // a final separator is kept.
  gen_path_normalize(full);
  if (std::strlen(full) >= PATH_MAX) {
    gen_free_hook(full);
    return gen_strdup(p);
  }
  if (std::strlen(full) > 2 && full[1] == ':' && std::isalpha(static_cast<unsigned char>(full[0])))
    full[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
  return full;
}

bool gen_is_volume_root(const char *p, int32_t n) {
  if (!p || n <= 0) return false;
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (gen_path_separator() != '\\') {
    // POSIX: the one root, however many separators spell it.
    for (int32_t i = 0; i < n; ++i)
      if (!sep(p[i])) return false;
    return true;
  }
  if (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (n == 2 || n == 3)) return true;
  if (n < 2 || !sep(p[0]) || !sep(p[1])) return false;
  int32_t first = -1, second = -1;
  for (int32_t i = 2; i < n; ++i) {
    if (!p[i]) return false;
    if (!sep(p[i])) continue;
    if (first < 0) first = i;
    else if (second < 0) second = i;
    else return false;
  }
  if (first < 0 || first == n - 1) return false;
  return second < 0 || second == n - 1;
}
