// Message trace logs: records into a real file and standard error, the
// logging framework's copy, cutting, growth and shrinking.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "shared/libcxxutil/log_host.h"
#include "shared/stp_transport/stp_log.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "test_end.h"

namespace {

const STPMessageEntry kRows[] = {{"ping", "", 0, 0x01}};
const h7ftest::Tables kTables{"Test", "server", kRows, 1, kRows, 1};

// Keeps each finished record as one string, so tests can compare where records begin and end as
// well as their text.
class Collecting : public STPLog {
 public:
  void write(const char *text) override { written.push_back(text); }
  std::vector<std::string> written;
};

std::vector<std::string> eventTexts(const loghost::Host &host, const std::string &name) {
  std::vector<std::string> out;
  for (const auto &e : host.named(name)) out.push_back(e.text);
  return out;
}

// The first record is built from pieces: the flag of appendHex32 adds the ", " after 0x0, the one
// of appendHex64 is off, and a NULL append adds nothing. The second has no line end of its own, so
// logEnd supplies one. The framework's copy carries the same text without the line end.
TEST(StpLog, RecordsReachTheFrameworkAndTheOutput) {
  loghost::Host host;
  Collecting log;
  log.logStart(nullptr, 1);
  log.append("SEND: ping: ");
  log.appendHex32(0, true);
  log.appendHex64(0x1234567890ull, false);
  log.append(nullptr);
  log.printf(" %s=%d\n", "n", 7);
  log.logEnd(nullptr, 1);
  log.logStart(nullptr, 0);
  log.append("RECV: no line end");
  log.logEnd(nullptr, 0);
  EXPECT_EQ((std::vector<std::string>{"SEND: ping: 0x0, 0x1234567890 n=7\n", "RECV: no line end\n"}), log.written);
  EXPECT_EQ((std::vector<std::string>{"SEND: ping: 0x0, 0x1234567890 n=7", "RECV: no line end"}),
            eventTexts(host, "NULL originator"));
  // logEnd empties the buffer, so the next record starts from nothing.
  EXPECT_EQ(0u, log.getLength());
}

TEST(StpLog, EventNamesFollowTheOriginator) {
  loghost::Host host;
  Collecting log;
  h7ftest::TestEnd *end = new h7ftest::TestEnd(kTables);
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  end->setTransport(t, 0, 0, 0);
  log.logStart(end, 1);
  log.append("one");
  log.logEnd(end, 1);
  // The same end and transport are used again with ids 5 and 6. The event name must be made from
  // the end's present ids, not from those of the first record, so "two" appears under [5,6] and
  // not under [2,1].
  end->setTransport(t, 5, 6, 0);  // renamed: the next record carries the new name
  log.logStart(end, 1);
  log.append("two");
  log.logEnd(end, 1);
  EXPECT_EQ(std::vector<std::string>{"one"}, eventTexts(host, "STP__Test [2,1]"));
  EXPECT_EQ(std::vector<std::string>{"two"}, eventTexts(host, "STP__Test [5,6]"));
  // A record left open is dropped with a complaint.
  log.logStart(end, 1);
  // This record gets no logEnd, so the second logStart finds its text still in the buffer.
  log.append("lost");
  log.logStart(end, 1);
  log.append("kept");
  log.logEnd(end, 1);
  // The complaint is logged twice, under the originator's name and under STPLogError. The
  // abandoned text "lost" shows up in neither list.
  EXPECT_EQ((std::vector<std::string>{"two", "logStart called but still have log data", "kept"}),
            eventTexts(host, "STP__Test [5,6]"));
  EXPECT_EQ(std::vector<std::string>{"logStart called but still have log data"}, eventTexts(host, "STPLogError"));
  EXPECT_EQ("kept\n", log.written.back());
  end->release();
  t->release();
}

// By default a record is cut: a capacity of 16384 holds 16383 characters and the terminating zero.
// A growable log keeps the whole text and goes back to the first capacity afterwards.
TEST(StpLog, CutsOrGrowsAndShrinksBack) {
  const std::string big(100000, 'x');
  {
    Collecting log;
    log.logStart(nullptr, 1);
    log.append(big.c_str());
    EXPECT_EQ(16383u, log.getLength());
    // The buffer is already full, so a formatted append must leave the length as it is and not
    // write behind the end.
    log.printf("%s", "more");
    EXPECT_EQ(16383u, log.getLength());
    log.logEnd(nullptr, 1);
    ASSERT_EQ(1u, log.written.size());
    EXPECT_EQ(16384u, log.written[0].size());  // 16383 characters and the line end
    EXPECT_EQ('\n', log.written[0].back());
    EXPECT_EQ(16384u, log.getCapacity());
  }
  {
    Collecting log;
    log.setGrowable(true);
    log.logStart(nullptr, 1);
    log.appendBytes(big.data(), 20000);
    EXPECT_EQ(20000u, log.getLength());
    // 20000 bytes do not fit in 16384, so the capacity goes to 32768, the next power of two. The
    // 120001 characters after the printf need 131072.
    EXPECT_EQ(32768u, log.getCapacity());
    log.printf("%s%s", big.c_str(), "!");
    EXPECT_EQ(120001u, log.getLength());
    EXPECT_EQ(131072u, log.getCapacity());
    log.logEnd(nullptr, 1);
    EXPECT_EQ(120002u, log.written[0].size());
    // The "!" follows 20000 + 100000 characters, so index 120000 shows that the formatted text
    // came through whole.
    EXPECT_EQ('!', log.written[0][120000]);
    EXPECT_EQ(16384u, log.getCapacity());
  }
}

TEST(StpLog, TimestampedFileLogWritesRecordsToAFile) {
  h7ftest::TempDir dir;
  std::string path = dir.file("trace.log");
  FILE *f = std::fopen(path.c_str(), "we");
  ASSERT_NE(nullptr, f);
  {
    // The inner block destroys the log before the file is read back.
    TimestampedSTPFileLog log(f, true);
    // One text brings its line end and the other does not; both must give exactly one line. The
    // "%" followed by a blank must come out as it went in.
    for (const char *text : {"SEND: ping: n:0x1\n", "RECV: ping: 100% done"}) {
      log.logStart(nullptr, 1);
      log.append(text);
      log.logEnd(nullptr, 1);
    }
  }
  std::string content = h7ftest::TempDir::read(path);
  std::regex expected(
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: SEND: ping: n:0x1\n"
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: RECV: ping: 100% done\n");
  // regex_match has to cover the whole content, so a doubled line end or an extra record would
  // fail as well.
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
  // A file log without a file writes nothing.
  STPFileLog none(nullptr, false);
  none.logStart(nullptr, 1);
  none.append("x");
  none.logEnd(nullptr, 1);
  char *t = newLogTimeText();
  EXPECT_TRUE(std::regex_match(t, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}")));
  // The caller owns the time text and frees it through the hook.
  gen_free_hook(t);
}

TEST(StpLog, StandardErrorLogWritesPercentSignsUnchanged) {
  // The log writes to the standard error of the process, so it runs in a child whose output is
  // captured.
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    TimestampedSTPStdErrLog log;
    log.logStart(nullptr, 1);
    // Passing the record on as a format string would read missing arguments for %s and %d and turn
    // %% into a single sign.
    log.append("SEND: fmt:\"%s %d %%\"");
    log.logEnd(nullptr, 1);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: SEND: fmt:\"%s %d %%\"\n")))
      << r.err;
}

}  // namespace
