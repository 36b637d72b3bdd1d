/*
 * Splits a text of directories at ';' or ',' into two parallel process-wide arrays, and makes
 * paths relative to the first listed directory that contains them. Both setters end in parse(),
 * which either resolves an item to a full path or keeps its text. gen_find_search_root() passes
 * the stored arrays to gen_search_root_relative(), which also serves a caller's own arrays and can
 * leave the work to the view path.
 */
#include "shared/gen_searchroots.h"

#include <cstring>

#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_host.h"

namespace {

constexpr int kFreshSlots = 129;   // slots of a fresh list
constexpr int kGrowExtra = 138;    // count + this when fewer than 129 are left
constexpr int kMaxPerText = 128;   // roots taken from one text

char **g_roots = nullptr;       // NULL-terminated
char **g_alternates = nullptr;  // parallel; NULL where a root has no alternate
int g_count = 0;
int g_capacity = 0;
bool g_as_written = false;  // some root stored as written, not canonical
bool g_use_viewpath = false;

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Keeps room for the next root and the closing NULL, so parse() can store without checking first.
// Once the first root is stored, 129 - 1 = 128 slots are left, fewer than 129, so the list grows
// to 1 + 138 = 139.
void ensure_room() {
  if (!g_roots) {
    g_capacity = kFreshSlots;
    g_roots = static_cast<char **>(gen_calloc_hook(g_capacity, sizeof(char *)));
    g_alternates = static_cast<char **>(gen_calloc_hook(g_capacity, sizeof(char *)));
    return;
  }
  if (g_capacity - g_count < kFreshSlots) {
    int grown = g_count + kGrowExtra;
    g_roots = static_cast<char **>(gen_realloc_array(g_roots, grown, sizeof(char *)));
    g_alternates = static_cast<char **>(gen_realloc_array(g_alternates, grown, sizeof(char *)));
    for (int i = g_capacity; i < grown; ++i) g_roots[i] = g_alternates[i] = nullptr;
    g_capacity = grown;
  }
}

// Appends the items of text and returns how many were added; empty text clears the whole list
// instead. If asked for, index_array receives one number per item in an array the caller owns: the
// slot of the item, or -2 for an empty one. On an empty list "/a;;/b" gives 0, -2, 1.
int parse(const char *text, bool normalise, bool as_written, int **index_array, int *index_count) {
  if (index_array) *index_array = nullptr;
  if (index_count) *index_count = 0;
  if (!text || !*text) {
    gen_free_search_roots();
    g_as_written = false;
    return 0;
  }
  ensure_room();
  g_as_written = false;
  char *copy = gen_strdup(text);
  int items = 1;
  for (const char *p = copy; *p; ++p)
    if (*p == ';' || *p == ',') ++items;
  if (items > kMaxPerText) items = kMaxPerText;
  int *idx = nullptr;
  if (index_array) {
    idx = static_cast<int *>(gen_calloc_hook(items, sizeof(int)));
    for (int i = 0; i < items; ++i) idx[i] = -1;
    *index_array = idx;
    if (index_count) *index_count = items;
  }
  int added = 0, item = 0;
  char *cursor = copy;
  while (cursor && added < kMaxPerText && item < items) {
    char *end = std::strpbrk(cursor, ";,");
    char *next = end ? end + 1 : nullptr;
    if (end) *end = '\0';
    size_t len = std::strlen(cursor);
    while (len > 0 && is_sep(cursor[len - 1])) cursor[--len] = '\0';
    if (len == 0) {
      if (idx) idx[item] = -2;
      ++item;
      cursor = next;
      continue;
    }
    int slot = g_count;
    if (as_written) {
      if (idx) {
        // Duplicates are looked up only when the caller wants indexes; the item then reports the
        // slot found and does not count as added.
        int found = gen_strarray_find(g_roots, g_count, cursor, false);
        if (found >= 0) {
          idx[item++] = found;
          cursor = next;
          continue;
        }
      }
      g_roots[slot] = gen_strdup(cursor);
      g_as_written = true;
    } else {
      char buffer[kVPathBufferSize];
      const char *full = V_full_path(cursor, buffer);
      g_roots[slot] = gen_strdup(full ? full : cursor);
    }
    // The absolute spelling is kept when resolving changed it, so that a path written that way
    // still matches. A root stored as written equals cursor at this point and gets no alternate.
    g_alternates[slot] = (gen_is_absolute_path(cursor) && std::strcmp(cursor, g_roots[slot]) != 0)
                             ? gen_strdup(cursor)
                             : nullptr;
    if (normalise) gen_path_normalize(g_roots[slot]);
    if (idx) idx[item] = slot;
    ++g_count;
    ++added;
    ++item;
    ensure_room();
    cursor = next;
  }
  g_roots[g_count] = nullptr;
  g_alternates[g_count] = nullptr;
  gen_free_hook(copy);
  return added;
}

// A drive-rooted root compares letters in either case (bit 5 ignored).
bool has_drive_prefix(const char *root) {
  if (!((root[0] | 0x20) >= 'a' && (root[0] | 0x20) <= 'z')) return false;
  if (root[1] == ':' && root[2] == '\0') return true;
  const char *drive = std::strstr(root, ":\\");
  if (!drive) return false;
  for (const char *p = root; p < drive; ++p)
    if (*p == '\\') return false;
  return true;
}

// The path relative to root ("." for the root itself), or NULL.
char *contained_in(const char *path, const char *root) {
  if (!root) return nullptr;
  size_t rlen = std::strlen(root);
  while (rlen > 0 && is_sep(root[rlen - 1])) --rlen;
  bool fold = has_drive_prefix(root);
  for (size_t i = 0; i < rlen; ++i) {
    char a = path[i], b = root[i];
    if (!a) return nullptr;
    if (fold ? ((a | 0x20) != (b | 0x20)) : (a != b)) return nullptr;
  }
  const char *rest = path + rlen;
  if (!*rest) return gen_strdup(".");
  // Without this test root "/a/b" would also claim "/a/bc".
  if (!is_sep(*rest)) return nullptr;
  while (is_sep(*rest)) ++rest;
  return gen_strdup(*rest ? rest : ".");
}

}  // namespace

int gen_set_search_roots(const char *text, bool normalise) {
  gen_free_search_roots();
  return parse(text, normalise, false, nullptr, nullptr);
}

int gen_add_search_roots(const char *text, bool normalise, bool keep, int **index_array,
                         int *index_count) {
  if (!keep) gen_free_search_roots();
  return parse(text, normalise, true, index_array, index_count);
}

void gen_free_search_roots() {
  for (int i = 0; i < g_count; ++i) {
    gen_free_hook(g_roots[i]);
    gen_free_hook(g_alternates[i]);
  }
  gen_free_hook(g_roots);
  gen_free_hook(g_alternates);
  g_roots = g_alternates = nullptr;
  g_count = g_capacity = 0;
}

// Hands out the live arrays, not copies: adding or freeing roots later can leave these pointers
// dangling.
int gen_get_search_roots(char ***roots, char ***alternates) {
  if (roots) *roots = g_roots;
  if (alternates) *alternates = g_alternates;
  return g_count;
}

// Turns the view path on as a side effect; through the pointer the caller can turn it off again.
bool *gen_search_roots_use_viewpath() {
  g_use_viewpath = true;
  return &g_use_viewpath;
}

char *gen_find_search_root(const char *path, int *index) {
  return gen_search_root_relative(path, index, g_roots, g_alternates, g_count, -1);
}

// An as_written_override of 0 or more replaces g_as_written for this call only. The first
// containing root wins, not the longest: with roots "/a" and "/a/b", the path "/a/b/c" gives "b/c"
// and index 0.
char *gen_search_root_relative(const char *path, int *index, char **roots, char **alternates,
                               int count, int as_written_override) {
  const bool saved = g_as_written;
  if (as_written_override >= 0) g_as_written = as_written_override != 0;
  if (index) *index = -1;
  char *result = nullptr;
  if (!path) {
  } else if (g_use_viewpath && V_is_active()) {
    if (index) *index = 0;
    result = V_relpath(path);
  } else if (roots && count > 0) {
    char *absolute = nullptr;
    const char *p = path;
    // A relative path is completed from the working directory, unless roots count as written; then
    // it is compared as it stands.
    if (!gen_is_absolute_path(path) && !g_as_written) {
      absolute = gen_path_join(gen_getcwd(), path);
      gen_path_normalize(absolute);
      p = absolute;
    }
    for (int i = 0; i < count && !result; ++i) {
      result = contained_in(p, roots[i]);
      if (!result && alternates) result = contained_in(p, alternates[i]);
      if (result && index) *index = i;
    }
    gen_free_hook(absolute);
  }
  g_as_written = saved;
  return result;
}
