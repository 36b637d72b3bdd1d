// Allocation hooks, the exit hook, fatal reports and assertions. Every path
// that ends the process runs in a child and is checked by exit code and the
// exact bytes on standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "support/alloc_count.h"
#include "support/child.h"

using h7ftest::ChildResult;
using h7ftest::runInChild;

namespace {

TEST(Allocation, DefaultCallocZeroCountGivesNullZeroSizeAllocates) {
  EXPECT_EQ(gen_default_calloc(0, 100), nullptr);
  void *p = gen_default_calloc(1, 0);
  EXPECT_NE(p, nullptr);
  gen_default_free(p);
  unsigned char *z = static_cast<unsigned char *>(gen_calloc_hook(3, 7));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(z[i], 0);
  gen_free_hook(z);
}

TEST(Allocation, ReallocToZeroOrNegativeReleasesTheBlock) {
  h7ftest::AllocCount hooks;
  for (int64_t size : {int64_t{0}, int64_t{-5}}) {
    void *p = gen_calloc_hook(1, 32);
    EXPECT_EQ(gen_default_realloc(p, size), nullptr);
    EXPECT_FALSE(hooks.isLive(p)) << size;
    ASSERT_FALSE(hooks.freed().empty());
    EXPECT_EQ(hooks.freed().back(), p) << size;
  }
  unsigned char *fresh = static_cast<unsigned char *>(gen_default_realloc(nullptr, 16));
  ASSERT_NE(fresh, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fresh[i], 0);
  fresh = static_cast<unsigned char *>(gen_realloc_array(fresh, 8, 4));
  fresh[31] = 1;
  gen_free_and_null(reinterpret_cast<void **>(&fresh));
  EXPECT_EQ(fresh, nullptr);
  gen_free_and_null(nullptr);
}

TEST(Allocation, MemdupCopiesBytes) {
  EXPECT_EQ(gen_memdup(nullptr, 4), nullptr);
  const char src[] = {'a', '\0', 'b', 'c'};
  char *p = static_cast<char *>(gen_memdup(src, sizeof src));
  EXPECT_EQ(std::memcmp(p, src, sizeof src), 0);
  gen_free_hook(p);
}

TEST(Allocation, ProductOverflowEndsWithCode3) {
  ChildResult r = runInChild([] {
    gen_set_program_name("prog");
    gen_default_calloc(uint64_t{1} << 32, uint64_t{1} << 32);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "prog: fatal: Attempt to allocate 0x100000000 * 0x100000000 bytes\n");
}

// A replaced exit hook that returns still gets no block from an overflowing
// product: the allocation fails as the largest request, and nothing after it
// runs.
TEST(Allocation, ProductOverflowWithReturningExitHookGivesNoBlock) {
  ChildResult r = runInChild([] {
    gen_set_program_name("prog");
    gen_exit_hook = [](int code) {
      char note[] = "exit 0;";
      note[5] = static_cast<char>('0' + code);
      gen_write_stderr(note, sizeof note - 1);
    };
    void *p = gen_default_calloc(uint64_t{1} << 32, uint64_t{1} << 32);
    std::printf("returned %p", p);
  });
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "prog: fatal: Attempt to allocate 0x100000000 * 0x100000000 bytes\n"
            "exit 3;prog: fatal: Out of memory (0xFFFFFFFFFFFFFFFF bytes requested)\nexit 3;");
}

TEST(Allocation, WrappedArraySizeIsRefusedNotShortened) {
  ChildResult r = runInChild([] {
    gen_set_program_name("prog");
    void *p = gen_realloc_array(nullptr, uint64_t{1} << 62, 8);
    std::printf("returned %p", p);
  });
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "prog: fatal: Attempt to allocate 0x4000000000000000 * 0x8 bytes\n");
}

TEST(Allocation, OutOfMemoryWritesFixedTextWithoutMemory) {
  struct Case {
    const char *name;  // program name recorded, or NULL
    uint64_t bytes;
    const char *err;
  } cases[] = {
      {"prog", 0x1234, "prog: fatal: Out of memory (0x0000000000001234 bytes requested)\n"},
      {"", 0xFFFFFFFFFFFFFFFFull, ": fatal: Out of memory (0xFFFFFFFFFFFFFFFF bytes requested)\n"},
      {nullptr, 0, "fatal: Out of memory (0x0000000000000000 bytes requested)\n"},
  };
  for (const Case &c : cases) {
    ChildResult r = runInChild([&] {
      if (c.name) gen_set_program_name(c.name);
      // Nothing may be allocated on this path.
      gen_calloc_hook = [](uint64_t, uint64_t) -> void * { _exit(99); };
      OUT_OF_MEM(c.bytes);
    });
    EXPECT_EQ(r.code, 3) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Allocation, RealAllocationFailureEndsWithCode3) {
  // A separate program so that its allocator can be told to fail rather than
  // abort (the sanitizer allocator otherwise ends the process itself).
  std::string asan = "allocator_may_return_null=1";
  if (const char *o = getenv("ASAN_OPTIONS")) asan = std::string(o) + ":" + asan;
  ChildResult r = h7ftest::runProgram({H7F_child_alloc}, {{"ASAN_OPTIONS", asan}});
  // Under the sanitizer its allocator adds a warning line of its own.
  std::string err = r.err;
  if (err.rfind("==", 0) == 0) err.erase(0, err.find('\n') + 1);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(err, "child_alloc: fatal: Out of memory (0x0000400000000000 bytes requested)\n");
}

TEST(ExitHook, SecondCallDuringExitTerminatesAtOnce) {
  ChildResult r = runInChild([] {
    std::atexit([] {
      // The free hook is a no-op once exit has begun.
      std::printf("free-is-default=%d\n", gen_free_hook == gen_default_free);
      std::fflush(stdout);
      gen_exit_hook(7);
    });
    gen_exit_hook(5);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.out, "free-is-default=0\n");
}

TEST(ExitHook, GenExitUsesCodeZero) {
  ChildResult r = runInChild([] {
    gen_exit();
    _exit(42);
  });
  EXPECT_EQ(r.code, 0);
}

TEST(Fatal, ReportsAndExitsWithCallersCode) {
  struct Case {
    int code;
    const char *err;
  } cases[] = {
      {4, "prog: fatal: broken 9\n"},
      {0, "prog: broken 9\n"},  // code 0 reports at assertion level: no level word
  };
  for (const Case &c : cases) {
    ChildResult r = runInChild([&] {
      gen_set_program_name("prog");
      gen_fatal(c.code, "broken %d", 9);
    });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Fatal, PerrorExitAppendsTheErrorText) {
  ChildResult r = runInChild([] {
    gen_set_program_name("prog");
    errno = ENOENT;
    PERROR_EXIT(6, "cannot open '%s'", "f");
  });
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.err, std::string("prog: fatal: cannot open 'f': ") + std::strerror(ENOENT) + "\n");
}

TEST(Assert, TextsAndExitCode) {
  struct Case {
    const char *prog;
    const char *expr;
    int id;
    const char *err;
  } cases[] = {
      {"prog", nullptr, 0, "Assertion failed in 'unit' on line 7 in prog\n"},
      {"prog", "x", 0, "Assertion failed in 'unit' on line 7 in prog\n"},
      {"prog", nullptr, 3, "Assertion [3] failed in 'unit' on line 7 in prog\n"},
      {nullptr, nullptr, 0, "Assertion failed in 'unit' on line 7\n"},
      {"", "a < b", 0, "Assertion (a < b) failed in 'unit' on line 7\n"},
      {"p", "n != 0", -2, "Assertion (n != 0) [-2] failed in 'unit' on line 7 in p\n"},
  };
  for (const Case &c : cases) {
    ChildResult r = runInChild([&] {
      if (c.prog) gen_set_program_name(c.prog);
      // Assertion texts bypass a replaced message hook.
      gen_message_hook = [](uint32_t, const char *, va_list) { _exit(98); };
      ASSERT(0, c.expr, "unit", 7, c.id);
      _exit(97);
    });
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  ChildResult ok = runInChild([] { ASSERT(1, "x", "unit", 7, 0); });
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.err, "");
}

TEST(Assert, GenAssertPrefixesTheFormat) {
  ChildResult r = runInChild([] {
    gen_set_program_name("prog");
    GEN_ASSERT(true, "not shown");
    GEN_ASSERT(false, "value %d out of range", 5);
  });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "prog: assertion: value 5 out of range\n");
}

TEST(Scratch, RingReusesSlotsAndNeverShrinks) {
  EXPECT_EQ(gen_scratch_buffer(2, 0), nullptr);
  void *a = gen_scratch_buffer(2, 16);
  void *b = gen_scratch_buffer(2, 16);
  void *c = gen_scratch_buffer(2, 16);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  char *s = gen_scratch_strdup(2, "hello");
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(gen_scratch_strdup(2, nullptr), nullptr);
  unsigned char *z = static_cast<unsigned char *>(gen_scratch_buffer_zeroed(2, 64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
}

// A fresh ring has no slot: slot counts of 0 and below answer NULL until
// some caller has grown it, then walk it as it is.
TEST(Scratch, SlotCountsBelowOneOnAFreshRing) {
  ChildResult r = h7ftest::runProgram({H7F_child_alloc, "scratch"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1 1 1 1 1\n");
}

// More bytes than a reallocation can be asked for end the process like any
// failed allocation, instead of leaving a slot without a buffer.
TEST(Scratch, HugeRequestIsOutOfMemory) {
  ChildResult r = h7ftest::runProgram({H7F_child_alloc, "scratch-huge"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "child_alloc: fatal: Out of memory (0xFFFFFFFFFFFFFFFF bytes requested)\n");
}

TEST(Assert, AssertHookClearsItsTarget) {
  int flag = 5;
  EXPECT_EQ(gen_assert_hook(&flag, "r"), &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(gen_assert_hook(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_trace_tag("ASSERT", nullptr), 0);
}

}  // namespace
