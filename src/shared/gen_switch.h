// Run-time switches: named booleans declared statically in any unit, with a
// compiled-in default, set in rising precedence from the environment
// ("VXR_KSW_" + name), the module's ".ksw" file, the command line
// ("-VXRX"/"-VXRZ" + name) and at run time. Each module (executable or
// shared object) keeps its own table: records live in the module's "kswitch"
// section and are found through the linker's start/stop symbols.
#pragma once

#include <cstdint>

#include "platform/plat.h"

struct alignas(64) KSwitchRecord {  // 64-byte stride in the switch section
  const char *name;               // compared without regard to ASCII case
  bool value;                     // compiled-in default until changed
  KSwitchRecord *real_switch_ptr; // canonical record of this name; NULL until registered
  bool used;                      // the value has been read
  bool registered;                // went through registration
  bool used_before_init;          // read before initialisation completed
  uint32_t source;                // where the current value came from
  const char *file;               // declaring unit as the build names it
  uint32_t line;                  // declaring line
};

enum : uint32_t {
  KSW_SRC_COMPILED = 0,
  KSW_SRC_ENV = 1,
  KSW_SRC_FILE = 2,
  KSW_SRC_CMDLINE = 3,
  KSW_SRC_CMDLINE_ARG = 4,
  KSW_SRC_RUNTIME = 5,
};

// Declares a switch record in this module's switch section, 64 bytes apart.
#define KSWITCH_DEFINE(var, default_value)                                                   \
  __attribute__((section("kswitch"), used, aligned(64))) KSwitchRecord var = {               \
      #var, (default_value), nullptr, false, false, false, 0, H7F_UNIT_PREFIX __FILE_NAME__, \
      __LINE__}
#define KSWITCH_DECLARE(var) extern KSwitchRecord var

bool KSwitch_GetValue(KSwitchRecord *record);
void KSwitch_SetValue(KSwitchRecord *record, bool value);
bool KSwitch_SetByName(const char *name, bool value, bool allow_unknown);
KSwitchRecord *KSwitch_Find(const char *name);
void KSwitch_ListAll(int *count, KSwitchRecord ***array);
const char *KSwitch_SourceName(const KSwitchRecord *record);
void KSwitch_Initialize(int *argc, char **argv);
void KSwitch_Register(KSwitchRecord *record);
void KSwitch_AddChildArgs(int *argc, char ***argv, bool release_old);
void KSwitch_RegisterSharedLibrary(const char *path, void *module_handle);
// Gives back the switch database, the pending file entries and the options
// to propagate, for a module that is being unloaded: the records keep their
// values. A later lookup starts an empty database.
void KSwitch_ReleaseDatabase();

struct KSwitchOption {
  char *text;          // "-VXRArgX" or "-VXRArgZ" followed by the name
  KSwitchOption *next;
};
void kswitch_propagate(const char *name, bool value);
const KSwitchOption *kswitch_propagated_options();
void kswitch_register_section();
void *kswitch_find_section(const char *name, int end_wanted);
uint64_t kswitch_hash(const char *name);
bool kswitch_same_source_file(const char *a, const char *b);
void kswitch_read_file();
const char *kswitch_module_file_name();
const char *kswitch_version_text();

H7F_EXPORT void KSwitch_SORegistrationCallback(const char *path, int argc, char **argv);

// The switches of the system, declared in the units that use them.
KSWITCH_DECLARE(SampleKSwitch);
