// Layout of a UTString representation, shared by the units of the string
// class (not for other users): the header words before the first character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string.h>  // strnlen (POSIX)

namespace ut_string_rep {

constexpr int64_t kPlainHeader = 8;
constexpr int64_t kBuilderHeader = 24;
constexpr int64_t kUniqueBuilder = kBuilderHeader + 32;  // a builder with one holder

inline char *&endOf(char *text) { return reinterpret_cast<char **>(text)[-3]; }
inline char *&limitOf(char *text) { return reinterpret_cast<char **>(text)[-2]; }
inline char *endOf(const char *text) { return reinterpret_cast<char *const *>(text)[-3]; }
inline int64_t countOf(const char *text) { return reinterpret_cast<const int64_t *>(text)[-1]; }

inline bool isBuilderRep(const char *text) { return (countOf(text) & 31) == kBuilderHeader; }

inline int64_t textLength(const char *text) {
  return isBuilderRep(text) ? endOf(text) - text : static_cast<int64_t>(std::strlen(text));
}

// Length of text limited to n bytes, stopping at a NUL.
inline int64_t boundedLength(const char *text, int64_t n) {
  return static_cast<int64_t>(::strnlen(text, static_cast<size_t>(n)));
}

}  // namespace ut_string_rep
