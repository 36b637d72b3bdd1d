// Command lines cut into argument vectors, and the operations on vectors.
#include <cstring>

#include "shared/gen_format.h"
#include "shared/indgen.h"
#include "shared/indgen_quote.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_charbuffer.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

// Cuts command lines into NULL-terminated argument vectors and edits such vectors. Splitting reads
// the text twice through scan_word, first to find where words begin and how far they reach, then
// to fill a buffer for each, so both passes must apply the same quote and escape rules. The vector
// operations keep array, NULL entry and count in step: insertion builds a larger array, removal
// closes the gap in the existing one.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads one word from p, storing its characters into out (NULL: only moves
// on), and leaves p at the blank or the end that ended it. The quote state
// carries over from word to word.
void scan_word(const char *&p, char &quote, UTCharBuffer *out, bool decode) {
  // A blank ends the word only while quote is 0, so an unclosed quote takes the rest of the text.
  // Quote characters are dropped without ending a word: a'b c'd gives the one word "ab cd".
  while (*p) {
    char c = *p;
    if (c == '\\') {
      if (decode) {
        int decoded = gen_unescape_char(&p);  // moves p past the whole escape
        if (out) out->append(static_cast<char>(decoded));
      } else {
        if (out) out->append(c);
        ++p;
        if (*p) {
          if (out) out->append(*p);
          ++p;
        }
      }
    } else if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
      ++p;
    } else if (quote != 0 && c == quote) {
      quote = 0;
      ++p;
    } else if (quote == 0 && is_blank(c)) {
      return;
    } else {
      if (out) out->append(c);
      ++p;
    }
  }
}

void skip_blanks(const char *&p) {
  while (is_blank(*p)) ++p;
}

}  // namespace

char **ut_split_command_line(const char *text, int32_t *count, bool dashFirst, bool decodeEscapes) {
  if (!text) text = "";
  // First pass: where each word begins and how much of the text it spans,
  // which bounds what it can hold.
  int32_t capacity = 10, words = 0;
  const char **starts = static_cast<const char **>(gen_calloc_hook(static_cast<uint64_t>(capacity), sizeof(char *)));
  int32_t *spans = static_cast<int32_t *>(gen_calloc_hook(static_cast<uint64_t>(capacity), sizeof(int32_t)));
  char quote = 0;
  for (const char *p = text; *p;) {
    if (words == capacity) {
      capacity *= 2;
      starts = static_cast<const char **>(gen_realloc_array(starts, static_cast<uint64_t>(capacity), sizeof(char *)));
      spans = static_cast<int32_t *>(gen_realloc_array(spans, static_cast<uint64_t>(capacity), sizeof(int32_t)));
    }
    starts[words] = p;
    scan_word(p, quote, nullptr, decodeEscapes);
    spans[words] = static_cast<int32_t>(p - starts[words]);
    ++words;
    // Skipped after the word, not before it: trailing blanks add no word, while leading ones stop
    // the first scan at once with a span of 0.
    skip_blanks(p);
  }
  // Second pass: the words themselves, read with the same rules.
  char **argv = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(words) + 1, sizeof(char *)));
  // An unclosed quote leaves the first pass with quote set. Without the reset, the second pass
  // would begin inside a quoted stretch and cut the same text differently.
  quote = 0;
  for (int32_t i = 0; i < words; ++i) {
    bool dash = dashFirst && i == 0;
    // The span also counts quotes and backslashes, so it is an upper bound: 'a b' spans 5
    // characters and holds 3.
    UTCharBuffer *word = new UTCharBuffer(spans[i] + 1 + (dash ? 1 : 0));
    if (dash) word->append('-');
    const char *p = starts[i];
    scan_word(p, quote, word, decodeEscapes);
    argv[i] = word->detach(true);
  }
  gen_free_hook(starts);
  gen_free_hook(spans);
  if (count) *count = words;
  return argv;
}

UTStringList *ut_split_command_line_to_list(const char *text, bool dashFirst) {
  int32_t n = 0;
  char **argv = ut_split_command_line(text, &n, dashFirst, true);
  UTStringList *list = nullptr;
  if (n > 0) {
    list = new UTStringList;
    for (int32_t i = 0; i < n; ++i) list->pushBack(argv[i]);
  }
  ut_argv_free(argv);
  return list;
}

char **ut_argv_copy(char *const *values, int32_t count) {
  if (!values || count < 0) count = 0;
  char **argv = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(count) + 1, sizeof(char *)));
  for (int32_t i = 0; i < count; ++i) argv[i] = gen_strdup(values[i]);
  return argv;
}

void ut_argv_free(char **argv) {
  if (!argv) return;
  for (char **p = argv; *p; ++p) gen_free_hook(*p);
  gen_free_hook(argv);
}

void ut_argv_insert(char **&argv, int32_t &count, int32_t index, const char *text) {
  char *const values[] = {const_cast<char *>(text), nullptr};
  ut_argv_insert_all(argv, count, index, values);
}

void ut_argv_insert_all(char **&argv, int32_t &count, int32_t index, char *const *values) {
  if (index < 0 || index > count || !values || !values[0]) return;
  int32_t n = 0;
  while (values[n]) ++n;
  // Existing texts move over as pointers; only the new ones are duplicated. Inserting x, y at 1
  // into {a, b} gives {a, x, y, b}. The old array is released last, so values may even be argv
  // itself.
  char **grown = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(count) + n + 1, sizeof(char *)));
  for (int32_t i = 0; i < index; ++i) grown[i] = argv[i];
  for (int32_t i = 0; i < n; ++i) grown[index + i] = gen_strdup(values[i]);
  for (int32_t i = index; i < count; ++i) grown[n + i] = argv[i];
  gen_free_hook(argv);
  argv = grown;
  count += n;
}

void ut_argv_remove(char **argv, int32_t &count, int32_t index) {
  if (!argv || index < 0 || index >= count) return;
  // Moves one entry more than the texts behind the gap, so that the NULL comes down too: with 3
  // texts and index 1, entries 2 and 3 move.
  std::memmove(argv + index, argv + index + 1, static_cast<size_t>(count - index) * sizeof(char *));
  --count;
}

bool ut_argv_remove_string(char **argv, int32_t &count, const char *text) {
  if (!argv || !text) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (argv[i] && std::strcmp(argv[i], text) == 0) {
      char *removed = argv[i];
      ut_argv_remove(argv, count, i);
      gen_free_hook(removed);
      return true;
    }
  }
  return false;
}

char *ut_argv_take_option(char **argv, int32_t &count, const char *option) {
  if (!argv || !option) return nullptr;
  for (int32_t i = 0; i < count - 1; ++i) {
    if (argv[i] && std::strcmp(argv[i], option) == 0) {
      char *value = gen_strdup(argv[i + 1]);
      char *name = argv[i], *old = argv[i + 1];
      // The first removal brings the value down into slot i, so the same index removes it next:
      // {-o, f, x} becomes {f, x}, then {x}.
      ut_argv_remove(argv, count, i);
      ut_argv_remove(argv, count, i);
      gen_free_hook(name);
      gen_free_hook(old);
      return value;
    }
  }
  return nullptr;
}

void ut_prefix_dash(char *&text) {
  if (!text) return;
  char *prefixed = gen_asprintf("-%s", text);
  gen_free_hook(text);
  text = prefixed;
}
