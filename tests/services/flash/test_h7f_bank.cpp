// The H7F agent runner, bank set-up and unlocking against the test host and
// a target whose agent runs a test scripts (the agents themselves run on
// the emulated chip in the end-to-end tests): the agents' RAM layout, the
// result-code checks, which lock spaces are examined and unlocked with
// which bits, and what the set-up does with the initialise agent's answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "flash_pair.h"
#include "services/flash/agents/h7f_agent_images.h"
#include "services/flash/h7f_agent_runner.h"
#include "services/flash/h7f_bank.h"
#include "services/flash/h7f_driver.h"
#include "target/memory_target.h"

namespace {

using h7ftarget::MemoryTarget;
using h7ftarget::RunOutcome;
using h7ftarget::RunResult;

constexpr uint64_t kTi = 0x10, kBi = 0x20;
constexpr uint64_t kStart = 0x40000000u;
constexpr uint32_t kRegs = 0xC3F88000u;
constexpr uint32_t kLmlr = kRegs + 4, kHlr = kRegs + 8, kSlmlr = kRegs + 0xC;

// Agents "run" by stopping on their stop word with the result a test sets.
struct AgentRig : h7ftest::FlashPair {
  AgentRig() : target("powerpc32", true, kStart, 0x1000), current(server) {
    target.addMemory(kStart, 0x1000);
    target.addMemory(kRegs, 0x1000);
    h7ftesthost::Bank &b = host.addBank(kBi, kTi, 0);
    b.arch_info[2] = static_cast<int32_t>(kRegs);
    b.arch_info[3] = 0x00FFFC00;
    b.arch_info[5] = 4, b.arch_info[6] = 2, b.arch_info[7] = 2;  // low, mid and high blocks
    b.setup = true;
    b.unlock_enabled = true;
    host.setTarget(kTi, &target);
    target.setRunHandler([this](MemoryTarget &t, uint64_t start, uint64_t, uint64_t) {
      uint64_t r4 = 0, r5 = 0;
      t.readRegister("R4", &r4);
      t.readRegister("R5", &r5);
      runs.push_back({static_cast<uint32_t>(r4), static_cast<uint32_t>(r5)});
      if (on_run) on_run(t);
      t.setRegister("PC", start + stop_offset);
      t.setRegister("R3", result);
      RunResult r;
      r.outcome = RunOutcome::Stopped;
      return r;
    });
  }
  void locks(uint32_t lmlr, uint32_t slmlr, uint32_t hlr) {
    target.write(kLmlr, 32, lmlr);
    target.write(kSlmlr, 32, slmlr);
    target.write(kHlr, 32, hlr);
  }
  // The 32-bit reads of the target, as addresses.
  std::vector<uint64_t> reads() const {
    std::vector<uint64_t> out;
    for (const auto &r : host.log())
      if (r.name == "target_read") out.push_back(std::stoull(r.input("address"), nullptr, 16));
    return out;
  }
  std::vector<std::string> inputs(const char *callback, const char *field) const {
    std::vector<std::string> out;
    for (const auto &r : host.log())
      if (r.name == callback) out.push_back(r.input(field));
    return out;
  }
  struct Run {
    uint32_t r4, r5;  // lock agent: space and new lock bits
    bool operator==(const Run &o) const { return r4 == o.r4 && r5 == o.r5; }
  };
  MemoryTarget target;
  FlashCurrentServer current;
  uint32_t stop_offset = h7f_lock_agent_stop;
  uint64_t result = 0;
  std::function<void(MemoryTarget &)> on_run;
  std::vector<Run> runs;
};

std::ostream &operator<<(std::ostream &o, const AgentRig::Run &r) { return o << "{" << r.r4 << ", " << r.r5 << "}"; }

h7f_param_block params() {
  h7f_param_block p = {};
  p.words[H7F_PARAM_STOP] = 1;
  return p;
}

// ---- The runner ----------------------------------------------------------------------

TEST(H7fRunner, TheProgramAgentsLayoutInAgentRam) {
  AgentRig rig;
  rig.stop_offset = h7f_program_agent_stop;
  h7f_param_block p = params();
  flash_einfo e = {};
  EXPECT_EQ(h7f_run_program_agent(kTi, p.words, kH7fParamBytes, 0x100, 64, 0x40001000, &e), 0u);
  EXPECT_EQ(e.id, 0) << e.str;
  EXPECT_EQ(rig.inputs("target_writearray32", "address"),
            (std::vector<std::string>{"0000000040000000", "0000000040000280"}));  // image, then P = S + 640
  EXPECT_EQ(rig.inputs("target_regwrite", "data"),
            (std::vector<std::string>{"0x40000280", "0x100", "0x40", "0x40001000", "0xffffffff", "0x0",
                                      "0x40000270"}));  // R3 = P, R4-R8, SP = S + 624
  EXPECT_EQ(rig.inputs("target_set_bp", "address"), std::vector<std::string>{"000000004000022c"});
  // The run: from S to the stop word, the image as its safe area, 5 s.
  EXPECT_EQ(rig.inputs("target_run", "agent"),
            std::vector<std::string>{"{start_addr:0000000040000000 finish_addr:000000004000022c agent_size:0x240 "
                                     "safe_begin:0000000040000000 safe_length:0x240 wait_cycle_begin_off:0x0 "
                                     "wait_cycle_size:0x0 timeout_ms:0x1388}"});
}

TEST(H7fRunner, TheInitialiseAgentsParameterBlockAndResultChecks) {
  const struct {
    uint64_t r3;
    const char *error;  // NULL: the code comes back
  } cases[] = {{0x20, nullptr},
               {0x500, nullptr},
               {0xB00, nullptr},
               {0x40, "The target agent returned an invalid error code"},
               {0xC00, "The target agent returned an invalid error code"},
               {0xB01, "The target agent returned an invalid error code"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.r3);
    AgentRig rig;
    rig.stop_offset = h7f_init_agent_stop;
    rig.result = c.r3;
    h7f_param_block p = params();
    flash_einfo e = {};
    uint32_t code = h7f_run_init_agent(kTi, kH7fInitGap, p.words, kH7fParamBytes, h7f_init_agent_stop, &e);
    EXPECT_EQ(rig.inputs("target_writearray32", "address")[1], "0000000040000150");  // S + 336
    if (c.error) {
      EXPECT_EQ(code, 0u);
      EXPECT_EQ(std::string(e.str), c.error);
    } else {
      EXPECT_EQ(code, c.r3);
      EXPECT_EQ(e.id, 0);
    }
  }
}

TEST(H7fRunner, TooLittleAgentRamIsFoundBeforeAnythingIsWritten) {
  for (uint32_t ram : {679u, 680u}) {
    SCOPED_TRACE(ram);
    AgentRig rig;
    rig.stop_offset = h7f_program_agent_stop;
    MemoryTarget small("powerpc32", true, kStart, ram);
    small.addMemory(kStart, 0x1000);
    small.setRunHandler([](MemoryTarget &t, uint64_t start, uint64_t, uint64_t) {
      t.setRegister("PC", start + h7f_program_agent_stop);
      t.setRegister("R3", 0);
      return RunResult{RunOutcome::Stopped, 0, 0, 0, ""};
    });
    rig.host.setTarget(kTi, &small);
    h7f_param_block p = params();
    flash_einfo e = {};
    h7f_run_program_agent(kTi, p.words, kH7fParamBytes, 0, 8, 0x40001000, &e);
    if (ram == 679) {
      EXPECT_EQ(std::string(e.str), "Not enough RAM for target agent");
      EXPECT_EQ(rig.host.callCount("target_writearray32"), 0);
    } else {
      EXPECT_EQ(e.id, 0) << e.str;
      EXPECT_EQ(rig.host.callCount("target_run"), 1);
    }
  }
}

// ---- Unlocking -----------------------------------------------------------------------

struct UnlockCase {
  const char *name;
  uint32_t lmlr, slmlr, hlr;
  std::set<int32_t> touched;
  bool allowed;
  int32_t block;
  std::vector<AgentRig::Run> runs;  // lock agent runs: space, bits kept locked
  std::vector<uint64_t> reads;      // lock registers read
  int32_t id;
  const char *text;
};

const UnlockCase kUnlock[] = {
    {"mid block locked, a touched neighbour unlocked with it", 0x30000, 0, 0, {4}, true, 5, {{4, 0}},
     {kLmlr, kSlmlr}, 0, ""},
    {"mid block locked, an untouched neighbour stays locked", 0x30000, 0, 0, {}, true, 5, {{4, 0x1}},
     {kLmlr, kSlmlr}, 0, ""},
    {"low block locked only in the secondary register", 0, 0x4, 0, {}, true, 2, {{3, 0}}, {kLmlr, kSlmlr}, 0, ""},
    {"high block: only the high register", 0, 0xF, 0x1, {}, true, 6, {{6, 0}}, {kHlr}, 0, ""},
    {"nothing locked, unlocking refused: no message", 0, 0, 0, {}, false, 1, {}, {kLmlr, kSlmlr}, 0, ""},
    {"locked, unlocking refused", 0x20000, 0, 0, {}, false, 5, {}, {kLmlr}, 2, "Block 5 locked"},
    {"a block beyond the spaces: nothing", 0xFFFFF, 0xFFFFF, 0x0FFFFFFF, {}, true, 8, {}, {kHlr}, 0, ""},
};

class Unlock : public ::testing::TestWithParam<UnlockCase> {};

TEST_P(Unlock, ExaminesTheBlocksSpacesAndUnlocks) {
  const UnlockCase &c = GetParam();
  SCOPED_TRACE(c.name);
  AgentRig rig;
  rig.locks(c.lmlr, c.slmlr, c.hlr);
  rig.host.bank(kBi)->touched = c.touched;
  rig.host.bank(kBi)->unlock_enabled = c.allowed;
  h7f_param_block p = params();
  flash_einfo e = {};
  h7f_unlock_block(kBi, c.block, p.words, kH7fParamBytes, &e);
  EXPECT_EQ(e.id, c.id);
  EXPECT_EQ(std::string(e.str), c.text);
  EXPECT_EQ(rig.runs, c.runs);
  EXPECT_EQ(rig.reads(), c.reads);
}

INSTANTIATE_TEST_SUITE_P(Table, Unlock, ::testing::ValuesIn(kUnlock),
                         [](const testing::TestParamInfo<UnlockCase> &i) { return std::to_string(i.index); });

TEST(Unlock, ARefusedUnlockValueIsReported) {
  AgentRig rig;
  rig.locks(0x1, 0, 0);
  rig.result = 0xB00;
  h7f_param_block p = params();
  flash_einfo e = {};
  h7f_unlock_block(kBi, 0, p.words, kH7fParamBytes, &e);
  EXPECT_EQ(std::string(e.str), "Incorrect unlock password");
  std::vector<std::string> values = rig.inputs("target_regwrite", "data");
  ASSERT_GE(values.size(), 4u);
  EXPECT_EQ(values[3], "0xa1a11111");  // R6: LMLR's unlock value
}

// Block counts are the debugger's words: a high space that would run past
// the largest block number asks about no block beyond it.
TEST(Unlock, TouchedBlocksStopAtTheLargestBlockNumber) {
  AgentRig rig;
  h7ftesthost::Bank &b = *rig.host.bank(kBi);
  b.arch_info[5] = 0x7FFFFFF0, b.arch_info[6] = 0, b.arch_info[7] = 28;
  rig.locks(0, 0, 0x1);
  h7f_param_block p = params();
  flash_einfo e = {};
  h7f_unlock_block(kBi, 0x7FFFFFF0, p.words, kH7fParamBytes, &e);
  EXPECT_EQ(e.id, 0) << e.str;
  EXPECT_EQ(rig.runs, (std::vector<AgentRig::Run>{{6, 0}}));
  EXPECT_EQ(rig.host.callCount("block_touched"), 16);  // blocks 0x7FFFFFF0 to 0x7FFFFFFF
}

// ---- Set-up --------------------------------------------------------------------------

struct SetupCase {
  uint32_t mcr;     // as the module reports it
  uint64_t result;  // the initialise agent's answer
  std::vector<std::string> writes;  // to MCR
  const char *error;                // NULL: set up
};

TEST(BankSetup, StopAndErrorFlagsAndTheInitialiseAgentsAnswer) {
  const SetupCase cases[] = {
      {0x40, 1, {"0x0", "0x4000"}, nullptr},  // restarted, then RWE cleared with STOP still clear
      {0x0, 2, {"0x8000"}, nullptr},
      {0x0, 3, {}, nullptr},                  // both flags: neither is cleared
      {0x0, 0xC, {}, nullptr},
      {0x0, 16, {}, "No library support for this flash module"},
      {0x0, 32, {}, "The flash module is disabled"},
  };
  for (const SetupCase &c : cases) {
    SCOPED_TRACE(c.result);
    AgentRig rig;
    rig.host.bank(kBi)->setup = false;
    rig.target.write(kRegs, 32, c.mcr);
    rig.stop_offset = h7f_init_agent_stop;
    rig.result = c.result;
    // The agent leaves the geometry in its parameter block.
    rig.on_run = [](MemoryTarget &t) {
      uint64_t p = kStart + 336;
      t.write(p + 8, 32, 0x100000);
      t.write(p + 20, 32, 16);
      t.write(p + 24, 32, 2);
      t.write(p + 28, 32, 4);
    };
    flash_einfo e = {};
    h7f_setup_bank(kBi, &e);
    EXPECT_EQ(rig.inputs("target_write", "data"), c.writes);
    const h7ftesthost::Bank &b = *rig.host.bank(kBi);
    if (c.error) {
      EXPECT_EQ(std::string(e.str), c.error);
      EXPECT_FALSE(b.setup);
    } else {
      EXPECT_EQ(e.id, 0) << e.str;
      EXPECT_TRUE(b.setup);
      EXPECT_EQ(b.arch_info[4], 0x100000);
      EXPECT_EQ(b.arch_info[5], 16);
      EXPECT_EQ(b.arch_info[6], 2);
      EXPECT_EQ(b.arch_info[7], 4);
    }
  }
}

TEST(BankSetup, WithoutErrorInformationAFailedRunLeavesTheBankUnmarked) {
  AgentRig rig;
  rig.host.bank(kBi)->setup = false;
  rig.host.injectFault({"target_run", 0, h7ftesthost::Fault::Einfo, "target lost", 0});
  h7f_setup_bank(kBi, nullptr);
  EXPECT_FALSE(rig.host.bank(kBi)->setup);
  EXPECT_EQ(rig.host.callCount("set_arch_info"), 0);
}

// ---- Erase and program: the agents' answers as the host sees them ------------------

TEST(EraseProgram, EachAgentAnswerBecomesItsMessage) {
  const struct {
    bool program;
    uint64_t r3;
    const char *error;  // "" for success
  } cases[] = {
      {false, 0, ""},
      {false, 0x10, "No support for this flash revision"},
      {false, 0x300, "Flash module busy"},
      {false, 0x500, "Flash module unavailable or low voltage"},
      {false, 0x400, "The target agent returned error code 0x400"},
      {true, 0, ""},
      {true, 0x100,
       "Area to be programmed is not aligned: flash address and length must be multiples of 8, the buffer "
       "address a multiple of 4"},
      {true, 0x200, "Area to be programmed is not in flash memory"},
      {true, 0x300, "Flash module busy"},
      {true, 0x400, "Flash module unavailable or low voltage"},
      {true, 0x500, "The target agent returned error code 0x500"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.program ? "program " : "erase ") << c.r3);
    AgentRig rig;
    rig.stop_offset = c.program ? h7f_program_agent_stop : h7f_erase_agent_stop;
    rig.result = c.r3;
    flash_einfo e = {};
    if (c.program)
      h7f_program(kBi, 1, 0x40001000, 0x40001040, 0x4000, &e);
    else
      h7f_erase_block(kBi, 1, &e);
    EXPECT_EQ(std::string(e.str), c.error);
    EXPECT_EQ(e.id, *c.error ? -1 : 0);
    ASSERT_EQ(rig.host.callCount("target_run"), 1);  // no lock bit set: the one agent run
    // Erase: the main array and block 1's low-space select bit; program:
    // destination and count.
    EXPECT_EQ(rig.runs[0], c.program ? (AgentRig::Run{0x4000, 0x40}) : (AgentRig::Run{0, 2}));
  }
}

}  // namespace
