// Library start-up and shut-down, each in a fresh process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace {

// Shutdown trace expected at the end of the exact-output runs below. It enters gen_destruct twice:
// the first pass does the teardown, the second returns early, so a repeated call must not clean up
// again.
const char kDestructEvents[] =
    "event indgeninit: gen_destruct: entered\n"
    "event indgeninit: gen_destruct: calling gen_destruct_vxr\n"
    "event indgeninit: gen_destruct: returned from gen_destruct_vxr\n"
    "event indgeninit: gen_destruct: calling WSACleanup\n"
    "event indgeninit: gen_destruct: returned from WSACleanup\n"
    "event indgeninit: gen_destruct: returning\n"
    "event indgeninit: gen_destruct: entered\n"
    "event indgeninit: gen_destruct: returning early\n";

// Resolves symbolic links, so the comparison still holds when the temporary directory is reached
// through one. canonical throws on a missing file, so copy the program first.
std::string realExe(const std::string &path) { return std::filesystem::canonical(path).string(); }

TEST(StartUp, ProgramNamePathAndArgumentEvent) {
  h7ftest::TempDir dir;
  std::string exe = dir.file("prog.EXE");
  std::filesystem::copy_file(H7F_child_init, exe);
  // Both -VXR switches are consumed: three arguments become argc=2. The VXRX form still logs the
  // event, without the switch, while the VXRZ form suppresses it. An argument with a space is
  // quoted in the event, and the last row shows that a 601-character one is not cut.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{exe, "-a", "x y"},
       "event PROGRAM_ARGS: " + exe + " -a \"x y\"\nname=prog\npath=" + exe + "\nargc=3\nbuffers=1\n"},
      {{exe, "-VXRXOskelLogArgsOnStartup", "a"},
       "event PROGRAM_ARGS: " + exe + " a\nname=prog\npath=" + exe + "\nargc=2\nbuffers=1\n"},
      {{exe, "-VXRZOskelLogArgsOnStartup", "a"}, "name=prog\npath=" + exe + "\nargc=2\nbuffers=1\n"},
      {{exe, std::string(300, 'q') + " " + std::string(300, 'r')},
       "event PROGRAM_ARGS: " + exe + " \"" + std::string(300, 'q') + " " + std::string(300, 'r') +
           "\"\nname=prog\npath=" + exe + "\nargc=2\nbuffers=1\n"},
  };
  for (const Case &c : cases) {
    h7ftest::ChildResult r = h7ftest::runProgram(c.args, {{"H7F_INIT", "program"}});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out + kDestructEvents);
  }
}

TEST(StartUp, RelativeProgramPathBecomesTheExecutable) {
  h7ftest::TempDir dir;
  std::string exe = dir.file("tool");
  std::filesystem::copy_file(H7F_child_init, exe);
  // exec by absolute path, but hand the program a relative argv[0].
  h7ftest::ChildResult r = h7ftest::runInChild([&] {
    // execv passes on the current environment, so the mode must be set before it.
    setenv("H7F_INIT", "program", 1);
    char a0[] = "./tool";
    char *args[] = {a0, nullptr};
    execv(exe.c_str(), args);
    // Reached only if execv fails. _exit skips the exit handlers copied from the test process, and
    // 127 fails the code check below.
    _exit(127);
  });
  EXPECT_EQ(r.code, 0) << r.err;
  // The reported path is the real file, while the event keeps argv[0] as it was given.
  EXPECT_NE(r.out.find("name=tool\npath=" + realExe(exe) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event PROGRAM_ARGS: ./tool\n"), std::string::npos) << r.out;
}

TEST(StartUp, LoadedModuleAsksForNoBufferWhenTheServiceDid) {
  struct Case {
    bool requested;
    int buffers;
  } cases[] = {{true, 0}, {false, 1}};
  for (const Case &c : cases) {
    std::map<std::string, std::string> env = {{"H7F_INIT", "library"}};
    if (c.requested) env["H7F_BUFFER_REQUESTED"] = "1";
    h7ftest::ChildResult r = h7ftest::runProgram({H7F_child_init, "/opt/svc/h7fflash.so"}, env);
    EXPECT_EQ(r.code, 0) << r.err;
    // In library mode the name keeps its .so extension and no PROGRAM_ARGS event appears.
    EXPECT_EQ(r.out, "name=h7fflash.so\npath=/opt/svc/h7fflash.so\nargc=2\nbuffers=" +
                         std::to_string(c.buffers) + "\n" + kDestructEvents);
  }
}

TEST(StartUp, SetProgramNameKeepsTheExtension) {
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    gen_set_program_name("tool.exe");
    std::printf("%s", gen_get_program_name());
  });
  EXPECT_EQ(r.out, "tool.exe");
}

}  // namespace
