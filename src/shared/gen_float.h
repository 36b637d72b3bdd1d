// Floating-point conversions of the formatted-output engine: e, E, f, F, g,
// G, a and A. The argument is always a double. Decimal digits come from the
// library's own generator (at most 17 significant digits, rounded half up on
// the generated digits), so the last digits of large or tiny values can differ
// from the platform printf's exact conversion.
#pragma once

#include "shared/gen_format.h"

// Size of the work buffer the conversions below take: a sign byte, then the
// digits or the hexadecimal text.
constexpr int GEN_FLOAT_WORK_SIZE = 96;

// One floating conversion; the record's letter selects it.
int gen_format_double(const gen_format_record *rec, double value);

// work[0] becomes the sign byte ('-', '+', ' ' or 0). For infinity and
// not-a-number the text ("inf", "nan", upper case for upper-case letters)
// follows at work + 1 and the answer is true; otherwise false.
bool gen_format_special(char *work, const gen_format_record *rec, double value);

// Writes at most 17 significant decimal digits of |value| (NUL-terminated,
// rounded half up at position count; with fixed set, count digits after the
// decimal point) and returns E with |value| = 0.d1d2d3... x 10^E. out must
// hold 20 bytes.
int gen_digits(char *out, double value, int count, bool fixed);

// The e, f and g layouts (letter 'H' is the fixed form of g). work[0] holds
// the sign byte already.
int gen_format_fixed_exp(char *work, const gen_format_record *rec, double value);

// The a layout. work[0] holds the sign byte already.
int gen_format_hex_double(char *work, const gen_format_record *rec, double value);
