/*
 * Routes the library's allocation hooks through a bookkeeping object that wraps the default
 * allocator. The constructor saves the three hooks and installs its own, which find the object
 * through g_current and keep its map of live blocks up to date. Objects nest like a stack, so they
 * must be destroyed in reverse order of creation.
 */
#include "support/alloc_count.h"

namespace h7ftest {
namespace {
// The hooks are plain functions with no context argument, so they reach their object through this
// pointer.
AllocCount *g_current = nullptr;
}  // namespace

AllocCount::AllocCount()
    : outer_(g_current),
      saved_calloc_(gen_calloc_hook),
      saved_realloc_(gen_realloc_hook),
      saved_free_(gen_free_hook) {
  g_current = this;
  gen_calloc_hook = callocHook;
  gen_realloc_hook = reallocHook;
  gen_free_hook = freeHook;
}

AllocCount::~AllocCount() {
  gen_calloc_hook = saved_calloc_;
  gen_realloc_hook = saved_realloc_;
  gen_free_hook = saved_free_;
  g_current = outer_;
  for (auto &kv : live_) gen_default_free(kv.first);
}

uint64_t AllocCount::bytes(const void *block) const {
  auto it = live_.find(const_cast<void *>(block));
  return it == live_.end() ? 0 : it->second;
}

void *AllocCount::take(uint64_t count, uint64_t size) {
  void *p = gen_default_calloc(count, size);
  if (!p) return nullptr;
  ++allocations_;
  live_[p] = count * size;
  sizes_.push_back(count * size);
  return p;
}

void AllocCount::give(void *block) {
  live_.erase(block);
  freed_.push_back(block);
  gen_default_free(block);
}

// A block the hooks did not hand out may be static storage: it is reported,
// never released or resized.
bool AllocCount::refuseForeign(void *block, const char *what) {
  if (live_.count(block)) return false;
  ADD_FAILURE() << "block " << what << " that the hooks did not hand out";
  return true;
}

void *AllocCount::callocHook(uint64_t count, uint64_t size) { return g_current->take(count, size); }

void *AllocCount::reallocHook(void *block, int64_t size) {
  AllocCount *c = g_current;
  c->reallocs_.push_back(size);
  // A size of zero or less acts as a free: it shows in reallocs_ but adds nothing to sizes_.
  if (size <= 0) {
    freeHook(block);
    return nullptr;
  }
  if (!block) return c->take(1, static_cast<uint64_t>(size));
  if (c->refuseForeign(block, "reallocated")) return nullptr;
  // The old address leaves the map first, since the resized block may come back at the same one.
  c->live_.erase(block);
  void *p = gen_default_realloc(block, size);
  c->live_[p] = static_cast<uint64_t>(size);
  c->sizes_.push_back(static_cast<uint64_t>(size));
  return p;
}

void AllocCount::freeHook(void *block) {
  AllocCount *c = g_current;
  if (!block || c->refuseForeign(block, "freed")) return;
  c->give(block);
}

void AllocCheckedTest::TearDown() {
  EXPECT_EQ(alloc_->live(), 0u) << "blocks leaked";
  alloc_.reset();
}

}  // namespace h7ftest
