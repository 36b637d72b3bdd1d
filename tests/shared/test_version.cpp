// Version texts, build stamps and the compiler sequence.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shared/gen_version.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace {

// Installs a version text for the length of a scope. The destructor clears it by passing null,
// even when an assertion leaves the test early, so later tests do not see it.
struct TextScope {
  explicit TextScope(const char *t) { gen_version_use_text(t); }
  ~TextScope() { gen_version_use_text(nullptr); }
};

TEST(Version, ParseAndFormatTable) {
  struct C {
    const char *text;
    bool ok;
    int major, minor, micro;
    const char *shortform, *longform;
  };
  // A false result does not always mean the defaults: "6.1.-2" keeps 6 and 1 and only its micro
  // number falls to 0, while "0.9" falls back to 7.0 entirely. The short form leaves out a micro
  // number of 0. The long form is the text unchanged, unless it is blank.
  const std::vector<C> cases = {
      {"4.2.1 product", true, 4, 2, 1, "V4.2.1", "4.2.1 product"},
      {"no digits here", false, 7, 0, 0, "V7.0", "no digits here"},
      {"   \t ", false, 7, 0, 0, "V7.0", "Version 7.0"},
      {"", false, 7, 0, 0, "V7.0", "Version 7.0"},
      {"Version 5.2   ", true, 5, 2, 0, "V5.2", "Version 5.2   "},
      {"version 5.2\t", true, 5, 2, 0, "V5.2", "version 5.2\t"},
      {"5.08.1 x", true, 5, 8, 1, "V5.8.1", "5.08.1 x"},  // decimal, not octal
      {"0.9", false, 7, 0, 0, "V7.0", "0.9"},
      {"release 3", true, 3, 0, 0, "V3.0", "release 3"},
      {"6.1.-2", false, 6, 1, 0, "V6.1", "6.1.-2"},
  };
  for (const auto &c : cases) {
    TextScope s(c.text);
    EXPECT_EQ(gen_parse_version(), c.ok) << c.text;
    EXPECT_EQ(gen_parse_version(), c.ok) << "the answer stays the same: " << c.text;
    // The -1 values reveal an output that the call failed to write.
    int minor = -1, micro = -1;
    EXPECT_EQ(gen_version_numbers(&minor, &micro), c.major) << c.text;
    EXPECT_EQ(minor, c.minor) << c.text;
    EXPECT_EQ(micro, c.micro) << c.text;
    EXPECT_EQ(gen_major_version(), c.major);
    EXPECT_STREQ(gen_version_text(true), c.shortform) << c.text;
    EXPECT_STREQ(gen_version_text(false), c.longform) << c.text;
  }
  // The short form holds at most 120 digits after the "V". They must come from the text, since no
  // int could hold such a number.
  std::string longver = "Version " + std::string(200, '9');
  TextScope s(longver.c_str());
  EXPECT_EQ(std::string(gen_version_text(true)), "V" + std::string(120, '9'));
}

TEST(Version, BannerAndStamps) {
  const std::string whole = gen_product_version_text(0);
  // Form 0 is the whole area, form 1 skips the four characters of "@(#)", and form 2 starts at the
  // version number.
  EXPECT_EQ(whole.size(), 383u);
  EXPECT_EQ(whole.substr(0, 26), "@(#)The h7fflash project, ");
  EXPECT_EQ(std::string(gen_product_version_text(1)), whole.substr(4));
  EXPECT_EQ(std::string(gen_product_version_text(2)).substr(0, 6), "1.0.0 ");
  ASSERT_NE(gen_product_version_text(3), nullptr) << "the banner's template words the version differently";
  EXPECT_EQ(std::string(gen_product_version_text(3)), std::string(gen_product_version_text(2)));
  // Form 3 answers null as long as a stamp area still holds its template text.
  EXPECT_EQ(gen_stamp_customer(3), nullptr);
  EXPECT_EQ(std::string(gen_stamp_customer(1)).substr(0, 30), "[Customer version stamp space]");
  EXPECT_EQ(std::string(gen_stamp_customer(0)).substr(0, 4), "@(#)");
  EXPECT_EQ(std::string(gen_stamp_directory(1)).substr(0, 12), "[Directory] ");
  EXPECT_EQ(gen_stamp_directory(3), nullptr);
  EXPECT_EQ(std::string(gen_stamp_vcinfo(1)).substr(0, 9), "[VCInfo] ");
  EXPECT_EQ(gen_stamp_vcinfo(3), nullptr);
  // Form 2 means something else here than for the product banner: it has the full 383 characters.
  EXPECT_EQ(std::string(gen_stamp_vcinfo(2)).size(), 383u);
}

TEST(Version, PatchedTest) {
  // An area has 383 characters, marker included. The template has 379 and no marker, so the offset
  // 4 passed below lines the two up.
  auto area = [](const std::string &text) {
    std::string a = "@(#)" + text;
    a.resize(383, ' ');
    return a;
  };
  auto templ = [](const std::string &text) {
    std::string t = text;
    t.resize(379, ' ');
    return t;
  };
  const std::string t = templ("[Customer version stamp space]");
  std::string a = area("[Customer version stamp space]");
  EXPECT_EQ(gen_stamp_if_patched(a.c_str(), t.c_str(), 4), nullptr);
  std::string p = area("Customer build 42");
  const char *r = gen_stamp_if_patched(p.c_str(), t.c_str(), 4);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r).substr(0, 17), "Customer build 42");
  // An area cut short where the template goes on with blanks is unpatched.
  std::string cut = "@(#)[Customer version stamp space]";
  EXPECT_EQ(gen_stamp_if_patched(cut.c_str(), t.c_str(), 4), nullptr);
  std::string cut2 = "@(#)[Customer version";
  // Here the template goes on with " stamp space]", which is not blank, so the shortened area
  // counts as patched.
  EXPECT_NE(gen_stamp_if_patched(cut2.c_str(), t.c_str(), 4), nullptr);
  EXPECT_EQ(gen_stamp_if_patched(nullptr, t.c_str(), 4), nullptr);
}

TEST(Version, BuildTimesAndTags) {
  EXPECT_GT(gen_build_time(0), 1600000000);
  EXPECT_LE(gen_build_time(0), static_cast<int64_t>(time(nullptr)));
  // Index 9 is accepted and yields 0, whereas 10 and -1 are out of range and yield -1.
  EXPECT_EQ(gen_build_time(9), 0);
  EXPECT_EQ(gen_build_time(10), -1);
  EXPECT_EQ(gen_build_time(-1), -1);
  EXPECT_EQ(gen_sequence_for_tag("v50"), 149);
  EXPECT_EQ(gen_sequence_for_tag("v54"), 219);
  // An unknown or null tag gives a number above those of the known tags, so it compares as later
  // than them.
  EXPECT_EQ(gen_sequence_for_tag("v51"), 1000000);
  EXPECT_EQ(gen_sequence_for_tag(nullptr), 1000000);
}

// Runs the helper program with prog as an argument; prog itself is not executed. The result of
// chmod is ignored because prog may be "-", which names no file. Removing VXR_VAL_CFG_DIR keeps
// the tester's configuration out of the child.
h7ftest::ChildResult host(const std::string &prog, const std::vector<std::string> &ops) {
  chmod(prog.c_str(), 0755);
  std::vector<std::string> argv = {H7F_child_host, prog};
  argv.insert(argv.end(), ops.begin(), ops.end());
  return h7ftest::runProgram(argv, {}, {"VXR_VAL_CFG_DIR"});
}

TEST(Version, APatchedBinaryReportsItsCustomerStamp) {
  // Patch the customer area of a copy of the helper program, as a build
  // tool would after linking, and ask the copy.
  std::string image = h7ftest::TempDir::read(H7F_child_host);
  const std::string marker = "@(#)[Customer version stamp space]";
  size_t at = image.find(marker);
  ASSERT_NE(at, std::string::npos);
  // The marker must occur once, or the replacement below might change a different copy from the
  // one the program reads.
  EXPECT_EQ(image.find(marker, at + 1), std::string::npos);
  const std::string text = "@(#)Customer build 42 for the test";
  // The new text is as long as the marker, 34 characters, so nothing in the image shifts. The loop
  // blanks the other 349 characters of the area, and the reply is 379 long without "@(#)".
  image.replace(at, text.size(), text);
  for (size_t i = at + text.size(); i < at + 383; ++i) image[i] = ' ';
  h7ftest::TempDir t;
  std::string copy = t.write("patched", image);
  chmod(copy.c_str(), 0755);
  h7ftest::ChildResult r = h7ftest::runProgram({copy, "-", "customer|3"});
  EXPECT_EQ(r.out, "customer: Customer build 42 for the test" + std::string(383 - text.size(), ' ') + "\n");
  r = host("-", {"customer|3"});
  EXPECT_EQ(r.out, "customer: <null>\n");
}

TEST(Version, CompilerSequenceFromTheDefaultsDirectory) {
  h7ftest::TempDir t;
  t.write("inst/prog", "");
  t.write("inst/defaults/.comp_sequence", "233\n");
  // Asking twice in one process must give the same answer.
  EXPECT_EQ(host(t.file("inst/prog"), {"sequence", "sequence"}).out, "sequence: 233\nsequence: 233\n");
  h7ftest::TempDir u;
  u.write("inst/prog", "");
  u.write("inst/defaults/.sequence", "0\n");
  // A stored 0 is not used as a sequence; the answer is 149, the number that tag v50 has.
  EXPECT_EQ(host(u.file("inst/prog"), {"sequence"}).out, "sequence: 149\n");
  // The closing newline is optional. Each host() call starts a new process, so the rewritten file
  // is read afresh.
  u.write("inst/defaults/.sequence", "77");
  EXPECT_EQ(host(u.file("inst/prog"), {"sequence"}).out, "sequence: 77\n");
}

}  // namespace
