// Version texts and build stamps. The program carries four fixed-size text
// areas, each beginning "@(#)" so that file-inspection tools find them, which
// a build tool may patch after linking, and a table of build time stamps.
#pragma once

#include <cstdint>

constexpr int kGenStampAreaSize = 384;  // 383 characters and the terminator

// kind 1: the banner after the marker; 2: the version text; 3: the patched
// text or NULL; other: the whole area.
const char *gen_product_version_text(int kind);
// kind 1: after the marker; 3: the patched text or NULL; other: the whole area.
const char *gen_stamp_customer(int kind);
const char *gen_stamp_directory(int kind);
const char *gen_stamp_vcinfo(int kind);
// NULL when area still holds its template, else area from skip on.
const char *gen_stamp_if_patched(const char *area, const char *templ, int skip);
// Entry 0..9 of the build time table (seconds since 1970); -1 otherwise.
int64_t gen_build_time(int index);
bool gen_parse_version();
int gen_version_numbers(int *minor, int *micro);
int gen_major_version();
// One buffer, overwritten by every call.
const char *gen_version_text(bool short_form);
int gen_compiler_sequence();
int gen_sequence_for_tag(const char *tag);

// For tests: parse and format text in place of the banner's version text
// (NULL: the banner again); the parsed numbers are forgotten.
void gen_version_use_text(const char *text);
