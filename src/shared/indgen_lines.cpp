/*
 * Reads text and binary files through stdio streams or raw descriptors, and hands back lines,
 * words, whole contents or copies. The stream readers collect characters in a caller's (pointer,
 * size) pair, which grow() enlarges, so one pair can serve a whole loop of calls. The functions
 * that take a path open and close the file themselves; several of them build on the stream readers
 * or on gen_read_file_n and return heap memory that the caller frees. The two format probes read a
 * few bytes and put the stream back where it was, so they can run before the real reader.
 */
#include "shared/indgen_lines.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>

#include "platform/plat.h"
#include "shared/gen_viewpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_file.h"
#include "shared/indgen_chars.h"

namespace {

// Enlarges a caller's buffer; false when the new size would not fit the
// pair's 32-bit size (a line of 2 GiB or more), the buffer left as it was.
bool grow(char **buffer, int32_t *size, int64_t new_size) {
  if (new_size > INT32_MAX) return false;
  char *p = static_cast<char *>(gen_realloc_hook(*buffer, new_size));
  // Only the added tail is cleared. The comparison with the old size also keeps the subtraction
  // from going negative and becoming a huge size_t.
  if (new_size > *size) std::memset(p + *size, 0, static_cast<size_t>(new_size - *size));
  *buffer = p;
  *size = static_cast<int32_t>(new_size);
  return true;
}

}  // namespace

// ---- Stream readers ---------------------------------------------------------------

char *gen_getline(FILE *stream, char **buffer, int32_t *size) {
  // Returns the line without its end, or NULL at the end of the stream or on failure. The text
  // lives in *buffer and is overwritten by the next call with the same pair.
  if (!stream || !buffer || !size) return nullptr;
  int32_t len = 0;
  int last;
  for (;;) {
    int c = std::getc(stream);
    if (c == EOF || c == '\n') {
      last = c;
      break;
    }
    // CR LF counts as one line end. After a lone CR the character read ahead belongs to the next
    // line, so it is pushed back.
    if (c == '\r') {
      int d = std::getc(stream);
      last = d;
      if (d != '\n' && d != EOF && std::ungetc(d, stream) == EOF) return nullptr;
      break;
    }
    // Keeps room for this character and the final NUL. The size goes 248, 504, 1016 and so on;
    // with 248 bytes, 247 characters fit before the next growth.
    if (*size - len <= 1 && !grow(buffer, size, *size == 0 ? 248 : int64_t{*size} * 2 + 8)) {
      errno = EOVERFLOW;
      return nullptr;
    }
    (*buffer)[len++] = static_cast<char>(c);
  }
  if (len == 0 && last == EOF) return nullptr;
  // A blank line read with a fresh (NULL, 0) pair has stored no character, so there is no buffer
  // yet to hold the NUL.
  if (!*buffer) grow(buffer, size, int64_t{*size} + 248);
  (*buffer)[len] = '\0';
  return *buffer;
}

// The result may point past the start of *buffer, since leading blanks are skipped and not moved
// away. Free *buffer, not the returned pointer.
char *gen_getline_trimmed(FILE *stream, char **buffer, int32_t *size, bool skip_empty, bool strip_comments) {
  for (;;) {
    char *line = gen_getline(stream, buffer, size);
    if (!line) return nullptr;
    while (*line == ' ' || *line == '\t') ++line;
    // The cut comes before the trailing trim, so "a b  # note" ends as "a b". A line holding just
    // a comment becomes empty and is then subject to skip_empty.
    if (strip_comments) {
      if (char *hash = std::strchr(line, '#')) *hash = '\0';
    }
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) line[--n] = '\0';
    if (skip_empty && n == 0) continue;
    return line;
  }
}

// Skips white space, newlines included, then collects up to the next white space or the end of the
// stream. The character that ends the word is consumed and not pushed back, so a caller cannot
// tell whether the word was the last on its line.
char *gen_getword(FILE *stream, char **buffer, int32_t *size) {
  if (!stream || !buffer || !size) return nullptr;
  int c;
  do c = std::getc(stream);
  while (c != EOF && gen_isspace(c));
  if (c == EOF) return nullptr;
  int32_t len = 0;
  while (c != EOF && !gen_isspace(c)) {
    // Two bytes are needed, one for the character and one for the NUL written after the loop. The
    // loop runs at least once, so *buffer is allocated by then.
    if (int64_t{len} + 2 > *size && !grow(buffer, size, int64_t{*size} + 250)) {
      errno = EOVERFLOW;
      return nullptr;
    }
    (*buffer)[len++] = static_cast<char>(c);
    c = std::getc(stream);
  }
  (*buffer)[len] = '\0';
  return *buffer;
}

char *gen_fgets_alloc(FILE *stream) {
  if (!stream) return nullptr;
  int64_t cap = 2048, pos = 0;
  char *buf = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(cap)));
  for (;;) {
    // A marker to detect a full buffer: fgets puts its last possible character at cap - 2 and the
    // NUL at cap - 1. If this byte is still NUL, or is the newline, the line is complete.
    buf[cap - 2] = '\0';
    if (!std::fgets(buf + pos, static_cast<int>(cap - pos), stream)) break;
    if (buf[cap - 2] == '\0' || buf[cap - 2] == '\n') break;
    // Continues on top of the NUL that fgets wrote. With cap 2048 the first read leaves its NUL at
    // index 2047; the next one starts there with 2049 bytes free.
    pos = cap - 1;
    cap *= 2;
    buf = static_cast<char *>(gen_realloc_hook(buf, cap));
  }
  return buf;
}

// Returns 1 for a file that is no archive, 2 to 5 for a match in kMagic order, 6 for a header with
// carriage returns added, and 0 when the first four bytes fit an archive but the whole magic does
// not. For example, "!<arch>" followed by a space gives 0.
int gen_archive_kind(FILE *stream, const char *name) {
  if (!stream) return 1;
  static const char *const kMagic[4] = {"!<arch>\n", "<aiaff>\n", "!<elfa>\n", "!<arch64>\n"};
  static const char *const kDamaged[4] = {"!<arch>\r\n", "!<elfa>\r\n", "<aiaff>\r\n", "!<arch64>\r\n"};
  int64_t pos = gen_ftell64(stream);
  char head[12] = {0};
  // Eleven bytes cover the longest entry, "!<arch64>\r\n"; the twelfth place in head is for the
  // NUL.
  size_t n = std::fread(head, 1, 11, stream);
  head[n] = '\0';
  int kind = 1;
  bool near = false;
  for (const char *m : kMagic)
    if (n >= 4 && std::memcmp(head, m, 4) == 0) near = true;
  if (near) {
    kind = 0;
    for (int i = 0; i < 4 && kind == 0; ++i)
      if (std::strncmp(head, kMagic[i], std::strlen(kMagic[i])) == 0) kind = i + 2;
    for (int i = 0; i < 4 && kind == 0; ++i)
      if (std::strncmp(head, kDamaged[i], std::strlen(kDamaged[i])) == 0) {
        kind = 6;
        gen_error(
            "archive file '%s' has had carriage-returns (\\r)\n\tinserted before new-lines (\\n) and is "
            "unusable.\n\tNOTE: This can be caused by some Windows archive managers, which\n\tcan corrupt "
            "binary files unless automatic CR/LF conversion is\n\texplicitly disabled.\n",
            name ? name : "<unknown>");
      }
  }
  // A file shorter than the probe has set the end-of-file flag, which must not reach the caller
  // along with the restored position.
  std::clearerr(stream);
  gen_fseek64(stream, pos, SEEK_SET);
  return kind;
}

bool gen_is_elf_file(FILE *stream) {
  if (!stream) return false;
  int64_t pos = gen_ftell64(stream);
  unsigned char m[4] = {0};
  size_t n = std::fread(m, 1, 4, stream);
  std::clearerr(stream);
  gen_fseek64(stream, pos, SEEK_SET);
  return n == 4 && m[0] == 0x7F && m[1] == 'E' && m[2] == 'L' && m[3] == 'F';
}

// ---- Named files -------------------------------------------------------------------

int32_t gen_count_lines(const char *path) {
  FILE *f = V_fopen(path, "rt");
  if (!f) return 0;
  int32_t lines = 0;
  int c, last = EOF;
  while ((c = std::getc(f)) != EOF) {
    if (c == '\n') ++lines;
    last = c;
  }
  // Text after the last newline counts as a line too: "a\nb" gives 2, while an empty file gives 0.
  if (last != EOF && last != '\n') ++lines;
  gen_fclose(f);
  return lines;
}

// Makes one read and returns its byte count, which may be below count, or a negative value when
// the open or the read fails. No NUL is added.
int64_t gen_read_file_n(const char *path, void *buffer, int64_t count) {
  int fd = V_open(path, O_RDONLY, 0);
  if (fd < 0) return fd;
  int64_t n = gen_read(fd, buffer, static_cast<uint64_t>(count < 0 ? 0 : count));
  // Closing may change errno, so the value left by the read is kept for the caller.
  int e = errno;
  plat::sys().close(fd);
  errno = e;
  return n;
}

namespace {
char *read_whole(const char *path) {
  int32_t size = gen_file_size(path);
  char *buf = nullptr;
  if (size >= 0) {
    int fd = V_open(path, O_RDONLY, 0);
    if (fd >= 0) {
      buf = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size) + 1, 1));
      // An empty file is an empty text; only a file that cannot be read is
      // the end of the process.
      int64_t n = size > 0 ? gen_read(fd, buf, static_cast<uint64_t>(size)) : 0;
      // Reading nothing from a file whose size is above zero is handled as a failure, not as an
      // empty text.
      if (n < 0 || (n == 0 && size > 0)) {
        gen_free_hook(buf);
        buf = nullptr;
      } else {
        buf[n] = '\0';
      }
      plat::sys().close(fd);
    }
  }
  if (!buf) gen_fatal(1, "Cannot open file '%s'\n", path ? path : "(null)");
  return buf;
}
}  // namespace

// No text translation on this platform: both read the bytes as they are.
char *gen_read_file(const char *path) { return read_whole(path); }
char *gen_read_text_file(const char *path) { return read_whole(path); }

// Unlike gen_read_file, this reports failure with -1 and does not end the process. The outputs are
// cleared first, so after a failure they hold NULL and 0. The extra zeroed byte leaves the
// contents NUL-terminated; length does not count it.
int gen_load_file(const char *path, char **buffer, int64_t *length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  int32_t size = gen_file_size(path);
  if (size < 0) return -1;
  char *buf = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size) + 1, 1));
  int64_t n = gen_read_file_n(path, buf, size);
  if (n < 0) {
    gen_free_hook(buf);
    return -1;
  }
  // The length is what was read: a file that shrank since its size was taken
  // must not be reported with bytes it no longer has.
  if (buffer) *buffer = buf;
  else gen_free_hook(buf);
  if (length) *length = n;
  return 0;
}

char *gen_read_first_line(const char *path) {
  FILE *f = V_fopen(path, "rt");
  if (!f) return nullptr;
  char *buf = nullptr;
  int32_t size = 0;
  char *line = gen_getline(f, &buf, &size);
  gen_fclose(f);
  // gen_getline may have allocated the buffer before giving up, so it is freed here as well.
  if (!line) {
    gen_free_hook(buf);
    return nullptr;
  }
  return buf;
}

// The default replaces a file that cannot be opened or has no line. An empty first line is a
// result of its own and comes back as "".
char *gen_read_first_line_in(const char *dir, const char *sub, const char *name, const char *dflt) {
  char *path;
  if (sub && name) path = gen_path_join3(dir, sub, name);
  else if (sub) path = gen_path_join(dir, sub);
  else if (name) path = gen_path_join(dir, name);
  else path = gen_strdup(dir);
  char *line = path ? gen_read_first_line(path) : nullptr;
  gen_free_hook(path);
  return line ? line : gen_strdup(dflt);
}

// Works in two passes, one to count the words and one to copy them, so the array is allocated
// once. Text of nothing but white space gives an array with no words, whereas NULL or empty text
// gives NULL.
char **gen_split_words(const char *text, int32_t *count) {
  if (count) *count = 0;
  if (!text || !text[0]) return nullptr;
  auto white = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  int32_t n = 0;
  for (const char *p = text; *p;) {
    while (*p && white(*p)) ++p;
    if (!*p) break;
    ++n;
    while (*p && !white(*p)) ++p;
  }
  if (count) *count = n;
  // The zeroed spare entries end the array with NULL, which is what gen_free_array relies on when
  // its count is negative.
  char **words = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(n) + 2, sizeof(char *)));
  int32_t i = 0;
  for (const char *p = text; *p;) {
    while (*p && white(*p)) ++p;
    if (!*p) break;
    const char *start = p;
    while (*p && !white(*p)) ++p;
    words[i++] = *p ? gen_strndup(start, p - start) : gen_strdup(start);
  }
  return words;
}

char **gen_read_words(const char *path, int32_t *count) {
  if (count) *count = 0;
  if (!path) return nullptr;
  int32_t size = gen_file_size(path);
  if (size < 0) return nullptr;
  char *text = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(size) + 3, 1));
  // The buffer was zeroed and is larger than the file, so the text is terminated even if the read
  // came up short. A NUL byte inside the file ends the word list there.
  if (gen_read_file_n(path, text, size) < 0) {
    gen_free_hook(text);
    return nullptr;
  }
  char **words = gen_split_words(text, count);
  gen_free_hook(text);
  return words;
}

void gen_free_array(char **array, int32_t count) {
  if (!array) return;
  if (count < 0) {
    for (char **p = array; *p; ++p) gen_free_hook(*p);
  } else {
    for (int32_t i = 0; i < count; ++i) gen_free_hook(array[i]);
  }
  gen_free_hook(array);
}

int gen_fprintf_file(const char *path, const char *format, ...) {
  FILE *f = V_fopen(path, "at");
  if (!f) return -1;
  va_list ap;
  va_start(ap, format);
  gen_vfprintf(f, format, ap);
  va_end(ap);
  gen_fclose(f);
  return 0;
}

namespace {
int copy_to_stream(const char *path, FILE *out) {
  int fd = V_open(path, O_RDONLY, 0);
  if (fd < 0) return -1;
  char buf[8192];
  for (;;) {
    int64_t n = gen_read(fd, buf, sizeof buf);
    // A read interrupted by a signal before it delivered data is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A failed read is a failed copy, not the end of the file.
      int rc = n < 0 ? -1 : 0;
      std::fflush(out);
      plat::sys().close(fd);
      return rc;
    }
    if (std::fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      plat::sys().close(fd);
      return -1;
    }
  }
}
}  // namespace

int gen_copy_file_to_stream(const char *path, FILE *stream) { return copy_to_stream(path, stream); }
int gen_copy_text_file_to_stream(const char *path, FILE *stream) { return copy_to_stream(path, stream); }

// Copies count bytes, or up to the end of the input when count is negative. Returns -1 if the
// input ends before count bytes and -2 if a write falls short.
int gen_copy_stream(FILE *in, FILE *out, int64_t count) {
  // Taken now because the loop counts down to zero. For 1025 bytes the loop copies 1024 and then
  // 1, and the pad byte is read afterwards.
  const bool odd = count > 0 && (count & 1);
  char buf[1024];
  while (count != 0) {
    size_t want = (count < 0 || count > 1024) ? 1024 : static_cast<size_t>(count);
    size_t n = std::fread(buf, 1, want, in);
    if (n == 0) {
      if (count < 0) break;
      return -1;
    }
    if (std::fwrite(buf, 1, n, out) != n) return -2;
    if (count > 0) count -= static_cast<int64_t>(n);
  }
  // Archive members are padded to an even length: the pad byte is skipped.
  if (odd) std::getc(in);
  return 0;
}
