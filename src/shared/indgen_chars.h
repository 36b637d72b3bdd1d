// Character classes, in-place tokenizers, a wildcard matcher and two string
// hashes, independent of the platform's locale. Class functions look at the
// low 8 bits of their argument as a signed character (bytes 0x80..0xFF are
// negative) unless said otherwise. Nothing here allocates or keeps state.
#pragma once

#include <cstdint>

// ---- Character and text classes ---------------------------------------------
bool gen_isspace(int c);            // tab, newline, form feed, CR, space (no VT)
bool gen_isalnum(int c);            // ASCII letters and digits
bool gen_isupper(int c);            // 'A'..'Z'
bool gen_isblank(int c);            // space and tab
bool gen_is_blank_string(const char *s);  // NULL false; only spaces/tabs (or empty) true
bool gen_is_separator_char(int c);  // whole int: ';', <= 32 or >= 127
int gen_utf8_bom_length(const char *s);   // 3 for EF BB BF at the start, else 0
bool gen_is_path_separator(int c);  // '/' and '\\'
bool gen_is_word_char(int c);       // letters, digits, '$', bytes 0x80..0xFF
int gen_char_word_class(int c);     // 0 word, -1 NUL, 2 blank, 3 other
int gen_char_blank_class(int c);    // 2 tab/newline/space, else 0
int gen_char_operator_class(int c); // 9 for ! & * + - / : < = > |, else 0
// Token class of `current` in source-like text, from its neighbours: 0 end,
// 1 word, 2 blank, 3 ';', 4 ',', 5 '(' ')', 6 '{' '}', 7 '[' ']', 8 escape,
// 9 '-', 10 comment mark, 12 empty bracket pair, 13 other.
int gen_char_token_class(int previous, int current, int next, bool escapes, bool comments);

// ---- Tokenizers (write NUL bytes into text; rest may be NULL) ---------------
// Next token after leading delimiters, or NULL when none is left.
char *gen_strtok(char *text, const char *set, char **rest);
// Next field up to the first delimiter (possibly empty), or NULL.
char *gen_strsep(char *text, const char *set, char **rest);

// ---- Matching and hashing -----------------------------------------------------
// True when pattern ('*' any run, '?' any one character; a pattern character
// equal to the text character is taken literally first) matches exactly the
// first `length` characters of text.
bool gen_wildcard_match(const char *pattern, const char *text, int length, bool case_sensitive);
// 31-bit hashes over a fixed 16-word table; gen_table_hash samples at most
// nine characters of a longer text.
uint32_t gen_table_hash(const char *text, int length);
uint32_t gen_table_hash_padded(const char *text, int length);
