// H7F detection and chip lookup: the processor and part-number tests, and
// the chip database entry that completes the bank's driver data.
#include <cstdio>

#include "services/flash/flash_api.h"
#include "services/flash/flash_chip_db.h"
#include "services/flash/flash_cpu_family.h"
#include "services/flash/h7f_agent_runner.h"
#include "services/flash/h7f_driver.h"
#include "shared/libcxxutil/ut_attrfile.h"

namespace {

constexpr uint32_t kPvrMask = 0xF3000000u, kPvrH7f = 0x81000000u;
constexpr uint32_t kBaseMustBeClear = 0xFF200000u;
constexpr uint32_t kPartMask = 0xFF00, kPartH7f = 0x5500;
constexpr uint32_t kDefaultShadowBase = 0x00FFFC00u;
constexpr uint32_t kAlternateMapPvr = 0x44;  // PVR bits 16-23 of the parts with the alternate map

struct RegisterMap {
  uint32_t siu;    // SIU base; MIDR at +4
  uint32_t flash;  // flash module registers
};
constexpr RegisterMap kAlternateMap = {0xFFFE8000u, 0xFFFF8000u};
constexpr RegisterMap kDefaultMap = {0xC3F90000u, 0xC3F88000u};

constexpr int kMessageBytes = 256;

}  // namespace

bool h7f_detect(uint32_t base, uint64_t bi, bool *algorithms_selected, bool *geometry_selected) {
  uint64_t ti = get_ti(bi);
  int32_t family = FLASH_FAMILY_UNKNOWN, subtype = FLASH_SUBTYPE_NONE;
  flash_cpu_family(ti, &family, &subtype);
  if (family != FLASH_FAMILY_PPC) return false;
  uint32_t pvr = static_cast<uint32_t>(target_regread(ti, "PVR", nullptr));
  if ((pvr & kPvrMask) != kPvrH7f) return false;
  if (base & kBaseMustBeClear) return false;
  const RegisterMap &map = ((pvr >> 16) & 0xFF) == kAlternateMapPvr ? kAlternateMap : kDefaultMap;
  uint32_t midr = static_cast<uint32_t>(target_read(ti, map.siu + 4, 32, nullptr));
  uint32_t part = midr >> 16;
  if ((part & kPartMask) != kPartH7f) return false;

  // Zeros from a read that never came back must not replace the host's data.
  int32_t a[H7F_ARCH_WORDS];
  if (!h7f_read_arch_info(bi, a)) return false;
  a[H7F_ARCH_PART] = static_cast<int32_t>((static_cast<uint32_t>(a[H7F_ARCH_PART]) & 0xFFFF0000u) | part);
  a[H7F_ARCH_REGS] = static_cast<int32_t>(map.flash);
  a[H7F_ARCH_SHADOW] = static_cast<int32_t>(kDefaultShadowBase);
  set_device_ports(bi, 0, 0);
  set_arch_info(bi, a, H7F_ARCH_WORDS);
  *algorithms_selected = true;
  *geometry_selected = false;
  return true;
}

bool h7f_entry_valid(uint64_t bi, char *message, const int32_t *arch_info) {
  return h7f_driver_valid(bi, message, arch_info);
}

void h7f_find_chip_in_db(uint64_t ti, int32_t bank, bool *, bool *geometry_selected, const char *userdir,
                         const char *sitedir, const char *sitedefaultdir) {
  if (!flash_chip_db) flash_load_chip_db("flash\\flash_chips_h7f.odb", userdir, sitedir, sitedefaultdir);
  uint64_t bi = get_bi(ti, bank);
  int32_t a[H7F_ARCH_WORDS];
  if (!h7f_read_arch_info(bi, a)) return;
  AttributeNode *chips = flash_chip_db->findChild("h7f_chips");
  if (!chips) {
    print_string(ti, bank, "Warning: No chip definitions found for CFM flash\n", 1, 0);
    return;
  }
  for (AttributeNode *entry = chips->firstChild(); entry; entry = entry->nextSibling()) {
    int32_t midr = entry->getRequiredInt("midr", -1);
    if (((static_cast<uint32_t>(midr) ^ static_cast<uint32_t>(a[H7F_ARCH_PART])) & 0xFFFF) != 0) continue;
    flash_apply_geometry(entry, bi, geometry_selected, 0);
    const char *rev = entry->getRequiredString("flash_rev", nullptr);
    if (rev && (rev[0] == 'A' || rev[0] == 'a')) a[H7F_ARCH_REV] = 0;
    if (rev && (rev[0] == 'B' || rev[0] == 'b')) a[H7F_ARCH_REV] = 1;
    a[H7F_ARCH_SHADOW] = entry->getRequiredInt("shadow_base", -1);
    char message[kMessageBytes] = {};
    h7f_entry_valid(bi, message, a);
    if (const char *cpu = entry->getString("cpu_name", nullptr)) {
      // Long names are shortened so that the line keeps its end: at most
      // 9 + 196 + 4 + 32 + 14 characters fill the buffer but for its NUL.
      std::snprintf(message, sizeof message, "Detected %.196s H7F%.32s Flash Module\n", cpu, rev ? rev : "");
      print_string(ti, bank, message, 0, 0);
    }
    break;
  }
  set_arch_info(bi, a, H7F_ARCH_WORDS);
}
