// Platform layer, locale division beyond plat.h: the locale switch, the
// decimal-point string and character conversions between the locale's
// multibyte encoding and code points. Every conversion starts from the
// initial shift state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// setlocale(); the C library's answer (NULL when the locale cannot be set).
char *setLocale(int category, const char *name);

// The current locale's whole decimal-point string.
const char *localeDecimalPointText();

// True when a scan may begin at any byte and still find the character
// boundaries after a few bytes: single-byte encodings and UTF-8.
bool localeResynchronises();

// Bytes of the character at s (looking at no more than n bytes), or -1 when
// the bytes are invalid or incomplete.
int mbCharLength(const char *s, size_t n);

// Longest multibyte character any locale can produce (MB_LEN_MAX).
constexpr int kMbLenMax = 16;

// Converts one code point to the locale's bytes (out holds kMbLenMax);
// the byte count, or -1 when the locale cannot represent it.
int codepointToMultibyte(uint32_t cp, char *out);

// Decodes the NUL-terminated text into at most cap code points; the count,
// or -1 when the text is not valid in the locale or does not fit.
int64_t decodeMultibyte(const char *text, uint32_t *out, size_t cap);

// Encodes n code points into at most cap bytes (no terminator); the byte
// count, or -1 when one cannot be represented or the bytes do not fit.
int64_t encodeMultibyte(const uint32_t *cps, size_t n, char *out, size_t cap);

}  // namespace plat
