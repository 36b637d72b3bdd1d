// The router registry file and its lock over real files: names, the reader
// (live router, ended router, missing attributes, files it must not trust),
// the writer, and the lock against the stand-in router's own lock.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <string>

#include "services/servicerouter_proxy/servicerouter_file.h"
#include "shared/gen_lockfile.h"
#include "shared/indgen.h"
#include "shared/indgensys_temp.h"
#include "sr_leak_check.h"
#include "sr_plugin_child.h"
#include "support/message_capture.h"
#include "support/take.h"
#include "support/program_path.h"

using namespace h7ftest;

namespace {

// The reader's file lookups anchor on the program's path.
::testing::Environment *const kProgramPath = ::testing::AddGlobalTestEnvironment(new ProgramPath);

// Leaks of every case of this program, looked for once all have run.
class LeaksBeforeExit : public ::testing::Environment {
 public:
  void TearDown() override { checkLeaksBeforeExit(); }
};
::testing::Environment *const kLeaks = ::testing::AddGlobalTestEnvironment(new LeaksBeforeExit);

std::string gDir;  // the temporary directory the registry functions see
const char *testTempDir(const char *) { return gDir.c_str(); }

int reapedPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

}  // namespace

class RegistryFile : public RouterTest {
 protected:
  void SetUp() override {
    gDir = dir.path();
    saved_ = gen_tempdir_hook;
    gen_tempdir_hook = testTempDir;
  }
  void TearDown() override {
    gen_tempdir_hook = saved_;
    RouterTest::TearDown();
  }
  std::string write(const char *name, const std::string &content, mode_t mode = 0644) {
    std::string path = dir.write(name, content);
    chmod(path.c_str(), mode);
    return path;
  }

 private:
  gen_tempdir_fn saved_ = nullptr;
};

TEST_F(RegistryFile, NamesOfZones) {
  MessageCapture capture;
  EXPECT_EQ(take(serviceRouterFileName(nullptr)), dir.file("svc"));
  EXPECT_EQ(take(serviceRouterFileName("")), dir.file("svc"));
  EXPECT_EQ(take(serviceRouterFileName("dev")), dir.file("svc_dev"));
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(take(zoneNameToFileName("")), "");
  EXPECT_EQ(take(zoneNameToFileName(nullptr)), "<null>");
  EXPECT_EQ(capture.joined(), "E:Non-IDE app attemp to call zoneNameToFileName");
  EXPECT_EQ(take(serviceRouterFileDir()), dir.path());
}

struct PortCase {
  const char *title;
  std::string content;  // %PID% becomes a live process id, %REAPED% an ended one
  int32_t expected;
  const char *warning;  // a refusal's warning, or NULL for none
};

class RegistryReader : public RegistryFile, public ::testing::WithParamInterface<PortCase> {};

TEST_P(RegistryReader, PortOfALiveRouter) {
  const PortCase &c = GetParam();
  std::string content = c.content;
  for (auto [mark, value] : {std::pair<std::string, int>{"%PID%", getpid()}, {"%REAPED%", reapedPid()}}) {
    size_t at = content.find(mark);
    if (at != std::string::npos) content.replace(at, mark.size(), std::to_string(value));
  }
  write("svc_z", content);
  MessageCapture capture;
  EXPECT_EQ(readServiceRouterPort("z"), c.expected) << c.title;
  if (c.warning)
    EXPECT_NE(capture.joined().find(c.warning), std::string::npos) << capture.joined();
  else
    EXPECT_TRUE(capture.messages().empty()) << capture.joined();
}

INSTANTIATE_TEST_SUITE_P(
    Registry, RegistryReader,
    ::testing::Values(PortCase{"live router", "Port = 900\nPid = %PID%\n", 900, nullptr},
                      PortCase{"ended router", "Port = 900\nPid = %REAPED%\n", 0, nullptr},
                      PortCase{"no Pid", "Port = 900\n", 0, nullptr},
                      PortCase{"no Port", "Pid = %PID%\n", 0, nullptr},
                      PortCase{"Port -1", "Port = -1\nPid = %PID%\n", 0, nullptr},
                      PortCase{"not a TCP port", "Port = 70000\nPid = %PID%\n", 0, "is not a TCP port"},
                      PortCase{"negative port", "Port = -5\nPid = %PID%\n", 0, "is not a TCP port"}),
    [](const ::testing::TestParamInfo<PortCase> &info) { return "Case" + std::to_string(info.index); });

TEST_F(RegistryFile, NoFileIsNoRouterWithoutAMessage) {
  MessageCapture capture;
  EXPECT_EQ(readServiceRouterPort("z"), 0);
  EXPECT_TRUE(capture.messages().empty()) << capture.joined();
}

TEST_F(RegistryFile, FilesOthersMayChangeAreNotTrusted) {
  std::string content = "Port = 900\nPid = " + std::to_string(getpid()) + "\n";
  for (mode_t mode : {0666, 0620, 0602}) {
    write("svc_z", content, mode);
    MessageCapture capture;
    EXPECT_EQ(readServiceRouterPort("z"), 0) << std::oct << mode;
    EXPECT_NE(capture.joined().find("Ignoring service router file"), std::string::npos);
  }
  // Nor a symbolic link, wherever it points.
  std::string real = write("real", content);
  unlink(dir.file("svc_z").c_str());
  ASSERT_EQ(symlink(real.c_str(), dir.file("svc_z").c_str()), 0);
  MessageCapture capture;
  EXPECT_EQ(readServiceRouterPort("z"), 0);
  EXPECT_NE(capture.joined().find("Ignoring service router file"), std::string::npos);
}

TEST_F(RegistryFile, AFileOfAnotherUserIsNotTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  std::string path = write("svc_z", "Port = 900\nPid = " + std::to_string(getpid()) + "\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  MessageCapture capture;
  EXPECT_EQ(readServiceRouterPort("z"), 0);
  EXPECT_NE(capture.joined().find("it is not a file of this user"), std::string::npos);
}

// An include of the registry is read only under the same rule.
TEST_F(RegistryFile, IncludesPassTheSameTest) {
  std::string other = write("other", "Port = 901\n", 0666);
  write("svc_z", "%include \"" + other + "\"\nPid = " + std::to_string(getpid()) + "\n");
  MessageCapture capture;
  EXPECT_EQ(readServiceRouterPort("z"), 0);
  chmod(other.c_str(), 0644);
  EXPECT_EQ(readServiceRouterPort("z"), 901);
}

TEST_F(RegistryFile, WriterPublishesWhatTheReaderReads) {
  // Also where new files are group-writable by default, what the writer
  // publishes is a file the reader trusts.
  mode_t mask = umask(002);
  ServiceRouterFile published(4711, "w");
  umask(mask);
  EXPECT_EQ(TempDir::read(dir.file("svc_w")), "Port = 4711\nPid = " + std::to_string(getpid()) + "\n");
  EXPECT_EQ(readServiceRouterPort("w"), 4711);
  published.remove();
  EXPECT_EQ(readServiceRouterPort("w"), 0);
  removeServiceRouterFiles("w");  // a missing file is no error
}

TEST_F(RegistryFile, ZoneWithADotSharesTheLockOfItsStem) {
  ServiceRouterFile dotted(1, "a.b");
  ASSERT_TRUE(dotted.lock(nullptr));
  struct stat st;
  EXPECT_EQ(stat(dir.file("svc_a.lock").c_str(), &st), 0);
  ServiceRouterFile stem(1, "a");
  bool failed = true;
  EXPECT_FALSE(stem.lock(&failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(dotted.unlock());
}

TEST_F(RegistryFile, WriterLockNests) {
  ServiceRouterFile file(1, "n");
  ASSERT_TRUE(file.lock(nullptr));
  ASSERT_TRUE(file.lock(nullptr));
  std::string lock = dir.file("svc_n.lock");
  struct stat st;
  EXPECT_TRUE(file.unlock());
  EXPECT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_TRUE(file.unlock());
  EXPECT_NE(stat(lock.c_str(), &st), 0);
}

// The router's lock and a plugin's exclude each other, in both directions,
// however old a held lock is.
TEST_F(RegistryFile, LocksExcludeTheStandInRoutersLock) {
  startRouter({"--zone", "x"});
  ServiceRouterFile mine(router->port, "x");
  ASSERT_TRUE(mine.lock(nullptr));
  std::string lock = dir.file("svc_x.lock");
  struct utimbuf old = {time(nullptr) - 600, time(nullptr) - 600};
  ASSERT_EQ(utime(lock.c_str(), &old), 0);
  EXPECT_THROW(router->command("lock"), std::runtime_error);
  EXPECT_TRUE(mine.unlock());
  router->command("lock");
  ASSERT_EQ(utime(lock.c_str(), &old), 0);
  ServiceRouterFile other(1, "x");
  EXPECT_FALSE(other.lock(nullptr));
  router->command("unlock");
  EXPECT_TRUE(other.lock(nullptr));
  EXPECT_TRUE(other.unlock());
}

// A leftover of a process that ended is broken by either side.
TEST_F(RegistryFile, LeftoverOfAnEndedOwnerIsBroken) {
  startRouter({"--zone", "y"});
  router->command("lock");
  std::string lock = dir.file("svc_y.lock");
  // Keep a copy of the router's lock file as a leftover after it is gone.
  std::string content = TempDir::read(lock);
  router->command("unlock");
  int dead = reapedPid();
  std::memcpy(&content[0], &dead, 4);
  write("svc_y.lock", content);
  ServiceRouterFileLock mine;
  EXPECT_TRUE(mine.lock("y"));
  EXPECT_TRUE(mine.unlock());
  write("svc_y.lock", content);
  router->command("lock");
  router->command("unlock");
}

TEST_F(RegistryFile, ReaderLockIsAPrivateFileOfThisUser) {
  mode_t old = umask(0);
  ServiceRouterFileLock lock;
  ASSERT_TRUE(lock.lock("p"));
  struct stat st;
  ASSERT_EQ(stat(dir.file("svc_p.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u);
  EXPECT_TRUE(lock.unlock());
  umask(old);
}

// ---- Waits of seconds ---------------------------------------------------------------------------------

class RegistryLockSlow : public PluginTest {};

TEST_F(RegistryLockSlow, ALockHeldElsewhereForMoreThanTwentySecondsEndsTheStart) {
  startRouter({"--zone", "busy"});
  router->command("lock");
  LineProcess &plugin = startPlugin({"--factory", "A", "-sr_zone", "busy"});
  EXPECT_EQ(plugin.waitLine("startup", 40), "startup 0 -1");
  plugin.wait();
  EXPECT_NE(stderrOf().find("Unable to lock service router file.\n"), std::string::npos) << stderrOf();
  for (const Json &e : router->events()) EXPECT_NE(e["event"].str(), "connect");
}
