// MD5 against the RFC 1321 test suite (in one update and byte by byte), and
// against Python's hashlib run as a child for the lengths around the padding
// boundary, every length up to three blocks, large inputs fed in uneven
// pieces, and (label slow) more than 2^32 bits in updates that carry into
// the high count word.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/md5.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace {

std::string hex(const uint8_t *bytes, size_t n = 16) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The digest of data given in pieces of the listed sizes (the rest in one).
std::string md5_in_pieces(const std::vector<unsigned char> &data, const std::vector<size_t> &pieces) {
  MD5Context context;
  MD5Init(&context);
  size_t at = 0;
  for (size_t n : pieces) {
    n = std::min(n, data.size() - at);
    MD5Update(&context, data.data() + at, static_cast<uint32_t>(n));
    at += n;
  }
  MD5Update(&context, data.data() + at, static_cast<uint32_t>(data.size() - at));
  uint8_t digest[16];
  MD5Final(digest, &context);
  return hex(digest);
}

std::string md5_of(const std::string &text) {
  return md5_in_pieces(std::vector<unsigned char>(text.begin(), text.end()), {});
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto &b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Python's hashlib as the independent computation: one hex digest per line
// for the files, or for the script's own stream when given one.
std::vector<std::string> python_md5(const std::vector<std::string> &args, const char *script) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  const h7ftest::ChildResult r = h7ftest::runProgram(argv);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr const char *kHashFiles =
    "import hashlib, sys\n"
    "for name in sys.argv[1:]:\n"
    "    print(hashlib.md5(open(name, 'rb').read()).hexdigest())\n";

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char *text;
    const char *digest;
  } suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &t : suite) {
    EXPECT_EQ(md5_of(t.text), t.digest) << '"' << t.text << '"';
    const std::vector<unsigned char> data(t.text, t.text + std::strlen(t.text));
    EXPECT_EQ(md5_in_pieces(data, std::vector<size_t>(data.size(), 1)), t.digest)
        << "byte by byte: \"" << t.text << '"';
  }
}

TEST(Md5, ContextIsZeroAfterFinal) {
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, "abc", 3);
  uint8_t digest[16];
  MD5Final(digest, &context);
  const MD5Context zero{};
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
  MD5Init(&context);  // usable again once initialised
  MD5Final(digest, &context);
  EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// The transform alone: the one padded block of the empty message.
TEST(Md5, TransformOfThePaddedEmptyMessage) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint32_t block[16] = {0x80};
  MD5Transform(state, block);
  uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
  EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, LengthsAndPiecesAgainstHashlib) {
  h7ftest::TempDir dir;
  struct Input {
    std::vector<unsigned char> data;
    std::vector<size_t> pieces;
  };
  std::vector<Input> inputs;
  // Both branches of the final step, and every length up to three blocks.
  for (size_t n = 0; n <= 192; ++n) inputs.push_back({random_bytes(n, static_cast<unsigned>(n)), {}});
  for (size_t n : {55, 56, 63, 64, 65}) {
    inputs.push_back({random_bytes(n, 1000 + static_cast<unsigned>(n)), std::vector<size_t>(n, 1)});
    inputs.push_back({random_bytes(n, 2000 + static_cast<unsigned>(n)), {n - 1}});
  }
  // Large inputs, in pieces that leave every fill level of the block.
  inputs.push_back({random_bytes((1u << 20) + 13, 7), {}});
  inputs.push_back({random_bytes((1u << 20) + 13, 7), {1, 63, 64, 3, 100, 4096, 65, 7, 1000}});
  inputs.push_back({random_bytes(10u << 20, 8), {5, 1u << 20, 59, 3u << 20}});
  std::vector<std::string> files;
  for (size_t i = 0; i < inputs.size(); ++i) {
    files.push_back(dir.write("in" + std::to_string(i),
                              std::string(inputs[i].data.begin(), inputs[i].data.end())));
  }
  const std::vector<std::string> want = python_md5(files, kHashFiles);
  ASSERT_EQ(want.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(md5_in_pieces(inputs[i].data, inputs[i].pieces), want[i])
        << "length " << inputs[i].data.size() << ", " << inputs[i].pieces.size() << " pieces";
}

// 2^30 bytes: 'a', then one update of 2^30 - 1 zero bytes, which both wraps
// the low count word and adds its own part above 32 bits, then a tail.
TEST(Md5Slow, MoreThan2To32BitsCarryIntoTheHighWord) {
  const size_t big = (size_t{1} << 30) - 1;
  void *zeros = mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  const std::vector<unsigned char> tail = random_bytes(100, 9);
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, "a", 1);
  MD5Update(&context, zeros, static_cast<uint32_t>(big));
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 2u) << "2^33 bits";
  MD5Update(&context, tail.data(), static_cast<uint32_t>(tail.size()));
  uint8_t digest[16];
  MD5Final(digest, &context);
  munmap(zeros, big);

  const std::vector<std::string> want = python_md5(
      {std::to_string(big), hex(tail.data(), tail.size())},
      "import hashlib, sys\n"
      "h = hashlib.md5(b'a')\n"
      "left = int(sys.argv[1])\n"
      "chunk = bytes(1 << 22)\n"
      "while left:\n"
      "    n = min(left, len(chunk))\n"
      "    h.update(chunk[:n])\n"
      "    left -= n\n"
      "h.update(bytes.fromhex(sys.argv[2]))\n"
      "print(h.hexdigest())\n");
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(hex(digest), want[0]);
}

}  // namespace
