// Run-time switches. Initialisation happens once per process, so every
// configuration runs in a fresh child program with its own environment,
// switch file and arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/gen_switch.h"
#include "shared/gen_version.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace {

using h7ftest::ChildResult;
using h7ftest::TempDir;

// The child program copied into a fresh directory, so that a ".ksw" file can
// be put beside it.
struct SwitchChild {
  TempDir dir;
  // Members are initialised in declaration order, so dir has to stay declared before exe, whose
  // initialiser already calls dir.file().
  std::string exe = dir.file("prog");
  SwitchChild() { std::filesystem::copy_file(H7F_child_switch, exe); }
  // args is taken by value because the path of the copied program is put in front of it as
  // argv[0]; callers pass just the options.
  ChildResult run(std::vector<std::string> args, const std::map<std::string, std::string> &env,
                  const std::string &ksw) {
    // An empty ksw means that no switch file exists at all, not that an empty one does. A second
    // run() on the same object with an empty ksw would still find the file written by the first.
    if (!ksw.empty()) dir.write("prog.ksw", ksw);
    args.insert(args.begin(), exe);
    // Both variables are named for removal so that settings in the tester's own environment cannot
    // reach the child. Values given in env still arrive, as the "environment on" row below depends
    // on.
    return h7ftest::runProgram(args, env, {"VXR_KSW_SampleKSwitch", "VXR_KSW_ChildOnSwitch"});
  }
};

TEST(Switches, SourcesInOrderOfPrecedence) {
  // Each row states the expected value and source of both switches. In the "command line over file
  // and environment" row, the environment and the file both say 1, and -VXRZ turns the switch off
  // whatever the case of its name, which gives "0 Command Line". Forms with X turn a switch on,
  // forms with Z turn it off.
  struct Case {
    const char *what;
    std::map<std::string, std::string> env;
    std::string ksw;
    std::vector<std::string> args;
    std::string sample;  // "SampleKSwitch=..." line
    std::string child;   // "ChildOnSwitch=..." line
  } cases[] = {
      {"defaults", {}, "", {}, "0 Compiled In", "1 Compiled In"},
      {"environment on", {{"VXR_KSW_SampleKSwitch", "1"}}, "", {}, "1 Environment Variable", "1 Compiled In"},
      {"environment yes ignored", {{"VXR_KSW_SampleKSwitch", "yes"}}, "", {}, "0 Compiled In", "1 Compiled In"},
      {"environment 10 ignored", {{"VXR_KSW_SampleKSwitch", "10"}}, "", {}, "0 Compiled In", "1 Compiled In"},
      {"environment repeating the default", {{"VXR_KSW_ChildOnSwitch", "1"}}, "", {}, "0 Compiled In", "1 Compiled In"},
      {"file over environment", {{"VXR_KSW_SampleKSwitch", "0"}}, "# switches\nSampleKSwitch 1\n", {},
       "1 KSW File", "1 Compiled In"},
      {"last file line wins, any case", {}, "samplekswitch 1\n  SAMPLEKSWITCH\t0 \nchildonswitch 0\n", {},
       "0 KSW File", "0 KSW File"},
      {"command line over file and environment", {{"VXR_KSW_SampleKSwitch", "1"}}, "SampleKSwitch 1\n",
       {"-VXRZsampleKSWITCH"}, "0 Command Line", "1 Compiled In"},
      {"arg form", {}, "", {"-VXRArgXSampleKSwitch"}, "1 Command Line Arg", "1 Compiled In"},
      {"repeat of current value keeps the source", {}, "", {"-VXRXChildOnSwitch"}, "0 Compiled In",
       "1 Compiled In"},
  };
  for (const Case &c : cases) {
    // A new directory for each row keeps one row's prog.ksw from being read by the next.
    SwitchChild child;
    ChildResult r = child.run(c.args, c.env, c.ksw);
    EXPECT_EQ(r.code, 0) << c.what << r.err;
    // The child prints further lines, so the output is searched instead of compared whole. The
    // closing newline makes the source match to its end: "1 Command Line" would not pass for "1
    // Command Line Arg".
    EXPECT_NE(r.out.find("SampleKSwitch=" + c.sample + "\n"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("ChildOnSwitch=" + c.child + "\n"), std::string::npos) << c.what << "\n" << r.out;
    // Rejected environment values such as "yes" and "10" are dropped silently, while bad lines in
    // a switch file give warnings.
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST(Switches, CommandLineOptionsAreRemovedAndPropagated) {
  SwitchChild child;
  // "-VXRXfoo" names no known switch and is warned about, yet is still handed on; the Arg form of
  // an unknown name is handed on without a warning. "-VXRX" has no name, so it is warned about and
  // dropped. "--" ends option handling, so it and "-VXRZbar" stay in argv.
  ChildResult r = child.run({"-VXRXfoo", "a", "-VXRArgXunknown", "-VXRX", "--", "-VXRZbar"}, {}, "");
  EXPECT_EQ(r.code, 0);
  // Propagated options are rewritten to the Arg form, so "-VXRXfoo" leaves as "-VXRArgXfoo". The
  // number after "child args:" is one more than the options listed: 3 for two options here.
  EXPECT_EQ(r.out,
            "SampleKSwitch=0 Compiled In\n"
            "ChildOnSwitch=1 Compiled In\n"
            "argv: a -- -VXRZbar [null]\n"
            "propagated: -VXRArgXfoo -VXRArgXunknown\n"
            "env: VXR_KSW_foo=1 VXR_KSW_unknown=1\n"
            "child args: 3 -VXRArgXfoo -VXRArgXunknown\n");
  EXPECT_EQ(r.err,
            "warning: No VXR switch found for foo, ignoring\n"
            "warning: No VXR XSwitch name specified, ignoring argument.\n");
}

// An option that repeats the current value changes neither value nor source,
// and is still passed on to children.
TEST(Switches, RepeatedValueIsStillPropagated) {
  SwitchChild child;
  ChildResult r = child.run({"-VXRXChildOnSwitch"}, {}, "");
  EXPECT_EQ(r.code, 0);
  // The source stays "Compiled In" although the option shows up in the propagated list and in the
  // environment, so propagation cannot be derived from the source.
  EXPECT_EQ(r.out,
            "SampleKSwitch=0 Compiled In\n"
            "ChildOnSwitch=1 Compiled In\n"
            "argv: [null]\n"
            "propagated: -VXRArgXChildOnSwitch\n"
            "env: VXR_KSW_ChildOnSwitch=1\n"
            "child args: 2 -VXRArgXChildOnSwitch\n");
  EXPECT_EQ(r.err, "");
}

TEST(Switches, OperationsAroundInitialisation) {
  // One child process walks through all the steps in sequence, because what a step reports depends
  // on whether a switch was read or changed earlier. Adding or moving a step in the child
  // therefore alters the expected text of later ones.
  ChildResult r = h7ftest::runProgram({H7F_child_switch_api, "api"}, {},
                                      {"VXR_KSW_SampleKSwitch", "VXR_KSW_ApiQuiet"});
  EXPECT_EQ(r.code, 0);
  // The propagated list grows by one entry per request and keeps the caller's spelling: apiquiet
  // and ApiQuiet both appear, and so does the later Z form for the same switch.
  EXPECT_EQ(r.out,
            "set-by-name early: 0\n"
            "early read: 0\n"
            "SampleKSwitch=1 Runtime\n"
            "ApiQuiet=0 Runtime\n"
            "1\n"
            "ApiQuiet=1 Runtime\n"
            "read: 1\n"
            "1\n"
            "1\n"
            "ApiQuiet=0 Runtime\n"
            "0 1\n"
            "0 0\n"
            "propagated: -VXRArgXapiquiet -VXRArgXApiQuiet -VXRArgZApiQuiet -VXRArgZNoSuch2\n"
            "find: 1 1\n"
            "list: 1 1 1 1\n"
            "read: 1\n"
            "Loose=0 Compiled In\n");
  // The "--" lines on stderr separate the steps. ApiQuiet draws no warning while it has never been
  // read; after a read, changing it warns about past use. SampleKSwitch was read before
  // initialisation and so draws two warnings.
  EXPECT_EQ(r.err,
            "-- by name before initialisation\n"
            "error: Attempted to modify switch by name before initialization is done.\n"
            "-- read before initialisation\n"
            "-- record read before initialisation\n"
            "warning: Attempting to modify switch SampleKSwitch that was used before being initialized.\n"
            "warning: Changing switch SampleKSwitch which has been used in the past.\n"
            "-- record never read\n"
            "-- by name, never read\n"
            "-- by name, same value\n"
            "-- by name, read before\n"
            "warning: Changing switch ApiQuiet which has been used in the past.\n"
            "-- unknown names\n"
            "warning: Unknown switch name NoSuch, ignoring.\n"
            "warning: Unknown switch name NoSuch2, ignoring.\n"
            "-- lookup\n"
            "-- unregistered record\n"
            "error: Unregistered switch Loose is being used after switch initialization is complete.\n"
            "error: Unregistered switch Loose is being modified after switch initialization is complete.\n"
            "-- shared library without a handle\n"
            "error: KSwitch_RegisterSharedLibrary:No shared object handle passed in.\n"
            "-- shared library without the entry point\n"
            "-- end\n");
}

TEST(Switches, SharedLibraryEntryPointWithCountZero) {
  ChildResult r = h7ftest::runProgram({H7F_child_switch_api, "so-callback"}, {}, {"VXR_KSW_SampleKSwitch"});
  EXPECT_EQ(r.code, 0);
  // The switch goes from its compiled-in 0 to 1 with source Runtime, and stderr must stay empty.
  EXPECT_EQ(r.out, "SampleKSwitch=0 Compiled In\n1\nSampleKSwitch=1 Runtime\n");
  EXPECT_EQ(r.err, "");
}

TEST(Switches, RegistrationAfterInitialisationIsFatal) {
  // Registering a record late ends the process with code 1 before anything reaches stdout. Merely
  // using an unregistered record, as the "api" run does with Loose, reports errors and carries on
  // to exit code 0.
  ChildResult r = h7ftest::runProgram({H7F_child_switch_api, "late"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fatal: Switch Loose being registered after initialization is complete.\n");
}

TEST(Switches, SwitchFileWarnings) {
  SwitchChild child;
  ChildResult r = child.run({}, {},
                            "\n# comment\n   \nNoValue\nSampleKSwitch x\nSampleKSwitch 2\n"
                            "SampleKSwitch +1\nSampleKSwitch 1x\nSampleKSwitch 1 2\nNoSuch 1\n"
                            "ChildOnSwitch 0\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("SampleKSwitch=0 Compiled In\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ChildOnSwitch=0 KSW File\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "warning: Invalid switch format on line 4: NoValue\n"
            "warning: Invalid switch value format on line 5 for switch SampleKSwitch\n"
            "warning: Invalid switch value 2 on line 6 for switch SampleKSwitch\n"
            "warning: Trailing garbage after switch on line 7 for switch SampleKSwitch\n"
            "warning: Trailing garbage after switch on line 8 for switch SampleKSwitch\n"
            "warning: Trailing garbage after switch on line 9 for switch SampleKSwitch\n"
            "warning: Unknown switch specified in .ksw file: NoSuch\n");
}

TEST(Switches, DuplicateDefinitionsEndTheProcess) {
  // The line is taken from the real record, so edits that move the definition in its source file
  // do not break the expected messages.
  const std::string line = std::to_string(SampleKSwitch.line);
  struct Case {
    std::string file;
    std::string line;
    int code;
    std::string err;
  } cases[] = {
      {"../src/other/unit.cpp", "3", 1,
       "fatal: Error: KSwitch SampleKSwitch is defined in multiple files "
       "(../src/shared/gen_switch.cpp, ../src/other/unit.cpp)\n"},
      {"..\\SRC\\shared\\gen_switch.cpp", "3", 1,
       "fatal: Error: KSwitch SampleKSwitch is defined on multiple lines of the same file: "
       "..\\SRC\\shared\\gen_switch.cpp#(" + line + ",3)\n"},
      {"../src/shared/gen_switch.cpp", line, 0, ""},
  };
  for (const Case &c : cases) {
    ChildResult r = h7ftest::runProgram({H7F_child_switch_dup, c.file, c.line});
    EXPECT_EQ(r.code, c.code) << c.file;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Switches, HashAndSourceFileComparison) {
  EXPECT_EQ(kswitch_hash(""), 0u);
  EXPECT_EQ(kswitch_hash("Ab"), kswitch_hash("aB"));
  // Each step multiplies the hash by 37 and adds the lower-case character: 97 * 37 + 98 = 3687 for
  // "ab".
  EXPECT_EQ(kswitch_hash("ab"), uint64_t('a') * 37 + 'b');
  // Signed characters: a byte above 127 subtracts.
  EXPECT_EQ(kswitch_hash("\xff"), static_cast<uint64_t>(-1));
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"src/A.c", "SRC\\a.c", true}, {nullptr, "", true},   {"a/b", "a/bc", false},
      {"a.c", "a_c", false},         {"1", "1", true},      {"a\\b", "a/b", true},
  };
  // A null name equals an empty one, and a name that is just a prefix of the other does not match.
  for (const Case &c : cases) EXPECT_EQ(kswitch_same_source_file(c.a, c.b), c.same) << c.a << " " << c.b;
  // This compares pointers, so both functions must return the same storage, not merely equal text.
  EXPECT_EQ(kswitch_version_text(), gen_product_version_text(0));
  EXPECT_EQ(std::string(kswitch_version_text()).rfind("@(#)", 0), 0u);
  EXPECT_EQ(kswitch_find_section("kswitch_toolong", 0), nullptr);
  EXPECT_NE(kswitch_find_section("kswitch", 0), nullptr);
}

}  // namespace
