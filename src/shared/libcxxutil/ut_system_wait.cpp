// Bounded waits for children, and the working-directory guard.
#include <cstring>

#include "platform/plat_proc.h"
#include "shared/gen_format.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_host.h"
#include "shared/libcxxutil/ut_system.h"
#include "shared/oskel.h"

namespace {

constexpr const char *kTag = "ut_waitpid";
// Results of one wait, in the numbers the log lines show.
constexpr int kEnded = 0;
constexpr int kTimedOut = 258;
constexpr int kFailed = -1;

// A killed child is gone within moments; waiting for that here keeps it from
// lingering as a zombie and records how it ended.
constexpr int kReapAfterKillMs = 1000;

const char *yes_no(bool b) { return b ? "true" : "false"; }

int wait_once(int32_t process, int32_t timeoutMs) {
  switch (plat::processWait(process, timeoutMs)) {
    case plat::kWaitEnded: return kEnded;
    case plat::kWaitTimedOut: return kTimedOut;
    default: return kFailed;
  }
}

bool outcome(int32_t handle, const char *name, int result, int32_t timeoutMs, bool warn, bool kill,
             UTChildCallback callback) {
  if (!name) name = "(null)";
  if (result == kEnded) {
    oskel_log_string_f(kTag, "%s (handle=%d) exited", name, handle);
    return true;
  }
  if (result != kTimedOut) {
    oskel_log_string_f(kTag, "%s (handle=%d) wait returned %d", name, handle, result);
    return true;
  }
  if (warn) {
    char *text = gen_asprintf("%s: %s (handle=%d) took more than %d msecs to shut down%s\n",
                              ut_get_application_name(), name, handle, timeoutMs,
                              kill ? ", terminating process" : "");
    gen_write_stderr(text, std::strlen(text));
    oskel_log_string(kTag, text);
    gen_free_hook(text);
  }
  if (!kill) return false;
  if (callback) callback(handle, name);
  oskel_log_string_f(kTag, "TerminateProcess(%d)", handle);
  if (ut_terminate_process(handle)) plat::processWait(handle, kReapAfterKillMs);
  return true;
}

}  // namespace

bool ut_wait_for_child(int32_t process, const char *name, int32_t timeoutMs, bool warnIfNoExit,
                       bool killIfNoExit, UTChildCallback callback) {
  oskel_log_string_f(kTag,
                     "ut_wait_for_child: pid=%d,name='%s', timeout=%d, warn_if_no_exit=%s, kill_if_no_exit=%s",
                     process, name ? name : "(null)", timeoutMs, yes_no(warnIfNoExit), yes_no(killIfNoExit));
  int result = wait_once(process, timeoutMs);
  return outcome(process, name ? name : "", result, timeoutMs, warnIfNoExit, killIfNoExit, callback);
}

void ut_wait_for_children(int32_t count, UTChildEntry *entries, int32_t timeoutMs, bool warnIfNoExit,
                          bool killIfNoExit) {
  oskel_log_string_f(kTag, "ut_wait_for_children: num_children=%d,timeout=%d,warn_if_no_exit=%s,kill_if_no_exit=%s",
                     count, timeoutMs, yes_no(warnIfNoExit), yes_no(killIfNoExit));
  for (int32_t i = 0; entries && i < count; ++i) {
    UTChildEntry &e = entries[i];
    oskel_log_string_f(kTag, "ut_wait_for_children: WaitForSingleObject(%d,%d)", e.handle, timeoutMs);
    int result = wait_once(e.handle, timeoutMs);
    oskel_log_string_f(kTag, "ut_wait_for_children: WaitForSingleObject(%d,%d) returns %d", e.handle, timeoutMs,
                       result);
    if (outcome(e.handle, e.name.c_str(), result, timeoutMs, warnIfNoExit, killIfNoExit, nullptr)) e.done = true;
  }
}

const char *ut_get_application_name() {
  const char *name = gen_get_program_name();
  return name && *name ? name : "TARVO";
}

// ---- UTCwdGuard ----------------------------------------------------------------------
namespace {

// The directory the process is in now: the host may have changed it without
// the library's noting it, and the guard must bring back the real one.
char *current_directory() {
  gen_forget_cwd();
  return gen_strdup(gen_getcwd());
}

}  // namespace

UTCwdGuard::UTCwdGuard() : _saved(current_directory()), _failed(false) {}

UTCwdGuard::UTCwdGuard(const char *dir, bool create) : _saved(current_directory()), _failed(false) {
  changeTo(dir, create);
}

UTCwdGuard::~UTCwdGuard() {
  V_chdir(_saved);
  gen_free_hook(_saved);
}

void UTCwdGuard::changeTo(const char *dir, bool create) {
  if (!dir) return;
  gen_forget_cwd();  // a relative dir is taken from where the process is now
  char *absolute = gen_absolute_path(dir);
  if (create) gen_mkdir_p(absolute, 0777);
  _failed = V_chdir(absolute) == -1;
  gen_free_hook(absolute);
}
