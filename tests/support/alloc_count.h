// Counting allocation hooks for tests: while an AllocCount lives, every block
// taken from gen_calloc_hook / gen_realloc_hook is remembered with its size
// until gen_free_hook gets it back, so a test can prove that nothing leaked,
// see what sizes were asked for, and catch a free of a block the hooks never
// handed out. Such a foreign block (a static value, say) fails the test at
// once and is never released. The previous hooks come back when it goes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "shared/indgen.h"

namespace h7ftest {

class AllocCount {
 public:
  AllocCount();
  ~AllocCount();  // restores the hooks; blocks still live are released here
  AllocCount(const AllocCount &) = delete;
  AllocCount &operator=(const AllocCount &) = delete;

  size_t live() const { return live_.size(); }  // blocks handed out, not yet back
  bool isLive(const void *block) const { return live_.count(const_cast<void *>(block)) != 0; }
  uint64_t bytes(const void *block) const;  // size of a live block; 0 for any other
  int allocations() const { return allocations_; }  // new blocks (calloc, realloc of NULL)
  // Size of every block handed out or resized, in order.
  const std::vector<uint64_t> &sizes() const { return sizes_; }
  uint64_t lastSize() const { return sizes_.empty() ? 0 : sizes_.back(); }
  // Size asked of every call of the realloc hook, in order.
  const std::vector<int64_t> &reallocs() const { return reallocs_; }
  const std::vector<void *> &freed() const { return freed_; }  // blocks given back, in order

 private:
  static void *callocHook(uint64_t count, uint64_t size);
  static void *reallocHook(void *block, int64_t size);
  static void freeHook(void *block);
  void *take(uint64_t count, uint64_t size);
  void give(void *block);
  bool refuseForeign(void *block, const char *what);

  std::unordered_map<void *, uint64_t> live_;
  std::vector<uint64_t> sizes_;
  std::vector<int64_t> reallocs_;
  std::vector<void *> freed_;
  int allocations_ = 0;
  AllocCount *outer_;
  gen_calloc_fn saved_calloc_;
  gen_realloc_fn saved_realloc_;
  gen_free_fn saved_free_;
};

// Base fixture: every test runs under the counting hooks and must end with
// no block left live.
class AllocCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override { alloc_.emplace(); }
  void TearDown() override;
  AllocCount &alloc() { return *alloc_; }

 private:
  std::optional<AllocCount> alloc_;
};

}  // namespace h7ftest
