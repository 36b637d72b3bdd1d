// Reference-counted, copy-on-write string of the class library.
#pragma once

#include <cstdarg>
#include <cstdint>

// UTString: one pointer to NUL-terminated 8-bit characters; the header of the
// shared representation sits right before them, its last word (int64 at
// text - 8) being the count word = 32 x references + header size (8 plain,
// 24 builder: end pointer, limit pointer, count word).
//
// Ownership: the representation belongs jointly to every UTString sharing it
// and is freed (free hook) by the last release. The two static values (null
// and empty) hold a reference of the library's own and are never freed.
//
// Pointers: c_str() and the implicit const char* stay valid until this string
// is changed (any assignment, append, edit, resetPlain) or destroyed; strings
// that shared the text keep their own pointer valid. A pointer handed back by
// appendSpace or resetPlain may be written only until the next change.
//
// Never pass a UTString through "..." (printf-style calls): pass c_str().
class UTString {
 public:
  UTString();
  UTString(const char *text);
  UTString(const char *text, int length);
  UTString(const UTString &other) : _text(other._text) { countWord(_text) += 32; }
  UTString(UTString &&other) noexcept;
  ~UTString() { release(_text); }

  UTString &operator=(const UTString &other);
  UTString &operator=(UTString &&other) noexcept;
  UTString &operator=(const char *text);
  void assign(const char *text, int length);
  // NULL parts count as empty; all parts NULL gives null.
  void assignConcat(const char *a, const char *b);
  void assignConcat(const char *a, const char *b, const char *c);
  void assignQuoted(const char *text, int length);
  void assignQuoted(const char *text);  // NULL leaves the string unchanged
  void setNull();
  void swap(UTString &other) noexcept;

  // ---- Appending (the appended text may come from this string) ----------
  void append(const char *text, int length);
  void append(const char *text);
  void append(const UTString &other);
  void append(char c) {
    // The common case inline: a builder of its own with room left.
    char **header = reinterpret_cast<char **>(_text);
    if (c != '\0' && countWord(_text) == 56 && header[-2] - header[-3] > 1) {
      char *&end = header[-3];
      *end++ = c;
      *end = '\0';
      return;
    }
    appendCharMoving(c);
  }
  void appendQuoted(const char *text, int length);
  void appendQuoted(const char *text);
  void appendQuotedIfNeeded(const char *text, int length);
  void appendQuotedIfNeeded(const char *text);
  // The system's own format dialect ('l' is 32 bits, "%I64d"...), so the
  // compiler's printf checking does not apply.
  void appendf(const char *format, ...);
  void appendvf(const char *format, va_list args);
  // The formatted text replaces the value (null when it is empty).
  void sprintf(const char *format, ...);
  void vsprintf(const char *format, va_list args);
  // Grows the text by n characters and returns where they are to be written;
  // the terminating NUL is already in place after them.
  char *appendSpace(int n);
  UTString &operator+=(const char *text) { append(text); return *this; }
  UTString &operator+=(const UTString &other) { append(other); return *this; }
  UTString &operator+=(char c) { append(c); return *this; }

  // ---- In-place editing (each makes the string a builder of its own) ----
  void makeUnique();
  void setCharAt(int pos, char c);
  char replaceCharAt(int pos, char c);
  void erase(int pos, int count = -1);
  void replace(int pos, int count, const char *text);
  // A new zero-filled plain value with room for n characters, to be filled
  // by the caller through the returned pointer.
  char *resetPlain(int n);

  // ---- Queries ------------------------------------------------------------
  const char *c_str() const { return _text; }
  operator const char *() const { return _text; }
  int length() const;
  bool isNull() const;
  bool isEmpty() const { return _text[0] == '\0'; }
  int find(char c, int pos = 0) const;
  int find(const char *text, int pos = 0) const;
  int rfind(const char *text, int end = -1) const;
  UTString substr(int pos, int count = -1) const;
  // Copies from pos the rest with its NUL, or at most count bytes (then
  // without an added NUL) when count is not -1; the number of bytes copied.
  int copyOut(char *buffer, int count, int pos = 0) const;
  UTString wordWrap(int width, const char *prefix, const char *indent, int *breaks) const;
  void wordWrapInPlace(int width, const char *prefix, const char *indent, int *breaks);
  int hash(int n) const { return hash(_text, n); }

  // Signed first byte, then strcmp of the rest; NULL counts as empty.
  static int compare(const char *a, const char *b);
  static int compare(const UTString &a, const UTString &b) { return compare(a._text, b._text); }
  static int compare(const UTString &a, const char *b) { return compare(a._text, b); }
  // ELF hash of the bytes, mod n (n > 0); 0 for the empty text.
  static int hash(const char *text, int n);
  // A space, double quote or single quote within length bytes (before a NUL).
  static bool needsQuoting(const char *text, int length);
  static bool needsQuoting(const char *text);
  // Length of the quoted form of at most length bytes (stopping at a NUL).
  static int quotedLength(const char *text, int length);
  // Writes the quoted form; returns the number of bytes written.
  static int writeQuoted(char *out, const char *text, int length);

  // ---- Representation facts (for the list classes and tests) -------------
  int64_t countWord() const { return countWord(_text); }
  bool isBuilder() const { return (countWord(_text) & 31) == 24; }
  bool sharesWith(const UTString &other) const { return _text == other._text; }

 private:
  static int64_t &countWord(char *text) { return reinterpret_cast<int64_t *>(text)[-1]; }
  static int64_t countWord(const char *text) {
    return reinterpret_cast<const int64_t *>(text)[-1];
  }
  static void release(char *text) {
    int64_t &c = countWord(text);
    c -= 32;
    if (c <= 32) freeRep(text);
  }
  static void freeRep(char *text);
  static char *shareNull();
  static char *shareEmpty();
  static char *allocPlain(int64_t length);
  static char *newPlain(const char *text, int64_t length);
  static char *newBuilder(int64_t n);
  static char *fromText(const char *text);
  static char *fromText(const char *text, int length);
  char *reserveTail(int len, char **old);
  void appendCharMoving(char c);
  bool validPos(int pos) const;
  void replaceRep(char *rep) {
    char *old = _text;
    _text = rep;
    release(old);
  }

  char *_text;  // first character; the count word is the int64 before it
};

static_assert(sizeof(UTString) == sizeof(char *), "a UTString is exactly one pointer");

bool operator==(const UTString &a, const UTString &b);
bool operator==(const UTString &a, const char *b);
inline bool operator==(const char *a, const UTString &b) { return b == a; }
inline bool operator!=(const UTString &a, const UTString &b) { return !(a == b); }
inline bool operator!=(const UTString &a, const char *b) { return !(a == b); }
inline bool operator!=(const char *a, const UTString &b) { return !(b == a); }
inline bool operator<(const UTString &a, const UTString &b) {
  return UTString::compare(a.c_str(), b.c_str()) < 0;
}
inline bool operator<(const UTString &a, const char *b) {
  return b != nullptr && UTString::compare(a.c_str(), b) < 0;
}
UTString operator+(const UTString &a, const UTString &b);
UTString operator+(const char *a, const UTString &b);
UTString operator+(const UTString &a, const char *b);
