// Loading shared libraries: lookups, the kept last error and its text, and
// the trace scopes around loads and lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "shared/indgensys_lib.h"
#include "shared/libcxxutil/log_host.h"
#include "support/message_capture.h"

namespace {

TEST(SharedLibrary, LoadLookUpAndClose) {
  void *m = vxr_open_shared_library("libm.so.6", 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(gen_shared_library_error(), "Success");
  using Cos = double (*)(double);
  auto cosine = reinterpret_cast<Cos>(vxr_get_shared_library_func_ptr(m, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);

  EXPECT_EQ(vxr_get_shared_library_func_ptr(m, "no_such_function_h7f"), nullptr);
  // The text is copied for the check and its message, as asking for it a second time would already
  // answer Success.
  std::string missing = gen_shared_library_error();
  EXPECT_NE(missing.find("no_such_function_h7f"), std::string::npos) << missing;
  EXPECT_STREQ(gen_shared_library_error(), "Success");  // taken: error 0 again

  h7ftest::MessageCapture messages;
  EXPECT_EQ(gen_resolve_shared_library_func(m, "no_such_function_h7f"), nullptr);
  EXPECT_NE(gen_resolve_shared_library_func(m, "sin"), nullptr);
  // Only the failed lookup reports a message; the plain lookup above leaves its reason in the kept
  // error instead.
  EXPECT_EQ(messages.joined(), "E:Could not resolve \"no_such_function_h7f\"");
  EXPECT_TRUE(gen_close_shared_library(m));
  EXPECT_FALSE(gen_close_shared_library(nullptr));
}

TEST(SharedLibrary, MissingLibraryKeepsTheLoadersReason) {
  EXPECT_EQ(vxr_open_shared_library("/nonexistent/libh7f_missing.so", 0), nullptr);
  std::string text = gen_shared_library_error();
  EXPECT_NE(text.find("libh7f_missing.so"), std::string::npos) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_STREQ(gen_shared_library_error(), "Success");
  // A success in between replaces the kept error.
  EXPECT_EQ(vxr_open_shared_library("libh7f_missing.so", 0), nullptr);
  void *m = vxr_open_shared_library("libm.so.6", 0);
  // The error of the failed load before was not read, so Success shows that the later load
  // replaced it.
  EXPECT_STREQ(gen_shared_library_error(), "Success");
  gen_close_shared_library(m);
  // Texts longer than the buffer are cut to 99 characters.
  std::string longname = "/nonexistent/" + std::string(200, 'x') + ".so";
  // The path alone has 13 + 200 + 3 = 216 characters, so a text that names it in full passes the
  // limit.
  EXPECT_EQ(vxr_open_shared_library(longname.c_str(), 0), nullptr);
  EXPECT_EQ(std::string(gen_shared_library_error()).size(), 99u);
  EXPECT_EQ(vxr_open_shared_library(nullptr, 0), nullptr);
  // An empty name names no library (the loader would hand back the program
  // itself, with everything loaded globally behind it).
  EXPECT_EQ(vxr_open_shared_library("", 0), nullptr);
  // The refused empty name still leaves an error to read.
  EXPECT_STRNE(gen_shared_library_error(), "Success");
}

TEST(SharedLibrary, LoadsAndLookupsAreTraced) {
  loghost::Host host;
  void *m = vxr_open_shared_library("libm.so.6", 0);
  ASSERT_NE(m, nullptr);
  vxr_get_shared_library_func_ptr(m, "cos");
  EXPECT_EQ(vxr_open_shared_library("libh7f_missing.so", 0), nullptr);
  // Closing adds no entry to the trace, as the expected list below shows.
  gen_close_shared_library(m);
  std::vector<std::string> seen;
  // Type 18 opens a scope and the other events close one; the value is the nesting depth. The text
  // is appended only when there is one, so closing entries end without a blank.
  for (const loghost::Event &e : host.named("Stack"))
    seen.push_back((e.type == 18 ? "begin " : "end ") + std::to_string(e.value) + (e.text.empty() ? "" : " ") + e.text);
  // A successful load opens two further scopes inside its own, hence depth 2 within depth 1. The
  // load that fails opens and closes its scope with nothing nested in it.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "begin 1 vxr_open_shared_library: libm.so.6",
                      "begin 2 vxr_open_shared_library: KSwitch_RegisterSharedLibrary",
                      "end 2",
                      "begin 2 vxr_open_shared_library: VXRLog_RegisterSharedLibrary",
                      "end 2",
                      "end 1",
                      "begin 1 vxr_get_shared_library_func_ptr: cos",
                      "end 1",
                      "begin 1 vxr_open_shared_library: libh7f_missing.so",
                      "end 1",
                  }));
}

}  // namespace
