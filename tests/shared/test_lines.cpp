// Line, word and whole-file readers over real files and in-memory streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/indgen_lines.h"
#include "shared/path_test_util.h"
#include "support/child.h"
#include "support/tempdir.h"

using h7ftest::take;
using h7ftest::TempDir;

namespace {

// An in-memory stream over a copy of text.
struct MemStream {
  // fmemopen reads straight from this buffer, so it has to stay alive and unchanged until the
  // stream is closed.
  std::string data;
  FILE *f;
  explicit MemStream(const std::string &text) : data(text) {
    // Some C libraries refuse a zero-sized fmemopen. /dev/null gives the same effect for empty
    // text: end of file at the first read.
    f = data.empty() ? fopen("/dev/null", "r") : fmemopen(&data[0], data.size(), "r");
  }
  ~MemStream() { fclose(f); }
};

// gen_getline reuses one buffer for successive lines, so the text is copied into the vector before
// the next call, and the buffer is freed once after the loop.
std::vector<std::string> all_lines(const std::string &text) {
  MemStream m(text);
  char *buf = nullptr;
  int32_t size = 0;
  std::vector<std::string> out;
  while (char *line = gen_getline(m.f, &buf, &size)) out.push_back(line);
  gen_free_hook(buf);
  return out;
}

TEST(Lines, ThreeLineEndsReadTheSame) {
  using V = std::vector<std::string>;
  EXPECT_EQ(all_lines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(all_lines("\n"), (V{""}));
  // A lone CR at the end of the input yields no line, although a lone LF yields one empty line.
  EXPECT_EQ(all_lines("\r"), V{});
  EXPECT_EQ(all_lines(""), V{});
  // The first CR ends "x"; the second pairs with the LF and ends an empty line, so CR LF counts as
  // one line end.
  EXPECT_EQ(all_lines("x\r\r\ny"), (V{"x", "", "y"}));
  EXPECT_EQ(all_lines("a\n\nb\n"), (V{"a", "", "b"}));
}

// The sizes seen here are 248, 504 and 1016, each twice the previous one plus 8. A line of 300
// characters needs 301 bytes with its terminator, which is over 248 and gives 504; 600 characters
// need 601, which gives 1016.
TEST(Lines, BufferGrowth) {
  MemStream m(std::string(300, 'x') + "\n" + std::string(600, 'y') + "\n");
  char *buf = nullptr;
  int32_t size = 0;
  ASSERT_NE(gen_getline(m.f, &buf, &size), nullptr);
  EXPECT_EQ(size, 504);
  EXPECT_EQ(std::string(buf), std::string(300, 'x'));
  ASSERT_NE(gen_getline(m.f, &buf, &size), nullptr);
  EXPECT_EQ(size, 1016);
  gen_free_hook(buf);

  MemStream e("\nabc\n");
  // The old buffer has been freed, so pointer and size are reset together; a null pointer with
  // size 0 makes the reader allocate anew.
  buf = nullptr;
  size = 0;
  ASSERT_NE(gen_getline(e.f, &buf, &size), nullptr);
  EXPECT_EQ(size, 248) << "an empty first line still gets a buffer";
  EXPECT_STREQ(buf, "");
  gen_free_hook(buf);
}

TEST(Lines, Trimmed) {
  // With both flags on, blank and comment-only lines are skipped. In the third line the comment is
  // cut first and the white space left before it is trimmed after, which leaves "value".
  MemStream m("   \t\n  # only a comment\n\t value # tail  \nlast");
  char *buf = nullptr;
  int32_t size = 0;
  EXPECT_STREQ(gen_getline_trimmed(m.f, &buf, &size, true, true), "value");
  EXPECT_STREQ(gen_getline_trimmed(m.f, &buf, &size, true, true), "last");
  EXPECT_EQ(gen_getline_trimmed(m.f, &buf, &size, true, true), nullptr);
  gen_free_hook(buf);
  MemStream k("  \n a#b \n");
  buf = nullptr;
  size = 0;
  // With both flags off, a blank line comes back as an empty string and '#' is ordinary text, but
  // the outer white space is still removed.
  EXPECT_STREQ(gen_getline_trimmed(k.f, &buf, &size, false, false), "");
  EXPECT_STREQ(gen_getline_trimmed(k.f, &buf, &size, false, false), "a#b");
  gen_free_hook(buf);
}

TEST(Lines, Words) {
  MemStream m("  one\ttwo\n\vthree  ");
  char *buf = nullptr;
  int32_t size = 0;
  EXPECT_STREQ(gen_getword(m.f, &buf, &size), "one");
  EXPECT_EQ(size, 250);
  EXPECT_STREQ(gen_getword(m.f, &buf, &size), "two");
  EXPECT_STREQ(gen_getword(m.f, &buf, &size), "\vthree") << "vertical tab is not white space here";
  EXPECT_EQ(gen_getword(m.f, &buf, &size), nullptr);
  gen_free_hook(buf);
  MemStream w(std::string(250, 'w'));
  buf = nullptr;
  size = 0;
  ASSERT_NE(gen_getword(w.f, &buf, &size), nullptr);
  // Word buffers start at 250 and double. The 250 letters fill the first size exactly, so the
  // terminator, byte 251, forces the growth to 500.
  EXPECT_EQ(size, 500);
  EXPECT_EQ(std::string(buf), std::string(250, 'w'));
  gen_free_hook(buf);
}

TEST(Lines, FgetsAlloc) {
  std::string longline(5000, 'L');
  MemStream m("short\n" + longline + "\nend");
  // The line end stays in the result, unlike with gen_getline, so a last line without one can be
  // told apart.
  EXPECT_EQ(take(gen_fgets_alloc(m.f)), "short\n");
  EXPECT_EQ(take(gen_fgets_alloc(m.f)), longline + "\n");
  EXPECT_EQ(take(gen_fgets_alloc(m.f)), "end");
  EXPECT_EQ(take(gen_fgets_alloc(m.f)), "");
  EXPECT_EQ(gen_fgets_alloc(nullptr), nullptr);
}

TEST(Lines, ArchiveKinds) {
  struct C {
    std::string head;
    int kind;
  };
  // Kind 0 is a head that starts like an archive but matches no known form; kind 1 is anything
  // else, including input too short to decide, such as "!<". Kind 6 is a known head followed by a
  // CR.
  const std::vector<C> cases = {
      {"!<arch>\nmember", 2}, {"<aiaff>\nx", 3}, {"!<elfa>\nx", 4}, {"!<arch64>\nx", 5},
      {"!<arch>\r\nx", 6},    {"!<arZZZZ", 0},   {"plain text", 1}, {"!<", 1},
  };
  for (const auto &c : cases) {
    MemStream m("pre" + c.head);
    // Moving past "pre" shows that the head is looked for at the current position and not at the
    // start of the stream.
    fseek(m.f, 3, SEEK_SET);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gen_archive_kind(m.f, "lib.a"), c.kind) << c.head;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ftell(m.f), 3) << "position restored";
    if (c.kind == 6) {
      EXPECT_EQ(err,
                "error: archive file 'lib.a' has had carriage-returns (\\r)\n\tinserted before new-lines (\\n) "
                "and is unusable.\n\tNOTE: This can be caused by some Windows archive managers, which\n\tcan "
                "corrupt binary files unless automatic CR/LF conversion is\n\texplicitly disabled.\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
  EXPECT_EQ(gen_archive_kind(nullptr, nullptr), 1);
  // The CR check covers a second archive form too, and a null name is printed as a placeholder.
  MemStream d("<aiaff>\r\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(gen_archive_kind(d.f, nullptr), 6);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("'<unknown>'"), std::string::npos);
}

TEST(Lines, ElfMagic) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  MemStream e(std::string("\x7f" "ELF\x02", 5));
  EXPECT_TRUE(gen_is_elf_file(e.f));
  EXPECT_EQ(ftell(e.f), 0);
  MemStream n("ELF!");
  EXPECT_FALSE(gen_is_elf_file(n.f));
  // Fewer bytes than the magic needs is a plain "no", not an error.
  MemStream s("\x7f");
  EXPECT_FALSE(gen_is_elf_file(s.f));
  EXPECT_FALSE(gen_is_elf_file(nullptr));
}

TEST(Files, CountLines) {
  TempDir t;
  EXPECT_EQ(gen_count_lines(t.write("a", "x\ny\n").c_str()), 2);
  // An unfinished last line counts as a line. An empty file and a missing one both give 0, so the
  // result does not tell them apart.
  EXPECT_EQ(gen_count_lines(t.write("b", "x\ny").c_str()), 2);
  EXPECT_EQ(gen_count_lines(t.write("c", "").c_str()), 0);
  EXPECT_EQ(gen_count_lines(t.file("none").c_str()), 0);
}

TEST(Files, WholeFiles) {
  TempDir t;
  std::string f = t.write("w", "line1\r\nline2");
  EXPECT_EQ(take(gen_read_file(f.c_str())), "line1\r\nline2");
  // The text variant does not convert line ends either: CR LF comes back unchanged.
  EXPECT_EQ(take(gen_read_text_file(f.c_str())), "line1\r\nline2");
  EXPECT_EQ(take(gen_read_file(t.write("e", "").c_str())), "") << "an empty file is an empty text";
  // Three bytes are read into four zeroed ones, so the last remains as the terminator that the
  // string comparison needs.
  char buf[4] = {0};
  EXPECT_EQ(gen_read_file_n(f.c_str(), buf, 3), 3);
  EXPECT_EQ(std::string(buf), "lin");
  EXPECT_LT(gen_read_file_n(t.file("none").c_str(), buf, 3), 0);
  char *data = nullptr;
  int64_t len = -1;
  EXPECT_EQ(gen_load_file(f.c_str(), &data, &len), 0);
  EXPECT_EQ(len, 12);
  EXPECT_EQ(take(data), "line1\r\nline2");
  // data and len still hold the values of the successful load, so the next checks show that a
  // failure resets both.
  EXPECT_EQ(gen_load_file(t.file("none").c_str(), &data, &len), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);
}

TEST(Files, UnreadableFileEndsTheProcess) {
  TempDir t;
  std::string missing = t.file("none");
  // Run in a child because the failed open ends the whole process with code 1.
  h7ftest::ChildResult r = h7ftest::runInChild([&] { gen_read_file(missing.c_str()); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "fatal: Cannot open file '" + missing + "'\n");
}

TEST(Files, FirstLines) {
  TempDir t;
  t.write("d/sub/name", "first\r\nsecond");
  t.write("d/name", "top\n");
  std::string d = t.file("d");
  EXPECT_EQ(take(gen_read_first_line((d + "/sub/name").c_str())), "first");
  // An empty file and a missing one give the same text, "<null>", when the caller supplies no
  // default.
  EXPECT_EQ(take(gen_read_first_line(t.write("empty", "").c_str())), "<null>");
  EXPECT_EQ(take(gen_read_first_line(t.file("none").c_str())), "<null>");
  // The parts are joined into one path and a null part is left out, so the name may also sit
  // inside the second part. The fourth argument is returned when the file cannot be read.
  EXPECT_EQ(take(gen_read_first_line_in(d.c_str(), "sub", "name", "dflt")), "first");
  EXPECT_EQ(take(gen_read_first_line_in(d.c_str(), nullptr, "name", "dflt")), "top");
  EXPECT_EQ(take(gen_read_first_line_in(d.c_str(), "sub/name", nullptr, "dflt")), "first");
  EXPECT_EQ(take(gen_read_first_line_in(d.c_str(), "x", "y", "dflt")), "dflt");
  EXPECT_EQ(take(gen_read_first_line_in((d + "/name").c_str(), nullptr, nullptr, nullptr)), "top");
  EXPECT_EQ(take(gen_read_first_line_in(d.c_str(), "x", nullptr, nullptr)), "<null>");
}

TEST(Files, Words) {
  int32_t n = -1;
  // Here the vertical tab does separate words, unlike in gen_getword. The array has one more entry
  // than the count, a null that marks its end.
  char **w = gen_split_words(" a\tbb\n\vc ", &n);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(w[0], "a");
  EXPECT_STREQ(w[1], "bb");
  EXPECT_STREQ(w[2], "c");
  EXPECT_EQ(w[3], nullptr);
  gen_free_array(w, n);
  w = gen_split_words(" \t ", &n);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(w[0], nullptr);
  gen_free_array(w, n);
  // Empty text gives no array at all, whereas text of white space alone gives an array with just
  // the null entry, which still has to be freed.
  EXPECT_EQ(gen_split_words("", &n), nullptr);
  EXPECT_EQ(gen_split_words(nullptr, nullptr), nullptr);
  TempDir t;
  w = gen_read_words(t.write("w", "x y\nz").c_str(), &n);
  EXPECT_EQ(n, 3);
  // With -1 in place of the count, the null entry marks where the words end.
  gen_free_array(w, -1);
  EXPECT_EQ(gen_read_words(t.file("none").c_str(), &n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(Files, AppendAndCopyToStreams) {
  TempDir t;
  std::string f = t.file("log");
  // Success is 0, not the number of characters written as with fprintf. The second call adds to
  // what the first one wrote.
  EXPECT_EQ(gen_fprintf_file(f.c_str(), "%s=%d\n", "a", 1), 0);
  EXPECT_EQ(gen_fprintf_file(f.c_str(), "%s=%d\n", "b", 2), 0);
  EXPECT_EQ(TempDir::read(f), "a=1\nb=2\n");
  EXPECT_EQ(gen_fprintf_file(t.file("no/dir").c_str(), "x"), -1);

  std::string big(20000, 'c');
  std::string src = t.write("src", big);
  std::string dst = t.file("dst");
  FILE *out = fopen(dst.c_str(), "w");
  EXPECT_EQ(gen_copy_file_to_stream(src.c_str(), out), 0);
  // The second copy goes to the same stream, so the doubled content also shows that the first copy
  // left the stream open.
  EXPECT_EQ(gen_copy_text_file_to_stream(src.c_str(), out), 0);
  fclose(out);
  EXPECT_EQ(TempDir::read(dst), big + big);
  EXPECT_EQ(gen_copy_file_to_stream(t.file("none").c_str(), stdout), -1);
  // Reading a directory fails: a failed read is not reported as a copy.
  FILE *sink = fopen("/dev/null", "w");
  EXPECT_EQ(gen_copy_file_to_stream(t.path().c_str(), sink), -1);
  FILE *full = fopen("/dev/full", "w");
  // Without a buffer the write error shows up inside the copy; with one it could stay hidden until
  // fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(gen_copy_file_to_stream(src.c_str(), full), -1);
  fclose(full);
  fclose(sink);
}

TEST(Files, CopyStream) {
  MemStream in("abcdefgh");
  std::string out(16, '\0');
  FILE *o = fmemopen(&out[0], out.size(), "w");
  // Three bytes are copied and the fourth, "d", is skipped as padding. The following call with -1
  // copies the rest, "efgh", which gives "abcefgh".
  EXPECT_EQ(gen_copy_stream(in.f, o, 3), 0);
  fflush(o);
  EXPECT_EQ(ftell(in.f), 4) << "an odd count skips the pad byte";
  EXPECT_EQ(gen_copy_stream(in.f, o, -1), 0);
  fclose(o);
  EXPECT_EQ(std::string(out.c_str()), "abcefgh");
  MemStream s("xy");
  FILE *n = fopen("/dev/null", "w");
  // -1 means that the input ended early, here 2 bytes of 5; -2 below means that the output could
  // not be written.
  EXPECT_EQ(gen_copy_stream(s.f, n, 5), -1);
  MemStream s2("xy");
  FILE *full = fopen("/dev/full", "w");
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(gen_copy_stream(s2.f, full, 2), -2);
  fclose(full);
  fclose(n);
}

}  // namespace
