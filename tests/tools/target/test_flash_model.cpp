// The H7F flash module model on its own: register semantics, the lock
// interlock, and the sequence violations it must flag (so that an agent that
// breaks the documented order fails its test).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "target/h7f_flash_model.h"
#include "target/memory_target.h"

namespace {

using namespace h7ftarget;
namespace r = h7ftarget::h7f;

class FlashModel : public ::testing::Test {
 protected:
  // Each test starts from a new model of a chip whose main array begins at address 0, so array
  // addresses in the tests equal indexes into mainArray().
  FlashModel() : chip_(*findH7fChip("H7F5554")), m_(chip_) {}

  uint32_t rd(uint32_t off, Who who = Who::Agent) {
    uint64_t v = 0;
    EXPECT_TRUE(m_.read(chip_.flash_regs + off, 4, &v, who));
    return static_cast<uint32_t>(v);
  }
  void wr(uint32_t off, uint32_t v, Who who = Who::Agent) {
    EXPECT_TRUE(m_.write(chip_.flash_regs + off, 4, v, who));
  }
  void arrayWrite(uint32_t addr, uint32_t v) { EXPECT_TRUE(m_.write(addr, 4, v, Who::Agent)); }
  // The mask 0xFFFF3FFF keeps bits 0x8000 and 0x4000 out of the written value. The error flags
  // clear on a written 1, so writing back what was read would clear a pending flag, and the model
  // reports that for an agent.
  void mcrSet(uint32_t bits) { wr(r::MCR, (rd(r::MCR) | bits) & 0xFFFF3FFF); }
  void mcrClear(uint32_t bits) { wr(r::MCR, rd(r::MCR) & ~bits & 0xFFFF3FFF); }
  // Gives up silently after 100 reads, so a test that needs DONE has to check its effect
  // afterwards. Each poll counts towards setDoneAfterReads.
  void waitDone() {
    for (int i = 0; i < 100 && !(rd(r::MCR) & r::DONE); ++i) {
    }
  }
  // One programming operation of a word, up to EHV off.
  void programWord(uint32_t addr) {
    // PGM is still set on return. The caller decides whether to leave the mode and toggle BIUCR,
    // which lets the violation cases break off at either point.
    mcrSet(r::PGM);
    arrayWrite(addr, 0);
    mcrSet(r::EHV);
    waitDone();
    mcrClear(r::EHV);
  }
  // Writes the value with bit 0 clear, then set, then as it was found: 0xA300 gives 0xA300,
  // 0xA301, 0xA300. Bit 0 may be set only once ERS or PGM is off, otherwise the model reports a
  // violation.
  void biucrToggle() {
    uint32_t v = rd(r::BIUCR);
    wr(r::BIUCR, v & ~1u);
    wr(r::BIUCR, v | 1u);
    wr(r::BIUCR, v);
  }
  // Matches a part of the message, so the tests depend on a few telling words and not on the full
  // text.
  bool flagged(const std::string &text) const {
    for (const std::string &v : m_.violations())
      if (v.find(text) != std::string::npos) return true;
    return false;
  }

  // Must be declared before m_, which is built from it: members are initialised in declaration
  // order.
  H7fChipConfig chip_;
  H7fFlashModel m_;
};

TEST_F(FlashModel, McrReadOnlyStatusAndWriteOneToClearFlags) {
  m_.setMcrBits(r::RWE | r::EER, 0);
  uint32_t m = rd(r::MCR, Who::Host);
  EXPECT_EQ(0x03303400u | r::RWE | r::EER, m);
  // Configuration and status bits do not change by writing.
  wr(r::MCR, 0, Who::Host);
  EXPECT_EQ(m, rd(r::MCR, Who::Host));
  // Writing one flag as 1 clears that flag alone; EER is still set until the next write.
  wr(r::MCR, r::RWE, Who::Host);
  EXPECT_EQ(m & ~r::RWE, rd(r::MCR, Who::Host));
  wr(r::MCR, r::EER | r::STOP, Who::Host);
  EXPECT_EQ((m & ~(r::RWE | r::EER)) | r::STOP, rd(r::MCR, Who::Host));
  // The same flag writes that count as a violation for an agent are allowed for the host.
  EXPECT_TRUE(m_.violations().empty());
  // The agents never write the flags as 1.
  wr(r::MCR, r::RWE, Who::Agent);
  EXPECT_TRUE(flagged("error flags"));
}

TEST_F(FlashModel, DisabledModuleKeepsStop) {
  m_.setDisabled(true);
  wr(r::MCR, 0, Who::Host);
  EXPECT_TRUE(rd(r::MCR, Who::Host) & r::STOP);
}

TEST_F(FlashModel, LockRegistersNeedTheirUnlockValue) {
  struct Case {
    uint32_t reg, unlock, fields;
  } cases[] = {{r::LMLR, r::LMLR_UNLOCK, 0x001FFFFF},
               {r::SLMLR, r::SLMLR_UNLOCK, 0x001FFFFF},
               {r::HLR, r::HLR_UNLOCK, 0x0FFFFFFF}};
  for (const Case &c : cases) {
    // A new model for each register, so the event count below starts at zero and covers the two
    // refused writes alone.
    H7fFlashModel m(chip_);
    uint32_t a = chip_.flash_regs + c.reg;
    uint64_t v;
    m.write(a, 4, 0x5, Who::Host);  // fields not writable: taken as a wrong value
    m.read(a, 4, &v, Who::Host);
    EXPECT_EQ(0u, v);
    m.write(a, 4, c.unlock ^ 1, Who::Host);  // wrong value: refused, logged
    m.read(a, 4, &v, Who::Host);
    EXPECT_EQ(0u, v);
    EXPECT_EQ(2u, m.events().size());
    m.write(a, 4, c.unlock, Who::Host);
    m.read(a, 4, &v, Who::Host);
    // The unlock value's own bits are not taken as lock fields: the register reads back just the
    // enable bit.
    EXPECT_EQ(r::LOCK_ENABLE, v);
    m.write(a, 4, 0xFFFFFFFF, Who::Host);  // bit 31 of the data is ignored
    m.read(a, 4, &v, Who::Host);
    // Unimplemented bits are dropped; for LMLR the result is 0x80000000 | 0x001FFFFF = 0x801FFFFF.
    EXPECT_EQ(r::LOCK_ENABLE | c.fields, v);
    EXPECT_TRUE(m.violations().empty());
  }
  // The other registers' values do not unlock a register.
  H7fFlashModel m(chip_);
  m.write(chip_.flash_regs + r::LMLR, 4, r::HLR_UNLOCK, Who::Host);
  uint64_t v;
  m.read(chip_.flash_regs + r::LMLR, 4, &v, Who::Host);
  EXPECT_EQ(0u, v);
}

TEST_F(FlashModel, LockedBlocksFollowBothLowMidRegisters) {
  // The arguments are LMLR, SLMLR and HLR. Low block 3 is locked in the first alone and mid block
  // 1 in the second alone (mid fields start at bit 16, so 1 << 17 is block 1); either register is
  // enough to lock a block.
  m_.setLockRegisters(1u << 3, 1u << 17, 1u << 2);
  EXPECT_TRUE(m_.blockLocked(BlockSpace::Low, 3));
  EXPECT_FALSE(m_.blockLocked(BlockSpace::Low, 2));
  EXPECT_TRUE(m_.blockLocked(BlockSpace::Mid, 1));
  EXPECT_TRUE(m_.blockLocked(BlockSpace::High, 2));
  EXPECT_FALSE(m_.shadowLocked());
}

// The full legal order, as the baseline for the violation cases: select blocks, set the mode,
// write the array, set EHV, wait for DONE, clear EHV, clear the mode, toggle BIUCR.
TEST_F(FlashModel, CleanEraseAndProgramSequences) {
  wr(r::LMSR, 1);
  wr(r::HSR, 0);
  mcrSet(r::ERS);
  arrayWrite(0, 0xFFFFFFFF);
  mcrSet(r::EHV);
  waitDone();
  EXPECT_TRUE(rd(r::MCR) & r::PEG);
  mcrClear(r::EHV);
  mcrClear(r::ERS);
  biucrToggle();
  mcrSet(r::PGM);
  arrayWrite(0x20, 0x12345678);
  // 0x20 and 0x24 lie in the same page, so both words belong to one programming operation.
  arrayWrite(0x24, 0x9ABCDEF0);
  mcrSet(r::EHV);
  waitDone();
  mcrClear(r::EHV);
  mcrClear(r::PGM);
  biucrToggle();
  // Some checks, such as a missing BIUCR toggle, are made when the run ends, so this has to come
  // before the violations are read.
  m_.endRun();
  EXPECT_TRUE(m_.violations().empty()) << ::testing::PrintToString(m_.violations());
  EXPECT_EQ(0x12, m_.mainArray()[0x20]);
  // Words are stored big-endian: 0x9ABCDEF0 at 0x24 puts its last byte, 0xF0, at 0x27.
  EXPECT_EQ(0xF0, m_.mainArray()[0x27]);
  ASSERT_EQ(2u, m_.operations().size());
}

TEST_F(FlashModel, DoneComesAfterTheConfiguredReads) {
  m_.setDoneAfterReads(3);
  mcrSet(r::PGM);
  arrayWrite(0, 0);
  mcrSet(r::EHV);
  int polls = 0;
  while (!(rd(r::MCR) & r::DONE) && polls < 10) ++polls;
  // Three reads see DONE clear and the fourth sees it set. The read inside mcrSet happens before
  // EHV is written and does not count.
  EXPECT_EQ(3, polls);
  EXPECT_TRUE(m_.waitingForDone() == false);
}

TEST_F(FlashModel, SequenceViolationsAreFlagged) {
  struct Case {
    const char *name;
    std::function<void()> steps;
    const char *flag;
  };
  std::vector<Case> cases = {
      {"EHV alone", [&] { mcrSet(r::EHV); }, "EHV set without ERS or PGM"},
      {"erase without interlock",
       [&] {
         wr(r::LMSR, 1);
         mcrSet(r::ERS);
         mcrSet(r::EHV);
       },
       "without the interlock"},
      {"array write when idle", [&] { arrayWrite(0x100, 0); }, "outside programming"},
      {"two interlocks",
       [&] {
         mcrSet(r::ERS);
         arrayWrite(0, 0xFFFFFFFF);
         // The first array write after ERS is the interlock; a second one has no meaning in the
         // sequence.
         arrayWrite(4, 0xFFFFFFFF);
       },
       "outside programming"},
      {"page crossed",
       [&] {
         // With 32-byte pages 0x18 belongs to the page at 0x00 and 0x20 opens the next one.
         mcrSet(r::PGM);
         arrayWrite(0x18, 0);
         arrayWrite(0x20, 0);
       },
       "page crossed"},
      {"select beyond counts", [&] { wr(r::LMSR, 1u << 16 | 1u << 19); }, "do not exist"},
      {"high select beyond counts", [&] { wr(r::HSR, 1u << 4); }, "do not exist"},
      {"EHV cleared early",
       [&] {
         m_.setDoneAfterReads(5);
         mcrSet(r::PGM);
         arrayWrite(0, 0);
         mcrSet(r::EHV);
         // mcrClear reads MCR once, fewer than the five reads DONE needs, so EHV goes off in
         // mid-operation.
         mcrClear(r::EHV);
       },
       "before DONE"},
      {"BIUCR out of order",
       [&] {
         programWord(0);
         mcrClear(r::PGM);
         uint32_t v = rd(r::BIUCR);
         // Sets bit 0 without the write that clears it first.
         wr(r::BIUCR, v | 1);
       },
       "BIUCR write"},
      {"BIUCR set before leaving the mode",
       [&] {
         programWord(0);
         uint32_t v = rd(r::BIUCR);
         wr(r::BIUCR, v & ~1u);
         // The clear and set are in the right order here, but PGM is still on.
         wr(r::BIUCR, v | 1u);
       },
       "before the program or erase mode was left"},
      {"no BIUCR toggle",
       [&] {
         programWord(0);
         mcrClear(r::PGM);
         m_.endRun();
       },
       "without the BIUCR toggle"},
      {"mode left on",
       [&] {
         m_.beginRun();
         programWord(0);
         biucrToggle();
         m_.endRun();
       },
       "program or erase mode"},
      {"both modes", [&] { mcrSet(r::ERS | r::PGM); }, "ERS and PGM"},
      {"narrow register access",
       [&] { m_.write(chip_.flash_regs + 1, 1, 0, Who::Agent); },
       "register write"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place because the steps work on m_ through the captured this; every case thus
    // starts without earlier violations or mode bits.
    m_ = H7fFlashModel(chip_);
    c.steps();
    EXPECT_TRUE(flagged(c.flag)) << ::testing::PrintToString(m_.violations());
  }
}

TEST_F(FlashModel, ProgrammingALockedBlockOrAFailedOperationChangesNothing) {
  m_.setLockRegisters(1, 0, 0);  // low block 0
  programWord(0);
  EXPECT_FALSE(rd(r::MCR) & r::PEG);
  // Programming zeros would have given 0x00, so 0xFF shows that the array was left alone.
  EXPECT_EQ(0xFF, m_.mainArray()[0]);

  m_.setLockRegisters(0, 0, 0);
  m_.failAllOperations(true);
  programWord(0x4000);
  EXPECT_FALSE(rd(r::MCR) & r::PEG);
  EXPECT_EQ(0xFF, m_.mainArray()[0x4000]);
}

TEST_F(FlashModel, SiuAndArrayReadsOnTheBus) {
  uint64_t v = 0;
  ASSERT_TRUE(m_.read(chip_.siu_base + 4, 4, &v, Who::Host));
  EXPECT_EQ(0x55540000u, v);
  ASSERT_TRUE(m_.read(chip_.siu_base + 4, 2, &v, Who::Host));
  // The part number sits in the upper half of the word, and a big-endian halfword read at the same
  // address returns just that half.
  EXPECT_EQ(0x5554u, v);
  m_.mainArray()[0x10] = 0x12;
  m_.mainArray()[0x11] = 0x34;
  ASSERT_TRUE(m_.read(0x10, 2, &v, Who::Host));
  EXPECT_EQ(0x1234u, v);  // big-endian
  EXPECT_FALSE(m_.read(chip_.main_bytes, 4, &v, Who::Host));  // past the array
  EXPECT_FALSE(m_.contains(0x40000000, 4));
}

TEST(MemoryTarget, MemoryRegistersBreakpointsAndRuns) {
  MemoryTarget t("powerpc32", true, 0x40000000, 0x1000);
  t.addMemory(0x40000000, 0x1000);
  ASSERT_TRUE(t.write(0x40000010, 32, 0x11223344));
  uint8_t b[4];
  ASSERT_TRUE(t.readBytes(0x40000010, b, 4));
  EXPECT_EQ(0x11, b[0]);  // big-endian
  const uint16_t units[] = {0xA1B2};
  ASSERT_TRUE(t.writeArray16(0x40000020, units, 1, true));
  uint64_t v;
  ASSERT_TRUE(t.read(0x40000020, 8, &v));
  EXPECT_EQ(0xA1u, v);
  // A four-byte read here would end at 0x40001002, two bytes past the region's end.
  EXPECT_FALSE(t.read(0x40000FFE, 32, &v));  // runs past the region
  EXPECT_FALSE(t.lastError().empty());
  EXPECT_FALSE(t.read(0x50000000, 32, &v));

  // Reading a register that has not been set fails; once set as r3 it is also found as R3, so
  // names ignore case.
  EXPECT_FALSE(t.readRegister("R3", &v));
  t.setRegister("r3", 5);
  ASSERT_TRUE(t.readRegister("R3", &v));
  EXPECT_EQ(5u, v);

  int32_t id1, id2;
  ASSERT_TRUE(t.setBreakpoint(0x40000100, 32, &id1));
  ASSERT_TRUE(t.setBreakpoint(0x40000200, 32, &id2));
  EXPECT_NE(id1, id2);
  EXPECT_TRUE(t.clearBreakpoint(id1));
  EXPECT_FALSE(t.clearBreakpoint(id1));
  t.breakpoints().setRefused(true);
  EXPECT_FALSE(t.setBreakpoint(0x40000100, 32, &id1));

  // Without a run handler there is nothing to execute, which is reported as an error rather than a
  // stop.
  EXPECT_EQ(RunOutcome::Error, t.run(0x40000000, kNoStop, 100).outcome);
  t.setRunHandler([](MemoryTarget &m, uint64_t, uint64_t, uint64_t) {
    // The handler has to set the PC register as well as the result, since callers may look at
    // either.
    m.setRegister("PC", 0x40000104);
    RunResult r;
    r.outcome = RunOutcome::Stopped;
    r.pc = 0x40000104;
    return r;
  });
  EXPECT_EQ(RunOutcome::Stopped, t.run(0x40000000, kNoStop, 100).outcome);
  ASSERT_TRUE(t.readRegister("pc", &v));
  EXPECT_EQ(0x40000104u, v);
}

TEST(MemoryTarget, FlashModelOnTheBus) {
  MemoryTarget t("powerpc32", true, 0x40000000, 0x1000);
  H7fFlashModel &f = t.attachFlash(*findH7fChip("H7F5516"));
  uint64_t v = 0;
  ASSERT_TRUE(t.read(0xFFFE8004, 32, &v));  // SIU of the alternate map
  EXPECT_EQ(0x55160000u, v);
  ASSERT_TRUE(t.read(0xFFFF8000, 32, &v));  // MCR
  EXPECT_EQ(0x10203400u, v);
  ASSERT_EQ(2u, f.accesses().size());
  // Accesses through the bus target are logged as the host's, so they do not mix with an agent's
  // trace.
  EXPECT_EQ(Who::Host, f.accesses()[1].who);
}

}  // namespace
