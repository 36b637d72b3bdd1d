// Records a program path (argv[1]; "-" for this program's own argv[0]), then
// runs the host, install-directory and temporary-name queries named by the
// further arguments ("op|arg|arg"), printing one line each. Each run is a
// fresh process, so the caches start empty.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "shared/indgeninit.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_env.h"
#include "shared/indgensys_host.h"

#include "shared/indconfig.h"
#include "shared/indgensys_temp.h"
#include "shared/gen_version.h"
#include "support/op_args.h"

namespace {

using h7ftest::put;
using h7ftest::putOwned;
using h7ftest::splitOp;

void put_int(const std::string &op, long v) { std::printf("%s: %ld\n", op.c_str(), v); }

// Defined in the second unnamed namespace block below; both blocks are one namespace, so main can
// stand between them.
bool run(const std::vector<std::string> &a);

}  // namespace

// Exit code 2 stands both for a missing program path and for an operation that run refuses.
// Operations before the refused one have already run and printed.
int main(int argc, char **argv) {
  if (argc < 2) return 2;
  gen_set_program_path(std::strcmp(argv[1], "-") == 0 ? argv[0] : argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (!run(splitOp(argv[i]))) {
      std::printf("unknown op %s\n", argv[i]);
      return 2;
    }
    // Flushed after each operation, so its output is already out if a later one ends the process.
    std::fflush(stdout);
  }
  return 0;
}

namespace {

// Compares a[0] with the known names in turn; false means that none matched. The vector needs at
// least one element, as a[0] is read before any size check.
bool run(const std::vector<std::string> &a) {
  const std::string &op = a[0];
  // A missing field gives null, an empty one "". The pointer leads into the strings of a, so it
  // holds only while a lives. Operations that take a number need that field, as atoi and strtol
  // must get a text.
  auto arg = [&](size_t k) { return k < a.size() ? a[k].c_str() : nullptr; };
  // Only the exact text "1" counts as set; a missing field or "true" gives false.
  auto flag = [&](size_t k) { return k < a.size() && a[k] == "1"; };
  if (op == "sep") {
    gen_set_path_separator(arg(1)[0]);
  } else if (op == "progdir") {
    put(op, gen_getprogdir());
  } else if (op == "setprogdir") {
    put(op, gen_setprogdir(arg(1)));
  } else if (op == "srctree") {
    put_int(op, gen_running_from_source_tree() ? 1 : 0);
  } else if (op == "find") {
    putOwned(op, gen_find_executable(arg(1), flag(2), flag(3)));
  } else if (op == "finddir") {
    putOwned(op, gen_find_executable_dir(arg(1), flag(2), flag(3)));
  } else if (op == "cwd") {
    put(op, gen_getcwd());
  } else if (op == "chdir") {
    // Calls the system directly, so the library is not told of the move and a later "cwd" shows
    // what gen_getcwd answers after it.
    put_int(op, chdir(arg(1)));
  } else if (op == "rmcwd") {
    char buf[4096];
    // Removes the directory the process stands in. rmdir takes only an empty directory, and
    // nothing is printed when getcwd fails.
    if (getcwd(buf, sizeof buf)) put_int(op, rmdir(buf));
  } else if (op == "forget") {
    gen_forget_cwd();
  } else if (op == "abs") {
    putOwned(op, gen_absolute_path(arg(1)));
  } else if (op == "appdata") {
    put(op, gen_appdata_dir());
  } else if (op == "home") {
    put(op, gen_gethome());
  } else if (op == "prepend") {
    gen_prepend_progdir_to_path();
    // Read back from the environment, so the line shows the effect of the call above.
    put(op, getenv("PATH"));
  } else if (op == "installdir") {
    put(op, gen_getinstalldir(std::atoi(arg(1))));
  } else if (op == "configdir") {
    put(op, gen_getinstallconfigdir(std::atoi(arg(1))));
  } else if (op == "configdir4") {
    put(op, gen_getinstallconfigdir_type4());
  } else if (op == "defaultsdir") {
    put(op, gen_getsitedefaultconfigdir(std::atoi(arg(1))));
  } else if (op == "targetdir") {
    put(op, gen_gettargetdir());
  } else if (op == "rtos") {
    put_int(op, gen_rtos_install_marker() ? 1 : 0);
  } else if (op == "setrtos") {
    put_int(op, gen_set_rtos_install_dir(arg(1)) ? 1 : 0);
  } else if (op == "userdir" || op == "userdirv") {
    // Stays null unless the call sets it; only then does a second line, "error", follow the
    // result.
    char *err = nullptr;
    const char *d = op == "userdir" ? gen_getuserconfigdir(flag(1), &err) : gen_getuserconfigdir_versioned(flag(1), &err);
    put(op, d);
    if (err) putOwned("error", err);
  } else if (op == "setuserdir") {
    gen_setuserconfigdir(arg(1));
  } else if (op == "idesequence") {
    put_int(op, gen_ide_sequence_present() ? 1 : 0);
  } else if (op == "findconfig") {  // findconfig|name|mode|nouser
    char *err = nullptr;
    putOwned(op, gen_find_config_path(arg(1), std::atoi(arg(2)), flag(3), nullptr, nullptr, &err));
    if (err) putOwned("error", err);
  } else if (op == "findin") {  // findin|name|mode|nouser : types 2,4
    // The list goes in without a count and ends with 0.
    int types[] = {2, 4, 0};
    putOwned(op, gen_find_in_config_dirs(types, flag(3), arg(1), std::atoi(arg(2))));
  } else if (op == "findinstall") {
    // The same two types as in "findin", in the opposite order.
    int types[] = {4, 2, 0};
    putOwned(op, gen_find_in_install_dirs(types, arg(1), std::atoi(arg(2))));
  } else if (op == "findpathin") {  // findpathin|base|name|mode|nouser
    int types[] = {2, 0};
    putOwned(op, gen_find_config_path_in(types, arg(1), flag(4), arg(2), std::atoi(arg(3))));
  } else if (op == "tool") {
    // A missing and an empty second field both reach the call as null.
    putOwned(op, gen_tool_path(arg(1), arg(2) && arg(2)[0] ? arg(2) : nullptr, flag(3)));
  } else if (op == "redirecttools") {
    putOwned(op, gen_redirect_tools(arg(1), flag(2)));
  } else if (op == "basepath") {
    put(op, gen_program_base_path());
  } else if (op == "freeconfig") {
    gen_free_config_dirs();
  } else if (op == "customer") {
    put(op, gen_stamp_customer(std::atoi(arg(1))));
  } else if (op == "sequence") {
    put_int(op, gen_compiler_sequence());
  } else if (op == "major") {
    put_int(op, gen_major_version());
  } else if (op == "versiontext") {  // the version text read in place of the banner's
    gen_version_use_text(arg(1));
  } else if (op == "tempdir") {
    put(op, gen_tempdir(arg(1) && arg(1)[0] ? arg(1) : nullptr));
  } else if (op == "tempname") {  // tempname|dir|suffix
    putOwned(op, gen_temp_name(arg(1), nullptr, arg(2)));
  } else if (op == "pid") {
    // Base 0 lets the prefix choose the notation: "16", "0x10" and "020" all give 16.
    gen_temp_set_process_id(static_cast<int32_t>(std::strtol(arg(1), nullptr, 0)));
  } else if (op == "tempnames") {  // tempnames|dir|sfx1|sfx3 : out3 beside out1
    char out3[kGenTempNameMax];
    char *r = gen_make_temp_name(arg(1), nullptr, arg(2), nullptr, nullptr, out3, arg(3));
    put(op, r);
    // out3 has no initial value, so it is read only when the call returned a name.
    put("out3", r ? out3 : nullptr);
    // Must come after the put above, which still reads r.
    gen_free_hook(r);
  } else if (op == "tempboth") {  // tempboth|dir|sfx|second|sfx2
    putOwned(op, gen_temp_name_free_in_both(arg(1), nullptr, arg(2), arg(3), arg(4)));
  } else if (op == "tempmany") {  // tempmany|dir|count : the last of count names
    long n = std::strtol(arg(2), nullptr, 10);
    char *last = nullptr;
    // Each pass frees the name before it, so one name at most is held. With a count of 3 the first
    // two are freed and the third is printed; with 0 the result stays null.
    for (long k = 0; k < n; ++k) {
      gen_free_hook(last);
      last = gen_make_temp_name(arg(1), nullptr, "t", nullptr, nullptr, nullptr, nullptr);
    }
    putOwned(op, last);
  } else if (op == "tempdirname") {
    putOwned(op, gen_temp_dir_name(arg(1) && arg(1)[0] ? arg(1) : nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace
