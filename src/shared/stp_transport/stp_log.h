// Message trace logs. A protocol end composes one record per send or receive
// ("SEND: name: field:value, ..."); when the record ends the log hands it to
// the host's logging framework as a string event named after the originating
// end, then to its own output. STPLog itself has no output.
//
// Ownership: a log is borrowed by the ends that trace into it and must
// outlive them; the text buffer belongs to the log. One record at a time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "shared/libcxxutil/ut_string.h"

class STPSpecClass;

class STPLog {
 public:
  STPLog();
  virtual ~STPLog();
  STPLog(const STPLog &) = delete;
  STPLog &operator=(const STPLog &) = delete;

  // Writes the record prefix (nothing here).
  virtual void beginRecord(STPSpecClass *originator);
  // Outputs one finished record, which ends in exactly one newline.
  virtual void write(const char *text);

  // Composing. Without growable, what does not fit the 16384-byte buffer
  // (16383 characters) is cut off silently.
  void append(const char *text);  // NULL appends nothing
  void appendBytes(const void *data, int n);
  // Formatted through the system's formatter (its dialect: %ld is 32 bits).
  void printf(const char *format, ...);
  void vprintf(const char *format, va_list args);
  void appendHex32(uint32_t value, bool comma);  // "0x..." and ", " when comma
  void appendHex64(uint64_t value, bool comma);
  void setGrowable(bool on) { _growable = on; }
  bool isGrowable() const { return _growable; }

  // kind: 1 for send traces, 0 for receive traces (informational).
  void logStart(STPSpecClass *originator, int kind);
  void logEnd(STPSpecClass *originator, int kind);

  const char *getText() const { return _text; }
  uint32_t getLength() const { return _length; }
  uint32_t getCapacity() const { return _capacity; }

  static constexpr uint32_t kInitialCapacity = 0x4000;
  static constexpr uint32_t kShrinkAbove = 0x10000;

 private:
  bool makeRoom(uint64_t length);  // growable: room for length characters and the NUL
  const char *originatorName(STPSpecClass *originator);

  bool _growable;                    // grow instead of cutting records off
  char *_text;                       // the record being composed, NUL-terminated
  uint32_t _capacity;                // bytes of _text
  uint32_t _length;                  // characters in the record so far
  STPSpecClass *_cachedOriginator;   // originator of the last finished record
  UTString _cachedOriginatorName;    // its display name
};

// Writes each record to a file (no flush); closes it when owned.
class STPFileLog : public STPLog {
 public:
  STPFileLog(FILE *file, bool owns);
  ~STPFileLog() override;
  void write(const char *text) override;

 protected:
  FILE *_file;  // NULL: writes nothing
  bool _owns;   // close the file with the log
};

// The same with the local time of day ("hh:mm:ss.uuuuuu: ") in front of each record.
class TimestampedSTPFileLog : public STPFileLog {
 public:
  TimestampedSTPFileLog(FILE *file, bool owns);
  ~TimestampedSTPFileLog() override;
  void beginRecord(STPSpecClass *originator) override;
};

// Timestamped records on standard error, flushed after each.
class TimestampedSTPStdErrLog : public STPLog {
 public:
  TimestampedSTPStdErrLog();
  ~TimestampedSTPStdErrLog() override;
  void beginRecord(STPSpecClass *originator) override;
  void write(const char *text) override;
};

// The local time of day without suffix as a new text; the caller frees it.
char *newLogTimeText();
