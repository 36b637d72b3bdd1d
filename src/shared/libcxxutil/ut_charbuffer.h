// Growable, always NUL-terminated character buffer with a movable start.
#pragma once

#include "shared/libcxxutil/ut_string.h"

// UTCharBuffer: four pointers into one block from the allocation hooks.
//
// Ownership: the buffer owns its block and frees it (free hook) when it is
// destroyed; detach hands the block to the caller instead.
//
// Pointers: base, start, end and text() stay valid until the buffer grows
// (any append, terminate, reserve, grow), is assigned, detached or
// destroyed. clear and erase keep the block but change what it holds.
//
// Every byte from end to limit is zero, so appends need not terminate. The
// live text [start, end) may hold NULs (terminate keeps NUL-separated tokens
// in one block): its length is end - start, never strlen.
class UTCharBuffer {
 public:
  UTCharBuffer();                               // capacity 8
  explicit UTCharBuffer(int capacity);          // 1 when 0 or negative
  UTCharBuffer(const char *text);               // NULL as empty
  UTCharBuffer(const char *text, int n);        // at most n characters
  UTCharBuffer(const UTString &text);
  UTCharBuffer(const UTCharBuffer &other);      // the other's live text
  ~UTCharBuffer();
  UTCharBuffer &operator=(const UTCharBuffer &other) { assign(other); return *this; }

  void assign(const UTCharBuffer &other);
  void assign(const char *text);
  // Hands the block (live text moved to its start) to the caller, who frees
  // it through the free hook. With deleteSelf the buffer is deleted too (it
  // must then have been made with new); otherwise it may only be destroyed.
  char *detach(bool deleteSelf);
  void clear();

  // ---- Growing --------------------------------------------------------------
  void grow(int n);     // capacity = 2 x capacity + n
  void reserve(int n);  // grows when the capacity is below n + 1

  // ---- Appending ------------------------------------------------------------
  void append(char c);
  void terminate();  // a NUL that stays part of the content
  void append(const char *text, int length);
  void append(const char *text);
  void append(const UTString &text);
  void appendQuoted(const char *text);
  void appendQuoted(const char *text, int length);
  void appendQuotedIfNeeded(const char *text);
  void appendQuotedIfNeeded(const char *text, int length);

  // ---- Consuming and trimming -------------------------------------------------
  char peek() const { return *start; }
  char lastChar() const { return end > start ? end[-1] : '\0'; }
  void advance() {
    if (start < end) ++start;
  }
  void skip(int n);
  void skipBlanks();
  void trimTrailing();
  void dropLast();
  void erase(int pos, int count);

  // ---- Queries (relative to start) ---------------------------------------------
  const char *text() const { return start; }
  int length() const { return static_cast<int>(end - start); }
  int capacity() const { return static_cast<int>(limit - base); }
  int find(char c, int from = 0) const;
  int find(const char *text) const;
  UTCharBuffer substr(int pos, int count) const;
  // Copies at most count (all when -1) characters from start + pos; adds no
  // NUL; returns the number copied.
  int copyOut(char *buffer, int count, int pos = 0) const;

  char *base;   // start of the block (NULL only after detach)
  char *limit;  // one past the block's last byte
  char *start;  // first live character
  char *end;    // the NUL that ends the live text; appends write here

 private:
  void initCopy(const char *text, int64_t length);
  void resizeTo(int64_t size);
  // Makes room for n more characters plus the NUL; a source inside the
  // block is rebased across the move.
  void ensureRoom(int64_t n, const char **source);
};
