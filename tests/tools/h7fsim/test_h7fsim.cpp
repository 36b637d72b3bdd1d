// The h7fsim command as a user runs it: its default run, an image file on
// another chip, faults of the flash module and the debugger with the
// service's error text and a failing exit status, and its command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child.h"
#include "support/tempdir.h"

namespace {

h7ftest::ChildResult h7fsim(std::vector<std::string> args) {
  args.insert(args.begin(), H7F_H7FSIM);
  return h7ftest::runProgram(args);
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(H7fsim, ProgramsTheBuiltInImageOnTheDefaultChip) {
  h7ftest::ChildResult r = h7fsim({});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("h7fsim: H7F5554, flash revision A, 1024 KiB in 22 blocks\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("h7fsim: every block CRC matches the image"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.err, ": erased, programmed, CRC 0x"), 17u) << r.err;  // one plain line a block off a terminal
  EXPECT_EQ(r.err.find("violation"), std::string::npos) << r.err;
}

TEST(H7fsim, ProgramsAnImageFileAtAnAddress) {
  h7ftest::TempDir dir;
  std::string image(0x30004, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 7);
  std::string path = dir.write("image.bin", image);
  h7ftest::ChildResult r = h7fsim({"--image", path, "--address", "0x7C000", "--chip", "H7F5565"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("196612 bytes programmed at 0x0007c000: 3 blocks"), std::string::npos) << r.out;
}

struct FaultCase {
  std::vector<std::string> args;
  const char *error;  // the last line on standard error
};

const FaultCase kFaults[] = {
    {{"--fail-operation", "1"}, "h7fsim: error: Flash module unavailable or low voltage\n"},
    {{"--lock", "2", "--no-unlock"}, "h7fsim: error: Block 2 locked\n"},
    {{"--lock", "16", "--unlock-value", "0x12345678"}, "h7fsim: error: Incorrect unlock password\n"},
    {{"--busy"}, "h7fsim: error: Flash module busy\n"},
    {{"--disabled"}, "h7fsim: error: The flash module is disabled\n"},
    {{"--agent-ram", "679"}, "h7fsim: error: Not enough RAM for target agent\n"},
    {{"--done-never"}, "h7fsim: error: timeout\n"},
};

class H7fsimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(H7fsimFaults, ShowTheServicesErrorAndFail) {
  const FaultCase &c = GetParam();
  h7ftest::ChildResult r = h7fsim(c.args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  std::string e = c.error;
  ASSERT_GE(r.err.size(), e.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - e.size()), e) << r.err;
  EXPECT_EQ(r.out.find("every block CRC matches"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, H7fsimFaults, ::testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase> &i) { return std::to_string(i.index); });

TEST(H7fsim, HelpAndWrongCommandLines) {
  h7ftest::ChildResult r = h7fsim({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("Usage: h7fsim [options]\n", 0), 0u) << r.out;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--frobnicate"}, {"--chip", "H7F9999"}, {"--address"}, {"--lock", "3-1"}, {"--image", "/nonexistent"}}) {
    r = h7fsim(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_FALSE(r.err.empty());
  }
}

// An image that cannot be read or cannot fit is a wrong command line: told
// before the service is loaded, and never read beyond what could fit.
TEST(H7fsim, ImagesThatCannotBeReadOrDoNotFitAreRefused) {
  h7ftest::TempDir dir;
  std::string small = dir.write("small.bin", std::string(100, '\x5a'));
  std::string large = dir.write("large.bin", std::string(0x100001, '\x5a'));
  const struct {
    std::vector<std::string> args;
    const char *error;  // the last line on standard error
  } cases[] = {
      {{"--image", dir.path()}, "cannot read the image "},
      {{"--image", large}, "h7fsim: the image is larger than the flash of H7F5554 (1024 KiB)\n"},
      {{"--image", "/dev/zero"}, "h7fsim: the image is larger than the flash of H7F5554 (1024 KiB)\n"},
      {{"--image", small, "--address", "0xFFFA0"},
       "h7fsim: 100 bytes at 0x000fffa0 do not fit in the flash of H7F5554 (0x00000000 to 0x00100000)\n"},
      {{"--address", "0xC0000"},
       "h7fsim: 393216 bytes at 0x000c0000 do not fit in the flash of H7F5554 (0x00000000 to 0x00100000)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    h7ftest::ChildResult r = h7fsim(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Detected"), std::string::npos) << r.err;  // the service was not started
  }
  h7ftest::ChildResult r = h7fsim({"--image", small, "--address", "0xFFF9C"});  // the last bytes of the flash
  EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
