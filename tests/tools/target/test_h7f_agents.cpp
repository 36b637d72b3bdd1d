// The four H7F agents run on the emulated PowerPC against the flash module
// model: results, the parameter block, the flash array, the order of the
// register accesses, and no sequence violation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "target/emulated_target.h"
#include "target/h7f_agent_set.h"

namespace {

using namespace h7ftarget;
using h7ftarget::h7f::BIUCR;
using h7ftarget::h7f::HLR;
using h7ftarget::h7f::HSR;
using h7ftarget::h7f::LMLR;
using h7ftarget::h7f::LMSR;
using h7ftarget::h7f::MCR;
using h7ftarget::h7f::SLMLR;

const H7fAgentImage &kInit = kH7fInitAgent;
const H7fAgentImage &kLock = kH7fLockAgent;
const H7fAgentImage &kErase = kH7fEraseAgent;
const H7fAgentImage &kProgram = kH7fProgramAgent;

constexpr uint64_t kRam = 0x40000000u;
constexpr uint64_t kSource = kRam + 0x2000;  // program data, outside the agent RAM

class H7fAgents : public ::testing::Test {
 protected:
  // Replaces the target and its flash model, so loops call it to start each case clean. Model
  // settings, registers and changes to params_ made before the call are lost. A failed ASSERT in
  // here ends this function but not the calling test.
  void useChip(const char *name) {
    chip_ = *findH7fChip(name);
    EmulatedTargetConfig c;
    // The configuration holds a pointer to the member, so chip_ has to live as long as the target.
    c.chip = &chip_;
    target_ = std::make_unique<EmulatedTarget>(c);
    ASSERT_TRUE(target_->ok()) << target_->lastError();
    params_ = h7fParamBlock(chip_);
  }
  void SetUp() override { useChip("H7F5554"); }

  // The reference dies with the target: do not keep it across a useChip call.
  H7fFlashModel &flash() { return *target_->flash(); }

  // Runs the agent; the agent may write only its own frame, the caller's
  // linkage area and the parameter block.
  H7fAgentResult run(const H7fAgentImage &image, uint32_t r4 = 0, uint32_t r5 = 0,
                     uint32_t r6 = 0, uint32_t r7 = 0, uint32_t r8 = 0) {
    uint64_t sp = kRam + image.bytes + image.gap;
    // The window reaches from gap bytes below SP to 56 bytes above it: 16 for the linkage area and
    // 40 for the ten words of the parameter block. A store elsewhere, the image itself included,
    // becomes a violation that expectClean reports.
    target_->setAgentWriteWindows({{sp - image.gap, sp + 16 + 40}});
    // r3 is not among the arguments: it carries the address of the parameter block on entry and
    // the result on return.
    const uint32_t r[5] = {r4, r5, r6, r7, r8};
    return runH7fAgent(*target_, image, params_, r);
  }

  // Register accesses of the agent as "R MCR", "W LMSR=0x...".
  std::vector<std::string> agentRegisterTrace() const {
    // Indexed by register offset / 4, so MCR at 0 is entry 0 and BIUCR is entry 7. The "?" holds
    // the place of the offset between HSR and BIUCR, and the & 7 keeps an unexpected address
    // inside the table.
    static const char *const names[] = {"MCR", "LMLR", "HLR", "SLMLR", "LMSR", "HSR", "?",
                                        "BIUCR"};
    std::vector<std::string> out;
    for (const FlashAccess &a : target_->flash()->registerAccesses(Who::Agent)) {
      std::string s = std::string(a.write ? "W " : "R ") +
                      names[((a.address - chip_.flash_regs) / 4) & 7];
      if (a.write) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "=0x%x", static_cast<unsigned>(a.value));
        s += buf;
      }
      out.push_back(s);
    }
    return out;
  }

  // The flash model reports broken register sequences and the target reports stray memory writes,
  // so both lists have to be empty.
  void expectClean() {
    EXPECT_TRUE(flash().violations().empty()) << ::testing::PrintToString(flash().violations());
    EXPECT_TRUE(target_->violations().empty()) << ::testing::PrintToString(target_->violations());
  }

  void fillSource(uint32_t bytes, uint8_t seed) {
    std::vector<uint8_t> data(bytes);
    // Seed 0x21 gives 0x21, 0x28, 0x2F and so on. Steps of 7 repeat only after 256 bytes, so data
    // copied to the wrong place or in the wrong order does not match by chance.
    for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
    ASSERT_TRUE(target_->writeBytes(kSource, data.data(), data.size()));
    source_ = data;
  }

  H7fChipConfig chip_;
  std::unique_ptr<EmulatedTarget> target_;
  std::vector<uint32_t> params_;
  std::vector<uint8_t> source_;
};

// ---- Initialise ------------------------------------------------------------------

struct InitCase {
  uint32_t mcr;  // configuration bits of MCR
  // The expected r3, then the expected words 2, 5, 6 and 7 of the parameter block.
  uint32_t result, size, low, mid, high;
};

// The agent decodes the array size and block counts from MCR. In 0x07313000, SIZE is 7, LAS is 3
// and the MAS bit 0x10000 is set, giving 2 MB with 16 low, 4 mid and 12 high blocks. In r3, 0x4
// reports that bit 0x1000 is clear and 0x8 that 0x2000 is clear, so a word with both clear gives
// 0xC.
TEST_F(H7fAgents, InitialiseReadsTheGeometryFromMcr) {
  const InitCase cases[] = {
      {0x03300000, 0xC, 0x100000, 16, 2, 4},   // SIZE 3, LAS 3, 0x1000/0x2000 clear
      {0x03303000, 0x0, 0x100000, 16, 2, 4},
      {0x07313000, 0x0, 0x200000, 16, 4, 12},  // MAS: four mid blocks
      {0x10003000, 0x0, 0x20000, 4, 0, 0},     // small array, SIZE 0
      {0x11003000, 0x0, 0x50000, 2, 4, 0},     // small array, SIZE 1; LAS 0
      {0x00003000, 0x0, 0x40000, 2, 0, 0},     // 256 KB: no mid, no high blocks
      {0x01103000, 0x0, 0x80000, 4, 2, 0},     // 512 KB: LAS 1
      {0x01203000, 0x0, 0x80000, 8, 2, 0},
      {0x01403000, 0x0, 0x80000, 10, 2, 0},
      {0x01503000, 0x0, 0x80000, 12, 2, 0},
      {0x01603000, 0x0, 0x80000, 6, 2, 0},
      {0x01702000, 0x4, 0x80000, 0x77, 2, 0},  // LAS 7 keeps the word; 0x1000 clear
      {0x01701000, 0x8, 0x80000, 0x77, 2, 0},
  };
  for (const InitCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "MCR 0x" << c.mcr);
    useChip("H7F5554");
    // The second argument covers every bit but DONE, so the case's value replaces the chip's own
    // configuration instead of being merged with it.
    flash().setMcrBits(c.mcr, 0xFFFFFFFFu & ~h7f::DONE);
    // A marker to tell a word the agent wrote from one it left alone: the LAS 7 rows expect word 5
    // still to be 0x77. It has to follow useChip, which rebuilds params_.
    params_[2] = params_[5] = params_[6] = params_[7] = 0x77;
    H7fAgentResult r = run(kInit);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.result, r.r3);
    EXPECT_EQ(c.size, r.params[2]);
    EXPECT_EQ(c.low, r.params[5]);
    EXPECT_EQ(c.mid, r.params[6]);
    EXPECT_EQ(c.high, r.params[7]);
    // A single read of MCR supplies everything; the agent writes no flash register.
    EXPECT_EQ((std::vector<std::string>{"R MCR"}), agentRegisterTrace());
    expectClean();
  }
}

TEST_F(H7fAgents, InitialiseMatchesTheEmulatedChips) {
  for (const H7fChipConfig &chip : h7fChips()) {
    SCOPED_TRACE(chip.name);
    useChip(chip.name.c_str());
    H7fAgentResult r = run(kInit);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(0u, r.r3);
    EXPECT_EQ(chip.main_bytes, r.params[2]);
    EXPECT_EQ(chip.count(BlockSpace::Low), r.params[5]);
    EXPECT_EQ(chip.count(BlockSpace::Mid), r.params[6]);
    EXPECT_EQ(chip.count(BlockSpace::High), r.params[7]);
  }
}

TEST_F(H7fAgents, InitialiseReportsErrorFlagsAndSettlesThemWithAShadowRead) {
  struct Case {
    uint32_t flags, result;
  } cases[] = {{h7f::RWE, 1}, {h7f::EER, 2}, {h7f::RWE | h7f::EER, 3}, {0, 0}};
  for (const Case &c : cases) {
    useChip("H7F5554");
    flash().setMcrBits(c.flags, 0);
    // Needed for the probe search below, which looks for an array read in the access log.
    flash().recordArrayReads(true);
    H7fAgentResult r = run(kInit);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.result, r.r3);
    // With an error flag set, the agent reads the shadow row at offset 0xE0; with no flag, that
    // read must not happen.
    bool probed = false;
    for (const FlashAccess &a : flash().accesses())
      probed |= !a.write && a.area == FlashAccess::Area::ShadowRow &&
                a.address == chip_.shadow_base + 0xE0;
    EXPECT_EQ(c.flags != 0, probed);
    expectClean();
  }
}

TEST_F(H7fAgents, InitialiseOnAStoppedModuleChangesNothing) {
  flash().setMcrBits(h7f::STOP, 0);
  params_[2] = params_[5] = params_[6] = params_[7] = 0x55;
  H7fAgentResult r = run(kInit);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0x20u, r.r3);
  // Comparing the whole block shows that no word was written, beyond the four set to 0x55.
  EXPECT_EQ(params_, r.params);
}

TEST_F(H7fAgents, InitialiseOnADisabledModule) {
  // The driver clears STOP before the run; a disabled module keeps it.
  flash().setDisabled(true);
  // Plays the driver's part: MCR is at offset 0 of the registers, and the disabled module ignores
  // the attempt to clear STOP.
  ASSERT_TRUE(target_->write(chip_.flash_regs, 32, 0));
  H7fAgentResult r = run(kInit);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0x20u, r.r3);
}

// An emulator that kept translated code or an old breakpoint would run the wrong instructions
// here. Space 9 does not exist, so the lock agent returns 0x800, a value that the initialise agent
// would not return on this clean chip.
TEST_F(H7fAgents, RewrittenCodeAndRemovedBreakpointsTakeEffect) {
  // Two agents in turn at the same address on one target.
  ASSERT_EQ(0u, run(kInit).r3);
  H7fAgentResult r = run(kLock, 9, 0, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0x800u, r.r3);
  // A breakpoint that stopped one run is gone in the next.
  int32_t bp;
  // The third instruction of the agent, well before its stop word.
  ASSERT_TRUE(target_->setBreakpoint(kRam + 8, 32, &bp));
  const uint32_t regs[5] = {};
  H7fAgentResult stopped = runH7fAgent(*target_, kInit, params_, regs);
  EXPECT_EQ(kRam + 8, stopped.run.pc);
  ASSERT_TRUE(target_->clearBreakpoint(bp));
  EXPECT_TRUE(runH7fAgent(*target_, kInit, params_, regs).ok);
}

TEST_F(H7fAgents, ClearedStopFlagReturnsThroughTheLinkRegister) {
  // Word 9 = 0: no stop on the stop word; back to the caller with SP restored.
  params_[9] = 0;
  uint64_t ret = kRam + 0x800;
  // The run helper must leave LR alone for this to work, as the agent returns through it.
  ASSERT_TRUE(target_->writeRegister("LR", ret));
  int32_t bp;
  ASSERT_TRUE(target_->setBreakpoint(ret, 32, &bp));
  H7fAgentResult r = run(kInit);
  // The helper's ok asks for a stop at the stop word, so a proper return to the caller still
  // counts as not ok.
  EXPECT_FALSE(r.ok);  // not on the stop word ...
  EXPECT_EQ(RunOutcome::Stopped, r.run.outcome);
  EXPECT_EQ(ret, r.run.pc);  // ... but back at the caller
  uint64_t sp = 0;
  ASSERT_TRUE(target_->readRegister("r1", &sp));
  EXPECT_EQ(r.sp, sp);
  EXPECT_EQ(0u, r.r3);
  // The geometry is written to the block whichever way the agent ends.
  EXPECT_EQ(0x100000u, r.params[2]);
}

// ---- Set lock ----------------------------------------------------------------------

struct LockCase {
  int space;
  // The register, the field's mask in it, and the shift that brings the caller's bits to the
  // field.
  uint32_t reg, mask, shift;
};

// Even spaces 0, 2 and 4 are fields of LMLR, odd spaces 1, 3 and 5 the same fields of SLMLR, and
// space 6 is HLR.
TEST_F(H7fAgents, SetLockWritesOneFieldOfItsRegister) {
  const LockCase cases[] = {
      {0, LMLR, 0x00100000, 20}, {1, SLMLR, 0x00100000, 20}, {2, LMLR, 0x0000FFFF, 0},
      {3, SLMLR, 0x0000FFFF, 0}, {4, LMLR, 0x000F0000, 16},  {5, SLMLR, 0x000F0000, 16},
      {6, HLR, 0x0FFFFFFF, 0},
  };
  const uint32_t unlock[] = {h7f::LMLR_UNLOCK, h7f::SLMLR_UNLOCK, h7f::LMLR_UNLOCK,
                             h7f::SLMLR_UNLOCK, h7f::LMLR_UNLOCK, h7f::SLMLR_UNLOCK,
                             h7f::HLR_UNLOCK};
  for (const LockCase &c : cases) {
    SCOPED_TRACE(c.space);
    useChip("H7F5554");
    // Every field locked, the registers not yet writable.
    flash().setLockRegisters(0x001FFFFF, 0x001FFFFF, 0x0FFFFFFF);
    uint32_t bits = 0x5;
    H7fAgentResult r = run(kLock, c.space, bits, unlock[c.space]);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(0u, r.r3);
    uint32_t all = c.reg == HLR ? 0x0FFFFFFF : 0x001FFFFF;
    // For space 4 the bits 0x5 become 0x50000 and the other fields keep 0x10FFFF, so the register
    // ends as 0x8015FFFF. For space 0, 0x5 << 20 is 0x500000, and the mask cuts it to the one-bit
    // field, 0x100000.
    uint32_t expect = h7f::LOCK_ENABLE | (all & ~c.mask) | ((bits << c.shift) & c.mask);
    EXPECT_EQ(expect, flash().peekRegister(c.reg));
    // The other two lock registers are untouched.
    for (uint32_t other : {LMLR, SLMLR, HLR}) {
      if (other != c.reg) {
        EXPECT_EQ(other == HLR ? 0x0FFFFFFFu : 0x001FFFFFu, flash().peekRegister(other));
      }
    }
    // Read, unlock value, read, field cleared, read, field set.
    const char *n = c.reg == LMLR ? "LMLR" : c.reg == SLMLR ? "SLMLR" : "HLR";
    char w1[40], w2[40], w3[40];
    std::snprintf(w1, sizeof w1, "W %s=0x%x", n, unlock[c.space]);
    // The field is first cleared by a write of its own, 0x8010FFFF for space 4, and the new bits
    // follow in a second write.
    std::snprintf(w2, sizeof w2, "W %s=0x%x", n, h7f::LOCK_ENABLE | (all & ~c.mask));
    std::snprintf(w3, sizeof w3, "W %s=0x%x", n, expect);
    std::string rd = std::string("R ") + n;
    EXPECT_EQ((std::vector<std::string>{rd, w1, rd, w2, rd, w3}), agentRegisterTrace());
    expectClean();
  }
}

TEST_F(H7fAgents, SetLockOnAWritableRegisterWritesNoUnlockValue) {
  // HLR is already enabled. Its old bits 0x3 must be replaced by 0x1, not combined with it.
  flash().setLockRegisters(0, 0, h7f::LOCK_ENABLE | 0x3);
  H7fAgentResult r = run(kLock, 6, 0x1, 0x12345678);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0u, r.r3);
  EXPECT_EQ(h7f::LOCK_ENABLE | 0x1, flash().peekRegister(HLR));
  // The unlock argument 0x12345678 does not appear: the agent saw the enable bit in its first read
  // and skipped that step.
  EXPECT_EQ((std::vector<std::string>{"R HLR", "W HLR=0x80000000", "R HLR", "W HLR=0x80000001"}),
            agentRegisterTrace());
}

TEST_F(H7fAgents, SetLockRefusedUnlockValue) {
  flash().setLockRegisters(0x00000010, 0, 0);
  H7fAgentResult r = run(kLock, 2, 0, 0xDEADBEEF);
  ASSERT_TRUE(r.ok) << r.error;
  // The agent reads the register back after the unlock write. With the enable bit still clear it
  // returns 0xB00 and leaves the lock fields alone.
  EXPECT_EQ(0xB00u, r.r3);
  EXPECT_EQ(0x00000010u, flash().peekRegister(LMLR));
  EXPECT_EQ((std::vector<std::string>{"R LMLR", "W LMLR=0xdeadbeef", "R LMLR"}),
            agentRegisterTrace());
  EXPECT_EQ(1u, flash().events().size());

  // A module that refuses even its documented value.
  useChip("H7F5554");
  flash().setUnlockPolicy(UnlockPolicy::RefuseAll);
  EXPECT_EQ(0xB00u, run(kLock, 3, 0, h7f::SLMLR_UNLOCK).r3);
  // One that accepts any value.
  useChip("H7F5554");
  flash().setUnlockPolicy(UnlockPolicy::AcceptAny);
  // Even 0 passes as the unlock value, so the agent judges by the enable bit read back and not by
  // comparing the value itself.
  EXPECT_EQ(0u, run(kLock, 3, 0, 0).r3);
}

TEST_F(H7fAgents, SetLockOutsideTheSpacesTouchesNoRegister) {
  // 7 is the first value past the last space. 0xFFFFFFFF would be -1 in a signed comparison and
  // slip under the upper limit, so it checks that the limit is unsigned.
  for (uint32_t space : {7u, 100u, 0xFFFFFFFFu}) {
    useChip("H7F5554");
    H7fAgentResult r = run(kLock, space, 1, h7f::LMLR_UNLOCK);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(0x800u, r.r3);
    EXPECT_TRUE(agentRegisterTrace().empty());
  }
}

// ---- Erase -------------------------------------------------------------------------

TEST_F(H7fAgents, EraseErasesTheSelectedBlocksOnly) {
  auto &array = flash().mainArray();
  // Starts from all zeros, so that erased blocks stand out as 0xFF; on a blank array the test
  // would prove nothing.
  std::fill(array.begin(), array.end(), 0x00);
  // Low block 3, mid block 1, high block 0.
  H7fAgentResult r = run(kErase, 0, 1u << 3, 1u << 1, 1u << 0, 0xFFFFFFFF);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0u, r.r3);
  for (const FlashBlock &b : chip_.blocks) {
    bool selected = (b.space == BlockSpace::Low && b.index == 3) ||
                    (b.space == BlockSpace::Mid && b.index == 1) ||
                    (b.space == BlockSpace::High && b.index == 0);
    uint8_t want = selected ? 0xFF : 0x00;
    // Checking both the first and the last byte catches a block erased in part and one whose
    // neighbour was hit.
    EXPECT_EQ(want, array[b.offset]) << b.offset;
    EXPECT_EQ(want, array[b.offset + b.bytes - 1]) << b.offset;
  }
  // All selected blocks go in one erase operation, not in one for each block.
  ASSERT_EQ(1u, flash().operations().size());
  EXPECT_TRUE(flash().operations()[0].passed);
  // Access 0 is the busy test on MCR, access 1 the LMSR write: low block 3 gives 0x8, and mid
  // block 1 gives 1 << 17 = 0x20000.
  EXPECT_EQ(0x00020008u, flash().registerAccesses(Who::Agent)[1].value);  // LMSR
  expectClean();
}

// Pins the exact order of register accesses. Each MCR write is the value just read with one bit
// changed: 0x3303604 is 0x3303405 without EHV, plus the PEG bit 0x200 that the module set. BIUCR
// bit 0 is cleared before ERS goes off and set after it, an order the model accepts.
TEST_F(H7fAgents, EraseRegisterSequence) {
  flash().setDoneAfterReads(2);
  H7fAgentResult r = run(kErase, 0, 1, 0, 0, 0xFFFFFFFF);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0u, r.r3);
  // Idle MCR reads 0x03303400 (configuration | DONE); writes keep what they read.
  EXPECT_EQ((std::vector<std::string>{
                "R MCR", "W LMSR=0x1", "W HSR=0x0",
                "R MCR", "W MCR=0x3303404",             // ERS
                "R MCR", "W MCR=0x3303405",             // EHV (after the interlock)
                "R MCR", "R MCR", "R MCR",              // DONE after two reads
                "R MCR", "W MCR=0x3303604",             // EHV off; PEG set
                "R BIUCR", "W BIUCR=0xa300",            // bit 0 clear
                "R MCR", "W MCR=0x3303600",             // ERS off
                "W BIUCR=0xa301", "W BIUCR=0xa300"}),   // set, restore
            agentRegisterTrace());
  // The interlock: one word of all ones at the main array base.
  int interlocks = 0;
  // The interlock goes to the array, not to a register, so it is missing from the trace above and
  // is checked here.
  for (const FlashAccess &a : flash().accesses())
    if (a.write && a.area == FlashAccess::Area::MainArray) {
      ++interlocks;
      EXPECT_EQ(chip_.main_base, a.address);
      EXPECT_EQ(0xFFFFFFFFu, a.value);
    }
  EXPECT_EQ(1, interlocks);
  expectClean();
}

TEST_F(H7fAgents, EraseWithoutExistingSelectedBlocksWritesNothing) {
  useChip("H7F5516");  // four low blocks, no mid or high
  // Low bit 5 lies beyond the four low blocks, and the mid and high bits have no blocks at all.
  // Masked to the block counts nothing is left, and the agent returns 0 without starting an
  // operation.
  H7fAgentResult r = run(kErase, 0, 1u << 5, 0xF, 0xFFFF, 0xFFFFFFFF);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0u, r.r3);
  EXPECT_EQ((std::vector<std::string>{"R MCR"}), agentRegisterTrace());
  EXPECT_TRUE(flash().operations().empty());
  expectClean();
}

TEST_F(H7fAgents, EraseFaults) {
  struct Case {
    const char *name;
    // A plain function pointer, so the lambdas below may not capture; they get the model as an
    // argument because each case has a new one.
    void (*arrange)(H7fFlashModel &);
    uint32_t result;
    bool erased;
  };
  // 0x300 means the module was already programming or erasing, 0x500 that the erase ended without
  // success. A lock in SLMLR alone is enough for the latter. Slow DONE and old error flags must
  // not keep the erase from succeeding.
  const Case cases[] = {
      {"programming", [](H7fFlashModel &f) { f.setMcrBits(h7f::PGM, 0); }, 0x300, false},
      {"erasing", [](H7fFlashModel &f) { f.setMcrBits(h7f::ERS, 0); }, 0x300, false},
      {"locked", [](H7fFlashModel &f) { f.setLockRegisters(0, 1u << 2, 0); }, 0x500, false},
      {"PEG failure", [](H7fFlashModel &f) { f.failOperation(1); }, 0x500, false},
      {"slow DONE", [](H7fFlashModel &f) { f.setDoneAfterReads(50); }, 0, true},
      {"error flags", [](H7fFlashModel &f) { f.setMcrBits(h7f::RWE | h7f::EER, 0); }, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    useChip("H7F5554");
    std::fill(flash().mainArray().begin(), flash().mainArray().end(), 0x00);
    // Comes after useChip, which would otherwise throw the arranged fault away with the old model.
    c.arrange(flash());
    H7fAgentResult r = run(kErase, 0, 1u << 2, 0, 0, 0xFFFFFFFF);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.result, r.r3);
    EXPECT_EQ(c.erased ? 0xFF : 0x00, flash().mainArray()[chip_.blocks[2].offset]);
    expectClean();
  }
}

TEST_F(H7fAgents, EraseWithDoneNeverSetRunsOutOfTime) {
  flash().setDoneNever(true);
  const uint32_t r[5] = {0, 1, 0, 0, 0xFFFFFFFF};
  // The agent has no time limit of its own and polls until DONE. The budget of 100000 ends the
  // run, so a caller needs a limit too.
  H7fAgentResult res = runH7fAgent(*target_, kErase, params_, r, 100000);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(RunOutcome::BudgetExhausted, res.run.outcome);
}

TEST_F(H7fAgents, EraseCallsTheWaitRoutineWhilePolling) {
  // addi r20, r20, 1; blr
  const uint32_t routine[] = {0x3A940001, 0x4E800020};
  // Clear of the agent, its frame and the program data at kSource.
  uint64_t at = kRam + 0x3000;
  ASSERT_TRUE(target_->writeArray32(at, routine, 2, true));
  // r20 counts the calls, so the test relies on the agent not using that register itself.
  ASSERT_TRUE(target_->writeRegister("r20", 0));
  flash().setDoneAfterReads(3);
  H7fAgentResult r = run(kErase, 0, 1, 0, 0, static_cast<uint32_t>(at));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0u, r.r3);
  uint64_t calls = 0;
  ASSERT_TRUE(target_->readRegister("r20", &calls));
  // Three reads found DONE clear, so there are three calls; the read that finds it set is not
  // followed by another.
  EXPECT_EQ(3u, calls);
  expectClean();
}

// ---- Program -----------------------------------------------------------------------

TEST_F(H7fAgents, ProgramCopiesThePagesIntoTheArray) {
  struct Case {
    const char *chip;
    uint32_t offset, bytes;
    std::vector<uint32_t> pages;  // bytes per programming operation
  };
  // A page ends at its address boundary, not after a fixed count. From 0x118 the boundary at 0x120
  // is 8 bytes away, which leaves 32 for the second operation; from 0x120 the first 32 bytes reach
  // 0x140 and 24 remain.
  const Case cases[] = {
      {"H7F5554", 0x100, 64, {32, 32}},
      {"H7F5516", 0x100, 64, {16, 16, 16, 16}},  // revision B: 16-byte pages
      {"H7F5554", 0x118, 40, {8, 32}},           // 8 bytes before a page boundary
      {"H7F5554", 0x100, 8, {8}},
      {"H7F5554", 0x120, 56, {32, 24}},          // the last double word ends it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chip << " +0x" << std::hex << c.offset);
    useChip(c.chip);
    fillSource(c.bytes, static_cast<uint8_t>(c.offset));
    // r4 is the destination address, r5 the byte count, r6 the source address and r7 the wait
    // routine, with 0xFFFFFFFF for none.
    H7fAgentResult r = run(kProgram, chip_.main_base + c.offset, c.bytes,
                           static_cast<uint32_t>(kSource), 0xFFFFFFFF);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(0u, r.r3);
    EXPECT_EQ(0, std::memcmp(&flash().mainArray()[c.offset], source_.data(), c.bytes));
    // The bytes just before and after the range must still be erased. Each offset in the table is
    // above 0, so the index does not go below the array.
    EXPECT_EQ(0xFF, flash().mainArray()[c.offset - 1]);
    EXPECT_EQ(0xFF, flash().mainArray()[c.offset + c.bytes]);
    std::vector<uint32_t> pages;
    for (const FlashOperation &op : flash().operations()) {
      EXPECT_EQ(FlashOperation::Kind::Program, op.kind);
      EXPECT_TRUE(op.passed);
      pages.push_back(op.bytes);
    }
    EXPECT_EQ(c.pages, pages);
    expectClean();
  }
}

TEST_F(H7fAgents, ProgramOnlyClearsBits) {
  // Bits that are already 0 stay 0, as in flash: 0x35 programmed over 0x0F leaves 0x05, and the
  // next byte 0x3C leaves 0x0C.
  std::fill(flash().mainArray().begin(), flash().mainArray().begin() + 64, 0x0F);
  fillSource(32, 0x35);
  H7fAgentResult r = run(kProgram, 0, 32, static_cast<uint32_t>(kSource), 0xFFFFFFFF);
  ASSERT_TRUE(r.ok) << r.error;
  // The agent returns 0 although the array now differs from the source, so 0 does not stand for a
  // comparison of the data.
  EXPECT_EQ(0u, r.r3);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(source_[i] & 0x0F, flash().mainArray()[i]) << i;
}

// The shadow row lies outside the main array's address range but is a valid destination of its
// own, and needs no other arguments.
TEST_F(H7fAgents, ProgramTheShadowRow) {
  fillSource(32, 0x11);
  H7fAgentResult r = run(kProgram, chip_.shadow_base + 0x20, 32, static_cast<uint32_t>(kSource),
                         0xFFFFFFFF);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0u, r.r3);
  EXPECT_EQ(0, std::memcmp(&flash().shadowRow()[0x20], source_.data(), 32));
  expectClean();
}

TEST_F(H7fAgents, ProgramRefusesBadArguments) {
  const uint32_t src = static_cast<uint32_t>(kSource);
  const uint32_t end = chip_.main_base + chip_.main_bytes;
  struct Case {
    uint32_t dest, bytes, src, result;
    bool reads_mcr;
  };
  // 0x100 reports bad alignment and 0x200 a range outside the flash. In the last row 0xFFFFFFF8 +
  // 16 wraps to 8 in 32 bits, so an end address compared by itself would look valid. A count of 0
  // is a success.
  const Case cases[] = {
      {0x104, 8, src, 0x100, false},         // destination 4 into a double word
      {0x100, 12, src, 0x100, false},        // count not a multiple of 8
      {0x100, 8, src + 2, 0x100, false},     // source not a multiple of 4
      {end - 8, 16, src, 0x200, false},      // runs past the main array
      {end, 8, src, 0x200, false},           // between the array and the shadow row
      {chip_.shadow_base - 8, 16, src, 0x200, false},
      {0x100, 0, src, 0, false},             // nothing to program
      {0xFFFFFFF8u, 16, src, 0x200, false},  // wraps around
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.dest << " " << c.bytes);
    useChip("H7F5554");
    H7fAgentResult r = run(kProgram, c.dest, c.bytes, c.src, 0xFFFFFFFF);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.result, r.r3);
    // The arguments are checked before the first access to the module, so even the busy test on
    // MCR is not reached.
    EXPECT_TRUE(agentRegisterTrace().empty());
    EXPECT_TRUE(flash().operations().empty());
    expectClean();
  }
}

TEST_F(H7fAgents, ProgramWhileBusy) {
  struct Case {
    const char *name;
    uint32_t mcr;
    uint32_t dest;
    uint32_t result;
  };
  // A suspended erase permits programming in the main array. It does not permit it in the shadow
  // row, nor in the main array while PEAS is set; both give the busy result 0x300.
  const Case cases[] = {
      {"programming", h7f::PGM, 0x100, 0x300},
      {"erasing", h7f::ERS, 0x100, 0x300},
      {"erase suspended, main array", h7f::ERS | h7f::ESUS, 0x100, 0},
      {"erase suspended, shadow row", h7f::ERS | h7f::ESUS, 0x00FFFC00, 0x300},
      {"erase suspended, shadow access", h7f::ERS | h7f::ESUS | h7f::PEAS, 0x100, 0x300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    useChip("H7F5554");
    flash().setMcrBits(c.mcr, 0);
    fillSource(16, 0x40);
    H7fAgentResult r = run(kProgram, c.dest, 16, static_cast<uint32_t>(kSource), 0xFFFFFFFF);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.result, r.r3);
    // A refusal must come before an operation starts, not show up as a failed one.
    EXPECT_EQ(c.result == 0 ? 1u : 0u, flash().operations().size());
    expectClean();
  }
}

TEST_F(H7fAgents, ProgramStopsAtTheFirstFailedPage) {
  // The 96 bytes from 0x200 make three 32-byte pages, and the second is made to fail.
  flash().failOperation(2);
  fillSource(96, 0x21);
  H7fAgentResult r = run(kProgram, 0x200, 96, static_cast<uint32_t>(kSource), 0xFFFFFFFF);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0x400u, r.r3);
  // Two operations and not three: the page at 0x240 is not tried after the failure, and the first
  // page stays programmed.
  ASSERT_EQ(2u, flash().operations().size());
  EXPECT_TRUE(flash().operations()[0].passed);
  EXPECT_FALSE(flash().operations()[1].passed);
  EXPECT_EQ(0, std::memcmp(&flash().mainArray()[0x200], source_.data(), 32));
  EXPECT_EQ(0xFF, flash().mainArray()[0x220]);
  EXPECT_EQ(0xFF, flash().mainArray()[0x240]);
  expectClean();
}

TEST_F(H7fAgents, ProgramALockedBlockFails) {
  flash().setLockRegisters(1u << 0, 0, 0);
  fillSource(32, 0x21);
  H7fAgentResult r = run(kProgram, 0, 32, static_cast<uint32_t>(kSource), 0xFFFFFFFF);
  ASSERT_TRUE(r.ok) << r.error;
  // The same result as for a failed page: the caller cannot tell a lock from another programming
  // failure by r3 alone.
  EXPECT_EQ(0x400u, r.r3);
  EXPECT_EQ(0xFF, flash().mainArray()[0]);
}

// Unlike the erase agent, this one touches BIUCR only after its mode bit is off. PGM is 0x10 and
// EHV 0x1, so MCR goes from 0x3303410 to 0x3303411, and PEG adds 0x200 once the page has passed.
TEST_F(H7fAgents, ProgramRegisterSequence) {
  fillSource(16, 0x21);
  H7fAgentResult r = run(kProgram, 0x40, 16, static_cast<uint32_t>(kSource), 0xFFFFFFFF);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ((std::vector<std::string>{
                "R MCR",                                   // busy test
                "R MCR", "W MCR=0x3303410",                // PGM
                "R MCR", "W MCR=0x3303411",                // EHV after the page
                "R MCR",                                   // DONE
                "R MCR", "W MCR=0x3303610",                // EHV off; PEG set
                "R MCR", "W MCR=0x3303600",                // PGM off
                "R BIUCR", "W BIUCR=0xa300", "W BIUCR=0xa301", "W BIUCR=0xa300"}),
            agentRegisterTrace());
  // The data goes down as 32-bit writes in address order.
  std::vector<uint32_t> writes;
  for (const FlashAccess &a : flash().accesses())
    if (a.write && a.area == FlashAccess::Area::MainArray) {
      EXPECT_EQ(4u, a.bytes);
      writes.push_back(a.address);
    }
  // 16 bytes do not fill the 32-byte page, and the agent writes no filler words for the rest.
  EXPECT_EQ((std::vector<uint32_t>{0x40, 0x44, 0x48, 0x4C}), writes);
  expectClean();
}

// ---- Target faults during a run --------------------------------------------------------

TEST_F(H7fAgents, IllegalInstructionLeavesThePcAtTheVector) {
  target_->setIllegalInstructionAt(kRam + 8);
  H7fAgentResult r = run(kInit);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(RunOutcome::Exception, r.run.outcome);
  // 0x700 is the offset of the PowerPC program exception. The PC ends there, while SRR0 keeps the
  // address of the instruction that failed.
  EXPECT_EQ(0x700u, r.run.pc);
  uint64_t srr0 = 0, esr = 0;
  ASSERT_TRUE(target_->readRegister("srr0", &srr0));
  ASSERT_TRUE(target_->readRegister("ESR", &esr));
  EXPECT_EQ(kRam + 8, srr0);
  // The illegal-instruction bit of the exception syndrome register.
  EXPECT_EQ(0x08000000u, esr);
}

TEST_F(H7fAgents, ForcedPcAfterTheRun) {
  target_->forcePcAfterRun(kRam + 0x40);
  H7fAgentResult r = run(kInit);
  // The outcome is still Stopped, so ok has to depend on where the PC is and not just on how the
  // run ended.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(RunOutcome::Stopped, r.run.outcome);
  EXPECT_EQ(kRam + 0x40, r.run.pc);
}

// Sets the run up by hand, as the usual helper would place a breakpoint on the stop word. The stop
// word is 0, which PowerPC defines as an illegal instruction, so executing it raises the program
// exception.
TEST_F(H7fAgents, RunningIntoTheStopWordWithoutABreakpointIsAnException) {
  target_->writeArray32(kRam, kInit.words, kInit.bytes / 4, true);
  std::vector<uint32_t> p = params_;
  // The block sits at +336, 16 bytes above the SP of +320, which leaves room for the linkage area
  // between them.
  target_->writeArray32(kRam + 336, p.data(), p.size(), false);
  target_->writeRegister("R3", kRam + 336);
  target_->writeRegister("SP", kRam + 320);
  RunResult r = target_->run(kRam, kNoStop, 100000);
  EXPECT_EQ(RunOutcome::Exception, r.outcome);
  // The faulting address is the stop word itself, so the agent had run to its end before the
  // exception.
  EXPECT_EQ(kRam + kInit.stop_offset, r.fault_pc);
  EXPECT_EQ(0x700u, r.pc);
}

TEST_F(H7fAgents, AgentWritesOutsideItsRamAreFlagged) {
  // stw r3, 0x100(r1) from an agent whose frame is elsewhere: flagged.
  const uint32_t code[] = {0x90610100, 0x00000000};
  target_->writeArray32(kRam, code, 2, true);
  // The store goes to kRam + 0x1000 + 0x100 = kRam + 0x1100.
  target_->writeRegister("r1", kRam + 0x1000);
  int32_t bp;
  // Stops on the second word, which is 0 and would fault if it were executed.
  target_->setBreakpoint(kRam + 4, 32, &bp);
  RunResult r = target_->run(kRam, kNoStop, 100);
  // A stray write is recorded but does not end the run, so tests have to look at violations() as
  // well as at the outcome.
  EXPECT_EQ(RunOutcome::Stopped, r.outcome);
  EXPECT_EQ(1u, target_->violations().size());
}

}  // namespace
