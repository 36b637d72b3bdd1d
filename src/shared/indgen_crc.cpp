// CRC-32 over the reflected polynomial 0xEDB88320: a portable table path and
// carry-less multiply folding paths that give the same registers.
//
// Portable path: slice-by-16. table[0] is the classic byte table; table[k]
// advances a table[0] entry through k further zero bytes, so sixteen lookups
// retire sixteen input bytes at once (the byte at offset i of a 16-byte block
// still has 15 - i bytes to travel, hence table[15 - i]). The tables are
// computed at compile time from the polynomial.
//
// Fast paths (x86-64, chosen at run time from the processor's features):
// carry-less multiply folding, with PCLMULQDQ on 128-bit lanes, or with
// VPCLMULQDQ on 512-bit registers of four such lanes where AVX-512 is there.
// Load the data little-endian into 128-bit lanes; bit k of a lane is the
// coefficient of x^(127-k) of that block, which is the reflected CRC's own
// bit order. A lane R = (lo, hi) standing F bits before the data that follows
// is congruent, modulo the polynomial, to
//     lo * x^(64+F) + hi * x^F,
// and clmul(a, b) yields x * a * b in this bit order, so the fold constants
// are reflect32(x^(F+63) mod P) and reflect32(x^(F-1) mod P), placed in the
// upper half of a 64-bit word. Four lanes fold 64 bytes per step (F = 512);
// then the lanes fold into one (F = 128), whole 16-byte blocks fold in, and
// the remaining lane - still congruent to everything before it - is finished
// with the table path from a zero register, followed by the tail bytes. The
// initial register is XORed into the first four data bytes, which is the same
// as starting the register there. Short inputs (under 64 bytes) always take
// the table path.
#include "shared/indgen_crc.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define H7F_CRC_CLMUL 1
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the sliced and folded paths load words little-endian");

namespace {

constexpr uint32_t kReflected = 0xEDB88320u;  // IEEE 802.3, bit-reversed
constexpr uint32_t kNormal = 0x04C11DB7u;     // the same polynomial, x^32 implied

struct SliceTables {
  uint32_t t[16][256];
};

constexpr SliceTables make_tables() {
  SliceTables s{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflected : c >> 1;
    s.t[0][n] = c;
  }
  for (int k = 1; k < 16; ++k) {
    for (uint32_t n = 0; n < 256; ++n) {
      const uint32_t prev = s.t[k - 1][n];
      s.t[k][n] = (prev >> 8) ^ s.t[0][prev & 0xFF];
    }
  }
  return s;
}

constexpr SliceTables kTables = make_tables();
static_assert(kTables.t[0][1] == 0x77073096u && kTables.t[0][255] == 0x2D02EF8Du,
              "byte table of the reflected polynomial");

inline uint32_t load_le32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t slice16(uint32_t crc, const unsigned char *p, uint64_t len) {
  const auto &t = kTables.t;
  while (len >= 16) {
    const uint32_t a = load_le32(p) ^ crc, b = load_le32(p + 4), c = load_le32(p + 8),
                   d = load_le32(p + 12);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    p += 16;
    len -= 16;
  }
  while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if H7F_CRC_CLMUL

// x^n modulo the polynomial, normal bit order.
constexpr uint32_t xpow_mod(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kNormal : r << 1;
  return r;
}

constexpr uint32_t reflect32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// Multiplier for the low (earlier) half and for the high half of a lane that
// moves F bits forward.
constexpr uint64_t fold_lo(unsigned f) { return uint64_t{reflect32(xpow_mod(f + 63))} << 32; }
constexpr uint64_t fold_hi(unsigned f) { return uint64_t{reflect32(xpow_mod(f - 1))} << 32; }

constexpr uint64_t kLo512 = fold_lo(512), kHi512 = fold_hi(512);
constexpr uint64_t kLo128 = fold_lo(128), kHi128 = fold_hi(128);

__attribute__((target("sse2,pclmul"))) inline __m128i fold(__m128i lane, __m128i k,
                                                           __m128i data) {
  const __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

__attribute__((target("sse2,pclmul"))) inline __m128i load128(const unsigned char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Folds the 16-byte blocks left into the one lane X, then runs the lane and
// the last bytes through the table.
__attribute__((target("sse2,pclmul"))) inline uint32_t fold_tail(__m128i x, __m128i k128,
                                                                 const unsigned char *p,
                                                                 uint64_t len) {
  while (len >= 16) {
    x = fold(x, k128, load128(p));
    p += 16;
    len -= 16;
  }
  unsigned char lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(lane), x);
  return slice16(slice16(0, lane, 16), p, len);
}

// Needs len >= 64.
__attribute__((target("sse2,pclmul"))) uint32_t clmul_fold(uint32_t crc, const unsigned char *p,
                                                           uint64_t len) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kHi512), static_cast<long long>(kLo512));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kHi128), static_cast<long long>(kLo128));
  __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
  p += 64;
  len -= 64;
  while (len >= 64) {
    x0 = fold(x0, k512, load128(p));
    x1 = fold(x1, k512, load128(p + 16));
    x2 = fold(x2, k512, load128(p + 32));
    x3 = fold(x3, k512, load128(p + 48));
    p += 64;
    len -= 64;
  }
  __m128i x = fold(x0, k128, x1);
  x = fold(x, k128, x2);
  x = fold(x, k128, x3);
  return fold_tail(x, k128, p, len);
}

// 512-bit form of the same folding (VPCLMULQDQ): four 512-bit registers of
// four lanes each fold 256 bytes per step (F = 2048), then fold into one
// register (F = 512), whose four lanes fold into one 128-bit lane as above.
// Needs len >= 256.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) inline __m512i fold512(__m512i lanes,
                                                                                 __m512i k,
                                                                                 __m512i data) {
  const __m512i lo = _mm512_clmulepi64_epi128(lanes, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(lanes, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, data, 0x96);  // lo ^ hi ^ data
}

constexpr uint64_t kLo2048 = fold_lo(2048), kHi2048 = fold_hi(2048);

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"))) uint32_t clmul512_fold(
    uint32_t crc, const unsigned char *p, uint64_t len) {
  // (The masked and set forms below keep clear of the header's "undefined"
  // register idiom, which this compiler warns about.)
  const long long lo2048 = static_cast<long long>(kLo2048), hi2048 = static_cast<long long>(kHi2048);
  const long long lo512 = static_cast<long long>(kLo512), hi512 = static_cast<long long>(kHi512);
  const __m512i k2048 = _mm512_set_epi64(hi2048, lo2048, hi2048, lo2048, hi2048, lo2048, hi2048, lo2048);
  const __m512i k512 = _mm512_set_epi64(hi512, lo512, hi512, lo512, hi512, lo512, hi512, lo512);
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kHi128), static_cast<long long>(kLo128));
  const __m512i start = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         static_cast<int>(crc));
  __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), start);
  __m512i z1 = _mm512_loadu_si512(p + 64), z2 = _mm512_loadu_si512(p + 128),
          z3 = _mm512_loadu_si512(p + 192);
  p += 256;
  len -= 256;
  while (len >= 256) {
    z0 = fold512(z0, k2048, _mm512_loadu_si512(p));
    z1 = fold512(z1, k2048, _mm512_loadu_si512(p + 64));
    z2 = fold512(z2, k2048, _mm512_loadu_si512(p + 128));
    z3 = fold512(z3, k2048, _mm512_loadu_si512(p + 192));
    p += 256;
    len -= 256;
  }
  __m512i z = fold512(z0, k512, z1);
  z = fold512(z, k512, z2);
  z = fold512(z, k512, z3);
  while (len >= 64) {
    z = fold512(z, k512, _mm512_loadu_si512(p));
    p += 64;
    len -= 64;
  }
  __m128i x = fold(_mm512_maskz_extracti32x4_epi32(0xF, z, 0), k128,
                   _mm512_maskz_extracti32x4_epi32(0xF, z, 1));
  x = fold(x, k128, _mm512_maskz_extracti32x4_epi32(0xF, z, 2));
  x = fold(x, k128, _mm512_maskz_extracti32x4_epi32(0xF, z, 3));
  return fold_tail(x, k128, p, len);
}

int g_best = -1;  // best path of this processor; -1 until asked

int best_path() {
  if (g_best < 0) {
    __builtin_cpu_init();
    g_best = GEN_CRC32_PATH_PORTABLE;
    if (__builtin_cpu_supports("sse2") && __builtin_cpu_supports("pclmul")) {
      g_best = GEN_CRC32_PATH_CLMUL128;
      if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq")) {
        g_best = GEN_CRC32_PATH_CLMUL512;
      }
    }
  }
  return g_best;
}

#else

int best_path() { return GEN_CRC32_PATH_PORTABLE; }

#endif

int g_limit = GEN_CRC32_PATH_CLMUL512;  // highest path the run-time choice may take

uint32_t raw_update(uint32_t crc, const void *data, uint64_t length) {
  if (!data) return crc;
  const unsigned char *p = static_cast<const unsigned char *>(data);
#if H7F_CRC_CLMUL
  if (length >= 64 && g_limit > GEN_CRC32_PATH_PORTABLE) {
    const int path = best_path() < g_limit ? best_path() : g_limit;
    if (path >= GEN_CRC32_PATH_CLMUL512 && length >= 256) return clmul512_fold(crc, p, length);
    if (path >= GEN_CRC32_PATH_CLMUL128) return clmul_fold(crc, p, length);
  }
#endif
  return slice16(crc, p, length);
}

}  // namespace

void gen_crc32_msb_poly(const void *data, uint64_t length, uint32_t *crc, uint32_t polynomial) {
  if (!crc || !data) return;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t reg = *crc;
  for (uint64_t i = 0; i < length; ++i) {
    uint32_t d = static_cast<uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k) {
      reg = ((reg ^ d) & 0x80000000u) ? (reg << 1) ^ polynomial : reg << 1;
      d <<= 1;
    }
  }
  *crc = reg;
}

void gen_crc32_msb(const void *data, uint64_t length, uint32_t *crc) {
  gen_crc32_msb_poly(data, length, crc, 0x10211021u);
}

uint32_t gen_crc32_reflected_poly(const void *data, uint64_t length, uint32_t crc,
                                  uint32_t polynomial) {
  if (!data) return crc;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (uint64_t i = 0; i < length; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
  }
  return crc;
}

uint32_t gen_crc32(const void *data, uint64_t length) {
  return ~raw_update(0xFFFFFFFFu, data, length);
}

uint32_t gen_crc32_update(const void *data, uint64_t length, uint32_t crc) {
  return raw_update(crc, data, length);
}

int gen_crc32_best_path() { return best_path(); }

int gen_crc32_limit_path(int highest) {
  const int previous = g_limit;
  g_limit = highest;
  return previous;
}

bool gen_crc32_fast_available() { return best_path() > GEN_CRC32_PATH_PORTABLE; }

bool gen_crc32_force_portable(bool force) {
  return gen_crc32_limit_path(force ? GEN_CRC32_PATH_PORTABLE : GEN_CRC32_PATH_CLMUL512) ==
         GEN_CRC32_PATH_PORTABLE;
}

const uint32_t (*gen_crc32_slice_tables())[256] { return kTables.t; }
