// CPU family classifier: the name form, the numeric form and the VLE test.
#include "services/flash/flash_cpu_family.h"

#include <cstring>

#include "services/flash/flash_api.h"
#include "shared/indgen_number.h"
#include "shared/indgen_string.h"

namespace {

constexpr int kCpuStringBytes = 64;

// The hex number at s, up to the first character that is not a hex digit;
// wider numbers keep their low 32 bits.
uint32_t readHex(const char *s) {
  uint32_t v = 0;
  for (; flash_is_hex_digit(*s); ++s) v = v << 4 | static_cast<uint32_t>(gen_hex_digit_value(*s));
  return v;
}

// ",maj" or ",min" followed by a hex number replaces *value.
void replaceFrom(const char *cpu, const char *key, uint32_t *value) {
  const char *at = std::strstr(cpu, key);
  if (at && flash_is_hex_digit(at[4])) *value = readHex(at + 4);
}

// ---- Name form ---------------------------------------------------------------------

struct NameRule {
  const char *word;
  bool prefix;  // the string begins with word; otherwise it equals it
  int32_t family;
};

// Tested in order; the first match wins; case is ignored.
const NameRule kNames[] = {
    {"mips32", true, FLASH_FAMILY_MIPS},    {"bcm7115", false, FLASH_FAMILY_MIPS},
    {"ppc755", false, FLASH_FAMILY_PPC},    {"PowerPC", false, FLASH_FAMILY_PPC},
    {"powerpc32", false, FLASH_FAMILY_PPC}, {"MCF5", true, FLASH_FAMILY_COLDFIRE},
    {"coldfire", false, FLASH_FAMILY_COLDFIRE}, {"ARM920T", true, FLASH_FAMILY_ARM},
    {"ARM7T", true, FLASH_FAMILY_ARM},      {"ARM1136JF", true, FLASH_FAMILY_ARM},
    {"thumb", false, FLASH_FAMILY_ARM},     {"blackfin", true, FLASH_FAMILY_BLACKFIN},
};

void nameFamily(const char *cpu, int32_t *family, int32_t *subtype) {
  *family = FLASH_FAMILY_UNKNOWN;
  for (const NameRule &r : kNames) {
    if (r.prefix ? gen_strprefix_nocase(cpu, r.word) : gen_strequal(cpu, r.word)) {
      *family = r.family;
      break;
    }
  }
  *subtype = *family == FLASH_FAMILY_ARM && gen_strequal(cpu, "ARM7TDMI-S") ? 0 : FLASH_SUBTYPE_NONE;
}

// ---- Numeric form --------------------------------------------------------------------

constexpr int kMaxMinors = 16;

// Minors of one major that map to one family and subtype; a row without
// minors takes every minor no earlier row of its major took.
struct NumericRow {
  uint32_t major;
  uint8_t count;
  uint8_t minors[kMaxMinors];
  int32_t family, subtype;
};

constexpr int32_t kArmIdSubtype = -1;  // 0x18/0x12: 5, or 6 by the "ID" register

const NumericRow kNumeric[] = {
    {0x0A, 9, {0x02, 0x26, 0x29, 0x2A, 0x35, 0x38, 0x42, 0x43, 0x44}, FLASH_FAMILY_MIPS_VARIANT, FLASH_SUBTYPE_NONE},
    {0x0A, 0, {}, FLASH_FAMILY_MIPS, FLASH_SUBTYPE_NONE},
    {0x10, 16, {0x0D, 0x0E, 0x1D, 0x23, 0x24, 0x25, 0x26, 0x34, 0x35, 0x3D, 0x3E, 0x3F, 0x4F, 0x50, 0x51, 0x52},
     FLASH_FAMILY_PPC, 8},
    {0x10, 1, {0x48}, FLASH_FAMILY_PPC, 2},
    {0x10, 11, {0x80, 0x81, 0x82, 0x83, 0xCC, 0xE3, 0xE4, 0xE6, 0xE7, 0xE9, 0xEA}, FLASH_FAMILY_PPC_VLE,
     FLASH_SUBTYPE_NONE},
    {0x10, 0, {}, FLASH_FAMILY_PPC, FLASH_SUBTYPE_NONE},
    {0x11, 0, {}, FLASH_FAMILY_NUMERIC_11, FLASH_SUBTYPE_NONE},
    {0x18, 5, {0x00, 0x01, 0x03, 0x04, 0x05}, FLASH_FAMILY_UNKNOWN, FLASH_SUBTYPE_NONE},
    {0x18, 1, {0x02}, FLASH_FAMILY_ARM, 1},
    {0x18, 1, {0x0F}, FLASH_FAMILY_ARM, 4},
    {0x18, 1, {0x12}, FLASH_FAMILY_ARM, kArmIdSubtype},
    {0x18, 6, {0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x2A}, FLASH_FAMILY_ARM, 0},
    {0x18, 1, {0x21}, FLASH_FAMILY_ARM, 9},
    {0x18, 1, {0x25}, FLASH_FAMILY_ARM, 7},
    {0x18, 2, {0x2D, 0x45}, FLASH_FAMILY_ARM, 11},
    {0x18, 2, {0x31, 0x43}, FLASH_FAMILY_ARM, 12},
    {0x18, 2, {0x36, 0x44}, FLASH_FAMILY_ARM, 10},
    {0x18, 0, {}, FLASH_FAMILY_ARM, FLASH_SUBTYPE_NONE},
    {0x24, 0, {}, FLASH_FAMILY_BLACKFIN, FLASH_SUBTYPE_NONE},
    {0x32, 0, {}, FLASH_FAMILY_A64, FLASH_SUBTYPE_NONE},
};

bool takes(const NumericRow &r, uint32_t minor) {
  if (r.count == 0) return true;
  for (int i = 0; i < r.count; ++i)
    if (r.minors[i] == minor) return true;
  return false;
}

void numericFamily(uint64_t ti, uint32_t major, uint32_t minor, int32_t *family, int32_t *subtype) {
  *family = FLASH_FAMILY_UNKNOWN;
  *subtype = FLASH_SUBTYPE_NONE;
  if (major == 0x03) {  // ColdFire from minor 8 on
    if (minor >= 0x08) *family = FLASH_FAMILY_COLDFIRE;
    return;
  }
  for (const NumericRow &r : kNumeric) {
    if (r.major != major || !takes(r, minor)) continue;
    *family = r.family;
    *subtype = r.subtype;
    if (r.subtype == kArmIdSubtype) {
      *subtype = 5;
      uint64_t id = target_regread(ti, "ID", nullptr);
      if (((id >> 16) & 0xF) == 5) *subtype = 6;
    }
    return;
  }
}

}  // namespace

bool flash_is_hex_digit(char c) { return gen_hex_digit_value(c) >= 0; }

void flash_cpu_family(uint64_t ti, int32_t *family, int32_t *subtype) {
  char cpu[kCpuStringBytes];
  get_cpu_string(ti, cpu, sizeof cpu);
  if (!cpu[0]) {
    *family = FLASH_FAMILY_UNKNOWN;
    return;
  }
  if (cpu[0] == 'i' && cpu[1] == 'd' && flash_is_hex_digit(cpu[2])) {
    uint32_t v = readHex(cpu + 2) & 0xFFFF;
    uint32_t major = v >> 8, minor = v & 0xFF;
    replaceFrom(cpu, ",maj", &major);
    replaceFrom(cpu, ",min", &minor);
    numericFamily(ti, major, minor, family, subtype);
  } else {
    nameFamily(cpu, family, subtype);
  }
  if (*family == FLASH_FAMILY_PPC && target_regread(ti, "RAM_VLE", nullptr) != 0) *family = FLASH_FAMILY_PPC_VLE;
}
