/*
 * Works out where the installation, configuration, site-defaults, target and per-user directories
 * lie, and searches them for files by name. Directories are derived on first request, mostly from
 * the program directory, and cached in the one shared record g, so the program path must be set up
 * before the first call. The functions returning const char * mostly hand out pointers into that
 * cache, which a later change or gen_free_config_dirs can free. The gen_find functions return new
 * strings that belong to the caller, or NULL when nothing fits, and take the first usable
 * candidate in a fixed order of directories. There is no locking around the cache.
 */
#include "shared/indconfig.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/gen_version.h"
#include "shared/gen_viewpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_lines.h"
#include "shared/indgen_path.h"
#include "shared/indgen_string.h"
#include "shared/indgeninit.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_file.h"
#include "shared/indgensys_host.h"

namespace {

// The cached strings belong to this record and are released through gen_free_hook. NULL means not
// derived yet, so a lookup that gave NULL is tried again at the next request. The warned flags
// limit each warning to one per process.
struct Dirs {
  char *install[3] = {};         // per type 2, 3, 4
  char *config[3] = {};          // install configuration directories
  char *defaults[3] = {};        // site-defaults directories
  char *target = nullptr;        // target directory below install type 2
  char *user = nullptr;          // per-user configuration directory
  char *user_versioned = nullptr;
  char *base_path = nullptr;     // program directory joined with the program name
  int ide_sequence = -1;         // -1 unknown, 0 no, 1 yes
  bool warned_install = false, warned_config = false, warned_defaults = false;
  bool warned_null = false;
  bool rtos_checked = false, rtos_present = false;
  bool user_from_env = false;    // VXR_VAL_CFG_DIR has been taken
  bool user_created = false;
};
Dirs g;

// Types 2, 3 and 4 map to indexes 0, 1 and 2; any other type gives -1, which callers must test
// before indexing.
int slot(int type) { return (type >= 2 && type <= 4) ? type - 2 : -1; }

// Takes ownership of value, and pointers to the old string that were handed out earlier become
// invalid.
void replace(char *&var, char *value) {
  gen_free_hook(var);
  var = value;
}

// Whether dir is laid out as a build inside a source tree; for the program
// directory the cached answer is used.
bool source_tree(const char *dir) {
  const char *pd = gen_getprogdir();
  if (pd && dir && std::strcmp(pd, dir) == 0) return gen_running_from_source_tree();
  return gen_is_source_tree_dir(dir);
}

// For "config" below /opt/x this joins /opt/x with config, or with
// ../src/configuration/vxr_internal when the directory is a build inside a source tree. A NULL dir
// gives NULL.
char *below(const char *dir, const char *plain, const char *tree_form, bool tree) {
  return dir ? gen_path_join(dir, tree ? tree_form : plain) : nullptr;
}

const char kConfigTree[] = "../src/configuration/vxr_internal";
const char kDefaultsTree[] = "../src/configuration/defaults";
const char kTargetTree[] = "../src/target";

}  // namespace

// This platform's host tools directory name.
const char *gen_host_platform() { return "linux64"; }

bool gen_host64_enable() { return true; }

// A redirect file in the program directory wins over the program directory itself for all three
// types. The result belongs to the cache or to the program directory's owner, so the caller must
// not free it.
const char *gen_getinstalldir(int type) {
  const int s = slot(type);
  if (s < 0) {
    if (!g.warned_install) gen_warning("gen_getinstalldir(): Unsupported install type");
    g.warned_install = true;
    return nullptr;
  }
  const char *result = g.install[s];
  if (!result) {
    const char *pd = gen_getprogdir();
    char *redirect = pd ? gen_read_redirect_file(pd, ".redirect_host32") : nullptr;
    // Type 4 is settled without asking for the marker, because gen_rtos_install_marker itself
    // calls back here for type 4.
    if (type == 4) {
      result = g.install[s] = redirect ? redirect : gen_strdup(pd);
    } else {
      const bool marker = gen_rtos_install_marker();
      if (redirect) result = g.install[s] = redirect;
      else if (marker) result = pd;  // not cached: asked again until pinned
      else result = g.install[s] = gen_strdup(pd);
    }
  }
  if (!result && !g.warned_null) {
    gen_warning("gen_getinstalldir(): for %s returns NULL\n\tmost likely gen_init() was not called with the "
                "correct argv[0] value",
                gen_program_path ? gen_program_path : "(null)");
    g.warned_null = true;
  }
  return result;
}

bool gen_rtos_install_marker() {
  if (!g.rtos_checked) {
    // Set before the lookup, so the file is read once and a missing marker is remembered as well.
    g.rtos_checked = true;
    const char *dir = gen_getinstalldir(4);
    char *line = dir ? gen_read_first_line_in(dir, nullptr, ".rtos_is_solvantix", nullptr) : nullptr;
    g.rtos_present = line != nullptr;
    gen_free_hook(line);
  }
  return g.rtos_present;
}

// Pins the type 2 directory, which is possible only with the marker present. Once that directory
// is cached it is not changed: a further call just reports whether dir is the same place.
bool gen_set_rtos_install_dir(const char *dir) {
  if (!dir || !gen_rtos_install_marker()) return false;
  if (g.install[0]) return gen_same_file(dir, g.install[0]);
  g.install[0] = gen_strdup(dir);
  // The configuration and defaults directories of types 2 and 3 may have been derived before the
  // pinning, so they are dropped and built again on request.
  for (int s = 0; s < 2; ++s) {
    replace(g.defaults[s], nullptr);
    replace(g.config[s], nullptr);
  }
  return true;
}

const char *gen_getinstallconfigdir(int type) {
  const int s = slot(type);
  if (s < 0) {
    if (!g.warned_config) gen_warning("gen_getinstallconfigdir(): Unsupported install type");
    g.warned_config = true;
    return nullptr;
  }
  if (!g.config[s]) {
    const char *dir = gen_getinstalldir(type);
    g.config[s] = below(dir, "config", kConfigTree, dir && source_tree(dir));
  }
  return g.config[s];
}

// Shares its cache entry with gen_getinstallconfigdir(4), but decides the layout by the running
// program instead of the directory; whichever is called first fixes the value.
const char *gen_getinstallconfigdir_type4() {
  if (!g.config[2]) g.config[2] = below(gen_getinstalldir(4), "config", kConfigTree, gen_running_from_source_tree());
  return g.config[2];
}

const char *gen_getsitedefaultconfigdir(int type) {
  const int s = slot(type);
  if (s < 0) {
    if (!g.warned_defaults) gen_warning("gen_getsitedefaultconfigdir(): Unsupported install type");
    g.warned_defaults = true;
    return nullptr;
  }
  if (!g.defaults[s]) {
    const char *dir = gen_getinstalldir(type);
    g.defaults[s] = below(dir, "defaults", kDefaultsTree, dir && source_tree(dir));
  }
  return g.defaults[s];
}

const char *gen_getdefaultsdir(int type) { return gen_getsitedefaultconfigdir(type); }

const char *gen_gettargetdir() {
  if (!g.target) {
    const char *dir = gen_getinstalldir(2);
    g.target = below(dir, "target", kTargetTree, dir && source_tree(dir));
  }
  return g.target;
}

// An empty or NULL dir changes nothing. The copy is made before the old string is freed, so dir
// may be the pointer gen_getuserconfigdir returned.
void gen_setuserconfigdir(const char *dir) {
  if (!dir || !dir[0]) return;
  replace(g.user, gen_strdup(dir));
  replace(g.user_versioned, nullptr);  // it is derived from the user directory
  g.user_created = false;
}

namespace {
// On failure any earlier message in *error_out is freed and replaced, and the new one is the
// caller's to free. created stays untouched then, so a later request tries again.
void make_dir(const char *dir, char **error_out, bool *created) {
  if (gen_mkdir(dir, 0755) == 0) {
    if (created) *created = true;
  } else if (error_out) {
    gen_free_hook(*error_out);
    *error_out = gen_strcat2("Couldn't create user config directory: ", dir);
  }
}
}  // namespace

const char *gen_getuserconfigdir(bool create, char **error_out) {
  if (error_out) *error_out = nullptr;
  const char *env = gen_getenv_nonempty("VXR_VAL_CFG_DIR");
  // The environment value is taken once and replaces a directory set before; a
  // gen_setuserconfigdir call after that wins over it.
  if (env && !g.user_from_env) {
    gen_setuserconfigdir(env);
    g.user_from_env = true;
  } else if (!g.user) {
    // Without an application-data directory there is no user directory (a
    // bare "VXR" would name one in whatever the current directory is).
    const char *app = gen_appdata_dir();
    if (app) g.user = gen_path_join(app, "VXR");
  }
  if (!create || g.user_created || !g.user) return g.user;
  make_dir(g.user, error_out, &g.user_created);
  return g.user;
}

const char *gen_getuserconfigdir_versioned(bool create, char **error_out) {
  if (error_out) *error_out = nullptr;
  if (!g.user_versioned) {
    const char *user = gen_getuserconfigdir(create, nullptr);
    if (user) {
      char v[16];
      // Major version 7 gives the subdirectory v7 of the user directory.
      gen_snprintf(v, sizeof v, "v%d", gen_major_version());
      g.user_versioned = gen_path_join(user, v);
    }
  }
  if (create && g.user_versioned) make_dir(g.user_versioned, error_out, nullptr);
  return g.user_versioned;
}

// Returns a new string. Only the host64 candidate is tested; the plain path comes back unchecked,
// so the tool may not exist there.
char *gen_tool_path(const char *name, const char *dir, bool prefer64) {
  if (!dir) dir = gen_getinstalldir(2);
  if (prefer64) {
    char *cand = gen_path_join3(dir, "host64", name);
    if (gen_executable_exists(cand) == 1) return cand;
    gen_free_hook(cand);
  }
  return gen_path_join(dir, name);
}

// The redirect file must exist for anything to be returned; the environment variable only replaces
// the line read from it.
char *gen_redirect_tools(const char *dir, bool ignore_env) {
  char *line = gen_read_first_line_in(dir, nullptr, ".redirect_tools", nullptr);
  if (!line) return nullptr;
  const char *env = gen_getenv("VXR_REDIRECT_TOOLS_PATH", nullptr);
  char *r = gen_resolve_path(dir, (env && !ignore_env) ? env : line);
  gen_free_hook(line);
  return r;
}

char *gen_progdir_file(const char *name) { return gen_path_join(gen_getprogdir(), name); }

const char *gen_program_dir() { return gen_getprogdir(); }

const char *gen_program_base_path() {
  if (!g.base_path) g.base_path = gen_path_join(gen_getprogdir(), gen_get_program_name());
  return g.base_path;
}

bool gen_ide_sequence_present() {
  // The answer is looked up once, and a missing marker is remembered as 0.
  if (g.ide_sequence < 0) {
    char *dir = gen_find_executable_dir(gen_program_path, false, true);
    const char *sub = gen_running_from_source_tree() ? kDefaultsTree : "defaults";
    char *marker = dir ? gen_path_join3(dir, sub, ".ide_sequence") : nullptr;
    g.ide_sequence = (marker && V_access(marker, 0) == 0) ? 1 : 0;
    gen_free_hook(marker);
    gen_free_hook(dir);
  }
  return g.ide_sequence == 1;
}

// V_access turns an execute request (1) into a read request (4), so for mode 1 a path that fails
// it gets a second test as an executable.
bool gen_config_usable(const char *path, int mode) {
  return V_access(path, mode) == 0 || (mode == 1 && gen_executable_exists(path) == 1);
}

namespace {

// One search: candidates are tried in the order offered.
struct Search {
  const char *name;
  int mode;
  bool strict;          // usable also means "not a directory" (gen_find_config_path)
  char *found = nullptr;

  bool usable(const char *p) const {
    if (strict) return V_access(p, mode) == 0 && gen_isdir(p) != 1;
    return gen_config_usable(p, mode);
  }
  // A NULL dir, such as a user directory that could not be determined, is skipped.
  bool in(const char *dir) {
    if (found || !dir) return found != nullptr;
    char *cand = gen_path_join(dir, name);
    if (usable(cand)) found = cand;
    else gen_free_hook(cand);
    return found != nullptr;
  }
};

// An absolute name is tried alone.
bool absolute_alone(const char *name, int mode, bool strict, char **out) {
  if (!gen_is_absolute_path(name)) return false;
  Search s{name, mode, strict};
  *out = (gen_isdir(name) != 1 && s.usable(name)) ? gen_strdup(name) : nullptr;
  return true;
}

// types ends with 0. For {2, 4, 0} the order is versioned user directory, user directory,
// configuration of 2 and 4, then defaults of 2 and 4. no_user leaves out the installation's
// configuration directories too, so only the defaults remain.
void config_dirs(Search &s, const int *types, bool no_user) {
  if (!no_user) {
    s.in(gen_getuserconfigdir_versioned(false, nullptr));
    s.in(gen_getuserconfigdir(false, nullptr));
    for (const int *t = types; *t; ++t) s.in(gen_getinstallconfigdir(*t));
  }
  for (const int *t = types; *t; ++t) s.in(gen_getsitedefaultconfigdir(*t));
}

}  // namespace

char *gen_find_in_install_dirs(const int *types, const char *name, int mode) {
  if (!name || !types) return nullptr;
  char *r;
  if (absolute_alone(name, mode, false, &r)) return r;
  Search s{name, mode, false};
  for (const int *t = types; *t; ++t) s.in(gen_getinstalldir(*t));
  return s.found;
}

char *gen_find_in_config_dirs(const int *types, bool no_user, const char *name, int mode) {
  if (!name || !types) return nullptr;
  char *r;
  if (absolute_alone(name, mode, false, &r)) return r;
  Search s{name, mode, false};
  config_dirs(s, types, no_user);
  return s.found;
}

char *gen_find_config_path_in(const int *types, const char *base, bool no_user, const char *name, int mode) {
  if (!name) return nullptr;
  char *r;
  if (absolute_alone(name, mode, false, &r)) return r;
  Search s{name, mode, false};
  if (!no_user) {
    s.in(gen_getuserconfigdir_versioned(false, nullptr));
    s.in(gen_getuserconfigdir(false, nullptr));
  }
  // base ranks after the user directories and before the installation, and is tried even with
  // no_user. config_dirs then offers the user directories a second time, which leaves the order of
  // priority as it is.
  s.in(base);
  if (!s.found && types) config_dirs(s, types, no_user);
  return s.found;
}

char *gen_find_config_path(const char *name, int mode, bool no_user, const char *const *first,
                           const char *const *last, char **error_out) {
  if (error_out) *error_out = nullptr;
  if (!name) return nullptr;
  char *r;
  if (absolute_alone(name, mode, true, &r)) return r;
  Search s{name, mode, true};
  if (!no_user) {
    // With create false no directory is made, so these calls leave *error_out at NULL.
    s.in(gen_getuserconfigdir_versioned(false, error_out));
    if (!s.found) s.in(gen_getuserconfigdir(false, error_out));
  }
  // Both lists end with NULL and may be NULL themselves. first ranks above the type 4 directories,
  // last below them.
  for (const char *const *d = first; d && *d; ++d) s.in(*d);
  if (!no_user && !s.found) s.in(gen_getinstallconfigdir_type4());
  if (!s.found) s.in(gen_getsitedefaultconfigdir(4));
  for (const char *const *d = last; d && *d; ++d) s.in(*d);
  return s.found;
}

// Tries override/name with the extension .cfg when asked to, then vxr.cfg, then name with .cfg in
// dir itself. The result is a new string.
char *gen_find_config_file(const char *dir, const char *name, bool fallback, bool override_dir) {
  if (override_dir) {
    char *joined = gen_path_join3(dir, "override", name);
    char *cand = gen_path_change_ext(joined, ".cfg");
    gen_free_hook(joined);
    if (V_access(cand, 4) == 0) return cand;
    gen_free_hook(cand);
  }
  char *vxr = gen_path_join(dir, "vxr.cfg");
  // Without fallback vxr.cfg is returned even if it cannot be read, and the last choice below is
  // not tested either, so the caller must expect opening to fail.
  if (!fallback || V_access(vxr, 4) == 0) return vxr;
  gen_free_hook(vxr);
  char *joined = gen_path_join(dir, name);
  char *r = gen_path_change_ext(joined, ".cfg");
  gen_free_hook(joined);
  return r;
}

// Drops the user, target and type 4 directories, so the next request derives them again and reads
// VXR_VAL_CFG_DIR anew. The installation directories, the entries of types 2 and 3 and the base
// path stay cached.
void gen_free_config_dirs() {
  replace(g.user, nullptr);
  replace(g.user_versioned, nullptr);
  replace(g.config[2], nullptr);
  replace(g.defaults[2], nullptr);
  replace(g.target, nullptr);
  g.user_from_env = false;
  g.user_created = false;
}
