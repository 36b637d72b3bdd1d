/*
 * Makes names for temporary files and directories. A generated file name consists of a directory,
 * "vx_", the process id and a counter in base 32, and a suffix; gen_make_temp_name moves the
 * counter on until the requested names are reserved by creating the files. The other file-name
 * helpers end there, and those that go through gen_temp_names let gen_tempdir_hook choose the
 * directory first. Directory names carry a hexadecimal id and a two-character ending instead, and
 * only gen_make_temp_dir creates what it names. The chosen directory, the counter and the id
 * override are kept for the whole process.
 */
#include "shared/indgensys_temp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>

#include "platform/plat.h"
#include "shared/gen_format.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_file.h"

gen_tempdir_fn gen_tempdir_hook = gen_tempdir;

namespace {

// Twenty bits, so the counter needs at most four base-32 digits.
constexpr int32_t kCounterLimit = 0xFFFFF;
const char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
const char kTemplate[] = "vx_XXXXXXXxxxx.yyy";

char *g_tempdir = nullptr;       // the directory chosen last (owned copy)
int32_t g_counter = 0;           // takes the next value for every generated name
const char *g_alt_dir = nullptr; // second directory during gen_temp_name_free_in_both
int32_t g_pid_override = 0;

// An override of 0 means none, so gen_temp_set_process_id(0) brings back the real id.
int32_t process_id() { return g_pid_override ? g_pid_override : static_cast<int32_t>(plat::processId()); }

// The name already ends in a dot, so "tmp" and ".tmp" give the same result. A null suffix becomes
// an empty one.
const char *skip_dot(const char *s) { return (s && s[0] == '.') ? s + 1 : (s ? s : ""); }

const char *cache(const char *value) {
  // The copy is made before the old text is freed because value may be that very text, as when a
  // result of gen_tempdir is passed back as the fallback. Pointers returned earlier become invalid
  // here.
  char *copy = gen_strdup(value);
  gen_free_hook(g_tempdir);
  g_tempdir = copy;
  return g_tempdir;
}

// A name buffer: dir joined with base, with room behind the base name for
// the counter digits, '.' and the terminator whatever the base's length.
struct NameBuf {
  char *text = nullptr;
  char *write = nullptr;  // where the generated part goes
  void make(const char *dir, const char *base, size_t skip) {
    char *joined = gen_path_join(dir, base);
    size_t n = std::strlen(joined);
    text = static_cast<char *>(gen_calloc_hook(n + 16, 1));
    std::memcpy(text, joined, n);
    gen_free_hook(joined);
    write = const_cast<char *>(gen_basename(text)) + skip;
  }
};

// Reserves path: taken when it exists (through the view path) or when its
// exclusive creation finds it there. Other creation failures (a missing
// directory) leave the name free, as the existence test alone would.
bool reserve(const char *path) {
  if (gen_file_exists(path)) return false;
  int fd = gen_open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    plat::sys().close(fd);
    return true;
  }
  return errno != EEXIST;
}

// Fills out with name followed by sfx; false when it would not fit.
bool fill(char *out, const char *name, const char *sfx) {
  size_t a = std::strlen(name), b = std::strlen(sfx);
  // The limit includes the terminator. Buffers supplied by callers must hold kGenTempNameMax
  // bytes, since only that size is checked.
  if (a + b + 1 > static_cast<size_t>(kGenTempNameMax)) return false;
  std::memcpy(out, name, a);
  std::memcpy(out + a, sfx, b + 1);
  return true;
}

}  // namespace

void gen_temp_set_process_id(int32_t pid) { g_pid_override = pid; }

const char *gen_tempdir(const char *fallback) {
  // The remembered directory serves only calls without a fallback. With one, the search runs
  // again, and a usable environment variable still wins over the fallback.
  if (g_tempdir && !fallback) return g_tempdir;
  for (const char *var : {"TMPDIR", "TMP", "TEMP"}) {
    const char *v = gen_getenv(var, nullptr);
    if (v && V_access(v, 4) == 0) return cache(v);
  }
  if (fallback && V_access(fallback, 4) == 0) return cache(fallback);
  return cache(gen_plain_access("/tmp", 0) == 0 ? "/tmp" : ".");
}

char *gen_make_temp_name(const char *dir, char *out1, const char *sfx1, char *out2, const char *sfx2, char *out3,
                         const char *sfx3) {
  sfx1 = skip_dot(sfx1);
  sfx2 = skip_dot(sfx2);
  sfx3 = skip_dot(sfx3);
  NameBuf n1, n2;
  bool generate = true;
  const char *builder = gen_getenv("BUILDER_TEMPORARY_NAME", nullptr);
  if (builder) {
    size_t bl = std::strlen(builder);
    char *base = builder[bl - 1] == '.' ? gen_strdup(builder) : gen_strcat2(builder, ".");
    n1.make(dir, base, 0);
    if (g_alt_dir) n2.make(g_alt_dir, base, 0);
    gen_free_hook(base);
    generate = false;  // the first try is the fixed name itself
  } else {
    n1.make(dir, kTemplate, 3);
    if (g_alt_dir) n2.make(g_alt_dir, kTemplate, 3);
    const int32_t pid = process_id();
    for (int k = 0; k < 7; ++k) {
      // Seven digits of five bits, highest first, always at full width so that the counter digits
      // start at a fixed place. Process id 1234 gives 000016i.
      char d = kDigits[(pid >> (30 - 5 * k)) & 31];
      *n1.write++ = d;
      if (n2.text) *n2.write++ = d;
    }
  }
  // Without a second directory both buffers are the same memory, so digits are written once and
  // the text is freed once.
  if (!n2.text) n2 = n1;
  const bool shared = n2.text == n1.text;

  char *result = nullptr;
  // Names that were not asked for count as settled from the start. The first is always produced,
  // in a new buffer if out1 is null, which then belongs to the caller.
  bool settled1 = false, settled2 = out2 == nullptr, settled3 = out3 == nullptr;
  bool allocated = false;
  int32_t attempts = 0;
  for (;;) {
    if (generate) {
      if (++attempts > kCounterLimit) break;
      if (++g_counter > kCounterLimit) g_counter = 1;
      char digits[6];
      int nd = 0;
      // Leading zeros are skipped, but the last digit is always written. Counter 40 gives "18",
      // and the largest value gives four digits, which with the dot and the terminator fill digits
      // exactly.
      for (int shift = 15; shift >= 0; shift -= 5) {
        int d = (g_counter >> shift) & 31;
        if (d || nd || shift == 0) digits[nd++] = kDigits[d];
      }
      digits[nd++] = '.';
      digits[nd] = '\0';
      std::memcpy(n1.write, digits, static_cast<size_t>(nd) + 1);
      if (!shared) std::memcpy(n2.write, digits, static_cast<size_t>(nd) + 1);
    }
    generate = true;
    bool again = false;
    if (!settled1) {
      if (!out1) {
        out1 = static_cast<char *>(gen_calloc_hook(kGenTempNameMax, 1));
        allocated = true;
      }
      // A name that does not fit ends the search instead of trying another counter value.
      if (!fill(out1, n1.text, sfx1)) break;
      if (!reserve(out1)) again = true;
      else settled1 = true;
    }
    if (!again && !settled2) {
      if (!fill(out2, n2.text, sfx2)) break;
      if (!reserve(out2)) again = true;
      else settled2 = true;
    }
    if (!again && !settled3) {
      if (!fill(out3, n1.text, sfx3)) break;
      if (!reserve(out3)) again = true;
      else settled3 = true;
    }
    if (!again) break;
  }
  if (settled1) {
    result = out1;
  } else if (allocated) {
    gen_free_hook(out1);
  }
  gen_free_hook(n1.text);
  if (!shared) gen_free_hook(n2.text);
  g_alt_dir = nullptr;
  return result;
}

// With the default hook, dir is merely the fallback: a readable directory from the environment is
// preferred to it.
char *gen_temp_names(const char *dir, char *out1, const char *sfx1, char *out2, const char *sfx2, char *out3,
                     const char *sfx3) {
  return gen_make_temp_name(gen_tempdir_hook(dir), out1, sfx1, out2, sfx2, out3, sfx3);
}

char *gen_temp_name(const char *dir, char *out, const char *sfx) {
  return gen_temp_names(dir, out, sfx, nullptr, nullptr, nullptr, nullptr);
}

char *gen_temp_name_free_in_both(const char *dir, char *out, const char *sfx, const char *second, const char *sfx2) {
  char *scratch = static_cast<char *>(gen_calloc_hook(kGenTempNameMax, 1));
  // gen_temp_names has no parameter for a second directory, so it travels in this variable, which
  // is cleared afterwards to keep later calls from using it.
  g_alt_dir = second;
  char *r = gen_temp_names(dir, out, sfx, scratch, sfx2, nullptr, nullptr);
  g_alt_dir = nullptr;
  gen_free_hook(scratch);
  return r;
}

char *gen_temp_file_name(const char *path, const char *sfx) {
  if (!path) return gen_temp_names(nullptr, nullptr, sfx, nullptr, nullptr, nullptr, nullptr);
  char *dir = gen_dirname(path);
  // Bypasses gen_tempdir_hook so that the file lands in the directory of path itself.
  char *r = gen_make_temp_name(dir, nullptr, sfx, nullptr, nullptr, nullptr, nullptr);
  gen_free_hook(dir);
  return r;
}

namespace {
// Steps one ending character: a..z, then 0..9; false after '9'.
bool step(char &c) {
  if (c >= 'a' && c < 'z') ++c;
  else if (c == 'z') c = '0';
  else if (c >= '0' && c < '9') ++c;
  else return false;
  return true;
}

char *dir_name_from(const char *fallback, char *start) {
  char base[16];
  // Only the low 16 bits of the id are used: 1234 gives "vx04D2aa". The last two characters are
  // the ending that the search below changes.
  gen_snprintf(base, sizeof base, "vx%04Xaa", static_cast<unsigned>(process_id() & 0xFFFF));
  char *path = gen_path_join(gen_tempdir_hook(fallback), base);
  char *last = path + std::strlen(path) - 1;
  if (start) {  // continue after a name taken since it was tested
    last[-1] = start[0];
    last[0] = start[1];
    // Steps past the taken ending before testing anything. The last character moves first and
    // carries into the one before it, so "a9" is followed by "ba"; null is returned once "99" has
    // been passed.
    if (!step(last[0])) {
      last[0] = 'a';
      if (!step(last[-1])) {
        gen_free_hook(path);
        return nullptr;
      }
    }
  }
  gen_stat_record st;
  // A successful stat means the name is taken. Nothing is created here, so the name can still be
  // taken before the caller uses it.
  while (gen_stat(path, &st) == 0) {
    if (!step(last[0])) {
      last[0] = 'a';
      if (!step(last[-1])) {
        gen_free_hook(path);
        return nullptr;
      }
    }
  }
  return path;
}
}  // namespace

char *gen_temp_dir_name(const char *fallback) { return dir_name_from(fallback, nullptr); }

char *gen_make_temp_dir(const char *fallback, int mode) {
  char *path = dir_name_from(fallback, nullptr);
  while (path) {
    if (gen_mkdir_raw(path, mode) == 0) return path;
    // Only an existing entry is worth another ending; any other error ends the attempt with null.
    if (errno != EEXIST) break;
    // Taken between the test and the creation: try the next ending.
    size_t n = std::strlen(path);
    char ending[2] = {path[n - 2], path[n - 1]};
    gen_free_hook(path);
    path = dir_name_from(fallback, ending);
  }
  gen_free_hook(path);
  return nullptr;
}

int gen_mkstemp(char *templ) {
  if (!templ) return -1;
  char *copy = gen_strdup(templ);
  // The platform's exclusive creation fills the trailing XXXXXX and opens
  // the file O_EXCL, mode 0600, close-on-exec.
  int fd = plat::sys().mkostemp(templ, O_CLOEXEC);
  // A failed call may have altered the template, so the caller gets its original text back.
  if (fd < 0) std::strcpy(templ, copy);
  gen_free_hook(copy);
  return fd;
}

FILE *gen_fmkstemp(char *templ, const char *mode) {
  int fd = gen_mkstemp(templ);
  if (fd < 0) return nullptr;
  char m[8];
  size_t n = 0;
  // Keeps only the characters listed below and at most seven of them, so "wt" becomes "w". If
  // nothing is left, "w+" is used.
  for (const char *p = mode ? mode : "w+"; *p && n < sizeof m - 1; ++p)
    if (std::strchr("rwa+b", *p)) m[n++] = *p;
  m[n] = '\0';
  FILE *f = ::fdopen(fd, n ? m : "w+");
  if (!f) {
    // close may change errno, and the caller should see why fdopen failed.
    int e = errno;
    plat::sys().close(fd);
    errno = e;
  }
  return f;
}
