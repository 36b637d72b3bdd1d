// Test support (namespace h7fstrtest, kept apart from other helpers of the
// same test program) for the string, character, number, quoting and sort units:
// a fixture that replaces the three allocation hooks by counting ones that
// track every live block, restores them afterwards and fails a test that
// leaves a block behind or frees one it does not own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

#include "shared/indgen.h"

namespace h7fstrtest {

class CountingAlloc {
 public:
  static inline std::unordered_map<void *, uint64_t> *live = nullptr;  // block -> bytes
  static inline int allocations = 0;  // blocks handed out (calloc, realloc of NULL)
  static inline int bad_frees = 0;    // frees of blocks the hooks did not hand out

  static void *calloc_hook(uint64_t count, uint64_t size) {
    if (count == 0) return nullptr;
    void *p = std::calloc(count, size ? size : 1);
    ++allocations;
    (*live)[p] = count * size;
    return p;
  }
  static void *realloc_hook(void *block, int64_t size) {
    if (size <= 0) {
      free_hook(block);
      return nullptr;
    }
    if (!block) return calloc_hook(1, static_cast<uint64_t>(size));
    if (!live->erase(block)) ++bad_frees;
    void *p = std::realloc(block, static_cast<size_t>(size));
    (*live)[p] = static_cast<uint64_t>(size);
    return p;
  }
  static void free_hook(void *block) {
    if (!block) return;
    if (!live->erase(block)) {
      ++bad_frees;
      return;
    }
    std::free(block);
  }

  void install() {
    saved_calloc_ = gen_calloc_hook;
    saved_realloc_ = gen_realloc_hook;
    saved_free_ = gen_free_hook;
    live = new std::unordered_map<void *, uint64_t>();
    allocations = 0;
    bad_frees = 0;
    gen_calloc_hook = calloc_hook;
    gen_realloc_hook = realloc_hook;
    gen_free_hook = free_hook;
  }
  // Restores the hooks; returns the number of blocks still live (freed here).
  size_t restore() {
    gen_calloc_hook = saved_calloc_;
    gen_realloc_hook = saved_realloc_;
    gen_free_hook = saved_free_;
    size_t left = live->size();
    for (auto &kv : *live) std::free(kv.first);
    delete live;
    live = nullptr;
    return left;
  }

 private:
  gen_calloc_fn saved_calloc_ = nullptr;
  gen_realloc_fn saved_realloc_ = nullptr;
  gen_free_fn saved_free_ = nullptr;
};

// Base fixture: every test runs under the counting hooks and must end with no
// live block and no foreign free.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override { alloc_.install(); }
  void TearDown() override {
    int bad = CountingAlloc::bad_frees;
    size_t left = alloc_.restore();
    EXPECT_EQ(left, 0u) << "blocks leaked";
    EXPECT_EQ(bad, 0) << "frees of blocks not from the hooks";
  }
  CountingAlloc alloc_;
};

// Takes a library result: its text (nullopt for NULL), the block released.
inline std::optional<std::string> take(char *p) {
  if (!p) return std::nullopt;
  std::string s(p);
  gen_free_hook(p);
  return s;
}

}  // namespace h7fstrtest
