// The router client's command-line options: taken out of the argument
// vector, stored in the proxy, and recognised for a program's own parsing.
#include <cstring>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_chars.h"
#include "shared/indgen_number.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_file.h"
#include "shared/indgensys_host.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

// What an option does, apart from how it is spelled: "-connect_servicerouter" and
// "-sr_connect_servicerouter_port" share kRouterPort.
enum class Option {
  kRouterPort,
  kRouterHost,
  kLog,
  kLogRouter,
  kNone,
  kLogRouterInternal,
  kZone,
  kClientStartCookie,
  kShared,
  kPrivate,
  kReuse,
  kNew,
  kDebug,
  kStopDebug,
  kDebugger,
  kDebuggerOpts,
  kDebugStartup,
  kStartupDebugger,
  kStartupDebuggerOpts,
  kDir,
  kDebugFormat,
};

// In the table below, each row that takes a value also sets needsNext. parseOptions relies on this
// when it reads argv[i + 1], so a new row with count 2 must set it too.
struct OptionRow {
  const char *name;  // compared exactly
  int32_t count;     // arguments taken, the option included
  bool needsNext;    // recognised only when another argument follows it
  Option option;
};

// In the order an argument is compared with them; the first match decides.
const OptionRow kOptions[] = {
    {"-connect_servicerouter", 2, true, Option::kRouterPort},
    {"-sr_connect_servicerouter_host", 2, true, Option::kRouterHost},
    {"-sr_connect_servicerouter_port", 2, true, Option::kRouterPort},
    {"-sr_log", 2, true, Option::kLog},
    {"-sr_log_router", 2, true, Option::kLogRouter},
    {"-sr_log_all", 2, true, Option::kLogRouter},
    {"-sr_log_full_message", 1, true, Option::kNone},
    {"-sr_log_router_internal", 2, true, Option::kLogRouterInternal},
    {"-sr_zone", 2, true, Option::kZone},
    {"-sr_client_start_cookie", 2, true, Option::kClientStartCookie},
    {"-sr_shared", 1, false, Option::kShared},
    {"-sr_private", 1, false, Option::kPrivate},
    {"-sr_reuse", 1, false, Option::kReuse},
    {"-sr_new", 1, false, Option::kNew},
    {"-sr_debug", 2, true, Option::kDebug},
    {"-sr_stop_debug", 2, true, Option::kStopDebug},
    {"-sr_debugger", 2, true, Option::kDebugger},
    {"-sr_debugger_opts", 2, true, Option::kDebuggerOpts},
    {"-sr_debug_startup", 1, false, Option::kDebugStartup},
    {"-sr_debug_debugger", 2, true, Option::kStartupDebugger},
    {"-sr_debug_debugger_opts", 2, true, Option::kStartupDebuggerOpts},
    {"-sr_dir", 2, true, Option::kDir},
    {"-sr_debug_format", 2, true, Option::kDebugFormat},
};

// The row argv[i] matches, its value present when it needs one; NULL otherwise.
const OptionRow *matchOption(int32_t argc, char **argv, int32_t i) {
  if (!argv[i]) return nullptr;
  for (const OptionRow &row : kOptions) {
    if (std::strcmp(argv[i], row.name) != 0) continue;
    // An option lacking its value is not recognised and stays in the vector: with argc 3,
    // "-sr_zone" at index 2 fails because 2 + 1 >= 3. The following argument is not examined, so
    // even one that looks like an option is taken as the value.
    if (row.needsNext && i + 1 >= argc) continue;
    return &row;
  }
  return nullptr;
}

// The words of a "-sr_debug_format" value: every white-space character
// separates two words, so blanks in a row give empty words.
void splitWords(const char *value, CountedStringList *words) {
  // The words are cut inside a private copy, so the argument itself stays unchanged.
  char *copy = gen_strdup(value ? value : "");
  int32_t n = 1;
  for (const char *p = copy; *p; ++p)
    if (gen_isspace(static_cast<unsigned char>(*p))) ++n;
  words->resize(n);
  // Slots are filled from the last one down. For "a", two blanks and "b", n is 3: the second blank
  // yields "b" in slot 2, the first an empty word in slot 1, and the rest, "a", goes to slot 0.
  int32_t slot = n;
  for (char *p = copy + std::strlen(copy); p > copy;) {
    --p;
    if (gen_isspace(static_cast<unsigned char>(*p))) {
      *p = '\0';
      // Going backwards, the text after p already ends at the separator cut before it, so p + 1 is
      // exactly one word.
      words->data[--slot] = gen_strdup(p + 1);
    }
  }
  words->data[0] = gen_strdup(copy);
  gen_free_hook(copy);
}

}  // namespace

// Takes the recognised options out of the vector in place, so that *argc and argv afterwards hold
// just the program's own arguments. Scanning starts at 1 because argv[0] is the program name.
// Options are applied from left to right, so of "-sr_shared" and "-sr_private" the later one wins.
void ServiceRouter_Proxy::parseOptions(int32_t *argc, char **argv) {
  if (!argc || !argv) return;
  bool loggingTaken = false;
  int32_t i = 1;
  while (i < *argc) {
    const OptionRow *row = matchOption(*argc, argv, i);
    if (!row) {
      ++i;
      continue;
    }
    const char *value = row->count > 1 ? argv[i + 1] : nullptr;
    switch (row->option) {
      case Option::kRouterPort:
        _launched_by_router = true;
        _router_port = static_cast<int32_t>(gen_strtoul(value, nullptr, 0));
        break;
      case Option::kRouterHost:
        _launched_by_router = true;
        setText(&_router_host, value);
        break;
      case Option::kLog:
        // The first logging option wins. The break leaves only the switch, so an ignored option
        // and its value are still removed below.
        if (loggingTaken) {
          gen_warning("Not legal to specify multiple types of servicerouter logging. Ignoring %s\n", row->name);
          break;
        }
        // Set before the file is opened: when opening fails, no log is installed, yet a later
        // "-sr_log" is still refused.
        loggingTaken = true;
        if (std::strcmp(value, "-") == 0) {
          setLog(new TimestampedSTPStdErrLog());
        } else {
          // The name is used as given when no absolute path can be made from it.
          char *absolute = gen_absolute_path(value);
          _log_file = gen_fopen(absolute ? absolute : value, "wt");
          gen_free_hook(absolute);
          if (_log_file) setLog(new TimestampedSTPFileLog(_log_file, false));
        }
        break;
      case Option::kLogRouter:
        // Applied even when the option is refused as a second kind of logging: after "-sr_log",
        // "-sr_log_router" still asks for a private router.
        _private_router = true;
        if (loggingTaken)
          gen_warning("Not legal to specify multiple types of servicerouter logging. Ignoring %s\n", row->name);
        loggingTaken = true;
        break;
      case Option::kNone:
        // The option leaves the vector but changes no setting.
        break;
      case Option::kLogRouterInternal:
        _private_router = true;
        break;
      case Option::kZone:
        setText(&_zone, value);
        break;
      case Option::kClientStartCookie:
        _client_start_cookie = static_cast<int32_t>(gen_strtoul(value, nullptr, 0));
        _have_client_start_cookie = true;
        break;
      case Option::kShared:
        _private_router = false;
        break;
      case Option::kPrivate:
        _private_router = true;
        break;
      case Option::kReuse:
        _new_router = false;
        break;
      case Option::kNew:
        _new_router = true;
        break;
      case Option::kDebug:
        setText(&_debug_plugin, value);
        _private_router = true;
        break;
      case Option::kStopDebug:
        // Shares _debug_plugin with "-sr_debug", so the later of the two decides the name, but
        // does not ask for a private router.
        _stop_debug = true;
        setText(&_debug_plugin, value);
        break;
      case Option::kDebugger:
        setText(&_debugger, value);
        break;
      case Option::kDebuggerOpts:
        setText(&_debugger_opts, value);
        break;
      case Option::kDebugStartup:
        _debug_startup = true;
        break;
      case Option::kStartupDebugger:
        setText(&_startup_debugger, value);
        break;
      case Option::kStartupDebuggerOpts:
        setText(&_startup_debugger_opts, value);
        break;
      case Option::kDir:
        gen_free_hook(_sr_dir);
        _sr_dir = gen_full_path(value);
        break;
      case Option::kDebugFormat:
        splitWords(value, &_debug_format);
        break;
    }
    // The option and its value leave the vector; what follows moves down and
    // is looked at next.
    for (int32_t k = i; k + row->count < *argc; ++k) argv[k] = argv[k + row->count];
    *argc -= row->count;
    // With {prog, -sr_zone, z, run} and i = 1, "run" moves to index 1, *argc drops from 4 to 2 and
    // argv[2] becomes NULL. Index i is not advanced, since it now holds an argument not yet looked
    // at.
    argv[*argc] = nullptr;
  }
  // The result is dropped here: inconsistent options lead to warnings, not to a refusal.
  checkOptions();
}

// Tests the stored settings, not the arguments, and changes none of them. Each check runs
// regardless of the earlier ones, so one call can give several warnings.
bool ServiceRouter_Proxy::checkOptions() {
  bool ok = true;
  // "-sr_stop_debug" also fills _debug_plugin and therefore satisfies this check and the next.
  if (_debugger && !_debug_plugin) {
    gen_warning("Must specify -sr_debug for -sr_debugger to have meaning.");
    ok = false;
  }
  if (_debugger_opts && !_debug_plugin) {
    gen_warning("Must specify -sr_debug for -sr_debugger_opts to have meaning.");
    ok = false;
  }
  if (_debug_startup && (!_startup_debugger || !_startup_debugger_opts)) {
    gen_warning("Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup is passed.");
    ok = false;
  }
  // The reverse of the check above: a startup debugger or its options without "-sr_debug_startup".
  // Together they accept either all three settings or none.
  if (!_debug_startup && (_startup_debugger || _startup_debugger_opts)) {
    gen_warning("Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts.");
    ok = false;
  }
  return ok;
}

// Must follow parseOptions, which fills these settings. An incomplete set, already warned about by
// checkOptions, attaches nothing.
void ServiceRouter_Proxy::debugAtStartup() {
  if (_debug_startup && _startup_debugger && _startup_debugger_opts)
    ut_attach_debugger_to_self(_startup_debugger, _startup_debugger_opts);
}

// The options that name the launching router's port or host (and so make
// parseOptions take the process as launched by a router), with their value.
bool hasConnectServiceRouterOption(int32_t argc, char **argv) {
  // Call this before parseOptions, which removes the very options looked for here. An option at
  // the end of the vector without its value does not count.
  if (!argv) return false;
  for (int32_t i = 0; i < argc; ++i) {
    const OptionRow *row = matchOption(argc, argv, i);
    if (row && (row->option == Option::kRouterPort || row->option == Option::kRouterHost)) return true;
  }
  return false;
}

// Lets a program's own parser step over router options: *count is 2 for "-sr_zone" with its value
// and 1 for "-sr_new". It is written only on a match, so the caller must not read it after false.
bool isServiceRouterOption(int32_t argc, char **argv, int32_t i, int32_t *count) {
  if (argc == 0 || !argv || i < 0 || i >= argc) return false;
  const OptionRow *row = matchOption(argc, argv, i);
  if (!row) return false;
  if (count) *count = row->count;
  return true;
}
