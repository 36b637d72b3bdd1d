// The macro table shared by the attribute-file context, the configuration
// reader and the preprocessor, and the host hooks of configuration reading.
//
// ut_macro_table owns its names and values; lookup returns a pointer into the
// table, valid until that name is defined again, undefined or the table is
// destroyed. A value given as NULL is stored as the null string and looked up
// as an empty text: such a macro is defined, with an empty value.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/libcxxutil/ut_splay.h"
#include "shared/libcxxutil/ut_string.h"

// The value of one macro; the flag byte is 0 in every entry this system makes.
struct MacroValue {
  UTString value;
  uint8_t flag = 0;
};

class ut_macro_table {
 public:
  ut_macro_table();
  ~ut_macro_table();
  ut_macro_table(const ut_macro_table &) = delete;
  ut_macro_table &operator=(const ut_macro_table &) = delete;

  void define(const char *name, const char *value);
  void define(const UTString &name, const UTString &value);
  void define(const char *name, int32_t nameLength, const char *value, int32_t valueLength);
  // Inserts every entry of other whose name is absent here; NULL does nothing.
  void merge(const ut_macro_table *other);
  void undefine(const UTString &name);
  void undefine(const char *name);
  void undefine(const char *name, int32_t nameLength);
  const char *lookup(const UTString &name) const;
  const char *lookup(const char *name) const;
  const char *lookup(const char *name, int32_t nameLength) const;

  // Walks the entries in name order; fn(name, value, context).
  void forEach(void (*fn)(const char *name, const char *value, void *context), void *context) const;

 private:
  // Lookups splay the tree, so the map changes shape under const operations.
  mutable UTSplayMap<UTString, MacroValue> map_;
};

// Host callbacks of configuration reading. Every callback is optional; the
// static wrappers accept a NULL record and a missing callback and then give
// the answer of a reading that works on its own.
struct ut_config_hooks {
  using destroy_fn = void (*)(void *user_data);
  using has_value_fn = bool (*)(void *user_data, const char *name);
  using get_value_fn = const char *(*)(void *user_data, const char *name);
  using run_command_fn = char *(*)(void *user_data, const char *command);
  using include_filter_fn = bool (*)(void *user_data, const char *includer, const char *path,
                                     int32_t depth);
  using open_fn = FILE *(*)(void *user_data, const char *path, const char *mode);
  using on_write_fn = void (*)(void *user_data, FILE *file, const char *prefix, bool raw);

  void *user_data = nullptr;               // first argument of every callback
  destroy_fn destroy = nullptr;            // called when the record is destroyed
  has_value_fn has_value = nullptr;        // last step of a macro lookup
  get_value_fn get_value = nullptr;        // value after has_value; also env()
  run_command_fn run_command = nullptr;    // eval_cmd(); result freed by the caller
  include_filter_fn include_filter = nullptr;  // false skips a file silently
  open_fn open = nullptr;                  // every file read ("rt") or written ("wt")
  on_write_fn on_write = nullptr;          // before each node the writer writes

  ut_config_hooks() = default;
  ut_config_hooks(void *userData, destroy_fn destroyFn, has_value_fn hasValueFn,
                  get_value_fn getValueFn, run_command_fn runCommandFn,
                  include_filter_fn includeFilterFn, open_fn openFn, on_write_fn onWriteFn);
  ~ut_config_hooks();
  ut_config_hooks(const ut_config_hooks &) = delete;
  ut_config_hooks &operator=(const ut_config_hooks &) = delete;

  static bool hasValue(const ut_config_hooks *hooks, const char *name);
  static const char *getValue(const ut_config_hooks *hooks, const char *name);
  static char *runCommand(const ut_config_hooks *hooks, const char *command);
  static bool includeFilter(const ut_config_hooks *hooks, const char *includer, const char *path,
                            int32_t depth);
  static FILE *openFile(const ut_config_hooks *hooks, const char *path, const char *mode);
  static void onWrite(const ut_config_hooks *hooks, FILE *file, const char *prefix, bool raw);
};
