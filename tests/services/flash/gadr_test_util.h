// Helpers of the address tests: addresses written as one 64-bit number
// (0xHIGH'LOW), the mode set for a scope, and tables of cases that check a
// result and the exact messages issued while computing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "services/flash/gadr.h"
#include "support/message_capture.h"

namespace gadrtest {

inline gadr_t A(uint64_t value) {
  gadr_t a;
  gadr_from_u64(&a, value);
  return a;
}

inline uint64_t V(const gadr_t &a) { return gadr_to_u64(&a); }

// A signed result (-1, 0, 1, a difference) as the table's 64-bit number.
constexpr uint64_t N(int64_t v) { return static_cast<uint64_t>(v); }

// Any result as the table's number: an address by its two words.
template <typename T>
uint64_t R(T v) {
  if constexpr (std::is_same_v<T, gadr_t>)
    return V(v);
  else
    return static_cast<uint64_t>(v);
}

inline std::string hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08x'%08x", static_cast<unsigned>(v >> 32),
                static_cast<unsigned>(v));
  return text;
}

class ModeGuard {
 public:
  explicit ModeGuard(int mode) : saved_(gadr_set_mode(mode)) {}
  ~ModeGuard() { gadr_set_mode(saved_); }
  ModeGuard(const ModeGuard &) = delete;
  ModeGuard &operator=(const ModeGuard &) = delete;

 private:
  int saved_;
};

// One result: an address as its 64-bit number, a count or a truth value.
struct Case {
  const char *what;
  std::function<uint64_t()> run;
  uint64_t want;
  const char *messages = "";  // MessageCapture::joined() form
};

inline void run_table(int mode, const std::vector<Case> &cases) {
  ModeGuard guard(mode);
  for (const Case &c : cases) {
    h7ftest::MessageCapture capture;
    const uint64_t got = c.run();
    EXPECT_EQ(hex(got), hex(c.want)) << "mode " << mode << ": " << c.what;
    EXPECT_EQ(capture.joined(), c.messages) << "mode " << mode << ": " << c.what;
  }
}

// Operation shapes: out = a op b, a op= b, and the number forms.
template <typename Fn>
uint64_t out2(Fn fn, uint64_t a, uint64_t b) {
  gadr_t r{0xDEADBEEFu, 0xDEADBEEFu}, x = A(a), y = A(b);
  fn(&r, &x, &y);
  return V(r);
}

template <typename Fn, typename Num>
uint64_t out_n(Fn fn, uint64_t a, Num n) {
  gadr_t r{0xDEADBEEFu, 0xDEADBEEFu}, x = A(a);
  fn(&r, &x, n);
  return V(r);
}

template <typename Fn>
uint64_t assign2(Fn fn, uint64_t a, uint64_t b) {
  gadr_t x = A(a), y = A(b);
  fn(&x, &y);
  return V(x);
}

template <typename Fn, typename Num>
uint64_t assign_n(Fn fn, uint64_t a, Num n) {
  gadr_t x = A(a);
  fn(&x, n);
  return V(x);
}

// A new address or a number from two addresses.
template <typename Fn>
uint64_t of2(Fn fn, uint64_t a, uint64_t b) {
  gadr_t x = A(a), y = A(b);
  return R(fn(&x, &y));
}

template <typename Fn, typename Num>
uint64_t of_n(Fn fn, uint64_t a, Num n) {
  gadr_t x = A(a);
  return R(fn(&x, n));
}

template <typename Fn>
uint64_t of1(Fn fn, uint64_t a) {
  gadr_t x = A(a);
  return R(fn(&x));
}

}  // namespace gadrtest
