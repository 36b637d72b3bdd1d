// At-exit deletion: each case runs in a child process that registers objects
// and then exits; the objects' destructors write to standard output, so the
// order (and that nothing is deleted twice) shows in what the child printed.
// A stand-in logging host prints the events it receives in the same stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "shared/libcxxutil/ut_deleteable.h"
#include "shared/oskel.h"
#include "support/child.h"

namespace {

void say(const std::string &text) {
  ssize_t n = write(1, text.data(), text.size());
  (void)n;
}

int hostWriter(const char *name, const void *data, int, uint32_t) {
  say(std::string("event ") + name + ": " + static_cast<const char *>(data) + "\n");
  return 0;
}

void registerHost() {
  OSKEL_Registration record{};
  record.version = 3;
  record.event_writer = hostWriter;
  OSKEL_SharedLibraryRegistrationCallbackV2(&record);
}

#define ZAP_CALLED "event deleteable: zap_them: called\n"
#define ZAP_DONE "event deleteable: zap_them: returning\n"
#define ZAP_EARLY "event deleteable: zap_them: returning early\n"

class Noisy : public DeleteAble {
 public:
  explicit Noisy(const char *name, DeleteAble *victim = nullptr) : name_(name), victim_(victim) {}
  ~Noisy() override {
    say("deleted " + name_ + "\n");
    delete victim_;
  }

 private:
  std::string name_;
  DeleteAble *victim_;  // deleted along with this object
};

struct ZapCase {
  const char *what;
  void (*body)();
  const char *out;
};

const ZapCase kCases[] = {
    {"ascending priority, equal ones in registration order",
     [] {
       DeleteAble::registerAtExit(new Noisy("two"), 2.0f);
       DeleteAble::registerAtExit(new Noisy("one-a"), 1.0f);
       DeleteAble::registerAtExit(new Noisy("one-b"), 1.0f);
       DeleteAble::registerAtExit(new Noisy("minus"), -0.5f);
     },
     ZAP_CALLED "deleted minus\ndeleted one-a\ndeleted one-b\ndeleted two\n" ZAP_DONE},
    {"an object deleted early is not deleted again",
     [] {
       auto *early = new Noisy("early");
       DeleteAble::registerAtExit(early, 1.0f);
       DeleteAble::registerAtExit(new Noisy("late"), 2.0f);
       delete early;
     },
     "deleted early\n" ZAP_CALLED "deleted late\n" ZAP_DONE},
    {"an object deleted by another's destructor is deleted once",
     [] {
       auto *victim = new Noisy("victim");
       DeleteAble::registerAtExit(new Noisy("owner", victim), 1.0f);
       DeleteAble::registerAtExit(victim, 2.0f);
     },
     ZAP_CALLED "deleted owner\ndeleted victim\n" ZAP_DONE},
    {"no registration: only the two events",
     [] {
       zap_them();
       std::exit(0);  // no registration, so no call at exit
     },
     ZAP_CALLED ZAP_EARLY},
    {"a registration after zap_them has run at exit is not deleted",
     [] {
       // Handlers run in reverse: this one runs after zap_them.
       std::atexit([] {
         say("late\n");
         DeleteAble::registerAtExit(new Noisy("second"), 1.0f);
       });
       DeleteAble::registerAtExit(new Noisy("first"), 1.0f);
     },
     ZAP_CALLED "deleted first\n" ZAP_DONE "late\n"},
};

TEST(DeleteAbleTest, ZapThemAtExit) {
  for (const ZapCase &c : kCases) {
    h7ftest::ChildResult r = h7ftest::runInChild([&] {
      registerHost();
      c.body();
      std::exit(0);
    });
    EXPECT_TRUE(r.exited) << c.what;
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

TEST(DeleteAbleTest, RegistrationReturnsTheEntry) {
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    auto *a = new Noisy("a");
    DeleteAble::Registry::iterator it = DeleteAble::registerAtExit(a, 3.5f);
    if (it->first != 3.5f || it->second != a) say("wrong entry\n");
    std::exit(0);
  });
  EXPECT_EQ(r.out, "deleted a\n");
  EXPECT_EQ(r.code, 0);
}

}  // namespace
