// Connecting to the stand-in router and initialising: the exact sequence the
// router sees after PluginId, persistence, the environment queue.
#include "services/servicerouter_proxy/service_factory.h"
#include "sr_fixture.h"

using namespace h7ftest;

TEST_F(RouterTest, SequenceAfterPluginId) {
  startRouter({"--no-registry"});
  int link = connectProxy(false);
  router->recv("PersistentService", link);
  std::vector<std::string> want = {"SetWorkingDir", "PersistentService"};
  // Factories other cases of this program listed, when they ran in it.
  if (ServiceFactory::listCount(ServiceFactory::factoryList()) > 0) want.insert(want.begin() + 1, "RegisterServiceList");
  EXPECT_EQ(router->received(link), want);
  EXPECT_EQ(proxy->getPluginId(), 1);
  EXPECT_TRUE(router->errors().empty()) << router->errors()[0];
}
