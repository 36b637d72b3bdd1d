// Helpers of the formatter's tests: one-line table rows over every front end,
// and locales beyond "C" and "C.UTF-8", compiled once per process with
// localedef into a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "shared/gen_format.h"
#include "shared/gen_mbstring.h"
#include "shared/indgen.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace fmttest {

// What the engine made of one format and its arguments, through the bounded
// front end, the counting walk and the allocated-string front end.
struct Got {
  std::string format;  // for failure messages
  std::string text;    // bounded output (may hold NUL bytes)
  int ret;             // gen_snprintf's result
  int counted;         // gen_snprintf with size 0
  std::string alloc;   // gen_asprintf's text up to its first NUL
  std::string called;  // characters handed to a plain callback (gen_vformat)
  int called_ret;      // gen_vformat's result
};

inline void appendChar(int ch, void *user) {
  static_cast<std::string *>(user)->push_back(static_cast<char>(ch));
}

inline int viaCallback(std::string *out, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = gen_vformat(out, appendChar, format, ap);
  va_end(ap);
  return n;
}

template <class... A>
Got F(const char *format, A... args) {
  char buf[1200];
  std::memset(buf, 0x7F, sizeof buf);
  const int ret = gen_snprintf(buf, sizeof buf, format, args...);
  const int counted = gen_snprintf(nullptr, 0, format, args...);
  const size_t len = (ret >= 0 && ret < static_cast<int>(sizeof buf)) ? static_cast<size_t>(ret)
                                                                     : std::strlen(buf);
  char *a = format ? gen_asprintf(format, args...) : nullptr;
  std::string called;
  const int called_ret = viaCallback(&called, format, args...);
  Got g{format ? format : "(NULL format)", std::string(buf, len), ret, counted,
        a ? std::string(a) : std::string("(NULL)"), called, called_ret};
  gen_free_hook(a);
  return g;
}

// One row: the engine's answer against the expected text and result (the
// text's length unless given).
struct Row {
  Got got;
  std::string text;
  int ret;
  Row(Got g, const char *t) : got(std::move(g)), text(t), ret(static_cast<int>(text.size())) {}
  Row(Got g, std::string t, int r) : got(std::move(g)), text(std::move(t)), ret(r) {}
};

inline void checkRows(const Row *rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Row &r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": \"" + r.got.format + "\"");
    EXPECT_EQ(r.got.text, r.text);
    EXPECT_EQ(r.got.ret, r.ret);
    EXPECT_EQ(r.got.counted, r.ret);
    EXPECT_EQ(r.got.alloc, std::string(r.text.c_str()));
    EXPECT_EQ(r.got.called, r.text);
    EXPECT_EQ(r.got.called_ret, r.ret);
  }
}

// Directory of the locales built for the tests; empty when localedef is not
// available.
inline const std::string &builtLocaleDir() {
  // Removed when this process ends, but not by a forked child that ends
  // through exit() and so runs the static destructors too.
  struct Holder {
    pid_t owner = getpid();
    h7ftest::TempDir *dir = new h7ftest::TempDir;
    ~Holder() {
      if (getpid() == owner) delete dir;
    }
  };
  static Holder holder;
  static std::string ready = [] {
    const h7ftest::TempDir &dir = *holder.dir;
    // A decimal point of two bytes (U+066B) in UTF-8, a decimal comma, and a
    // double-byte encoding whose trail bytes can look like lead bytes.
    std::string numeric = "LC_CTYPE\ncopy \"i18n\"\nEND LC_CTYPE\n";
    std::string rest;
    for (const char *c : {"LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
                          "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT",
                          "LC_IDENTIFICATION"})
      rest += std::string(c) + "\ncopy \"POSIX\"\nEND " + c + "\n";
    const std::string arabic = dir.write(
        "arabic.src", numeric + "LC_NUMERIC\ndecimal_point \"<U066B>\"\nthousands_sep \"\"\n"
                                "grouping -1\nEND LC_NUMERIC\n" + rest);
    const std::string comma = dir.write(
        "comma.src", numeric + "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\n"
                               "grouping -1\nEND LC_NUMERIC\n" + rest);
    h7ftest::runProgram({"/usr/bin/localedef", "-i", arabic, "-f", "UTF-8", dir.file("dp.UTF-8")});
    h7ftest::runProgram({"/usr/bin/localedef", "-i", comma, "-f", "UTF-8", dir.file("comma.UTF-8")});
    h7ftest::runProgram({"/usr/bin/localedef", "-i", "POSIX", "-f", "BIG5", dir.file("x.BIG5")});
    return dir.path();
  }();
  return ready;
}

// Switches every category to a locale (a built one or a system one) through
// gen_setlocale; back to "C" when the scope ends.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char *name) {
    const char *current = std::setlocale(LC_ALL, nullptr);
    previous_ = current ? current : "C";
    const char *old = std::getenv("LOCPATH");
    const std::string saved = old ? old : "";
    if (std::strchr(name, '.') && std::strncmp(name, "C.", 2) != 0)
      setenv("LOCPATH", builtLocaleDir().c_str(), 1);
    ok_ = gen_setlocale(LC_ALL, name) != nullptr;
    if (old)
      setenv("LOCPATH", saved.c_str(), 1);
    else
      unsetenv("LOCPATH");
  }
  // The locale in force before comes back, whatever happened in between.
  ~ScopedLocale() {
    if (!gen_setlocale(LC_ALL, previous_.c_str())) gen_setlocale(LC_ALL, "C");
  }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

#define FMT_REQUIRE_LOCALE(scope)                                             \
  if (!(scope).ok()) GTEST_SKIP() << "locale not available (localedef failed)"

}  // namespace fmttest
