// UTAutoFree: recorded blocks are freed once each, in ascending address
// order; forgotten ones survive; arrays record their elements and themselves.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/alloc_count.h"
#include "shared/libcxxutil/ut_autofree.h"

namespace {

class UTAutoFreeTest : public h7ftest::AllocCheckedTest {};

void *block() { return gen_calloc_hook(1, 16); }

TEST_F(UTAutoFreeTest, FreesEachOnceInAddressOrder) {
  void *a = block(), *b = block(), *c = block();
  {
    UTAutoFree set;
    EXPECT_EQ(set.add(c), c);
    EXPECT_EQ(set.add(a), a);
    EXPECT_EQ(set.add(b), b);
    EXPECT_EQ(set.add(a), a);  // twice: freed once
    EXPECT_EQ(set.add(nullptr), nullptr);
    EXPECT_EQ(set.size(), 3u);
  }
  std::vector<void *> expect = {a, b, c};
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(alloc().freed(), expect);
}

TEST_F(UTAutoFreeTest, ForgetKeepsABlockAlive) {
  char *kept = static_cast<char *>(block());
  {
    UTAutoFree set;
    char *typed = set.add(kept);  // the typed form hands the same type back
    EXPECT_EQ(typed, kept);
    set.add(block());
    set.forget(kept);
    set.forget(nullptr);
    EXPECT_FALSE(set.holds(kept));
  }
  EXPECT_TRUE(alloc().isLive(kept));
  kept[0] = 'x';  // still ours
  gen_free_hook(kept);
}

TEST_F(UTAutoFreeTest, ArraysRecordElementsAndThemselves) {
  {
    UTAutoFree set;
    char **array = static_cast<char **>(gen_calloc_hook(3, sizeof(char *)));
    array[0] = static_cast<char *>(block());
    array[1] = static_cast<char *>(block());
    EXPECT_EQ(set.addArray(array, -1), array);
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.holds(array));
    EXPECT_EQ(set.addArray(static_cast<char **>(nullptr), 3), nullptr);
    EXPECT_EQ(set.size(), 3u);

    // A count reaching a NULL element records it; the free hook ignores it.
    char **second = static_cast<char **>(gen_calloc_hook(2, sizeof(char *)));
    second[0] = static_cast<char *>(block());
    set.addArray(second, 2);
    EXPECT_EQ(set.size(), 6u);
    EXPECT_TRUE(set.holds(nullptr));
  }
  EXPECT_EQ(alloc().live(), 0u);
}

}  // namespace
