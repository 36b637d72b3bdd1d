// An emulated H7F chip driven the way a debugger drives the flash service:
// the service library loaded through the system's host side (the test
// host), one bank on a PowerPC target emulated with the chip's flash module
// and SIU, the chip database of the emulated chips in a directory of its
// own, and the requests a debugger sends to program an image: detect,
// find_chip_in_db, then per block start_block_erase, copy_to_flash from a
// target-RAM buffer and block_crc, each CRC checked against the image.
//
// Used by the h7fsim command, the end-to-end tests and the benchmarks.
// The session owns its target, its host (unless one is handed in) and its
// database directory (removed with the session).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "target/emulated_target.h"
#include "testhost/flash_test_host.h"

namespace h7ftesthost {

struct EmulatedChipConfig {
  std::string library;                          // the service library to load
  const h7ftarget::H7fChipConfig *chip = nullptr;  // NULL: the default chip
  std::string cpu_string = "powerpc32";         // get_cpu_string
  // The find_chip_in_db directories (user, site, site default), each of
  // which may hold flash/flash_chips_h7f.odb; all empty: the database of the
  // emulated chips is written to a directory of the session and named as the
  // user directory.
  std::string database_dirs[3];
  bool look_up = true;                          // false: open() stops after detection
  uint64_t ti = 0x10, bi = 0x20;                // the debugger's handles
  uint32_t agent_ram_bytes = 0x1000;            // get_target_ram_bytes
  uint32_t buffer_bytes = 0x20000;              // target RAM for program buffers after the agent RAM
  bool unlock_enabled = true;                   // unlock_blocks_enabled
};

// One block of a programmed image.
struct BlockReport {
  int32_t block = 0;         // the host's block number
  uint32_t address = 0;      // flash address of the block
  uint32_t bytes = 0;        // block size
  uint32_t expected = 0;     // zlib's crc32 of what the block must hold
  uint32_t crc = 0;          // the service's block CRC
  std::string error;         // the service's error text, or the mismatch
};

class EmulatedChip {
 public:
  // host: a host of the caller's (for changed answers), or NULL for one of
  // the session's own.
  explicit EmulatedChip(const EmulatedChipConfig &config, FlashTestHost *host = nullptr);
  ~EmulatedChip();
  EmulatedChip(const EmulatedChip &) = delete;
  EmulatedChip &operator=(const EmulatedChip &) = delete;

  // Loads the library, detects the flash module and looks the chip up in the
  // database; false with the reason.
  bool open(std::string *error);
  // What detect and find_chip_in_db answered.
  bool geometrySelected() const { return _geometry; }

  const h7ftarget::H7fChipConfig &chip() const { return *_chip; }
  FlashTestHost &host() { return *_host; }
  FlashHostEnd *end() { return _host->end(); }
  h7ftarget::EmulatedTarget &target() { return *_target; }
  h7ftarget::H7fFlashModel &flash() { return *_target->flash(); }
  Bank &bank() { return *_host->bank(_config.bi); }
  uint64_t bufferAddress() const;  // where program data goes in target RAM

  // ---- One request each; false with the service's error text.
  bool erase(int32_t block, std::string *error);
  // Puts the data into the RAM buffer and copies it to flash; block is the
  // block whose lock bits the service clears.
  bool program(int32_t block, uint32_t flash_address, const uint8_t *data, uint32_t bytes, std::string *error);
  bool blockCrc(int32_t block, uint32_t *crc, std::string *error);
  // Any request with error information, its einfo as a text ("" for none).
  static std::string errorText(FlashDriver_einfo *einfo);

  // ---- A whole image: the host's blocks the range covers, from the bank's
  // geometry, or an empty list when the range leaves the bank.
  std::vector<int32_t> blocksOf(uint32_t address, uint32_t bytes) const;
  using Progress = std::function<void(size_t done, size_t total, const BlockReport &report)>;
  // Marks every covered block touched, then erases, programs (in chunks of
  // the buffer, padded with erased bytes to 8-byte units) and checks the CRC
  // of each block in turn; stops at the first failure.
  bool programImage(uint32_t address, const std::vector<uint8_t> &image, const Progress &progress,
                    std::vector<BlockReport> *reports, std::string *error);
  // What the block must hold once the image is programmed (erased bytes
  // around the image).
  std::vector<uint8_t> expectedBlock(int32_t block, uint32_t address, const std::vector<uint8_t> &image) const;

 private:
  EmulatedChipConfig _config;
  const h7ftarget::H7fChipConfig *_chip;
  std::unique_ptr<h7ftarget::EmulatedTarget> _target;
  std::unique_ptr<FlashTestHost> _ownHost;
  FlashTestHost *_host;
  std::string _databaseDir;  // the session's own; removed at the end
  bool _geometry = false;
};

}  // namespace h7ftesthost
