// The library's own formatted-output engine. Its dialect differs from the
// platform printf: 'l' keeps integers 32 bits wide (pass int32_t for "%ld"),
// 64-bit integers need "ll", "I64", 'I', 'L', 'j', 't' or 'z'. Never pass a
// class object through "...": pass its const char*.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Receives each produced character with the caller's user pointer.
using gen_format_out_fn = void (*)(int ch, void *user);
// Maps an engine error code (1 %n refused, 2 NULL string, 3 conversion failed)
// to the result a bounded front end returns.
using gen_format_err_fn = int (*)(int code);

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
