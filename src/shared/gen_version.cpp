/*
 * Embeds the version banner and three build stamps as fixed-size text in the binary and answers
 * queries about them and about the version numbers. Queries copy an area byte by byte into its own
 * static buffer and return pointers into that copy, so callers don't own the result. Version
 * parsing starts from the banner, or from an override text when one is set, and caches its numbers
 * until the override changes. The compiler sequence is separate: it comes from a file in a
 * defaults directory and is also cached.
 */
#include "shared/gen_version.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/indgen_chars.h"
#include "shared/indgen_lines.h"
#include "shared/indgen_number.h"
#include "shared/indgen_string.h"

// Build facts handed in by the build; these stand in when it does not.
#ifndef H7F_BUILD_HOST
#define H7F_BUILD_HOST "unknown-host"
#endif
#ifndef H7F_BUILD_DIR
#define H7F_BUILD_DIR "unknown-directory"
#endif
#ifndef H7F_VCS_REV
#define H7F_VCS_REV "unknown"
#endif
#ifndef H7F_BUILD_TIME
#define H7F_BUILD_TIME 0
#endif

#define H7F_PRODUCT_VERSION "1.0.0"
#define H7F_PRODUCT_DESCRIPTOR "H7F flash programming service"
// 22 characters: with the marker the version text starts at 26.
#define H7F_MAKER "The h7fflash project, "

namespace {

static_assert(sizeof(H7F_MAKER) - 1 == 22, "the version text follows the marker and the maker at 26");

// The areas are bytes a tool may overwrite in the binary: kept, and read
// through volatile so that no comparison with the template is folded away.
#define H7F_PAD32 "                                "
#define H7F_PAD384 H7F_PAD32 H7F_PAD32 H7F_PAD32 H7F_PAD32 H7F_PAD32 H7F_PAD32 \
  H7F_PAD32 H7F_PAD32 H7F_PAD32 H7F_PAD32 H7F_PAD32 H7F_PAD32

struct StampArea {
  char text[kGenStampAreaSize];
};

// Fills an area: the text, blanks up to 383 characters, the terminator.
constexpr StampArea make_area(const char *text) {
  // Value-initialised because a constexpr function needs the array set before use. Text longer
  // than 383 characters is cut, so the terminator always fits.
  StampArea a{};
  int i = 0;
  for (; text[i] && i < kGenStampAreaSize - 1; ++i) a.text[i] = text[i];
  for (; i < kGenStampAreaSize - 1; ++i) a.text[i] = ' ';
  a.text[kGenStampAreaSize - 1] = '\0';
  return a;
}

__attribute__((used)) volatile StampArea g_banner =
    make_area("@(#)" H7F_MAKER H7F_PRODUCT_VERSION " " H7F_PRODUCT_DESCRIPTOR);
__attribute__((used)) volatile StampArea g_customer = make_area("@(#)[Customer version stamp space]");
__attribute__((used)) volatile StampArea g_directory =
    make_area("@(#)[Directory] " H7F_BUILD_HOST ":" H7F_BUILD_DIR);
__attribute__((used)) volatile StampArea g_vcinfo =
    make_area("@(#)[VCInfo] h7fflash " H7F_VCS_REV " builder");

// Templates: what each area holds unpatched, without the marker. The
// banner's words the version differently, so the banner counts as patched.
constexpr StampArea g_banner_templ = make_area(H7F_MAKER "[Product version]");
constexpr StampArea g_customer_templ = make_area("[Customer version stamp space]");
// Built from the same macros as the area itself, so the host and directory of a particular build
// don't count as a patch.
constexpr StampArea g_directory_templ = make_area("[Directory] " H7F_BUILD_HOST ":" H7F_BUILD_DIR);
constexpr StampArea g_vcinfo_templ = make_area("[VCInfo] h7fflash " H7F_VCS_REV " builder");

// Ten big-endian time stamps, entry 0 in the last four bytes.
constexpr uint32_t kBuildTime = static_cast<uint32_t>(H7F_BUILD_TIME);
__attribute__((used)) volatile unsigned char g_build_times[40] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    static_cast<unsigned char>(kBuildTime >> 24), static_cast<unsigned char>(kBuildTime >> 16),
    static_cast<unsigned char>(kBuildTime >> 8), static_cast<unsigned char>(kBuildTime)};

// Plain copies of the areas as read at run time (a patch is seen once read).
char g_read[4][kGenStampAreaSize];

// Each area has its own slot in g_read, so reading one leaves pointers into the others intact,
// while reading the same area again rewrites its slot.
const char *read_area(int which, volatile StampArea &area) {
  char *out = g_read[which];
  for (int i = 0; i < kGenStampAreaSize; ++i) out[i] = area.text[i];
  // A patch may have overwritten the last byte, and the callers treat the copy as a C string.
  out[kGenStampAreaSize - 1] = '\0';
  return out;
}

int g_major = 0, g_minor = 0, g_micro = 0;
bool g_parsed = false, g_parse_ok = false;
char *g_text_override = nullptr;
char g_version_buf[160];
// Negative until the sequence has been determined.
int g_sequence = -1;

const char *stamp(int which, volatile StampArea &area, const StampArea &templ, int kind) {
  const char *a = read_area(which, area);
  if (kind == 1) return a + 4;
  if (kind == 3) return gen_stamp_if_patched(a, templ.text, 4);
  return a;
}

}  // namespace

// Compares from offset 4, past the marker that the template lacks, so area[i] is matched with
// templ[i - 4]. The first difference normally means patched. skip affects only the returned
// pointer, not the comparison. The result points into area and lives no longer than it does.
const char *gen_stamp_if_patched(const char *area, const char *templ, int skip) {
  if (!area || !templ) return nullptr;
  const size_t tl = std::strlen(templ);
  for (int i = 4; i < kGenStampAreaSize - 1; ++i) {
    const char t = static_cast<size_t>(i - 4) < tl ? templ[i - 4] : '\0';
    if (area[i] == t) {
      if (!t) break;  // both ended together
      continue;
    }
    const char further = static_cast<size_t>(i) < tl ? templ[i] : '\0';
    if (area[i] == '\0' && (further == ' ' || further == '\0')) return nullptr;
    return area + skip;
  }
  // All compared characters matched. For the padded templates that is 379 characters, since the
  // marker takes up four of the area's 383.
  return nullptr;
}

const char *gen_product_version_text(int kind) {
  const char *a = read_area(0, g_banner);
  if (kind == 1) return a + 4;
  // 4 marker characters plus 22 of the maker, so the unpatched banner yields text beginning
  // "1.0.0".
  if (kind == 2) return a + 26;
  if (kind == 3) return gen_stamp_if_patched(a, g_banner_templ.text, 26);
  return a;
}

const char *gen_stamp_customer(int kind) { return stamp(1, g_customer, g_customer_templ, kind); }
const char *gen_stamp_directory(int kind) { return stamp(2, g_directory, g_directory_templ, kind); }
const char *gen_stamp_vcinfo(int kind) { return stamp(3, g_vcinfo, g_vcinfo_templ, kind); }

int64_t gen_build_time(int index) {
  if (index < 0 || index > 9) return -1;
  // Entries run backwards: index 0 reads bytes 36 to 39, index 9 reads bytes 0 to 3.
  const int at = (9 - index) * 4;
  return static_cast<int64_t>((static_cast<uint32_t>(g_build_times[at]) << 24) |
                              (static_cast<uint32_t>(g_build_times[at + 1]) << 16) |
                              (static_cast<uint32_t>(g_build_times[at + 2]) << 8) |
                              static_cast<uint32_t>(g_build_times[at + 3]));
}

namespace {
const char *version_source() { return g_text_override ? g_text_override : gen_product_version_text(2); }
}  // namespace

// Frees the previous override, so a long-form text obtained from it earlier must no longer be
// used. The parse flags are cleared so that the next query parses the new text.
void gen_version_use_text(const char *text) {
  gen_free_hook(g_text_override);
  g_text_override = gen_strdup(text);
  g_major = g_minor = g_micro = 0;
  g_parsed = g_parse_ok = false;
}

bool gen_parse_version() {
  if (g_parsed) return g_parse_ok;
  // Set before parsing, so a failure is cached as well and later calls return the same result.
  g_parsed = true;
  const char *text = version_source();
  const char *p = text ? std::strpbrk(text, "0123456789") : nullptr;
  // Decimal throughout: "5.08.1" is minor 8, not an octal 0 that stops there.
  char *end = nullptr;
  if (p) g_major = gen_strtoi(p, &end, 10);
  // Zero counts as no version: "0.9" gives 7.0.0 and false, as does text without a digit.
  if (!p || g_major == 0) {
    g_major = 7;
    return g_parse_ok = false;
  }
  // Missing parts stay 0 and still succeed, so "5" parses as 5.0.0.
  if (*end != '.') return g_parse_ok = true;
  g_minor = gen_strtoi(end + 1, &end, 10);
  if (*end != '.') return g_parse_ok = true;
  g_micro = gen_strtoi(end + 1, &end, 10);
  if (g_micro < 0) {
    g_micro = 0;
    return g_parse_ok = false;
  }
  return g_parse_ok = true;
}

int gen_version_numbers(int *minor, int *micro) {
  gen_parse_version();
  if (minor) *minor = g_minor;
  if (micro) *micro = g_micro;
  return g_major;
}

int gen_major_version() { return gen_version_numbers(nullptr, nullptr); }

const char *gen_version_text(bool short_form) {
  const char *text = version_source();
  if (text && !gen_is_blank_string(text)) {
    // Returns the source text itself, including any trailing padding, not g_version_buf.
    if (!short_form) return text;
    if (gen_strnequal(text, "Version ", 8)) {
      // The precision caps the copy at 120 characters. Area text is padded with blanks, which the
      // loop below trims: "Version 5.1   " becomes "V5.1".
      gen_snprintf(g_version_buf, sizeof g_version_buf, "V%-0.120s", text + 8);
      size_t n = std::strlen(g_version_buf);
      while (n > 0 && (g_version_buf[n - 1] == ' ' || g_version_buf[n - 1] == '\t')) g_version_buf[--n] = '\0';
      return g_version_buf;
    }
  }
  int minor = 0, micro = 0;
  // Reached for blank text, or for the short form when the text lacks the "Version " prefix. The
  // unpatched banner's "1.0.0" thus gives "V1.0", a zero micro being left out.
  int major = gen_version_numbers(&minor, &micro);
  const char *prefix = short_form ? "V" : "Version ";
  if (micro != 0) gen_snprintf(g_version_buf, sizeof g_version_buf, "%s%d.%d.%d", prefix, major, minor, micro);
  else gen_snprintf(g_version_buf, sizeof g_version_buf, "%s%d.%d", prefix, major, minor);
  return g_version_buf;
}

int gen_sequence_for_tag(const char *tag) {
  if (gen_strequal_exact(tag, "v50")) return 149;
  if (gen_strequal_exact(tag, "v54")) return 219;
  // An unknown tag ranks above both known ones.
  return 1000000;
}

int gen_compiler_sequence() {
  if (g_sequence >= 0) return g_sequence;
  const char *dir = gen_getdefaultsdir(2);
  char *line = dir ? gen_read_first_line_in(dir, nullptr, ".comp_sequence", nullptr) : nullptr;
  // The second file is tried only when the first gives no line; a first line without a positive
  // number falls through to 149 instead.
  if (!line && dir) line = gen_read_first_line_in(dir, nullptr, ".sequence", nullptr);
  int n = line ? gen_strtoi(line, nullptr, 10) : 0;
  gen_free_hook(line);
  g_sequence = n > 0 ? n : gen_sequence_for_tag("v50");
  return g_sequence;
}
