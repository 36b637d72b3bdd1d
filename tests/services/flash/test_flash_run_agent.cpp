// The generic agent runner against the test host and a target whose runs a
// test scripts: the family's start-up registers, the end check (stalled or
// exception), the fault-register dump, and the state it puts back when a
// step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "flash_pair.h"
#include "services/flash/flash_record.h"
#include "services/flash/flash_run_agent.h"
#include "target/memory_target.h"

namespace {

using h7ftarget::MemoryTarget;
using h7ftarget::RunOutcome;
using h7ftarget::RunResult;

// Sends an eight-unit dummy image through run_agent and checks what reached the host and what the
// caller's error record says. RunRig joins the pair to a memory target whose run handler executes
// nothing: it puts pc at end_pc and reports a stop, so a test picks the outcome by choosing
// end_pc. run() builds the control block, and regwrites() and regreads() pull the register traffic
// out of the host's log in order. Faults injected in the host make chosen steps fail.
constexpr uint64_t kTi = 0x10;
constexpr uint64_t kStart = 0x40000000u;
constexpr uint16_t kImage[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // 16 bytes of 16-bit units
// Address of the last 16-bit unit, 0x40000000 + 16 - 2 = 0x4000000e, where a finished agent stops.
constexpr uint64_t kStop = kStart + sizeof kImage - 2;

// The run handler captures this and reads end_pc when the run happens, so a test may change end_pc
// after construction. The rig must stay at its address.
struct RunRig : h7ftest::FlashPair {
  explicit RunRig(const char *cpu, uint64_t start = kStart) : target(cpu, false, start, 0x1000), current(server) {
    target.addMemory(start, 0x1000);
    target.setRegister("CPSR", 0x600001D3);  // some mode, ARM state
    target.setRegister("pc", 0);
    host.setTarget(kTi, &target);
    // By default the agent runs to its stop.
    target.setRunHandler([this](MemoryTarget &t, uint64_t, uint64_t, uint64_t) {
      uint64_t cpsr = 0;
      // Reads the target directly, so this leaves no target_regread in the host's log for
      // regreads() to pick up.
      t.readRegister("CPSR", &cpsr);
      cpsr_during_run = cpsr;
      t.setRegister("pc", end_pc);
      RunResult r;
      r.outcome = RunOutcome::Stopped;
      r.pc = end_pc;
      return r;
    });
  }
  // Runs kImage with the register list; the record it left.
  flash_einfo run(const agent_reg *regs = nullptr, const char *stall = nullptr, uint64_t start = kStart) {
    agent_run_block block = {};
    block.run.agent_size = sizeof kImage;
    block.run.safe_length = sizeof kImage;
    // For the default start the block names none, and the host's choice applies, which is the
    // target's memory base.
    if (start != kStart) {
      block.has_start = true;
      block.run.start_addr = start;
    }
    flash_einfo e = {};
    run_agent(kTi, kImage, &block, 16, regs, stall, &e);
    return e;
  }
  std::vector<std::string> regwrites() const {
    std::vector<std::string> out;
    for (const auto &r : host.log())
      if (r.name == "target_regwrite") out.push_back(r.input("regname") + "=" + r.input("data"));
    return out;
  }
  std::vector<std::string> regreads() const {
    std::vector<std::string> out;
    for (const auto &r : host.log())
      if (r.name == "target_regread") out.push_back(r.input("regname"));
    return out;
  }
  MemoryTarget target;
  FlashCurrentServer current;
  uint64_t end_pc = kStop;
  uint64_t cpsr_during_run = 0;
};

// The zeroed record keeps the last byte of name at zero, so a name cut by strncpy is still
// terminated. An empty name closes a register list.
agent_reg reg(const char *name, uint64_t value) {
  agent_reg r = {};
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.value = value;
  return r;
}

TEST(RunAgent, ArmCoresRunInSupervisorThumbStateAndGetTheirModeBack) {
  RunRig rig("thumb");
  agent_reg regs[] = {reg("r0", 1), reg("r1", 2), reg("", 0)};
  flash_einfo e = rig.run(regs);
  EXPECT_EQ(e.id, 0) << e.str;
  // 0x600001D3 is already in supervisor mode (low five bits 0x13); setting the Thumb bit 0x20
  // gives 0x600001F3.
  EXPECT_EQ(rig.cpsr_during_run, 0x600001F3u);
  EXPECT_EQ(rig.regwrites(), (std::vector<std::string>{"\"CPSR\"=0x600001f3", "\"r0\"=0x1", "\"r1\"=0x2",
                                                       "\"CPSR\"=0x600001d3"}));
  EXPECT_EQ(rig.target.breakpoints().size(), 0u);
  // The same after a run the host reports failed.
  rig.host.clearLog();
  rig.host.injectFault({"target_run", 0, h7ftesthost::Fault::Einfo, "target lost", 0});
  e = rig.run(regs);
  EXPECT_EQ(std::string(e.str), "target lost");
  EXPECT_EQ(rig.regwrites().back(), "\"CPSR\"=0x600001d3");
  EXPECT_EQ(rig.target.breakpoints().size(), 0u);
}

TEST(RunAgent, AFailedRegisterWriteLeavesNoBreakpointAndTheModeRestored) {
  RunRig rig("thumb");
  // The writes begin with CPSR, r0, r1, so the third one fails after the mode was changed. The
  // later write that restores CPSR goes through.
  rig.host.injectFault({"target_regwrite", 3, h7ftesthost::Fault::Einfo, "no such register", 0});
  agent_reg regs[] = {reg("r0", 1), reg("r1", 2), reg("r2", 3), reg("", 0)};
  flash_einfo e = rig.run(regs);
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(std::string(e.str), "no such register");
  EXPECT_EQ(rig.host.callCount("target_run"), 0);
  EXPECT_EQ(rig.target.breakpoints().size(), 0u);
  uint64_t cpsr = 0;
  rig.target.readRegister("CPSR", &cpsr);
  EXPECT_EQ(cpsr, 0x600001D3u);
}

TEST(RunAgent, SubtypesSevenAndTenSetEpsrInstead) {
  for (const char *cpu : {"id1825", "id1836"}) {
    SCOPED_TRACE(cpu);
    RunRig rig(cpu);
    flash_einfo e = rig.run();
    EXPECT_EQ(e.id, 0) << e.str;
    // Bit 24 of EPSR is the Thumb state bit. It is written once and, unlike CPSR, not put back.
    EXPECT_EQ(rig.regwrites(), (std::vector<std::string>{"\"EPSR\"=0x1000000"}));
  }
}

TEST(RunAgent, SubtypeSevenMayStopJustBeyondTheLastInstructionAboveTheCodeRegion) {
  RunRig rig("id1825", 0x20000000);
  // The last instruction is at 0x2000000e. A stop 8 bytes on, at 0x20000016, counts as a normal
  // end, while 16 bytes on, at 0x2000001e, counts as an exception.
  rig.end_pc = 0x20000000 + sizeof kImage - 2 + 8;
  EXPECT_EQ(rig.run(nullptr, nullptr, 0x20000000).id, 0);
  rig.end_pc = 0x20000000 + sizeof kImage - 2 + 16;
  EXPECT_EQ(std::string(rig.run(nullptr, nullptr, 0x20000000).str),
            "The target agent encountered a hardware exception");
}

TEST(RunAgent, StalledInsideTheAgentOrAnExceptionOutsideIt) {
  RunRig rig("MCF5282");
  // 0x40000004 lies inside the 16-byte image and short of its end, so the agent counts as stalled;
  // 0x700 below lies outside it.
  rig.end_pc = kStart + 4;
  EXPECT_EQ(std::string(rig.run().str), "The target agent stalled");
  // Naming a stall register makes the message add that register's value as the flash address.
  rig.target.setRegister("a1", 0x00123456);
  EXPECT_EQ(std::string(rig.run(nullptr, "a1").str), "The target agent stalled at flash address 0x00123456");
  rig.end_pc = 0x700;
  flash_einfo e = rig.run();
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(std::string(e.str), "The target agent encountered a hardware exception");
}

TEST(RunAgent, AZeroTimeoutIsSentAsTwentySecondsAndTheStartIsTheHosts) {
  RunRig rig("MCF5282");
  rig.run();
  const auto &runs = rig.host.log();
  std::string agent;
  for (const auto &r : runs)
    if (r.name == "target_run") agent = r.input("agent");
  EXPECT_NE(agent.find("start_addr:0000000040000000"), std::string::npos) << agent;
  EXPECT_NE(agent.find("finish_addr:000000004000000e"), std::string::npos) << agent;
  // run() leaves the timeout in the block at zero; 0x4e20 is 20000 ms.
  EXPECT_NE(agent.find("timeout_ms:0x4e20"), std::string::npos) << agent;
}

TEST(RunAgent, AFailedRunDumpsTheFaultRegistersOfPowerPcOnly) {
  const std::vector<std::string> ppc = {"\"pc\"",   "\"msr\"",   "\"esr\"",  "\"srr0\"", "\"srr1\"",
                                        "\"csrr0\"", "\"csrr1\"", "\"ivpr\"", "\"dear\"", "\"dbsr\"",
                                        "\"tsr\"",  "\"mcsr\"",  "\"mcar\""};
  RunRig p("ppc755");
  p.end_pc = 0x700;
  p.run();
  std::vector<std::string> reads = p.regreads();
  // Each classification reads RAM_VLE; the dump follows the pc read.
  reads.erase(std::remove(reads.begin(), reads.end(), "\"RAM_VLE\""), reads.end());
  EXPECT_EQ(reads, ppc);
  RunRig m("mips32");
  // The same stop outside the image, on a family that gets no dump: pc is the only register read.
  m.end_pc = 0x700;
  m.run();
  EXPECT_EQ(m.regreads(), std::vector<std::string>{"\"pc\""});
}

TEST(RunAgent, BlackfinGetsItsStartInP5) {
  RunRig rig("blackfin");
  EXPECT_EQ(rig.run().id, 0);
  EXPECT_EQ(rig.regwrites(), std::vector<std::string>{"\"P5\"=0x40000000"});
}

TEST(RunAgent, AZeroInstructionWidthIsAnAssertionFailure) {
  RunRig rig("MCF5282");
  // Built by hand because run() passes a width of 16. The width is checked before the image is
  // written to the target.
  agent_run_block block = {};
  block.run.agent_size = sizeof kImage;
  flash_einfo e = {};
  run_agent(kTi, kImage, &block, 0, nullptr, nullptr, &e);
  EXPECT_EQ(e.id, 4);
  EXPECT_EQ(std::string(e.str), "Assertion failure: instruction_bits == 0 in run_agent");
  EXPECT_EQ(rig.host.callCount("target_writearray16"), 0);
}

}  // namespace
