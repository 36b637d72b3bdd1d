// Memory hooks, the exit hook, fatal and assertion reporting, scratch buffers.
//
// All memory that is not a class object goes through the three allocation
// hooks. The default hooks never hand NULL back for a non-empty request: when
// memory runs out the process ends with exit code 3, so callers do not test.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/plat.h"

// ---- Hook variables (assign to replace; callers go through them each call) --
using gen_calloc_fn = void *(*)(uint64_t count, uint64_t size);
using gen_realloc_fn = void *(*)(void *block, int64_t size);
using gen_free_fn = void (*)(void *block);
using gen_exit_fn = void (*)(int code);

extern gen_calloc_fn gen_calloc_hook;
extern gen_realloc_fn gen_realloc_hook;
extern gen_free_fn gen_free_hook;
extern gen_exit_fn gen_exit_hook;

// Set once the default exit hook has started ending the process.
extern bool gen_exiting;

void *gen_default_calloc(uint64_t count, uint64_t size);
void *gen_default_realloc(void *block, int64_t size);
void gen_default_free(void *block);
H7F_NORETURN void gen_default_exit(int code);

void *gen_realloc_array(void *block, uint64_t count, uint64_t size);
void gen_free_and_null(void **block_var);
void *gen_memdup(const void *block, uint64_t length);

// Scratch ring: a buffer stays valid until the ring (the largest slot count
// ever asked for) has been walked once more. Contents are not cleared.
void *gen_scratch_buffer(int slots, uint64_t size);
void *gen_scratch_buffer_zeroed(int slots, uint64_t size);
char *gen_scratch_strdup(int slots, const char *text);

// The name recorded by the start-up (not to be freed); NULL before.
const char *gen_get_program_name();
// Storage behind gen_get_program_name, written by gen_set_program_name.
extern char *gen_program_name_store;

// ---- Ending the process and reporting -------------------------------------
H7F_NORETURN void OUT_OF_MEM(uint64_t requested);
void gen_exit();
void gen_fatal(int code, const char *format, ...);
void PERROR_EXIT(int code, const char *format, ...);
void ASSERT(int condition, const char *expression, const char *file, int line, int id);
void GEN_ASSERT(bool condition, const char *format, ...);
void gen_print_default(const char *format, ...);
int gen_trace_tag(const char *tag, const void *unused);
void *gen_assert_hook(int *target, const char *reason);
void gen_write_stderr(const void *bytes, uint64_t count);

// Internal consistency check: the text is the tested expression, the file the
// checking unit relative to the build directory.
#define GEN_CHECK(expr) ASSERT((expr) ? 1 : 0, #expr, H7F_UNIT_PREFIX __FILE_NAME__, __LINE__, 0)
