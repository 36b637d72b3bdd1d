// Command-line words, URLs, quoting and backslash escapes.
//
// The escape syntax: a backslash and one of " ' ? \ a b f n r t v, a
// backslash and one to three octal digits, or a backslash, 'x' and up to two
// hex digits. Text written by gen_quote_string comes back unchanged through
// gen_unquote_string (attribute files rely on it).
//
// Returned char* are new strings from gen_calloc_hook, owned by the caller
// (release through gen_free_hook); const char* results point into the
// argument. A NULL text gives NULL (or false) unless said otherwise.
#pragma once

#include <cstdint>

// ---- Command lines and URLs -----------------------------------------------------
// Splits off the first word: only a space outside double quotes ends it; a
// backslash before a double quote or a backslash keeps both characters in the
// word. Enclosing double quotes are dropped (twice for a word in doubled
// quotes). *word receives a new string; *rest the position after the one
// space that ended the word, or NULL at the end of the text. Returns *word.
char *gen_split_first_arg(const char *text, char **word, const char **rest);
// "scheme://host...": the first ':' begins the "://" and the first '/' follows it.
bool gen_is_url(const char *text);
// The text after the first "://"; *length receives the characters up to the
// next '/' (or the end). NULL without "://".
const char *gen_url_host_span(const char *text, int64_t *length);
char *gen_url_host(const char *text);
const char *gen_url_path(const char *text);  // the host's following '/' or the end
char *gen_url_scheme(const char *text);
// The quote character a non-NULL text needs as one shell word: '"', '\'' or 0.
int gen_shell_quote_char(const char *text);

// ---- Escaping and quoting ---------------------------------------------------------
// Backslash, double quote and apostrophe are always escaped; with
// escape_controls also newline, CR, tab, bytes 1-3, 7, 8, 11 and 12. A
// character of more than one byte in the current locale is copied whole.
// The result is enclosed in quote when it is not 0.
char *gen_escape_quote(const char *text, int quote, bool escape_controls);
char *gen_quote_string(const char *text);         // in double quotes, controls raw
char *gen_quote_string_single(const char *text);  // in apostrophes, controls raw
char *gen_escape_string(const char *text);        // no quotes, controls escaped
bool gen_needs_quoting(const char *text);         // holds a space or a double quote
// A copy when no quoting is needed; else gen_quote_string (escape set) or the
// text between two apostrophes as it is (undone by gen_unquote_word).
char *gen_quote_if_needed(const char *text, bool escape);

// ---- Decoding -------------------------------------------------------------------------
// Decodes one character at *cursor (0..255) and moves the cursor past it.
int gen_unescape_char(const char **cursor);
// Copy of text without every unescaped quote character (when not 0), escapes
// decoded when decode is set.
char *gen_unescape_string(const char *text, int quote, bool decode);
char *gen_unquote_string(const char *text);  // quoted by its first character, or plain
char *gen_unquote_single(const char *text);
char *gen_unquote_double(const char *text);
char *gen_unescape(const char *text);
// Apostrophes: stripped, nothing decoded; double quotes: gen_unquote_string;
// anything else: a copy.
char *gen_unquote_word(const char *text);
