/*
 * Formats messages, writes them to standard error and hands a text copy of each one to
 * OSKEL_LogString. The level functions such as gen_error pass a code and their arguments through
 * gen_message_hook, which starts out as gen_message_handler. gen_eprintf takes the separate
 * gen_print_hook instead, whose default neither counts nor logs. The formatting is done by
 * gen_vformat, which either feeds a stream character by character or only measures the text before
 * an allocation.
 */
#include "shared/genout.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shared/indgen.h"
#include "shared/oskel.h"

gen_message_fn gen_message_hook = gen_message_handler;
// Keeps pointing at the built-in handler when gen_message_hook is replaced, so a replacement can
// still pass messages on to it.
gen_message_fn const gen_default_message_hook = gen_message_handler;
gen_print_fn gen_print_hook = gen_default_print;
uint32_t gen_error_count[7] = {};
uint32_t gen_error_total = 0;

namespace {

const char *const prefixes[7] = {"", "disaster", "fatal", "error", "warning", "info", ""};

constexpr int kLineCopySize = 4096;

// The event copy of one message. Kept on the stack of each call, so that a
// message raised while another is being written (from a host's logging
// callback) cannot overwrite it.
struct LineCopy {
  char text[kLineCopySize];
  int len;
  // Cuts what does not fit and keeps the text terminated: with len at 4090 there is room for 5
  // more characters, so a 10-character string loses its last 5.
  void append(const char *s) {
    size_t n = std::strlen(s);
    size_t room = static_cast<size_t>(kLineCopySize - 1 - len);
    if (n > room) n = room;
    std::memcpy(text + len, s, n);
    len += static_cast<int>(n);
    text[len] = '\0';
  }
};
struct StreamSink {
  FILE *stream;
  int accepted;
};
// Characters the stream refuses are not counted, so gen_vfprintf returns how many were accepted,
// not the formatted length.
void put_counted(int ch, void *user) {
  auto *s = static_cast<StreamSink *>(user);
  if (std::fputc(ch, s->stream) != EOF) ++s->accepted;
}

}  // namespace

int gen_vfprintf(FILE *stream, const char *format, va_list args) {
  if (!stream || !format) return -1;
  StreamSink sink{stream, 0};
  gen_vformat(&sink, put_counted, format, args);
  return sink.accepted;
}

int gen_fprintf(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}

void gen_message_handler(uint32_t code, const char *format, va_list args) {
  // Taken first, because the output calls below may change errno before its text is looked up.
  const int saved_errno = errno;
  LineCopy line;
  line.len = 0;
  line.text[0] = '\0';
  bool want_errtext = false;
  // Code 102 becomes level 2 with the error text wanted; 100 itself is not split and falls outside
  // the known levels.
  if (code > 100) {
    want_errtext = true;
    code -= 100;
  }
  const char *level = nullptr;
  if (code <= 6) {
    level = prefixes[code][0] ? prefixes[code] : nullptr;
    ++gen_error_count[code];
    // Codes 0 to 3 add to the total; warnings, infos and plain messages only reach their own
    // counter.
    if (code <= 3) ++gen_error_total;
  }
  std::fflush(stdout);

  const char *prog = gen_get_program_name();
  if (prog && prog[0] && code != 6) {
    gen_fprintf(stderr, "%s: ", prog);
    line.append(prog);
    line.append(": ");
  }
  const char *event = "DOMESSAGE Unknown Code";
  if (level) {
    gen_fprintf(stderr, "%s: ", level);
    line.append(level);
    line.append(": ");
    event = level;
  }
  if (format) {
    gen_vfprintf(stderr, format, args);
    // After "ld: error: " (11 characters) the room is 4096 - 1 - 11 = 4084. The length is then
    // measured from the stored text, so a cut message cannot push len past the buffer.
    int room = kLineCopySize - 1 - line.len;
    gen_vsnprintf(line.text + line.len, static_cast<size_t>(room), format, args);
    line.len += static_cast<int>(std::strlen(line.text + line.len));
  }
  // With errno at 0 there is no text to add, and the message ends like an ordinary one, gaining a
  // newline only if its format lacks one.
  if (want_errtext && saved_errno != 0) {
    const char *etext = std::strerror(saved_errno);
    gen_fprintf(stderr, ": %s\n", etext);
    line.append(": ");
    line.append(etext);
    errno = 0;
  } else if (format) {
    size_t flen = std::strlen(format);
    if (flen == 0 || format[flen - 1] != '\n') std::fputc('\n', stderr);
  }
  std::fflush(stderr);
  OSKEL_LogString(event, line.text);
}

#define GEN_LEVEL_ENTRY(fn, code)              \
  void fn(const char *format, ...) {           \
    va_list ap;                                \
    va_start(ap, format);                      \
    gen_message_hook(code, format, ap);        \
    va_end(ap);                                \
  }
GEN_LEVEL_ENTRY(gen_error, 3u)
GEN_LEVEL_ENTRY(gen_warning, 4u)
GEN_LEVEL_ENTRY(gen_info, 5u)
GEN_LEVEL_ENTRY(gen_print, 6u)
GEN_LEVEL_ENTRY(gen_perror, 102u)
#undef GEN_LEVEL_ENTRY

void gen_default_print(const char *format, va_list args) {
  gen_vfprintf(stderr, format, args);
  std::fflush(stderr);
}

void gen_eprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_print_hook(format, ap);
  va_end(ap);
}

char *gen_vsprintf_alloc(const char *format, va_list args) {
  // Without a sink the call only yields the length; a negative result is treated as an empty text.
  int n = gen_vformat(nullptr, nullptr, format, args);
  if (n < 0) n = 0;
  // Through the allocation hooks, so that the caller's release through
  // gen_free_hook matches even when the hooks are replaced.
  char *p = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(n) + 1));
  gen_vsnprintf(p, static_cast<size_t>(n) + 1, format, args);
  return p;
}

char *gen_sprintf_alloc(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *p = gen_vsprintf_alloc(format, ap);
  va_end(ap);
  return p;
}

// The longest decimal, -9223372036854775808, has 20 characters and with its terminator fills the
// 21 bytes exactly.
char *gen_str64(char *buffer, uint64_t value, char letter) {
  if (!buffer) gen_fatal(1, "gen_str64(): Buffer to fill is NULL");
  if (letter == 'x')
    gen_snprintf(buffer, 21, "%I64x", value);
  else if (letter == 'd')
    gen_snprintf(buffer, 21, "%I64d", static_cast<int64_t>(value));
  else
    gen_fatal(1, "gen_str64(): Unrecognized format character");
  return buffer;
}
