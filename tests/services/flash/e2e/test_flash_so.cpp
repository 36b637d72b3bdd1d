// The loaded service end to end: h7fflash.so opened through the system's own
// host side (SharedObjectConnection, by the test host), its connection
// numbers and entry points, every served request, and its traces as the
// host's logging framework receives them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/so_connection.h"
#include "shared/oskel.h"
#include "support/message_capture.h"
#include "testhost/flash_test_host.h"

namespace {

using h7ftesthost::FlashHostEnd;
using h7ftesthost::FlashTestHost;

// The library's name without its ".so": the host side finds it by adding it.
std::string soWithoutSuffix() {
  std::string path = H7F_SO_PATH;
  // Cuts exactly three characters, so H7F_SO_PATH has to end in ".so": "/x/a.so" becomes "/x/a".
  return path.substr(0, path.size() - 3);
}

// Calls the library's entry points directly, beside the host side. Opening a library that is
// already loaded yields the same copy, so these calls see the connections a FlashTestHost made.
// The handle is not closed, which keeps the library and its state loaded until the process ends.
struct Exports {
  Exports() {
    handle = dlopen(H7F_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    // A failed open is recorded but does not stop the constructor, so a test has to check the
    // pointers it needs before calling them.
    EXPECT_NE(handle, nullptr) << dlerror();
    negotiate = reinterpret_cast<int (*)(int)>(dlsym(handle, "negotiate"));
    driveIdle = reinterpret_cast<int (*)(int)>(dlsym(handle, "driveIdle"));
    shutdownService = reinterpret_cast<void (*)(int)>(dlsym(handle, "shutdownService"));
  }
  void *handle = nullptr;
  int (*negotiate)(int) = nullptr;
  int (*driveIdle)(int) = nullptr;
  void (*shutdownService)(int) = nullptr;
};

// The service numbers its connections from 1 in the order of successful starts, and begins again
// at 1 once the last one is gone. The blocks set the lifetimes that show this.
TEST(FlashSharedObject, ConnectionNumbers) {
  {
    h7ftest::MessageCapture capture;
    FlashTestHost plain, upper;
    EXPECT_FALSE(plain.load(H7F_SO_PATH, "h7fFlash"));  // the plain service name is not this build's
    // Case counts in the service name: "h7fFlash_so" is accepted further down, this spelling is
    // not.
    EXPECT_FALSE(upper.load(H7F_SO_PATH, "H7FFLASH_SO"));
    EXPECT_EQ(capture.joined(),
              "E:Unable to get handle to shared object transport.\n\n"
              "E:Unable to get handle to shared object transport.\n");
  }
  {
    // Held by pointer so that it can be shut down while the second host is still connected.
    auto first = std::make_unique<FlashTestHost>();
    FlashTestHost second;
    ASSERT_TRUE(first->load(soWithoutSuffix()));
    EXPECT_EQ(first->serviceConnection(), 1);  // the failed calls used no number
    EXPECT_EQ(first->connection()->getLibraryName(), std::string(H7F_SO_PATH));
    ASSERT_TRUE(second.load(H7F_SO_PATH));
    EXPECT_EQ(second.serviceConnection(), 2);
    int id = second.connection()->getId();
    // The host side's ids are a separate count from the service's numbers. They are compared with
    // each other, not with fixed values, because a refused connection has an id as well.
    EXPECT_EQ(id, first->connection()->getId() + 1);
    // Ending connection 1 must leave connection 2 registered and answering; the lookup and the
    // request below check both sides of it.
    first.reset();
    EXPECT_EQ(SharedObjectConnection::findById(id), second.connection());
    int32_t rank = 0;
    second.end()->send_get_detect_rank(&rank);
    EXPECT_EQ(rank, 40);
  }
  FlashTestHost again;  // both were shut down: a new registry
  ASSERT_TRUE(again.load(H7F_SO_PATH));
  EXPECT_EQ(again.serviceConnection(), 1);
}

// A refused start leaves the host side in the id map until it is deleted.
TEST(FlashSharedObject, ARefusedStartKeepsTheHostSideFindableUntilDeleted) {
  EXPECT_EQ(SharedObjectConnection::hostCallback(1), 0);  // before any load
  h7ftest::MessageCapture capture;
  FlashTestHost host;
  // Created by hand, not through host.load, so that the test decides when it is deleted; the host
  // only lends its protocol end.
  auto *c = new SharedObjectConnection();
  EXPECT_FALSE(c->load(H7F_SO_PATH, "h7fFlash", host.end()));
  // -1 stands for no service connection, while the host-side id is valid all the same.
  EXPECT_EQ(c->getServiceConnection(), -1);
  int id = c->getId();
  EXPECT_EQ(SharedObjectConnection::findById(id), c);
  EXPECT_EQ(SharedObjectConnection::hostCallback(id + 1), 0);
  delete c;  // shuts the service's connection -1 down: nothing
  EXPECT_EQ(SharedObjectConnection::findById(id), nullptr);
  ASSERT_TRUE(host.load(H7F_SO_PATH));
  // The refused start used up no service number, so the first successful one still gets 1.
  EXPECT_EQ(host.serviceConnection(), 1);
}

TEST(FlashSharedObject, EntryPointsOnNumbersThatAreNotRegistered) {
  Exports so;
  ASSERT_NE(so.negotiate, nullptr);
  EXPECT_EQ(so.negotiate(1), 0);  // before any connection
  EXPECT_EQ(so.driveIdle(1), 0);
  // Returns nothing, so the check is that the call on an unknown number comes back without harm to
  // the load that follows.
  so.shutdownService(1);
  FlashTestHost host;
  ASSERT_TRUE(host.load(H7F_SO_PATH));
  EXPECT_EQ(so.negotiate(1), 1);
  EXPECT_EQ(so.negotiate(5), 0);
  EXPECT_EQ(so.driveIdle(5), 0);
  EXPECT_EQ(so.driveIdle(1), 0);  // nothing pending
  // Shutting down an unknown number must not touch connection 1; the rank of 40 read afterwards
  // shows that it still answers.
  so.shutdownService(5);
  int32_t rank = 0;
  STPStatus st;
  host.end()->send_get_detect_rank(&rank, nullptr, &st);
  EXPECT_EQ(rank, 40);
}

// Deleting the host side shuts the service's connection down, which frees
// the service's half of the pair; the local protocol end, which another
// owner may keep, then calls the service no more.
TEST(FlashSharedObject, AfterTheShutDownTheLocalEndReachesTheServiceNoMore) {
  FlashTestHost host;
  auto *c = new SharedObjectConnection();
  ASSERT_TRUE(c->load(H7F_SO_PATH, "h7fFlash_so", host.end()));
  int32_t rank = 0;
  STPStatus st;
  host.end()->send_get_detect_rank(&rank, nullptr, &st);
  EXPECT_EQ(rank, 40);
  delete c;
  // Cleared because the 40 from the first request would otherwise remain and look like a second
  // answer.
  rank = 0;
  host.end()->send_get_detect_rank(&rank, nullptr, &st);
  EXPECT_EQ(rank, 0);
  EXPECT_NE(st.code, STP_STATUS_OK);
  EXPECT_NE(st.code, STP_STATUS_TIMEOUT) << st.message;  // refused at once, not waited for
}

// What a served request answered: its einfo, and its other outputs as text.
struct Answer {
  int32_t id = 0;
  // The same text str() gives for a null pointer, so that a null string and an empty one compare
  // as different answers.
  std::string text = "(null)";
  std::string outputs;
};

// Building a std::string from a null pointer is undefined, hence the substitute text.
std::string str(const char *s) { return s ? s : "(null)"; }

struct RequestCase {
  const char *name;
  // The flag is the request's einfo_set argument; requests without such an argument ignore it and
  // expect the same answer in both columns.
  std::function<Answer(FlashHostEnd *, bool einfo_set)> send;
  Answer withInfo;     // einfo_set 1
  Answer withoutInfo;  // einfo_set 0
};

// Copies the error id and text before freeing the einfo, because the text belongs to it. Call it
// once for each einfo, after the request has filled it in.
Answer take(FlashDriver_einfo *e, std::string outputs) {
  Answer a;
  a.id = e->id;
  a.text = str(e->str);
  a.outputs = std::move(outputs);
  FlashDriver_einfo_free(e);
  return a;
}

// The words are the driver's own wording, which can differ from the request name: program_direct
// is reported as "program direct".
Answer unimplemented(const char *words) { return {5, std::string("Unimplemented driver function ") + words, ""}; }
// The answer with no error: id 0 and a null text. It also serves requests that return no einfo at
// all.
Answer none(const std::string &outputs = "") { return {0, "(null)", outputs}; }
// A bank the host does not know has no target: no agent RAM.
Answer noTarget() { return {-1, "Not enough RAM for target agent", ""}; }

const gadr_t kBuffer = {0x40001000, 0}, kBufferEnd = {0x40001100, 0}, kFlash = {0x4000, 0};

// One row for each served request; the test compares the row count with FD_SERVED_COUNT. Flags and
// integers passed for outputs start at a value other than the expected one, so an output that was
// not written fails the row: crc starts at 9 and must become 0, valid starts false and must become
// 1.
const RequestCase kRequests[] = {
    {"asynchronous_erase",
     [](FlashHostEnd *h, bool) {
       bool async = true;
       h->send_asynchronous_erase(0x10, &async);
       return none("async=" + std::to_string(async));
     },
     none("async=0"), none("async=0")},
    {"blank_map",
     [](FlashHostEnd *h, bool es) {
       FlashDriver_bytes map;
       FlashDriver_einfo e;
       h->send_blank_map(0x10, 1, 32, &map, 64, es, &e);
       std::string out = "map=" + std::to_string(map.count);
       // The count is already in out; the bytes are the caller's to release.
       FlashDriver_bytes_free(&map);
       return take(&e, out);
     },
     {5, "Unimplemented driver function blank_map", "map=0"}, none("map=0")},
    {"block_crc",
     [](FlashHostEnd *h, bool es) {
       FlashDriver_einfo e;
       uint64_t crc = 9;
       h->send_block_crc(0x10, 1, es, &e, &crc);
       return take(&e, "crc=" + std::to_string(crc));
     },
     {0, "", "crc=0"}, none("crc=0")},  // the bank the host does not know has no blocks
    {"block_erase_done",
     [](FlashHostEnd *h, bool es) {
       FlashDriver_einfo e;
       bool done = true;
       h->send_block_erase_done(0x10, 1, es, &e, &done);
       return take(&e, "done=" + std::to_string(done));
     },
     {5, "Unimplemented driver function block erase done", "done=0"}, none("done=0")},
    {"block_erased",
     [](FlashHostEnd *h, bool es) {
       FlashDriver_einfo e;
       bool erased = true;
       h->send_block_erased(0x10, 1, es, &e, &erased);
       return take(&e, "erased=" + std::to_string(erased));
     },
     {5, "Unimplemented driver function block_erased", "erased=0"}, none("erased=0")},
    {"copy_to_flash",
     [](FlashHostEnd *h, bool es) {
       FlashDriver_einfo e;
       h->send_copy_to_flash(0x10, 1, kBuffer, kBufferEnd, kFlash, es, &e);
       return take(&e, "");
     },
     noTarget(), none()},
    {"detect",
     [](FlashHostEnd *h, bool) {
       bool detected = true, a = true, g = true;
       // The three flags are printed without separators, so "000" means that all were cleared.
       h->send_detect(gadr_t{0, 0}, 0x10, &detected, &a, &g, "opt");
       return none("detected=" + std::to_string(detected) + std::to_string(a) + std::to_string(g));
     },
     none("detected=000"), none("detected=000")},
    {"driver_valid",
     [](FlashHostEnd *h, bool) {
       int32_t words[] = {0x5554, 0, -1};
       FlashDriver_int32s arch = {3, words};
       bool valid = false;
       char *msg = nullptr;
       h->send_driver_valid(0x10, &arch, &valid, &msg);
       // The expected "msg=" requires an empty string from the service; a null pointer would read
       // "msg=(null)".
       std::string out = "valid=" + std::to_string(valid) + " msg=" + str(msg);
       gen_free_hook(msg);
       return none(out);
     },
     none("valid=1 msg="), none("valid=1 msg=")},
    {"driver_version",
     [](FlashHostEnd *h, bool es) {
       char *s = nullptr;
       FlashDriver_einfo e;
       h->send_driver_version(0x10, &s, 64, es, &e);
       std::string out = "str=" + str(s);
       gen_free_hook(s);
       return take(&e, out);
     },
     {5, "Unimplemented driver function version", "str=(null)"}, none("str=(null)")},
    {"find_chip_in_db",
     [](FlashHostEnd *h, bool) {
       bool device = true, a = false, g = true;
       // The expected "10" equals the two flags passed in, true and false, while a and g start the
       // other way round. The request therefore has to write both.
       h->send_find_chip_in_db(0x20, 0, &device, true, false, &a, &g, "/u", "/s", nullptr);
       return none("device=" + std::to_string(device) + " selected=" + std::to_string(a) + std::to_string(g));
     },
     none("device=0 selected=10"), none("device=0 selected=10")},
    {"get_agent_size",
     [](FlashHostEnd *h, bool) {
       int32_t size = 0;
       h->send_get_agent_size(0x10, &size);
       return none("size=" + std::to_string(size));
     },
     none("size=680"), none("size=680")},
    {"get_detect_rank",
     [](FlashHostEnd *h, bool) {
       int32_t rank = 0;
       h->send_get_detect_rank(&rank);
       return none("rank=" + std::to_string(rank));
     },
     none("rank=40"), none("rank=40")},
    {"get_flash_type",
     [](FlashHostEnd *h, bool) {
       int32_t type = 0;
       h->send_get_flash_type(0x10, &type);
       return none("ftype=" + std::to_string(type));
     },
     none("ftype=2"), none("ftype=2")},
    {"program_direct",
     [](FlashHostEnd *h, bool es) {
       uint8_t bytes[] = {1, 2, 3, 4};
       // Count first, then data. The data is a local array, so this one must not go to
       // FlashDriver_bytes_free.
       FlashDriver_bytes buf = {4, bytes};
       FlashDriver_einfo e;
       h->send_program_direct(0x10, 1, &buf, kFlash, es, &e);
       return take(&e, "");
     },
     unimplemented("program direct"), none()},
    {"read_array",
     [](FlashHostEnd *h, bool es) {
       FlashDriver_bytes data;
       FlashDriver_einfo e;
       h->send_read_array(0x10, kFlash, 16, &data, es, &e);
       std::string out = "data=" + std::to_string(data.count);
       FlashDriver_bytes_free(&data);
       return take(&e, out);
     },
     {5, "Unimplemented driver function read array", "data=0"},
     {5, "Unimplemented driver function read array", "data=0"}},  // whatever einfo_set says
    {"reset",
     [](FlashHostEnd *h, bool es) {
       FlashDriver_einfo e;
       h->send_reset(0x10, 1, es, &e);
       return take(&e, "");
     },
     unimplemented("reset"), none()},
    {"start_block_erase",
     [](FlashHostEnd *h, bool es) {
       FlashDriver_einfo e;
       h->send_start_block_erase(0x10, 1, es, &e);
       return take(&e, "");
     },
     noTarget(), none()},
    {"verify",
     [](FlashHostEnd *h, bool es) {
       uint8_t bytes[] = {0xff};
       FlashDriver_bytes buf = {1, bytes};
       FlashDriver_einfo e;
       bool good = true;
       h->send_verify(0x10, 1, &buf, es, &e, &good);
       return take(&e, "good=" + std::to_string(good));
     },
     {5, "Unimplemented driver function verify", "good=0"}, none("good=0")},
};

// Every request, with and without error information, for a bank and target
// the host does not know. The operations that need no target send no
// callback at all.
TEST(FlashSharedObject, EveryServedRequestIsAnswered) {
  FlashTestHost host;
  ASSERT_TRUE(host.load(H7F_SO_PATH));
  ASSERT_EQ(sizeof kRequests / sizeof kRequests[0], static_cast<size_t>(FD_SERVED_COUNT));
  for (const RequestCase &c : kRequests) {
    for (bool es : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (es ? " einfo_set 1" : " einfo_set 0"));
      // Emptied before each request so that the log holds only the callbacks that request caused.
      host.clearLog();
      Answer got = c.send(host.end(), es);
      const std::string name = c.name;
      // These requests may call back to the host, so their log is left unchecked. A new row whose
      // operation reaches the target has to be added here.
      bool onTarget = name == "block_crc" || name == "copy_to_flash" || name == "detect" ||
                      name == "find_chip_in_db" || name == "start_block_erase";
      if (!onTarget) {
        EXPECT_EQ(host.log().size(), 0u);
      }
      const Answer &want = es ? c.withInfo : c.withoutInfo;
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.outputs, want.outputs);
    }
  }
  STPStatus st;
  // An unknown name still gets a reply, with id -1 written as 0xffffffff. The comparison is exact,
  // including the spaces around the closing brace.
  EXPECT_EQ(host.end()->sendRaw("erase_everything", "", &st),
            "einfo:{ id:0xffffffff str:\"Unknown FlashDriver request: erase_everything\"  } ");
}

// The service's traces reach the host's logging framework as string events
// of its protocol end.
std::vector<std::string> gEvents;
int recordEvent(const char *name, const void *data, int type, uint32_t) {
  // The type is tested first because data is read as text only for type 4. The name keeps just the
  // service's end, local number 2 and remote 1, and the text is copied into the list.
  if (type == 4 && std::string(name) == "STP__FlashDriver [2,1]") gEvents.push_back(static_cast<const char *>(data));
  return 0;
}

TEST(FlashSharedObject, TracesEveryRequestAndReply) {
  Exports so;
  auto reg = reinterpret_cast<void (*)(const void *)>(dlsym(so.handle, "OSKEL_SharedLibraryRegistrationCallbackV2"));
  ASSERT_NE(reg, nullptr);
  OSKEL_Registration r{};
  r.version = 4;
  r.event_writer = recordEvent;
  // Registered before the host loads the service, so the writer is in place when the connection
  // starts.
  reg(&r);
  FlashTestHost host;
  ASSERT_TRUE(host.load(H7F_SO_PATH));
  // Drops whatever was traced while connecting, so the list below begins with the first request.
  gEvents.clear();
  int32_t rank = 0;
  host.end()->send_get_detect_rank(&rank);
  FlashDriver_einfo e;
  host.end()->send_reset(0x10, 3, true, &e);
  FlashDriver_einfo_free(&e);
  // Integers are traced in hexadecimal: the rank of 40 appears as 0x28 and error id 5 as 0x5. Each
  // RECV line is followed by its REPLY, in the order the requests were sent.
  EXPECT_EQ(gEvents, (std::vector<std::string>{
                         "RECV: get_detect_rank: ",
                         "REPLY: get_detect_rank: rank:0x28",
                         "RECV: reset: bi:0x10, block:0x3, einfo_set:0x1",
                         "REPLY: reset: einfo:{id:0x5 str:\"Unimplemented driver function reset\"}",
                     }));
}

}  // namespace
