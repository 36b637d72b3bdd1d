// h7fsim: does with the flash service what a debugger does, on an emulated
// H7F chip. It loads h7fflash.so through the system's host side, detects the
// flash module, looks the chip up in the chip database of the emulated
// chips, erases the blocks an image covers, programs the image through
// target-RAM buffers and checks every block's CRC against the image.
//
// Exit status: 0 when every block holds the image, 1 when the service
// reported an error, a CRC did not match or the flash module saw a broken
// sequence, 2 for a wrong command line (an image that cannot be read or
// does not fit in the chip's flash included).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testhost/emulated_chip.h"

namespace {

using h7ftarget::H7fChipConfig;
using h7ftesthost::BlockReport;

// The command line becomes an Options, the image comes from a file or a generator, and an image
// outside the chip's flash is refused before an emulated chip is built. Locks and faults go onto
// the chip before it is opened, so that the service meets them from detection on. Opening and
// programming then report through an error string, a list of block reports and a progress
// callback. Violations recorded by the flash and target models are collected last and fail the run
// even when the service reported success. Standard output gets only the requested help and the
// final summary.
constexpr uint32_t kBuiltInImageBytes = 0x60000;
// Instructions the emulated target runs per millisecond of an agent's
// timeout (a 5 s timeout becomes ten million instructions).
constexpr uint64_t kInstructionsPerMs = 2000;

// This is a printf format: its two %s take the chip names and then the library path, and a literal
// percent sign would have to be doubled. The defaults written in the text, such as 384 KiB and
// 4096, have to be kept in step with kBuiltInImageBytes and Options.
const char kUsage[] =
    "Usage: h7fsim [options]\n"
    "Programs an image into the flash of an emulated H7F chip through the flash service,\n"
    "as a debugger does: detect, chip database lookup, then per block erase, program\n"
    "and block CRC checked against the image. Without options a built-in test image of\n"
    "384 KiB (at most the chip's flash) is programmed at 0 on the default chip.\n"
    "\n"
    "Image and chip:\n"
    "  --image FILE         raw binary image to program\n"
    "  --address ADDR       flash address of the image (default 0)\n"
    "  --chip NAME          emulated chip: %s\n"
    "Debugger:\n"
    "  --lock BLOCKS        blocks locked at start, e.g. 0,3,16-17 (the bank's block numbers)\n"
    "  --no-unlock          the debugger does not allow locked blocks to be unlocked\n"
    "  --agent-ram BYTES    target RAM the debugger reports for agents (default 4096)\n"
    "  --refuse-breakpoints the debugger sets no breakpoints\n"
    "  --library PATH       the flash service to load (default %s)\n"
    "Flash module faults:\n"
    "  --fail-operation N   the Nth high-voltage operation (erase, page program) fails\n"
    "  --fail-all           every high-voltage operation fails\n"
    "  --done-never         the module never reports DONE (the agent times out)\n"
    "  --done-after N       DONE after N reads of MCR (default at once)\n"
    "  --stopped            the module is stopped at reset (the service restarts it)\n"
    "  --disabled           the module is disabled and cannot be restarted\n"
    "  --busy               the module is busy erasing\n"
    "  --suspended          an erase is suspended\n"
    "  --error-flags        RWE and EER are set at reset\n"
    "  --unlock-value V     the unlock value the module accepts (for every lock register)\n"
    "  --help               this text\n";

// The initial values are the run without options. chip points into the table of emulated chips and
// is not owned, and that table must have at least one entry for front() to be valid.
struct Options {
  std::string image_file;
  uint32_t address = 0;
  const H7fChipConfig *chip = &h7ftarget::h7fChips().front();
  std::vector<int32_t> locked;
  bool no_unlock = false;
  uint32_t agent_ram = 0x1000;
  bool refuse_breakpoints = false;
  std::string library = H7F_SO_PATH;
  unsigned fail_operation = 0;
  bool fail_all = false, done_never = false, stopped = false, disabled = false, busy = false, suspended = false,
       error_flags = false;
  unsigned done_after = 0;
  // A separate flag is needed because 0 is a value the user may ask for. fail_operation needs
  // none: parse refuses 0 there, so 0 can mean that no single operation fails.
  bool unlock_value_set = false;
  uint32_t unlock_value = 0;
};

std::string chipNames() {
  std::string names;
  for (const H7fChipConfig &c : h7ftarget::h7fChips()) {
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  return names + " (the first is the default)";
}

void usage(FILE *to) { std::fprintf(to, kUsage, chipNames().c_str(), H7F_SO_PATH); }

// Base 0 lets the prefix choose the radix, so "16", "0x10" and "020" all give 16. errno is cleared
// first because strtoull sets it on overflow but does not reset it on success. Text left over
// after the digits is refused, and *out is written only on success.
bool number(const char *text, uint64_t limit, uint64_t *out) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end || v > limit || text[0] == '-') return false;
  *out = v;
  return true;
}

// "0,3,16-17"
bool blockList(const char *text, std::vector<int32_t> *out) {
  std::string s = text ? text : "";
  size_t at = 0;
  // The <= lets an empty last item through to number(), which refuses it, so both an empty list
  // and "0," are errors.
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t dash = item.find('-');
    uint64_t first, last;
    // Without a dash, substr(0, npos) is the whole item. For "16-17" the dash is at 2, giving
    // first 16 and last 17, and both are added. The limit of 1023 bounds how far a range can
    // expand; the check against the real chip is left to lockBlocks.
    if (!number(item.substr(0, dash).c_str(), 1023, &first)) return false;
    last = first;
    if (dash != std::string::npos && !number(item.substr(dash + 1).c_str(), 1023, &last)) return false;
    if (last < first) return false;
    for (uint64_t b = first; b <= last; ++b) out->push_back(static_cast<int32_t>(b));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

// The option's switch in o, or NULL when it is not a switch.
bool *flagOption(Options *o, const std::string &name) {
  // Pairs each switch with a pointer to its member in Options, so a new switch needs a member, a
  // row here and a line in kUsage.
  const struct {
    const char *name;
    bool Options::*flag;
  } flags[] = {{"--no-unlock", &Options::no_unlock}, {"--refuse-breakpoints", &Options::refuse_breakpoints},
               {"--fail-all", &Options::fail_all},   {"--done-never", &Options::done_never},
               {"--stopped", &Options::stopped},     {"--disabled", &Options::disabled},
               {"--busy", &Options::busy},           {"--suspended", &Options::suspended},
               {"--error-flags", &Options::error_flags}};
  for (const auto &f : flags)
    if (name == f.name) return &(o->*f.flag);
  return nullptr;
}

// 1: parsed; 0: --help; -1: error (reported).
int parse(int argc, char **argv, Options *o) {
  // Options apply from left to right. A repeated option replaces the earlier value, except --lock,
  // whose blocks add up.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves the loop's own i forward, so the value is not looked at again as an option. The next
    // argument is taken whatever it looks like, even if it starts with dashes.
    auto value = [&](const char **v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const char *v = nullptr;
    uint64_t n = 0;
    bool ok = true;
    if (a == "--help" || a == "-h") return 0;
    if (a == "--image") {
      ok = value(&v);
      if (ok) o->image_file = v;
    } else if (a == "--address") {
      // n is still 0 if number() fails, and the assignment below happens anyway; that value is
      // never used, because parse then returns -1.
      ok = value(&v) && number(v, 0xFFFFFFFFu, &n);
      o->address = static_cast<uint32_t>(n);
    } else if (a == "--chip") {
      // An unknown name leaves o->chip null. This is harmless only because parse returns -1 and
      // main then leaves without using the chip.
      ok = value(&v) && (o->chip = h7ftarget::findH7fChip(v)) != nullptr;
    } else if (a == "--lock") {
      ok = value(&v) && blockList(v, &o->locked);
    } else if (a == "--agent-ram") {
      ok = value(&v) && number(v, 0x100000, &n);
      o->agent_ram = static_cast<uint32_t>(n);
    } else if (a == "--library") {
      ok = value(&v);
      if (ok) o->library = v;
    } else if (a == "--fail-operation") {
      ok = value(&v) && number(v, 0xFFFFFFFFu, &n) && n > 0;
      o->fail_operation = static_cast<unsigned>(n);
    } else if (a == "--done-after") {
      ok = value(&v) && number(v, 1000000, &n);
      o->done_after = static_cast<unsigned>(n);
    } else if (a == "--unlock-value") {
      ok = value(&v) && number(v, 0xFFFFFFFFu, &n);
      o->unlock_value_set = true;
      o->unlock_value = static_cast<uint32_t>(n);
    } else if (bool *flag = flagOption(o, a)) {
      *flag = true;
    } else {
      std::fprintf(stderr, "h7fsim: unknown option %s\n", a.c_str());
      return -1;
    }
    if (!ok) {
      std::fprintf(stderr, "h7fsim: %s needs a valid value\n", a.c_str());
      return -1;
    }
  }
  return 1;
}

// A xorshift generator with a fixed seed, so each run programs the same bytes and results can be
// compared. The state must start nonzero, since zero would stay zero and give an image of zeroes
// only.
std::vector<uint8_t> builtInImage(uint32_t bytes) {
  std::vector<uint8_t> image(bytes);
  uint32_t x = 0x2545F491u;
  for (uint8_t &b : image) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return image;
}

// Lock bits in the primary lock registers; the fields stay protected until
// the service writes the unlock values.
bool lockBlocks(const Options &o, h7ftarget::H7fFlashModel &flash) {
  uint32_t lmlr = 0, hlr = 0;
  for (int32_t b : o.locked) {
    // Checked here and not while parsing, because --chip may come after --lock on the command
    // line.
    if (b < 0 || static_cast<size_t>(b) >= o.chip->blocks.size()) {
      std::fprintf(stderr, "h7fsim: %s has no block %d\n", o.chip->name.c_str(), b);
      return false;
    }
    const h7ftarget::FlashBlock &f = o.chip->blocks[static_cast<size_t>(b)];
    // Low blocks use the bits of LMLR from 0 up, mid blocks those from 16 up, and high blocks have
    // HLR to themselves. A mid block with index 1 thus sets bit 17, 0x20000. Bits are ORed in, so
    // a block listed twice does no harm.
    if (f.space == h7ftarget::BlockSpace::Low) lmlr |= 1u << f.index;
    if (f.space == h7ftarget::BlockSpace::Mid) lmlr |= 1u << (16 + f.index);
    if (f.space == h7ftarget::BlockSpace::High) hlr |= 1u << f.index;
  }
  flash.setLockRegisters(lmlr, 0, hlr);
  return true;
}

void applyFaults(const Options &o, h7ftesthost::EmulatedChip &chip) {
  namespace f = h7ftarget::h7f;
  h7ftarget::H7fFlashModel &flash = chip.flash();
  // The guard keeps 0, the value for no request, from reaching the model as an operation number.
  if (o.fail_operation) flash.failOperation(o.fail_operation);
  flash.failAllOperations(o.fail_all);
  flash.setDoneNever(o.done_never);
  flash.setDoneAfterReads(o.done_after);
  if (o.stopped) flash.setMcrBits(f::STOP, 0);
  if (o.disabled) flash.setDisabled(true);
  if (o.busy) flash.setMcrBits(f::ERS, 0);
  // A suspended erase still counts as an erase in progress, so ERS goes with ESUS; ERS alone is
  // the --busy case.
  if (o.suspended) flash.setMcrBits(f::ERS | f::ESUS, 0);
  if (o.error_flags) flash.setMcrBits(f::RWE | f::EER, 0);
  if (o.unlock_value_set)
    for (uint32_t reg : {f::LMLR, f::SLMLR, f::HLR}) flash.setUnlockValue(reg, o.unlock_value);
  chip.target().breakpoints().setRefused(o.refuse_breakpoints);
}

// Progress on standard error: a bar on a terminal, one line per block
// otherwise.
class Progress {
 public:
  Progress() : _tty(isatty(STDERR_FILENO) == 1) {}
  // Called with a block's report and the counts so far. On a terminal the carriage return redraws
  // the same line, and the newline comes only after the last block or a failure, so that later
  // messages start on a line of their own.
  void operator()(size_t done, size_t total, const BlockReport &r) {
    if (_tty) {
      constexpr size_t kWidth = 40;
      // Multiplying before dividing keeps the fraction: 3 of 12 blocks give 3 * 40 / 12 = 10
      // marks. A total of 0 shows a full bar instead of dividing by zero.
      size_t filled = total ? done * kWidth / total : kWidth;
      std::fprintf(stderr, "\r[%s%s] %zu/%zu blocks", std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, '.').c_str(), done, total);
      if (done == total || !r.error.empty()) std::fprintf(stderr, "\n");
    } else if (r.error.empty()) {
      std::fprintf(stderr, "block %d at 0x%08x (%u KiB): erased, programmed, CRC 0x%08x ok\n", r.block, r.address,
                   r.bytes / 1024, r.crc);
    } else {
      std::fprintf(stderr, "block %d at 0x%08x (%u KiB): failed\n", r.block, r.address, r.bytes / 1024);
    }
    std::fflush(stderr);
  }

 private:
  bool _tty;
};

// Reads at most limit + 1 bytes: enough to tell an image that cannot fit,
// without reading a device or a huge file to its end. A file that cannot be
// read (a directory, a read error) gives false.
bool readImage(const std::string &path, size_t limit, std::vector<uint8_t> *image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The stream reports its read errors through its state, not by throwing; the handler covers
  // exceptions such as a failed allocation while the image grows.
  try {
    std::vector<char> chunk(1 << 16);
    while (image->size() <= limit) {
      // Never asks for more than is missing up to limit + 1. With a limit of 100000, the first
      // read wants 65536 bytes and the second 34465, and the loop ends at 100001.
      size_t want = std::min(chunk.size(), limit + 1 - image->size());
      in.read(chunk.data(), static_cast<std::streamsize>(want));
      // Comes before the stream is tested, because the last read of a file usually falls short: it
      // sets the fail state but still delivers gcount() bytes.
      image->insert(image->end(), chunk.begin(), chunk.begin() + in.gcount());
      if (!in) break;
    }
  } catch (const std::exception &) {
    return false;
  }
  // Only bad() means a read error here. The end of the file sets eof and fail too, so testing the
  // stream itself would refuse every image that ends before the limit.
  return !in.bad();
}

// Whether the image lies within the chip's main array; says why not.
bool fits(const Options &o, size_t bytes) {
  const H7fChipConfig &c = *o.chip;
  // Added in 64 bits, because the sum can pass 4 GiB: 0xFFFFFFFF plus 2 bytes must give
  // 0x100000001 and not wrap to 1. The end is exclusive, so an image may finish exactly at the end
  // of the flash.
  uint64_t end = uint64_t{o.address} + bytes;
  if (bytes <= c.main_bytes && o.address >= c.main_base && end <= uint64_t{c.main_base} + c.main_bytes) return true;
  // Names the flash size and not the image size, because readImage stops one byte past the limit
  // and the true size is not known.
  if (bytes > c.main_bytes)
    std::fprintf(stderr, "h7fsim: the image is larger than the flash of %s (%u KiB)\n", c.name.c_str(),
                 c.main_bytes / 1024);
  else
    std::fprintf(stderr, "h7fsim: %zu bytes at 0x%08x do not fit in the flash of %s (0x%08x to 0x%08llx)\n", bytes,
                 o.address, c.name.c_str(), c.main_base,
                 static_cast<unsigned long long>(uint64_t{c.main_base} + c.main_bytes));
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  int parsed = parse(argc, argv, &o);
  if (parsed <= 0) {
    usage(parsed == 0 ? stdout : stderr);
    return parsed == 0 ? 0 : 2;
  }
  std::vector<uint8_t> image;
  if (o.image_file.empty()) {
    // Limited to the chip's flash but not shortened for --address, so fits() can still refuse it.
    // With 512 KiB of flash at 0, an address of 0x40000 would end at 0xA0000, beyond 0x80000.
    image = builtInImage(std::min(kBuiltInImageBytes, o.chip->main_bytes));
  } else if (!readImage(o.image_file, o.chip->main_bytes, &image)) {
    std::fprintf(stderr, "h7fsim: cannot read the image %s\n", o.image_file.c_str());
    return 2;
  } else if (image.empty()) {
    // An empty image could pass fits(), and the run would then report success without having
    // programmed a byte.
    std::fprintf(stderr, "h7fsim: the image %s is empty\n", o.image_file.c_str());
    return 2;
  }
  if (!fits(o, image.size())) return 2;

  h7ftesthost::EmulatedChipConfig config;
  config.library = o.library;
  config.chip = o.chip;
  config.agent_ram_bytes = o.agent_ram;
  config.unlock_enabled = !o.no_unlock;
  h7ftesthost::EmulatedChip chip(config);
  // Set before open(), so that any agent run started from there on has its timeout counted at this
  // rate.
  chip.host().setInstructionsPerMs(kInstructionsPerMs);
  if (!lockBlocks(o, chip.flash())) return 2;
  applyFaults(o, chip);

  auto began = std::chrono::steady_clock::now();
  std::string error;
  bool ok = chip.open(&error);
  // Printed before ok is looked at, so what the host was told during a failed open is shown as
  // well.
  for (const h7ftesthost::HostMessage &m : chip.host().messages()) std::fprintf(stderr, "%s", m.text.c_str());
  std::vector<BlockReport> reports;
  Progress progress;
  // Skipped when open() failed, which leaves that call's message in error. The progress object is
  // lent by reference and outlives the call.
  if (ok) ok = chip.programImage(o.address, image, std::ref(progress), &reports, &error);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  std::vector<std::string> violations = chip.flash().violations();
  // Both models keep their own list. They are joined and printed ahead of the service's error, so
  // a broken sequence is visible whichever way the run ended.
  for (const std::string &v : chip.target().violations()) violations.push_back(v);
  for (const std::string &v : violations) std::fprintf(stderr, "h7fsim: flash module violation: %s\n", v.c_str());
  if (!ok) {
    std::fprintf(stderr, "h7fsim: error: %s\n", error.c_str());
    return 1;
  }
  // Reached only when the service reported success, and keeps the summary below from claiming a
  // clean run after a violation.
  if (!violations.empty()) return 1;
  std::printf("h7fsim: %s, flash revision %c, %u KiB in %zu blocks\n", o.chip->name.c_str(), o.chip->flash_rev,
              o.chip->main_bytes / 1024, o.chip->blocks.size());
  // reports.size() counts the blocks the image covered, while the line above gives the number the
  // chip has. The time includes opening the chip as well as programming.
  std::printf("h7fsim: %zu bytes programmed at 0x%08x: %zu blocks erased, programmed and verified in %.2f s\n",
              image.size(), o.address, reports.size(), seconds);
  std::printf("h7fsim: every block CRC matches the image; the flash module saw no broken sequence\n");
  return 0;
}
