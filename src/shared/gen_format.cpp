// The formatted-output engine: one core walks the format and hands every
// produced character to a callback; the front ends (bounded buffer, allocated
// string, callback) sit on top. Floating conversions live in gen_float, wide
// character conversions in gen_mbstring.
#include "shared/gen_format.h"

#include <climits>
#include <cstring>

#include "shared/gen_float.h"
#include "shared/gen_mbstring.h"
#include "shared/genout.h"
#include "shared/indgen.h"

// ---- Sinks of the front ends ---------------------------------------------------
namespace {

// Output of gen_vsnprintf_ex.
struct BoundedSink {
  char *buf;    // caller's buffer
  size_t size;  // its size in bytes
  size_t pos;   // bytes stored so far
};

// A character that finds the buffer full is dropped, not reported; the core goes on counting, so
// the result still gives the full length. pos never passes size, which the subtraction size - pos
// in the emit functions relies on.
void bounded_put(int ch, void *user) {
  auto *s = static_cast<BoundedSink *>(user);
  if (s->pos < s->size) s->buf[s->pos++] = static_cast<char>(ch);
}

constexpr size_t kInlineSize = 1024;

// Output of gen_vasprintf: the first 1024 bytes inline, the rest on the heap.
struct AllocSink {
  char inline_part[kInlineSize];  // first part of the text, no allocation
  size_t inline_len;              // bytes in inline_part
  char *heap;                     // the rest, grown on demand
  uint64_t heap_len;              // bytes in heap
  uint64_t heap_cap;              // capacity of heap
};

// Appends n bytes (copies of c when s is NULL); the heap part's capacity,
// whenever too small, becomes 2 x (capacity + bytes needed).
void alloc_append(AllocSink *a, const char *s, char c, size_t n) {
  // Text fills the inline part before any of it reaches the heap, so the two parts joined keep the
  // order. With 1000 bytes inline and n = 100, 24 go inline, s moves on by 24 and the other 76 go
  // to the heap.
  const size_t in = n < kInlineSize - a->inline_len ? n : kInlineSize - a->inline_len;
  if (in) {
    if (s)
      std::memcpy(a->inline_part + a->inline_len, s, in);
    else
      std::memset(a->inline_part + a->inline_len, c, in);
    a->inline_len += in;
    n -= in;
    if (s) s += in;
  }
  if (!n) return;
  // Since heap_len never exceeds heap_cap, the new capacity covers the request. A first overflow
  // of 76 bytes gives capacity 152; adding 100 more then needs 176 and gives 2 x (152 + 100) =
  // 504.
  if (a->heap_len + n > a->heap_cap) {
    a->heap_cap = 2 * (a->heap_cap + n);
    a->heap = static_cast<char *>(gen_realloc_array(a->heap, a->heap_cap, 1));
  }
  if (s)
    std::memcpy(a->heap + a->heap_len, s, n);
  else
    std::memset(a->heap + a->heap_len, c, n);
  a->heap_len += n;
}

// The address of this function also identifies the sink: the emit functions compare out with it
// and then treat user as an AllocSink, so the two must be passed together. The same holds for
// bounded_put and BoundedSink.
void alloc_put(int ch, void *user) {
  alloc_append(static_cast<AllocSink *>(user), nullptr, static_cast<char>(ch), 1);
}

}  // namespace

// The front ends' own sinks take whole runs: the same bytes as one call per
// character, without the calls.
void gen_format_emit(const gen_format_record *r, const char *s, int64_t n) {
  // Without a callback the run is only counted, by the caller. Accepting zero or negative lengths
  // lets the layout code pass an empty fill without testing it.
  if (!r->out || n <= 0) return;
  if (r->out == bounded_put) {
    auto *b = static_cast<BoundedSink *>(r->user);
    const size_t room = b->size - b->pos;
    // n is positive here, so the unsigned comparison is exact. With size 8, pos 5 and n = 10,
    // three bytes are copied and seven dropped.
    const size_t k = static_cast<uint64_t>(n) < room ? static_cast<size_t>(n) : room;
    std::memcpy(b->buf + b->pos, s, k);
    b->pos += k;
    return;
  }
  if (r->out == alloc_put) {
    alloc_append(static_cast<AllocSink *>(r->user), s, 0, static_cast<size_t>(n));
    return;
  }
  // The cast keeps bytes above 127 in the range 128..255; a signed char would reach the callback
  // as a negative number.
  for (int64_t i = 0; i < n; ++i) r->out(static_cast<unsigned char>(s[i]), r->user);
}

void gen_format_emit_repeat(const gen_format_record *r, char c, int64_t n) {
  if (!r->out || n <= 0) return;
  if (r->out == bounded_put) {
    auto *b = static_cast<BoundedSink *>(r->user);
    const size_t room = b->size - b->pos;
    const size_t k = static_cast<uint64_t>(n) < room ? static_cast<size_t>(n) : room;
    std::memset(b->buf + b->pos, c, k);
    b->pos += k;
    return;
  }
  if (r->out == alloc_put) {
    alloc_append(static_cast<AllocSink *>(r->user), nullptr, c, static_cast<size_t>(n));
    return;
  }
  for (int64_t i = 0; i < n; ++i) r->out(static_cast<unsigned char>(c), r->user);
}

// ---- Conversions -----------------------------------------------------------------
namespace {

// Widths and precisions are held below this so that the layout arithmetic
// of every conversion stays inside an int.
constexpr int kMaxField = 1000000000;

constexpr int kNoPrecision = GEN_FORMAT_NO_PRECISION;

inline void put_run(const gen_format_record *r, const char *s, int64_t n) {
  gen_format_emit(r, s, n);
}

inline void put_repeat(const gen_format_record *r, char c, int64_t n) {
  gen_format_emit_repeat(r, c, n);
}

// Bounds the upper end only; the callers pass counts that are not negative.
inline int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Digits of an unsigned value, written backwards from end; the value 0 has
// no digits (the precision supplies the '0').
int unsigned_digits(uint64_t v, unsigned base, const char *alphabet, char *end) {
  // The remainder yields the last digit first, hence the backward writing: 255 in base 16 stores
  // two 'f' and returns 2, with the text starting at end - 2. The caller's buffer must hold every
  // digit, as no bound is checked.
  char *p = end;
  while (v != 0) {
    *--p = alphabet[v % base];
    v /= base;
  }
  return static_cast<int>(end - p);
}

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

int format_integer(gen_format_record *rec, char sign, uint64_t magnitude, unsigned base,
                   bool upper) {
  // The longest case is a 64-bit value in octal, 22 digits, plus the '0' of the '#' flag.
  char buf[32];
  char *end = buf + sizeof buf;
  int n = unsigned_digits(magnitude, base, upper ? kUpperHex : kLowerHex, end);
  const char *prefix = nullptr;
  if (rec->alt) {
    // The octal '0' counts as a digit, so it also satisfies the precision: 8 with "%#.3o" gives
    // "010" with no further zero. For the value 0 it is the only digit, which prints "0" even at
    // precision 0.
    if (base == 8) {
      *(end - n - 1) = '0';
      ++n;
    } else if (base == 16 && magnitude != 0) {
      prefix = upper ? "0X" : "0x";
    }
  }
  return gen_format_put_number(rec, sign, prefix, end - n, n, -1);
}

// Fill placement shared by characters, strings and wide strings.
void put_fill_before(const gen_format_record *rec, int64_t fill) {
  if (rec->left) return;
  // Zeros are used only in front, and never for strings; left alignment overrides the zero flag
  // because the function has returned by then.
  put_repeat(rec, (rec->zero_pad && !rec->string_mode) ? '0' : ' ', fill);
}
void put_fill_after(const gen_format_record *rec, int64_t fill) {
  if (rec->left) put_repeat(rec, ' ', fill);
}

// %ls: measures the bytes first (the fill may come before the text), then
// converts again while writing. A character that would pass the precision's
// byte limit ends the text; one that cannot be converted (and is not already
// beyond a full precision) fails the whole conversion before anything is
// written.
int format_wide_string(gen_format_record *rec, const char16_t *ws, int *error_code) {
  const int64_t limit = rec->precision == kNoPrecision ? INT64_MAX : rec->precision;
  char bytes[GEN_MB_CHAR_MAX];
  int64_t body = 0;
  for (const char16_t *p = ws;;) {
    // A full precision takes no more characters, so none past it is converted.
    if (body >= limit) break;
    int n = gen_next_wctomb(bytes, &p);
    if (n == 0) break;
    if (n < 0) {
      if (error_code) *error_code = GEN_FORMAT_ERR_CONVERSION;
      return -1;
    }
    // Characters are never split: with precision 4 and two characters of three bytes each, body
    // stays 3, and a width of 5 then adds two fill bytes.
    if (body + n > limit) break;
    body += n;
  }
  const int64_t result = rec->width > body ? rec->width : body;
  put_fill_before(rec, result - body);
  if (rec->out) {
    int64_t written = 0;
    for (const char16_t *p = ws;;) {
      int n = gen_next_wctomb(bytes, &p);
      // Stopping at the measured body makes this pass write exactly the bytes already counted.
      // After a full precision it may still try the next character; a failure there just ends the
      // loop.
      if (n <= 0 || written + n > body) break;
      put_run(rec, bytes, n);
      written += n;
    }
  }
  put_fill_after(rec, result - body);
  return clamp_int(result);
}

int format_wide_char(gen_format_record *rec, int value, int *error_code) {
  const char16_t unit[2] = {static_cast<char16_t>(value & 0xFFFF), 0};
  char bytes[GEN_MB_CHAR_MAX] = {};
  // The converter's result 0 means end of text, so passing it a NUL would print nothing; the
  // zeroed bytes array supplies the one byte instead.
  int n = 1;  // the NUL character is written as itself
  if (unit[0] != 0) {
    const char16_t *p = unit;
    n = gen_next_wctomb(bytes, &p);
  }
  if (n < 0) {
    if (error_code) *error_code = GEN_FORMAT_ERR_CONVERSION;
    return -1;
  }
  return gen_format_put_chars(rec, bytes, n);
}

// The count is cut to the width the length prefix selects, 32 bits when there is none or a single
// 'l'. A NULL target is ignored.
void store_count(const gen_format_record *rec, void *target, int64_t count) {
  if (!target) return;
  if (rec->is_char)
    *static_cast<int8_t *>(target) = static_cast<int8_t>(count);
  else if (rec->is_short)
    *static_cast<int16_t *>(target) = static_cast<int16_t>(count);
  else if (rec->is_64)
    *static_cast<int64_t *>(target) = count;
  else
    *static_cast<int32_t *>(target) = static_cast<int32_t>(count);
}

// Decimal digits of a width or precision, held at kMaxField.
int parse_decimal(const char *&p) {
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Growth stops once v passes the limit, so it cannot overflow 64 bits, but the remaining
    // digits are still skipped; otherwise they would be read as the length or conversion letter.
    if (v <= kMaxField) v = v * 10 + (*p - '0');
    ++p;
  }
  return v > kMaxField ? kMaxField : static_cast<int>(v);
}

int star_value(va_list *cursor) {
  int v = va_arg(*cursor, int);
  if (v > kMaxField) return kMaxField;
  // The lower bound matters as well: the core negates a negative width, which would overflow for
  // INT_MIN.
  if (v < -kMaxField) return -kMaxField;
  return v;
}

}  // namespace

int gen_format_put_number(const gen_format_record *rec, char sign, const char *prefix,
                          const char *digits, int ndigits, int extra_at) {
  // A given precision turns zero-padding off; not given, it counts as 1.
  const bool zero_pad = rec->zero_pad && rec->precision == kNoPrecision;
  // Counting a missing precision as 1 is what prints "0" for the value zero, which arrives with no
  // digits; an explicit precision of 0 prints no digit for it.
  const int64_t precision = rec->precision == kNoPrecision ? 1 : rec->precision;
  const int64_t zeros = precision > ndigits ? precision - ndigits : 0;
  const int prefix_len = prefix ? 2 : 0;
  const int64_t extra = rec->extra_zeros > 0 ? rec->extra_zeros : 0;
  const int64_t body = ndigits + zeros + prefix_len + (sign ? 1 : 0) + extra;
  const int64_t result = rec->width > body ? rec->width : body;
  const int64_t fill = result - body;
  if (rec->out) {
    // Spaces go before the sign, padding zeros after sign and prefix. For -42, "%08d" has body 3
    // and fill 5, giving "-0000042" only at width 8 with its two digits last; "%8.4d" has two
    // precision zeros and fill 3, giving "   -0042".
    if (!rec->left && !zero_pad) put_repeat(rec, ' ', fill);
    if (sign) put_repeat(rec, sign, 1);
    if (prefix) put_run(rec, prefix, 2);
    if (!rec->left && zero_pad) put_repeat(rec, '0', fill);
    put_repeat(rec, '0', zeros);
    // Splits the digits to insert the extra zeros: "1.8p+0" with extra_at 3 and two extra zeros
    // becomes "1.800p+0".
    if (extra && extra_at >= 0 && extra_at <= ndigits) {
      put_run(rec, digits, extra_at);
      put_repeat(rec, '0', extra);
      put_run(rec, digits + extra_at, ndigits - extra_at);
    } else {
      put_run(rec, digits, ndigits);
      put_repeat(rec, '0', extra);
    }
    if (rec->left) put_repeat(rec, ' ', fill);
  }
  return clamp_int(result);
}

// The record's precision is not looked at here; the caller has already cut len to it.
int gen_format_put_chars(const gen_format_record *rec, const char *text, int len) {
  const int64_t result = rec->width > len ? rec->width : len;
  put_fill_before(rec, result - len);
  put_run(rec, text, len);
  put_fill_after(rec, result - len);
  return clamp_int(result);
}

// Returns the number of characters produced, including those a full sink dropped, or -1 when a
// conversion fails. A non-NULL error_code also selects strict handling: %n and NULL strings are
// then refused. Arguments are taken through cursor, so the caller's list advances.
int gen_format_core(void *user, gen_format_out_fn out, const char *format, va_list *cursor,
                    int *error_code) {
  if (error_code) *error_code = 0;
  if (!format) format = "(null)";
  int64_t total = 0;
  gen_format_record literal{};  // carries the callback for plain text
  literal.out = out;
  literal.user = user;
  const char *p = format;
  for (;;) {
    const char *q = p;
    while (*q && *q != '%') ++q;
    if (q != p) {
      gen_format_emit(&literal, p, q - p);
      total += q - p;
    }
    if (!*q) break;
    p = q + 1;

    // A fresh record per conversion keeps flags, width and length from leaking into the next one.
    gen_format_record rec{};
    rec.precision = kNoPrecision;
    rec.out = out;
    rec.user = user;

    // Flags.
    for (;; ++p) {
      if (*p == '-')
        rec.left = '-';
      else if (*p == '+')
        rec.sign = '+';
      else if (*p == ' ') {
        // '+' wins over ' ' in either order: it overwrites an earlier space, and a later space
        // does not replace it.
        if (!rec.sign) rec.sign = ' ';
      } else if (*p == '0')
        rec.zero_pad = '0';
      else if (*p == '#')
        rec.alt = '#';
      else
        break;
    }
    // Width.
    if (*p == '*') {
      ++p;
      int w = star_value(cursor);
      // A negative '*' width means left alignment with the absolute value, so -5 acts like "%-5".
      if (w < 0) {
        rec.left = '-';
        w = -w;
      }
      rec.width = w;
    } else {
      rec.width = parse_decimal(p);
    }
    // Precision.
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int v = star_value(cursor);
        rec.precision = v < 0 ? kNoPrecision : v;
      } else {
        // A '.' with no digits after it yields precision 0, not "not given".
        rec.precision = parse_decimal(p);
      }
    }
    while (*p == ' ') ++p;
    // Length.
    switch (*p) {
      case 'l':
        if (p[1] == 'l') {
          rec.is_64 = true;
          p += 2;
        } else {
          rec.is_long = true;
          ++p;
        }
        break;
      case 'L':
        rec.is_64 = true;
        rec.is_long_double = true;
        ++p;
        break;
      case 'I':
        rec.is_64 = true;
        // Steps over "I64" as a whole or a lone 'I', so that p rests on the conversion letter: 'd'
        // in both "%I64d" and "%Id".
        p += (p[1] == '6' && p[2] == '4') ? 3 : 1;
        break;
      case 'j':
      case 't':
      case 'z':
        rec.is_64 = true;
        ++p;
        break;
      case 'h':
        if (p[1] == 'h') {
          rec.is_char = true;
          p += 2;
        } else {
          rec.is_short = true;
          ++p;
        }
        break;
      default:
        break;
    }
    const char letter = *p;
    // Ends the whole walk; the unfinished conversion prints nothing and the count so far is
    // returned.
    if (!letter) break;  // the format ended inside a conversion
    ++p;
    rec.letter = letter;

    int n = 0;
    switch (letter) {
      case 'd':
      case 'i':
      case 'D':
      case 'I': {
        // The type read must match what the caller passed, or every later argument is misread.
        // Narrowing comes afterwards, since char and short arrive as int: 300 with "%hhd" prints
        // 44.
        int64_t v = rec.is_64 ? va_arg(*cursor, int64_t) : va_arg(*cursor, int);
        if (rec.is_char)
          v = static_cast<int8_t>(v);
        else if (rec.is_short)
          v = static_cast<int16_t>(v);
        const char sign = v < 0 ? '-' : rec.sign;
        // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
        // magnitude does not fit an int64_t.
        const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        n = format_integer(&rec, sign, mag, 10, false);
        break;
      }
      case 'u':
      case 'U':
      case 'o':
      case 'O':
      case 'x':
      case 'X': {
        // Reading 32-bit arguments as unsigned avoids sign extension: -1 with "%x" prints eight
        // 'f', not sixteen.
        uint64_t v = rec.is_64 ? va_arg(*cursor, uint64_t) : va_arg(*cursor, unsigned);
        if (rec.is_char)
          v = static_cast<uint8_t>(v);
        else if (rec.is_short)
          v = static_cast<uint16_t>(v);
        const unsigned base = (letter == 'o' || letter == 'O') ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
        n = format_integer(&rec, 0, v, base, letter == 'X');
        break;
      }
      case 'p':
      case 'P':
        // Takes 64 bits whatever the length prefix; "0x" appears only with '#'.
        n = format_integer(&rec, 0, va_arg(*cursor, uint64_t), 16, letter == 'P');
        break;
      case 'c':
      case 'C': {
        rec.char_mode = true;
        const int v = va_arg(*cursor, int);
        if (rec.is_long) {
          n = format_wide_char(&rec, v, error_code);
        } else {
          const char c = static_cast<char>(v & 0xFF);
          n = gen_format_put_chars(&rec, &c, 1);
        }
        break;
      }
      case 's':
      case 'S': {
        rec.string_mode = true;
        const void *arg = va_arg(*cursor, const void *);
        // Without error_code a NULL argument prints as "(null)", for wide strings too, and the
        // precision still cuts it: "%.3s" gives "(nu".
        if (!arg && error_code) {
          *error_code = GEN_FORMAT_ERR_NULL_STRING;
          n = -1;
        } else if (arg && rec.is_long) {
          n = format_wide_string(&rec, static_cast<const char16_t *>(arg), error_code);
        } else {
          const char *s = arg ? static_cast<const char *>(arg) : "(null)";
          // With a precision the text need not end in a NUL, as no byte beyond that limit is read.
          const size_t len = rec.precision == kNoPrecision
                                 ? std::strlen(s)
                                 : strnlen(s, static_cast<size_t>(rec.precision));
          n = gen_format_put_chars(&rec, s, clamp_int(static_cast<int64_t>(len)));
        }
        break;
      }
      case 'n':
      case 'N': {
        void *target = va_arg(*cursor, void *);
        if (error_code) {
          *error_code = GEN_FORMAT_ERR_PERCENT_N;
          n = -1;
        } else {
          store_count(&rec, target, total);
        }
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        n = gen_format_double(&rec, va_arg(*cursor, double));
        break;
      default:
        rec.char_mode = true;
        // "%%" is handled here as well: a letter with no conversion prints itself, takes no
        // argument and obeys the width.
        n = gen_format_put_chars(&rec, &letter, 1);
        break;
    }
    // What earlier conversions produced has already reached the sink and stays there.
    if (n < 0) return -1;
    total += n;
  }
  return clamp_int(total);
}

// ---- Front ends -------------------------------------------------------------------
int gen_vformat(void *user, gen_format_out_fn out, const char *format, va_list args) {
  va_list ap;
  // The copy leaves the caller's list where it was and gives a true va_list to point at; where
  // va_list is an array type, a parameter of that type is really a pointer.
  va_copy(ap, args);
  int n = gen_format_core(user, out, format, &ap, nullptr);
  va_end(ap);
  return n;
}

int gen_vsnprintf_ex(char *buf, size_t size, const char *format, va_list *cursor,
                     gen_format_err_fn on_error) {
  int code = 0;
  // Only a caller with an error handler gets strict handling; the others have %n stored and NULL
  // strings printed.
  int *code_ptr = on_error ? &code : nullptr;
  int n;
  if (size == 0 || !buf) {
    n = gen_format_core(nullptr, nullptr, format, cursor, code_ptr);
  } else {
    BoundedSink sink{buf, size, 0};
    n = gen_format_core(&sink, bounded_put, format, cursor, code_ptr);
    // When the text fills the buffer, the terminator replaces the last stored byte: size 4 and
    // "hello" leave "hel", while the result is 5.
    buf[sink.pos < size ? sink.pos : size - 1] = '\0';
  }
  // The handler's value replaces the result; by now the buffer already holds the terminated text
  // produced before the failure.
  if (on_error && code != 0) return on_error(code);
  return n;
}

int gen_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int n = gen_vsnprintf_ex(buf, size, format, &ap, nullptr);
  va_end(ap);
  return n;
}

int gen_snprintf(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = gen_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

bool gen_format_to(void *dest, const char *facility, gen_format_out_fn out, const char *format,
                   va_list args) {
  // True means only that formatting was attempted; the engine's own result is not passed on.
  if (format && dest) {
    gen_vformat(dest, out, format, args);
    return true;
  }
  gen_error(format ? "[%s]: buf was NULL (illegal)." : "[%s]: Format was NULL (illegal).",
            facility);
  return false;
}

char *gen_vasprintf(const char *format, va_list args) {
  AllocSink sink;
  sink.inline_len = 0;
  sink.heap = nullptr;
  sink.heap_len = 0;
  sink.heap_cap = 0;
  // The sink's address is never NULL, so this fails only for a NULL format, before anything was
  // put on the heap.
  if (!gen_format_to(&sink, "gen_asprintf", alloc_put, format, args)) return nullptr;
  // A conversion that failed part-way leaves what was produced before it.
  const uint64_t total = sink.inline_len + sink.heap_len;
  // The caller owns this block, which comes from the calloc hook; the extra byte is for the
  // terminator.
  char *result = static_cast<char *>(gen_calloc_hook(total + 1, 1));
  std::memcpy(result, sink.inline_part, sink.inline_len);
  if (sink.heap_len) std::memcpy(result + sink.inline_len, sink.heap, sink.heap_len);
  result[total] = '\0';
  gen_free_hook(sink.heap);
  return result;
}

char *gen_asprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char *p = gen_vasprintf(format, ap);
  va_end(ap);
  return p;
}
