/*
 * Composes one trace record at a time in a heap buffer and passes it on when it ends. logStart
 * empties the buffer and lets the subclass add a prefix through beginRecord, the append and print
 * methods extend the text, and logEnd sends it to the host's log and to write, then resets the
 * buffer. Between calls _length stays below _capacity, which leaves a byte for the terminator.
 */
#include "shared/stp_transport/stp_log.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/indgen.h"
#include "shared/oskel.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_hex.h"
#include "shared/stp_transport/stp_specclass.h"

STPLog::STPLog()
    : _growable(false),
      _text(static_cast<char *>(gen_calloc_hook(kInitialCapacity, 1))),
      _capacity(kInitialCapacity),
      _length(0),
      _cachedOriginator(nullptr) {}

STPLog::~STPLog() { gen_free_hook(_text); }

void STPLog::beginRecord(STPSpecClass *) {}

void STPLog::write(const char *) {}

// Doubles until the text and its NUL fit: a length of 20000 takes 16384 to 32768. On false the
// buffer is unchanged, and the caller decides what to drop.
bool STPLog::makeRoom(uint64_t length) {
  if (length + 1 <= _capacity) return true;
  if (!_growable) return false;
  uint64_t capacity = _capacity;
  while (capacity - 1 < length) capacity *= 2;
  // Capacities are 16384 times a power of two, so the largest that passes is 0x40000000.
  if (capacity > INT32_MAX) return false;
  _text = static_cast<char *>(gen_realloc_hook(_text, static_cast<int64_t>(capacity)));
  _capacity = static_cast<uint32_t>(capacity);
  return true;
}

void STPLog::appendBytes(const void *data, int n) {
  if (!data || n <= 0) return;
  uint64_t want = static_cast<uint64_t>(n);
  // With 16380 characters in a fixed buffer of 16384, an append of 10 keeps 3 and leaves the last
  // byte for the NUL.
  if (!makeRoom(_length + want)) want = _capacity - 1 - _length;  // cut off what does not fit
  std::memcpy(_text + _length, data, want);
  _length += static_cast<uint32_t>(want);
  _text[_length] = '\0';
}

void STPLog::append(const char *text) {
  if (text) appendBytes(text, static_cast<int>(std::strlen(text)));
}

void STPLog::vprintf(const char *format, va_list args) {
  va_list again;
  // The first formatting pass uses up args; a second pass after growing needs its own copy.
  va_copy(again, args);
  size_t room = _capacity - _length;
  int needed = gen_vsnprintf(_text + _length, room, format, args);
  if (needed < 0) {
    // A failed format may have left partial output, so the record is ended again where it stood.
    _text[_length] = '\0';
  } else if (static_cast<size_t>(needed) < room) {
    // The result excludes the NUL, hence the strict comparison: with room 10, 9 characters fit and
    // 10 do not.
    _length += static_cast<uint32_t>(needed);
  } else if (_growable && makeRoom(static_cast<uint64_t>(_length) + needed)) {
    // makeRoom may have moved the buffer, so address and room are worked out again.
    int again_needed = gen_vsnprintf(_text + _length, _capacity - _length, format, again);
    if (again_needed >= 0 && static_cast<uint64_t>(again_needed) < _capacity - _length)
      _length += static_cast<uint32_t>(again_needed);
    else
      _text[_length] = '\0';
  } else if (!_growable) {
    _length = _capacity - 1;  // the formatter kept what fits
  } else {
    // A growable log that can't grow further drops this piece whole, whereas appendBytes keeps the
    // part that fits.
    _text[_length] = '\0';
  }
  va_end(again);
}

void STPLog::printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void STPLog::appendHex32(uint32_t value, bool comma) { appendHex64(value, comma); }

void STPLog::appendHex64(uint64_t value, bool comma) {
  // The longest text is 20 characters: "0x", 16 digits and ", ". It is filled from the end
  // backwards, so the comma part goes in first; 255 with comma gives "0xff, ".
  char text[24];
  char *end = text + sizeof text, *p = end;
  if (comma) {
    *--p = ' ';
    *--p = ',';
  }
  p = stpHexDigits(value, p);
  *--p = 'x';
  *--p = '0';
  appendBytes(p, static_cast<int>(end - p));
}

// The result for a real originator points into the cached copy and holds until a call with another
// originator or name replaces it. A missing name reads as empty.
const char *STPLog::originatorName(STPSpecClass *originator) {
  if (!originator) return "NULL originator";
  const char *name = originator->getDisplayName();
  // Copied again when the originator or its name (renamed on attachment) changed.
  if (originator != _cachedOriginator || std::strcmp(_cachedOriginatorName.c_str() ? _cachedOriginatorName.c_str() : "",
                                                     name ? name : "") != 0) {
    _cachedOriginator = originator;
    _cachedOriginatorName = name;
  }
  return _cachedOriginatorName.c_str() ? _cachedOriginatorName.c_str() : "";
}

void STPLog::logStart(STPSpecClass *originator, int) {
  if (_length > 0) {
    static const char kComplaint[] = "logStart called but still have log data";
    OSKEL_LogString(originator ? originator->getDisplayName() : "NULL originator", kComplaint);
    OSKEL_LogString("STPLogError", kComplaint);
    // Leftover text is dropped before beginRecord runs, or the new prefix would land behind it.
    _length = 0;
    _text[0] = '\0';
  }
  beginRecord(originator);
}

void STPLog::logEnd(STPSpecClass *originator, int) {
  _text[_length] = '\0';
  bool newline = _length > 0 && _text[_length - 1] == '\n';
  // The event carries the record without its line end.
  if (newline) _text[_length - 1] = '\0';
  oskel_log_string(originatorName(originator), _text);
  if (newline) {
    _text[_length - 1] = '\n';
    write(_text);
  } else if (_length + 2 <= _capacity || makeRoom(_length + 1)) {
    // Needs two free bytes, for the newline and the NUL. In a fixed buffer of 16384 a record of
    // 16382 characters still fits; one of 16383 takes the copy below.
    _text[_length++] = '\n';
    _text[_length] = '\0';
    write(_text);
  } else {
    // A record that fills the buffer: its line end goes with a copy.
    char *copy = static_cast<char *>(gen_calloc_hook(static_cast<uint64_t>(_length) + 2, 1));
    std::memcpy(copy, _text, _length);
    copy[_length] = '\n';
    write(copy);
    gen_free_hook(copy);
  }
  if (_growable && _capacity > kShrinkAbove) {
    // The contents are no longer needed, and the reset below must come after this, as the buffer
    // may move.
    _text = static_cast<char *>(gen_realloc_hook(_text, kInitialCapacity));
    _capacity = kInitialCapacity;
  }
  _length = 0;
  _text[0] = '\0';
}

// ---- Outputs -----------------------------------------------------------------

STPFileLog::STPFileLog(FILE *file, bool owns) : _file(file), _owns(owns) {}

STPFileLog::~STPFileLog() {
  if (_owns && _file) std::fclose(_file);
}

void STPFileLog::write(const char *text) {
  if (_file) std::fputs(text, _file);
}

namespace {
// The time of day and ": " into one of the classes' buffers, appended to log.
void appendTimeOfDay(STPLog *log, char *buffer, size_t size) {
  ut_format_time_of_day(buffer, size, ": ");
  log->append(buffer);
}
// Static, so shared by all logs of a class; the text is copied into the record at once and not
// needed afterwards.
char gFileLogTime[1024];
char gStdErrLogTime[1024];
}  // namespace

TimestampedSTPFileLog::TimestampedSTPFileLog(FILE *file, bool owns) : STPFileLog(file, owns) {}

TimestampedSTPFileLog::~TimestampedSTPFileLog() = default;

void TimestampedSTPFileLog::beginRecord(STPSpecClass *) {
  // The prefix is ordinary record text: it counts towards the capacity and also appears in the
  // host's event.
  appendTimeOfDay(this, gFileLogTime, sizeof gFileLogTime);
}

TimestampedSTPStdErrLog::TimestampedSTPStdErrLog() = default;

TimestampedSTPStdErrLog::~TimestampedSTPStdErrLog() = default;

void TimestampedSTPStdErrLog::beginRecord(STPSpecClass *) {
  appendTimeOfDay(this, gStdErrLogTime, sizeof gStdErrLogTime);
}

void TimestampedSTPStdErrLog::write(const char *text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

char *newLogTimeText() { return ut_new_time_of_day(); }
