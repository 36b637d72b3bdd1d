/*
 * Converts between the current locale's multibyte encoding and code points, and reports the locale
 * facts that scanning and number formatting need. The conversions follow whatever locale setLocale
 * last put in force, and each call uses its own shift state, so nothing carries over between
 * calls.
 */
#include "platform/plat_locale.h"

#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

static_assert(sizeof(wchar_t) == 4, "wide characters are code points on this platform");
static_assert(MB_LEN_MAX <= plat::kMbLenMax, "conversion buffers hold MB_LEN_MAX bytes");

namespace plat {

char *setLocale(int category, const char *name) { return std::setlocale(category, name); }

const char *localeDecimalPointText() {
  const struct lconv *lc = std::localeconv();
  return (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point : ".";
}

bool localeResynchronises() {
  // With one byte per character, every offset is a boundary.
  if (MB_CUR_MAX == 1) return true;
  const char *codeset = nl_langinfo(CODESET);
  return codeset && std::strcmp(codeset, "UTF-8") == 0;
}

int mbCharLength(const char *s, size_t n) {
  std::mbstate_t st{};
  const size_t r = std::mbrlen(s, n, &st);
  if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) return -1;
  // mbrlen gives 0 for a NUL character, which still occupies one byte. With n of 0 the result is
  // "incomplete", hence -1.
  return r == 0 ? 1 : static_cast<int>(r);
}

int codepointToMultibyte(uint32_t cp, char *out) {
  std::mbstate_t st{};
  const size_t r = std::wcrtomb(out, static_cast<wchar_t>(cp), &st);
  return r == static_cast<size_t>(-1) ? -1 : static_cast<int>(r);
}

int64_t decodeMultibyte(const char *text, uint32_t *out, size_t cap) {
  std::mbstate_t st{};
  size_t count = 0;
  size_t left = std::strlen(text);
  while (left > 0) {
    wchar_t wc;
    const size_t r = std::mbrtowc(&wc, text, left, &st);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) return -1;
    // Checked only when another character was decoded, so text that fills out exactly passes: with
    // cap 3, "abc" returns 3 and "abcd" returns -1 after three values were stored.
    if (count == cap) return -1;
    out[count++] = static_cast<uint32_t>(wc);
    text += r;
    left -= r;
  }
  return static_cast<int64_t>(count);
}

int64_t encodeMultibyte(const uint32_t *cps, size_t n, char *out, size_t cap) {
  std::mbstate_t st{};
  size_t used = 0;
  // Each character is converted here first because its length is unknown until then; out is
  // touched only once it fits. With used 3 and cap 5, a 3-byte character gives -1, and the earlier
  // bytes stay in out.
  char bytes[kMbLenMax];
  for (size_t i = 0; i < n; ++i) {
    const size_t r = std::wcrtomb(bytes, static_cast<wchar_t>(cps[i]), &st);
    if (r == static_cast<size_t>(-1) || used + r > cap) return -1;
    std::memcpy(out + used, bytes, r);
    used += r;
  }
  return static_cast<int64_t>(used);
}

}  // namespace plat
