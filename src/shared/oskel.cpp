// Client of the host's logging framework: registration, the per-thread record
// encoder, formatted texts and trace scopes.
//
// Divisions: 1. state and registration, 2. thread buffers, 3. record encoding,
// 4. formatted texts, 5. public events, 6. scopes, 7. instrumentation.
#include "shared/oskel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Record types (the last word of every record).
enum : uint32_t {
  kTypeFuncEnter = 1,
  kTypeFuncExit = 2,
  kTypeTimeHigh = 3,
  kTypeString = 4,
  kTypeStringAlt = 5,
  kTypeValue32 = 6,
  kTypeValue32Alt = 7,
  kTypeWord32 = 8,
  kTypeWord32Alt = 9,
  kTypeFloat = 10,
  kTypeFloatAlt = 11,
  kTypeValue64 = 12,
  kTypeValue64Alt = 13,
  kTypeWord64 = 14,
  kTypeWord64Alt = 15,
  kTypeDouble = 16,
  kTypeDoubleAlt = 17,
  kTypeScopeEnter = 18,
  kTypeScopeLeave = 19,
  kTypeMarkerSet = 20,
  kTypeMarkerClear = 21,
};

constexpr size_t kMaxName = 255;     // characters kept of a name
constexpr size_t kMaxText = 16383;   // characters kept of a text
constexpr int kFormatLimit = 16384;  // longest formatted text asked of the host
constexpr size_t kStackText = 128;   // formatted texts up to 127 characters stay on the stack

// ---- 1. State and registration ---------------------------------------------
// Constant-initialised: events raised while the module loads see this state.
uint8_t g_private_flag;                      // flag target until a host gives its own
uint8_t *g_flag = &g_private_flag;           // the host's enter/leave flag byte
OSKEL_CreateBufferFn g_create;               // hands out a new thread buffer
OSKEL_StorageQueryFn g_query;                // tells where the host keeps thread buffers
OSKEL_ReleaseFn g_release;                   // frees host blocks
OSKEL_AllocateFn g_allocate;                 // host blocks for long texts and scopes
OSKEL_EventWriterFn g_writer;                // takes events in place of local encoding
uint32_t *g_index;                           // the host's thread-storage index
OSKEL_BufferGetterFn g_getter;               // reads the buffer of that index
bool g_storage_known;                        // the query has been answered

// Keeps errno as the caller saw it across a logging step.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper &) = delete;
  ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

 private:
  int saved_;
};

// The record need not be aligned nor, for an old host, reach the writer entry.
template <typename T>
T readField(const unsigned char *record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

}  // namespace

OSKEL_Scope OSKEL_StackScope = {"Stack", 0};
uint64_t (*oskel_timestamp_hook)(void) = plat::timestampCounter;

int OSKEL_GetSharedLibraryLoggingVersion(void) { return 4; }

void OSKEL_SharedLibraryRegistrationCallbackV2(const void *record) {
  if (!record) return;
  auto *bytes = static_cast<const unsigned char *>(record);
  uint8_t version = bytes[0];
  g_create = readField<OSKEL_CreateBufferFn>(bytes, 8);
  g_query = readField<OSKEL_StorageQueryFn>(bytes, 16);
  uint8_t *flag = readField<uint8_t *>(bytes, 24);
  // func enter/exit store through this address unconditionally.
  g_flag = flag ? flag : &g_private_flag;
  g_release = readField<OSKEL_ReleaseFn>(bytes, 32);
  g_allocate = readField<OSKEL_AllocateFn>(bytes, 40);
  if (version >= 3) g_writer = readField<OSKEL_EventWriterFn>(bytes, 56);
}

void OSKEL_SetBufferCallbacks(OSKEL_CreateBufferFn create_buffer, OSKEL_StorageQueryFn storage_query) {
  g_create = create_buffer;
  g_query = storage_query;
}

void oskel_reset_for_testing(void) {
  g_private_flag = 0;
  g_flag = &g_private_flag;
  g_create = nullptr;
  g_query = nullptr;
  g_release = nullptr;
  g_allocate = nullptr;
  g_writer = nullptr;
  g_index = nullptr;
  g_getter = nullptr;
  g_storage_known = false;
  OSKEL_StackScope.depth = 0;
  oskel_timestamp_hook = plat::timestampCounter;
}

// ---- 2. Thread buffers ------------------------------------------------------
namespace {

OSKEL_ThreadBuffer *bufferFromStorage() {
  if (!g_storage_known || !g_index) return nullptr;
  return g_getter ? g_getter(*g_index) : static_cast<OSKEL_ThreadBuffer *>(plat::tlsGet(*g_index));
}

// A new buffer from the host. The first one also tells where the host keeps
// its buffers, so later events find them in thread storage.
OSKEL_ThreadBuffer *oskel_create_buffer() {
  if (!g_create) return nullptr;
  ErrnoKeeper keep;
  OSKEL_ThreadBuffer *buf = g_create();
  if (buf && !g_storage_known && g_query) {
    uint32_t *index = nullptr;
    OSKEL_BufferGetterFn getter = nullptr;
    g_query(&index, &getter);
    g_index = index;
    g_getter = getter;
    g_storage_known = true;
  }
  return buf;
}

// Stores words forward from a write position; the host's area need not be
// word-aligned for us to stay well-defined.
struct WordWriter {
  unsigned char *pos;
  void word(uint32_t w) {
    std::memcpy(pos, &w, sizeof w);
    pos += sizeof w;
  }
  // Characters and their NUL, four to a word, first character in the lowest
  // byte; the unused bytes of the last word are zero. Returns the bytes written.
  uint32_t chars(const char *s, size_t len) {
    size_t whole = len & ~static_cast<size_t>(3);
    std::memcpy(pos, s, whole);
    unsigned char last[4] = {0, 0, 0, 0};
    std::memcpy(last, s + whole, len - whole);
    std::memcpy(pos + whole, last, sizeof last);
    pos += whole + sizeof last;
    return static_cast<uint32_t>(whole + sizeof last);
  }
};

// Opens a record in the calling thread's buffer: the time-high record when
// needed, then the low half of the timestamp. NULL drops the event (no buffer,
// or the thread is already inside a record).
OSKEL_ThreadBuffer *oskel_event_begin(WordWriter &out) {
  ErrnoKeeper keep;
  OSKEL_ThreadBuffer *buf = bufferFromStorage();
  if (buf) {
    if (buf->busy) return nullptr;
  } else {
    buf = oskel_create_buffer();
    if (!buf) return nullptr;
  }
  // A fresh buffer is guarded too, so that nothing raised while this record is
  // written can interleave with it.
  buf->busy = 1;
  if (reinterpret_cast<uintptr_t>(buf->write_pos) > reinterpret_cast<uintptr_t>(buf->wrap_limit)) {
    buf->wrap_mark = buf->write_pos;
    buf->write_pos = buf->area_start;
  }
  out.pos = reinterpret_cast<unsigned char *>(buf->write_pos);
  uint64_t now = oskel_timestamp_hook();
  uint32_t high = static_cast<uint32_t>(now >> 32);
  if (high != buf->time_high) {
    out.word(buf->time_high);
    out.word(kTypeTimeHigh);
    buf->time_high = high;
  }
  out.word(static_cast<uint32_t>(now));
  return buf;
}

// Closes a record: its type word, the new write position, the busy flag.
void oskel_event_end(OSKEL_ThreadBuffer *buf, WordWriter &out, uint32_t type) {
  out.word(type);
  buf->write_pos = reinterpret_cast<uint32_t *>(out.pos);
  buf->busy = 0;
}

// ---- 3. Record encoding -----------------------------------------------------
uint32_t loadWord(const void *data) {
  uint32_t w = 0;
  if (data) std::memcpy(&w, data, sizeof w);
  return w;
}

uint64_t loadDoubleWord(const void *data) {
  uint64_t w = 0;
  if (data) std::memcpy(&w, data, sizeof w);
  return w;
}

// A NULL name is recorded as an empty one.
size_t nameLength(const char *name) { return name ? strnlen(name, kMaxName) : 0; }

int oskel_encode_event(const char *name, const void *data, uint32_t type, uint32_t value) {
  WordWriter out;
  if (type == kTypeMarkerSet || type == kTypeMarkerClear) {
    OSKEL_ThreadBuffer *buf = oskel_event_begin(out);
    if (!buf) return 0;
    out.word(loadWord(data));
    oskel_event_end(buf, out, type);
    return 0;
  }
  const char *n = name ? name : "";
  size_t nlen = nameLength(name);
  if (type >= kTypeValue32 && type <= kTypeDoubleAlt) {
    OSKEL_ThreadBuffer *buf = oskel_event_begin(out);
    if (!buf) return 0;
    uint32_t name_bytes = out.chars(n, nlen);
    if (type <= kTypeFloatAlt) {
      out.word(loadWord(data));
    } else {
      uint64_t v = loadDoubleWord(data);
      out.word(static_cast<uint32_t>(v));
      out.word(static_cast<uint32_t>(v >> 32));
    }
    out.word(name_bytes);
    oskel_event_end(buf, out, type);
    return 0;
  }
  auto *text = static_cast<const char *>(data);
  size_t tlen = text ? strnlen(text, kMaxText) : 0;
  OSKEL_ThreadBuffer *buf = oskel_event_begin(out);
  if (!buf) return 0;
  uint32_t name_bytes = out.chars(n, nlen);
  uint32_t text_bytes = text ? out.chars(text, tlen) : 0;
  out.word(text_bytes * 65536u + name_bytes);
  if (type == kTypeScopeEnter || type == kTypeScopeLeave) out.word(value);
  oskel_event_end(buf, out, type);
  return 0;
}

int oskel_emit_event(const char *name, const void *data, uint32_t type, uint32_t value) {
  if (g_writer) {
    ErrnoKeeper keep;
    return g_writer(name, data, static_cast<int>(type), value);
  }
  return oskel_encode_event(name, data, type, value);
}

// ---- 4. Formatted texts -------------------------------------------------------
// Short texts are formatted on the stack; longer ones in a block from the
// host, or cut to 127 characters when the host gives none.
void oskel_emit_formatted(const char *name, uint32_t type, const char *format, va_list args,
                          uint32_t value) {
  if (!format) {
    oskel_emit_event(name, "(null)", type, value);
    return;
  }
  if (std::strcmp(format, "%s") == 0) {
    va_list ap;
    va_copy(ap, args);
    const char *text = va_arg(ap, const char *);
    va_end(ap);
    oskel_emit_event(name, text, type, value);
    return;
  }
  ErrnoKeeper keep;
  char small[kStackText];
  va_list ap;
  va_copy(ap, args);
  int len = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  small[sizeof small - 1] = '\0';
  if (len < 0) len = kFormatLimit;
  if (static_cast<size_t>(len) < sizeof small) {
    oskel_emit_event(name, small, type, value);
    return;
  }
  if (len > kFormatLimit) len = kFormatLimit;
  size_t size = static_cast<size_t>(len) + 1;
  char *block = g_allocate ? static_cast<char *>(g_allocate(size, 1)) : nullptr;
  if (!block) {
    oskel_emit_event(name, small, type, value);
    return;
  }
  va_copy(ap, args);
  std::vsnprintf(block, size, format, ap);
  va_end(ap);
  block[len] = '\0';
  oskel_emit_event(name, block, type, value);
  if (g_release) g_release(block);
}

}  // namespace

// ---- 5. Public events -----------------------------------------------------------
void oskel_log_string(const char *name, const char *text) { oskel_emit_event(name, text, kTypeString, 0); }

void oskel_log_string_f(const char *name, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  oskel_emit_formatted(name, kTypeString, format, ap, 0);
  va_end(ap);
}

void OSKEL_LogString(const char *name, const char *text) { oskel_log_string(name, text); }
void OSKEL_LogStringAlt(const char *name, const char *text) { oskel_emit_event(name, text, kTypeStringAlt, 0); }

void OSKEL_LogStringF(const char *name, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  oskel_emit_formatted(name, kTypeString, format, ap, 0);
  va_end(ap);
}

void OSKEL_LogStringAltF(const char *name, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  oskel_emit_formatted(name, kTypeStringAlt, format, ap, 0);
  va_end(ap);
}

void OSKEL_LogStringV(const char *name, const char *format, va_list args) {
  oskel_emit_formatted(name, kTypeString, format, args, 0);
}

void OSKEL_LogStringAltV(const char *name, const char *format, va_list args) {
  oskel_emit_formatted(name, kTypeStringAlt, format, args, 0);
}

void OSKEL_LogValue32(const char *name, int32_t value) { oskel_emit_event(name, &value, kTypeValue32, 0); }
void OSKEL_LogValue32Alt(const char *name, int32_t value) { oskel_emit_event(name, &value, kTypeValue32Alt, 0); }
void OSKEL_LogWord32(const char *name, uint32_t value) { oskel_emit_event(name, &value, kTypeWord32, 0); }
void OSKEL_LogWord32Alt(const char *name, uint32_t value) { oskel_emit_event(name, &value, kTypeWord32Alt, 0); }
void OSKEL_LogFloat(const char *name, float value) { oskel_emit_event(name, &value, kTypeFloat, 0); }
void OSKEL_LogFloatAlt(const char *name, float value) { oskel_emit_event(name, &value, kTypeFloatAlt, 0); }
void OSKEL_LogValue64(const char *name, int64_t value) { oskel_emit_event(name, &value, kTypeValue64, 0); }
void OSKEL_LogValue64Alt(const char *name, int64_t value) { oskel_emit_event(name, &value, kTypeValue64Alt, 0); }
void OSKEL_LogWord64(const char *name, uint64_t value) { oskel_emit_event(name, &value, kTypeWord64, 0); }
void OSKEL_LogWord64Alt(const char *name, uint64_t value) { oskel_emit_event(name, &value, kTypeWord64Alt, 0); }
void OSKEL_LogDouble(const char *name, double value) { oskel_emit_event(name, &value, kTypeDouble, 0); }
void OSKEL_LogDoubleAlt(const char *name, double value) { oskel_emit_event(name, &value, kTypeDoubleAlt, 0); }

void OSKEL_LogMarker(uint32_t value, int flag) {
  oskel_emit_event(nullptr, &value, flag ? kTypeMarkerSet : kTypeMarkerClear, 0);
}

// ---- 6. Scopes --------------------------------------------------------------------
void OSKEL_ScopeBegin(OSKEL_Scope *scope, const char *text) {
  if (!scope) return;
  ++scope->depth;
  oskel_emit_event(scope->name, text, kTypeScopeEnter, scope->depth);
}

void OSKEL_ScopeBeginV(OSKEL_Scope *scope, const char *format, va_list args) {
  if (!scope) return;
  ++scope->depth;
  oskel_emit_formatted(scope->name, kTypeScopeEnter, format, args, scope->depth);
}

void OSKEL_ScopeBeginF(OSKEL_Scope *scope, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  OSKEL_ScopeBeginV(scope, format, ap);
  va_end(ap);
}

void OSKEL_ScopeEndText(OSKEL_Scope *scope, const char *text) {
  if (!scope || scope->depth == 0) return;
  oskel_emit_event(scope->name, text, kTypeScopeLeave, scope->depth);
  --scope->depth;
}

void OSKEL_ScopeEnd(OSKEL_Scope *scope) { OSKEL_ScopeEndText(scope, nullptr); }

void OSKEL_ScopeEndV(OSKEL_Scope *scope, const char *format, va_list args) {
  if (!scope || scope->depth == 0) return;
  oskel_emit_formatted(scope->name, kTypeScopeLeave, format, args, scope->depth);
  --scope->depth;
}

void OSKEL_ScopeEndF(OSKEL_Scope *scope, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  OSKEL_ScopeEndV(scope, format, ap);
  va_end(ap);
}

OSKEL_Scope *OSKEL_ScopeCreate(const char *name) {
  if (!g_allocate || !name) return nullptr;
  auto *scope = static_cast<OSKEL_Scope *>(g_allocate(1, sizeof(OSKEL_Scope)));
  if (!scope) return nullptr;
  size_t len = std::strlen(name);
  auto *copy = static_cast<char *>(g_allocate(len + 1, 1));
  if (!copy) {
    if (g_release) g_release(scope);
    return nullptr;
  }
  std::memcpy(copy, name, len + 1);
  scope->name = copy;
  scope->depth = 0;
  return scope;
}

void OSKEL_ScopeDestroy(OSKEL_Scope *scope) {
  if (!scope || !g_release) return;
  g_release(const_cast<char *>(scope->name));
  g_release(scope);
}

// ---- 7. Buffers and instrumentation --------------------------------------------------
OSKEL_ThreadBuffer *OSKEL_GetThreadBuffer(void) {
  ErrnoKeeper keep;
  OSKEL_ThreadBuffer *buf = bufferFromStorage();
  if (buf) return buf;
  buf = oskel_create_buffer();
  if (buf) buf->busy = 0;
  return buf;
}

void OSKEL_Noop(void) {}

namespace {

void writeFuncRecord(uint64_t low_high, uint32_t type) {
  WordWriter out;
  OSKEL_ThreadBuffer *buf = oskel_event_begin(out);
  if (!buf) return;
  out.word(static_cast<uint32_t>(low_high));
  out.word(static_cast<uint32_t>(low_high >> 32));
  oskel_event_end(buf, out, type);
}

}  // namespace

// Not inlined, so that the return address is the instrumented caller's.
__attribute__((noinline)) void oskel_func_enter(void) {
  auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  *g_flag = 1;
  writeFuncRecord(caller, kTypeFuncEnter);
}

__attribute__((noinline)) void oskel_func_exit(void) {
  auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  *g_flag = 1;
  writeFuncRecord(caller, kTypeFuncExit);
}

void oskel_func_exit_value(uint32_t value) { writeFuncRecord(value, kTypeFuncExit); }
