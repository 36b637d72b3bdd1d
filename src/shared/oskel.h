// Client of the host's logging framework.
//
// The host hands over its callbacks through the exported registration entry
// point. From then on every event is either passed to the host's event writer
// or encoded here into the calling thread's buffer, which the host owns and
// reads. Until the host has registered, every event is dropped. Logging never
// reports failures and never changes errno as seen by the caller.
//
// Record stream: 32-bit little-endian words written forward from the buffer's
// write position; every record ends with its type word, so the host reads it
// backwards. Every record except the time-high record (type 3) begins with the
// low half of the timestamp counter; a time-high record [old high][3] is put in
// front of a record whenever the high half changes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/plat.h"

// ---- Host-side layouts ------------------------------------------------------

// Header of a per-thread buffer, allocated and initialised by the host.
struct OSKEL_ThreadBuffer {
  uint32_t *write_pos;   // next word to write
  uint8_t busy;          // set while a record is being written (stops re-entry)
  uint32_t *area_start;  // first word of the record area; writing restarts here
  uint32_t *wrap_limit;  // a record starting beyond this restarts at area_start
  uint32_t time_high;    // high half of the last timestamp written
  uint32_t *wrap_mark;   // where the data ended before the last restart
};
static_assert(offsetof(OSKEL_ThreadBuffer, write_pos) == 0, "header layout is shared with the host");
static_assert(offsetof(OSKEL_ThreadBuffer, busy) == 8, "header layout is shared with the host");
static_assert(offsetof(OSKEL_ThreadBuffer, area_start) == 16, "header layout is shared with the host");
static_assert(offsetof(OSKEL_ThreadBuffer, wrap_limit) == 24, "header layout is shared with the host");
static_assert(offsetof(OSKEL_ThreadBuffer, time_high) == 32, "header layout is shared with the host");
static_assert(offsetof(OSKEL_ThreadBuffer, wrap_mark) == 40, "header layout is shared with the host");

typedef OSKEL_ThreadBuffer *(*OSKEL_CreateBufferFn)(void);
typedef OSKEL_ThreadBuffer *(*OSKEL_BufferGetterFn)(uint32_t index);
// Fills in the address of the host's thread-storage index and, optionally, a
// getter that reads the buffer of that index (else plain thread storage is read).
typedef void (*OSKEL_StorageQueryFn)(uint32_t **index, OSKEL_BufferGetterFn *getter);
typedef void (*OSKEL_ReleaseFn)(void *block);
typedef void *(*OSKEL_AllocateFn)(size_t count, size_t size);
// Receives every event in place of the local encoding: the text (string and
// scope types), or the address of the value (value and marker types); value is
// the depth of scope records.
typedef int (*OSKEL_EventWriterFn)(const char *name, const void *data, int type, uint32_t value);

// The registration record as a host lays it out. The library reads the record
// by byte offset and never touches offset 48; the event writer at 56 is read
// only for version 3 or more, so an older host's record may end before it.
struct OSKEL_Registration {
  uint8_t version;
  OSKEL_CreateBufferFn create_buffer;
  OSKEL_StorageQueryFn storage_query;
  uint8_t *flag;  // the host's enter/leave flag byte
  OSKEL_ReleaseFn release;
  OSKEL_AllocateFn allocate;
  void *reserved;
  OSKEL_EventWriterFn event_writer;
};
static_assert(offsetof(OSKEL_Registration, create_buffer) == 8, "record layout is shared with the host");
static_assert(offsetof(OSKEL_Registration, storage_query) == 16, "record layout is shared with the host");
static_assert(offsetof(OSKEL_Registration, flag) == 24, "record layout is shared with the host");
static_assert(offsetof(OSKEL_Registration, release) == 32, "record layout is shared with the host");
static_assert(offsetof(OSKEL_Registration, allocate) == 40, "record layout is shared with the host");
static_assert(offsetof(OSKEL_Registration, event_writer) == 56, "record layout is shared with the host");

// A trace scope: enter and leave records carry its name and nesting depth.
struct OSKEL_Scope {
  const char *name;  // owned by the scope when made by OSKEL_ScopeCreate
  uint32_t depth;    // begins minus ends; never goes below 0
};

// The process-wide scope of all protocol traces, named "Stack", depth 0 at load.
extern OSKEL_Scope OSKEL_StackScope;

// ---- Exports ------------------------------------------------------------------
H7F_EXPORT int OSKEL_GetSharedLibraryLoggingVersion(void);  // always 4
// Stores the host's callbacks; every call replaces the earlier ones (the event
// writer only when the record's version is 3 or more).
H7F_EXPORT void OSKEL_SharedLibraryRegistrationCallbackV2(const void *record);

// ---- Events -------------------------------------------------------------------
// Names are cut to 255 characters and texts to 16383; a NULL text is allowed.
// Formatted texts use the platform's printf dialect ("%ld" is 64 bits).
#define OSKEL_PRINTF(f, a) __attribute__((format(printf, f, a)))

void OSKEL_LogString(const char *name, const char *text);     // type 4
void OSKEL_LogStringAlt(const char *name, const char *text);  // type 5
void OSKEL_LogStringF(const char *name, const char *format, ...) OSKEL_PRINTF(2, 3);
void OSKEL_LogStringAltF(const char *name, const char *format, ...) OSKEL_PRINTF(2, 3);
void OSKEL_LogStringV(const char *name, const char *format, va_list args) OSKEL_PRINTF(2, 0);
void OSKEL_LogStringAltV(const char *name, const char *format, va_list args) OSKEL_PRINTF(2, 0);
void oskel_log_string(const char *name, const char *text);  // as OSKEL_LogString
void oskel_log_string_f(const char *name, const char *format, ...) OSKEL_PRINTF(2, 3);

void OSKEL_LogValue32(const char *name, int32_t value);      // type 6
void OSKEL_LogValue32Alt(const char *name, int32_t value);   // type 7
void OSKEL_LogWord32(const char *name, uint32_t value);      // type 8
void OSKEL_LogWord32Alt(const char *name, uint32_t value);   // type 9
void OSKEL_LogFloat(const char *name, float value);          // type 10
void OSKEL_LogFloatAlt(const char *name, float value);       // type 11
void OSKEL_LogValue64(const char *name, int64_t value);      // type 12
void OSKEL_LogValue64Alt(const char *name, int64_t value);   // type 13
void OSKEL_LogWord64(const char *name, uint64_t value);      // type 14
void OSKEL_LogWord64Alt(const char *name, uint64_t value);   // type 15
void OSKEL_LogDouble(const char *name, double value);        // type 16
void OSKEL_LogDoubleAlt(const char *name, double value);     // type 17
void OSKEL_LogMarker(uint32_t value, int flag);              // type 20 when flag, else 21

// ---- Scopes -------------------------------------------------------------------
// Begin: depth + 1, then an enter record (18) with the new depth. End: nothing
// at depth 0, else a leave record (19) with the depth, then depth - 1. A NULL
// scope does nothing.
void OSKEL_ScopeBegin(OSKEL_Scope *scope, const char *text);
void OSKEL_ScopeBeginF(OSKEL_Scope *scope, const char *format, ...) OSKEL_PRINTF(2, 3);
void OSKEL_ScopeBeginV(OSKEL_Scope *scope, const char *format, va_list args) OSKEL_PRINTF(2, 0);
void OSKEL_ScopeEnd(OSKEL_Scope *scope);
void OSKEL_ScopeEndText(OSKEL_Scope *scope, const char *text);
void OSKEL_ScopeEndF(OSKEL_Scope *scope, const char *format, ...) OSKEL_PRINTF(2, 3);
void OSKEL_ScopeEndV(OSKEL_Scope *scope, const char *format, va_list args) OSKEL_PRINTF(2, 0);
// A scope and a copy of its name from the host's allocator; NULL without an
// allocator or when an allocation fails. Release it with OSKEL_ScopeDestroy.
OSKEL_Scope *OSKEL_ScopeCreate(const char *name);
void OSKEL_ScopeDestroy(OSKEL_Scope *scope);

// ---- Buffers and instrumentation ------------------------------------------------
// The calling thread's buffer from thread storage, else a new one from the
// host (its busy flag cleared); NULL when the host gives none.
OSKEL_ThreadBuffer *OSKEL_GetThreadBuffer(void);
void OSKEL_SetBufferCallbacks(OSKEL_CreateBufferFn create_buffer, OSKEL_StorageQueryFn storage_query);
void OSKEL_Noop(void);
// Function entry/exit records with the caller's return address; both set the
// host's flag byte to 1. The value form records the value and leaves the flag.
void oskel_func_enter(void);
void oskel_func_exit(void);
void oskel_func_exit_value(uint32_t value);

// ---- Test seams -----------------------------------------------------------------
// The timestamp source (the processor's counter by default).
extern uint64_t (*oskel_timestamp_hook)(void);
// Puts the client back into its load-time state: nothing registered, thread
// storage unknown, the private flag byte, "Stack" at depth 0, the real counter.
void oskel_reset_for_testing(void);
