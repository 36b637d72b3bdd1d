/*
 * Stores macro texts by name in a splay map and forwards configuration callbacks to a host. The
 * define overloads all end in the one taking two UTString objects, and the lookup overloads in the
 * one taking plain text, which returns a pointer into the stored entry. The hook wrappers check
 * for a null record or callback, so callers can invoke them unconditionally.
 */
#include "shared/libcxxutil/ut_config_deps.h"
#if H7F_CONFIG_ALL_DEPS
#include "shared/libcxxutil/ut_macro.h"

#include "shared/libcxxutil/ut_config_sys.h"

ut_macro_table::ut_macro_table() = default;
ut_macro_table::~ut_macro_table() = default;

void ut_macro_table::define(const UTString &name, const UTString &value) {
  // insertEntry is for names not yet present, as merge relies on, so a redefinition overwrites the
  // value in the existing node.
  if (auto *node = map_.find(name.c_str())) {
    node->value.value = value;
    return;
  }
  MacroValue entry;
  entry.value = value;
  map_.insertEntry(name, entry);
}

void ut_macro_table::define(const char *name, const char *value) {
  define(UTString(name), UTString(value));
}

void ut_macro_table::define(const char *name, int32_t nameLength, const char *value,
                            int32_t valueLength) {
  // A negative length counts as 0.
  define(UTString(name, nameLength < 0 ? 0 : nameLength),
         UTString(value, valueLength < 0 ? 0 : valueLength));
}

void ut_macro_table::merge(const ut_macro_table *other) {
  // Merging a table with itself would insert into the map being walked.
  if (!other || other == this) return;
  auto &map = other->map_;
  for (auto *n = map.first(); n != map.end(); n = n->next) map_.insertEntry(n->key, n->value);
}

void ut_macro_table::undefine(const UTString &name) { map_.eraseKey(name.c_str()); }
void ut_macro_table::undefine(const char *name) {
  if (name) map_.eraseKey(name);
}
void ut_macro_table::undefine(const char *name, int32_t nameLength) {
  undefine(UTString(name, nameLength < 0 ? 0 : nameLength));
}

const char *ut_macro_table::lookup(const UTString &name) const { return lookup(name.c_str()); }

const char *ut_macro_table::lookup(const char *name) const {
  if (!name) return nullptr;
  auto *node = map_.find(name);
  // Null means not defined, while an empty value gives a pointer to an empty text, so callers must
  // test the pointer and not the first character.
  return node ? node->value.value.c_str() : nullptr;
}

const char *ut_macro_table::lookup(const char *name, int32_t nameLength) const {
  UTString key(name, nameLength < 0 ? 0 : nameLength);
  return lookup(key.c_str());
}

void ut_macro_table::forEach(void (*fn)(const char *, const char *, void *), void *context) const {
  // n->next is read after fn returns, so fn must not undefine the entry it was given.
  for (auto *n = map_.first(); n != map_.end(); n = n->next) fn(n->key.c_str(), n->value.value.c_str(), context);
}

ut_config_hooks::ut_config_hooks(void *userData, destroy_fn destroyFn, has_value_fn hasValueFn,
                                 get_value_fn getValueFn, run_command_fn runCommandFn,
                                 include_filter_fn includeFilterFn, open_fn openFn,
                                 on_write_fn onWriteFn)
    : user_data(userData),
      destroy(destroyFn),
      has_value(hasValueFn),
      get_value(getValueFn),
      run_command(runCommandFn),
      include_filter(includeFilterFn),
      open(openFn),
      on_write(onWriteFn) {}

ut_config_hooks::~ut_config_hooks() {
  if (destroy) destroy(user_data);
}

bool ut_config_hooks::hasValue(const ut_config_hooks *hooks, const char *name) {
  return hooks && hooks->has_value ? hooks->has_value(hooks->user_data, name) : false;
}

const char *ut_config_hooks::getValue(const ut_config_hooks *hooks, const char *name) {
  return hooks && hooks->get_value ? hooks->get_value(hooks->user_data, name) : nullptr;
}

char *ut_config_hooks::runCommand(const ut_config_hooks *hooks, const char *command) {
  // The result must be memory that gen_free_hook can release, because callFunction in
  // ut_preproc.cpp frees it that way.
  return hooks && hooks->run_command ? hooks->run_command(hooks->user_data, command) : nullptr;
}

bool ut_config_hooks::includeFilter(const ut_config_hooks *hooks, const char *includer,
                                    const char *path, int32_t depth) {
  // Without a filter every include is accepted, so the default is true here, unlike in hasValue.
  return hooks && hooks->include_filter ? hooks->include_filter(hooks->user_data, includer, path, depth)
                                        : true;
}

FILE *ut_config_hooks::openFile(const ut_config_hooks *hooks, const char *path, const char *mode) {
  // A host opener has the last word: if it returns null, V_fopen is not tried.
  if (hooks && hooks->open) return hooks->open(hooks->user_data, path, mode);
  return V_fopen(path, mode);
}

void ut_config_hooks::onWrite(const ut_config_hooks *hooks, FILE *file, const char *prefix, bool raw) {
  if (hooks && hooks->on_write) hooks->on_write(hooks->user_data, file, prefix, raw);
}

#endif  // H7F_CONFIG_ALL_DEPS
