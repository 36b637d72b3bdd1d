// Service factories and their list: exact names, the first of two equal
// names, the instance limit and the created flags.
#include <gtest/gtest.h>

#include "so_test_service.h"

namespace {

using h7ftest::PingFactory;

// The list is local, so other tests' factories cannot disturb its count, and the two equal names
// are appended in a known order.
TEST(ServiceFactory, FindsTheFirstFactoryOfExactlyThatName) {
  // A list of this test's own: the factories go when it does.
  PingFactory first("h7fFlash_so", -1, false), second("h7fFlash_so", -1, false), other("other", -1, false);
  PingFactory *a = &first, *c = &other;
  ServiceFactoryList list;
  // The order of this list is the order of the append calls, which decides which of the two equal
  // names is found.
  for (ServiceFactory *f : {static_cast<ServiceFactory *>(&first), static_cast<ServiceFactory *>(&second),
                            static_cast<ServiceFactory *>(&other)})
    ServiceFactory::listAppend(&list, f);
  EXPECT_EQ(ServiceFactory::listCount(&list), 3);
  EXPECT_EQ(ServiceFactory::findByName(&list, "h7fFlash_so"), a);
  EXPECT_EQ(ServiceFactory::findByName(&list, "other"), c);
  // A prefix, another case, a trailing space, an empty name and a null one each miss. The cast is
  // needed because a bare nullptr would keep the list from deducing one element type.
  for (const char *name : {"h7fFlash", "H7FFLASH_SO", "h7fFlash_so ", "", static_cast<const char *>(nullptr)})
    EXPECT_EQ(ServiceFactory::findByName(&list, name), nullptr) << (name ? name : "NULL");
  EXPECT_EQ(ServiceFactory::findByName(nullptr, "other"), nullptr);
  list.clear();
}

TEST(ServiceFactory, ListedFactoriesJoinTheProcessWideList) {
  ServiceFactoryList *before = ServiceFactory::factoryList();
  // The count is only a baseline, since factories listed elsewhere in the process may already be
  // there.
  int count = ServiceFactory::listCount(before);
  static PingFactory listed("listed");  // listed factories live to the end of the process
  PingFactory *f = &listed;
  ASSERT_NE(ServiceFactory::factoryList(), nullptr);
  EXPECT_EQ(ServiceFactory::listCount(ServiceFactory::factoryList()), count + 1);
  EXPECT_EQ(ServiceFactory::findByName(ServiceFactory::factoryList(), "listed"), f);
  EXPECT_EQ(f->getRoutingNumber(), -1);
}

TEST(ServiceFactory, TheLimitAndTheCreatedFlags) {
  // Zero forbids creation, while -1 and the positive limits allow the first one.
  struct Case {
    int max;
    bool creates;
  } cases[] = {{0, false}, {-1, true}, {1, true}, {5, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max);
    PingFactory f("limited", c.max, false);
    auto *t = new STPTransport(STPTransport::kBufferSize);
    STPSpecClass *end = f.create(t, 2, 1);
    EXPECT_EQ(end != nullptr, c.creates);
    EXPECT_EQ(f.wasCreated(), c.creates);
    // The count stays 0 even while a created end is alive, so success shows in wasCreated and not
    // here.
    EXPECT_EQ(f.getInstanceCount(), 0);
    if (end) end->release();
    t->release();
  }
  // The flag outlives the factories that set it, as those of the loop are already destroyed.
  EXPECT_TRUE(ServiceFactory::anyServiceCreated());
  PingFactory refusing("refusing", -1, false);
  // The limit of -1 would allow a creation, so the null result comes from the refusal alone, which
  // also leaves the created flag unset.
  refusing.refuse = true;
  auto *t = new STPTransport(STPTransport::kBufferSize);
  EXPECT_EQ(refusing.create(t, 2, 1), nullptr);
  EXPECT_FALSE(refusing.wasCreated());
  t->release();
}

}  // namespace
