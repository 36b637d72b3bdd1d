#include "shared/indgen.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/plat.h"
#include "shared/genout.h"
#include "shared/indgen_string.h"

// Constant-initialised: code run during load already allocates through them.
gen_calloc_fn gen_calloc_hook = gen_default_calloc;
gen_realloc_fn gen_realloc_hook = gen_default_realloc;
gen_free_fn gen_free_hook = gen_default_free;
gen_exit_fn gen_exit_hook = gen_default_exit;
bool gen_exiting = false;
char *gen_program_name_store = nullptr;

namespace {

struct ScratchSlot {
  uint64_t capacity;  // bytes the buffer can hold
  void *buffer;       // owned by the ring, never released
};
ScratchSlot *g_ring = nullptr;
int g_ring_len = 0;
int g_ring_pos = -1;

void free_nothing(void *) {}

}  // namespace

void *gen_default_calloc(uint64_t count, uint64_t size) {
  if (count == 0) return nullptr;
  if (size != 0 && count > UINT64_MAX / size) {
    gen_fatal(3, "Attempt to allocate %#zx * %#zx bytes\n", static_cast<size_t>(count),
              static_cast<size_t>(size));
    // Reached only if a replaced exit hook returned. No block can hold the
    // product, and its wrapped value would report a tiny request: the
    // allocation fails as the largest one.
    OUT_OF_MEM(UINT64_MAX);
  }
  void *p = std::calloc(count, size);
  if (!p) OUT_OF_MEM(count * size);
  return p;
}

void *gen_default_realloc(void *block, int64_t size) {
  if (size <= 0) {
    gen_free_hook(block);
    return nullptr;
  }
  if (!block) return gen_calloc_hook(1, static_cast<uint64_t>(size));
  void *p = std::realloc(block, static_cast<size_t>(size));
  if (!p) OUT_OF_MEM(static_cast<uint64_t>(size));
  return p;
}

void gen_default_free(void *block) {
  if (block) std::free(block);
}

void gen_default_exit(int code) {
  if (gen_exiting) plat::exitImmediately(code);
  gen_exiting = true;
  // At-exit routines and destructors may free; skip that once we are leaving.
  gen_free_hook = free_nothing;
  plat::exitProcess(code);
}

void *gen_realloc_array(void *block, uint64_t count, uint64_t size) {
  // A wrapped product would hand back a block smaller than the caller indexes.
  uint64_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > static_cast<uint64_t>(INT64_MAX)) {
    gen_fatal(3, "Attempt to allocate %#zx * %#zx bytes\n", static_cast<size_t>(count),
              static_cast<size_t>(size));
    plat::exitImmediately(3);
  }
  return gen_realloc_hook(block, static_cast<int64_t>(bytes));
}

void gen_free_and_null(void **block_var) {
  if (!block_var) return;
  gen_free_hook(*block_var);
  *block_var = nullptr;
}

void *gen_memdup(const void *block, uint64_t length) {
  if (!block) return nullptr;
  void *p = gen_calloc_hook(1, length);
  if (p && length) std::memcpy(p, block, length);
  return p;
}

void *gen_scratch_buffer(int slots, uint64_t size) {
  if (size == 0) return nullptr;
  if (g_ring_len < slots) {
    g_ring = static_cast<ScratchSlot *>(
        gen_realloc_hook(g_ring, static_cast<int64_t>(sizeof(ScratchSlot)) * slots));
    std::memset(g_ring + g_ring_len, 0, sizeof(ScratchSlot) * (slots - g_ring_len));
    g_ring_len = slots;
  }
  if (g_ring_len <= 0) return nullptr;
  if (++g_ring_pos >= g_ring_len) g_ring_pos = 0;
  ScratchSlot &slot = g_ring[g_ring_pos];
  if (slot.capacity < size) {
    // Beyond what the reallocation hook can be asked for: it would release
    // the slot's buffer and leave the slot answering NULL for good.
    if (size > static_cast<uint64_t>(INT64_MAX)) OUT_OF_MEM(size);
    slot.buffer = gen_realloc_hook(slot.buffer, static_cast<int64_t>(size));
    slot.capacity = size;
  }
  return slot.buffer;
}

void *gen_scratch_buffer_zeroed(int slots, uint64_t size) {
  void *p = gen_scratch_buffer(slots, size);
  if (p) std::memset(p, 0, size);
  return p;
}

char *gen_scratch_strdup(int slots, const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char *p = static_cast<char *>(gen_scratch_buffer(slots, n + 1));
  if (p) std::memcpy(p, text, n + 1);
  return p;
}

const char *gen_get_program_name() { return gen_program_name_store; }

void gen_write_stderr(const void *bytes, uint64_t count) {
  plat::writeRetryingEintr(2, bytes, static_cast<size_t>(count));
}

int gen_trace_tag(const char *, const void *) { return 0; }

void *gen_assert_hook(int *target, const char *) {
  if (target) *target = 0;
  return target;
}

void OUT_OF_MEM(uint64_t requested) {
  // No allocation, no message hook, no buffered stream: memory may be gone.
  const char *name = gen_get_program_name();
  if (name) {
    gen_write_stderr(name, std::strlen(name));
    gen_write_stderr(": ", 2);
  }
  static const char kHead[] = "fatal: Out of memory (0x";
  gen_write_stderr(kHead, sizeof kHead - 1);
  char digits[16];
  for (int i = 15; i >= 0; --i) {
    digits[i] = "0123456789ABCDEF"[requested & 0xF];
    requested >>= 4;
  }
  gen_write_stderr(digits, sizeof digits);
  static const char kTail[] = " bytes requested)\n";
  gen_write_stderr(kTail, sizeof kTail - 1);
  gen_trace_tag("OUT_OF_MEM", nullptr);
  gen_exit_hook(3);
  // A replaced exit hook that returns must still not hand control back to an
  // allocator caller that relies on a non-NULL result.
  plat::exitImmediately(3);
}

void gen_exit() { gen_exit_hook(0); }

void gen_fatal(int code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(code == 0 ? 0u : 2u, format, ap);
  va_end(ap);
  gen_exit_hook(code);
}

void PERROR_EXIT(int code, const char *format, ...) {
  gen_trace_tag("PERROR_EXIT", nullptr);
  va_list ap;
  va_start(ap, format);
  gen_message_hook(102u, format, ap);
  va_end(ap);
  gen_exit_hook(code);
}

void gen_print_default(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_default_message_hook(6u, format, ap);
  va_end(ap);
}

void ASSERT(int condition, const char *expression, const char *file, int line, int id) {
  if (condition) return;
  char idtext[24] = "";
  if (id != 0) gen_snprintf(idtext, sizeof idtext, "[%d] ", id);
  const char *prog = gen_get_program_name();
  if (!prog) prog = "";
  const char *in = prog[0] ? " in " : "";
  gen_trace_tag("ASSERT", nullptr);
  if (expression && std::strcmp(expression, "x") != 0)
    gen_print_default("Assertion (%s) %sfailed in '%s' on line %d%s%s", expression, idtext, file,
                      line, in, prog);
  else
    gen_print_default("Assertion %sfailed in '%s' on line %d%s%s", idtext, file, line, in, prog);
  gen_assert_hook(nullptr, "encountered an assertion failure");
  gen_exit_hook(1);
}

void GEN_ASSERT(bool condition, const char *format, ...) {
  if (condition) return;
  gen_trace_tag("GEN_ASSERT", nullptr);
  char *prefixed = gen_strcat2("assertion: ", format ? format : "");
  va_list ap;
  va_start(ap, format);
  gen_message_hook(0u, prefixed, ap);
  va_end(ap);
  gen_free_hook(prefixed);
  gen_assert_hook(nullptr, "encountered an assertion failure");
  gen_exit_hook(1);
}
