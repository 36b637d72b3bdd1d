// Lexical scanners and escapes of the configuration language: where a blank
// run, a name, an identifier, a quoted string or a number ends, and the
// escape decoder and encoder of quoted strings.
//
// Scanners return a pointer into the text they were given. The "get" forms
// return a new text from gen_calloc_hook, which the caller releases through
// gen_free_hook, and store the scanner's result in *end (when end is given).
// Characters of more than one byte (gen_mblen) are never taken apart.
#pragma once

#include <cstdint>

// ---- Character tests (ASCII) ----------------------------------------------
bool ut_is_name_char(int ch);    // letter, digit, '_' or '"'
bool ut_is_ident_start(int ch);  // letter or '_'
bool ut_is_ident_char(int ch);   // letter, digit or '_'
bool ut_is_digit(int ch);        // '0'..'9'
bool ut_is_quote(int ch);        // '"'

// ---- Scanners --------------------------------------------------------------
const char *ut_skip_blanks(const char *text);
const char *ut_trim_end(const char *text);
const char *ut_find_comment(const char *text);
const char *ut_scan_name(const char *text);
char *ut_get_name(const char *text, const char **end);
const char *ut_scan_ident(const char *text);
char *ut_get_ident(const char *text, const char **end);
const char *ut_scan_quoted(const char *text);
char *ut_get_quoted(const char *text, const char **end);
const char *ut_scan_number(const char *text);
uint64_t ut_get_number(const char *text, const char **end);
const char *ut_scan_hex(const char *text);
uint64_t ut_get_hex(const char *text, const char **end);
const char *ut_scan_sized_number(const char *text);
uint64_t ut_get_sized_number(const char *text, const char **end);

// Writable forms for callers that cut the text in place.
inline char *ut_skip_blanks(char *text) {
  return const_cast<char *>(ut_skip_blanks(static_cast<const char *>(text)));
}
inline char *ut_trim_end(char *text) {
  return const_cast<char *>(ut_trim_end(static_cast<const char *>(text)));
}
inline char *ut_find_comment(char *text) {
  return const_cast<char *>(ut_find_comment(static_cast<const char *>(text)));
}
inline char *ut_scan_ident(char *text) {
  return const_cast<char *>(ut_scan_ident(static_cast<const char *>(text)));
}

// ---- Escapes ----------------------------------------------------------------
// The letter written after a backslash for byte ch, or 0 when ch is written
// plainly. Bytes 1, 2 and 3 are "escaped" as themselves.
char ut_escape_letter(int ch);
// Decodes the quoted text at source (which begins with the opening quote)
// into destination, which may be source itself. Returns the position of the
// NUL written at the end of the decoded text.
char *ut_decode_quoted(char *destination, const char *source);
// New text: the quoted, escaped form of text; NULL for NULL.
char *ut_quote_escaped(const char *text);
