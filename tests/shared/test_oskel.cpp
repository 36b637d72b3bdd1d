// The logging client against a stand-in host: the host registers real
// callbacks, hands out buffers it owns, keeps them in thread storage, and reads
// the record stream back as a host does, backwards from the write position.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/plat.h"
#include "shared/oskel.h"
#include "support/child.h"

// ---- The stand-in host ----------------------------------------------------------
namespace oskeltest {

// One decoded record.
struct Record {
  uint32_t type = 0;
  uint64_t timestamp = 0;  // high half from the time-high records, low half from the record
  std::string name;
  uint32_t name_bytes = 0;
  bool has_text = false;   // false: the record carries no text words (NULL text)
  std::string text;
  uint32_t text_bytes = 0;
  uint32_t depth = 0;      // scope records
  uint64_t value = 0;      // value, marker and function records (address or value)
};

// A thread buffer and the record area behind it.
struct HostBuffer {
  OSKEL_ThreadBuffer header{};
  std::vector<uint32_t> area;
};

// Event handed to the host's event writer.
struct WrittenEvent {
  bool has_name = false;
  std::string name;
  int type = 0;
  uint32_t value = 0;
  bool has_text = false;
  std::string text;
  uint64_t bits = 0;  // the value the data points to, for value and marker types
};

struct FakeHost {
  // How the host behaves.
  size_t area_words = 16384;
  size_t wrap_words = 12000;      // wrap limit, in words from the area start
  uint32_t initial_high = 0;      // header's time-high when a buffer is made
  uint8_t initial_busy = 0;
  bool fail_create = false;
  bool with_getter = false;       // the getter reads the host's own per-thread slot
  bool fill_index = true;         // the query gives the index address
  bool with_allocator = true;
  bool fail_allocation_at = false;  // with alloc_fail_index: the n-th allocation fails
  size_t alloc_fail_index = 0;
  int writer_errno = 0;           // the event writer changes errno to this (when non-zero)

  // What happened.
  std::deque<HostBuffer> buffers;  // stable addresses
  int creates = 0;
  int queries = 0;
  int getter_calls = 0;
  std::vector<std::pair<size_t, size_t>> allocations;  // (count, size)
  std::vector<void *> released;
  std::vector<WrittenEvent> written;
  uint8_t flag = 0;
  uint32_t index = 0;  // the thread-storage index the query hands out

  FakeHost();
  ~FakeHost();

  // A registration record of this host; writer only used by versions >= 3.
  OSKEL_Registration record(uint8_t version, bool with_writer = false);
  void registerWith(uint8_t version, bool with_writer = false);

  HostBuffer &buffer(size_t i = 0) { return buffers.at(i); }
};

// The words between the area start and the write position.
std::vector<uint32_t> writtenWords(const OSKEL_ThreadBuffer &h);

// Walks [begin, end) backwards from end; high is the time-high valid at end.
// Records come back oldest first. Malformed data fails the current test.
std::vector<Record> decodeRange(const uint32_t *begin, const uint32_t *end, uint32_t high);
std::vector<Record> decode(const OSKEL_ThreadBuffer &h);

// Timestamp source: each read gives the next scripted value, then counts up.
void scriptClock(std::vector<uint64_t> values, uint64_t then_from = 0x100);
uint64_t fakeClock();

// ---- Host callbacks and the reader ------------------------------------------------
namespace {

FakeHost *g_host;
thread_local OSKEL_ThreadBuffer *t_own_slot;  // where the getter-style host keeps its buffer

uint32_t processIndex() {
  static uint32_t index = plat::tlsAllocate();
  return index;
}

OSKEL_ThreadBuffer *hostCreate() {
  FakeHost &h = *g_host;
  if (h.fail_create) return nullptr;
  ++h.creates;
  h.buffers.emplace_back();
  HostBuffer &b = h.buffers.back();
  b.area.assign(h.area_words, 0xDEADBEEFu);
  b.header.write_pos = b.area.data();
  b.header.area_start = b.area.data();
  b.header.wrap_limit = b.area.data() + h.wrap_words;
  b.header.time_high = h.initial_high;
  b.header.busy = h.initial_busy;
  b.header.wrap_mark = nullptr;
  if (h.with_getter)
    t_own_slot = &b.header;
  else
    plat::tlsSet(h.index, &b.header);
  return &b.header;
}

OSKEL_ThreadBuffer *hostGetter(uint32_t index) {
  ++g_host->getter_calls;
  EXPECT_EQ(index, g_host->index);
  return t_own_slot;
}

void hostQuery(uint32_t **index, OSKEL_BufferGetterFn *getter) {
  FakeHost &h = *g_host;
  ++h.queries;
  EXPECT_EQ(*index, nullptr);
  EXPECT_EQ(*getter, nullptr);
  if (h.fill_index) *index = &h.index;
  if (h.with_getter) *getter = hostGetter;
}

void *hostAllocate(size_t count, size_t size) {
  FakeHost &h = *g_host;
  h.allocations.emplace_back(count, size);
  if (h.fail_allocation_at && h.allocations.size() == h.alloc_fail_index + 1) return nullptr;
  return std::malloc(count * size);
}

void hostRelease(void *block) {
  g_host->released.push_back(block);
  std::free(block);
}

int hostWriter(const char *name, const void *data, int type, uint32_t value) {
  FakeHost &h = *g_host;
  WrittenEvent e;
  e.has_name = name != nullptr;
  if (name) e.name = name;
  e.type = type;
  e.value = value;
  if ((type >= 6 && type <= 11) || type == 20 || type == 21) {
    uint32_t v;
    std::memcpy(&v, data, sizeof v);
    e.bits = v;
  } else if (type >= 12 && type <= 17) {
    std::memcpy(&e.bits, data, sizeof e.bits);
  } else if (data) {
    e.has_text = true;
    e.text = static_cast<const char *>(data);
  }
  h.written.push_back(e);
  if (h.writer_errno) errno = h.writer_errno;
  return 77;
}

std::vector<uint64_t> g_script;
size_t g_script_pos;
uint64_t g_then;

// Reads the characters of `bytes` bytes of words, checking the format's rule
// that the last word's fourth byte is NUL.
std::string readChars(const uint32_t *words, uint32_t bytes) {
  if (bytes == 0) return {};
  const char *c = reinterpret_cast<const char *>(words);
  EXPECT_EQ(bytes % 4, 0u);
  EXPECT_EQ(c[bytes - 1], '\0') << "last word must end in NUL";
  return std::string(c, strnlen(c, bytes));
}

}  // namespace

FakeHost::FakeHost() {
  g_host = this;
  index = processIndex();
  plat::tlsSet(index, nullptr);
  t_own_slot = nullptr;
}

FakeHost::~FakeHost() {
  plat::tlsSet(index, nullptr);
  t_own_slot = nullptr;
  g_host = nullptr;
}

OSKEL_Registration FakeHost::record(uint8_t version, bool with_writer) {
  OSKEL_Registration r{};
  r.version = version;
  r.create_buffer = hostCreate;
  r.storage_query = hostQuery;
  r.flag = &flag;
  r.release = hostRelease;
  r.allocate = with_allocator ? hostAllocate : nullptr;
  r.event_writer = with_writer ? hostWriter : nullptr;
  return r;
}

void FakeHost::registerWith(uint8_t version, bool with_writer) {
  OSKEL_Registration r = record(version, with_writer);
  OSKEL_SharedLibraryRegistrationCallbackV2(&r);
}

std::vector<uint32_t> writtenWords(const OSKEL_ThreadBuffer &h) {
  return std::vector<uint32_t>(h.area_start, h.write_pos);
}

std::vector<Record> decodeRange(const uint32_t *begin, const uint32_t *end, uint32_t high) {
  std::vector<Record> out;
  const uint32_t *p = end;
  auto room = [&](size_t n) {
    if (static_cast<size_t>(p - begin) < n) {
      ADD_FAILURE() << "record runs past the start of the range";
      return false;
    }
    return true;
  };
  while (p > begin) {
    Record r;
    r.type = p[-1];
    if (r.type == 3) {
      if (!room(2)) break;
      high = p[-2];
      p -= 2;
      continue;
    }
    const uint32_t *tail = p - 1;  // the type word
    if (r.type == 1 || r.type == 2) {
      if (!room(4)) break;
      r.value = tail[-2] | (static_cast<uint64_t>(tail[-1]) << 32);
      p = tail - 3;
    } else if (r.type == 20 || r.type == 21) {
      if (!room(3)) break;
      r.value = tail[-1];
      p = tail - 2;
    } else if (r.type >= 6 && r.type <= 17) {
      bool wide = r.type >= 12;
      size_t fixed = wide ? 4 : 3;  // value words, name length, type
      if (!room(fixed + 1)) break;
      r.name_bytes = tail[-1];
      r.value = wide ? (tail[-3] | (static_cast<uint64_t>(tail[-2]) << 32)) : tail[-2];
      const uint32_t *name = tail - (fixed - 1) - r.name_bytes / 4;
      if (!room(fixed + r.name_bytes / 4 + 1)) break;
      r.name = readChars(name, r.name_bytes);
      p = name - 1;
    } else if ((r.type >= 4 && r.type <= 5) || r.type == 18 || r.type == 19) {
      bool scope = r.type >= 18;
      const uint32_t *lengths = scope ? tail - 2 : tail - 1;
      if (!room(scope ? 4 : 3)) break;
      if (scope) r.depth = tail[-1];
      r.name_bytes = *lengths & 0xFFFF;
      r.text_bytes = *lengths >> 16;
      const uint32_t *text = lengths - r.text_bytes / 4;
      const uint32_t *name = text - r.name_bytes / 4;
      if (!room(static_cast<size_t>(p - name) + 1)) break;
      r.name = readChars(name, r.name_bytes);
      r.has_text = r.text_bytes != 0;
      r.text = readChars(text, r.text_bytes);
      p = name - 1;
    } else {
      ADD_FAILURE() << "unknown record type " << r.type;
      break;
    }
    r.timestamp = (static_cast<uint64_t>(high) << 32) | *p;
    out.push_back(r);
  }
  return std::vector<Record>(out.rbegin(), out.rend());
}

std::vector<Record> decode(const OSKEL_ThreadBuffer &h) {
  return decodeRange(h.area_start, h.write_pos, h.time_high);
}

void scriptClock(std::vector<uint64_t> values, uint64_t then_from) {
  g_script = std::move(values);
  g_script_pos = 0;
  g_then = then_from;
}

uint64_t fakeClock() {
  if (g_script_pos < g_script.size()) return g_script[g_script_pos++];
  return g_then++;
}

}  // namespace oskeltest

// ---- Tests ----------------------------------------------------------------------------
namespace {

using namespace oskeltest;

class Oskel : public ::testing::Test {
 protected:
  void SetUp() override {
    oskel_reset_for_testing();
    scriptClock({});
    oskel_timestamp_hook = fakeClock;
  }
  void TearDown() override { oskel_reset_for_testing(); }

  // Registers (version 4, no writer) and makes the thread's buffer with a
  // first event, so that later events find it in thread storage.
  HostBuffer &registeredBuffer() {
    host.registerWith(4);
    OSKEL_LogString("first", nullptr);
    HostBuffer &b = host.buffer();
    b.header.write_pos = b.header.area_start;
    return b;
  }

  FakeHost host;
};

// The example of the record format, word by word.
TEST_F(Oskel, StringEventWords) {
  host.registerWith(4);
  scriptClock({0x1234});
  OSKEL_LogString("ab", "hello");
  ASSERT_EQ(host.creates, 1);
  const std::vector<uint32_t> expected = {
      0x1234,
      'a' | ('b' << 8),
      'h' | ('e' << 8) | ('l' << 16) | (static_cast<uint32_t>('l') << 24),
      'o',
      8 * 65536 + 4,
      4,
  };
  EXPECT_EQ(writtenWords(host.buffer().header), expected);
  EXPECT_EQ(host.buffer().header.busy, 0);
}

TEST_F(Oskel, UnregisteredDropsAndKeepsErrno) {
  errno = 1234;
  OSKEL_LogString("a", "b");
  OSKEL_LogStringF("a", "%d and more text than fits a small stack buffer ............... %0200d", 1, 2);
  OSKEL_LogValue64("v", 5);
  OSKEL_LogMarker(7, 1);
  oskel_func_enter();
  OSKEL_Scope s = {"s", 0};
  OSKEL_ScopeBegin(&s, "t");
  OSKEL_ScopeEnd(&s);
  EXPECT_EQ(OSKEL_GetThreadBuffer(), nullptr);
  EXPECT_EQ(OSKEL_ScopeCreate("x"), nullptr);
  int after = errno;
  EXPECT_EQ(after, 1234);
  EXPECT_EQ(s.depth, 0u);

  // Registration sees nothing of what came before it.
  host.registerWith(4);
  OSKEL_LogString("a", "b");
  ASSERT_EQ(host.creates, 1);
  auto recs = decode(host.buffer().header);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "a");
  EXPECT_EQ(recs[0].text, "b");
}

TEST_F(Oskel, NoBufferFromHostDropsAndKeepsErrno) {
  host.fail_create = true;
  host.registerWith(4);
  errno = EINTR;
  OSKEL_LogString("a", "b");
  OSKEL_LogWord32("w", 1);
  int after = errno;
  EXPECT_EQ(after, EINTR);
  EXPECT_EQ(host.queries, 0);  // the query waits for the first buffer
  host.fail_create = false;
  OSKEL_LogString("a", "b");
  EXPECT_EQ(host.creates, 1);
  EXPECT_EQ(host.queries, 1);
}

// Names are cut to 255 characters, texts to 16383; both end in a NUL that
// rounds them up to whole words.
TEST_F(Oskel, NameAndTextWords) {
  struct Case {
    const char *what;
    std::string name;
    bool null_name;
    std::string text;
    bool null_text;
    std::string want_name;
    uint32_t want_name_bytes;
    std::string want_text;
    uint32_t want_text_bytes;
  };
  const std::string n300(300, 'n'), t20k(20000, 't');
  const Case cases[] = {
      {"long name", n300, false, "x", false, n300.substr(0, 255), 256, "x", 4},
      {"255-char name", n300.substr(0, 255), false, "", false, n300.substr(0, 255), 256, "", 4},
      {"long text", "n", false, t20k, false, "n", 4, t20k.substr(0, 16383), 16384},
      {"16383-char text", "n", false, t20k.substr(0, 16383), false, "n", 4, t20k.substr(0, 16383), 16384},
      {"16380-char text", "n", false, t20k.substr(0, 16380), false, "n", 4, t20k.substr(0, 16380), 16384},
      {"16379-char text", "n", false, t20k.substr(0, 16379), false, "n", 4, t20k.substr(0, 16379), 16380},
      {"NULL text", "n", false, "", true, "n", 4, "", 0},
      {"empty name", "", false, "abc", false, "", 4, "abc", 4},
      {"NULL name", "", true, "abcd", false, "", 4, "abcd", 8},
  };
  host.registerWith(4);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OSKEL_LogString(c.null_name ? nullptr : c.name.c_str(), c.null_text ? nullptr : c.text.c_str());
    OSKEL_ThreadBuffer &h = host.buffer().header;
    auto recs = decode(h);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].type, 4u);
    EXPECT_EQ(recs[0].name, c.want_name);
    EXPECT_EQ(recs[0].name_bytes, c.want_name_bytes);
    EXPECT_EQ(recs[0].has_text, !c.null_text);
    EXPECT_EQ(recs[0].text, c.want_text);
    EXPECT_EQ(recs[0].text_bytes, c.want_text_bytes);
    // Timestamp, name, text, lengths, type.
    EXPECT_EQ(static_cast<size_t>(h.write_pos - h.area_start),
              1 + c.want_name_bytes / 4 + c.want_text_bytes / 4 + 2);
    h.write_pos = h.area_start;
  }
}

TEST_F(Oskel, ScopeDepthsNeverGoBelowZero) {
  host.registerWith(4);
  OSKEL_Scope s = {"sc", 0};
  OSKEL_ScopeBegin(&s, "one");
  OSKEL_ScopeBegin(&s, "two");
  OSKEL_ScopeEnd(&s);
  OSKEL_ScopeEnd(&s);
  OSKEL_ScopeEnd(&s);
  EXPECT_EQ(s.depth, 0u);
  auto recs = decode(host.buffer().header);
  ASSERT_EQ(recs.size(), 4u);
  const uint32_t types[] = {18, 18, 19, 19}, depths[] = {1, 2, 2, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(recs[i].type, types[i]) << i;
    EXPECT_EQ(recs[i].depth, depths[i]) << i;
    EXPECT_EQ(recs[i].name, "sc") << i;
  }
  EXPECT_EQ(recs[0].text, "one");
  EXPECT_EQ(recs[1].text, "two");
  EXPECT_FALSE(recs[2].has_text);  // an end without text carries no text words
  EXPECT_EQ(recs[2].text_bytes, 0u);
}

void endV(OSKEL_Scope *s, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  OSKEL_ScopeEndV(s, format, ap);
  va_end(ap);
}

void beginV(OSKEL_Scope *s, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  OSKEL_ScopeBeginV(s, format, ap);
  va_end(ap);
}

TEST_F(Oskel, ScopeTextsAndTheStackScope) {
  host.registerWith(4);
  EXPECT_STREQ(OSKEL_StackScope.name, "Stack");
  EXPECT_EQ(OSKEL_StackScope.depth, 0u);
  OSKEL_ScopeBeginF(&OSKEL_StackScope, "send_%s[%d]", "ping", 3);
  beginV(&OSKEL_StackScope, "%s", "raw");
  endV(&OSKEL_StackScope, "v%d", 2);
  OSKEL_ScopeEndText(&OSKEL_StackScope, "done");
  OSKEL_ScopeEndF(&OSKEL_StackScope, "%d", 9);  // depth 0: nothing
  OSKEL_ScopeEndText(&OSKEL_StackScope, "x");   // depth 0: nothing
  OSKEL_ScopeBegin(nullptr, "x");
  OSKEL_ScopeBeginF(nullptr, "%d", 1);
  OSKEL_ScopeEnd(nullptr);
  EXPECT_EQ(OSKEL_StackScope.depth, 0u);
  auto recs = decode(host.buffer().header);
  ASSERT_EQ(recs.size(), 4u);
  const char *texts[] = {"send_ping[3]", "raw", "v2", "done"};
  const uint32_t types[] = {18, 18, 19, 19}, depths[] = {1, 2, 2, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(recs[i].name, "Stack");
    EXPECT_EQ(recs[i].text, texts[i]);
    EXPECT_EQ(recs[i].type, types[i]);
    EXPECT_EQ(recs[i].depth, depths[i]);
  }
}

void logV(const char *name, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  OSKEL_LogStringV(name, format, ap);
  va_end(ap);
}

void logAltV(const char *name, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  OSKEL_LogStringAltV(name, format, ap);
  va_end(ap);
}

// Formatted texts: short ones on the stack, longer ones in a host block, cut
// to 127 characters without one.
TEST_F(Oskel, FormattedTexts) {
  const std::string s200(200, 'q'), s127(127, 'r'), s20k(20000, 'z'), s300(300, 'p');
  const char *no_format = nullptr;
  const char *no_text = nullptr;
  struct Case {
    const char *what;
    bool allocator;
    std::function<void()> call;
    uint32_t type;
    bool has_text;
    std::string text;
    std::vector<size_t> alloc_counts;  // counts asked of the host, size 1 each
  };
  const Case cases[] = {
      {"short", true, [] { OSKEL_LogStringF("n", "x=%d %s %ld", 5, "y", 1L << 40); }, 4, true,
       "x=5 y 1099511627776", {}},
      {"cut without allocator", false, [&] { OSKEL_LogStringF("n", "%s!", s200.c_str()); }, 4, true,
       s200.substr(0, 127), {}},
      {"long with allocator", true, [&] { OSKEL_LogStringF("n", "%s!", s200.c_str()); }, 4, true,
       s200 + "!", {202}},
      {"127 stays on the stack", true, [&] { OSKEL_LogStringF("n", "%s.", s127.substr(1).c_str()); },
       4, true, s127.substr(1) + ".", {}},
      {"128 formatted", true, [&] { OSKEL_LogStringF("n", "%s%s", s127.c_str(), "."); }, 4, true,
       s127 + ".", {129}},
      {"block limited to 16384", true, [&] { OSKEL_LogStringF("n", "<%s>", s20k.c_str()); }, 4, true,
       "<" + s20k.substr(0, 16382), {16385}},
      {"exactly %s: passed through unformatted", true, [&] { OSKEL_LogStringF("n", "%s", s300.c_str()); }, 4, true, s300, {}},
      {"raw %s NULL", true, [&] { OSKEL_LogStringF("n", "%s", no_text); }, 4, false, "", {}},
      {"NULL format", true, [&] { OSKEL_LogStringF("n", no_format); }, 4, true, "(null)", {}},
      {"alt", true, [] { OSKEL_LogStringAltF("n", "%c%c", 'o', 'k'); }, 5, true, "ok", {}},
      {"V", true, [&] { logV("n", "%s|%u", s200.c_str(), 7u); }, 4, true, s200 + "|7", {203}},
      {"alt V", false, [] { logAltV("n", "%03d", 7); }, 5, true, "007", {}},
      {"internal writer", true, [] { oskel_log_string_f("n", "%x", 255u); }, 4, true, "ff", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oskel_reset_for_testing();
    oskel_timestamp_hook = fakeClock;
    host.with_allocator = c.allocator;
    host.allocations.clear();
    host.released.clear();
    host.registerWith(4);
    errno = 4321;
    c.call();
    int after = errno;
    EXPECT_EQ(after, 4321);
    auto recs = decode(host.buffers.back().header);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].type, c.type);
    EXPECT_EQ(recs[0].name, "n");
    EXPECT_EQ(recs[0].has_text, c.has_text);
    EXPECT_EQ(recs[0].text, c.text);
    ASSERT_EQ(host.allocations.size(), c.alloc_counts.size());
    for (size_t i = 0; i < c.alloc_counts.size(); ++i) {
      EXPECT_EQ(host.allocations[i].first, c.alloc_counts[i]);
      EXPECT_EQ(host.allocations[i].second, 1u);
    }
    EXPECT_EQ(host.released.size(), c.alloc_counts.size());  // every block goes back
  }
}

TEST_F(Oskel, FormattedTextWhenTheHostHasNoBlock) {
  host.fail_allocation_at = true;
  host.alloc_fail_index = 0;
  host.registerWith(4);
  const std::string s200(200, 'q');
  OSKEL_LogStringF("n", "%s?", s200.c_str());
  auto recs = decode(host.buffer().header);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text, s200.substr(0, 127));
  ASSERT_EQ(host.allocations.size(), 1u);
  EXPECT_EQ(host.allocations[0].first, 202u);
  EXPECT_TRUE(host.released.empty());
}

// A format the platform cannot convert counts as the longest text.
TEST_F(Oskel, FormattingFailureAsksForTheLongestBlock) {
  host.registerWith(4);
  const wchar_t bad[] = {0x100, 0};  // not representable in the C locale
  errno = 55;
  OSKEL_LogStringF("n", "%ls", bad);
  int after = errno;
  EXPECT_EQ(after, 55);
  ASSERT_EQ(host.allocations.size(), 1u);
  EXPECT_EQ(host.allocations[0].first, 16385u);
  EXPECT_EQ(host.released.size(), 1u);
  auto recs = decode(host.buffer().header);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].has_text);
  EXPECT_LE(recs[0].text.size(), 16383u);
}

TEST_F(Oskel, ValueRecords) {
  struct Case {
    std::function<void()> call;
    uint32_t type;
    uint64_t value;
  };
  const Case cases[] = {
      {[] { OSKEL_LogValue32("v", -5); }, 6, 0xFFFFFFFBu},
      {[] { OSKEL_LogValue32Alt("v", 7); }, 7, 7},
      {[] { OSKEL_LogWord32("v", 0x89ABCDEFu); }, 8, 0x89ABCDEFu},
      {[] { OSKEL_LogWord32Alt("v", 1); }, 9, 1},
      {[] { OSKEL_LogFloat("v", 1.5f); }, 10, 0x3FC00000u},
      {[] { OSKEL_LogFloatAlt("v", -2.0f); }, 11, 0xC0000000u},
      {[] { OSKEL_LogValue64("v", -2); }, 12, 0xFFFFFFFFFFFFFFFEull},
      {[] { OSKEL_LogValue64Alt("v", 1LL << 40); }, 13, 1ull << 40},
      {[] { OSKEL_LogWord64("v", 0x123456789ABCDEF0ull); }, 14, 0x123456789ABCDEF0ull},
      {[] { OSKEL_LogWord64Alt("v", 3); }, 15, 3},
      {[] { OSKEL_LogDouble("v", 1.0); }, 16, 0x3FF0000000000000ull},
      {[] { OSKEL_LogDoubleAlt("v", -0.5); }, 17, 0xBFE0000000000000ull},
  };
  host.registerWith(4);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    scriptClock({0x77});
    c.call();
    OSKEL_ThreadBuffer &h = host.buffer().header;
    // Timestamp, one name word, one or two value words, name length, type.
    std::vector<uint32_t> want = {0x77, 'v', static_cast<uint32_t>(c.value)};
    if (c.type >= 12) want.push_back(static_cast<uint32_t>(c.value >> 32));
    want.push_back(4);
    want.push_back(c.type);
    EXPECT_EQ(writtenWords(h), want);
    h.write_pos = h.area_start;
  }
}

TEST_F(Oskel, Markers) {
  host.registerWith(4);
  scriptClock({0x10, 0x11});
  OSKEL_LogMarker(0xCAFE, 5);
  OSKEL_LogMarker(0xBEEF, 0);
  const std::vector<uint32_t> want = {0x10, 0xCAFE, 20, 0x11, 0xBEEF, 21};
  EXPECT_EQ(writtenWords(host.buffer().header), want);
}

// A time-high record holding the old high half sits in front of the first
// record after the high half changed; a reader rebuilds whole timestamps.
TEST_F(Oskel, TimeHighRecords) {
  host.initial_high = 0;
  host.registerWith(4);
  const std::vector<uint64_t> clock = {0x00000000'00000010ull, 0x00000001'00000020ull,
                                       0x00000001'00000030ull, 0x00000003'00000005ull};
  scriptClock(clock);
  OSKEL_LogMarker(1, 1);
  OSKEL_LogMarker(2, 1);
  OSKEL_LogMarker(3, 1);
  OSKEL_LogMarker(4, 1);
  const std::vector<uint32_t> want = {0x10, 1, 20,  0, 3, 0x20, 2, 20,
                                      0x30, 3, 20, 1, 3, 0x05, 4, 20};
  OSKEL_ThreadBuffer &h = host.buffer().header;
  EXPECT_EQ(writtenWords(h), want);
  EXPECT_EQ(h.time_high, 3u);
  auto recs = decode(h);
  ASSERT_EQ(recs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(recs[i].timestamp, clock[i]) << i;
}

// A record starting beyond the wrap limit restarts the area; one starting at
// the limit is written whole past it, however long.
TEST_F(Oskel, WrapAtRecordStart) {
  host.area_words = 64 + 4166 + 64;
  host.wrap_words = 64;
  host.registerWith(4);
  OSKEL_LogMarker(0, 1);  // makes the buffer
  OSKEL_ThreadBuffer &h = host.buffer().header;

  // The longest record, with a time-high record in front, from the limit.
  h.write_pos = h.wrap_limit;
  scriptClock({0x00000002'00000001ull});
  OSKEL_Scope s = {nullptr, 0};
  const std::string name(300, 'n'), text(20000, 't');
  s.name = name.c_str();
  OSKEL_ScopeBegin(&s, text.c_str());
  EXPECT_EQ(h.wrap_mark, nullptr);
  EXPECT_EQ((h.write_pos - h.wrap_limit) * 4, 16664);
  uint32_t *old_end = h.write_pos;

  scriptClock({0x00000002'00000009ull});
  OSKEL_LogMarker(0xAB, 0);
  EXPECT_EQ(h.wrap_mark, old_end);
  const std::vector<uint32_t> want = {9, 0xAB, 21};
  EXPECT_EQ(writtenWords(h), want);

  // The data before the wrap reads back from the wrap mark.
  auto old = decodeRange(h.wrap_limit, h.wrap_mark, h.time_high);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].type, 18u);
  EXPECT_EQ(old[0].name, name.substr(0, 255));
  EXPECT_EQ(old[0].text, text.substr(0, 16383));
  EXPECT_EQ(old[0].depth, 1u);
  EXPECT_EQ(old[0].timestamp, 0x00000002'00000001ull);
}

TEST_F(Oskel, VersionDecidesWhetherTheWriterIsTaken) {
  struct Case {
    uint8_t version;
    bool writer_used;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {200, true}, {255, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    oskel_reset_for_testing();
    host.written.clear();
    host.buffers.clear();
    host.creates = 0;
    plat::tlsSet(host.index, nullptr);
    host.registerWith(c.version, true);
    OSKEL_LogString("ab", "hello");
    EXPECT_EQ(host.written.size(), c.writer_used ? 1u : 0u);
    EXPECT_EQ(host.creates, c.writer_used ? 0 : 1);
    if (!c.writer_used) {
      auto recs = decode(host.buffer().header);
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].text, "hello");
    }
  }
}

// A version-2 record may end before the writer's offset: nothing past 56 bytes
// is read.
TEST_F(Oskel, OldRecordIsReadOnlyUpToItsEnd) {
  OSKEL_Registration full = host.record(2);
  auto *bytes = static_cast<unsigned char *>(std::malloc(56));
  std::memcpy(bytes, &full, 56);
  OSKEL_SharedLibraryRegistrationCallbackV2(bytes);
  std::free(bytes);
  OSKEL_LogString("a", "b");
  EXPECT_EQ(host.creates, 1);
}

TEST_F(Oskel, WriterTakesEveryEvent) {
  host.writer_errno = EBADF;
  host.registerWith(4, true);
  OSKEL_Scope s = {"sc", 0};
  errno = 0;
  OSKEL_LogString("a", "b");
  OSKEL_LogStringAltF("f", "%d-%d", 1, 2);
  OSKEL_LogValue32("v", -1);
  OSKEL_LogDouble("d", 2.0);
  OSKEL_LogMarker(9, 0);
  OSKEL_ScopeBegin(&s, "in");
  OSKEL_ScopeEnd(&s);
  int after = errno;
  EXPECT_EQ(after, 0);  // the writer's errno does not reach the caller
  EXPECT_EQ(host.creates, 0);
  ASSERT_EQ(host.written.size(), 7u);
  const auto &w = host.written;
  EXPECT_EQ(w[0].name, "a");
  EXPECT_EQ(w[0].type, 4);
  EXPECT_EQ(w[0].text, "b");
  EXPECT_EQ(w[1].type, 5);
  EXPECT_EQ(w[1].text, "1-2");
  EXPECT_EQ(w[2].type, 6);
  EXPECT_EQ(w[2].bits, 0xFFFFFFFFu);
  EXPECT_EQ(w[3].type, 16);
  EXPECT_EQ(w[3].bits, 0x4000000000000000ull);
  EXPECT_FALSE(w[4].has_name);
  EXPECT_EQ(w[4].type, 21);
  EXPECT_EQ(w[4].bits, 9u);
  EXPECT_EQ(w[5].type, 18);
  EXPECT_EQ(w[5].value, 1u);
  EXPECT_EQ(w[5].text, "in");
  EXPECT_EQ(w[6].type, 19);
  EXPECT_EQ(w[6].value, 1u);
  EXPECT_FALSE(w[6].has_text);
}

// Every registration replaces the buffer and allocation entries; the writer
// only changes with a record of version 3 or more.
TEST_F(Oskel, RegistrationReplacesEntries) {
  host.registerWith(4, true);
  OSKEL_Registration r = host.record(2, false);
  r.allocate = nullptr;
  OSKEL_SharedLibraryRegistrationCallbackV2(&r);
  OSKEL_LogString("a", "b");
  EXPECT_EQ(host.written.size(), 1u);  // writer of the earlier record kept
  EXPECT_EQ(OSKEL_ScopeCreate("x"), nullptr);

  host.registerWith(4, false);
  OSKEL_LogString("a", "b");
  EXPECT_EQ(host.written.size(), 1u);
  EXPECT_EQ(host.creates, 1);
  OSKEL_SharedLibraryRegistrationCallbackV2(nullptr);  // ignored
  OSKEL_LogString("a", "c");
  EXPECT_EQ(decode(host.buffer().header).size(), 2u);
}

// The thread-storage query runs once, at the first buffer; with a getter the
// host's own slot is read, without one plain thread storage.
TEST_F(Oskel, ThreadStorageQuery) {
  struct Case {
    const char *what;
    bool getter;
    bool fill_index;
    int creates_after_three;
  };
  const Case cases[] = {
      {"plain thread storage", false, true, 1},
      {"host getter", true, true, 1},
      {"no index given", false, false, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oskel_reset_for_testing();
    FakeHost h;
    h.with_getter = c.getter;
    h.fill_index = c.fill_index;
    h.registerWith(4);
    errno = 99;
    OSKEL_LogString("a", "1");
    OSKEL_LogString("a", "2");
    OSKEL_LogString("a", "3");
    int after = errno;
    EXPECT_EQ(after, 99);
    EXPECT_EQ(h.queries, 1);
    EXPECT_EQ(h.creates, c.creates_after_three);
    EXPECT_EQ(h.getter_calls, c.getter ? 2 : 0);
    if (c.creates_after_three == 1) {
      EXPECT_EQ(decode(h.buffer().header).size(), 3u);
    }
  }
}

TEST_F(Oskel, EachThreadWritesItsOwnBuffer) {
  host.registerWith(4);
  OSKEL_LogString("main", "1");
  std::thread t([] { OSKEL_LogString("other", "2"); });
  t.join();
  OSKEL_LogString("main", "3");
  ASSERT_EQ(host.creates, 2);
  EXPECT_EQ(host.queries, 1);
  auto mine = decode(host.buffer(0).header);
  auto theirs = decode(host.buffer(1).header);
  ASSERT_EQ(mine.size(), 2u);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(mine[1].text, "3");
  EXPECT_EQ(theirs[0].name, "other");
}

// An event raised while the thread is inside a record is dropped.
uint64_t reenteringClock() {
  OSKEL_LogString("inner", "x");
  return fakeClock();
}

TEST_F(Oskel, ReentryIsDropped) {
  HostBuffer &b = registeredBuffer();
  oskel_timestamp_hook = reenteringClock;
  errno = 17;
  OSKEL_LogString("outer", "y");
  int after = errno;
  EXPECT_EQ(after, 17);
  auto recs = decode(b.header);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "outer");
  EXPECT_EQ(b.header.busy, 0);

  oskel_timestamp_hook = fakeClock;
  b.header.busy = 1;  // a record still open on this thread
  OSKEL_LogString("dropped", "z");
  after = errno;
  EXPECT_EQ(after, 17);
  EXPECT_EQ(decode(b.header).size(), 1u);
  EXPECT_EQ(b.header.busy, 1);
}

// The first record of a new buffer is guarded as well.
TEST_F(Oskel, ReentryIntoTheFirstRecordIsDropped) {
  host.registerWith(4);
  oskel_timestamp_hook = reenteringClock;
  OSKEL_LogString("outer", "y");
  ASSERT_EQ(host.creates, 1);
  auto recs = decode(host.buffer().header);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "outer");
  EXPECT_EQ(recs[0].text, "y");
}

__attribute__((noinline)) void instrumentedEnter() {
  oskel_func_enter();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail jump
}

__attribute__((noinline)) void instrumentedExit() {
  oskel_func_exit();
  asm volatile("" ::: "memory");
}

bool inside(uint64_t addr, void (*fn)()) {
  auto start = reinterpret_cast<uintptr_t>(fn);
  return addr > start && addr < start + 512;
}

TEST_F(Oskel, FunctionEntryAndExit) {
  host.registerWith(4);
  instrumentedEnter();
  EXPECT_EQ(host.flag, 1);
  host.flag = 0;
  instrumentedExit();
  EXPECT_EQ(host.flag, 1);
  host.flag = 0;
  oskel_func_exit_value(0x55AA);
  EXPECT_EQ(host.flag, 0);
  auto recs = decode(host.buffer().header);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].type, 1u);
  EXPECT_TRUE(inside(recs[0].value, instrumentedEnter)) << std::hex << recs[0].value;
  EXPECT_EQ(recs[1].type, 2u);
  EXPECT_TRUE(inside(recs[1].value, instrumentedExit)) << std::hex << recs[1].value;
  EXPECT_EQ(recs[2].type, 2u);
  EXPECT_EQ(recs[2].value, 0x55AAu);
}

// Without a flag address from the host the private byte keeps taking the store.
TEST_F(Oskel, NoFlagAddressFromHost) {
  OSKEL_Registration r = host.record(4);
  r.flag = nullptr;
  OSKEL_SharedLibraryRegistrationCallbackV2(&r);
  instrumentedEnter();
  EXPECT_EQ(host.flag, 0);
  EXPECT_EQ(decode(host.buffer().header).size(), 1u);
}

TEST_F(Oskel, GetThreadBuffer) {
  EXPECT_EQ(OSKEL_GetThreadBuffer(), nullptr);
  host.initial_busy = 1;
  host.registerWith(4);
  OSKEL_ThreadBuffer *b = OSKEL_GetThreadBuffer();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, &host.buffer().header);
  EXPECT_EQ(b->busy, 0);  // cleared on a new buffer
  EXPECT_EQ(OSKEL_GetThreadBuffer(), b);
  EXPECT_EQ(host.creates, 1);
  EXPECT_EQ(host.queries, 1);
}

TEST_F(Oskel, SetBufferCallbacksStoresOnlyThose) {
  host.registerWith(4);
  host.flag = 0;
  OSKEL_Registration r = host.record(4);
  OSKEL_SetBufferCallbacks(nullptr, nullptr);
  EXPECT_EQ(OSKEL_GetThreadBuffer(), nullptr);
  OSKEL_SetBufferCallbacks(r.create_buffer, r.storage_query);
  OSKEL_Scope *s = OSKEL_ScopeCreate("kept");  // allocator still registered
  ASSERT_NE(s, nullptr);
  OSKEL_ScopeDestroy(s);
  instrumentedEnter();
  EXPECT_EQ(host.flag, 1);  // flag address still registered
  EXPECT_EQ(decode(host.buffer().header).size(), 1u);
  OSKEL_Noop();
}

TEST_F(Oskel, ScopeCreateAndDestroy) {
  host.registerWith(4);
  OSKEL_Scope *s = OSKEL_ScopeCreate("abc");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "abc");
  EXPECT_EQ(s->depth, 0u);
  ASSERT_EQ(host.allocations.size(), 2u);
  EXPECT_EQ(host.allocations[0], std::make_pair(size_t{1}, size_t{16}));
  EXPECT_EQ(host.allocations[1], std::make_pair(size_t{4}, size_t{1}));
  OSKEL_ScopeBegin(s, "t");
  EXPECT_EQ(decode(host.buffer().header).at(0).name, "abc");
  const void *name = s->name;
  OSKEL_ScopeDestroy(s);
  ASSERT_EQ(host.released.size(), 2u);
  EXPECT_EQ(host.released[0], name);
  EXPECT_EQ(host.released[1], s);
  OSKEL_ScopeDestroy(nullptr);
  EXPECT_EQ(host.released.size(), 2u);
}

TEST_F(Oskel, ScopeCreateFailures) {
  host.fail_allocation_at = true;
  host.alloc_fail_index = 0;  // the record
  host.registerWith(4);
  EXPECT_EQ(OSKEL_ScopeCreate("a"), nullptr);
  EXPECT_TRUE(host.released.empty());

  host.allocations.clear();
  host.alloc_fail_index = 1;  // the name copy: the record goes back
  EXPECT_EQ(OSKEL_ScopeCreate("a"), nullptr);
  ASSERT_EQ(host.allocations.size(), 2u);
  EXPECT_EQ(host.released.size(), 1u);

  // Without a release callback a scope is left alone.
  host.fail_allocation_at = false;
  OSKEL_Registration r = host.record(4);
  OSKEL_SharedLibraryRegistrationCallbackV2(&r);
  OSKEL_Scope *s = OSKEL_ScopeCreate("b");
  ASSERT_NE(s, nullptr);
  r.release = nullptr;
  OSKEL_SharedLibraryRegistrationCallbackV2(&r);
  OSKEL_ScopeDestroy(s);
  EXPECT_EQ(host.released.size(), 1u);
  std::free(const_cast<char *>(s->name));
  std::free(s);
}

}  // namespace

namespace {

// The state at load is seen only by a fresh process.
TEST(OskelLoadState, DropsUntilRegisteredThenAsksForStorageOnce) {
  auto r = h7ftest::runProgram({H7F_child_oskel});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
