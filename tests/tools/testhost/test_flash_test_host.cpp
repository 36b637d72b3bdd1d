// The test host's own answers, reached from a service end through the flat
// driver API: bank data kept across callbacks, a target behind the target
// callbacks (runs bounded by the agent's timeout), injected faults and the
// callback log.
#include <gtest/gtest.h>

#include <cstring>

#include "services/flash/flash_api.h"
#include "services/flash/h7f_server.h"
#include "target/memory_target.h"
#include "testhost/flash_test_host.h"

namespace {

using h7ftesthost::Fault;

// Each test builds a Host, which joins one server end to the test host and makes it the current
// server, so the flat calls in the test body are answered from that host's bank and target. The
// tests work from both ends: they set state on the bank, target or fault list and read it through
// the flat calls, or call first and then look at the host's side. Since flash_current_server is a
// single global, only one Host can be in use at a time.
constexpr uint64_t kTi = 0x10;
constexpr uint64_t kBi = 0x20;
constexpr uint64_t kRam = 0x40000000;

// The order of the members matters: target is declared before host, so it is destroyed after the
// host that was given its address. bank points at what addBank returned and is not owned here,
// while server is a counted reference that the destructor gives up.
struct Host {
  Host() {
    auto *t = new STPTransport(STPTransport::kBufferSize);
    server = new H7FFlash_Server(t, 2, 1);
    t->release();
    EXPECT_TRUE(host.joinDirect(server));
    host.setTarget(kTi, &target);
    target.addMemory(kRam, 0x1000);
    target.setRegister("PVR", 0x81150000);
    bank = &host.addBank(kBi, kTi, 0);
    flash_current_server = server;
  }
  ~Host() {
    // Cleared before the release, so the global does not keep pointing at a server that may be
    // gone.
    flash_current_server = nullptr;
    server->release();
  }
  h7ftarget::MemoryTarget target{"e200z6", true, kRam, 0x1000};
  h7ftesthost::FlashTestHost host;
  h7ftesthost::Bank *bank;
  H7FFlash_Server *server;
};

TEST(FlashTestHost, KeepsTheBankData) {
  Host h;
  h.bank->base = 0x100000;
  // Sixteen blocks of 0x4000 fill offsets 0 to 0x3ffff, and the second region continues at 0x40000
  // with block number 16. Block 17 is therefore one 0x20000 block into that region, at 0x160000.
  set_ebr(kBi, 0, 0, 0, 16, 0x4000, 1, 32);
  set_ebr(kBi, 1, 0x40000, 16, 2, 0x20000, 1, 32);
  EXPECT_EQ(f2_block_address(kBi, 17), 0x100000u + 0x40000 + 0x20000);
  EXPECT_EQ(f2_block_size(kBi, 3), 0x4000u);
  EXPECT_EQ(f2_block_count(kBi), 18);
  EXPECT_EQ(f2_device_size(kBi), 16u * 0x4000 + 2 * 0x20000);
  EXPECT_EQ(f2_block_address(kBi, 18), 0xffffffffffffffffull);  // no such block
  EXPECT_EQ(get_page_bytes(kBi, 16), 32);

  int32_t words[32] = {};
  // Values in the first and last word, one of them negative, show that the whole array makes the
  // round trip with its signs.
  words[0] = 0x5554;
  words[31] = -1;
  set_arch_info(kBi, words, 32);
  int32_t back[32] = {};
  EXPECT_TRUE(get_arch_info(kBi, back, 32));
  EXPECT_EQ(std::memcmp(words, back, sizeof words), 0);

  EXPECT_FALSE(is_bank_setup(kBi));
  mark_bank_setup(kBi);
  EXPECT_TRUE(is_bank_setup(kBi));
  h.bank->touched = {3};
  h.bank->unlock_enabled = true;
  EXPECT_TRUE(block_touched(kBi, 3));
  EXPECT_FALSE(block_touched(kBi, 4));
  EXPECT_TRUE(unlock_blocks_enabled(kBi));
  EXPECT_EQ(get_ti(kBi), kTi);
  EXPECT_EQ(get_bi(kTi, 0), kBi);
  EXPECT_EQ(get_bi(kTi, 1), 0u);
  set_device_ports(kBi, 0, 0);
  EXPECT_EQ(h.bank->device_width, 0);
}

TEST(FlashTestHost, AnswersTargetCallbacksFromItsTarget) {
  Host h;
  flash_einfo e = {};
  char cpu[16];
  get_cpu_string(kTi, cpu, sizeof cpu);
  EXPECT_STREQ(cpu, "e200z6");
  EXPECT_TRUE(is_big_endian(kTi));
  EXPECT_EQ(get_agent_start_addr(kTi), kRam);
  EXPECT_EQ(get_target_ram_bytes(kTi), 0x1000);
  uint32_t code[] = {0x7c0802a6, 0x4e800020};
  EXPECT_TRUE(target_writearray32(kTi, kRam, code, 2, 1, 1, &e));
  EXPECT_EQ(target_read(kTi, kRam + 4, 32, &e), 0x4e800020u);
  uint8_t bytes[8];
  EXPECT_TRUE(target_readarray8(kTi, kRam, bytes, 8, &e));
  EXPECT_EQ(bytes[0], 0x7c);  // big-endian words
  EXPECT_EQ(target_regread(kTi, "pvr", &e), 0x81150000u);
  EXPECT_TRUE(target_regwrite(kTi, "R3", kRam + 0x100, 1, &e));
  EXPECT_EQ(target_regread(kTi, "r3", &e), kRam + 0x100);
  // Zero is also a possible register value, so only e.id tells that the read failed. The
  // breakpoint call below then shows a success setting it back to 0.
  EXPECT_EQ(target_regread(kTi, "NOSUCH", &e), 0u);
  EXPECT_EQ(e.id, -1);

  int32_t bp = target_set_bp(kTi, kRam + 4, 32, &e);
  EXPECT_GT(bp, 0);
  EXPECT_EQ(e.id, 0);
  uint64_t budget = 0;
  // The handler stands in for running code: a start at kRam stops normally and any other start
  // uses up its budget, which is what the second run needs to time out.
  h.target.setRunHandler([&](h7ftarget::MemoryTarget &, uint64_t start, uint64_t, uint64_t b) {
    budget = b;
    h7ftarget::RunResult r;
    r.outcome = start == kRam ? h7ftarget::RunOutcome::Stopped : h7ftarget::RunOutcome::BudgetExhausted;
    return r;
  });
  flash_agent agent = {kRam, kRam + 4, 8, kRam, 8, 0, 0, 5000};
  EXPECT_TRUE(target_run(kTi, &agent, &e));
  EXPECT_EQ(budget, 5000u * 10000);  // the timeout as an instruction budget
  agent.start_addr = kRam + 8;
  EXPECT_FALSE(target_run(kTi, &agent, &e));
  EXPECT_STREQ(e.str, "timeout");
  target_clear_bp(kTi, bp);
  h.target.breakpoints().setRefused(true);
  target_set_bp(kTi, kRam, 32, &e);
  EXPECT_EQ(e.id, -1);  // a debugger that sets no breakpoint
}

TEST(FlashTestHost, InjectedFaultsAndTheCallbackLog) {
  Host h;
  h.host.injectFault({"target_write", 2, Fault::Einfo, "bus error"});
  h.host.injectFault({"get_arch_info", 0, Fault::ShortArray, "", 3});
  flash_einfo e = {};
  EXPECT_TRUE(target_write(kTi, kRam, 32, 1, &e));
  EXPECT_FALSE(target_write(kTi, kRam, 32, 2, &e));  // the second call only
  EXPECT_STREQ(e.str, "bus error");
  EXPECT_TRUE(target_write(kTi, kRam, 32, 3, &e));
  int32_t words[32];
  // The 9s mark words the reply did not write: words[2] becomes 0 from the bank, words[3] keeps
  // its 9, and the call still returns true.
  std::fill(words, words + 32, 9);
  EXPECT_TRUE(get_arch_info(kBi, words, 32));
  EXPECT_EQ(words[2], 0);
  EXPECT_EQ(words[3], 9);  // the reply carried three words
  EXPECT_EQ(h.host.callCount("target_write"), 3);
  // Log entries count from 0, so entry 1 is the second write, the one that was made to fail.
  const h7ftesthost::CallbackRecord &r = h.host.log()[1];
  EXPECT_EQ(r.name, "target_write");
  EXPECT_EQ(r.input("address"), "0000000040000000");
  EXPECT_EQ(r.input("data"), "0x2");
  EXPECT_EQ(r.output("einfo"), "{id:0xffffffff str:\"bus error\"}");
  EXPECT_EQ(h.host.log().back().output("arch_info").substr(0, 12), "{count:0x3 d");
}

}  // namespace
