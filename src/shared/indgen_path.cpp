/*
 * Path work done on the text itself; only the retry in gen_path_relative and the symbol file name
 * go through helpers that may look further. One shared setting, g_sep, is read at call time and
 * decides how a path is understood, so the same text can give another answer after the setting
 * changes, and strings built earlier are not converted. Two-part joins build a new string and fold
 * it with the in-place normaliser; longer joins chain them and free the intermediate results. The
 * comparisons do not normalise their arguments, except gen_path_ends_with, which folds private
 * copies first.
 */
#include "shared/indgen_path.h"

#include <cctype>
#include <cstring>

#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"

namespace {

char g_sep = '/';  // joins insert it; native normalisation writes it

inline bool windows_form() { return g_sep == '\\'; }
inline bool is_sep(char c) { return c == '/' || c == '\\'; }
// A component end: both separators, and ':' in the Windows form.
inline bool is_sep_or_colon(char c) { return is_sep(c) || (c == ':' && windows_form()); }
inline bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Folds ASCII letters only, whatever the locale; other bytes come back as unsigned values, so
// bytes above 127 compare consistently.
inline int fold(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : static_cast<unsigned char>(c); }

// Letters of paths compare case-folded in the Windows form only.
inline bool path_char_eq(char a, char b) { return windows_form() ? fold(a) == fold(b) : a == b; }

// The count includes the terminator, and memmove is needed because source and target overlap.
void erase(char *at, size_t n) { std::memmove(at, at + n, std::strlen(at + n) + 1); }

bool has_sep_or_colon(const char *s) {
  for (; *s; ++s)
    if (is_sep_or_colon(*s)) return true;
  return false;
}

// A "." or ".." component at p: the dots followed by '/' or the end.
inline bool is_dot_comp(const char *p) { return p[0] == '.' && (p[1] == '/' || p[1] == '\0'); }
inline bool is_dotdot_comp(const char *p) {
  return p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0');
}

}  // namespace

// Returns ch whether or not it was accepted; any other character leaves the setting as it was.
char gen_set_path_separator(char ch) {
  if (ch == '/' || ch == '\\') g_sep = ch;
  return ch;
}

char gen_path_separator() { return g_sep; }

// ---- Absolute tests ----------------------------------------------------------

bool gen_is_absolute_path(const char *p) {
  if (!p || !p[0]) return false;
  if (is_sep(p[0])) return true;
  // Any character before the ':' counts here, not only a letter, and "D:x" is absolute although no
  // separator follows.
  if (windows_form() && p[1] == ':') return true;
  return p[0] == '~' && (p[1] == '\0' || is_sep(p[1]));
}

bool gen_path_is_absolute(const char *p) { return gen_is_absolute_path(p); }
bool gen_is_rooted_path(const char *p) { return gen_is_absolute_path(p); }

// Differs from the strict test in one case: "~name" is accepted here, while gen_is_absolute_path
// wants '~' alone or followed by a separator.
bool gen_is_absolute_path_loose(const char *p) {
  if (!p || !p[0]) return false;
  return is_sep(p[0]) || p[0] == '~' || (windows_form() && p[1] == ':');
}

// ---- Joining --------------------------------------------------------------------

char *gen_path_join(const char *dir, const char *name) {
  // A leading '~' is excluded on purpose of this test, so "~/x" joined to "a" gives "a/~/x";
  // gen_path_join_abs is the variant in which "~/x" replaces the directory.
  if (name && name[0] != '~' && gen_is_absolute_path(name)) {
    // Returned as given; in the POSIX form a '\\' still reads as a separator.
    char *r = gen_strdup(name);
    if (!windows_form())
      for (char *q = r; *q; ++q)
        if (*q == '\\') *q = '/';
    return r;
  }
  if (!dir || !dir[0]) return gen_strdup(name);
  char *r;
  size_t dl = std::strlen(dir);
  // Plain concatenation when dir already ends in a separator or there is no name, so that no extra
  // separator is added.
  if (!name || !name[0] || is_sep(dir[dl - 1]))
    r = gen_strcat2(dir, name);
  else
    r = gen_strjoin_char(dir, g_sep, name);
  // Folding can consume everything: "a" joined with ".." becomes "a/.." and then an empty text,
  // which is returned as "." so that the result still names a directory.
  gen_path_normalize(r);
  if (r[0]) return r;
  gen_free_hook(r);
  return gen_strdup(".");
}

char *gen_path_join_ex(const char *dir, const char *name, int) { return gen_path_join(dir, name); }
char *gen_path_join_alt(const char *dir, const char *name) { return gen_path_join_ex(dir, name, 1); }

char *gen_path_join_free(char *dir, const char *name) {
  // dir is freed only after the join has read both arguments, so name may point into dir.
  char *r = gen_path_join(dir, name);
  gen_free_hook(dir);
  return r;
}

char *gen_path_join_abs(const char *first, const char *second) {
  if (!second || !second[0]) return gen_strdup(first);
  if (!first || !first[0] || gen_is_absolute_path(second)) return gen_strdup(second);
  return gen_path_join(first, second);
}

char *gen_path_join_abs_free(char *first, const char *second) {
  char *r = gen_path_join_abs(first, second);
  gen_free_hook(first);
  return r;
}

char *gen_path_join3_abs(const char *a, const char *b, const char *c) {
  char *ab = gen_path_join_abs(a, b);
  char *r = gen_path_join_abs(ab, c);
  gen_free_hook(ab);
  return r;
}

// Only the last step differs from gen_path_join3_abs: a c of "~/x" is placed below a and b here,
// but replaces them there.
char *gen_path_join3(const char *a, const char *b, const char *c) {
  char *ab = gen_path_join_abs(a, b);
  char *r = gen_path_join(ab, c);
  gen_free_hook(ab);
  return r;
}

char *gen_path_join4(const char *a, const char *b, const char *c, const char *d) {
  char *abc = gen_path_join3_abs(a, b, c);
  char *r = gen_path_join(abc, d);
  gen_free_hook(abc);
  return r;
}

// ---- Normalisation -----------------------------------------------------------

void gen_path_normalize_ex(char *path, bool native) {
  if (!path) return;
  // Everything before prefix_end is out of reach of the folding below, so ".." cannot remove a
  // drive or a server name.
  char *prefix_end = path;
  // Folding knows '/' only, so the native form converts first and writes g_sep back at the end.
  // Without native, a '\\' is an ordinary character and no drive or network prefix is recognised.
  if (native) {
    for (char *q = path; *q; ++q)
      if (*q == '\\') *q = '/';
    if (windows_form()) {
      // The prefix ends after the server name: "//server/share/../x" has the body "share/../x" and
      // folds to "//server/x".
      if (path[0] == '/' && path[1] == '/') {
        char *q = path + 2;
        while (*q && *q != '/') ++q;
        prefix_end = q;
      } else if (is_letter(path[0]) && path[1] == ':') {
        path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        prefix_end = path + 2;
      }
    }
  }
  const bool rooted = *prefix_end == '/';
  char *body = rooted ? prefix_end + 1 : prefix_end;

  // Only a pair of adjacent dots or slashes can need folding; without one
  // the body stays as written, final separator included.
  auto dot_or_slash = [](char c) { return c == '.' || c == '/'; };
  // A leading "./" is left out of the scan so that it does not cause work by itself: "./a" stays
  // "./a", while "a/./b" is folded.
  const char *scan = (body[0] == '.' && body[1] == '/') ? body + 1 : body;
  bool work = false;
  for (const char *q = scan; q[0] && q[1]; ++q)
    if (dot_or_slash(q[0]) && dot_or_slash(q[1])) {
      work = true;
      break;
    }
  if (work) {
    size_t blen = std::strlen(body);
    const bool keep_final = blen > 1 && body[blen - 1] == '/';
    char *cur = body;
    char *s;
    // Each pass looks at the component from cur to the next '/'. The order of the cases matters,
    // because the general ".." case would otherwise take "." or ".." for a name it may cancel.
    // After most removals the walk restarts at body, since a removal can bring an earlier name
    // next to a later "..": "a/b/../../c" becomes "a//../c", then "a/../c", then "/c" and finally
    // "c".
    while (*cur && (s = std::strchr(cur, '/')) != nullptr) {
      if (s == cur) {  // empty component
        erase(s, 1);
        cur = body;
      } else if (is_dot_comp(s + 1)) {
        // Removes the separator and the dot but leaves cur in place, so in "a/./.." the name a is
        // then seen directly before "..".
        erase(s, 2);
      } else if (cur[0] == '.' && cur[1] == '.' && cur[2] == '/') {
        cur += 3;  // a leading ".." cannot fold
      } else if (cur[0] == '.' && cur[1] == '/' && is_dotdot_comp(cur + 2)) {
        // "./.." must become ".."; the next case would cancel "." against ".." and leave nothing.
        erase(cur, 2);
        cur = body;
      } else if (is_dotdot_comp(s + 1)) {
        // Removes the name, its '/' and the two dots. A '/' after the dots stays behind and is
        // dropped as an empty component on the next pass.
        erase(cur, static_cast<size_t>(s + 3 - cur));
        cur = body;
      } else {
        cur = s + 1;
      }
    }
    // Nothing climbs above the root.
    if (rooted) {
      // The walk above stepped over leading ".." components; under a root they are dropped here,
      // so "/../../a" becomes "/a" and "/.." becomes "/".
      for (;;) {
        if (body[0] == '.' && body[1] == '.' && body[2] == '\0') {
          body[0] = '\0';
          break;
        }
        if (body[0] == '.' && body[1] == '.' && body[2] == '/') {
          erase(body, 3);
          continue;
        }
        break;
      }
    }
    // Folding "a/b/.." leaves "a/", whose separator was not final in the input, so it is cut to
    // "a"; "a/b/../" keeps its own and gives "a/".
    if (!keep_final) {
      blen = std::strlen(body);
      if (blen > 1 && body[blen - 1] == '/') body[blen - 1] = '\0';
    }
  }
  if (native && g_sep != '/')
    for (char *q = path; *q; ++q)
      if (*q == '/') *q = g_sep;
}

void gen_path_normalize(char *path) { gen_path_normalize_ex(path, true); }
void gen_path_normalize_native(char *path) { gen_path_normalize_ex(path, true); }
void gen_path_normalize_slashes(char *path) { gen_path_normalize_ex(path, false); }

// ---- Relative paths and depth ---------------------------------------------------

int gen_path_depth(const char *p) {
  if (!p || !p[0]) return 0;
  // Without a leading separator the first component has none to be counted by, so the count starts
  // at 1: "a/b" and "/a/b" are both 2.
  int n = is_sep(p[0]) ? 0 : 1;
  for (const char *q = p; *q; ++q)
    if (is_sep(*q)) ++n;
  // A final separator opens no further component, so "a/b/" is 2; the root alone stays 1. Repeated
  // separators are each counted.
  if (n >= 2 && is_sep(p[std::strlen(p) - 1])) --n;
  return n;
}

namespace {

char *relative_once(const char *from, const char *to, int max_up) {
  if (!gen_is_absolute_path(from) || !gen_is_absolute_path(to)) return nullptr;
  auto norm = [](char c) -> int {
    if (c == '\\') return '/';
    return windows_form() ? fold(c) : static_cast<unsigned char>(c);
  };
  // Both splits mark where the remainders start, just past the last separator the paths share. For
  // "/a/b" and "/a/c/d" both are 3, leaving "b" and "c/d", which gives "../c/d".
  size_t split_from = 0, split_to = 0;
  for (size_t i = 0;; ++i) {
    int a = norm(from[i]), b = norm(to[i]);
    if (a == 0 && b == 0) {
      split_from = split_to = i;
      break;
    }
    // from ends exactly at a component boundary of to, as with "/a" and "/a/b": nothing is left of
    // from and the result is "b".
    if (a == 0 && b == '/') {
      split_from = i;
      split_to = i + 1;
      break;
    }
    // The reverse case: from "/a/b" to "/a" leaves "b" and an empty rest, which gives "..".
    if (b == 0 && a == '/') {
      split_from = i + 1;
      split_to = i;
      break;
    }
    if (a != b) break;
    // A separator at the split point itself (the leading one, or a repeat)
    // does not move it.
    if (a == '/' && i != split_from) split_from = split_to = i + 1;
  }
  // Sharing nothing but the leading separator does not count as common ground, so "/a" and "/b"
  // yield NULL.
  if (split_from == 0 && split_to == 0) return nullptr;
  const char *rest_from = from + split_from;
  const char *rest_to = to + split_to;
  if (!rest_from[0]) return gen_strdup(rest_to[0] ? rest_to : ".");
  // Zero allows only results that go down from from; a negative limit also fails at the next test,
  // because the depth is at least 1.
  if (max_up == 0) return nullptr;
  int n = gen_path_depth(rest_from);
  if (n > max_up || gen_is_absolute_path(rest_from)) return nullptr;
  // One ".." per remaining component of from: the first join supplies up to two, and the loop adds
  // the others, so a depth of 3 runs it once.
  char *r = gen_path_join(n >= 2 ? "../.." : "..", rest_to);
  for (int k = 2; k < n; ++k) {
    char *longer = gen_path_join("..", r);
    gen_free_hook(r);
    r = longer;
  }
  return r;
}

}  // namespace

char *gen_path_relative(const char *from, const char *to, bool retry_full, int max_up) {
  if (!from || !to) return nullptr;
  char *r = relative_once(from, to, max_up);
  // The second attempt is made after any failure, including a max_up that was exceeded, and
  // applies the same limit to the full paths.
  if (r || !retry_full) return r;
  char *ff = gen_full_path(from), *ft = gen_full_path(to);
  r = relative_once(ff, ft, max_up);
  gen_free_hook(ff);
  gen_free_hook(ft);
  return r;
}

// ---- Components -------------------------------------------------------------------

char *gen_path_first_component(const char *p) {
  if (!p) return nullptr;
  while (is_sep(*p)) ++p;
  const char *e = p;
  while (*e && !is_sep(*e)) {
    // In the Windows form the ':' belongs to the component, so "D:\\x" yields "D:".
    if (*e == ':' && windows_form()) {
      ++e;
      break;
    }
    ++e;
  }
  return gen_strndup(p, e - p);
}

const char *gen_path_first_component_end(const char *p) {
  if (!p) return nullptr;
  // When nothing follows the first component, the last leading separator is the answer: "/usr"
  // returns its own start, "/usr/lib" points at "/lib", and "usr" gives NULL.
  const char *last_sep = nullptr;
  while (is_sep(*p)) last_sep = p++;
  for (; *p; ++p) {
    if (is_sep(*p)) return p;
    if (*p == ':' && windows_form()) return p + 1;
  }
  return last_sep;
}

char *gen_dirname(const char *p) {
  if (!p) return nullptr;
  const char *cut = nullptr;
  for (const char *q = p; *q; ++q)
    if (is_sep_or_colon(*q)) cut = q;
  // A path without a directory part gives NULL, not "."; callers have to handle it.
  if (!cut) return nullptr;
  // The separator stays when it is the root, a drive's ':' or right after it.
  bool keep = cut == p || *cut == ':' || (windows_form() && cut > p && cut[-1] == ':');
  // "/a" gives "/", "a/b" gives "a", and in the Windows form "D:x" gives "D:" and "D:\\x" gives
  // "D:\\".
  return gen_strndup(p, (cut - p) + (keep ? 1 : 0));
}

char *gen_path_dir(const char *p) { return gen_dirname(p); }

const char *gen_basename(const char *p) {
  if (!p) return nullptr;
  const char *r = nullptr;
  for (const char *q = p; *q; ++q)
    if (is_sep(*q)) r = q + 1;
  // A separator at the end makes this the empty text at the end of p, not NULL.
  if (r) return r;
  if (windows_form() && is_letter(p[0]) && p[1] == ':') return p + 2;
  return p;
}

// Unlike gen_basename, this cuts at every ':' in the Windows form: "a:b:c" gives "c" here and
// "b:c" there.
const char *gen_path_leaf(const char *p) {
  if (!p) return nullptr;
  const char *r = p;
  for (const char *q = p; *q; ++q)
    if (is_sep_or_colon(*q)) r = q + 1;
  return r;
}

const char *gen_file_part(const char *p) { return gen_path_leaf(p); }

bool gen_is_bare_name(const char *p) { return p && p[0] && gen_basename(p) == p; }
bool gen_is_leaf_name(const char *p) { return p && p[0] && gen_path_leaf(p) == p; }
bool gen_is_file_part(const char *p) { return gen_is_leaf_name(p); }

bool gen_basename_equal(const char *path, const char *name) {
  const char *b = gen_basename(path);
  // A path that ends in a separator matches nothing, not even an empty name; letter case counts in
  // both forms.
  return b && b[0] && name && std::strcmp(b, name) == 0;
}

// ---- Comparisons ----------------------------------------------------------------

bool gen_path_equal(const char *a, const char *b) {
  // The texts are compared as they stand: in the POSIX form "a/./b" and "a/b" are different.
  if (!a || !b) return false;
  return windows_form() ? gen_strequal(a, b) : std::strcmp(a, b) == 0;
}

bool gen_path_same_dir(const char *a, const char *b) {
  // Skips the common beginning, then asks that neither rest contains a separator: "src/a.c" and
  // "src/b.c" pass, "src/a.c" and "src/sub/b.c" do not.
  if (!a || !b) return false;
  while (*a && path_char_eq(*a, *b)) ++a, ++b;
  return !has_sep_or_colon(a) && !has_sep_or_colon(b);
}

namespace {
// Length of dir when path begins with it (letters compared per the form), else -1.
long prefix_len(const char *dir, const char *path) {
  // A match can end inside a component ("src" begins "srcx"), so both callers check the boundary
  // themselves.
  size_t i = 0;
  for (; dir[i]; ++i)
    if (!path[i] || !path_char_eq(dir[i], path[i])) return -1;
  return static_cast<long>(i);
}
}  // namespace

bool gen_path_is_child(const char *dir, const char *path) {
  // Accepts entries directly in dir: with "src", "src/a.c" passes and "src/sub/a.c" fails. "src"
  // itself fails, but "src/" passes with an empty rest.
  if (!dir || !path) return false;
  long n = prefix_len(dir, path);
  if (n < 0) return false;
  const char *rest = path + n;
  if (n > 0 && !is_sep(dir[n - 1])) {
    if (!is_sep(*rest)) return false;
  }
  while (is_sep(*rest)) ++rest;
  return !has_sep_or_colon(rest);
}

bool gen_path_is_below(const char *dir, const char *path) {
  if (!dir || !path) return false;
  long n = prefix_len(dir, path);
  if (n < 0) return false;
  // Any depth is accepted. The boundary is either a separator in path right after the match or the
  // one that ends dir.
  return is_sep(path[n]) || (n > 0 && is_sep(dir[n - 1]));
}

bool gen_path_ends_with(const char *path, const char *tail, bool exact) {
  if (!path || !tail) return false;
  const char sep = g_sep;
  char *p = gen_strdup(path), *t = gen_strdup(tail);
  gen_path_normalize(p);
  gen_path_normalize(t);
  // Both must start at a component boundary; the bound only guards against a
  // normalisation that would strip what was put in front.
  for (int guard = 0; guard < 4 && !(p[0] == sep && t[0] == sep); ++guard) {
    char one[2] = {sep, '\0'};
    // One string gets a separator in front per pass, p first, so two relative paths need two
    // passes. This makes the tail match whole components: "c" becomes "/c" and does not match the
    // end of "b.c".
    char **which = p[0] != sep ? &p : &t;
    char *longer = gen_strcat2(one, *which);
    gen_free_hook(*which);
    *which = longer;
    gen_path_normalize(*which);
  }
  const char *rt = t;
  for (;;) {
    // Normalisation leaves "/./b.c" as it is, so a tail of "./b.c" is advanced here to "/b.c"; the
    // separator after the dots is kept as the boundary.
    if (rt[0] == sep && rt[1] == '.' && rt[2] == sep) rt += 2;
    else if (rt[0] == sep && rt[1] == '.' && rt[2] == '.' && rt[3] == sep) rt += 3;
    else break;
  }
  bool r = false;
  size_t lp = std::strlen(p), lt = std::strlen(rt);
  if (lt <= lp) {
    const char *end = p + (lp - lt);
    r = exact ? std::strcmp(end, rt) == 0 : gen_strequal(end, rt);
  }
  gen_free_hook(p);
  gen_free_hook(t);
  return r;
}

// ---- Extensions and derived names ---------------------------------------------------

const char *gen_file_extension(const char *path) {
  if (!path) return nullptr;
  const char *base = gen_basename(path);
  const char *dot = std::strrchr(base, '.');
  if (!dot) return nullptr;
  const char *ext = dot + 1;
  // A numeric extension may be a library version, so the name is walked backwards over up to two
  // numeric groups: "libx.so.1" and "libx.so.1.2" both give "so".
  if (!is_digit(ext[0]) || ext - path < 5) return ext;
  size_t el = std::strlen(ext);
  const char *c = ext + el - 1;
  if (!is_digit(*c)) return ext;
  const char *floor = path + 3;  // never look before the fourth character
  while (c > floor && is_digit(*c)) --c;
  if (*c != '.') return ext;
  --c;
  if (is_digit(*c)) {
    while (c > floor && is_digit(*c)) --c;
    if (*c != '.') return ext;
    --c;
  }
  // The floor keeps c at index 2 or later here, so stepping back two characters stays inside path.
  c -= 2;
  // This result is a constant, not a pointer into path, so it cannot be used to work out an
  // offset.
  if (c[0] == '.' && c[1] == 's' && c[2] == 'o') return "so";
  if (c[0] == '.' && c[1] == 's' && c[2] == 'a') return "sa";
  return ext;
}

namespace {
const char *skip_dot(const char *ext) { return (ext && ext[0] == '.') ? ext + 1 : ext; }
}  // namespace

bool gen_file_has_ext(const char *path, const char *ext) {
  const char *e = gen_file_extension(path);
  if (!e) return false;
  // A NULL ext asks whether there is an extension at all; a final dot with nothing after it counts
  // as one.
  if (!ext) return true;
  return gen_strequal(e, skip_dot(ext));
}

bool gen_file_has_ext2(const char *path, const char *ext) { return gen_file_has_ext(path, ext); }

char *gen_path_change_ext(const char *path, const char *ext) {
  ext = skip_dot(ext);
  if (!path) return gen_strdup(ext);
  const char *base = gen_basename(path);
  const char *dot = std::strrchr(base, '.');
  // Cuts at the last dot of the base name, so dots in directories are left alone and "libx.so.1"
  // with "sym" becomes "libx.so.sym". A NULL ext drops the dot too; an empty one keeps it.
  size_t keep = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  char *stem = gen_strndup(path, static_cast<int64_t>(keep));
  if (!ext) return stem;
  char *r = gen_strcat3(stem, ".", ext);
  gen_free_hook(stem);
  return r;
}

char *gen_basename_change_ext(const char *path, const char *ext) {
  return gen_path_change_ext(gen_basename(path), ext);
}

char *gen_path_add_ext(const char *path, const char *ext) {
  ext = skip_dot(ext);
  if (!path) return gen_strdup(ext);
  if (!ext) return gen_strdup(path);
  return gen_strcat3(path, ".", ext);
}

int32_t gen_stem_length(const char *s) {
  if (!s) return 0;
  // Searches all of s, so callers pass a base name; a dot in a directory name would be found as
  // well. ".sym" has a stem of length 0.
  const char *dot = std::strrchr(s, '.');
  return static_cast<int32_t>(dot ? dot - s : static_cast<long>(std::strlen(s)));
}

bool gen_same_stem(const char *a, const char *b) {
  if (!a || !b) return false;
  const char *ba = gen_basename(a), *bb = gen_basename(b);
  int32_t la = gen_stem_length(ba), lb = gen_stem_length(bb);
  // Equal lengths are checked first, which keeps memcmp inside both names. Letter case counts in
  // both forms.
  return la == lb && std::memcmp(ba, bb, static_cast<size_t>(la)) == 0;
}

char *gen_path_make_name(const char *dir, const char *path, const char *suffix, const char *ext) {
  if (!path) return gen_path_join(dir, ext);
  const char *base = gen_basename(path);
  int32_t stem_len = gen_stem_length(base);
  ext = skip_dot(ext);
  size_t dl = (dir && dir[0]) ? std::strlen(dir) + 1 : 0;
  size_t sl = suffix ? std::strlen(suffix) : 0;
  size_t el = ext ? std::strlen(ext) + 1 : 0;
  // dl includes the separator and el the dot. For "out", "src/main.c", "_1" and ".o" that is 4 + 4
  // + 2 + 2 + 1 = 13 bytes, holding "out/main_1.o" and its terminator.
  char *r = static_cast<char *>(gen_calloc_hook(dl + static_cast<size_t>(stem_len) + sl + el + 1, 1));
  char *w = r;
  if (dl) {
    std::memcpy(w, dir, dl - 1);
    w += dl - 1;
    *w++ = g_sep;
  }
  std::memcpy(w, base, static_cast<size_t>(stem_len));
  w += stem_len;
  if (sl) {
    std::memcpy(w, suffix, sl);
    w += sl;
  }
  if (ext) {
    *w++ = '.';
    std::memcpy(w, ext, el - 1);
  }
  // A dir that already ends in a separator has received a second one above; this folds the pair.
  if (dir) gen_path_normalize(r);
  return r;
}

char *gen_symbol_file_name(const char *path) {
  return gen_path_change_ext(path, skip_dot(gen_getenv("TARVOSYM", ".sym")));
}
