// Counting allocation hooks for the class-library tests: every block handed
// out through the hooks is tracked until it comes back, so a fixture can
// prove that nothing leaked and that no block it never handed out (such as
// a static string representation) reached the free hook.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "shared/indgen.h"

namespace h7ftest {

struct AllocLedger {
  std::map<void *, uint64_t> live;  // block -> size, for blocks not yet freed
  std::vector<uint64_t> sizes;      // size of every allocation, in order
  std::vector<void *> foreign;      // frees of blocks the ledger never handed out
  std::vector<void *> freed;        // blocks given back, in order
  uint64_t frees = 0;               // blocks given back

  static AllocLedger *&current() {
    static AllocLedger *ledger = nullptr;
    return ledger;
  }

  static void *calloc(uint64_t count, uint64_t size) {
    if (count == 0) return nullptr;
    void *p = std::calloc(count, size);
    current()->live[p] = count * size;
    current()->sizes.push_back(count * size);
    return p;
  }

  static void *realloc(void *block, int64_t size) {
    if (size <= 0) {
      free(block);
      return nullptr;
    }
    if (!block) return calloc(1, static_cast<uint64_t>(size));
    AllocLedger *l = current();
    auto it = l->live.find(block);
    if (it == l->live.end()) {
      l->foreign.push_back(block);
      return nullptr;
    }
    l->live.erase(it);
    void *p = std::realloc(block, static_cast<size_t>(size));
    l->live[p] = static_cast<uint64_t>(size);
    l->sizes.push_back(static_cast<uint64_t>(size));
    return p;
  }

  // A block the ledger did not hand out is recorded, never released: it may
  // be static storage.
  static void free(void *block) {
    if (!block) return;
    AllocLedger *l = current();
    auto it = l->live.find(block);
    if (it == l->live.end()) {
      l->foreign.push_back(block);
      return;
    }
    l->live.erase(it);
    ++l->frees;
    l->freed.push_back(block);
    std::free(block);
  }
};

// Installs the ledger for one test and checks it when the test ends.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_calloc_ = gen_calloc_hook;
    saved_realloc_ = gen_realloc_hook;
    saved_free_ = gen_free_hook;
    AllocLedger::current() = &ledger_;
    gen_calloc_hook = AllocLedger::calloc;
    gen_realloc_hook = AllocLedger::realloc;
    gen_free_hook = AllocLedger::free;
  }
  void TearDown() override {
    gen_calloc_hook = saved_calloc_;
    gen_realloc_hook = saved_realloc_;
    gen_free_hook = saved_free_;
    AllocLedger::current() = nullptr;
    EXPECT_TRUE(ledger_.live.empty()) << ledger_.live.size() << " block(s) leaked";
    EXPECT_TRUE(ledger_.foreign.empty()) << "a block not from the hooks reached free";
    for (auto &b : ledger_.live) std::free(b.first);
  }
  uint64_t lastSize() const { return ledger_.sizes.empty() ? 0 : ledger_.sizes.back(); }

  AllocLedger ledger_;

 private:
  gen_calloc_fn saved_calloc_ = nullptr;
  gen_realloc_fn saved_realloc_ = nullptr;
  gen_free_fn saved_free_ = nullptr;
};

}  // namespace h7ftest
