// Waiting for the host over the in-process pair. On one thread the host runs
// only inside the service's calls into it: its notify function and its host
// callback. A wait ends with a timeout once the host has returned from both
// without answering, instead of spinning for ever; a host that answers from
// its callback is still served.
#include <gtest/gtest.h>

#include "flash_pair.h"
#include "services/flash/flashdriver_entry.h"
#include "services/servicerouter_proxy/so_retryhandler.h"

namespace {

using h7ftest::FlashPair;
using h7ftesthost::Fault;
using h7ftesthost::FlashTestHost;

constexpr uint64_t kBi = 0x20;

TEST(FlashWait, AHostThatNeverAnswersEndsTheWait) {
  FlashPair p;
  p.host.addBank(kBi, 0x10, 0);
  p.host.injectFault({"get_ti", 1, Fault::NoReply});
  auto *wait = dynamic_cast<SharedObjectRetryHandler *>(p.server->getRetryHandler());
  ASSERT_NE(wait, nullptr);
  uint32_t depth = OSKEL_StackScope.depth;
  STPStatus st;
  uint64_t ti = 5;
  p.server->send_get_ti(kBi, &ti, nullptr, &st);
  EXPECT_EQ(st.code, STP_STATUS_TIMEOUT);
  EXPECT_STREQ(st.message, "[awaitResponse]: reached timeout while waiting to receive response");
  EXPECT_EQ(ti, 0u);
  EXPECT_EQ(wait->idlePasses(), 1);
  EXPECT_EQ(OSKEL_StackScope.depth, depth);
  // The connection goes on: the next call is answered.
  p.server->send_get_ti(kBi, &ti, nullptr, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(ti, 0x10u);
}

// A host joined through the connection registry, whose host callback sends
// the replies it held back.
FlashTestHost *gHost = nullptr;
int gCallbacks = 0;
int answerFromCallback(int) {
  ++gCallbacks;
  return gHost ? gHost->answerHeld() : 0;
}

struct RegistryHost {
  explicit RegistryHost(bool answer) {
    gCallbacks = 0;
    gHost = answer ? &host : nullptr;
    number = host.joinRegistry("h7fFlash_so", answerFromCallback, 0);
    EXPECT_EQ(number, 1);
    server = dynamic_cast<FlashDriver_server_Impl *>(SharedObjectServiceRegistry::global()->getConnection(number));
    host.addBank(kBi, 0x10, 0);
  }
  ~RegistryHost() { gHost = nullptr; }
  FlashTestHost host;
  int number = -1;
  FlashDriver_server_Impl *server = nullptr;
};

TEST(FlashWait, AHostMayAnswerFromItsHostCallback) {
  RegistryHost r(true);
  ASSERT_NE(r.server, nullptr);
  EXPECT_TRUE(r.server->isNegotiated());
  r.host.injectFault({"get_ti", 1, Fault::Hold});
  FlashCurrentServer current(r.server);
  EXPECT_EQ(get_ti(kBi), 0x10u);
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_EQ(r.host.heldCount(), 0);
}

TEST(FlashWait, AHostWhoseCallbackAlsoReturnsWithoutAnAnswerEndsTheWait) {
  RegistryHost r(false);
  r.host.injectFault({"get_ti", 1, Fault::Hold});
  FlashCurrentServer current(r.server);
  EXPECT_EQ(get_ti(kBi), 0u);
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_EQ(r.host.heldCount(), 1);
}

// A host that ends the connection from inside a callback may free its side
// of the pair as soon as it returns: the request that was running sends it
// nothing more. (This host goes on waiting for its request over the pair;
// the test keeps the service's half alive for it to look at.)
struct ShutsDownInACallback : FlashTestHost {
  void on_is_bank_setup(uint64_t bi, bool *setup) override {
    FlashTestHost::on_is_bank_setup(bi, setup);
    serviceSide = SharedObjectServiceRegistry::global()->getTransport(serviceConnection());
    serviceSide->addRef();
    ::shutdownService(serviceConnection());
  }
  STPTransport *serviceSide = nullptr;
};

TEST(FlashWait, AConnectionShutDownInsideACallbackIsNotCalledAgain) {
  ShutsDownInACallback host;
  ASSERT_EQ(host.joinRegistry("h7fFlash_so", nullptr, 0), 1);
  host.addBank(kBi, 0x10, 0);
  FlashDriver_einfo e;
  STPStatus st;
  host.end()->send_start_block_erase(kBi, 0, true, &e, nullptr, &st);
  FlashDriver_einfo_free(&e);
  EXPECT_EQ(host.callbackNames(), std::vector<std::string>{"is_bank_setup"});
  EXPECT_NE(st.code, 0);  // nor is the request answered
  EXPECT_EQ(SharedObjectServiceRegistry::global(), nullptr);
  ASSERT_NE(host.serviceSide, nullptr);
  host.serviceSide->release();
}

// negotiate() waits for the host's announcement; a host that never sent one
// gets 0 back instead of a thread that never returns.
TEST(FlashWait, NegotiateWithAHostThatNeverAnnouncedReturns) {
  auto *host = new STPTransport(STPTransport::kBufferSize);
  DirectPairItems service;
  int n = SharedObjectServiceRegistry::globalOrCreate()->initializeService(
      "h7fFlash_so", DirectPairItems::of(host), &service, nullptr, 0);
  ASSERT_EQ(n, 1);
  service.bind(host, true);
  EXPECT_EQ(negotiate(n), 0);
  EXPECT_EQ(negotiate(2), 0);
  EXPECT_EQ(driveIdle(2), 0);
  shutdownService(n);
  EXPECT_EQ(SharedObjectServiceRegistry::global(), nullptr);
  host->release();
}

}  // namespace
