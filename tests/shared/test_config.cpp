// Install and configuration directories, each configuration in a fresh child
// process with its own program path and environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shared/indconfig.h"
#include "shared/indgen.h"
#include "shared/path_test_util.h"
#include "support/child.h"
#include "support/tempdir.h"

using h7ftest::ChildResult;
using h7ftest::realdir;
using h7ftest::TempDir;

namespace {

// Runs a list of operations in one child and hands back its output. Each operation is a string
// such as "installdir|2", a name and its arguments split by bars, and answers with a "name: value"
// line on stdout, where null prints as <null>. The operations of one call run in order and share
// the process's caches, pins and warned-once flags, so their order matters; a second call to host
// starts again with none of that state.
ChildResult host(const std::string &prog, std::vector<std::string> ops,
                 const std::map<std::string, std::string> &env = {}) {
  // The result is ignored: a name with no file behind it, such as nosuch-program, goes on to the
  // child unchanged.
  chmod(prog.c_str(), 0755);
  std::vector<std::string> argv = {H7F_child_host, prog};
  argv.insert(argv.end(), ops.begin(), ops.end());
  // These four names go along on every run, even when env sets one of them; the tests that set
  // VXR_VAL_CFG_DIR rely on the env value still taking effect.
  return h7ftest::runProgram(argv, env, {"VXR_VAL_CFG_DIR", "VXR_REDIRECT_TOOLS_PATH", "APPDATA", "XDG_CONFIG_HOME"});
}

// Types 5, 1 and 9 give null. The second installdir|5 must be in the same child as the first,
// since the warning is held back per process and per function: four operations, three warnings.
TEST(ConfigInstall, UnsupportedTypeWarnsOnce) {
  TempDir t;
  t.write("bin/prog", "");
  ChildResult r = host(t.file("bin/prog"), {"installdir|5", "installdir|5", "configdir|1", "defaultsdir|9"});
  EXPECT_EQ(r.out, "installdir: <null>\ninstalldir: <null>\nconfigdir: <null>\ndefaultsdir: <null>\n");
  EXPECT_EQ(r.err,
            "warning: gen_getinstalldir(): Unsupported install type\n"
            "warning: gen_getinstallconfigdir(): Unsupported install type\n"
            "warning: gen_getsitedefaultconfigdir(): Unsupported install type\n");
}

// Three layouts in turn: a plain install where the program's own directory is the answer, the same
// one redirected by a marker file, and a program that cannot be found.
TEST(ConfigInstall, PlainRedirectedAndUnknown) {
  TempDir t;
  t.write("inst/bin/prog", "");
  const std::string bin = realdir(t.file("inst/bin"));
  ChildResult r = host(bin + "/prog", {"installdir|2", "installdir|4", "configdir|2", "defaultsdir|3", "targetdir",
                                       "configdir4", "rtos", "basepath"});
  EXPECT_EQ(r.out, "installdir: " + bin + "\ninstalldir: " + bin + "\nconfigdir: " + bin + "/config\ndefaultsdir: " +
                       bin + "/defaults\ntargetdir: " + bin + "/target\nconfigdir4: " + bin +
                       "/config\nrtos: 0\nbasepath: " + bin + "\n");

  // The marker's text is taken relative to the directory holding it, without its newline: inst/bin
  // plus ../real gives inst/real. Types 2, 3 and 4 then all answer with that directory, and config
  // is appended to it.
  t.write("inst/bin/.redirect_host32", "../real\n");
  t.write("inst/real/.keep", "");
  const std::string real = realdir(t.file("inst/real"));
  r = host(bin + "/prog", {"installdir|2", "installdir|3", "installdir|4", "configdir|4"});
  EXPECT_EQ(r.out, "installdir: " + real + "\ninstalldir: " + real + "\ninstalldir: " + real +
                       "\nconfigdir: " + real + "/config\n");

  // The name has no slash, so only a search of PATH could locate it, and that PATH leads nowhere.
  r = host("nosuch-program", {"installdir|2", "installdir|4"}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(r.out, "installdir: <null>\ninstalldir: <null>\n");
  EXPECT_NE(r.err.find("warning: gen_getinstalldir(): for nosuch-program returns NULL\n\tmost likely gen_init() was "
                       "not called with the correct argv[0] value\n"),
            std::string::npos)
      << r.err;
  // Looks for a second warning from one character past the first. If there were no first one, npos
  // + 1 wraps to 0 and the whole text is searched again, so this check alone would pass; the one
  // above covers that case.
  EXPECT_EQ(r.err.find("gen_getinstalldir(): for", r.err.find("gen_getinstalldir(): for") + 1), std::string::npos)
      << "warned once";
}

// With src/target and src/configuration beside bin, the answers move from the program's directory
// to the src tree. The config directory becomes src/configuration/vxr_internal, which is returned
// although the test never creates it.
TEST(ConfigInstall, SourceTreeForms) {
  TempDir t;
  t.write("tree/bin/prog", "");
  t.write("tree/src/target/.keep", "");
  t.write("tree/src/configuration/.keep", "");
  const std::string tree = realdir(t.file("tree"));
  ChildResult r = host(tree + "/bin/prog", {"srctree", "configdir|2", "defaultsdir|2", "targetdir", "configdir4"});
  EXPECT_EQ(r.out, "srctree: 1\nconfigdir: " + tree + "/src/configuration/vxr_internal\ndefaultsdir: " + tree +
                       "/src/configuration/defaults\ntargetdir: " + tree + "/src/target\nconfigdir4: " + tree +
                       "/src/configuration/vxr_internal\n");
}

// The marker file beside the program is what allows pinning. A pin changes type 2 only; type 3
// goes on answering with the program's directory.
TEST(ConfigInstall, RtosMarkerPinsInstallDirectoryTwo) {
  TempDir t;
  t.write("inst/prog", "");
  t.write("inst/.rtos_is_solvantix", "yes\n");
  t.write("a/.keep", "");
  t.write("b/.keep", "");
  const std::string inst = realdir(t.file("inst")), a = realdir(t.file("a")), b = realdir(t.file("b"));
  // Once a is pinned, b is refused with 0 and the pin stays. Repeating a succeeds even with a
  // slash at its end, and the last answer is a/defaults, with no doubled slash.
  ChildResult r = host(inst + "/prog", {"rtos", "installdir|2", "setrtos|" + a, "installdir|2", "installdir|3",
                                        "setrtos|" + b, "setrtos|" + a + "/", "defaultsdir|2"});
  EXPECT_EQ(r.out, "rtos: 1\ninstalldir: " + inst + "\nsetrtos: 1\ninstalldir: " + a + "\ninstalldir: " + inst +
                       "\nsetrtos: 0\nsetrtos: 1\ndefaultsdir: " + a + "/defaults\n");
  r = host(t.file("a/prog"), {"setrtos|" + b});
  EXPECT_EQ(r.out, "setrtos: 0\n") << "no marker, nothing is pinned";
}

// Argument 0 only asks for the path, 1 also creates the directory. The versioned form appends /v
// and the major number, here v1, and creates cfg on the way.
TEST(ConfigUser, FromEnvironmentAndVersioned) {
  TempDir t;
  t.write("inst/prog", "");
  const std::string cfg = t.file("cfg");
  ChildResult r = host(t.file("inst/prog"), {"userdir|0", "userdirv|1", "userdir|1"}, {{"VXR_VAL_CFG_DIR", cfg}});
  EXPECT_EQ(r.out, "userdir: " + cfg + "\nuserdirv: " + cfg + "/v1\nuserdir: " + cfg + "\n");
  struct stat s;
  EXPECT_EQ(stat((cfg + "/v1").c_str(), &s), 0) << "made on request, parents first";
  EXPECT_TRUE(S_ISDIR(s.st_mode));
  // A version text without a number gives major 7.
  r = host(t.file("inst/prog"), {"versiontext|build without number", "userdirv|0"}, {{"VXR_VAL_CFG_DIR", cfg}});
  EXPECT_EQ(r.out, "userdirv: " + cfg + "/v7\n");
}

// Without VXR_VAL_CFG_DIR the directory comes from HOME, as .config/VXR below it.
TEST(ConfigUser, FromApplicationDataAndCreationErrors) {
  TempDir t;
  t.write("inst/prog", "");
  const std::string home = realdir(t.path());
  ChildResult r = host(t.file("inst/prog"), {"userdir|0", "userdir|1"}, {{"HOME", home}});
  EXPECT_EQ(r.out, "userdir: " + home + "/.config/VXR\nuserdir: " + home + "/.config/VXR\n");
  EXPECT_EQ(access((home + "/.config/VXR").c_str(), F_OK), 0);
  // A regular file stands where the directory should be, so neither it nor anything below it can
  // be created. The path is still returned, followed by the error, and setuserdir replaces the
  // value from the environment even after that was already used.
  t.write("file", "not a directory");
  r = host(t.file("inst/prog"), {"userdir|1", "setuserdir|" + t.file("file/sub"), "userdir|1"},
           {{"VXR_VAL_CFG_DIR", t.file("file")}});
  EXPECT_EQ(r.out, "userdir: " + t.file("file") + "\nerror: Couldn't create user config directory: " + t.file("file") +
                       "\nuserdir: " + t.file("file/sub") + "\nerror: Couldn't create user config directory: " +
                       t.file("file/sub") + "\n");
}

// The same name exists in all four places, and each round removes the copy that was just found, so
// the next round shows the next place in the order.
TEST(ConfigSearch, OrderOfTheDirectories) {
  TempDir t;
  t.write("inst/prog", "");
  const std::string inst = realdir(t.file("inst"));
  const std::string user = realdir(t.path()) + "/user";
  t.write("user/v1/x.cfg", "versioned");
  t.write("user/x.cfg", "user");
  t.write("inst/config/x.cfg", "install config");
  t.write("inst/defaults/x.cfg", "defaults");
  const std::map<std::string, std::string> env = {{"VXR_VAL_CFG_DIR", user}};
  std::vector<std::string> want = {user + "/v1/x.cfg", user + "/x.cfg", inst + "/config/x.cfg",
                                   inst + "/defaults/x.cfg"};
  // Runs parallel to want: index i must name the same file in both, here relative to the temporary
  // directory for the unlink.
  std::vector<std::string> files = {"user/v1/x.cfg", "user/x.cfg", "inst/config/x.cfg", "inst/defaults/x.cfg"};
  for (size_t i = 0; i < want.size(); ++i) {
    ChildResult r = host(inst + "/prog", {"findconfig|x.cfg|4|0", "findin|x.cfg|4|0"}, env);
    EXPECT_EQ(r.out, "findconfig: " + want[i] + "\nfindin: " + want[i] + "\n") << i;
    unlink(t.file(files[i]).c_str());
  }
  ChildResult r = host(inst + "/prog", {"findconfig|x.cfg|4|0"}, env);
  EXPECT_EQ(r.out, "findconfig: <null>\n");

  t.write("user/y.cfg", "user");
  t.write("inst/defaults/y.cfg", "defaults");
  // With the last argument 1 the user's y.cfg is passed over and the one in defaults wins. An
  // absolute path to a file is accepted as it is; findconfig gives null for a directory, while
  // findinstall returns one.
  r = host(inst + "/prog", {"findconfig|y.cfg|4|1", "findin|y.cfg|4|1", "findinstall|defaults|0|0",
                            "findpathin|" + inst + "/defaults|y.cfg|4|1", "findconfig|" + inst + "/defaults/y.cfg|4|0",
                            "findconfig|" + inst + "/defaults|0|0"},
           env);
  EXPECT_EQ(r.out, "findconfig: " + inst + "/defaults/y.cfg\nfindin: " + inst + "/defaults/y.cfg\nfindinstall: " +
                       inst + "/defaults\nfindpathin: " + inst + "/defaults/y.cfg\nfindconfig: " + inst +
                       "/defaults/y.cfg\nfindconfig: <null>\n");
}

// The result is a string the caller owns and must release with gen_free_hook, so each one is
// compared before it is freed.
TEST(ConfigSearch, ConfigFile) {
  TempDir t;
  const std::string d = t.path();
  char *p = gen_find_config_file(d.c_str(), "board.ini", false, false);
  EXPECT_EQ(std::string(p), d + "/vxr.cfg") << "returned even though it does not exist";
  gen_free_hook(p);
  // The third argument brings in a name made from the given one, board.ini becoming board.cfg. It
  // is the answer only while vxr.cfg is absent, as the next step shows.
  p = gen_find_config_file(d.c_str(), "board.ini", true, false);
  EXPECT_EQ(std::string(p), d + "/board.cfg");
  gen_free_hook(p);
  t.write("vxr.cfg", "");
  p = gen_find_config_file(d.c_str(), "board.ini", true, false);
  EXPECT_EQ(std::string(p), d + "/vxr.cfg");
  gen_free_hook(p);
  // With the last argument true, the override subdirectory comes before vxr.cfg in the directory
  // itself.
  t.write("override/board.cfg", "");
  p = gen_find_config_file(d.c_str(), "board.ini", true, true);
  EXPECT_EQ(std::string(p), d + "/override/board.cfg");
  gen_free_hook(p);
}

// A final 1 prefers host64 when the tool exists there; "other" does not, so it falls back to the
// install directory. With 0 the path is inst/tool, although no such file exists.
TEST(ConfigTools, ToolPathRedirectAndIdeMarker) {
  TempDir t;
  t.write("inst/prog", "");
  t.write("inst/host64/tool", "");
  chmod(t.file("inst/host64/tool").c_str(), 0755);
  t.write("inst/.redirect_tools", "../tools\n");
  t.write("inst/defaults/.ide_sequence", "");
  const std::string inst = realdir(t.file("inst"));
  const std::string parent = realdir(t.path());
  ChildResult r = host(inst + "/prog", {"tool|tool||1", "tool|tool||0", "tool|other||1", "tool|x|/opt|0",
                                        "redirecttools|" + inst + "|0", "redirecttools|" + parent + "|0",
                                        "idesequence"});
  EXPECT_EQ(r.out, "tool: " + inst + "/host64/tool\ntool: " + inst + "/tool\ntool: " + inst +
                       "/other\ntool: /opt/x\nredirecttools: " + parent + "/tools\nredirecttools: <null>\n"
                       "idesequence: 1\n");
  // A relative value in the variable is joined to the directory asked about, and it outranks the
  // marker file unless the last argument is 1.
  r = host(inst + "/prog", {"redirecttools|" + inst + "|0", "redirecttools|" + inst + "|1"},
           {{"VXR_REDIRECT_TOOLS_PATH", "elsewhere"}});
  EXPECT_EQ(r.out, "redirecttools: " + inst + "/elsewhere\nredirecttools: " + parent + "/tools\n");
  EXPECT_STREQ(gen_host_platform(), "linux64");
  EXPECT_TRUE(gen_host64_enable());
}

// After freeconfig the directory must be worked out from the environment again, and a cache left
// pointing at freed memory could show up in the second answer.
TEST(ConfigFree, CachesAreDroppedAndAskedAgain) {
  TempDir t;
  t.write("inst/prog", "");
  const std::string a = t.file("a");
  ChildResult r = host(t.file("inst/prog"), {"userdir|0", "freeconfig", "userdir|0"}, {{"VXR_VAL_CFG_DIR", a}});
  EXPECT_EQ(r.out, "userdir: " + a + "\nuserdir: " + a + "\n");
}

}  // namespace
