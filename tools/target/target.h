// The target as a debugger sees it: memory in the target's byte order,
// registers by the debugger's names, breakpoints and runs. A test host
// answers the FlashDriver target callbacks through this interface; the
// implementations are a plain memory and register map (MemoryTarget) and an
// emulated processor with the H7F flash module (EmulatedTarget).
//
// Every operation that a real debugger can fail returns false and leaves a
// one-line reason in lastError(); nothing here throws or aborts on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace h7ftarget {

// How a run ended.
enum class RunOutcome {
  Stopped,          // at a breakpoint or at the stop address given to run()
  BudgetExhausted,  // the instruction budget ran out first (a debugger timeout)
  Exception,        // the processor took an exception; pc() is where it went
  Error,            // the run could not be started
};

struct RunResult {
  RunOutcome outcome = RunOutcome::Error;
  uint64_t pc = 0;            // program counter after the run
  uint64_t fault_pc = 0;      // Exception: the instruction that faulted
  uint64_t instructions = 0;  // instructions executed
  std::string detail;         // for Exception and Error: what happened
};

// Address value meaning "no stop address: stop at breakpoints only".
constexpr uint64_t kNoStop = ~uint64_t{0};

class Target {
 public:
  virtual ~Target() = default;

  // --- Facts the debugger reports about the target.
  virtual std::string cpuString() const = 0;           // "get_cpu_string"
  virtual bool bigEndian() const = 0;                   // "is_big_endian"
  virtual uint64_t agentStart() const = 0;              // "get_agent_start_addr"
  virtual uint32_t agentRamBytes() const = 0;           // "get_target_ram_bytes"

  // --- Memory. Units of 2, 4 and 8 bytes are read and written in the
  // target's byte order; bits is 8, 16, 32 or 64.
  virtual bool read(uint64_t address, unsigned bits, uint64_t *value) = 0;
  virtual bool write(uint64_t address, unsigned bits, uint64_t value) = 0;
  virtual bool readBytes(uint64_t address, uint8_t *dst, size_t count) = 0;
  virtual bool writeBytes(uint64_t address, const uint8_t *src, size_t count) = 0;
  // Arrays of 16- or 32-bit units, each stored in the target's byte order.
  // instructions is the debugger's flag for code; these targets keep code
  // and data in one memory, so it changes nothing.
  bool writeArray16(uint64_t address, const uint16_t *units, size_t count, bool instructions);
  bool writeArray32(uint64_t address, const uint32_t *units, size_t count, bool instructions);

  // --- Registers by the debugger's names, compared ignoring case ("R3",
  // "r3", "SP", "pc", "PVR", ...). Values are zero-extended to 64 bits.
  virtual bool readRegister(const std::string &name, uint64_t *value) = 0;
  virtual bool writeRegister(const std::string &name, uint64_t value) = 0;

  // --- Breakpoints. bits is the instruction width (16 or 32). An id is
  // never reused while the target lives.
  virtual bool setBreakpoint(uint64_t address, unsigned bits, int32_t *id) = 0;
  virtual bool clearBreakpoint(int32_t id) = 0;

  // --- Runs from start until a breakpoint (one at start itself counts only
  // when execution comes back to it) or stop (kNoStop: breakpoints only),
  // executing at most budget instructions.
  virtual RunResult run(uint64_t start, uint64_t stop, uint64_t budget) = 0;

  const std::string &lastError() const { return error_; }

 protected:
  // Sets lastError() and returns false, for "return fail(...)".
  bool fail(std::string message);
  // Units of the given width into bytes in the target's byte order.
  void storeUnit(uint8_t *dst, uint64_t value, unsigned bytes) const;
  uint64_t loadUnit(const uint8_t *src, unsigned bytes) const;
  // Whether bits is a width read() and write() take: 8, 16, 32 or 64.
  static bool accessWidth(unsigned bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }
  // Byte by byte through read() and write(), for a range no one memory holds.
  bool readEachByte(uint64_t address, uint8_t *dst, size_t count);
  bool writeEachByte(uint64_t address, const uint8_t *src, size_t count);

 private:
  bool writeUnits(uint64_t address, const void *units, size_t count, unsigned bytes);

  std::string error_;
};

// Register names compare ignoring ASCII case.
std::string lowerName(const std::string &name);
// An address as messages show it ("0x4000").
std::string hexAddress(uint64_t address);

// The breakpoints of a target: ids from 1, never reused.
class BreakpointTable {
 public:
  // False with the reason in *why when refused or the width is not 16 or 32.
  bool set(uint64_t address, unsigned bits, int32_t *id, std::string *why);
  bool clear(int32_t id, std::string *why);
  bool contains(uint64_t address) const;
  size_t size() const { return addresses_.size(); }
  void setRefused(bool refused) { refused_ = refused; }  // a debugger that sets none
  bool refused() const { return refused_; }

 private:
  struct Entry {
    int32_t id;
    uint64_t address;
    unsigned bits;
  };
  std::vector<Entry> addresses_;
  int32_t next_ = 1;
  bool refused_ = false;
};

}  // namespace h7ftarget
