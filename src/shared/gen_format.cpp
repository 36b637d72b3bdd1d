// Placeholder engine over vsnprintf until the real one lands.
#include "shared/gen_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"

int gen_format_core(void *user, gen_format_out_fn out, const char *format, va_list *cursor,
                    int *error_code) {
  if (error_code) *error_code = 0;
  if (!format) format = "(null)";
  va_list ap;
  va_copy(ap, *cursor);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n < 0) return -1;
  char *tmp = static_cast<char *>(std::malloc(n + 1));
  std::vsnprintf(tmp, n + 1, format, *cursor);
  if (out)
    for (int i = 0; i < n; ++i) out(static_cast<unsigned char>(tmp[i]), user);
  std::free(tmp);
  return n;
}

int gen_vformat(void *user, gen_format_out_fn out, const char *format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int n = gen_format_core(user, out, format, &ap, nullptr);
  va_end(ap);
  return n;
}

int gen_vsnprintf_ex(char *buf, size_t size, const char *format, va_list *cursor,
                     gen_format_err_fn) {
  return std::vsnprintf(buf, size, format ? format : "(null)", *cursor);
}

int gen_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int n = gen_vsnprintf_ex(buf, size, format, &ap, nullptr);
  va_end(ap);
  return n;
}

int gen_snprintf(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

bool gen_format_to(void *dest, const char *facility, gen_format_out_fn out, const char *format,
                   va_list args) {
  if (format && dest) {
    gen_vformat(dest, out, format, args);
    return true;
  }
  gen_error(format ? "[%s]: buf was NULL (illegal)." : "[%s]: Format was NULL (illegal).",
            facility);
  return false;
}

char *gen_vasprintf(const char *format, va_list args) {
  if (!format) {
    gen_error("[%s]: Format was NULL (illegal).", "gen_asprintf");
    return nullptr;
  }
  va_list ap;
  va_copy(ap, args);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  char *p = static_cast<char *>(gen_calloc_hook(1, n + 1));
  va_copy(ap, args);
  std::vsnprintf(p, n + 1, format, ap);
  va_end(ap);
  return p;
}

char *gen_asprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *p = gen_vasprintf(format, ap);
  va_end(ap);
  return p;
}
