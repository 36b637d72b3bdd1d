/*
 * Keeps a database of named on/off switches for the module it is linked into, filled from the
 * records in that module's switch section. The first record registered under a name becomes the
 * canonical one, and later records of that name only point to it. A value starts as compiled in
 * and can then be changed by the environment, the switch file, the command line and calls at run
 * time, in that order. KSwitch_Initialize() ends registration, after which a new record is a fatal
 * error. Settings made by command line or by name are also collected for child processes and
 * shared objects.
 */
#include "shared/gen_switch.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/plat.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/gen_version.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen_lines.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"

KSWITCH_DEFINE(SampleKSwitch, false);

// The linker bounds this module's switch section. Hidden, so that every
// module (the executable, each shared object) sees only its own records.
extern "C" KSwitchRecord __start_kswitch[] __attribute__((weak, visibility("hidden")));
extern "C" KSwitchRecord __stop_kswitch[] __attribute__((weak, visibility("hidden")));

namespace {

#define KSW_UNIT "../src/shared/gen_switch.c"

constexpr uint64_t kBuckets = 8419;

struct DbEntry {
  // The full 64-bit hash, compared before the names so that most other entries of a bucket are
  // passed over cheaply.
  uint64_t key;       // hash of the name
  KSwitchRecord *ksw; // canonical record
  DbEntry *next;
};

// A setting read from the switch file whose switch has not registered yet. KSwitch_Register()
// takes out the entries that match, and what is left at KSwitch_Initialize() is reported as
// unknown.
struct PendingEntry {
  char *name;         // as written in the switch file
  bool value;
  PendingEntry *next;
};

DbEntry **db = nullptr;
PendingEntry *pending_ksw_list = nullptr;
PendingEntry *pending_tail = nullptr;
KSwitchOption *propagated = nullptr;
KSwitchOption *propagated_tail = nullptr;
bool section_registered = false;
bool file_read = false;
bool init_entered = false;
bool init_complete = false;
bool so_callback_done = false;
char module_file_name[4096];

// Indexed by the source field of a record, so the order has to follow the KSW_SRC_ values.
const char *const kSourceNames[] = {"Compiled In",  "Environment Variable", "KSW File",
                                    "Command Line", "Command Line Arg",     "Runtime"};

void check(bool ok, const char *expr, int line) { ASSERT(ok ? 1 : 0, expr, KSW_UNIT, line, 0); }

DbEntry **table() {
  if (!db) db = static_cast<DbEntry **>(gen_calloc_hook(kBuckets, sizeof(DbEntry *)));
  return db;
}

bool names_equal(const char *a, const char *b) { return gen_strequal(a, b); }

KSwitchRecord *kswitch_lookup(DbEntry **t, const char *name) {
  check(t != nullptr, "db != ((void *)0)", 71);
  check(name != nullptr, "name != ((void *)0)", 72);
  uint64_t h = kswitch_hash(name);
  for (DbEntry *e = t[h % kBuckets]; e; e = e->next)
    if (e->key == h && names_equal(e->ksw->name, name)) return e->ksw;
  return nullptr;
}

void kswitch_insert(DbEntry **t, KSwitchRecord *ksw) {
  check(t != nullptr, "db != ((void *)0)", 95);
  check(ksw != nullptr, "ksw != ((void *)0)", 96);
  uint64_t h = kswitch_hash(ksw->name);
  // New entries go to the end of the bucket's chain; the table has a fixed size and is not
  // rehashed.
  DbEntry **slot = &t[h % kBuckets];
  for (DbEntry *entry = *slot; entry && entry->next; entry = entry->next)
    check(h != entry->key && !names_equal(ksw->name, entry->ksw->name),
          "hash_val != entry->key && !gen_strequal(ksw->name, entry->ksw->name)", 114);
  while (*slot) slot = &(*slot)->next;
  DbEntry *n = static_cast<DbEntry *>(gen_calloc_hook(1, sizeof(DbEntry)));
  n->key = h;
  n->ksw = ksw;
  *slot = n;
}

// A source changes value and source only when the value really differs.
void apply(KSwitchRecord *canon, bool value, uint32_t source) {
  // The source therefore names the last real change: a switch compiled in as off and set to 0 in
  // the environment still reports "Compiled In".
  if (canon->value != value) {
    canon->value = value;
    canon->source = source;
  }
}

// "0" or "1" only; an empty variable counts as unset.
int env_switch_value(const char *name) {
  char *var = gen_strcat2("VXR_KSW_", name);
  const char *v = gen_getenv(var, nullptr);
  gen_free_hook(var);
  if (!v || !v[0]) return -1;
  if (std::strcmp(v, "0") == 0) return 0;
  if (std::strcmp(v, "1") == 0) return 1;
  return -1;
}

// Goes through the whole list instead of stopping at the first match, so with "foo 1" and later
// "foo 0" in the file both are applied in order and the last one wins.
void apply_pending(KSwitchRecord *canon) {
  PendingEntry *prev = nullptr;
  for (PendingEntry *p = pending_ksw_list; p;) {
    PendingEntry *next = p->next;
    if (names_equal(p->name, canon->name)) {
      apply(canon, p->value, KSW_SRC_FILE);
      if (prev) {
        check(prev != nullptr, "prev_ptr != ((void *)0)", 574);
        prev->next = next;
      } else {
        check(prev == nullptr, "prev_ptr == ((void *)0)", 571);
        pending_ksw_list = next;
      }
      // Otherwise the tail would point at the entry freed below, and the next append would write
      // through it.
      if (pending_tail == p) pending_tail = prev;
      gen_free_hook(p->name);
      gen_free_hook(p);
    } else {
      prev = p;
    }
    p = next;
  }
}

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

// Accepts a name, white space and then 0 or 1; blank lines and lines starting with '#' are
// ignored. A good line is only queued here, because its switch may not be registered yet. A bad
// line costs a warning and is dropped.
void parse_file_line(char *line, int lineno) {
  char *p = line;
  while (*p == '\t' || *p == '\n' || *p == '\f' || *p == '\r' || *p == ' ') ++p;
  if (!*p || *p == '#') return;
  char *name = p;
  while (std::isprint(static_cast<unsigned char>(*p)) && *p != ' ') ++p;
  if (!is_space(static_cast<unsigned char>(*p))) {
    gen_warning("Invalid switch format on line %d: %s\n", lineno, line);
    return;
  }
  *p++ = '\0';
  while (is_space(static_cast<unsigned char>(*p))) ++p;
  int value = 0, used = 0;
  // The conversion alone is too lenient: "+1" and "1x" both read as 1 and are refused only by the
  // leftover check below, while "01" passes as 1.
  if (std::sscanf(p, "%d%n", &value, &used) != 1) {
    gen_warning("Invalid switch value format on line %d for switch %s\n", lineno, name);
    return;
  }
  if (value != 0 && value != 1) {
    gen_warning("Invalid switch value %d on line %d for switch %s\n", value, lineno, name);
    return;
  }
  // Only digits are skipped, so a sign or a suffix is left over and refused.
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  while (is_space(static_cast<unsigned char>(*p))) ++p;
  if (*p) {
    gen_warning("Trailing garbage after switch on line %d for switch %s\n", lineno, name);
    return;
  }
  PendingEntry *e = static_cast<PendingEntry *>(gen_calloc_hook(1, sizeof(PendingEntry)));
  e->name = gen_strdup(name);
  e->value = value == 1;
  if (pending_tail)
    pending_tail->next = e;
  else
    pending_ksw_list = e;
  pending_tail = e;
}

// The switch file has the module's own path with the extension changed to .ksw. The caller frees
// the result.
char *switch_file_name() { return gen_path_change_ext(kswitch_module_file_name(), ".ksw"); }

}  // namespace

// Folds ASCII capitals, so spellings that differ only in case share a bucket: "Ab" and "aB" both
// give 97 * 37 + 98 = 3687. Bytes from 0x80 up are sign-extended before they are added, and the
// sum wraps modulo 2^64.
uint64_t kswitch_hash(const char *name) {
  check(name != nullptr, "name != ((void *)0)", 54);
  uint64_t h = 0;
  for (const char *p = name; *p; ++p) {
    signed char c = static_cast<signed char>(*p);
    if (c >= 'A' && c <= 'Z') c = static_cast<signed char>(c - 'A' + 'a');
    h = h * 37 + static_cast<uint64_t>(static_cast<int64_t>(c));
  }
  return h;
}

// Compares paths with letter case and the direction of slashes ignored, so "Src/a.h" and "src\A.h"
// count as one file. KSwitch_Register() relies on this to tell a repeated definition from a
// conflicting one.
bool kswitch_same_source_file(const char *a, const char *b) {
  if (!a) a = "";
  if (!b) b = "";
  if (std::strlen(a) != std::strlen(b)) return false;
  for (; *a; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x == y) continue;
    if (std::isalpha(x) && std::isalpha(y) && std::tolower(x) == std::tolower(y)) continue;
    if ((x == '/' && y == '\\') || (x == '\\' && y == '/')) continue;
    return false;
  }
  return true;
}

// Returns the first record, or with end_wanted the position just past the last. The bounds are
// weak symbols, so in a module without the section they are null and the answer is NULL.
void *kswitch_find_section(const char *name, int end_wanted) {
  if (!name || std::strlen(name) > 8) return nullptr;
  // ELF modules name their section bounds through the linker; only the switch
  // section is asked for.
  if (std::strcmp(name, "kswitch") != 0 || !__start_kswitch) return nullptr;
  return end_wanted ? static_cast<void *>(__stop_kswitch) : static_cast<void *>(__start_kswitch);
}

void kswitch_register_section() {
  if (section_registered) return;
  // Set before the loop, so a call that arrives while records are being registered returns at once
  // instead of starting over.
  section_registered = true;
  auto *start = static_cast<KSwitchRecord *>(kswitch_find_section("kswitch", 0));
  auto *stop = static_cast<KSwitchRecord *>(kswitch_find_section("kswitch", 1));
  if (!start || !stop) return;
  // Records are 64 bytes apart (their alignment), matching the array stride.
  for (KSwitchRecord *r = start; r < stop; ++r) KSwitch_Register(r);
}

const char *kswitch_module_file_name() {
  if (module_file_name[0]) return module_file_name;
  char buf[sizeof module_file_name];
  // Asking for the module that holds this very function makes a shared object find its own path,
  // not that of the executable.
  if (plat::modulePathOf(reinterpret_cast<const void *>(&kswitch_module_file_name), buf,
                         sizeof buf) < 0) {
    gen_error("Unable to determine module filename.\n");
    // The placeholder is cached like a real path, so the failure is reported once and callers
    // still get a usable string.
    std::strcpy(module_file_name, "UNABLE_TO_LOAD_MODULE_FILENAME");
    return module_file_name;
  }
  std::memcpy(module_file_name, buf, sizeof buf);
  return module_file_name;
}

void kswitch_read_file() {
  if (file_read) return;
  // Set before the file is opened, so a nested call cannot read it twice; a file that cannot be
  // opened is not tried again either.
  file_read = true;
  char *path = switch_file_name();
  FILE *f = V_fopen(path, "rt");
  gen_free_hook(path);
  if (!f) return;
  char *buffer = nullptr;
  int32_t size = 0;
  int lineno = 0;
  while (char *line = gen_getline(f, &buffer, &size)) parse_file_line(line, ++lineno);
  gen_free_hook(buffer);
  gen_fclose(f);
}

// Makes the record canonical or links it to the one already holding its name. The environment is
// applied before the file, so the file wins: with VXR_KSW_foo=1 and the line "foo 0", a switch
// compiled in as off ends up off with the source "KSW File".
void KSwitch_Register(KSwitchRecord *record) {
  if (record->registered) return;
  if (init_complete)
    gen_fatal(1, "Switch %s being registered after initialization is complete.\n", record->name);
  record->registered = true;
  KSwitchRecord *found = kswitch_lookup(table(), record->name);
  if (found) {
    record->real_switch_ptr = found;
    // The same name is accepted again only from the same file and line, as when one definition in
    // a header is compiled into several units.
    if (!kswitch_same_source_file(record->file, found->file))
      gen_fatal(1, "Error: KSwitch %s is defined in multiple files (%s, %s)\n", record->name,
                record->file, found->file);
    else if (record->line != found->line)
      gen_fatal(1,
                "Error: KSwitch %s is defined on multiple lines of the same file: %s#(%d,%d)\n",
                record->name, found->file, static_cast<int>(record->line),
                static_cast<int>(found->line));
    return;
  }
  if (init_complete)
    gen_fatal(1, "C switch %s being registered after initialization is complete.\n", record->name);
  kswitch_insert(table(), record);
  record->real_switch_ptr = record;
  int env = env_switch_value(record->name);
  if (env >= 0) apply(record, env == 1, KSW_SRC_ENV);
  // Registration can run before KSwitch_Initialize(), so the file has to be queued here before its
  // entries can be applied.
  kswitch_read_file();
  apply_pending(record);
}

// Records a setting in two forms for other processes and modules: for foo switched on, the option
// "-VXRArgXfoo" and the variable VXR_KSW_foo=1. Repeated settings are appended, not merged; a
// receiver applies the options in order, so the last one counts.
void kswitch_propagate(const char *name, bool value) {
  KSwitchOption *o = static_cast<KSwitchOption *>(gen_calloc_hook(1, sizeof(KSwitchOption)));
  o->text = gen_strcat2(value ? "-VXRArgX" : "-VXRArgZ", name);
  if (propagated_tail)
    propagated_tail->next = o;
  else
    propagated = o;
  propagated_tail = o;
  char *var = gen_strcat2("VXR_KSW_", name);
  gen_putenv(var, value ? "1" : "0");
  gen_free_hook(var);
}

const KSwitchOption *kswitch_propagated_options() { return propagated; }

// Frees the table and the lists but not the records, which the table only points to. Registered
// switches can still be read through real_switch_ptr, while a later search by name starts from an
// empty table.
void KSwitch_ReleaseDatabase() {
  if (db) {
    for (uint64_t b = 0; b < kBuckets; ++b) {
      for (DbEntry *e = db[b]; e;) {
        DbEntry *next = e->next;
        gen_free_hook(e);
        e = next;
      }
    }
    gen_free_hook(db);
    db = nullptr;
  }
  for (PendingEntry *e = pending_ksw_list; e;) {
    PendingEntry *next = e->next;
    gen_free_hook(e->name);
    gen_free_hook(e);
    e = next;
  }
  pending_ksw_list = pending_tail = nullptr;
  for (KSwitchOption *o = propagated; o;) {
    KSwitchOption *next = o->next;
    gen_free_hook(o->text);
    gen_free_hook(o);
    o = next;
  }
  propagated = propagated_tail = nullptr;
}

// Runs once per module and removes the switch options from argv in place. All records must be
// registered and the file read before the options are looked at, because the command line has to
// override both and needs the names to be known.
void KSwitch_Initialize(int *argc, char **argv) {
  if (init_entered) return;
  init_entered = true;
  kswitch_register_section();
  kswitch_read_file();
  while (pending_ksw_list) {
    PendingEntry *p = pending_ksw_list;
    gen_warning("Unknown switch specified in .ksw file: %s\n", p->name);
    pending_ksw_list = p->next;
    gen_free_hook(p->name);
    gen_free_hook(p);
  }
  pending_tail = nullptr;
  check(pending_ksw_list == nullptr, "pending_ksw_list == ((void *)0)", 173);
  check(argv != nullptr, "argv != ((void *)0)", 176);
  check(argc != nullptr, "argc != ((void *)0)", 177);
  int i = 0;
  while (i < *argc) {
    const char *arg = argv[i];
    if (!arg) break;
    // Whatever follows "--" belongs to the program and stays untouched.
    if (std::strcmp(arg, "--") == 0) break;
    const char *name = nullptr;
    bool on = false, arg_form = false;
    // The Arg form is the one kswitch_propagate() produces. It marks an option passed on from
    // elsewhere, so a name unknown to this module draws no warning.
    if (std::strncmp(arg, "-VXRArgX", 8) == 0 || std::strncmp(arg, "-VXRArgZ", 8) == 0) {
      name = arg + 8;
      on = arg[7] == 'X';
      arg_form = true;
    } else if (std::strncmp(arg, "-VXRX", 5) == 0 || std::strncmp(arg, "-VXRZ", 5) == 0) {
      name = arg + 5;
      on = arg[4] == 'X';
    }
    if (!name) {
      ++i;
      continue;
    }
    if (!name[0]) {
      gen_warning("No VXR XSwitch name specified, ignoring argument.\n");
    } else {
      KSwitchRecord *canon = kswitch_lookup(table(), name);
      if (canon) apply(canon, on, arg_form ? KSW_SRC_CMDLINE_ARG : KSW_SRC_CMDLINE);
      // Passed on even when the name is unknown here, since a child or shared object may define
      // that switch.
      kswitch_propagate(name, on);
      if (!canon && !arg_form) gen_warning("No VXR switch found for %s, ignoring\n", name);
    }
    // The index i stays where it is, because the next argument has moved into its place. {"p",
    // "-VXRXfoo", "a"} becomes {"p", "a", NULL} with a count of 2.
    for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
    argv[*argc] = nullptr;
  }
  init_complete = true;
}

// Before initialisation a record is registered on demand and marked as used early, which makes
// KSwitch_SetValue() warn later. Afterwards an unregistered record raises an error and reads as
// true, whatever value it holds.
bool KSwitch_GetValue(KSwitchRecord *record) {
  kswitch_register_section();
  if (!init_complete) {
    KSwitch_Register(record);
    check(record->real_switch_ptr != nullptr, "ksw->real_switch_ptr != ((void *)0)", 649);
    record->real_switch_ptr->used_before_init = true;
  } else if (!record->registered) {
    gen_error("Unregistered switch %s is being used after switch initialization is complete.\n",
              record->name);
    return true;
  }
  check(record->real_switch_ptr != nullptr, "ksw->real_switch_ptr != ((void *)0)", 655);
  record->real_switch_ptr->used = true;
  return record->real_switch_ptr->value;
}

// Changes the canonical record, so all records of that name see the new value. A switch that was
// read before draws a warning but is changed all the same. Unlike KSwitch_SetByName(), this does
// not pass the setting on to children.
void KSwitch_SetValue(KSwitchRecord *record, bool value) {
  kswitch_register_section();
  if (!init_complete) {
    KSwitch_Register(record);
  } else if (!record->registered) {
    gen_error(
        "Unregistered switch %s is being modified after switch initialization is complete.\n",
        record->name);
    return;
  }
  check(record->real_switch_ptr != nullptr, "ksw->real_switch_ptr != ((void *)0)", 677);
  KSwitchRecord *canon = record->real_switch_ptr;
  if (canon->used_before_init)
    gen_warning("Attempting to modify switch %s that was used before being initialized.\n",
                canon->name);
  if (canon->used) gen_warning("Changing switch %s which has been used in the past.\n", canon->name);
  apply(canon, value, KSW_SRC_RUNTIME);
}

// Works only after initialisation. With allow_unknown an unknown name still draws the warning, but
// it is passed on to children and the call succeeds.
bool KSwitch_SetByName(const char *name, bool value, bool allow_unknown) {
  if (!init_complete) {
    gen_error("Attempted to modify switch by name before initialization is done.\n");
    return false;
  }
  if (!name || !name[0]) return false;
  KSwitchRecord *canon = kswitch_lookup(table(), name);
  if (canon) {
    if (canon->value != value) {
      if (canon->used)
        gen_warning("Changing switch %s which has been used in the past.\n", canon->name);
      canon->value = value;
      canon->source = KSW_SRC_RUNTIME;
    }
  } else {
    gen_warning("Unknown switch name %s, ignoring.\n", name);
    if (!allow_unknown) return false;
  }
  kswitch_propagate(name, value);
  return true;
}

KSwitchRecord *KSwitch_Find(const char *name) {
  kswitch_register_section();
  return kswitch_lookup(table(), name);
}

// Lists canonical records in bucket order, not in order of registration. The caller frees the
// array, which has at least one slot even when the count is 0; the records themselves stay with
// the database.
void KSwitch_ListAll(int *count, KSwitchRecord ***array) {
  check(count != nullptr, "num_switches != ((void *)0)", 829);
  check(array != nullptr, "ksw_array != ((void *)0)", 830);
  kswitch_register_section();
  DbEntry **t = table();
  int n = 0;
  for (uint64_t b = 0; b < kBuckets; ++b)
    for (DbEntry *e = t[b]; e; e = e->next) ++n;
  *count = n;
  *array = static_cast<KSwitchRecord **>(gen_calloc_hook(n ? n : 1, sizeof(KSwitchRecord *)));
  int found = 0;
  for (uint64_t b = 0; b < kBuckets; ++b)
    for (DbEntry *e = t[b]; e; e = e->next) {
      check(found < *count, "found < *num_switches", 844);
      check(e->ksw != nullptr, "entry->ksw != ((void *)0)", 845);
      check(e->ksw->real_switch_ptr != nullptr, "entry->ksw->real_switch_ptr != ((void *)0)", 846);
      (*array)[found++] = e->ksw;
    }
  check(found == *count, "found == *num_switches", 852);
}

const char *KSwitch_SourceName(const KSwitchRecord *record) {
  const KSwitchRecord *canon = record->real_switch_ptr ? record->real_switch_ptr : record;
  return canon->source < 6 ? kSourceNames[canon->source] : "Unknown";
}

// Puts the collected options right after argv[0], so a "--" among the other arguments cannot hide
// them. With 3 arguments and 2 options the new vector has 3 + 2 + 1 = 6 slots and the count
// becomes 5. The options are fresh copies for the caller to free, the other strings are shared
// with the old vector, and release_old frees that vector but not its strings.
void KSwitch_AddChildArgs(int *argc, char ***argv, bool release_old) {
  check(argc != nullptr, "argc != ((void *)0)", 785);
  check(argv != nullptr, "argv != ((void *)0)", 786);
  check(*argv != nullptr, "*argv != ((void *)0)", 787);
  check(*argc >= 1, "*argc >= 1", 788);
  check((*argv)[0] != nullptr, "*argv[0] != ((void *)0)", 789);
  int n = 0;
  for (KSwitchOption *o = propagated; o; o = o->next) ++n;
  char **v = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(*argc + n + 1), sizeof(char *)));
  int k = 0;
  v[k++] = (*argv)[0];
  for (KSwitchOption *o = propagated; o; o = o->next) v[k++] = gen_strdup(o->text);
  for (int i = 1; i < *argc; ++i) v[k++] = (*argv)[i];
  v[k] = nullptr;
  if (release_old) gen_free_hook(*argv);
  *argv = v;
  *argc += n;
}

// A shared object has its own switch database, so the settings are handed over as an argument
// vector to the callback it exports. An object without that symbol is silently left alone. The
// name looked up must match KSwitch_SORegistrationCallback() below.
void KSwitch_RegisterSharedLibrary(const char *path, void *module_handle) {
  if (!module_handle) {
    gen_error("KSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
    return;
  }
  using Callback = void (*)(const char *, int, char **);
  auto cb = reinterpret_cast<Callback>(plat::moduleSymbol(module_handle, "KSwitch_SORegistrationCallback"));
  if (!cb) return;
  int argc = 1;
  char **argv = static_cast<char **>(gen_calloc_hook(2, sizeof(char *)));
  argv[0] = const_cast<char *>(kswitch_module_file_name());
  KSwitch_AddChildArgs(&argc, &argv, true);
  cb(path, argc, argv);
  // Starts at 1 because argv[0] is the static module name; the rest are copies made by
  // KSwitch_AddChildArgs().
  for (int i = 1; i < argc; ++i) gen_free_hook(argv[i]);
  gen_free_hook(argv);
}

// The receiving side of KSwitch_RegisterSharedLibrary(): it initialises this module's switches
// from the vector, and only on the first call. The strings are copied because the sender frees its
// own afterwards, and path takes the place of argv[0].
void KSwitch_SORegistrationCallback(const char *path, int argc, char **argv) {
  if (so_callback_done) return;
  so_callback_done = true;
  if (argc <= 0) argc = 1;
  char **copies = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(argc) + 1, sizeof(char *)));
  char **vec = static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(argc) + 1, sizeof(char *)));
  copies[0] = gen_strdup(path ? path : "");
  for (int i = 1; i < argc; ++i) copies[i] = gen_strdup(argv[i]);
  for (int i = 0; i < argc; ++i) vec[i] = copies[i];
  int n = argc;
  KSwitch_Initialize(&n, vec);
  // Initialisation may have removed options from vec; every copy goes anyway.
  for (int i = 0; i < argc; ++i) gen_free_hook(copies[i]);
  gen_free_hook(copies);
  gen_free_hook(vec);
}

const char *kswitch_version_text() { return gen_product_version_text(0); }
