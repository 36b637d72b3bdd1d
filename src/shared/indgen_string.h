// String copies, concatenation and comparison over NUL-terminated byte strings.
//
// Ownership: every function that returns char* built here (copies, builders)
// hands back a new block from gen_calloc_hook, sized length + 1 and zero-filled;
// the caller owns it and releases it through gen_free_hook. The search functions
// return pointers into their first argument instead (valid as long as it is).
// The `_free` twins build their result first and free their first argument
// afterwards (NULL ignored), so the other arguments may point into the first.
// Case folding is ASCII only. No function here holds state.
#pragma once

#include <cstdint>

// ---- Copies and replacement ------------------------------------------------
char *gen_strdup(const char *s);                         // NULL for NULL
char *gen_strndup(const char *s, int64_t n);             // at most n chars; NULL for NULL or n < 0
char *gen_strreplace(char *old, const char *s);          // gen_strdup(s), then old freed
char *gen_strnreplace(char *old, const char *s, int32_t n);
// Stores a copy of s in *var and frees the previous value, unless s already is
// *var (then nothing happens). Returns the variable's value afterwards.
char *gen_strassign(char **var, const char *s);
// Always copies (no same-pointer test): gen_strndup(s, n), then the old value freed.
char *gen_strnassign(char **var, const char *s, int32_t n);
char *gen_strdup_lower(const char *s);
char *gen_strdup_upper(const char *s);

// ---- Concatenation ----------------------------------------------------------
// a NULL or "" gives gen_strdup(b); else b NULL or "" gives gen_strdup(a).
char *gen_strcat2(const char *a, const char *b);
char *gen_strncat2(const char *a, const char *b, int64_t n);
// All non-NULL: a b c; otherwise the two others through gen_strcat2.
char *gen_strcat3(const char *a, const char *b, const char *c);
// a, the character ch, b; NULL parts and ch = 0 as described by the rules.
char *gen_strjoin_char(const char *a, int ch, const char *b);
// NULL parts count as ""; the result is never NULL.
char *gen_strcat4(const char *a, const char *b, const char *c, const char *d);
char *gen_strcat5(const char *a, const char *b, const char *c, const char *d, const char *e);
char *gen_strcat6(const char *a, const char *b, const char *c, const char *d, const char *e,
                  const char *f);
char *gen_strcat7(const char *a, const char *b, const char *c, const char *d, const char *e,
                  const char *f, const char *g);
char *gen_strcat8(const char *a, const char *b, const char *c, const char *d, const char *e,
                  const char *f, const char *g, const char *h);
char *gen_strcat9(const char *a, const char *b, const char *c, const char *d, const char *e,
                  const char *f, const char *g, const char *h, const char *i);
char *gen_strcat_int(const char *s, int32_t value);                 // s + "%d"
char *gen_strjoin_char_long(const char *s, int ch, int32_t value);  // s, ch, "%ld"

char *gen_strcat2_free(char *a, const char *b);
char *gen_strncat2_free(char *a, const char *b, int32_t n);
char *gen_strcat3_free(char *a, const char *b, const char *c);
char *gen_strjoin_char_free(char *a, int ch, const char *b);
char *gen_strcat4_free(char *a, const char *b, const char *c, const char *d);
char *gen_strcat5_free(char *a, const char *b, const char *c, const char *d, const char *e);
char *gen_strcat6_free(char *a, const char *b, const char *c, const char *d, const char *e,
                       const char *f);
char *gen_strcat7_free(char *a, const char *b, const char *c, const char *d, const char *e,
                       const char *f, const char *g);
char *gen_strcat8_free(char *a, const char *b, const char *c, const char *d, const char *e,
                       const char *f, const char *g, const char *h);
char *gen_strcat9_free(char *a, const char *b, const char *c, const char *d, const char *e,
                       const char *f, const char *g, const char *h, const char *i);
char *gen_strcat_int_free(char *s, int32_t value);
char *gen_strjoin_char_long_free(char *s, int ch, int32_t value);

// ---- Length and letter case -------------------------------------------------
// Length as int32; a length that does not fit is reported at level error and
// its low 32 bits are returned. NULL counts as "".
int32_t gen_strlen_int(const char *s);
// 0 all letters upper case, 1 all lower case, 2 both seen, 3 NULL or no letters.
int gen_letter_case(const char *s);

// ---- Equality (both NULL: true; one NULL: false) ----------------------------
bool gen_strequal_exact(const char *a, const char *b);
bool gen_strequal(const char *a, const char *b);  // ASCII case-insensitive
bool gen_strnequal_exact(const char *a, const char *b, uint64_t n);
bool gen_strnequal(const char *a, const char *b, uint64_t n);

// ---- Ordering (NULL counts as "") ------------------------------------------
int gen_strcmp(const char *a, const char *b);  // unsigned bytes, like strcmp
// -1, 0 or 1; bytes compared as signed chars, so 0x80..0xFF order before ASCII,
// and a string that has ended orders before any continuation.
int gen_strcasecmp(const char *a, const char *b);
int gen_strncmp(const char *a, const char *b, int32_t n);
int gen_strncasecmp(const char *a, const char *b, int64_t n);

// ---- Prefix and suffix (NULL prefix/suffix: true; NULL s: false) -----------
bool gen_strprefix(const char *s, const char *prefix);
// Compares at most n characters of the prefix; n < 0 means no limit.
bool gen_strnprefix(const char *s, const char *prefix, int32_t n);
bool gen_strprefix_nocase(const char *s, const char *prefix);
bool gen_strnprefix_nocase(const char *s, const char *prefix, int32_t n);
bool gen_strsuffix(const char *s, const char *suffix);

// ---- Search (pointers into text; NULL when either argument is NULL) --------
char *gen_strstr(const char *text, const char *needle);       // "" never found
char *gen_strcasestr(const char *text, const char *needle);   // "" found at start of non-empty text
char *gen_strrstr(const char *text, const char *needle);      // "" gives the terminator
char *gen_strrcasestr(const char *text, const char *needle);

// ---- Counted string arrays {array, count}; {NULL, 0} is empty --------------
// Every string in an array is owned by it (allocated through the calloc hook).
char ***gen_strarray_init(char ***array, int32_t *count);
void gen_strarray_free(char ***array, int32_t *count);
char *gen_strarray_append(char ***array, int32_t *count, const char *text);
char *gen_strarray_append_n(char ***array, int32_t *count, const char *text, int64_t n);
// n = -1 counts the source up to its first NULL entry; terminate adds a NULL
// entry after the n copies. count may be NULL.
void gen_strarray_copy(char ***array, int32_t *count, const char *const *source, int32_t n,
                       bool terminate);
int32_t gen_strarray_find(const char *const *array, int32_t count, const char *text, bool exact);
