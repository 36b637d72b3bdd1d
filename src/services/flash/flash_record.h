// Error records inside the driver routines.
//
// Every flat API call that takes a record overwrites it with its own
// outcome, so a routine checks the record after each such call and stops at
// the first error; otherwise a later call that succeeds would wipe the error
// out and the routine would go on after a failed download, register write
// or run.
//
// A request without error information (einfo_set 0) still must not run
// stale code or store half-read data: the routine then works with a record
// of its own (FlashWorkRecord), stops on the same errors and reports
// nothing.
#pragma once

#include <cstdint>

#include "services/flash/flash_api.h"

inline bool flash_failed(const flash_einfo *e) { return e && e->id != FLASH_EINFO_NONE; }

// Sets {id, text}; the text is cut to the record's 255 characters. NULL
// records are left alone.
void flash_set_error(flash_einfo *e, int32_t id, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The record a routine works with: the caller's, or a local one when the
// caller wants no report.
class FlashWorkRecord {
 public:
  explicit FlashWorkRecord(flash_einfo *caller) : _local{}, _e(caller ? caller : &_local) {}
  FlashWorkRecord(const FlashWorkRecord &) = delete;
  FlashWorkRecord &operator=(const FlashWorkRecord &) = delete;
  flash_einfo *get() { return _e; }
  bool failed() const { return flash_failed(_e); }

 private:
  flash_einfo _local;  // used when the caller passed no record
  flash_einfo *_e;     // the record in use
};
