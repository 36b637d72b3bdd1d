// The library's own formatted-output engine. Its dialect differs from the
// platform printf: 'l' keeps integers 32 bits wide (pass int32_t for "%ld"),
// 64-bit integers need "ll", "I64", 'I', 'L', 'j', 't' or 'z'. Never pass a
// class object through "...": pass its const char*. "%ls" and "%lc" take
// 16-bit wide text (char16_t). Formats are always the code's own: outside
// text goes in as an argument of "%s".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Receives each produced character (0..255) with the caller's user pointer.
using gen_format_out_fn = void (*)(int ch, void *user);
// Maps an engine error code (1 %n refused, 2 NULL string, 3 conversion failed)
// to the result a bounded front end returns.
using gen_format_err_fn = int (*)(int code);

// Engine error codes.
enum {
  GEN_FORMAT_ERR_PERCENT_N = 1,    // a %n conversion was refused
  GEN_FORMAT_ERR_NULL_STRING = 2,  // a NULL %s argument was refused
  GEN_FORMAT_ERR_CONVERSION = 3,   // a wide character could not be converted
};

// Precision value meaning "not given".
constexpr int GEN_FORMAT_NO_PRECISION = -32000;

// State of one conversion, filled afresh for each; shared with the
// floating-point conversions.
struct gen_format_record {
  int width;              // minimum field width, 0 when not given
  int precision;          // GEN_FORMAT_NO_PRECISION when not given
  gen_format_out_fn out;  // NULL: count only
  void *user;             // handed to out with every character
  int extra_zeros;        // zeros written before the exponent letter of %a
  char zero_pad;          // '0' or 0
  char left;              // '-' or 0
  char sign;              // '+', ' ' or 0
  char alt;               // '#' or 0
  bool string_mode;       // s conversion
  bool char_mode;         // c conversion (and letters printing themselves)
  bool is_long;           // 'l': 32-bit integers, wide c and s
  bool is_64;             // "ll", 'L', 'j', "I64", 'I', 't', 'z'
  bool is_long_double;    // 'L' (changes nothing: the argument is a double)
  bool is_short;          // 'h'
  bool is_char;           // "hh"
  char letter;            // the conversion letter
};

int gen_format_core(void *user, gen_format_out_fn out, const char *format, va_list *cursor,
                    int *error_code);
int gen_vformat(void *user, gen_format_out_fn out, const char *format, va_list args);
int gen_vsnprintf_ex(char *buf, size_t size, const char *format, va_list *cursor,
                     gen_format_err_fn on_error);
int gen_vsnprintf(char *buf, size_t size, const char *format, va_list args);
int gen_snprintf(char *buf, size_t size, const char *format, ...);
bool gen_format_to(void *dest, const char *facility, gen_format_out_fn out, const char *format,
                   va_list args);
char *gen_vasprintf(const char *format, va_list args);
char *gen_asprintf(const char *format, ...);

// Numeric layout (integers, %a texts, inf and nan): sign is '-', '+', ' ' or
// 0; prefix is NULL or two characters ("0x"); digits are printed after the
// precision's zeros; the record's extra zeros go in before digits[extra_at]
// (extra_at < 0: nowhere). Returns the characters produced.
int gen_format_put_number(const gen_format_record *rec, char sign, const char *prefix,
                          const char *digits, int ndigits, int extra_at);
// Hands n characters (or n copies of c) to the record's callback.
void gen_format_emit(const gen_format_record *rec, const char *s, int64_t n);
void gen_format_emit_repeat(const gen_format_record *rec, char c, int64_t n);
// Character and string layout: width and flags, no precision zeros; the
// zero-pad flag applies unless the record is in string mode.
int gen_format_put_chars(const gen_format_record *rec, const char *text, int len);
