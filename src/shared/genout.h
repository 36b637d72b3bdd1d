// Message output: one replaceable hook receives every message of the system.
// Codes: 0 assertion, 1 disaster, 2 fatal, 3 error, 4 warning, 5 info,
// 6 plain; code + 100 appends the text of the error number current at the call.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "shared/gen_format.h"

using gen_message_fn = void (*)(uint32_t code, const char *format, va_list args);
using gen_print_fn = void (*)(const char *format, va_list args);

extern gen_message_fn gen_message_hook;
extern gen_message_fn const gen_default_message_hook;
extern gen_print_fn gen_print_hook;

extern uint32_t gen_error_count[7];
extern uint32_t gen_error_total;

void gen_message_handler(uint32_t code, const char *format, va_list args);

void gen_error(const char *format, ...);
void gen_warning(const char *format, ...);
void gen_info(const char *format, ...);
void gen_print(const char *format, ...);
void gen_perror(const char *format, ...);

int gen_vfprintf(FILE *stream, const char *format, va_list args);
int gen_fprintf(FILE *stream, const char *format, ...);
void gen_default_print(const char *format, va_list args);
void gen_eprintf(const char *format, ...);
char *gen_vsprintf_alloc(const char *format, va_list args);
char *gen_sprintf_alloc(const char *format, ...);
// buffer must hold 21 bytes; letter 'x' (hex) or 'd' (signed decimal).
char *gen_str64(char *buffer, uint64_t value, char letter);
