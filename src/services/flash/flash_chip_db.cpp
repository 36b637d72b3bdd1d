// The chip database: loading its copies and applying a chip's geometry.
#include "services/flash/flash_chip_db.h"

#include <cstring>

#include "services/flash/flash_api.h"
#include "shared/gen_viewpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_number.h"
#include "shared/indgen_path.h"
#include "shared/libcxxutil/ut_attrfile.h"

AttributeFile *flash_chip_db = nullptr;

namespace {

constexpr int kReadable = 4;

// The region's dotted path with its file, for warnings ("" when none).
void warnAbout(AttributeNode *region, const char *format) {
  char *path = region->getPath(true);
  gen_warning(format, path ? path : "");
  gen_free_hook(path);
}

}  // namespace

uint32_t flash_chip_db_size(const char *text) {
  uint32_t n = gen_strtoul(text, nullptr, 0);
  if (std::strstr(text, "KB")) return n << 10;
  if (std::strstr(text, "MB")) return n << 20;
  return n;
}

void flash_load_chip_db(const char *file, const char *userdir, const char *sitedir, const char *sitedefaultdir) {
  flash_chip_db = new AttributeFile("flash chips", new ut_config_hooks(), true);
  for (const char *dir : {userdir, sitedir, sitedefaultdir}) {
    char *path = gen_path_join(dir, file);
    gen_path_normalize(path);  // the name's '\\' separates on this system too
    if (V_access(path, kReadable) == 0) flash_chip_db->parseFile(path);
    gen_free_hook(path);
  }
}

void flash_apply_geometry(AttributeNode *entry, uint64_t bi, bool *geometry_selected, int32_t default_page_bytes) {
  AttributeNode *geometry = entry->findChild("geometry");
  if (!geometry) return;
  uint32_t base = static_cast<uint32_t>(get_base_address(bi));
  int32_t chip_bits = get_chip_bits(bi), device_bits = get_device_bits(bi);
  // Chips side by side on the bank's data bus; a bank is never narrower
  // than one chip. The widths are the debugger's: the quotient is taken
  // wide, so that no pair of them can trap.
  int64_t chips = chip_bits != 0 ? int64_t{device_bits} / chip_bits : 1;
  if (chips < 1) chips = 1;
  int32_t index = 0;
  uint32_t offset = 0;
  int32_t first = 0;
  for (AttributeNode *region = geometry->firstChild(); region; region = region->nextSibling()) {
    int32_t count = region->getRequiredInt("count", -1);
    Attribute *sizeAttr = region->findAttribute("size");
    int32_t size = sizeAttr && sizeAttr->type == ATTR_STR
                       ? static_cast<int32_t>(flash_chip_db_size(sizeAttr->value.text ? sizeAttr->value.text : ""))
                       : region->getRequiredInt("size", -1);
    bool hasAddress = region->hasAttribute("address");
    bool valid = region->getInt("valid", 1) != 0;
    int32_t pageBytes = region->getInt("page_bytes", default_page_bytes);
    // A region without its count or size would give the host negative
    // geometry.
    if (count < 0 || size < 0) {
      warnAbout(region, "\"%s\": geometry entry without a valid block count and size");
      *geometry_selected = false;
      return;
    }
    if (hasAddress) {
      uint32_t at = static_cast<uint32_t>(region->getRequiredInt("address", -1)) - base;
      int32_t gap = static_cast<int32_t>(at - offset);
      if (gap < 0) {
        warnAbout(region, "\"%s\": cannot process geometry entries out of order");
        *geometry_selected = false;
        return;
      }
      // Address space between two regions that is not flash: described to
      // the host as an invalid region of no blocks, so that the host's
      // block numbers stay those of the flash module's spaces.
      if (gap > 0) set_ebr(bi, index++, static_cast<int32_t>(offset), first, 0, gap, 0, 0);
      offset = at;
    }
    uint32_t blockBytes = static_cast<uint32_t>(size) * static_cast<uint32_t>(chips);
    set_ebr(bi, index++, static_cast<int32_t>(offset), first, count, static_cast<int32_t>(blockBytes), valid ? 1 : 0,
            pageBytes);
    offset += static_cast<uint32_t>(count) * blockBytes;
    first = static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(count));
    *geometry_selected = true;
  }
}
