/*
 * Runs Blackfin code by writing a fresh assembly program for each run, assembling, linking and
 * simulating it, and reading the register values from the text it prints. The constructor checks
 * the three tools and installs runSimulator as the run handler of the base class. runSimulator
 * numbers the stop addresses, and that number ties together the patched jump, the stub it leads
 * to, the letter the stub prints and the address reported as the pc.
 */
#include "target/bfin_sim_target.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef H7F_BFIN_AS
#define H7F_BFIN_AS ""
#define H7F_BFIN_LD ""
#define H7F_BFIN_RUN ""
#endif

namespace h7ftarget {

// The start-up loads and the stub dumps are both generated from this list. A further name
// lengthens each stub, which must still fit in kStubBytes.
const char *const BfinSimTarget::kRegisters[] = {"R0", "R1", "R2", "R3", "R4", "R5", "R6",
                                                  "R7", "P0", "P1", "P2", "P3", "P4", "P5",
                                                  "SP", "FP"};

namespace {

constexpr uint64_t kStubArea = 0x1000;   // below target RAM: start-up code, then stubs
// With RAM at 0x10000 the area starts at 0xF000 and stub 2 lies at 0xF800 + 2 * 40 = 0xF850.
constexpr uint64_t kStubsOffset = 0x800; // first breakpoint stub from the area start
constexpr uint64_t kStubBytes = 40;

bool executable(const char *path) { return path[0] && access(path, X_OK) == 0; }

// Runs argv, collecting standard output and error; false when it could not
// be started. status is the wait status.
bool runProgram(const std::vector<std::string> &args, std::string *out, int *status) {
  int fds[2];
  // Close-on-exec drops the pipe's own descriptors in the new program; the copies made by dup2 on
  // 1 and 2 stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // A failed execv shows up as exit code 127 in status, while the function still returns true.
    // _exit keeps the child from flushing stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent must give up its write end, or the read below would not see the end of the output.
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  // Output is drained before waiting, since a child facing a full pipe would block and not exit.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out->append(buf, static_cast<size_t>(n));
  close(fds[0]);
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// A temporary directory, removed with its files.
struct ScratchDir {
  std::string path;
  std::vector<std::string> files;
  ScratchDir() {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/h7f-bfin-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer. path stays
    // empty when it fails.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  std::string file(const std::string &name) {
    // Registers the name for removal; creating the file is up to the caller.
    files.push_back(path + "/" + name);
    return files.back();
  }
  ~ScratchDir() {
    // rmdir takes only an empty directory, so the files go first.
    for (const std::string &f : files) unlink(f.c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
};

}  // namespace

BfinSimTarget::BfinSimTarget(const Config &config)
    : MemoryTarget(config.cpu_string, false, config.agent_start, config.agent_ram_bytes),
      config_(config) {
  addMemory(config.ram_base, config.ram_bytes);
  addMemory(config.flash_base, config.flash_bytes, 0xFF);
  for (const char *r : kRegisters) setRegister(r, 0);
  setRegister("pc", 0);
  available_ = executable(H7F_BFIN_AS) && executable(H7F_BFIN_LD) && executable(H7F_BFIN_RUN);
  if (!available_) fail("bfin-elf-run, -as or -ld not found (scripts/build-bfin-tools.sh)");
  setRunHandler([this](MemoryTarget &, uint64_t start, uint64_t stop, uint64_t) {
    return runSimulator(start, stop);
  });
}

RunResult BfinSimTarget::runSimulator(uint64_t start, uint64_t stop) {
  RunResult result;
  auto error = [&](const std::string &what) {
    fail(what);
    result.outcome = RunOutcome::Error;
    result.detail = what;
    return result;
  };
  if (!available_) return error(lastError());
  // Must outlive the tool runs: the assembler reads the images and the simulator loads the linked
  // program from here.
  ScratchDir dir;
  if (dir.path.empty()) return error("no temporary directory");

  // Memory images with the breakpoints patched into jumps to their stubs.
  std::vector<uint64_t> stops;
  for (uint64_t a = config_.ram_base; a < config_.ram_base + config_.ram_bytes; a += 2)
    if (breakpoints().contains(a) && a != start) stops.push_back(a);
  for (uint64_t a = config_.flash_base; a < config_.flash_base + config_.flash_bytes; a += 2)
    if (breakpoints().contains(a) && a != start) stops.push_back(a);
  // If stop is a breakpoint too, it is patched twice and the later stub wins; both entries hold
  // the same address, so the reported pc does not change.
  if (stop != kNoStop) stops.push_back(stop);
  uint64_t area = config_.ram_base - kStubArea;
  struct Region {
    uint64_t base;
    uint32_t bytes;
  } regions[] = {{config_.ram_base, config_.ram_bytes}, {config_.flash_base, config_.flash_bytes}};
  std::ostringstream src;
  for (size_t i = 0; i < 2; ++i) {
    // A copy is patched, so the memory held by the target keeps its instructions.
    std::vector<uint8_t> mem(regions[i].bytes);
    if (!readBytes(regions[i].base, mem.data(), mem.size())) return error("memory image");
    for (size_t k = 0; k < stops.size(); ++k) {
      uint64_t a = stops[k];
      if (a < regions[i].base || a - regions[i].base >= regions[i].bytes) continue;
      // For RAM at 0x10000 and a breakpoint at 0x10020, stub 0 is at 0xF800: delta is -2080,
      // halved to -1040, and the jump word is 0x2BF0. The range is that of a signed 12-bit count
      // of half-words.
      int64_t delta = static_cast<int64_t>(area + kStubsOffset + k * kStubBytes) -
                      static_cast<int64_t>(a);
      if (delta < -4096 || delta > 4094) return error("breakpoint too far from the stubs");
      uint16_t jump = static_cast<uint16_t>(0x2000 | ((delta >> 1) & 0xFFF));  // JUMP.S
      mem[a - regions[i].base] = static_cast<uint8_t>(jump);
      mem[a - regions[i].base + 1] = static_cast<uint8_t>(jump >> 8);
    }
    std::string bin = dir.file("m" + std::to_string(i) + ".bin");
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // assembler opens it.
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char *>(mem.data()),
                                               static_cast<std::streamsize>(mem.size()));
    src << "\t.section .m" << i << ", \"awx\"\n\t.incbin \"" << bin << "\"\n";
  }
  char line[96];
  src << "\t.section .start, \"ax\"\n\t.global _start\n_start:\n";
  for (const char *r : kRegisters) {
    uint64_t v = 0;
    readRegister(r, &v);
    // A register is loaded in two 16-bit halves: 0x00010040 gives L = 0x40 and H = 0x1.
    std::snprintf(line, sizeof line, "\t%s.L = 0x%x; %s.H = 0x%x;\n", r,
                  static_cast<unsigned>(v & 0xFFFF), r, static_cast<unsigned>((v >> 16) & 0xFFFF));
    src << line;
  }
  // A symbol: a plain number would be taken as a pc-relative offset.
  std::snprintf(line, sizeof line, "\t.set run_start, 0x%llx\n\tJUMP.L run_start;\n",
                static_cast<unsigned long long>(start));
  src << line << "\t.section .stubs, \"ax\"\n";
  for (size_t k = 0; k < stops.size(); ++k) {
    // Pads to a fixed distance so that the stub addresses match those computed for the jumps.
    std::snprintf(line, sizeof line, "\t.org 0x%llx\n",
                  static_cast<unsigned long long>(k * kStubBytes));
    src << line;
    src << "\tOUTC 0x" << std::hex << (0x41 + k % 26) << std::dec << ";\n";
    for (const char *r : kRegisters) src << "\tDBG " << r << ";\n";
    src << "\tHLT;\n";
  }
  std::string asm_file = dir.file("run.s"), obj = dir.file("run.o"), elf = dir.file("run.elf");
  std::ofstream(asm_file) << src.str();

  std::string out;
  int status = 0;
  if (!runProgram({H7F_BFIN_AS, "-o", obj, asm_file}, &out, &status) || status != 0)
    return error("assembling the run: " + out);
  // The section addresses given to the linker must repeat the layout assumed when the jumps were
  // encoded.
  std::snprintf(line, sizeof line, "--section-start=.start=0x%llx",
                static_cast<unsigned long long>(area));
  std::string start_sect = line;
  std::snprintf(line, sizeof line, "--section-start=.stubs=0x%llx",
                static_cast<unsigned long long>(area + kStubsOffset));
  std::string stub_sect = line;
  std::snprintf(line, sizeof line, "--section-start=.m0=0x%llx",
                static_cast<unsigned long long>(config_.ram_base));
  std::string m0 = line;
  std::snprintf(line, sizeof line, "--section-start=.m1=0x%llx",
                static_cast<unsigned long long>(config_.flash_base));
  std::string m1 = line;
  out.clear();
  if (!runProgram({H7F_BFIN_LD, "-e", "_start", start_sect, stub_sect, m0, m1, "-o", elf, obj},
                  &out, &status) ||
      status != 0)
    return error("linking the run: " + out);

  // runProgram appends, and leftover linker text with a capital letter would be taken for a stub's
  // marker.
  out.clear();
  std::string limit = std::to_string(config_.time_limit_s);
  if (!runProgram({"/usr/bin/timeout", "-s", "KILL", limit, H7F_BFIN_RUN, elf}, &out, &status))
    return error("cannot start the simulator");
  // timeout reports a command killed by SIGKILL as 128 + 9 = 137, or is killed itself.
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 137)) {
    result.outcome = RunOutcome::BudgetExhausted;
    result.detail = "simulator time limit";
    return result;
  }
  // "A" .. for the stub reached, then "DBG : R0 = 0x...." lines.
  size_t marker = out.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  size_t dbg = out.find("DBG : ");
  if (marker == std::string::npos || dbg == std::string::npos || marker > dbg) {
    result.outcome = RunOutcome::Exception;
    result.detail = "simulator ended without reaching a breakpoint: " + out;
    setRegister("pc", 0);
    result.pc = 0;
    return result;
  }
  // A printed 'B' gives k = 1 and so the address in stops[1].
  size_t k = static_cast<size_t>(out[marker] - 'A');
  std::istringstream lines(out.substr(dbg));
  std::string l;
  while (std::getline(lines, l)) {
    char name[8];
    unsigned value;
    // %7s leaves room for the terminator in name; lines of another form are skipped.
    if (std::sscanf(l.c_str(), "DBG : %7s = 0x%x", name, &value) == 2) setRegister(name, value);
  }
  result.outcome = RunOutcome::Stopped;
  result.pc = k < stops.size() ? stops[k] : 0;
  setRegister("pc", result.pc);
  return result;
}

}  // namespace h7ftarget
