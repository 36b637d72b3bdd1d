// MD5 (RFC 1321): Merkle-Damgard over 64-byte blocks, each compressed in
// four rounds of sixteen steps
//     a = b + rotl(a + f(b, c, d) + X[k] + T[i], s)
// with the round functions F, G, H, I, the sine-derived constants
// T[i] = floor(2^32 * |sin(i + 1)|), the message word order k and the
// rotation amounts of the RFC. The final block carries 0x80, zero padding
// and the message length in bits as a little-endian 64-bit number.
//
// Speed: each step depends on the one before through b, so the round
// functions are written so that only one or two operations wait for b (F
// and I as selects, G as the sum of two disjoint masks, H with b last);
// the terms of a, the message word and the constant are summed while the
// previous step still runs.
#include "services/servicerouter_proxy/md5.h"

#include <cstring>

namespace {

inline uint32_t load_le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void store_le32(uint32_t v, unsigned char *p) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint32_t rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// F = (b & c) | (~b & d), G = (b & d) | (c & ~d): the masks are disjoint, so
// G is also their sum. H = b ^ c ^ d with c ^ d taken first, I = c ^ (b | ~d).
#define MD5_F(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define MD5_G(b, c, d) (((d) & (b)) + (~(d) & (c)))
#define MD5_H(b, c, d) ((b) ^ ((c) ^ (d)))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

#define MD5_STEP(f, a, b, c, d, k, t, s)  \
  (a) += (x[k] + (t)) + f((b), (c), (d)); \
  (a) = rotl((a), (s)) + (b)

void transform_bytes(uint32_t state[4], const unsigned char *block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22);

  MD5_STEP(MD5_G, a, b, c, d, 1, 0xf61e2562, 5);
  MD5_STEP(MD5_G, d, a, b, c, 6, 0xc040b340, 9);
  MD5_STEP(MD5_G, c, d, a, b, 11, 0x265e5a51, 14);
  MD5_STEP(MD5_G, b, c, d, a, 0, 0xe9b6c7aa, 20);
  MD5_STEP(MD5_G, a, b, c, d, 5, 0xd62f105d, 5);
  MD5_STEP(MD5_G, d, a, b, c, 10, 0x02441453, 9);
  MD5_STEP(MD5_G, c, d, a, b, 15, 0xd8a1e681, 14);
  MD5_STEP(MD5_G, b, c, d, a, 4, 0xe7d3fbc8, 20);
  MD5_STEP(MD5_G, a, b, c, d, 9, 0x21e1cde6, 5);
  MD5_STEP(MD5_G, d, a, b, c, 14, 0xc33707d6, 9);
  MD5_STEP(MD5_G, c, d, a, b, 3, 0xf4d50d87, 14);
  MD5_STEP(MD5_G, b, c, d, a, 8, 0x455a14ed, 20);
  MD5_STEP(MD5_G, a, b, c, d, 13, 0xa9e3e905, 5);
  MD5_STEP(MD5_G, d, a, b, c, 2, 0xfcefa3f8, 9);
  MD5_STEP(MD5_G, c, d, a, b, 7, 0x676f02d9, 14);
  MD5_STEP(MD5_G, b, c, d, a, 12, 0x8d2a4c8a, 20);

  MD5_STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23);

  MD5_STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context *context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
}

void MD5Update(MD5Context *context, const void *data, uint32_t length) {
  if (length == 0) return;
  const unsigned char *in = static_cast<const unsigned char *>(data);
  uint32_t used = (context->count[0] >> 3) & 63;
  // Bits modulo 2^64: the low word's carry and the part of length * 8 above
  // 32 bits go to the high word.
  const uint32_t before = context->count[0];
  context->count[0] += length << 3;
  if (context->count[0] < before) ++context->count[1];
  context->count[1] += length >> 29;

  if (used > 0) {
    const uint32_t room = 64 - used;
    if (length < room) {
      std::memcpy(context->block + used, in, length);
      return;
    }
    std::memcpy(context->block + used, in, room);
    transform_bytes(context->state, context->block);
    in += room;
    length -= room;
  }
  // Whole blocks go through the context's block, which also aligns them.
  for (; length >= 64; in += 64, length -= 64) {
    std::memcpy(context->block, in, 64);
    transform_bytes(context->state, context->block);
  }
  std::memcpy(context->block, in, length);
}

void MD5Final(uint8_t digest[16], MD5Context *context) {
  uint32_t used = (context->count[0] >> 3) & 63;
  context->block[used++] = 0x80;
  if (64 - used < 8) {
    // No room for the length: pad this block out and use one more.
    std::memset(context->block + used, 0, 64 - used);
    transform_bytes(context->state, context->block);
    std::memset(context->block, 0, 56);
  } else {
    std::memset(context->block + used, 0, 56 - used);
  }
  store_le32(context->count[0], context->block + 56);
  store_le32(context->count[1], context->block + 60);
  transform_bytes(context->state, context->block);
  for (int i = 0; i < 4; ++i) store_le32(context->state[i], digest + 4 * i);
  std::memset(context, 0, sizeof *context);
}

void MD5Transform(uint32_t state[4], const uint32_t block[16]) {
  transform_bytes(state, reinterpret_cast<const unsigned char *>(block));
}
