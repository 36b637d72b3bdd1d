// Growable byte store with a read and a write cursor: aligned little-endian
// words, counted strings, arrays with width conversion, positioned access and
// a small text side for pipe readers. The storage of every STP message.
#pragma once

#include <cstdint>

// Wire words are little-endian, as is every host this builds for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ByteBuffer stores host words as wire words");
inline uint32_t wireToHost32(uint32_t v) { return v; }

// ByteBuffer: one block from the allocation hooks, owned by the buffer and
// freed (free hook) when it is destroyed.
//
// Pointers: getStart, getReadPtr, getWritePtr and the results of
// getStringRef / getStringRefAt stay valid until the buffer grows (a writer
// that needs room, setWriteOffset past the capacity, expandLF), is compacted
// or is destroyed.
//
// Cursors are offsets from the start; 0 <= write <= capacity and
// 0 <= read <= capacity. Readers stop at the write cursor: nothing past it is
// ever read, and a short read gives what the rules below give, never an error.
// Alignment counts from the start of the storage. Storage from the hooks or
// added by growth is zero, and aligned writers skip their gaps without writing
// them, so in a buffer that is only appended to the gaps read as zero.
// Offsets, counts and sizes are signed 32-bit: a buffer holds at most
// 2^31 - 1 bytes, and growing past that ends the process as memory
// exhaustion does.
class ByteBuffer {
 public:
  explicit ByteBuffer(int capacity = 0);   // max(capacity, 0) zero bytes
  ByteBuffer(const void *bytes, int n);    // a copy of n bytes, all written
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer &) = delete;
  ByteBuffer &operator=(const ByteBuffer &) = delete;

  // Every field zero, the storage forgotten, not freed: the initialisation
  // of a buffer whose storage was handed elsewhere or never existed.
  void clear();

  // ---- Storage and cursors ---------------------------------------------------
  // Capacity := k + 14 when empty, else 2 x capacity + k; new bytes zero.
  // Returns the write pointer.
  uint8_t *grow(int k);
  int setReadOffset(int n);   // past the capacity: to the write cursor; previous offset
  int setWriteOffset(int n);  // grows when n exceeds the capacity; previous offset
  int skip(int n);            // read += n within [0, write]; previous offset
  void setLimit(int n);       // write := min(read + n, capacity)
  void setReadFromEnd(int n); // read := max(0, write - n)
  // Moves the bytes from the read cursor to the end of the storage down to
  // the start; the vacated tail is zeroed. Read 0, write -= old read.
  void compact();

  uint8_t *getStart() const { return start_; }
  uint8_t *getReadPtr() const { return start_ + read_; }
  uint8_t *getWritePtr() const { return start_ + write_; }
  int getReadOffset() const { return read_; }
  int getWriteOffset() const { return write_; }
  int getCapacity() const { return capacity_; }
  int getRemaining() const { return write_ > read_ ? write_ - read_ : 0; }  // bytes left to read
  bool getLowWordFirst() const { return lowWordFirst_; }
  void setLowWordFirst(bool on) { lowWordFirst_ = on; }
  bool getPendingCR() const { return pendingCR_; }

  // ---- Writers at the write cursor ---------------------------------------------
  void putU8(uint8_t v);
  void putU16(uint16_t v);   // even offset
  void putU32(uint32_t v);   // offset divisible by 4
  void putU64(uint64_t v);   // two putU32 in word order
  void putFloat(float v);
  void putDouble(double v);
  void putText(const char *text);  // the characters only; NULL writes nothing
  void putBytes(const void *bytes, int n);  // n bytes as they are: no width, no alignment
  // u32 count (length + 1; 0 for NULL), then the characters and the NUL.
  void putString(const char *text);
  // With lowWordFirst a one-byte width first; elements aligned to their
  // width (8 as 4); widths other than 1, 2, 4, 8 write count x width zeros.
  void putArray(const void *source, int count, int width);
  void putCountedArray(const void *source, int count, int width);

  // ---- Readers at the read cursor ----------------------------------------------
  uint8_t getU8();
  uint16_t getU16();
  uint32_t getU32();
  uint64_t getU64();
  float getFloat();
  double getDouble();
  // New NUL-terminated copy (calloc hook; the caller frees), or NULL for a
  // count of 0 or a count beyond the written data (cursor to the write cursor).
  char *getString();
  // The same rules; a pointer to the counted bytes inside the buffer and
  // their count (the NUL included when the writer wrote one).
  const char *getStringRef(int *length = nullptr);
  // count elements of width into destination, converted from the stored
  // width; elements the data lacks are zero.
  void getArray(void *destination, int count, int width);
  // u32 count into *count, then a new array (calloc hook; the caller frees)
  // of that many elements; NULL for 0. A count the remaining data cannot
  // hold gives NULL, *count 0 and the cursor at the write cursor.
  void *getCountedArray(int *count, int width);

  // ---- Positioned access (offset held by the caller, advanced) -----------------
  // Writers leave the write cursor where it was.
  void putU32At(int *offset, uint32_t v);
  void putU64At(int *offset, uint64_t v);
  void putArrayAt(int *offset, const void *source, int count, int width);
  // Readers behave as their cursor twins, with *offset as the read cursor.
  uint8_t getU8At(int *offset);
  uint16_t getU16At(int *offset);
  uint32_t getU32At(int *offset);
  uint64_t getU64At(int *offset);
  float getFloatAt(int *offset);
  double getDoubleAt(int *offset);
  char *getStringAt(int *offset);
  const char *getStringRefAt(int *offset, int *length = nullptr);
  void getArrayAt(int *offset, void *destination, int count, int width);
  void *getCountedArrayAt(int *offset, int *count, int width);

  // ---- Text side -----------------------------------------------------------------
  // Appends n bytes, then convertCRLF over them; the new write offset.
  int appendText(const void *bytes, int n);
  // CR LF to LF in place from offset s to the write cursor. A CR at the end
  // is kept (pendingCR) until the next call shows what follows it.
  int convertCRLF(int s);
  int expandLF(int s);  // LF to CR LF from offset s; the new write offset
  // The next line without its LF (a CR before it stays), as a new text;
  // the rest without LF only when lastLine; NULL when nothing is left.
  char *getLine(bool lastLine);

  // Element conversion between stored width s and wanted width w (zero
  // extension when widening, low-order bytes when narrowing; 8-byte elements
  // are two words in word order).
  static void convertElements(void *destination, int w, const void *source, int s, int count,
                              bool lowWordFirst);

 private:
  // grow(bytes) when fewer remain before the end; `overwritten` bytes at the
  // write cursor are filled by the caller at once and need no zeroing.
  void reserve(int64_t bytes, int64_t overwritten = 0);
  void expand(int k, int64_t overwritten);
  void alignWrite(int width);
  bool alignRead(int width);    // false when the aligned position passes the write cursor
  void putRaw(const void *bytes, int n);
  template <typename Fn>
  auto readAt(int *offset, Fn fn) -> decltype(fn());

  uint8_t *start_ = nullptr;  // the storage; NULL until some is allocated
  int read_ = 0;              // next byte to read
  int write_ = 0;             // end of the written data
  int capacity_ = 0;          // bytes of storage
  bool lowWordFirst_ = false; // 64-bit values low word first; arrays carry their width
  bool pendingCR_ = false;    // convertCRLF left a CR at the end of the data
};
