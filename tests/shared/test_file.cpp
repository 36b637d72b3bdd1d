// File primitives and checked I/O, on real files (the view path is off in
// this process).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>

#include "platform/plat.h"
#include "shared/gen_viewpath.h"
#include "shared/indgensys_dir.h"
#include "shared/indgensys_file.h"
#include "shared/indgensys_proc.h"
#include "shared/indgensys_temp.h"
#include "shared/path_test_util.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/scoped.h"

using h7ftest::ChildResult;
using h7ftest::TempDir;

namespace {

// Runs the status, position, mapping, directory, checked stream and open helpers on real files in
// a TempDir, comparing return values, errno and exact message text. Failures come from real
// conditions such as a missing path or /dev/full, or from functions put into the plat::sys()
// table. Calls that end the process run in a child, whose exit code and stderr are then checked.
// The table, the current directory, the separator form and captured stderr belong to the whole
// process, so changes to them are confined to a scope or ended by a matching call.
TEST(FileStatus, StatFillsTheRecord) {
  TempDir t;
  std::string f = t.write("a.bin", std::string(1234, 'x'));
  // Set outright, because the mode a new file gets depends on the umask.
  chmod(f.c_str(), 0640);
  gen_stat_record st;
  ASSERT_EQ(gen_stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.size, 1234);
  EXPECT_EQ(st.size32, 1234);
  // The mask keeps the file type bits; 0x8000 is a regular file and 0x4000, further down, a
  // directory.
  EXPECT_EQ(st.mode & 0xF000, 0x8000u);
  EXPECT_EQ(st.mode & 0777, 0640u);
  EXPECT_EQ(st.nlink, 1);
  // The record was not initialized here, so these zeros must have been written by gen_stat.
  EXPECT_EQ(st.spare1[0] | st.spare1[1], 0);
  EXPECT_EQ(st.spare2, 0);
  struct stat s;
  ASSERT_EQ(stat(f.c_str(), &s), 0);
  EXPECT_EQ(st.ino, static_cast<uint64_t>(s.st_ino));
  EXPECT_EQ(st.mtime, static_cast<int64_t>(s.st_mtime));
  EXPECT_EQ(gen_stat(t.file("missing").c_str(), &st), -1);
  EXPECT_EQ(gen_file_size64(f.c_str()), 1234);
  EXPECT_EQ(gen_file_size(f.c_str()), 1234);
  EXPECT_EQ(gen_file_size(t.file("missing").c_str()), -1);

  int fd = open(f.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(gen_fstat(fd, &st), 0);
  EXPECT_EQ(st.size, 1234);
  EXPECT_EQ(gen_plain_fstat(-1, &st), -1);
  close(fd);

  ASSERT_EQ(gen_stat(t.path().c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0xF000, 0x4000u);
}

// A status that reports three bytes fewer than there are, as a file system
// that updates sizes late would.
int short_stat(const char *path, struct stat *st) {
  // Goes to the default table, not plat::sys(), whose stat entry is this very function while the
  // fault is in place; calling that would recurse without end.
  int rc = plat::defaultSys().stat(path, st);
  if (rc == 0) st->st_size -= 3;
  return rc;
}

TEST(FileStatus, StatMeasuresASizeTheStatusGotWrong) {
  TempDir t;
  std::string f = t.write("late.bin", std::string(100, 'x'));
  std::string fifo = t.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  gen_stat_record file_st, fifo_st;
  int rc_file, rc_fifo;
  {
    // Only the two calls under test run with the faulty entry. Results are kept in variables and
    // checked after the real stat is back.
    h7ftest::ScopedValue<decltype(plat::sys().stat)> faulty(plat::sys().stat, short_stat);
    rc_file = gen_stat(f.c_str(), &file_st);
    rc_fifo = gen_stat(fifo.c_str(), &fifo_st);
  }
  ASSERT_EQ(rc_file, 0);
  ASSERT_EQ(rc_fifo, 0);
  EXPECT_EQ(file_st.size, 100) << "the size found by seeking to the end";
  EXPECT_EQ(file_st.size32, 100);
  // A FIFO has size 0, so the three bytes taken off show as -3 and nothing corrects them.
  EXPECT_EQ(fifo_st.size, -3) << "only regular files are opened to measure them";
}

// Opening a FIFO for reading waits until a writer appears, and there is none here. A gen_stat that
// opened it that way would hang this test instead of failing an expectation.
TEST(FileStatus, StatOfAFifoDoesNotBlock) {
  TempDir t;
  std::string fifo = t.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  gen_stat_record st;
  EXPECT_EQ(gen_stat(fifo.c_str(), &st), 0);
  EXPECT_EQ(st.mode & 0xF000, static_cast<uint32_t>(S_IFIFO));
}

TEST(FileStatus, FilesOf4GiBAndMore) {
  TempDir t;
  // Makes a file of the given length by ftruncate alone, so gigabytes of size take almost no disk
  // space on file systems with sparse files.
  auto sparse = [&](const char *name, off_t size) {
    std::string f = t.file(name);
    int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
    return f;
  };
  std::string big = sparse("big", (off_t{1} << 32) + 7);
  gen_stat_record st;
  errno = 0;
  EXPECT_EQ(gen_plain_stat(big.c_str(), &st), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(V_stat(big.c_str(), &st), -1);
  EXPECT_EQ(gen_file_size(big.c_str()), -1);
  EXPECT_EQ(gen_file_size64(big.c_str()), (int64_t{1} << 32) + 7);
  ASSERT_EQ(gen_stat(big.c_str(), &st), 0);
  // size32 keeps the low 32 bits: 2^32 + 7 leaves 7. Only size carries the true length at this
  // point.
  EXPECT_EQ(st.size32, 7);

  // Between 2 and 4 GiB the status passes, but the signed 32-bit size cannot
  // carry the length: refused rather than returned negative.
  std::string mid = sparse("mid", (off_t{3} << 30));
  EXPECT_EQ(gen_plain_stat(mid.c_str(), &st), 0);
  errno = 0;
  // 3 GiB is 3221225472, above the signed limit of 2147483647. Since -1 also stands for a missing
  // file, errno tells the two apart.
  EXPECT_EQ(gen_file_size(mid.c_str()), -1);
  EXPECT_EQ(errno, ERANGE);
}

TEST(FilePositions, SeekTellAndLseek) {
  TempDir t;
  std::string f = t.write("p", "0123456789");
  FILE *s = gen_fopen(f.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(gen_fseek64(s, 4, SEEK_SET), 0);
  EXPECT_EQ(gen_ftell64(s), 4);
  EXPECT_EQ(fgetc(s), '4');
  // An absolute position before the start is refused.
  EXPECT_EQ(gen_fseek64(s, -20, SEEK_SET), -1);
  gen_fclose(s);
  int fd = gen_open(f.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(gen_lseek64(fd, 0, SEEK_END), 10);
  close(fd);
  EXPECT_EQ(gen_file_unsupported("x", 1), -1);
  EXPECT_EQ(gen_plain_unsupported("x", 1), -1);
}

TEST(FileMapping, OffsetsAlignToTheGranularity) {
  TempDir t;
  std::string data(200000, '\0');
  // Bytes step by 7 modulo 256, so neighbours differ and a view that starts a few bytes off fails
  // the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string f = t.write("m.bin", data);
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  gen_map_handle *h = nullptr;
  auto *p = static_cast<const char *>(gen_map_file(f.c_str(), 1000, 70000, true, false, &h));
  ASSERT_NE(p, nullptr);
  ASSERT_NE(h, nullptr);
  // A mapping must start on a page boundary, so the view begins earlier than asked and is longer
  // by the same amount. With 4096-byte pages, 70000 % 4096 is 368: the base lies at file offset
  // 69632, the length is 1368 and the returned pointer is base + 368.
  EXPECT_EQ(h->length, 1000 + 70000 % page);
  EXPECT_EQ(p - static_cast<const char *>(h->base), static_cast<long>(70000 % page));
  EXPECT_EQ(std::memcmp(p, data.data() + 70000, 1000), 0);
  // Unmapping takes the handle, because the returned pointer is usually not the start of the
  // mapping.
  EXPECT_EQ(gen_unmap_file(h), 0);
  EXPECT_EQ(gen_unmap_file(nullptr), -1);
}

TEST(FileMapping, CopyOnWriteAndSharedWrites) {
  TempDir t;
  std::string f = t.write("w.bin", std::string(8192, 'a'));
  gen_map_handle *h = nullptr;
  // The arguments after the path are length, offset, read-only and copy-on-write. Here 16 bytes
  // from offset 100 are mapped, so p[0] is byte 100 of the file.
  char *p = static_cast<char *>(gen_map_file(f.c_str(), 16, 100, false, true, &h));
  ASSERT_NE(p, nullptr);
  p[0] = 'Z';
  gen_unmap_file(h);
  EXPECT_EQ(TempDir::read(f)[100], 'a') << "a copy-on-write view leaves the file alone";

  // The same view without copy-on-write: the store must now reach the file.
  p = static_cast<char *>(gen_map_file(f.c_str(), 16, 100, false, false, &h));
  ASSERT_NE(p, nullptr);
  p[0] = 'Z';
  gen_unmap_file(h);
  EXPECT_EQ(TempDir::read(f)[100], 'Z');
}

TEST(FileMapping, PastTheEnd) {
  TempDir t;
  std::string f = t.write("s.bin", "short");
  gen_map_handle *h = nullptr;
  EXPECT_EQ(gen_map_file(f.c_str(), 100, 0, true, false, &h), nullptr) << "read-only views stay inside the file";
  // A failed call leaves the handle null, so there is nothing to unmap.
  EXPECT_EQ(h, nullptr);
  char *p = static_cast<char *>(gen_map_file(f.c_str(), 100, 0, false, false, &h));
  ASSERT_NE(p, nullptr);
  p[99] = 'e';  // a writable view grows the file to cover it
  gen_unmap_file(h);
  // Mapping alone does not lengthen a file, and a store past its end would be lost. A size of 100
  // shows that the helper extended the 5-byte file.
  EXPECT_EQ(TempDir::read(f).size(), 100u);
  EXPECT_EQ(gen_map_file(t.file("missing").c_str(), 1, 0, true, false, &h), nullptr);
  EXPECT_EQ(gen_map_os_handle(-1, 1, 0, true, false, &h), nullptr);
}

TEST(FileDirectories, IsdirAndMkdir) {
  TempDir t;
  t.write("plain", "x");
  EXPECT_EQ(gen_isdir(t.path().c_str()), 1);
  EXPECT_EQ(gen_isdir((t.path() + "/").c_str()), 1);
  EXPECT_EQ(gen_is_directory("/"), 1);
  EXPECT_EQ(gen_isdir(t.file("plain").c_str()), 0);
  EXPECT_EQ(gen_isdir(t.file("missing").c_str()), 0);
  // An empty or null path is an error, -1, and is kept apart from the 0 given for a plain file or
  // a missing name.
  EXPECT_EQ(gen_isdir(""), -1);
  EXPECT_EQ(gen_isdir(nullptr), -1);

  EXPECT_EQ(gen_mkdir(t.file("d/").c_str(), 0750), 0);
  struct stat s;
  ASSERT_EQ(stat(t.file("d").c_str(), &s), 0);
  EXPECT_TRUE(S_ISDIR(s.st_mode));
  EXPECT_EQ(gen_mkdir(t.file("d").c_str(), 0755), 0) << "an existing directory is success";
  errno = 0;
  // The system's mkdir gives EEXIST for a directory and a plain file alike, so the helper has to
  // look at what is there: success for the first, failure for the second.
  EXPECT_EQ(gen_mkdir(t.file("plain").c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  // Missing parents are not created.
  EXPECT_EQ(gen_mkdir(t.file("no/such").c_str(), 0755), -1);
  // Mode 0700 has no group or other bits, so a common umask such as 022 or 077 leaves it exact for
  // the check below.
  EXPECT_EQ(gen_mkdir_raw(t.file("raw").c_str(), 0700), 0);
  ASSERT_EQ(stat(t.file("raw").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
}

TEST(FileDirectories, BareDriveNameTestsTheDriveRoot) {
  // In the Windows form "C:" is tested as "C:\\"; here that is a plain name,
  // so a directory of that name in the current directory stands for the root.
  TempDir t;
  ASSERT_EQ(mkdir(t.file("C:\\").c_str(), 0755), 0);
  // With both names present the answers differ: the Windows form finds the directory and gives 1,
  // the POSIX form finds this file and gives 0.
  t.write("C:", "a file named like the bare drive");
  int win_c, win_d, win_mk, posix_c;
  bool made;
  {
    h7ftest::ScopedCwd inside(t.path());
    ASSERT_TRUE(inside.ok());
    {
      h7ftest::SeparatorScope s('\\');
      win_c = gen_isdir("C:");
      win_d = gen_isdir("D:");
      win_mk = gen_mkdir("E:", 0755);
    }
    posix_c = gen_isdir("C:");
    struct stat st;
    // The name is relative, so this has to run before the scope restores the former current
    // directory.
    made = stat("E:\\", &st) == 0 && S_ISDIR(st.st_mode);
  }
  EXPECT_EQ(win_c, 1);
  EXPECT_EQ(win_d, 0);
  EXPECT_EQ(win_mk, 0);
  EXPECT_TRUE(made) << "gen_mkdir of a bare drive makes its root";
  EXPECT_EQ(posix_c, 0) << "no drives in the POSIX form: the plain file C: is tested";
}

TEST(FileCheckedIo, NullStreamsAreFailedTransfers) {
  char buf[4];
  testing::internal::CaptureStderr();
  // A null stream is reported as a bad descriptor and counts as zero items. The process goes on,
  // so all five messages can be gathered in one capture.
  EXPECT_EQ(gen_safe_fread("in", buf, 1, 4, nullptr), 0);
  // With a null name the message says "file" in place of the quoted name.
  EXPECT_EQ(gen_safe_fread64(nullptr, buf, 1, 4, nullptr), 0);
  // The block reader hands back the caller's buffer even when nothing was read, so its return
  // value does not tell success from failure.
  EXPECT_EQ(gen_safe_fread_block("in", nullptr, buf, 4), buf);
  EXPECT_EQ(gen_safe_fwrite("out", "ab", 1, 2, nullptr), 0);
  EXPECT_EQ(gen_safe_fwrite64(nullptr, "ab", 1, 2, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fatal: Error reading from 'in': Bad file descriptor\n"
            "fatal: Error reading from file: Bad file descriptor\n"
            "fatal: Error reading from 'in': Bad file descriptor\n"
            "fatal: Error writing to 'out': Bad file descriptor\n"
            "fatal: Error writing to file: Bad file descriptor\n");
}

TEST(FileCheckedIo, OpenOrDieOfADirectory) {
  TempDir t;
  std::string dir = t.path();
  // On Linux, fopen of a directory for reading succeeds and the error appears at the first read,
  // so the helper has to detect the directory itself.
  ChildResult r = h7ftest::runInChild([&] { gen_fopen_or_die(dir.c_str(), nullptr, "r"); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "fatal: Unable to open " + dir + " for input: Is a directory\n");
  // With a description the path is quoted after it; without one, as above, the bare path is
  // printed. The mode picks the last word: r gives input, w gives output.
  r = h7ftest::runInChild([&] { gen_fopen_or_die((dir + "/no/x").c_str(), "log file", "wt"); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "fatal: Unable to open log file '" + dir + "/no/x' for output: No such file or directory\n");
}

TEST(FileCheckedIo, OpenOrDieAppends) {
  TempDir t;
  std::string f = t.write("log", "abc");
  FILE *s = gen_fopen_or_die(f.c_str(), "log", "a");
  // ISO C leaves the starting position of an append stream to the implementation; the helper's
  // stream must report the end, 3 for "abc", before anything is written.
  EXPECT_EQ(gen_ftell64(s), 3);
  fputs("def", s);
  EXPECT_EQ(gen_safe_fclose("log", nullptr, s), 0);
  EXPECT_EQ(TempDir::read(f), "abcdef");
}

TEST(FileCheckedIo, SeekFailuresEndTheProcess) {
  TempDir t;
  std::string f = t.write("s", "x");
  ChildResult r = h7ftest::runInChild([&] {
    FILE *s = fopen(f.c_str(), "r");
    // A negative offset from the start is invalid for any file, which makes this a dependable way
    // to fail a seek.
    gen_safe_fseek("data", s, -10, SEEK_SET);
  });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "fatal: seek failed to -10 in 'data': Invalid argument\n");
  r = h7ftest::runInChild([&] {
    FILE *s = fopen(f.c_str(), "r");
    // The 64-bit variant prints the offset as unsigned hexadecimal, so -16 appears as
    // 0xfffffffffffffff0, while the other prints plain decimal.
    gen_safe_fseek64(nullptr, s, -16, SEEK_SET);
  });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "fatal: seek failed to 0xfffffffffffffff0 in file: Invalid argument\n");
  FILE *s = fopen(f.c_str(), "r");
  EXPECT_EQ(gen_safe_fseek("data", s, 1, SEEK_SET), 0);
  EXPECT_EQ(gen_safe_fseek64("data", s, 0, SEEK_SET), 0);
  fclose(s);
}

TEST(FileCheckedIo, ReadsWritesAndCloses) {
  TempDir t;
  std::string f = t.write("r", "abcdef");
  FILE *s = gen_fopen(f.c_str(), "rb");
  char buf[8] = {0};
  // The result counts items, not bytes: two items of two bytes fill four bytes of buf.
  EXPECT_EQ(gen_safe_fread("r", buf, 2, 2, s), 2);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Two of the six bytes are left, so a request for eight returns 2.
  EXPECT_EQ(gen_safe_fread64("r", buf, 1, 8, s), 2);
  testing::internal::CaptureStderr();
  // At the end of the file there is no system error, so the message carries no errno text.
  EXPECT_EQ(gen_safe_fread("r", buf, 1, 1, s), 0);
  // A null buffer is a caller's mistake and gives -1, unlike the 0 of a failed transfer.
  EXPECT_EQ(gen_safe_fread(nullptr, nullptr, 1, 1, s), -1);
  EXPECT_EQ(gen_safe_fread64("r", nullptr, 1, 1, s), -1);
  // Without a buffer the function supplies a block of its own, which the caller releases with
  // gen_free_hook even though the read failed.
  void *blk = gen_safe_fread_block(nullptr, s, nullptr, 4);
  EXPECT_EQ(gen_safe_fclose("r", "input", nullptr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  gen_free_hook(blk);
  EXPECT_EQ(err,
            "fatal: Error reading from 'r'\n"
            "error: internal: null buffer passed to gen_safe_fread\n"
            "error: internal: null buffer passed to gen_safe_fread64\n"
            "fatal: Error reading from file\n"
            "error: Attempt to close NULL file input 'r'\n");
  EXPECT_EQ(gen_safe_fclose("r", nullptr, s), 0);

  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without buffering the write reaches the device inside fwrite. A buffered stream would accept
  // three bytes and fail only when flushed, after the checks.
  setvbuf(full, nullptr, _IONBF, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gen_safe_fwrite("full", "abc", 1, 3, full), 0);
  EXPECT_EQ(gen_safe_fwrite64(nullptr, "abc", 1, 3, full), 0);
  err = testing::internal::GetCapturedStderr();
  fclose(full);
  // gen_perror reports at the fatal level and the process goes on.
  EXPECT_EQ(err, "fatal: Error writing to 'full': No space left on device\n"
                 "fatal: Error writing to file: No space left on device\n");
}

TEST(FileCheckedIo, CountsAbove32BitsAreCut) {
  TempDir t;
  std::string f = t.write("c", "0123456789");
  int fd = open(f.c_str(), O_RDONLY);
  char buf[16] = {0};
  testing::internal::CaptureStderr();
  // The count is reduced to its low 32 bits, 2^32 + 5 to 5, after a message. Only those five bytes
  // are read, which keeps the 16-byte buffer from overflowing, and the zeroed rest ends the
  // string.
  EXPECT_EQ(gen_read(fd, buf, (uint64_t{1} << 32) + 5), 5);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "error: gen_read(): count exceeds unsigned 32-bit range\n");
  EXPECT_EQ(std::string(buf), "01234");
  close(fd);
  int out = open(t.file("o").c_str(), O_WRONLY | O_CREAT, 0644);
  testing::internal::CaptureStderr();
  // Cut in the same way to 2, so the third byte of the text must not reach the file.
  EXPECT_EQ(gen_write(out, "xyz", (uint64_t{1} << 32) + 2), 2);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "error: gen_write(): count exceeds unsigned 32-bit range\n");
  close(out);
  EXPECT_EQ(TempDir::read(t.file("o")), "xy");
}

TEST(FileOpen, DirectAndViewPathEntriesAgreeWhenInactive) {
  TempDir t;
  int fd = gen_creat(t.file("c1").c_str(), 0640);
  ASSERT_GE(fd, 0);
  // Descriptors from the library are close-on-exec, so programs started later do not inherit them.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
  fd = gen_creat_direct(t.file("c2").c_str(), 0640);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat s1, s2;
  ASSERT_EQ(stat(t.file("c1").c_str(), &s1), 0);
  ASSERT_EQ(stat(t.file("c2").c_str(), &s2), 0);
  // The modes are compared with each other and not with 0640, since the umask may remove bits from
  // both alike.
  EXPECT_EQ(s1.st_mode & 0777, s2.st_mode & 0777);
  FILE *a = gen_fopen_direct(t.file("c1").c_str(), "rt");
  ASSERT_NE(a, nullptr);
  // Reopening closes the file behind a and reuses the stream, so from here on b is the one to use,
  // and a single close at the end is enough.
  FILE *b = gen_freopen(t.file("c2").c_str(), "r", a);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(fcntl(fileno(b), F_GETFD) & FD_CLOEXEC);
  b = gen_freopen_direct(t.file("c1").c_str(), "rb", b);
  ASSERT_NE(b, nullptr);
  gen_fclose(b);
  EXPECT_EQ(gen_open_direct(t.file("none").c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(gen_fopen(nullptr, "r"), nullptr);
  // Closing a null stream is quiet success here, whereas gen_safe_fclose reports it and returns
  // -1.
  EXPECT_EQ(gen_fclose(nullptr), 0);
}

// The library's file and directory calls go through the platform table: a
// fault put into an entry is what the library reports, and the real file is
// left as it was.
TEST(FilePlatformTable, FaultsInTheTableReachTheLibrary) {
  TempDir t;
  const std::string f = t.write("f", "0123456789");
  const std::string d = t.file("d");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(symlink("f", t.file("l").c_str()), 0);
  // Saves the whole table and puts it back at scope end, also when an ASSERT leaves the test
  // early.
  h7ftest::ScopedValue<plat::Syscalls> restore(plat::sys());
  plat::Syscalls &sys = plat::sys();
  struct Case {
    const char *name;
    std::function<void()> inject;
    std::function<bool()> fails;  // the library call, true when it failed as injected
  };
  // Each fault uses the comma operator to set errno to EIO and return -1. The lambdas in the table
  // capture nothing, so they convert to plain function pointers. Those for lseek and readlink
  // spell out their return type because -1 alone would be deduced as int.
  const Case cases[] = {
      {"fstat", [&] { sys.fstat = [](int, struct stat *) { return errno = EIO, -1; }; },
       [&] {
         int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
         gen_stat_record st;
         // errno is read before close, which could change it.
         bool failed = gen_fstat(fd, &st) == -1 && errno == EIO;
         close(fd);
         return failed;
       }},
      {"lseek", [&] { sys.lseek = [](int, off_t, int) -> off_t { return errno = EIO, -1; }; },
       [&] {
         int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
         bool failed = gen_lseek64(fd, 4, SEEK_SET) == -1 && errno == EIO;
         close(fd);
         return failed;
       }},
      {"ftruncate", [&] { sys.ftruncate = [](int, off_t) { return errno = EIO, -1; }; },
       [&] { return gen_truncate(f.c_str(), 2) == -1 && TempDir::read(f) == "0123456789"; }},
      {"unlink", [&] { sys.unlink = [](const char *) { return errno = EIO, -1; }; },
       [&] { return gen_plain_unlink(f.c_str()) == -1 && errno == EIO && access(f.c_str(), F_OK) == 0; }},
      {"mkdir", [&] { sys.mkdir = [](const char *, mode_t) { return errno = EIO, -1; }; },
       [&] { return gen_mkdir_raw(t.file("new").c_str(), 0755) == -1 && access(t.file("new").c_str(), F_OK) != 0; }},
      {"rmdir", [&] { sys.rmdir = [](const char *) { return errno = EIO, -1; }; },
       [&] { return gen_remove_tree(d.c_str()) == -1 && access(d.c_str(), F_OK) == 0; }},
      {"chmod", [&] { sys.chmod = [](const char *, mode_t) { return errno = EIO, -1; }; },
       [&] {
         // The outcome is judged by the file itself: with chmod failing, the owner's write bit
         // must still be set.
         gen_chmod_remove_write(f.c_str(), 0);
         struct stat st;
         return stat(f.c_str(), &st) == 0 && (st.st_mode & 0200) != 0;
       }},
      {"access", [&] { sys.access = [](const char *, int) { return errno = EIO, -1; }; },
       [&] { return gen_plain_access(f.c_str(), F_OK) == -1 && errno == EIO; }},
      {"chdir", [&] { sys.chdir = [](const char *) { return errno = EIO, -1; }; },
       [&] { return gen_plain_chdir(d.c_str()) == -1 && errno == EIO; }},
      {"readlink", [&] { sys.readlink = [](const char *, char *, size_t) -> ssize_t { return errno = EIO, -1; }; },
       [&] {
         char buf[64];
         return gen_read_link(t.file("l").c_str(), buf, sizeof buf) == -1 && errno == EIO;
       }},
      {"mkostemp", [&] { sys.mkostemp = [](char *, int) { return errno = EIO, -1; }; },
       [&] {
         std::string templ = t.file("tXXXXXX");
         // mkostemp replaces the X characters in place, so the template is passed as a writable
         // buffer and must come back unchanged after the failure.
         bool failed = gen_mkstemp(&templ[0]) == -1 && templ == t.file("tXXXXXX");
         return failed;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    EXPECT_TRUE(c.fails());
    // Restores every entry before the next case, so that each one meets a single fault.
    sys = plat::defaultSys();
  }
  // With the real calls back, each of them works again.
  EXPECT_EQ(gen_truncate(f.c_str(), 2), 0);
  EXPECT_EQ(TempDir::read(f), "01");
  EXPECT_EQ(gen_remove_tree(d.c_str()), 0);
}

}  // namespace
