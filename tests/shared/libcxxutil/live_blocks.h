// Counting allocation hooks for the container tests: every block taken from
// gen_calloc_hook / gen_realloc_hook is remembered until gen_free_hook gets it,
// so a test can prove that nothing leaked and nothing was freed twice.
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "shared/indgen.h"

namespace h7ftest {

struct LiveBlocks {
  static inline std::set<void *> live;
  static inline gen_calloc_fn saved_calloc = nullptr;
  static inline gen_realloc_fn saved_realloc = nullptr;
  static inline gen_free_fn saved_free = nullptr;
  static void *countingCalloc(uint64_t n, uint64_t size) {
    void *p = gen_default_calloc(n, size);
    if (p) live.insert(p);
    return p;
  }
  static void *countingRealloc(void *block, int64_t size) {
    if (size <= 0 || !block) return gen_default_realloc(block, size);
    EXPECT_EQ(live.erase(block), 1u) << "block reallocated that was not live";
    void *p = gen_default_realloc(block, size);
    if (p) live.insert(p);
    return p;
  }
  static void countingFree(void *p) {
    if (p) {
      EXPECT_EQ(live.erase(p), 1u) << "block freed that was not live";
    }
    gen_default_free(p);
  }
  LiveBlocks() {
    live.clear();
    saved_calloc = gen_calloc_hook;
    saved_realloc = gen_realloc_hook;
    saved_free = gen_free_hook;
    gen_calloc_hook = countingCalloc;
    gen_realloc_hook = countingRealloc;
    gen_free_hook = countingFree;
  }
  ~LiveBlocks() {
    gen_calloc_hook = saved_calloc;
    gen_realloc_hook = saved_realloc;
    gen_free_hook = saved_free;
  }
  static size_t count() { return live.size(); }
};

}  // namespace h7ftest
