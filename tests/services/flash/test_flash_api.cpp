// The flat driver callback API over the real pair: its conversions into the
// caller's storage, and how it reports callbacks that fail or go unanswered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash_pair.h"
#include "target/memory_target.h"

namespace {

using h7ftest::FlashPair;
using h7ftesthost::Fault;

// Calls the flat callbacks as a driver would and checks the caller's side: buffers, return values
// and the error record. ApiPair installs a current server over the joined pair, so a call travels
// to the test host, which answers from a canned reply, an injected fault or its own bank and
// target. Buffers are prefilled with marker values to show which bytes a call touched, and the
// host's log shows what was sent. The last two tests take away the connection, then the current
// server.
constexpr uint64_t kTi = 0x10;
constexpr uint64_t kBi = 0x20;

// FlashPair is built first, so server is valid when current takes it. Destruction runs in reverse,
// so current goes before the base releases the server.
struct ApiPair : FlashPair {
  ApiPair() : current(server) {
    host.addBank(kBi, kTi, 0);
    host.setTarget(kTi, &target);
    target.addMemory(0x40000000, 0x1000);
  }
  h7ftarget::MemoryTarget target{"powerpc32", true, 0x40000000, 0x1000};
  FlashCurrentServer current;
};

// Builds the array text of a canned reply, with the element count in hex before the list. For {1,
// 2} it gives "(0x2 )[ 0x1 0x2  ] "; an empty vector gives a count of 0x0.
std::string array(const std::vector<uint32_t> &elements) {
  std::string s = "(0x" + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%zx", elements.size());
    return std::string(b);
  }() + " )[ ";
  for (uint32_t e : elements) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x ", e);
    s += b;
  }
  return s + " ] ";
}

TEST(FlashApi, ErrorTextsAreCutTo255Characters) {
  ApiPair p;
  std::string text(300, 'a');
  // Index 254 is the last character that survives the cut, so the marker proves that exactly 255
  // of the 300 arrive.
  text[254] = 'z';
  p.host.setCannedReply("target_read", "einfo:{ id:0xffffffff str:\"" + text + "\"  } val:0x0 ");
  flash_einfo e;
  // The nonzero fill gives the loop below its force: the rest of str must be cleared, not merely
  // terminated.
  std::memset(&e, 0x55, sizeof e);
  EXPECT_EQ(target_read(kTi, 0x1000, 32, &e), 0u);
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(std::strlen(e.str), 255u);
  EXPECT_EQ(e.str[254], 'z');
  for (size_t i = 255; i < sizeof e.str; ++i) EXPECT_EQ(e.str[i], 0) << i;
}

TEST(FlashApi, ArraysAreCopiedUpToTheSmallerOfRoomAndReply) {
  ApiPair p;
  p.host.setCannedReply("get_arch_info",
                        "arch_info:{ count:0x8 data:" + array({1, 2, 3, 4, 5, 6, 7, 8}) + " } ");
  int32_t words[32];
  // The eight replied words fill slots 0 to 7, and slot 8 keeps its -7 although there is room for
  // 32. With room for 4, slot 4 keeps it.
  std::fill(words, words + 32, -7);
  EXPECT_TRUE(get_arch_info(kBi, words, 32));
  EXPECT_EQ(words[7], 8);
  EXPECT_EQ(words[8], -7);
  std::fill(words, words + 32, -7);
  EXPECT_TRUE(get_arch_info(kBi, words, 4));
  EXPECT_EQ(words[3], 4);
  EXPECT_EQ(words[4], -7);

  struct Case {
    int replied;  // bytes in the reply
    int copied;   // bytes that reach dst
  } cases[] = {{32, 16}, {8, 8}, {0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.replied);
    std::vector<uint32_t> bytes(static_cast<size_t>(c.replied), 0xab);
    // The reply's count stays 0x10 in each case, so only the length of the data array varies. With
    // 8 elements, 8 bytes are stored although count says 16.
    p.host.setCannedReply("target_readarray8",
                          "data:{ count:0x10 data:" + array(bytes) + " } einfo:{ id:0x0 str:null  } ");
    uint8_t dst[24];
    std::memset(dst, 0x11, sizeof dst);
    flash_einfo e;
    EXPECT_TRUE(target_readarray8(kTi, 0x40000000, dst, 16, &e));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(dst[i], i < c.copied ? 0xab : 0x11) << i;
    EXPECT_NE(p.host.log().back().body.find(" size:0x10 "), std::string::npos);
  }
}

TEST(FlashApi, TextsAndNarrowNumbers) {
  ApiPair p;
  p.host.setCannedReply("get_cpu_string", "cpu_string:\"" + std::string(100, 'c') + "\" ");
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  get_cpu_string(kTi, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), std::string(63, 'c'));
  p.host.setCannedReply("get_cpu_string", "cpu_string:null ");
  get_cpu_string(kTi, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  // Only the low 16 bits of the reply fit the result.
  p.host.setCannedReply("get_page_bytes", "page_bytes:0x12345 ");
  EXPECT_EQ(get_page_bytes(kBi, 0), 0x2345);

  // After this, the four calls below are log entries 0 to 3; svc_flash_version is the last of
  // them.
  p.host.clearLog();
  set_erased_val(kBi, 0xff);
  print_string_plain("done");
  print_string_target(kTi, 1, "bad", 0);
  p.host.setFlashVersion(2);
  EXPECT_EQ(svc_flash_version(), 2);
  ASSERT_EQ(p.host.log().size(), 4u);
  EXPECT_EQ(p.host.log()[0].input("e_val"), "0xff");
  EXPECT_EQ(p.host.log()[1].body, "print_string ti:0x000000000 bank:0xffffffff str:\"done\" error:0x0 verbose_only:0x0 ");
  EXPECT_EQ(p.host.log()[2].input("bank"), "0xffffffff");
  EXPECT_EQ(p.host.log()[2].input("error"), "0x1");
  EXPECT_EQ(p.host.messages().back().text, "bad");
}

TEST(FlashApi, PadAddr32TakesTheHostsFormOnlyWhenItsHighWordIsAllOnes) {
  ApiPair p;
  struct Case {
    uint64_t a;
    const char *reply;  // "" : the call fails
    uint64_t expected;
  } cases[] = {
      {0x180001000ull, "address:{ 0xffffffff80001000  } ", 0x180001000ull},  // high bits: a itself
      {0x80001000ull, "address:{ 0xffffffff80001000  } ", 0xffffffff80001000ull},
      {0x80001000ull, "address:{ 0x080001000  } ", 0x80001000ull},
      {0x80001000ull, "", 0xffffffffffffffffull},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    p.host.clearFaults();
    // A canned reply outlives the call it answers, so the previous case's reply would otherwise
    // still be in force.
    p.host.clearCannedReplies();
    if (*c.reply)
      p.host.setCannedReply("target_pad_addr32", c.reply);
    else
      p.host.injectFault({"target_pad_addr32", 0, Fault::NoReply});
    p.host.clearLog();
    EXPECT_EQ(target_pad_addr32(kTi, c.a), c.expected);
    // The request carries the low 32 bits of the address, also for 0x180001000 and for the call
    // that gets no answer.
    EXPECT_NE(p.host.log().back().body.find(" addr32:0x80001000 "), std::string::npos);
  }
}

// A callback that is refused or never answered is reported to a caller
// that passed an error record, and the functions without a value say
// whether the host carried the call out.
TEST(FlashApi, FailedCallbacksAreReportedNotTakenForSuccess) {
  ApiPair p;
  // Occurrence 0 makes the fault hit each call of that name, so both target_writearray32 calls
  // below fail.
  p.host.injectFault({"target_writearray32", 0, Fault::NoReply});
  p.host.injectFault({"get_arch_info", 0, Fault::NoReply});
  uint32_t code[] = {0x7c0802a6, 0x4e800020};
  flash_einfo e = {0, ""};
  EXPECT_FALSE(target_writearray32(kTi, 0x40000000, code, 2, 1, 1, &e));
  EXPECT_EQ(e.id, -1);
  EXPECT_STREQ(e.str,
               "The debugger did not carry out target_writearray32: [awaitResponse]: reached timeout while waiting "
               "to receive response");
  EXPECT_FALSE(target_writearray32(kTi, 0x40000000, code, 2, 1, 1, nullptr));
  int32_t words[4] = {1, 2, 3, 4};
  // There is no error record to pass here, so the return value alone tells of the failure.
  EXPECT_FALSE(get_arch_info(kBi, words, 4));
  EXPECT_EQ(words[0], 1);  // nothing to store back

  // An error the host reports (a write where the target has no memory).
  e = {0, ""};
  EXPECT_FALSE(target_write(kTi, 0x1000, 32, 5, &e));
  EXPECT_EQ(e.id, -1);
  EXPECT_STREQ(e.str, "no memory at 0x1000");
  // The same record is passed again: success must set id back to 0.
  EXPECT_TRUE(target_write(kTi, 0x40000010, 32, 5, &e));
  EXPECT_EQ(e.id, 0);
  EXPECT_EQ(target_read(kTi, 0x40000010, 32, &e), 5u);
}

TEST(FlashApi, WithTheConnectionDownEveryFunctionGivesItsPresets) {
  ApiPair p;
  p.server->markDown();
  EXPECT_EQ(get_base_address(kBi), 0xffffffffffffffffull);
  EXPECT_EQ(get_device_bits(kBi), 0);
  EXPECT_FALSE(is_bank_setup(kBi));
  flash_einfo e = {7, "old"};
  EXPECT_EQ(target_read(kTi, 0x40000000, 32, &e), 0u);
  EXPECT_EQ(e.id, -1);
  EXPECT_STREQ(e.str, "The debugger did not carry out target_read: [send]: virtual connection is down");
  EXPECT_TRUE(p.host.log().empty());
}

TEST(FlashApi, WithoutACurrentServerNothingIsSent) {
  FlashPair p;
  // A plain FlashPair sets no current server, so this also checks that earlier tests left none
  // behind.
  ASSERT_EQ(flash_current_server, nullptr);
  flash_einfo e = {0, ""};
  EXPECT_EQ(get_ti(kBi), 0u);
  EXPECT_EQ(f2_block_address(kBi, 0), 0xffffffffffffffffull);
  EXPECT_FALSE(target_regwrite(kTi, "R3", 1, 0, &e));
  EXPECT_EQ(e.id, -1);
  EXPECT_STREQ(e.str, "The debugger did not carry out target_regwrite: no driver operation is running");
  uint32_t code[] = {0x7c0802a6};
  EXPECT_FALSE(target_writearray32(kTi, 0x40000000, code, 1, 1, 1, &e));
  EXPECT_STREQ(e.str, "The debugger did not carry out target_writearray32: no driver operation is running");
  flash_agent run = {};
  EXPECT_FALSE(target_run(kTi, &run, &e));
  EXPECT_STREQ(e.str, "The debugger did not carry out target_run: no driver operation is running");
  // The missing agent is reported ahead of the missing server, although both apply here.
  EXPECT_FALSE(target_run(kTi, nullptr, &e));
  EXPECT_STREQ(e.str, "The debugger did not carry out target_run: no agent to run");
  EXPECT_TRUE(p.host.log().empty());
}

}  // namespace
