// Injected faults of the flash module, the debugger and the agents, each
// through the loaded service on the emulated chip: the exact text the host
// receives, never a hang or a reported success, and a flash module left in
// a consistent state.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "e2e_support.h"
#include "services/flash/agents/h7f_agent_images.h"

namespace {

using namespace h7fe2e;
using h7ftarget::BlockSpace;
namespace f = h7ftarget::h7f;

// First argument of the erase, copy and CRC requests in send().
constexpr uint64_t kBi = 0x20;
// The agent faults below are placed relative to this address: the illegal instruction sits 8 bytes
// in, and the forced PC is 0x40 bytes in. The refused breakpoint's text names 0x4000011c, which is
// offset 0x11C from here.
constexpr uint64_t kAgentStart = 0x40000000u;

// A host whose answers about agent RAM and the result register a case sets.
class FaultHost : public FlashTestHost {
 public:
  // The base class answers first and a value in ram then replaces its answer. With ram empty the
  // host behaves as the plain FlashTestHost.
  void on_get_target_ram_bytes(uint64_t ti, int32_t *bytes) override {
    FlashTestHost::on_get_target_ram_bytes(ti, bytes);
    if (ram) *bytes = *ram;
  }
  // The real read happens first and only a read named "R3" gets the replacement, so other
  // registers keep their true values. regname is checked for null before it is turned into a
  // string.
  void on_target_regread(uint64_t ti, const char *regname, uint8_t einfo_set, FlashDriver_einfo *einfo,
                         uint64_t *val) override {
    FlashTestHost::on_target_regread(ti, regname, einfo_set, einfo, val);
    if (r3 && regname && std::string(regname) == "R3") *val = *r3;
  }
  // Both start empty, so a case that sets neither gets the base answers. An optional is needed
  // because 0 is a possible value of each.
  std::optional<int32_t> ram;
  std::optional<uint64_t> r3;
};

// One open chip per case, with its own host. The order of the members matters: host is built
// before s, which takes its address, and is destroyed after it.
struct Session {
  Session() : s(chipConfig(), &host) {}
  FaultHost host;
  OpenChip s;
  EmulatedChip &chip() { return s.chip; }
  h7ftarget::H7fFlashModel &flash() { return s.chip.flash(); }
};

enum class Op { Erase, Program, Crc };

// A request as plain data, so that a table row can hold it. Which fields count depends on op:
// erase and CRC use block, while program uses address and bytes and still sends block, left at 0
// by program() below.
struct Request {
  Op op = Op::Erase;
  int32_t block = 0;
  uint32_t address = 0;  // program: flash destination
  uint32_t bytes = 0;    // program: byte count
  bool einfo_set = true;
};

Request erase(int32_t block) { return {Op::Erase, block, 0, 0, true}; }
Request program(uint32_t address, uint32_t bytes) { return {Op::Program, 0, address, bytes, true}; }
Request crc(int32_t block) { return {Op::Crc, block, 0, 0, true}; }

// Sends the request; its einfo.
FlashDriver_einfo send(Session &t, const Request &r) {
  // Filled by the service and handed to the caller, who releases it with FlashDriver_einfo_free.
  FlashDriver_einfo e;
  // Splits a 64-bit address into the low word, then the high word: 0x40000100 becomes {0x40000100,
  // 0}.
  auto a = [](uint64_t v) { return gadr_t{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; };
  switch (r.op) {
    case Op::Erase: t.chip().end()->send_start_block_erase(kBi, r.block, r.einfo_set, &e); break;
    case Op::Program: {
      std::vector<uint8_t> data = randomBytes(r.bytes, r.address);
      uint64_t buffer = t.chip().bufferAddress();
      // An empty range has nothing to place in the buffer, so the write is skipped and the request
      // still goes out with equal start and end addresses.
      EXPECT_TRUE(data.empty() || t.chip().target().writeBytes(buffer, data.data(), data.size()));
      // The buffer's end address is exclusive: for 64 bytes it is buffer + 64.
      t.chip().end()->send_copy_to_flash(kBi, r.block, a(buffer), a(buffer + r.bytes), a(r.address), r.einfo_set, &e);
      break;
    }
    case Op::Crc: {
      // The CRC itself is dropped, since these cases look only at the error information.
      uint64_t value = 0;
      t.chip().end()->send_block_crc(kBi, r.block, r.einfo_set, &e, &value);
      break;
    }
  }
  return e;
}

// Lock bits of blocks of the default chip (its low and mid blocks in LMLR,
// high blocks in HLR); the fields stay protected.
void lock(Session &t, std::initializer_list<int32_t> blocks) {
  // A low block's bit is its index and a mid block's is its index plus 16, so mid block 1 is bit
  // 17 of LMLR. High blocks use their index in HLR. Whole register values are passed on, so a
  // block left out of the list has a zero bit.
  uint32_t lmlr = 0, hlr = 0;
  for (int32_t b : blocks) {
    const h7ftarget::FlashBlock &fb = t.chip().chip().blocks[static_cast<size_t>(b)];
    if (fb.space == BlockSpace::High)
      hlr |= 1u << fb.index;
    else
      lmlr |= 1u << (fb.index + (fb.space == BlockSpace::Mid ? 16 : 0));
  }
  t.flash().setLockRegisters(lmlr, 0, hlr);
}

// block is the number in the chip's block list. The model wants the space and the index within
// that space, so both are looked up first.
bool locked(Session &t, int32_t block) {
  const h7ftarget::FlashBlock &fb = t.chip().chip().blocks[static_cast<size_t>(block)];
  return t.flash().blockLocked(fb.space, fb.index);
}

// The block must hold these bytes.
bool holds(Session &t, uint32_t offset, uint32_t bytes, uint8_t value) {
  // offset counts from the start of the main array, and offset + bytes must not pass its end.
  // Nothing here checks that. The tightest use is 0xFFFC0 with 64 bytes, which ends exactly at
  // 0x100000.
  const std::vector<uint8_t> &a = t.flash().mainArray();
  return std::all_of(a.begin() + offset, a.begin() + offset + bytes, [&](uint8_t b) { return b == value; });
}

// One row of the table: arrange sets up the fault on an open session, request is sent, id and text
// are compared with the answer, and check looks at what was left behind. arrange may be null as
// well as check.
struct FaultCase {
  const char *name;
  std::function<void(Session &)> arrange;
  Request request;
  int32_t id;
  // Null and "" mean different things: a success with error information gives an empty string,
  // while a request without it must leave the string null.
  const char *text;
  std::function<void(Session &)> check;  // further checks of the outcome, or NULL
  // When true, the test skips the model's violation list and the check that EHV, ERS and PGM are
  // clear. The breakpoint check still applies.
  bool owns_mode = false;  // the case leaves the module in a mode or with high voltage on purpose
};

const char kUnavailable[] = "Flash module unavailable or low voltage";
const char kBusy[] = "Flash module busy";
const char kException[] = "The target agent encountered a hardware exception";

// Blocks 0 and 1 hold zeros so that an erase that should not happen shows.
void zeroFirstBlocks(Session &t) { std::fill_n(t.flash().mainArray().begin(), 0x8000, 0x00); }
// This erase counts as the first flash operation. A case that fails the programming after it
// therefore asks for operation 2, and a case that programs nothing expects one operation on
// record.
void eraseFirst(Session &t) {
  std::string error;
  EXPECT_TRUE(t.chip().erase(0, &error)) << error;
}

// A row's place in this array is its test parameter. Where a fault must stop the work early, check
// compares the array with the contents arranged beforehand: zeros show that no erase happened,
// 0xFF that nothing was programmed.
const FaultCase kCases[] = {
    {"PEG clear after the erase", [](Session &t) { zeroFirstBlocks(t), t.flash().failOperation(1); }, erase(0), -1,
     kUnavailable, [](Session &t) { EXPECT_TRUE(holds(t, 0, 0x4000, 0x00)); }},
    {"PEG clear after a programmed page", [](Session &t) { eraseFirst(t), t.flash().failOperation(2); },
     program(0x100, 64), -1, kUnavailable, [](Session &t) { EXPECT_TRUE(holds(t, 0, 0x4000, 0xFF)); }},
    {"DONE never set",
     [](Session &t) {
       zeroFirstBlocks(t);
       t.host.setInstructionsPerMs(100);  // the 5 s timeout in half a million instructions
       t.flash().setDoneNever(true);
     },
     erase(0), -1, "timeout",
     [](Session &t) { EXPECT_TRUE(holds(t, 0, 0x4000, 0x00)); }, true},
    {"module stopped at reset: restarted", [](Session &t) { t.flash().setMcrBits(f::STOP, 0); }, erase(0), 0, "",
     [](Session &t) { EXPECT_EQ(t.flash().peekRegister(f::MCR) & f::STOP, 0u); }},
    {"module disabled", [](Session &t) { zeroFirstBlocks(t), t.flash().setDisabled(true); }, erase(0), -1,
     "The flash module is disabled",
     [](Session &t) {
       EXPECT_TRUE(holds(t, 0, 0x4000, 0x00));
       // The bank must not be recorded as set up when the module turned out to be disabled.
       EXPECT_FALSE(t.chip().bank().setup);
     }},
    {"busy erasing: erase", [](Session &t) { t.flash().setMcrBits(f::ERS, 0); }, erase(0), -1, kBusy, nullptr, true},
    {"busy erasing: program", [](Session &t) { eraseFirst(t), t.flash().setMcrBits(f::ERS, 0); }, program(0, 64), -1,
     kBusy, nullptr, true},
    {"erase suspended: erase", [](Session &t) { t.flash().setMcrBits(f::ERS | f::ESUS, 0); }, erase(0), -1, kBusy,
     nullptr, true},
    {"erase suspended: programming the main array goes on",
     [](Session &t) { eraseFirst(t), t.flash().setMcrBits(f::ERS | f::ESUS, 0); }, program(0x4000, 64), 0, "",
     [](Session &t) { EXPECT_FALSE(holds(t, 0x4000, 64, 0xFF)); }, true},
    {"locked block, unlocking allowed: the block and the touched ones unlocked",
     [](Session &t) {
       zeroFirstBlocks(t);
       // Three locks tell the rules apart: block 1 is unlocked because it is the one being erased,
       // block 3 because it is marked touched, and block 2 must stay locked because it is neither.
       lock(t, {1, 2, 3});
       t.chip().bank().touched = {3};  // block 1 itself is not marked touched
     },
     erase(1), 0, "",
     [](Session &t) {
       EXPECT_TRUE(holds(t, 0x4000, 0x4000, 0xFF));
       EXPECT_FALSE(locked(t, 1));
       EXPECT_TRUE(locked(t, 2));
       EXPECT_FALSE(locked(t, 3));
     }},
    {"locked block, unlocking refused",
     [](Session &t) {
       zeroFirstBlocks(t);
       lock(t, {1});
       // With unlocking refused the answer has id 2 instead of the -1 of the other failures, and
       // the block keeps both its zeros and its lock.
       t.chip().bank().unlock_enabled = false;
     },
     erase(1), 2, "Block 1 locked",
     [](Session &t) {
       EXPECT_TRUE(holds(t, 0x4000, 0x4000, 0x00));
       EXPECT_TRUE(locked(t, 1));
     }},
    {"locked block, the module wants another unlock value",
     [](Session &t) {
       lock(t, {17});
       // Only LMLR's unlock value is changed, so the locked block must be one whose lock bit is in
       // LMLR. Block 17 is, and its lock must survive the failed attempt.
       t.flash().setUnlockValue(f::LMLR, 0x5A5A5A5Au);
     },
     erase(17), -1, "Incorrect unlock password", [](Session &t) { EXPECT_TRUE(locked(t, 17)); }},
    {"address out of flash", eraseFirst, program(0x100000, 64), -1, "Area to be programmed is not in flash memory",
     nullptr},
    {"range partly out of flash", eraseFirst, program(0xFFFC0, 128), -1,
     "Area to be programmed is not in flash memory", [](Session &t) { EXPECT_TRUE(holds(t, 0xFFFC0, 64, 0xFF)); }},
    {"misaligned destination", eraseFirst, program(0x104, 64), -1,
     "Area to be programmed is not aligned: flash address and length must be multiples of 8, the buffer address a "
     "multiple of 4",
     [](Session &t) { EXPECT_TRUE(holds(t, 0, 0x4000, 0xFF)); }},
    {"misaligned length", eraseFirst, program(0x100, 60), -1,
     "Area to be programmed is not aligned: flash address and length must be multiples of 8, the buffer address a "
     "multiple of 4",
     nullptr},
    {"empty range: nothing programmed", eraseFirst, program(0x100, 0), 0, "",
     [](Session &t) {
       EXPECT_TRUE(holds(t, 0, 0x4000, 0xFF));
       EXPECT_EQ(t.flash().operations().size(), 1u);  // the erase
     }},
    {"illegal instruction in an agent", [](Session &t) { t.chip().target().setIllegalInstructionAt(kAgentStart + 8); },
     erase(0), -1, kException, nullptr},
    {"the PC elsewhere after the run", [](Session &t) { t.chip().target().forcePcAfterRun(kAgentStart + 0x40); },
     erase(0), -1, kException, nullptr},
    {"refused breakpoint", [](Session &t) { t.chip().target().breakpoints().setRefused(true); }, erase(0), -1,
     "breakpoint refused at 0x4000011c", nullptr},
    {"invalid result code 0xC00", [](Session &t) { t.host.r3 = 0xC00; }, erase(0), -1,
     "The target agent returned an invalid error code", nullptr},
    {"invalid result code 0x40", [](Session &t) { t.host.r3 = 0x40; }, erase(0), -1,
     "The target agent returned an invalid error code", nullptr},
    {"a valid code the erase agent does not give", [](Session &t) { t.host.r3 = 0x100; }, erase(0), -1,
     "The target agent returned error code 0x100", nullptr},
    {"agent RAM of 679 bytes: the program agent does not fit",
     [](Session &t) {
       // The order matters: the erase needs the normal amount of agent RAM, and its records must
       // be gone before the log is searched for the program agent. 679 is one byte less than the
       // next case, which succeeds.
       eraseFirst(t);
       t.host.clearLog();
       t.host.ram = 679;
     },
     program(0, 64), -1, "Not enough RAM for target agent",
     [](Session &t) {
       // The image length is given in 32-bit words, hence the division by 4.
       EXPECT_FALSE(downloaded(t.host, h7f_program_agent, h7f_program_agent_bytes / 4));
       EXPECT_TRUE(holds(t, 0, 64, 0xFF));
     }},
    {"agent RAM of 680 bytes: enough", [](Session &t) { eraseFirst(t), t.host.ram = 680; }, program(0, 64), 0, "",
     [](Session &t) { EXPECT_FALSE(holds(t, 0, 64, 0xFF)); }},
    {"block beyond the bank's spaces", nullptr, erase(22), -1, "Block 22 is not in the flash array",
     [](Session &t) { EXPECT_EQ(t.flash().operations().size(), 0u); }},
    {"short reply to a read-back",
     [](Session &t) {
       // Replaces the bank's layout with a single block of 2048 bytes at offset 0. A block that
       // small has its CRC computed from bytes read back by the host, whereas a larger one could
       // go to the agent and miss the injected fault.
       t.chip().bank().regions = {{0, {0, 0, 1, 2048, true, 32}}};
       // The read returns 100 bytes instead of 2048, and both numbers appear in the expected text.
       t.host.injectFault({"target_readarray8", 0, h7ftesthost::Fault::ShortArray, "", 100});
     },
     crc(0), -1, "Short read of flash at 0x00000000: 100 of 2048 bytes", nullptr},
    {"failed download without error information: nothing runs",
     [](Session &t) {
       // Opening the session may have left records, so they are dropped to make the zero counts
       // below speak of this request alone.
       t.host.clearLog();
       t.host.injectFault({"target_writearray32", 1, h7ftesthost::Fault::Einfo, "no memory there", 0});
     },
     {Op::Erase, 0, 0, 0, false}, 0, nullptr,
     [](Session &t) {
       // The request carries no error information, so its id is 0 even though the download failed.
       // Only the missing run, the missing register writes and the bank's setup flag show that the
       // work stopped.
       EXPECT_EQ(calls(t.host, "target_run").size(), 0u);
       EXPECT_EQ(calls(t.host, "target_regwrite").size(), 0u);
       EXPECT_FALSE(t.chip().bank().setup);
     }},
};

class Faults : public ::testing::TestWithParam<size_t> {};

TEST_P(Faults, GiveTheirTextAndLeaveTheModuleConsistent) {
  const FaultCase &c = kCases[GetParam()];
  SCOPED_TRACE(c.name);
  // The session is opened on a healthy module and the fault is arranged afterwards, so a failure
  // belongs to the request and not to the opening.
  Session t;
  ASSERT_TRUE(t.s.opened);
  if (c.arrange) c.arrange(t);
  FlashDriver_einfo e = send(t, c.request);
  EXPECT_EQ(e.id, c.id);
  if (c.text)
    EXPECT_EQ(e.str ? std::string(e.str) : std::string("(null)"), c.text);
  else
    EXPECT_EQ(e.str, nullptr);
  // The text is compared before this call, and e.str must not be used after it.
  FlashDriver_einfo_free(&e);
  if (c.check) c.check(t);
  if (!c.owns_mode) {
    // Cases that end in an error are held to this too: a failed request must still leave the
    // module with no mode set and high voltage off.
    EXPECT_EQ(violations(t.chip()), std::vector<std::string>{});
    EXPECT_EQ(t.flash().peekRegister(f::MCR) & (f::EHV | f::ERS | f::PGM), 0u);
  }
  EXPECT_EQ(t.chip().target().breakpoints().size(), 0u);  // every breakpoint cleared
}

// The range comes from the size of the array, so a new row is run without a change here.
INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]));

// A chip whose high space uses all 28 bits of HLR: blocks 24 to 27 of the
// high space are locked and unlocked like the others.
TEST(HighSpaceLocks, BitsAboveTwentyFourAreSeenAndKept) {
  h7ftarget::H7fChipConfig big = h7ftarget::h7fChips().front();
  big.name = "H7F5554-4M";
  big.main_bytes = 0x400000;
  big.mcr_reset = 0x0F303000;  // SIZE 15: 4 MB, 28 high blocks of 128 KB
  big.blocks.clear();
  uint32_t offset = 0;
  // offset is shared between the calls, so each space begins where the last one ended, while the
  // index restarts at 0. The sizes add up to main_bytes: 0x40000 low, 0x40000 mid and 0x380000
  // high make 0x400000.
  auto add = [&](BlockSpace space, uint32_t n, uint32_t bytes) {
    for (uint32_t i = 0; i < n; ++i, offset += bytes) big.blocks.push_back({space, i, offset, bytes});
  };
  add(BlockSpace::Low, 16, 0x4000);
  add(BlockSpace::Mid, 2, 0x20000);
  add(BlockSpace::High, 28, 0x20000);
  EmulatedChipConfig config = chipConfig(&big);
  config.look_up = false;  // erasing needs only the driver data the set-up reads
  OpenChip s(config);
  ASSERT_TRUE(s.opened);
  // Locks high blocks 24, 25 and 26, so that the one to be erased has a locked neighbour on each
  // side.
  s.chip.flash().setLockRegisters(0, 0, (1u << 24) | (1u << 25) | (1u << 26));
  // Block numbers run through the low, mid and high spaces in turn, so high block 25 is number 43,
  // at offset 0x80000 + 25 * 0x20000 = 0x3A0000.
  const uint32_t block25 = 16 + 2 + 25;
  // Zeros first, so that the 0xFF found at the end can only come from the erase.
  std::fill_n(s.chip.flash().mainArray().begin() + big.blocks[block25].offset, 0x20000, 0x00);
  std::string error;
  EXPECT_TRUE(s.chip.erase(static_cast<int32_t>(block25), &error)) << error;
  EXPECT_FALSE(s.chip.flash().blockLocked(BlockSpace::High, 25));
  // Unlocking block 25 must clear its bit alone and keep the bits on either side.
  EXPECT_TRUE(s.chip.flash().blockLocked(BlockSpace::High, 24));
  EXPECT_TRUE(s.chip.flash().blockLocked(BlockSpace::High, 26));
  const std::vector<uint8_t> &a = s.chip.flash().mainArray();
  EXPECT_TRUE(std::all_of(a.begin() + big.blocks[block25].offset, a.begin() + big.blocks[block25].offset + 0x20000,
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(violations(s.chip), std::vector<std::string>{});
}

}  // namespace
