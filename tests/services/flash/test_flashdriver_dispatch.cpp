// The request dispatcher of the server end, driven by the test host over the
// real pair: decoding with presets, traces, replies to requests it does not
// serve, and the current-server bracket across a nested request.
#include <gtest/gtest.h>

#include <string>

#include "flash_pair.h"
#include "services/flash/flashdriver_entry.h"
#include "support/message_capture.h"

namespace {

using h7ftest::FlashPair;
using h7ftest::ServerPair;

// The refusal travels as an ordinary reply body: einfo with id -1 and a text naming the request.
// The transport status therefore stays 0, and a caller has to read the einfo to learn that nothing
// was served.
TEST(FlashDriverDispatch, RequestsItDoesNotServeAreAnsweredWithAnError) {
  FlashPair p;
  struct Case {
    const char *name;
    // The id sent beside the name. With 99 the request is refused although get_detect_rank is a
    // served name; with -1 the same name is looked up and answered with rank 0x28.
    int32_t id;
    const char *reply;
  } cases[] = {
      {"bogus", -1, "einfo:{ id:0xffffffff str:\"Unknown FlashDriver request: bogus\"  } "},
      {"get_detect_rank", 99, "einfo:{ id:0xffffffff str:\"Unknown FlashDriver request: get_detect_rank\"  } "},
      {"get_detect_rank", -1, "rank:0x28 "},  // looked up by its name
      {"get_detect_rankx", -1, "einfo:{ id:0xffffffff str:\"Unknown FlashDriver request: get_detect_rankx\"  } "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    STPStatus st;
    EXPECT_EQ(p.host.end()->sendRaw(c.name, "", &st, c.id), c.reply);
    EXPECT_EQ(st.code, 0);
  }
  // Neither the refusals nor the served get_detect_rank made the server call back to the host.
  EXPECT_TRUE(p.host.log().empty());
}

TEST(FlashDriverDispatch, TracesEveryRequestAndEveryReply) {
  FlashPair p;
  STPStatus st;
  int32_t rank = 0;
  p.host.end()->send_get_detect_rank(&rank, nullptr, &st);
  FlashDriver_einfo e;
  p.host.end()->send_reset(0x10, 3, true, &e, nullptr, &st);
  // The refused reset left an allocated text in e. It has to be freed here, because the verify
  // call below reuses e and would overwrite the pointer.
  FlashDriver_einfo_free(&e);
  bool good = true;
  // Count 0 with a null data pointer is a valid empty array; it is traced as {count:0x0 data:}.
  FlashDriver_bytes empty = {0, nullptr};
  p.host.end()->send_verify(0x10, 1, &empty, false, &e, &good, nullptr, &st);
  EXPECT_EQ(e.id, 0);  // einfo goes out also when einfo_set is 0
  EXPECT_EQ(e.str, nullptr);
  // Comparing the whole list fixes the order as well as the texts: a RECV record comes before the
  // REPLY of the same request, and no further record may appear. The null einfo text of verify is
  // traced as "".
  EXPECT_EQ(p.log.records,
            (std::vector<std::string>{
                "RECV: get_detect_rank: \n",
                "REPLY: get_detect_rank: rank:0x28\n",
                "RECV: reset: bi:0x10, block:0x3, einfo_set:0x1\n",
                "REPLY: reset: einfo:{id:0x5 str:\"Unimplemented driver function reset\"}\n",
                "RECV: verify: bi:0x10, block:0x1, buffer:{count:0x0 data:}, einfo_set:0x0\n",
                "REPLY: verify: einfo:{id:0x0 str:\"\"}, good:0x0\n",
            }));
}

TEST(FlashDriverDispatch, ARequestWithoutReplyRunsButWritesNoReply) {
  FlashPair p;
  STPStatus st;
  // The one-way header flag is what suppresses the reply. The sender gets an empty body with
  // status 0, so the RECV record is the evidence that the request arrived and was decoded.
  EXPECT_EQ(p.host.end()->sendRaw("get_agent_size", "bi:0x000000010 ", &st, FdServedIdx_get_agent_size,
                                  STP_HDR_ONE_WAY),
            "");
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(p.log.records, (std::vector<std::string>{"RECV: get_agent_size: bi:0x10\n"}));
}

// Records the inputs its operations receive.
class RecordingServer : public H7FFlash_Server {
 public:
  using H7FFlash_Server::H7FFlash_Server;
  // Records the decoded addresses first and then hands over to the base class, so the host still
  // gets the real operation's answer.
  void copy_to_flash(uint64_t bi, int32_t block, gadr_t buf_start_addr, gadr_t buf_end_addr, gadr_t flash_start_addr,
                     bool einfo_set, FlashDriver_einfo *einfo) override {
    starts.push_back(buf_start_addr);
    flashStarts.push_back(flash_start_addr);
    H7FFlash_Server::copy_to_flash(bi, block, buf_start_addr, buf_end_addr, flash_start_addr, einfo_set, einfo);
  }
  void detect(gadr_t base, uint64_t bi, bool *detected, bool *algorithms_selected, bool *geometry_selected,
              const char *option) override {
    // A std::string cannot be built from a null pointer. The marker "(null)" also keeps an absent
    // option apart from an empty one, which would be stored as "".
    options.push_back(option ? option : "(null)");
    H7FFlash_Server::detect(base, bi, detected, algorithms_selected, geometry_selected, option);
  }
  std::vector<gadr_t> starts, flashStarts;
  std::vector<std::string> options;
};

TEST(FlashDriverDispatch, AMissingAddressIsTheInvalidAddressAndDoesNoWork) {
  ServerPair<RecordingServer> p;
  STPStatus st;
  // The body is written by hand so that flash_start_addr can be left out while the other fields
  // are present.
  std::string reply = p.host.end()->sendRaw(
      "copy_to_flash", "bi:0x000000010 block:0x0 buf_start_addr:{ 0x040001000  } buf_end_addr:{ 0x040001100  } "
      "einfo_set:0x1 ", &st);
  EXPECT_EQ(reply, "einfo:{ id:0xffffffff str:\"copy_to_flash: an address field is missing from the request\"  } ");
  // Must stop the test on failure, since the checks below index element 0. It also shows that the
  // operation is entered despite the missing field: the error comes from the operation, not from
  // the dispatcher.
  ASSERT_EQ(p.server->flashStarts.size(), 1u);
  EXPECT_EQ(p.server->starts[0].low, 0x40001000u);
  EXPECT_EQ(p.server->flashStarts[0].low, 0xFFFFFFFFu);
  EXPECT_EQ(p.server->flashStarts[0].high, 0xFFFFFFFFu);
  EXPECT_TRUE(p.log.has("RECV: copy_to_flash: bi:0x10, block:0x0, buf_start_addr:0000000040001000, "
                        "buf_end_addr:0000000040001100, flash_start_addr:ffffffffffffffff, einfo_set:0x1\n"));
  EXPECT_TRUE(p.host.log().empty());  // nothing reached the target

  // An absent option reaches the operation as NULL and is traced as "".
  bool detected = true, a = true, g = true;
  // The three outputs start as true, so the false checked below has to come from the call.
  p.host.end()->send_detect(gadr_t{0, 0}, 0x10, &detected, &a, &g, nullptr, nullptr, &st);
  EXPECT_EQ(p.server->options, std::vector<std::string>{"(null)"});
  EXPECT_FALSE(detected);
  EXPECT_TRUE(p.log.has("RECV: detect: base:0000000000000000, bi:0x10, option:\"\"\n"));
}

// The nested request comes from the host while the service waits for the
// host's answer to get_ti; each operation restores the server it found.
class NestingServer : public H7FFlash_Server {
 public:
  using H7FFlash_Server::H7FFlash_Server;
  void get_flash_type(uint64_t bi, int32_t *ftype) override {
    // Makes this server the current one until the end of the scope, then puts back the pointer
    // that was there before.
    FlashCurrentServer current(this);
    seenBefore = flash_current_server;
    // This call does not return until the host has answered, and the host sends driver_valid to
    // this same server first. A second operation thus sets and restores the current server between
    // the two readings.
    ti = get_ti(bi);
    seenAfter = flash_current_server;
    *ftype = 2;
  }
  FlashDriver_server_Impl *seenBefore = nullptr, *seenAfter = nullptr;
  uint64_t ti = 0;
};

class NestingHost : public h7ftesthost::FlashTestHost {
 public:
  // Sends the nested request before filling in its own answer, while the server is still inside
  // get_flash_type.
  void on_get_ti(uint64_t bi, uint64_t *ti) override {
    int32_t words[] = {1, 2};
    FlashDriver_int32s arch = {2, words};
    bool valid = false;
    char *msg = nullptr;
    STPStatus st;
    end()->send_driver_valid(bi, &arch, &valid, &msg, nullptr, &st);
    // A valid driver is reported with an empty message, not a null one, so both the pointer and
    // its first character are tested.
    nestedOk = st.code == 0 && valid && msg && !*msg;
    gen_free_hook(msg);
    *ti = 0x77;
  }
  bool nestedOk = false;
};

TEST(FlashDriverDispatch, ANestedRequestLeavesTheWaitingOperationsServerInPlace) {
  auto *t = new STPTransport(STPTransport::kBufferSize);
  auto *server = new NestingServer(t, 2, 1);
  // Drops the creator's reference. The server goes on using the transport, so it holds a reference
  // of its own.
  t->release();
  {
    // The inner block ends the host's lifetime before the server is released.
    NestingHost host;
    ASSERT_TRUE(host.joinDirect(server));
    // A marker that is compared and not dereferenced. Being non-null, it tells a restored pointer
    // from one merely reset to null.
    FlashDriver_server_Impl *outside = reinterpret_cast<FlashDriver_server_Impl *>(0x1);
    flash_current_server = outside;
    int32_t ftype = 0;
    STPStatus st;
    host.end()->send_get_flash_type(0x10, &ftype, nullptr, &st);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(ftype, 2);
    EXPECT_TRUE(host.nestedOk);
    EXPECT_EQ(server->ti, 0x77u);
    EXPECT_EQ(server->seenBefore, server);
    EXPECT_EQ(server->seenAfter, server);
    EXPECT_EQ(flash_current_server, outside);
    // The pointer is global, so the marker must not stay behind for later tests.
    flash_current_server = nullptr;
  }
  server->release();
}

TEST(FlashDriverEntry, RefusesWhenTheModuleWasNotStarted) {
  h7ftest::MessageCapture capture;
  ASSERT_TRUE(flash_init_called);
  flash_init_called = false;
  int32_t s = 0, l = 0, c = 0;
  char *b = nullptr;
  int32_t *ss, *sl, *sc;
  char **sb;
  STPNotifyFn fn;
  int32_t id;
  // The out pointers are passed uninitialised and are not read afterwards, since the call is
  // expected to fail with -1.
  EXPECT_EQ(initializeService("h7fFlash_so", &s, &l, &c, &b, nullptr, 0, &ss, &sl, &sc, &sb, &fn, &id, nullptr, 0,
                              "/x/h7fflash.so"),
            -1);
  // Put back before the remaining checks, because the flag is shared by the tests of this process.
  flash_init_called = true;
  EXPECT_EQ(capture.joined(), "E:_init not called in shared object.\n");
  EXPECT_EQ(SharedObjectServiceRegistry::global(), nullptr);
}

TEST(FlashDriverEntry, TheFactoryIsListedUnderTheSharedObjectName) {
  ServiceFactoryList *list = ServiceFactory::factoryList();
  ServiceFactory *f = ServiceFactory::findByName(list, "h7fFlash_so");
  ASSERT_NE(f, nullptr);
  // The name has to match exactly: neither the form without the suffix nor the upper-case form
  // finds the factory.
  EXPECT_EQ(ServiceFactory::findByName(list, "h7fFlash"), nullptr);
  EXPECT_EQ(ServiceFactory::findByName(list, "H7FFLASH_SO"), nullptr);
  EXPECT_EQ(f->getMaxInstances(), -1);
  auto *t = new STPTransport(STPTransport::kBufferSize);
  STPSpecClass *end = f->create(t, 2, 1);
  ASSERT_NE(dynamic_cast<H7FFlash_Server *>(end), nullptr);
  EXPECT_EQ(end->getLocalRN(), 2);
  EXPECT_EQ(end->getRemoteRN(), 1);
  // Scope names carry the local number first and the remote number second, the order in which they
  // were passed to create.
  EXPECT_STREQ(end->getRecvScopeName(FdServedIdx_detect), "FlashDriver[2,1]::msg_detect");
  EXPECT_STREQ(end->getSendScopeName(FdSentIdx_get_ti), "FlashDriver[2,1]::send_get_ti");
  end->release();
  t->release();
}

}  // namespace
