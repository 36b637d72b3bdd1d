// Text in the current locale's multibyte encoding: the locale switch that
// keeps the longest character length at hand, character lengths, cutting at
// a byte limit without splitting a character, reversal by characters, and the
// wide-character steps of the formatter. Wide text is 16-bit units (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>

// Room a byte buffer for one converted character needs.
constexpr int GEN_MB_CHAR_MAX = 16;

// Answer of the integer cut forms when there is no text.
constexpr int GEN_MB_NO_TEXT = -268435456;

// Cut modes of gen_mb_cut.
enum {
  GEN_MB_CUT_FIT = 0,     // last character that ends within the limit (room for a NUL)
  GEN_MB_CUT_BEFORE = 1,  // boundary at or before the limit
  GEN_MB_CUT_AFTER = 2,   // first boundary after the limit
};

// setlocale(); with a locale name the cached longest character length
// becomes the new locale's (8 when it could not be set).
char *gen_setlocale(int category, const char *locale);
// The cached longest character length (8 before any gen_setlocale).
int gen_mb_cur_max();
// Bit 7 of value.
int gen_is_high_byte(int value);
// -1 for NULL, 0 at the end, else the length of the character at text (1 for
// an invalid one).
int gen_mblen(const char *text);

// Cuts text at limit bytes in the given mode; the pointer into the text (NULL
// for NULL), with the byte offset, the characters before it and the length of
// the character kept with the result in the optional outs.
const char *gen_mb_cut(const char *text, int limit, int mode, int *offset, int *count,
                       int *length);
const char *gen_mb_cut_ptr0(const char *text, int limit);
const char *gen_mb_cut_ptr1(const char *text, int limit);
const char *gen_mb_cut_ptr2(const char *text, int limit);
int gen_mb_cut_offset0(const char *text, int limit);
int gen_mb_cut_offset1(const char *text, int limit);
int gen_mb_cut_offset2(const char *text, int limit);
int gen_mb_cut_count0(const char *text, int limit);
int gen_mb_cut_count1(const char *text, int limit);
int gen_mb_cut_count2(const char *text, int limit);
int gen_mb_cut_charlen0(const char *text, int limit);
int gen_mb_cut_charlen1(const char *text, int limit);
int gen_mb_cut_charlen2(const char *text, int limit);

// Units before the terminating 0; 0 for NULL.
size_t gen_wcslen16(const char16_t *text);
// New string (gen_free_hook) with the characters in reverse order; NULL for
// NULL, empty or unconvertible text.
char *gen_mb_reverse(const char *text);
// Stores value at pos; the next position, NULL for NULL.
char16_t *gen_put_wchar(char16_t *pos, char16_t value);
// Converts the character at *pos into bytes (GEN_MB_CHAR_MAX room) and
// advances *pos past it: the byte count, -1 when the locale cannot represent
// it, 0 at the terminating 0 (*pos unchanged). A surrogate pair is one
// character.
int gen_next_wctomb(char *bytes, const char16_t **pos);

// Start-up notification of this unit: nothing to do.
void gen_mb_startup_notify(const char *program_path, int hook_arg);
