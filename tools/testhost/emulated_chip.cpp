// The emulated chip session: target, host, database and the debugger's
// sequence of requests.
#include "testhost/emulated_chip.h"

#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "services/flash/flash_api.h"
#include "shared/indgen.h"

namespace h7ftesthost {

namespace {

constexpr uint64_t kRamBase = 0x40000000u;
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kUnit = 8;  // the program agent writes double words

// A multiple of to stays as it is: 0x1000 gives 0x1000 and 0x1001 gives 0x2000 for a page. to must
// not be zero, and v + to - 1 must fit in 32 bits.
uint32_t roundUp(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

gadr_t address(uint64_t v) {
  gadr_t a;
  gadr_from_u64(&a, v);
  return a;
}

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

// A fresh directory holding the database of the emulated chips.
std::string writeDatabase(std::string *error) {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/h7fchips-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer
  // rather than the string itself.
  name.push_back(0);
  if (!mkdtemp(name.data())) {
    *error = "cannot make a directory for the chip database under " + pattern;
    return "";
  }
  std::string dir = name.data();
  std::filesystem::create_directories(dir + "/flash");
  std::ofstream out(dir + "/flash/flash_chips_h7f.odb");
  out << h7ftarget::h7fChipDatabase(h7ftarget::h7fChips());
  // Flushing here brings out write errors while they can still be reported. A failed open shows up
  // here too, since the stream stays in its failed state.
  if (!out.flush()) {
    *error = "cannot write the chip database in " + dir;
    std::filesystem::remove_all(dir);
    return "";
  }
  return dir;
}

}  // namespace

// A host passed in is not owned and is used again in the destructor, so it must outlive this
// object. Without a configured chip the first entry of h7fChips() is used.
EmulatedChip::EmulatedChip(const EmulatedChipConfig &config, FlashTestHost *host)
    : _config(config), _chip(config.chip ? config.chip : &h7ftarget::h7fChips().front()), _host(host) {
  if (!_host) {
    _ownHost = std::make_unique<FlashTestHost>();
    _host = _ownHost.get();
  }
  h7ftarget::EmulatedTargetConfig t;
  t.isa = h7ftarget::Isa::Ppc32;
  t.cpu_string = config.cpu_string;
  t.ram_base = kRamBase;
  t.agent_start = kRamBase;
  t.agent_ram_bytes = config.agent_ram_bytes;
  // RAM is the agent area, at least one page, followed by the data buffer, each rounded up to
  // pages. With 0x1800 agent bytes and a 0x100 byte buffer this is 0x2000 + 0x1000.
  // bufferAddress() repeats the first term, so the two must change together.
  t.ram_bytes = roundUp(std::max(config.agent_ram_bytes, kPage), kPage) + roundUp(config.buffer_bytes, kPage);
  t.chip = _chip;
  _target = std::make_unique<h7ftarget::EmulatedTarget>(t);
  Bank &b = _host->addBank(config.bi, config.ti, 0);
  // blocksOf() and programImage() compute bus addresses from this base plus the region offsets.
  b.base = _chip->main_base;
  b.unlock_enabled = config.unlock_enabled;
  _host->setTarget(config.ti, _target.get());
}

EmulatedChip::~EmulatedChip() {
  // The host holds a raw pointer to the target, so it is detached before the target is destroyed.
  // This matters most for a host that lives on after this object.
  _host->setTarget(_config.ti, nullptr);
  _ownHost.reset();  // shuts the service's connection down first
  _target.reset();
  if (!_databaseDir.empty()) {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(_databaseDir, ec);
  }
}

uint64_t EmulatedChip::bufferAddress() const {
  // The first page boundary after the agent area, so data placed for programming does not overlap
  // the agent's RAM.
  return kRamBase + roundUp(std::max(_config.agent_ram_bytes, kPage), kPage);
}

// The steps depend on each other: the service must be loaded before it can detect, and detection
// supplies the algorithms and geometry flags that the database lookup takes. Without look_up the
// session ends after detection and _geometry is not filled in here.
bool EmulatedChip::open(std::string *error) {
  if (!_target->ok()) {
    *error = "the emulated target did not start: " + _target->lastError();
    return false;
  }
  const std::string *dirs = _config.database_dirs;
  std::string own[3];
  // One configured directory is enough to keep the generated database out. The generated path is
  // also stored in _databaseDir, so the destructor removes it even when a later step fails.
  if (_config.look_up && dirs[0].empty() && dirs[1].empty() && dirs[2].empty()) {
    own[0] = _databaseDir = writeDatabase(error);
    if (own[0].empty()) return false;
    dirs = own;
  }
  if (!_host->load(_config.library)) {
    *error = "cannot load the flash service " + _config.library;
    return false;
  }
  bool detected = false, algorithms = false, geometry = false;
  end()->send_detect(address(_chip->main_base), _config.bi, &detected, &algorithms, &geometry, "");
  if (!detected) {
    *error = "no H7F flash module detected on the target";
    return false;
  }
  if (!_config.look_up) return true;
  // Unset directories are passed as null. The other pointers refer to strings in own or _config,
  // which both outlast the call.
  auto dir = [&](int i) { return dirs[i].empty() ? nullptr : dirs[i].c_str(); };
  bool device = false;
  end()->send_find_chip_in_db(_config.ti, 0, &device, algorithms, geometry, &algorithms, &_geometry, dir(0), dir(1),
                              dir(2));
  if (!_geometry) {
    *error = "the chip database gave no geometry for part " + hex(_chip->midr >> 16);
    return false;
  }
  return true;
}

// Copies the message before freeing einfo, so it must be called once per result. Empty text means
// success; an error without a message still gives text, such as "error 7" for id 7, so it cannot
// pass for success.
std::string EmulatedChip::errorText(FlashDriver_einfo *einfo) {
  std::string text;
  if (einfo->id != FLASH_EINFO_NONE) text = einfo->str && *einfo->str ? einfo->str : "error " + std::to_string(einfo->id);
  FlashDriver_einfo_free(einfo);
  return text;
}

bool EmulatedChip::erase(int32_t block, std::string *error) {
  FlashDriver_einfo e;
  STPStatus status;
  // Two kinds of failure can come back: status for the call itself, and e for the flash operation.
  // e is examined and freed only when the call succeeded.
  end()->send_start_block_erase(_config.bi, block, true, &e, nullptr, &status);
  *error = status.isOk() ? errorText(&e) : std::string("start_block_erase: ") + status.message;
  return error->empty();
}

bool EmulatedChip::program(int32_t block, uint32_t flash_address, const uint8_t *data, uint32_t bytes,
                           std::string *error) {
  // Callers with more data must split it, as programImage() does.
  if (bytes > _config.buffer_bytes) {
    *error = "more data than the target-RAM buffer holds";
    return false;
  }
  uint64_t buffer = bufferAddress();
  if (bytes && !_target->writeBytes(buffer, data, bytes)) {
    *error = "cannot place the data in target RAM: " + _target->lastError();
    return false;
  }
  FlashDriver_einfo e;
  STPStatus status;
  // The source is given as a start and an end one past the last byte. With zero bytes nothing is
  // placed in RAM, but the request is still sent.
  end()->send_copy_to_flash(_config.bi, block, address(buffer), address(buffer + bytes), address(flash_address), true,
                            &e, nullptr, &status);
  *error = status.isOk() ? errorText(&e) : std::string("copy_to_flash: ") + status.message;
  return error->empty();
}

bool EmulatedChip::blockCrc(int32_t block, uint32_t *crc, std::string *error) {
  FlashDriver_einfo e;
  // *crc is stored even on failure, so callers must look at the return value first.
  uint64_t value = 0;
  STPStatus status;
  end()->send_block_crc(_config.bi, block, true, &e, &value, nullptr, &status);
  *crc = static_cast<uint32_t>(value);
  *error = status.isOk() ? errorText(&e) : std::string("block_crc: ") + status.message;
  return error->empty();
}

// Returns the blocks touching the range, or nothing when some part of it has no block. covered is
// the first address not yet accounted for. For 0x6000 to 0x14000 over 0x8000-byte blocks from 0,
// it moves to 0x8000, 0x10000 and 0x18000, giving three blocks. Blocks must come in ascending
// address order, or a later one looks like a gap.
std::vector<int32_t> EmulatedChip::blocksOf(uint32_t address, uint32_t bytes) const {
  std::vector<int32_t> blocks;
  Bank *b = _host->bank(_config.bi);
  if (!b || bytes == 0) return blocks;
  uint64_t begin = address, end = uint64_t{address} + bytes, covered = begin;
  for (const auto &r : b->regions) {
    const EraseBlockRegion &g = r.second;
    if (!g.valid || g.block_size <= 0) continue;
    for (int32_t i = 0; i < g.block_count; ++i) {
      uint64_t at = b->base + static_cast<uint32_t>(g.offset) + uint64_t{static_cast<uint32_t>(g.block_size)} * i;
      uint64_t next = at + static_cast<uint32_t>(g.block_size);
      // Blocks that merely touch either end of the range are left out, since both ends compare as
      // half-open.
      if (next <= begin || at >= end) continue;
      if (at > covered) return {};  // a gap inside the range
      blocks.push_back(g.first_block + i);
      covered = next;
    }
  }
  // The last block found ends before the range does.
  if (covered < end) return {};
  return blocks;
}

std::vector<uint8_t> EmulatedChip::expectedBlock(int32_t block, uint32_t address,
                                                 const std::vector<uint8_t> &image) const {
  Bank *b = _host->bank(_config.bi);
  const EraseBlockRegion *r = b ? b->region(block) : nullptr;
  if (!r) return {};
  uint64_t at = b->base + r->blockOffset(block);
  // Bytes outside the image keep 0xFF, the erased value.
  std::vector<uint8_t> out(static_cast<uint32_t>(r->block_size), 0xFF);
  for (size_t i = 0; i < out.size(); ++i) {
    uint64_t a = at + i;
    // The first test keeps the unsigned subtraction from wrapping. For a block at 0x8000 and 8
    // image bytes at 0x8004, out[4] to out[11] come from the image and the rest stays 0xFF.
    if (a >= address && a - address < image.size()) out[i] = image[a - address];
  }
  return out;
}

// Takes each block through erase, program and CRC check before starting the next. The first
// failure ends the run, leaving earlier blocks programmed and later ones untouched. An empty image
// is refused, because blocksOf() finds no blocks for it.
bool EmulatedChip::programImage(uint32_t address, const std::vector<uint8_t> &image, const Progress &progress,
                                std::vector<BlockReport> *reports, std::string *error) {
  std::vector<int32_t> blocks = blocksOf(address, static_cast<uint32_t>(image.size()));
  if (blocks.empty()) {
    *error = "the image at " + hex(address) + " (" + std::to_string(image.size()) +
             " bytes) does not lie within the flash of " + _chip->name;
    return false;
  }
  Bank &b = bank();
  for (int32_t block : blocks) b.touched.insert(block);
  uint64_t imageEnd = uint64_t{address} + image.size();
  for (size_t n = 0; n < blocks.size(); ++n) {
    BlockReport report;
    report.block = blocks[n];
    const EraseBlockRegion *r = b.region(report.block);
    report.address = static_cast<uint32_t>(b.base + r->blockOffset(report.block));
    report.bytes = static_cast<uint32_t>(r->block_size);
    std::vector<uint8_t> want = expectedBlock(report.block, address, image);
    // Taken over the whole block, fill included, because the erase clears all of it and the
    // service is asked for a CRC by block, not by range.
    report.expected = static_cast<uint32_t>(crc32(0, want.data(), static_cast<uInt>(want.size())));
    // The part of the block the image covers, widened to whole double words
    // (the widening holds erased bytes).
    uint32_t from = static_cast<uint32_t>(std::max<uint64_t>(address, report.address) - report.address);
    uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(imageEnd, uint64_t{report.address} + report.bytes) -
                                        report.address);
    // Coverage from 0x13 to 0x21 becomes 0x10 to 0x28. The minimum below keeps the widened end
    // inside the block.
    from = from / kUnit * kUnit;
    to = std::min(roundUp(to, kUnit), report.bytes);
    // Chunks stay whole double words: a 100-byte buffer gives 96. The lower bound keeps the loop
    // advancing for a tiny buffer, and program() still checks the size.
    uint32_t chunk = std::max(_config.buffer_bytes / kUnit * kUnit, kUnit);
    bool ok = erase(report.block, &report.error);
    for (uint32_t at = from; ok && at < to; at += chunk)
      ok = program(report.block, report.address + at, want.data() + at, std::min(chunk, to - at), &report.error);
    if (ok) ok = blockCrc(report.block, &report.crc, &report.error);
    // A mismatch sets only report.error and leaves ok true, so the test that ends the run looks at
    // the error text.
    if (ok && report.crc != report.expected)
      report.error = "block " + std::to_string(report.block) + ": CRC " + hex(report.crc) + ", expected " +
                     hex(report.expected);
    // The failing block is reported too, before the function returns, so the last report shows
    // where it stopped.
    if (reports) reports->push_back(report);
    if (progress) progress(n + 1, blocks.size(), report);
    if (!report.error.empty()) {
      *error = report.error;
      return false;
    }
  }
  return true;
}

}  // namespace h7ftesthost
