// Block CRC: the CRC agents of each processor family, the read-back path and
// the CRC-32 helpers. The byte table and the register update are the host
// runtime's CRC-32 (same polynomial and register), so that the table the
// agents receive and the host's own computation are one.
#include "services/flash/flash_block_crc.h"

#include <cstring>
#include <vector>

#include "services/flash/agents/h7f_agent_images.h"
#include "services/flash/flash_cpu_family.h"
#include "services/flash/flash_record.h"
#include "services/flash/flash_run_agent.h"
#include "shared/indgen_crc.h"

namespace {

constexpr uint32_t kHostPathLargest = 2048;  // blocks up to this size are read back
constexpr uint32_t kChunkBytes = 8192;       // one read-back exchange
constexpr uint32_t kTableWords = 256;
constexpr uint32_t kTableBytes = kTableWords * 4;

// How an agent takes its inputs and gives its result.
enum class Registers { WordPointers, ColdFire, Thumb, Blackfin, A64 };

struct CrcAgent {
  const void *image;     // little-endian targets (and either order where none differs)
  const void *image_be;  // big-endian targets
  uint32_t bytes;
  uint8_t bits;          // instruction unit
  uint8_t unit;          // bytes of the block the agent reads at a time
  Registers registers;
  const char *result;    // the register holding the CRC register at the end
};

const CrcAgent kMips = {flash_crc_agent_mips, flash_crc_agent_mips_be, flash_crc_agent_mips_bytes, 32, 4,
                        Registers::WordPointers, "r3"};
const CrcAgent kPpc = {flash_crc_agent_ppc, flash_crc_agent_ppc_be, flash_crc_agent_ppc_bytes, 32, 4,
                       Registers::WordPointers, "r3"};
const CrcAgent kColdFire = {flash_crc_agent_coldfire, flash_crc_agent_coldfire, flash_crc_agent_coldfire_bytes, 16, 2,
                            Registers::ColdFire, "d0"};
const CrcAgent kThumb = {flash_crc_agent_thumb, flash_crc_agent_thumb_be, flash_crc_agent_thumb_bytes, 16, 2,
                         Registers::Thumb, "r3"};
const CrcAgent kThumbByte = {flash_crc_agent_thumb_byte, flash_crc_agent_thumb_byte,
                             flash_crc_agent_thumb_byte_bytes, 16, 1, Registers::Thumb, "r3"};
const CrcAgent kA64 = {flash_crc_agent_a64, flash_crc_agent_a64, flash_crc_agent_a64_bytes, 32, 1,
                       Registers::A64, "r0"};
#if H7F_HAVE_BFIN_CRC_AGENT
const CrcAgent kBlackfin = {flash_crc_agent_bfin, flash_crc_agent_bfin_be, flash_crc_agent_bfin_bytes, 16, 2,
                            Registers::Blackfin, "R3"};
#endif

// The agent of the target's family, or NULL (PowerPC with VLE code and the
// unclassified families have none).
const CrcAgent *agentFor(uint64_t bi, int32_t family, int32_t subtype) {
  switch (family) {
    case FLASH_FAMILY_MIPS:
    case FLASH_FAMILY_MIPS_VARIANT: return &kMips;
    case FLASH_FAMILY_PPC: return &kPpc;
    case FLASH_FAMILY_COLDFIRE: return &kColdFire;
    case FLASH_FAMILY_ARM:
      return (subtype == 3 || subtype == 9) && get_device_bits(bi) == 8 ? &kThumbByte : &kThumb;
#if H7F_HAVE_BFIN_CRC_AGENT
    case FLASH_FAMILY_BLACKFIN: return &kBlackfin;
#endif
    case FLASH_FAMILY_A64: return &kA64;
    default: return nullptr;
  }
}

agent_reg reg(const char *name, uint64_t value, bool is_addr) {
  agent_reg r = {};
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.value = value;
  r.is_addr = is_addr;
  return r;
}

// The agent's register list for the table at t and the block [a, a + n);
// ends with an empty entry.
void registerList(Registers kind, uint64_t t, uint64_t a, uint32_t n, agent_reg out[6]) {
  const uint64_t kPreset = 0xFFFFFFFFu;
  switch (kind) {
    case Registers::WordPointers:  // up to and including the word at r5
      out[0] = reg("r1", t, true), out[1] = reg("r3", kPreset, false), out[2] = reg("r4", a, true),
      out[3] = reg("r5", a + n - 4, true), out[4] = reg("", 0, false);
      break;
    case Registers::ColdFire:
      out[0] = reg("d0", kPreset, false), out[1] = reg("d3", 0xFF, false), out[2] = reg("a0", t, true),
      out[3] = reg("a1", a, true), out[4] = reg("a2", a + n, true), out[5] = reg("", 0, false);
      break;
    case Registers::Thumb:
      out[0] = reg("r0", t, true), out[1] = reg("r1", a, true), out[2] = reg("r2", a + n, true),
      out[3] = reg("r3", kPreset, false), out[4] = reg("r6", 0xFF, false), out[5] = reg("", 0, false);
      break;
    case Registers::Blackfin:
      out[0] = reg("P1", t, true), out[1] = reg("P0", a, true), out[2] = reg("P3", n / 2, false),
      out[3] = reg("R3", kPreset, false), out[4] = reg("", 0, false);
      break;
    case Registers::A64:  // the agent presets its register itself
      out[0] = reg("r0", a, true), out[1] = reg("r1", n, true), out[2] = reg("r2", t, true), out[3] = reg("", 0, false);
      break;
  }
}

uint64_t roundUp4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

}  // namespace

const uint32_t *flash_crc32_make_table() { return gen_crc32_slice_tables()[0]; }

uint32_t flash_crc32_update(uint32_t crc, const void *bytes, uint64_t length) {
  return length ? gen_crc32_update(bytes, length, crc) : crc;
}

uint32_t flash_crc32(const void *bytes, int32_t length) {
  if (length <= 0 || !bytes) return 0;
  return ~flash_crc32_update(0xFFFFFFFFu, bytes, static_cast<uint64_t>(length));
}

uint32_t flash_crc32_update_cached(int32_t count, uint8_t value) {
  static bool known = false;
  static int32_t lastCount = 0;
  static uint8_t lastValue = 0;
  static uint32_t lastCrc = 0;
  if (known && count == lastCount && value == lastValue) return lastCrc;
  uint8_t chunk[4096];
  std::memset(chunk, value, sizeof chunk);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t left = count > 0 ? static_cast<uint64_t>(count) : 0; left > 0;) {
    uint64_t n = left < sizeof chunk ? left : sizeof chunk;
    crc = flash_crc32_update(crc, chunk, n);
    left -= n;
  }
  known = true;
  lastCount = count;
  lastValue = value;
  lastCrc = count > 0 ? ~crc : 0;
  return lastCrc;
}

bool flash_crc32_selftest() {
  const uint32_t *table = flash_crc32_make_table();
  bool ok = table[0] == 0 && table[12] == 0x09B64C2Bu && flash_crc32("test string\n", 12) == 0x3472F499u;
  return ok && flash_crc32("", 0) == 0 && flash_crc32("", -1) == 0 && flash_crc32(nullptr, 0) == 0;
}

uint32_t flash_block_crc_host(uint64_t bi, int32_t block, flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  uint64_t ti = get_ti(bi);
  uint32_t n = f2_block_size(bi, block);
  std::vector<uint8_t> buffer(n < kChunkBytes ? n : kChunkBytes);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t offset = 0; offset < n; offset += kChunkBytes) {
    int32_t chunk = static_cast<int32_t>(n - offset < kChunkBytes ? n - offset : kChunkBytes);
    uint64_t at = f2_block_address(bi, block) + offset;
    int32_t received = 0;
    target_readarray8(ti, at, buffer.data(), chunk, e, &received);
    if (record.failed()) return crc;
    // Bytes the debugger did not send must not enter the CRC.
    if (received != chunk) {
      flash_set_error(e, FLASH_EINFO_ERROR, "Short read of flash at 0x%.8llx: %d of %d bytes",
                      static_cast<unsigned long long>(at), received, chunk);
      return crc;
    }
    crc = flash_crc32_update(crc, buffer.data(), static_cast<uint64_t>(chunk));
  }
  return ~crc;
}

uint32_t flash_block_crc(uint64_t bi, int32_t block, flash_einfo *einfo) {
  FlashWorkRecord record(einfo);
  flash_einfo *e = record.get();
  uint64_t ti = get_ti(bi);
  const uint32_t *table = flash_crc32_make_table();
  int32_t family = FLASH_FAMILY_UNKNOWN, subtype = FLASH_SUBTYPE_NONE;
  flash_cpu_family(ti, &family, &subtype);
  const CrcAgent *agent = agentFor(bi, family, subtype);
  const void *image = agent ? (is_big_endian(ti) ? agent->image_be : agent->image) : nullptr;
  uint32_t n = f2_block_size(bi, block);
  // The agents read whole units from a unit boundary: a block of part units
  // would lose its last bytes or take bytes beyond it into the CRC.
  if (!agent || n <= kHostPathLargest || n % agent->unit != 0) return flash_block_crc_host(bi, block, e);

  uint64_t s = get_agent_start_addr(ti);
  uint64_t t = roundUp4(s + agent->bytes);
  int32_t ram = get_target_ram_bytes(ti);
  if (ram < 0 || static_cast<uint64_t>(ram) < t + kTableBytes - s) return flash_block_crc_host(bi, block, e);
  uint64_t a = f2_block_address(bi, block);
  if (a % agent->unit != 0) return flash_block_crc_host(bi, block, e);
  // The 32-bit agents walk an address up to the block's end, which wraps to
  // 0 (or no longer fits their registers) for a block that ends at the top
  // of the address space.
  if (agent->registers != Registers::A64 && a + n > 0xFFFFFFFFu) return flash_block_crc_host(bi, block, e);
  // The ColdFire and Thumb agents compare their address with the end signed:
  // a block that ends at or runs across 0x80000000 would end their loop at
  // once, with the CRC of next to nothing.
  bool signedEnd = agent->registers == Registers::ColdFire || agent->registers == Registers::Thumb;
  if (signedEnd && static_cast<int32_t>(a) >= static_cast<int32_t>(a + n)) return flash_block_crc_host(bi, block, e);
  // A debugger that sets no breakpoint at the agent cannot run it.
  flash_einfo probe = {};
  int32_t id = target_set_bp(ti, s, agent->bits, &probe);
  if (flash_failed(&probe)) return flash_block_crc_host(bi, block, e);
  target_clear_bp(ti, id);

  target_writearray32(ti, t, table, kTableWords, 0, 1, e);
  if (record.failed()) return 0;
  agent_reg regs[6];
  registerList(agent->registers, t, a, n, regs);
  agent_run_block run = {};
  run.run.agent_size = static_cast<int32_t>(agent->bytes);
  run.run.safe_length = static_cast<int32_t>(agent->bytes);
  run.has_start = false;
  run_agent(ti, image, &run, agent->bits, regs, nullptr, e);
  if (record.failed()) return 0;
  uint32_t crc = static_cast<uint32_t>(target_regread(ti, agent->result, e));
  return record.failed() ? 0 : ~crc;
}
