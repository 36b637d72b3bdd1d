// Thread-storage indices are process-wide keys: any module reading the same
// index on the same thread sees the same value; other threads see their own.
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "platform/plat.h"

namespace {

TEST(PlatTls, IndexIsAProcessWideSlotPerThread) {
  uint32_t index = plat::tlsAllocate();
  ASSERT_NE(index, plat::kTlsNoIndex);
  int mine = 0, theirs = 0;
  EXPECT_EQ(plat::tlsGet(index), nullptr);
  ASSERT_TRUE(plat::tlsSet(index, &mine));
  EXPECT_EQ(plat::tlsGet(index), &mine);
  // The key itself, as another module's thread-storage read would use it.
  EXPECT_EQ(pthread_getspecific(static_cast<pthread_key_t>(index)), &mine);
  std::thread t([&] {
    EXPECT_EQ(plat::tlsGet(index), nullptr);
    plat::tlsSet(index, &theirs);
    EXPECT_EQ(plat::tlsGet(index), &theirs);
  });
  t.join();
  EXPECT_EQ(plat::tlsGet(index), &mine);
  plat::tlsSet(index, nullptr);
}

TEST(PlatTls, NoIndexIsRefused) {
  int v = 0;
  EXPECT_FALSE(plat::tlsSet(plat::kTlsNoIndex, &v));
  EXPECT_EQ(plat::tlsGet(plat::kTlsNoIndex), nullptr);
}

}  // namespace
