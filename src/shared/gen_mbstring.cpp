#include "shared/gen_mbstring.h"

#include <cstring>

#include "platform/plat.h"
#include "platform/plat_locale.h"
#include "shared/indgen.h"

namespace {

// Longest character of the locale as last set through gen_setlocale; 8
// until then, which is more than any locale needs.
signed char g_mb_cur_max = 8;

}  // namespace

char *gen_setlocale(int category, const char *locale) {
  char *answer = plat::setLocale(category, locale);
  if (locale) g_mb_cur_max = static_cast<signed char>(answer ? plat::localeMaxCharBytes() : 8);
  return answer;
}

int gen_mb_cur_max() { return g_mb_cur_max; }

int gen_is_high_byte(int value) { return (value >> 7) & 1; }

int gen_mblen(const char *text) {
  if (!text) return -1;
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == 0) return 0;
  if (c < 0x80) return 1;
  const size_t window = 2 * static_cast<size_t>(g_mb_cur_max > 0 ? g_mb_cur_max : 1);
  const int n = plat::mbCharLength(text, strnlen(text, window));
  return n < 1 ? 1 : n;
}

const char *gen_mb_cut(const char *text, int limit, int mode, int *offset, int *count,
                       int *length) {
  if (!text) {
    if (offset) *offset = GEN_MB_NO_TEXT;
    if (count) *count = GEN_MB_NO_TEXT;
    if (length) *length = GEN_MB_NO_TEXT;
    return nullptr;
  }
  const size_t lim = limit < 0 ? 0 : static_cast<size_t>(limit);
  const int cached = g_mb_cur_max;
  // Characters before the limit need not be walked when only the cut is
  // asked for. Skipping ahead is sound only where character boundaries can be
  // found from any byte; in other multibyte encodings the scan starts at 0.
  size_t start = 0;
  if (!count && static_cast<size_t>(cached) < lim && strnlen(text, lim + 1) > lim &&
      plat::localeResynchronises())
    start = lim - static_cast<size_t>(cached);

  size_t pos = start;
  int index = 0;
  int len = 0;  // the last character measured
  bool remembered = false;
  size_t kept_start = 0;
  int kept_index = 0;
  int kept_len = 0;
  while (text[pos]) {
    len = gen_mblen(text + pos);
    if (len < 1) len = 1;
    if (mode == GEN_MB_CUT_AFTER ? pos > lim : pos + len > lim) break;
    if (mode == GEN_MB_CUT_FIT) {
      remembered = true;
      kept_start = pos;
      kept_index = index;
      kept_len = len;
    }
    pos += static_cast<size_t>(len);
    ++index;
  }
  const bool ended = text[pos] == '\0';

  size_t at = pos;
  int chars = index;
  int charlen = len;
  if (mode == GEN_MB_CUT_FIT) {
    if (ended && pos + 1 <= lim) {
      // The whole text and its NUL fit.
    } else if (remembered) {
      at = kept_start;
      chars = kept_index;
      charlen = kept_len;
    } else {
      // A scan from a later byte found no character that ends within the
      // limit: one is longer than the cached length allows.
      GEN_ASSERT(start == 0, "MB_CUR_MAX=%d too small", cached);
      at = 0;
      chars = 0;
      charlen = 0;
    }
  }
  if (offset) *offset = static_cast<int>(at);
  if (count) *count = chars;
  if (length) *length = charlen;
  return text + at;
}

#define GEN_MB_CUT_FORMS(m)                                               \
  const char *gen_mb_cut_ptr##m(const char *text, int limit) {            \
    return gen_mb_cut(text, limit, m, nullptr, nullptr, nullptr);         \
  }                                                                       \
  int gen_mb_cut_offset##m(const char *text, int limit) {                 \
    int v = GEN_MB_NO_TEXT;                                               \
    gen_mb_cut(text, limit, m, &v, nullptr, nullptr);                     \
    return v;                                                             \
  }                                                                       \
  int gen_mb_cut_count##m(const char *text, int limit) {                  \
    int v = GEN_MB_NO_TEXT;                                               \
    gen_mb_cut(text, limit, m, nullptr, &v, nullptr);                     \
    return v;                                                             \
  }                                                                       \
  int gen_mb_cut_charlen##m(const char *text, int limit) {                \
    int v = GEN_MB_NO_TEXT;                                               \
    gen_mb_cut(text, limit, m, nullptr, nullptr, &v);                     \
    return v;                                                             \
  }
GEN_MB_CUT_FORMS(0)
GEN_MB_CUT_FORMS(1)
GEN_MB_CUT_FORMS(2)
#undef GEN_MB_CUT_FORMS

size_t gen_wcslen16(const char16_t *text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

char *gen_mb_reverse(const char *text) {
  if (!text || !text[0]) return nullptr;
  // Reversed by whole characters (code points), so characters outside the
  // 16-bit range are not split into their surrogate halves.
  const size_t len = std::strlen(text);
  auto *cps = static_cast<uint32_t *>(gen_calloc_hook(len + 1, sizeof(uint32_t)));
  const int64_t n = plat::decodeMultibyte(text, cps, len);
  char *result = nullptr;
  if (n > 0) {
    auto *rev = static_cast<uint32_t *>(gen_calloc_hook(static_cast<uint64_t>(n) + 1, sizeof(uint32_t)));
    for (int64_t i = 0; i < n; ++i) rev[i] = cps[n - 1 - i];
    result = static_cast<char *>(gen_calloc_hook(len + 1, 1));
    const int64_t bytes = plat::encodeMultibyte(rev, static_cast<size_t>(n), result, len);
    if (bytes < 0) {
      gen_free_hook(result);
      result = nullptr;
    } else {
      result[bytes] = '\0';
    }
    gen_free_hook(rev);
  }
  gen_free_hook(cps);
  return result;
}

char16_t *gen_put_wchar(char16_t *pos, char16_t value) {
  if (!pos) return nullptr;
  *pos = value;
  return pos + 1;
}

int gen_next_wctomb(char *bytes, const char16_t **pos) {
  if (!pos || !*pos || **pos == 0) return 0;
  const char16_t *p = *pos;
  uint32_t cp = *p++;
  const bool high = cp >= 0xD800 && cp <= 0xDBFF;
  if (high && *p >= 0xDC00 && *p <= 0xDFFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*p - 0xDC00u);
    ++p;
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    *pos = p;
    return -1;  // half of a pair is no character
  }
  *pos = p;
  return plat::codepointToMultibyte(cp, bytes);
}

void gen_mb_startup_notify(const char *, int) {}
