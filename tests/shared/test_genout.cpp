// The default message handler: what reaches standard error for each code,
// the per-level counters, and the stream printing family.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "shared/oskel.h"
#include "support/child.h"

using h7ftest::ChildResult;
using h7ftest::runInChild;

namespace {

// Compares the exact text, counters and return values of the message handler, the stream printers
// and the 64-bit number formatter with literal expectations. sendMessage packs its arguments into
// a va_list and calls through gen_message_hook, so codes without a named entry point can be sent
// too. Most handler cases run in a child, where the program name, errno and registrations are set
// without reaching later tests, and its two output streams come back as out and err. Tests that
// swap a hook in the test process itself save the old one and put it back.
void sendMessage(uint32_t code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(code, format, ap);
  va_end(ap);
}

// Codes 101 and up behave as their level plus the error text: 103 with ENOENT prints the level 3
// prefix, the message, then ": " and the text. Sending 103 leaves errno at 0, while the unknown
// code 100 leaves ENOENT in place.
TEST(MessageHandler, StandardErrorForEachCode) {
  const std::string enoent = std::strerror(ENOENT);
  struct Case {
    uint32_t code;
    // The format decides the line end: "x %s" gains a newline and "x %s\n" gets no second one. An
    // empty format still ends its line, but a null format at level 3 leaves the line open after
    // the prefix.
    const char *format;
    int err_no;
    std::string err;
    int err_no_after;
  } cases[] = {
      {0, "x %s", 0, "prog: x a\n", 0},
      {1, "x %s", 0, "prog: disaster: x a\n", 0},
      {2, "x %s", 0, "prog: fatal: x a\n", 0},
      {3, "x %s", 0, "prog: error: x a\n", 0},
      {4, "x %s\n", 0, "prog: warning: x a\n", 0},
      {5, "x %s", 0, "prog: info: x a\n", 0},
      {6, "x %s", 0, "x a\n", 0},
      {7, "x %s", 0, "prog: x a\n", 0},
      {100, "x %s", ENOENT, "prog: x a\n", ENOENT},  // unknown: no level, no error text
      {103, "x %s", 0, "prog: error: x a\n", 0},
      {103, "x %s", ENOENT, "prog: error: x a: " + enoent + "\n", 0},
      {103, "x %s\n", ENOENT, "prog: error: x a\n: " + enoent + "\n", 0},
      {106, "x %s", ENOENT, "x a: " + enoent + "\n", 0},
      {3, "", 0, "prog: error: \n", 0},
      {3, nullptr, 0, "prog: error: ", 0},
      {103, nullptr, ENOENT, "prog: error: : " + enoent + "\n", 0},
  };
  for (const Case &c : cases) {
    ChildResult r = runInChild([&] {
      gen_set_program_name("prog");
      // Set last before the message, so that recording the program name cannot disturb the value
      // under test.
      errno = c.err_no;
      sendMessage(c.code, c.format, "a");
      std::printf("%d", errno);
    });
    EXPECT_EQ(r.err, c.err) << "code " << c.code << " format " << (c.format ? c.format : "NULL");
    EXPECT_EQ(r.out, std::to_string(c.err_no_after)) << "code " << c.code;
  }
}

TEST(MessageHandler, LevelEntryPointsAndProgramNamePrefix) {
  ChildResult r = runInChild([] {
    // No name is recorded yet, so the line starts at the level word; the empty name set next gives
    // the same form.
    gen_error("before start-up");
    gen_set_program_name("");
    gen_warning("empty name");
    gen_set_program_name("prog");
    gen_error("cannot open %s", "a");
    gen_print("x=%d\n", 5);
    gen_info("%s", "text\n");  // the format, not the text, decides the newline
    // gen_perror reads this value, reports at the fatal level and leaves errno at 0.
    errno = ENOENT;
    gen_perror("Error reading from '%s'", "f");
    std::printf("after=%d", errno);
  });
  EXPECT_EQ(r.err, std::string("error: before start-up\n"
                               "warning: empty name\n"
                               "prog: error: cannot open a\n"
                               "x=5\n"
                               "prog: info: text\n\n"
                               "prog: fatal: Error reading from 'f': ") +
                       std::strerror(ENOENT) + "\n");
  EXPECT_EQ(r.out, "after=0");  // the process goes on after gen_perror
}

TEST(MessageHandler, CountsPerLevelAndTotal) {
  uint32_t before[7];
  std::memcpy(before, gen_error_count, sizeof before);
  uint32_t total = gen_error_total;
  ChildResult r = runInChild([] {
    // The child starts with whatever earlier tests counted, so it prints differences, not absolute
    // values.
    uint32_t b[7];
    std::memcpy(b, gen_error_count, sizeof b);
    uint32_t t = gen_error_total;
    // Eleven codes move the level counters by 8 in all. 103 counts together with 3, giving that
    // level 2, and the total of 5 equals levels 0 to 3 added up: 1+1+1+2.
    for (uint32_t code : {0u, 1u, 2u, 3u, 103u, 4u, 5u, 6u, 7u, 100u, 200u}) sendMessage(code, "m");
    std::printf("%u %u %u %u %u %u %u %u", gen_error_count[0] - b[0], gen_error_count[1] - b[1],
                gen_error_count[2] - b[2], gen_error_count[3] - b[3], gen_error_count[4] - b[4],
                gen_error_count[5] - b[5], gen_error_count[6] - b[6], gen_error_total - t);
  });
  EXPECT_EQ(r.out, "1 1 1 2 1 1 1 5");
  // The child counted in its own copy of the memory, so the counters here must not have moved.
  EXPECT_EQ(std::memcmp(before, gen_error_count, sizeof before), 0);
  EXPECT_EQ(total, gen_error_total);
}

TEST(MessageHandler, LongMessageIsWrittenWhole) {
  ChildResult r = runInChild([] {
    std::string big(5000, 'z');
    gen_error("%s", big.c_str());
  });
  EXPECT_EQ(r.err, "error: " + std::string(5000, 'z') + "\n");
}

TEST(MessageHandler, ReplacedHookReceivesCodeAndFormat) {
  // Static because the hook is a plain function pointer: a lambda converts to one only without
  // captures, so it cannot reach locals.
  static uint32_t seen_code;
  static std::string seen_text;
  gen_message_fn saved = gen_message_hook;
  gen_message_hook = [](uint32_t code, const char *format, va_list ap) {
    seen_code = code;
    char buf[64];
    gen_vsnprintf(buf, sizeof buf, format, ap);
    seen_text = buf;
  };
  gen_warning("w %d", 3);
  // Restored before the checks, so that later messages in this process take the usual route again.
  gen_message_hook = saved;
  EXPECT_EQ(seen_code, 4u);
  EXPECT_EQ(seen_text, "w 3");
}

// Each message goes to the host's logging framework as one string event: the
// prefixes and text as written, without the newlines the handler adds.
TEST(MessageHandler, EventCopyForTheLoggingHost) {
  ChildResult r = runInChild([] {
    static OSKEL_Registration reg{};
    reg.version = 3;
    // The brackets make the end of the text visible, so a newline that belongs to the format, as
    // in "x=5\n", shows up inside them.
    reg.event_writer = [](const char *name, const void *data, int type, uint32_t) {
      std::printf("[%s|%s|%d]\n", name, static_cast<const char *>(data), type);
      return 0;
    };
    OSKEL_SharedLibraryRegistrationCallbackV2(&reg);
    gen_set_program_name("prog");
    gen_error("cannot open %s", "a");
    gen_print("x=%d\n", 5);
    errno = ENOENT;
    gen_perror("read '%s'", "f");
    sendMessage(0, "boom");
    sendMessage(9, "odd");
    std::string big(5000, 'z');
    gen_warning("%s", big.c_str());
  });
  const std::string enoent = std::strerror(ENOENT);
  // The prefix "prog: warning: " has 15 characters, so 4095-15-1 leaves 4079 of the 5000 letters
  // and an event text of 4094 characters.
  std::string cut = "prog: warning: " + std::string(4095 - 15 - 1, 'z');
  EXPECT_EQ(r.out, "[error|prog: error: cannot open a|4]\n"
                   "[DOMESSAGE Unknown Code|x=5\n|4]\n"
                   "[fatal|prog: fatal: read 'f': " + enoent + "|4]\n"
                   "[DOMESSAGE Unknown Code|prog: boom|4]\n"
                   "[DOMESSAGE Unknown Code|prog: odd|4]\n"
                   "[warning|" + cut + "|4]\n");
}

// A message raised from inside the host's event writer (while the copy of
// another message is being handed over) has a copy of its own: the outer
// event's text is intact when the writer goes on reading it.
TEST(MessageHandler, MessageFromInsideTheLoggingHost) {
  ChildResult r = runInChild([] {
    static OSKEL_Registration reg{};
    reg.version = 3;
    reg.event_writer = [](const char *name, const void *data, int, uint32_t) {
      // Only the outermost entry sees 0 and raises the inner warning. The nested entry sees 1 and
      // just prints, which ends the recursion.
      static int depth = 0;
      if (depth++ == 0) gen_warning("inner %d", 2);
      std::printf("[%s|%s]\n", name, static_cast<const char *>(data));
      --depth;
      return 0;
    };
    OSKEL_SharedLibraryRegistrationCallbackV2(&reg);
    gen_set_program_name("prog");
    gen_error("outer %s", "one");
  });
  EXPECT_EQ(r.out, "[warning|prog: warning: inner 2]\n[error|prog: error: outer one]\n");
  // Standard error has the opposite order: the outer line is already written when its event is
  // handed over.
  EXPECT_EQ(r.err, "prog: error: outer one\nprog: warning: inner 2\n");
}

TEST(StreamPrinting, CountsAcceptedCharacters) {
  EXPECT_EQ(gen_fprintf(nullptr, "abc"), -1);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gen_fprintf(f, nullptr), -1);
  EXPECT_EQ(gen_fprintf(f, "%s-%d", "ab", 12), 5);
  // A stream open for update needs a reposition between writing and reading, and the read must
  // start at the first byte.
  std::rewind(f);
  char buf[16] = {};
  // Reading at most 15 bytes into the zeroed 16 keeps a terminator for the string comparison.
  ASSERT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 5u);
  EXPECT_STREQ(buf, "ab-12");
  std::fclose(f);
  // A stream that refuses every character accepts none.
  FILE *ro = std::fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  // The refusal shows as a count of 0; -1 is the answer for a null stream or a null format.
  EXPECT_EQ(gen_fprintf(ro, "abc"), 0);
  std::fclose(ro);
}

TEST(StreamPrinting, AllocatedStringsAndPrintHook) {
  // The block comes from the allocation hooks, so that the caller's release
  // through gen_free_hook matches a replaced allocator.
  static int callocs;
  // A static keeps its value when the test is repeated in one process, so the count starts over
  // here.
  callocs = 0;
  const gen_calloc_fn saved = gen_calloc_hook;
  gen_calloc_hook = [](uint64_t count, uint64_t size) {
    ++callocs;
    return gen_default_calloc(count, size);
  };
  char *s = gen_sprintf_alloc("%s=%d", "n", 42);
  gen_calloc_hook = saved;
  EXPECT_STREQ(s, "n=42");
  EXPECT_EQ(callocs, 1);
  gen_free_hook(s);
  s = gen_sprintf_alloc("%s", "");
  EXPECT_STREQ(s, "");
  gen_free_hook(s);
  ChildResult r = runInChild([] { gen_eprintf("to %s", "stderr"); });
  EXPECT_EQ(r.err, "to stderr");
}

}  // namespace

namespace {

// The longest text, "-9223372036854775808", has 20 characters, so 21 bytes hold it with its
// terminator. The letter 'd' reads the bits as signed, which turns all ones into "-1", while 'x'
// gives lower-case digits without a prefix.
TEST(Str64, HexAndSignedDecimal) {
  char buf[21];
  struct Case {
    uint64_t value;
    char letter;
    const char *text;
  } cases[] = {
      {255, 'x', "ff"},
      {0, 'x', "0"},
      {0xFFFFFFFFFFFFFFFFull, 'x', "ffffffffffffffff"},
      {0xFFFFFFFFFFFFFFFFull, 'd', "-1"},
      {0x8000000000000000ull, 'd', "-9223372036854775808"},
      {1234567890123ull, 'd', "1234567890123"},
  };
  for (const Case &c : cases) EXPECT_STREQ(gen_str64(buf, c.value, c.letter), c.text);
  // A bad letter or a null buffer ends the process with code 1, so both calls need a child.
  ChildResult bad = runInChild([] {
    char b[21];
    gen_str64(b, 1, 'o');
  });
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "fatal: gen_str64(): Unrecognized format character\n");
  ChildResult null = runInChild([] { gen_str64(nullptr, 1, 'x'); });
  EXPECT_EQ(null.code, 1);
  EXPECT_EQ(null.err, "fatal: gen_str64(): Buffer to fill is NULL\n");
}

}  // namespace
