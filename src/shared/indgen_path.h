// Path handling as text: the separator setting, absolute tests, joins,
// normalisation, relative paths, components, comparisons and extensions.
//
// The separator setting also chooses which form of path is read:
//  - '/' (the default): the POSIX form. A path is absolute when it starts with
//    a separator; ':' is an ordinary character; names that decide whether two
//    paths are the same file compare case-sensitively. A '\\' still separates
//    (joins and normalisation turn it into '/'), so a name such as
//    "flash\\flash_chips_h7f.odb" joined to a directory opens
//    flash/flash_chips_h7f.odb below it.
//  - '\\': the Windows form. Drive prefixes ("D:"), network paths
//    ("\\\\server\\share"), ':' as a component end, and case-insensitive
//    path comparisons.
// Functions that return char * allocate the result (caller frees through
// gen_free_hook) unless they are documented as pointing into the argument.
#pragma once

#include <cstdint>

char gen_set_path_separator(char ch);
char gen_path_separator();

bool gen_is_absolute_path(const char *p);
bool gen_path_is_absolute(const char *p);
bool gen_is_rooted_path(const char *p);
bool gen_is_absolute_path_loose(const char *p);

char *gen_path_join(const char *dir, const char *name);
char *gen_path_join_ex(const char *dir, const char *name, int flag);
char *gen_path_join_alt(const char *dir, const char *name);
char *gen_path_join_free(char *dir, const char *name);
char *gen_path_join_abs(const char *first, const char *second);
char *gen_path_join_abs_free(char *first, const char *second);
char *gen_path_join3_abs(const char *a, const char *b, const char *c);
char *gen_path_join3(const char *a, const char *b, const char *c);
char *gen_path_join4(const char *a, const char *b, const char *c, const char *d);

// In place; NULL is ignored.
void gen_path_normalize_ex(char *path, bool native);
void gen_path_normalize(char *path);
void gen_path_normalize_native(char *path);
void gen_path_normalize_slashes(char *path);

char *gen_path_relative(const char *from, const char *to, bool retry_full, int max_up);
int gen_path_depth(const char *p);

char *gen_path_first_component(const char *p);
const char *gen_path_first_component_end(const char *p);
char *gen_dirname(const char *p);
char *gen_path_dir(const char *p);
const char *gen_basename(const char *p);
const char *gen_path_leaf(const char *p);
const char *gen_file_part(const char *p);
bool gen_is_bare_name(const char *p);
bool gen_is_leaf_name(const char *p);
bool gen_is_file_part(const char *p);
bool gen_basename_equal(const char *path, const char *name);

bool gen_path_equal(const char *a, const char *b);
bool gen_path_same_dir(const char *a, const char *b);
bool gen_path_is_child(const char *dir, const char *path);
bool gen_path_is_below(const char *dir, const char *path);
bool gen_path_ends_with(const char *path, const char *tail, bool exact);

const char *gen_file_extension(const char *path);
bool gen_file_has_ext(const char *path, const char *ext);
bool gen_file_has_ext2(const char *path, const char *ext);
char *gen_path_change_ext(const char *path, const char *ext);
char *gen_basename_change_ext(const char *path, const char *ext);
char *gen_path_add_ext(const char *path, const char *ext);
int32_t gen_stem_length(const char *s);
bool gen_same_stem(const char *a, const char *b);
char *gen_path_make_name(const char *dir, const char *path, const char *suffix, const char *ext);
char *gen_symbol_file_name(const char *path);
