// Text-file readers: lines of any length (LF, CR LF and lone CR ends),
// trimmed lines, words, whole files, first lines, word lists, archive kinds,
// the ELF magic test, line counts, appending to a named file and copies into
// streams. Growing buffers are (pointer, size) pairs owned by the caller,
// starting as (NULL, 0), reused across calls and freed once at the end.
#pragma once

#include <cstdint>
#include <cstdio>

char *gen_getline(FILE *stream, char **buffer, int32_t *size);
char *gen_getline_trimmed(FILE *stream, char **buffer, int32_t *size, bool skip_empty, bool strip_comments);
char *gen_getword(FILE *stream, char **buffer, int32_t *size);
// A new buffer with the next line and its newline; "" at the end of the
// stream, NULL for a NULL stream.
char *gen_fgets_alloc(FILE *stream);
int gen_archive_kind(FILE *stream, const char *name);
bool gen_is_elf_file(FILE *stream);
int32_t gen_count_lines(const char *path);
int64_t gen_read_file_n(const char *path, void *buffer, int64_t count);
char *gen_read_file(const char *path);
char *gen_read_text_file(const char *path);
int gen_load_file(const char *path, char **buffer, int64_t *length);
char *gen_read_first_line(const char *path);
char *gen_read_first_line_in(const char *dir, const char *sub, const char *name, const char *dflt);
char **gen_split_words(const char *text, int32_t *count);
char **gen_read_words(const char *path, int32_t *count);
// Frees the first count entries (all up to the NULL entry when count < 0),
// then the array.
void gen_free_array(char **array, int32_t count);
int gen_fprintf_file(const char *path, const char *format, ...);
int gen_copy_file_to_stream(const char *path, FILE *stream);
int gen_copy_text_file_to_stream(const char *path, FILE *stream);
int gen_copy_stream(FILE *in, FILE *out, int64_t count);
