// The ServiceRouter protocol as built: the field-name table and both message
// tables, the four records' bytes and their decoding of hostile bodies, and
// the plugin end against the stand-in router, whose codec is its own: every
// received message reaches its handler with the fields the router sent,
// every sender's fields arrive as given.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_plugin_impl.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/indgensys_host.h"
#include "shared/oskel.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_socketlistener.h"
#include "shared/stp_transport/stp_test_util.h"
#include "sr_fixture.h"
#include "support/alloc_count.h"

using namespace h7ftest;

namespace {

// Every "name:" of a schema text, nested records included.
std::set<std::string> schemaNames(const char *schema) {
  std::set<std::string> names;
  std::string s = schema;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ':') continue;
    // Walks back from the colon over letters, digits and underscores. In "rn_list:{count:%u4%"
    // this yields "rn_list" and "count"; a colon with no such character before it leaves b equal
    // to i and adds nothing.
    size_t b = i;
    while (b > 0 && (std::isalnum(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '_')) --b;
    if (b < i) names.insert(s.substr(b, i - b));
  }
  return names;
}

// The hex of what was written after the 44 bytes a freshly built message already holds, so the
// expected strings below start with the first field. The offset has to follow any change to the
// size of the message header.
std::string bodyHex(const STPMessage &m) { return hexOf(m.getStart() + 44, m.getWriteOffset() - 44); }

// A received message whose body is the hex given.
std::unique_ptr<STPMessage> withBody(const std::string &hex) {
  STPMessage out(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
  std::vector<uint8_t> b = fromHex(hex);
  // The bytes go in as they stand, without a field of their own around them, so the hex passed in
  // must carry its field headers itself. That is what allows bodies no encoder here would write,
  // such as a count larger than its array.
  out.putArray(b.data(), static_cast<int>(b.size()), 1);
  return asReceived(out);
}

// The identity tag map (the peer has the same table).
std::vector<int32_t> sameTags() {
  // A decoder looks up the peer's tag under its own tag number. Position i holding i means both
  // ends number the names alike; the value -1, used further down, stands for a name the peer does
  // not have.
  std::vector<int32_t> t(SRT_COUNT);
  for (int32_t i = 0; i < SRT_COUNT; ++i) t[i] = i;
  return t;
}

// Gives the trace text of a record by running its print between logStart and logEnd. The text is
// copied into a string before logEnd, so the result does not depend on what the log keeps after
// that call.
template <class Record>
std::string printed(const Record &r) {
  STPLog log;
  log.logStart(nullptr, 0);
  r.print(&log);
  std::string s = log.getText();
  log.logEnd(nullptr, 0);
  return s;
}

}  // namespace

// ---- Tables ---------------------------------------------------------------------------------------

TEST(ServiceRouterTables, FieldNamesAreSortedUniqueAndComplete) {
  ASSERT_EQ(SRT_COUNT, 69);
  // A strict less-than between neighbours proves two things at once: the table is in strcmp order,
  // and no name occurs twice.
  for (int32_t i = 1; i < SRT_COUNT; ++i)
    EXPECT_LT(std::strcmp(kServiceRouterFieldNames[i - 1], kServiceRouterFieldNames[i]), 0) << i;
  std::set<std::string> used;
  // merge moves over only names not yet in the set, so a name used by several messages counts
  // once. Comparing whole sets afterwards catches both a schema name the table lacks and a table
  // name that no schema uses any more.
  for (const STPMessageEntry &row : kServiceRouterRecvTable) used.merge(schemaNames(row.schema));
  for (const STPMessageEntry &row : kServiceRouterSendTable) used.merge(schemaNames(row.schema));
  std::set<std::string> table(kServiceRouterFieldNames, kServiceRouterFieldNames + SRT_COUNT);
  EXPECT_EQ(used, table);
  EXPECT_STREQ(kServiceRouterFieldNames[SRT_localRN], "localRN");
  EXPECT_EQ(SRT_localRN + 1, SRT_local_only);  // upper case before "_", "_" before lower case
  // The enum values have to follow the same byte order as the names: "N" sorts before "R", and "R"
  // before "_". A name put in at the wrong place shifts the tags after it away from their strings.
  EXPECT_EQ(SRT_serviceName + 1, SRT_serviceRN);
  EXPECT_EQ(SRT_serviceRN + 1, SRT_service_name);
}

TEST(ServiceRouterTables, RowsAsBuilt) {
  EXPECT_TRUE(stpTableIsGenerated(kServiceRouterRecvTable, SRR_COUNT));
  EXPECT_TRUE(stpTableIsGenerated(kServiceRouterSendTable, SRS_COUNT));
  ASSERT_EQ(SRR_COUNT, 14);
  ASSERT_EQ(SRS_COUNT, 24);
  for (const STPMessageEntry &row : kServiceRouterRecvTable) EXPECT_EQ(row.flags, 0x12u) << row.name;
  struct Expected {
    const char *name;
    uint32_t row;
    uint32_t header;
  };
  // Only these four send rows differ from 0x02. The columns also show how srHeaderFlags changes a
  // value: row 0x12 becomes 0x22 and 0x11 becomes 0x21, while 0x01 and 0x02 pass through
  // unchanged.
  const Expected special[] = {{"DumpPluginLog", 0x12, 0x22},
                              {"GetConnectedPluginInfo", 0x01, 0x01},
                              {"GetEnvironmentVariable", 0x11, 0x21},
                              {"NumPersistentServices", 0x01, 0x01}};
  for (const STPMessageEntry &row : kServiceRouterSendTable) {
    // The defaults hold for a row without an entry in the special list; a match by name replaces
    // both values together.
    uint32_t want = 0x02, header = 0x02;
    for (const Expected &e : special)
      if (std::strcmp(e.name, row.name) == 0) want = e.row, header = e.header;
    EXPECT_EQ(row.flags, want) << row.name;
    EXPECT_EQ(srHeaderFlags(row.flags), header) << row.name;
  }
}

TEST(ServiceRouterTables, SchemasAsStored) {
  struct Case {
    const STPMessageEntry *row;
    const char *schema;
  };
  // In a send row, the fields before the bar are what the caller supplies and those after it are
  // what comes back: GetEnvironmentVariable sends variable and receives value. A schema that
  // starts with the bar sends no fields. The comparison is exact, so the blanks at the end count
  // as well.
  const Case cases[] = {
      {&kServiceRouterSendTable[SRS_RequestLocation], ""},
      {&kServiceRouterSendTable[SRS_RequestServiceRouterDisconnect], ""},
      {&kServiceRouterSendTable[SRS_GetEnvironmentVariable], "variable:%str% | value:%str% "},
      {&kServiceRouterSendTable[SRS_NumPersistentServices], "| num_persistent:%u4% num_total:%u4% "},
      {&kServiceRouterSendTable[SRS_GetConnectedPluginInfo],
       "| plugin_info:{count:%u4% data:*(count)[{_persistent:%u1% _exec:%str% _pid:%u4% _pluginID:%u4% "
       "_onSameHostAsCaller:%u1% }] } "},
      {&kServiceRouterSendTable[SRS_RequestPluginLaunch],
       "argv:{count:%u4% data:*(count)[%str%] } cookie:%u4% client_start:%u1% working_dir:%fn% "},
      {&kServiceRouterRecvTable[SRR_RNBlockReservedEvent], "rn_list:{count:%u4% data:%dar%(count, %u4%) } "},
      {&kServiceRouterRecvTable[SRR_StartPlugin],
       "args:{count:%u4% data:*(count)[%str%] } cookie:%u4% working_dir:%fn% envs:{count:%u4% "
       "data:*(count)[%str%] } "},
      {&kServiceRouterRecvTable[SRR_ConnectionReplyEvent],
       "serviceName:%str% localRN:%u4% wasFound:%u1% is_shared_object:%u1% wasAccepted:%u1% serviceRN:%u4% "
       "plugin_id:%u4% plugin_pid:%u4% shared_object_name:%fn% client_cookie:%u4% error_msg:%str% "},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.row->schema, c.schema) << c.row->name;
}

// ---- Records ---------------------------------------------------------------------------------------

class ServiceRouterRecords : public AllocCheckedTest {};

// The record length counts the bytes after the length word. For the string list nine words follow,
// 36 bytes or 0x24; for the RN list seven words follow, 28 bytes or 0x1c. The element count is
// written twice, once as the record's count field and once with the array. The string "a" has
// length 2 because its terminator is included, and it is padded to a full word.
TEST_F(ServiceRouterRecords, BytesOfTheLists) {
  STPMessage m(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
  CountedStringList names;
  // After resize the slots are NULL. Slot 1 stays that way and is encoded as length 0 with no
  // bytes after it.
  names.resize(2);
  names.data[0] = gen_strdup("a");
  // The returned position has to be kept for endTagRecord, which closes the record after the list
  // has been encoded and its size is known.
  int at = m.beginTagRecord(SRT_name_list);
  names.encode(&m);
  m.endTagRecord(at);
  EXPECT_EQ(bodyHex(m),
            "40240000" "24000000" "240b0000" "02000000" "240b0000" "02000000" "100c0000" "02000000" "61000000"
            "100c0000" "00000000");
  STPMessage r(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
  CountedRNList rns;
  rns.count = 2;
  // The array is handed over to the record, as the strings above were to their list: nothing in
  // the test frees them. It has to come from the gen_ allocation functions, which the records use
  // for their own memory.
  rns.data = static_cast<uint32_t *>(gen_calloc_hook(2, 4));
  rns.data[0] = 5;
  rns.data[1] = 7;
  at = r.beginTagRecord(SRT_rn_list);
  rns.encode(&r);
  r.endTagRecord(at);
  EXPECT_EQ(bodyHex(r), "40360000" "1c000000" "240b0000" "02000000" "500c0000" "0c000000" "02000000" "05000000"
                        "07000000");
}

TEST_F(ServiceRouterRecords, StringListsRoundTrip) {
  struct Case {
    std::vector<const char *> items;
  };
  // The cases are an empty list, a plain pair, and a list that mixes an empty string with NULL.
  // The last one shows that "" and NULL remain different on the wire.
  const Case cases[] = {{{}}, {{"cwd", "/x"}}, {{"", nullptr, "z"}}};
  std::vector<int32_t> tags = sameTags();
  for (const Case &c : cases) {
    STPMessage out(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
    CountedStringList list;
    list.resize(static_cast<int32_t>(c.items.size()));
    for (size_t i = 0; i < c.items.size(); ++i) list.data[i] = gen_strdup(c.items[i]);
    list.encode(&out);
    auto in = asReceived(out);
    CountedStringList back;
    back.decode(in.get(), tags.data());
    ASSERT_EQ(back.count, list.count);
    // An empty list comes back with a null data pointer, not with an array of no elements, so code
    // that uses the list must go by count before it touches data.
    EXPECT_EQ(back.data == nullptr, c.items.empty());
    for (size_t i = 0; i < c.items.size(); ++i) {
      if (!c.items[i])
        EXPECT_EQ(back.data[i], nullptr);
      else
        EXPECT_STREQ(back.data[i], c.items[i]);
    }
  }
}

// The count on the wire never makes a reader walk past what it read, nor
// allocate beyond what the message holds.
TEST_F(ServiceRouterRecords, CountsComeFromTheElementsPresent) {
  std::vector<int32_t> tags = sameTags();
  struct Case {
    const char *title;
    std::string hex;  // the list's body
    int32_t count;
  };
  // The first count in a body is the record's field and the second belongs to the array. The
  // result is limited by the array count and by the elements really there: 5 and 2 with two
  // strings give 2, while 2 and 2 with one string give 1. A negative array count gives 0, and so
  // does an element with no count before it.
  const Case cases[] = {
      {"record count 5, array count 2, two elements",
       "240b0000" "05000000" "240b0000" "02000000" "100c0000" "02000000" "61000000" "100c0000" "02000000" "62000000",
       2},
      {"array count 2, one element", "240b0000" "02000000" "240b0000" "02000000" "100c0000" "02000000" "61000000",
       1},
      {"array count 2^31 - 1, one element",
       "240b0000" "ffffff7f" "240b0000" "ffffff7f" "100c0000" "02000000" "61000000", 1},
      {"negative array count", "240b0000" "ffffffff" "240b0000" "ffffffff" "100c0000" "02000000" "61000000", 0},
      {"no count at all", "100c0000" "02000000" "61000000", 0},
  };
  for (const Case &c : cases) {
    auto m = withBody(c.hex);
    CountedStringList list;
    list.decode(m.get(), tags.data());
    EXPECT_EQ(list.count, c.count) << c.title;
  }
  // An RN list: the array's own elements decide.
  auto m = withBody("240b0000" "09000000" "500c0000" "0c000000" "02000000" "05000000" "07000000");
  // The record says 9, but the array holds two RNs in its 12 bytes: a count word and two words of
  // four bytes. The smaller, real number wins.
  CountedRNList rns;
  rns.decode(m.get(), tags.data());
  ASSERT_EQ(rns.count, 2);
  EXPECT_EQ(rns.data[1], 7u);
  // Here the array claims 2^31 - 1 RNs in 8 bytes, which leave room for just one after the count
  // word. Unlike the string list, which keeps what it could read, the RN list then comes out
  // empty. Decoding into the same object also shows that the two RNs of the previous message are
  // dropped.
  auto huge = withBody("240b0000" "09000000" "500c0000" "08000000" "ffffff7f" "05000000");
  rns.decode(huge.get(), tags.data());
  EXPECT_EQ(rns.count, 0);
  EXPECT_EQ(rns.data, nullptr);
}

TEST_F(ServiceRouterRecords, PluginInfoListRoundTripAndMissingFields) {
  ConnectedPluginInfoList list;
  list.count = 2;
  // The elements are built with new[] so that their constructor runs. The fields not set below
  // keep its values, and the test relies on that for the second element's _pid of -1.
  list.data = new ConnectedPluginInfo[2];
  list.data[0]._persistent = true;
  list.data[0]._exec = gen_strdup("/bin/a");
  list.data[0]._pid = 42;
  list.data[0]._pluginID = 3;
  list.data[1]._onSameHostAsCaller = true;
  STPMessage out(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
  int at = out.beginTagRecord(SRT_plugin_info);
  list.encode(&out);
  out.endTagRecord(at);
  auto in = asReceived(out);
  std::vector<int32_t> tags = sameTags();
  ConnectedPluginInfoList back;
  // Reading inside plugin_info needs the scope entered first; saved keeps the outer position,
  // which leaveTagRecord needs to put the message back where it was.
  STPTagScope saved;
  in->enterTagRecord(&saved, SRT_plugin_info);
  back.decode(in.get(), tags.data());
  in->leaveTagRecord(saved);
  ASSERT_EQ(back.count, 2);
  EXPECT_TRUE(back.data[0]._persistent);
  EXPECT_STREQ(back.data[0]._exec, "/bin/a");
  EXPECT_EQ(back.data[0]._pid, 42);
  EXPECT_EQ(back.data[0]._pluginID, 3);
  // Written with -1 and NULL; a record the router leaves fields out of
  // reads 0 there, not the -1 of construction.
  EXPECT_EQ(back.data[1]._exec, nullptr);
  EXPECT_EQ(back.data[1]._pid, -1);
  // One array element whose record has length 0, so that none of its fields are present. It is
  // decoded into the list that still holds two plugins, which must be replaced, not added to.
  auto sparse = withBody("240b0000" "01000000" "240b0000" "01000000" "400c0000" "00000000");
  back.decode(sparse.get(), tags.data());
  ASSERT_EQ(back.count, 1);
  EXPECT_EQ(back.data[0]._pid, 0);
  EXPECT_EQ(back.data[0]._pluginID, 0);
  // The trace writes numbers and flags in hex and shows a NULL _exec as "", so NULL and an empty
  // string cannot be told apart in this text.
  EXPECT_EQ(printed(back), "{count:0x1 data:{_persistent:0x0 _exec:\"\" _pid:0x0 _pluginID:0x0 "
                           "_onSameHostAsCaller:0x0}, }");
}

// What an unusable tag map does differs by record: a string list still finds its element, while an
// RN list read from the same message has a count of 0.
TEST_F(ServiceRouterRecords, WithoutTheTagMapEverythingReadsEmpty) {
  STPMessage out(1, 2, STP_MSG_BINARY, 0, 0, 0, 0, 1);
  CountedStringList list;
  list.resize(1);
  list.data[0] = gen_strdup("x");
  list.encode(&out);
  auto in = asReceived(out);
  // With -1 in each position, no field name can be translated into a tag of the peer.
  std::vector<int32_t> unknown(SRT_COUNT, -1);
  CountedStringList back;
  back.decode(in.get(), unknown.data());
  // The elements are read with the own tags of "count" and "data": only the
  // record's count field needed the map.
  EXPECT_EQ(back.count, 1);
  CountedRNList rns;
  rns.decode(in.get(), unknown.data());
  EXPECT_EQ(rns.count, 0);
}

// Counts and RNs are printed in hex, so 10 shows as 0xa. A separator follows each element, the
// last one included, which is why a filled list ends in ", }" and an empty one in "data:}".
TEST_F(ServiceRouterRecords, TraceTexts) {
  CountedStringList list;
  list.resize(2);
  list.data[0] = gen_strdup("a");
  EXPECT_EQ(printed(list), "{count:0x2 data:\"a\", \"\", }");
  CountedRNList rns;
  EXPECT_EQ(printed(rns), "{count:0x0 data:}");
  rns.count = 2;
  rns.data = static_cast<uint32_t *>(gen_calloc_hook(2, 4));
  rns.data[0] = 10;
  rns.data[1] = 3;
  EXPECT_EQ(printed(rns), "{count:0x2 data:0xa, 0x3, }");
}

// ---- The plugin end against the stand-in router ------------------------------------------------

namespace {

// Records every handler call as "Name a=1 b="x" ...".
class RecordingEnd : public ServiceRouter_plugin_Impl {
 public:
  // Grows by one text per handler call and is not emptied between cases, so the tests compare its
  // size before and after a message.
  std::vector<std::string> calls;

 private:
  // Builds the text for one call. The overload of add is chosen by the C++ type of the handler's
  // parameter, so a parameter whose type changes in the message definition either finds another
  // overload or stops the build.
  struct Call {
    explicit Call(const char *name) : text(name) {}
    void add(const char *name, bool v) { text += std::string(" ") + name + "=" + (v ? "1" : "0"); }
    void add(const char *name, int32_t v) { text += std::string(" ") + name + "=" + std::to_string(v); }
    void add(const char *name, uint64_t v) { text += std::string(" ") + name + "=" + std::to_string(v); }
    // A string is put in quotes and a null pointer is written as a bare NULL, so an expected text
    // can tell "" from NULL. Strings inside a list are written without quotes.
    void add(const char *name, const char *v) {
      text += std::string(" ") + name + "=" + (v ? "\"" + std::string(v) + "\"" : "NULL");
    }
    void add(const char *name, const CountedStringList &v) {
      text += std::string(" ") + name + "=[";
      for (int32_t i = 0; i < v.count; ++i) text += std::string(i ? "," : "") + (v.data[i] ? v.data[i] : "NULL");
      text += "]";
    }
    void add(const char *name, const CountedRNList &v) {
      text += std::string(" ") + name + "=[";
      for (int32_t i = 0; i < v.count; ++i) text += (i ? "," : "") + std::to_string(v.data[i]);
      text += "]";
    }
    std::string text;
  };
// The kind is ignored, since the overloads of add already sort the arguments by type; the name
// serves both as the label and as the variable to read.
#define SR_RECORD_ARGUMENT(kind, name) c.add(#name, name);
// Expands one argument list twice: once to declare the parameters of the override and once to
// record them in the same order. The leading 0 gives the parameter list a first item for
// SR_DROP_FIRST to remove, so the separators still work out.
#define SR_RECORD_HANDLER(msg)                                                      \
  void msg(SR_DROP_FIRST(0 SR_IN_##msg(SR_HANDLER_PARAM))) override {              \
    Call c(#msg);                                                                   \
    SR_IN_##msg(SR_RECORD_ARGUMENT) calls.push_back(c.text);                        \
  }
  // Generates an override for each message named in SR_HANDLER_ORDER, so a message added to that
  // list is recorded without further code here.
  SR_HANDLER_ORDER(SR_RECORD_HANDLER)
#undef SR_RECORD_HANDLER
#undef SR_RECORD_ARGUMENT
};

class PluginEndTest : public RouterTest {
 protected:
  // The order matters: the end needs its transport before it can negotiate, and sends are refused
  // until negotiation is complete. The last wait makes calls[0] the PluginId message, so the tests
  // start from a list of exactly known content.
  void SetUp() override {
    startRouter({"--no-registry"});
    end = new RecordingEnd();
    transport = rawConnection();
    end->setTransport(transport, 2, 1, 0);
    listener = new STPSocketListener(transport);
    STPStatus status;
    end->negotiate(nullptr, &status);
    ASSERT_EQ(status.code, 0) << status.message;
    // The router's number for this connection. The tests pass it to send and recv so that they
    // address this plugin end.
    link = linkOf(router->waitEvent("plugin"));
    waitCalls(1);  // PluginId
  }
  // Taken down in order of use: the listener, then the end, then the transport both of them work
  // on, and the router of the base fixture last.
  void TearDown() override {
    delete listener;
    end->release();
    transport->close(nullptr);
    transport->release();
    RouterTest::TearDown();
  }
  // Handlers run only while the loop is pumped, so this pumps for at most 500 rounds until n calls
  // are there. A fatal assertion leaves just this function; the calling test goes on with the
  // calls it has.
  void waitCalls(size_t n) {
    for (int i = 0; i < 500 && end->calls.size() < n; ++i) pumpOnce(10);
    ASSERT_GE(end->calls.size(), n);
  }

  RecordingEnd *end = nullptr;
  STPTransport *transport = nullptr;
  STPSocketListener *listener = nullptr;
  int link = 0;
};

}  // namespace

TEST_F(PluginEndTest, EveryReceivedMessageReachesItsHandler) {
  EXPECT_EQ(end->calls[0], "PluginId plugin_id=1");
  struct Case {
    const char *message;
    Json fields;
    const char *call;
  };
  // One case for each of the 14 receive rows. Some values test a limit: 0x100000002 is 4294967298
  // and would become 2 if it were cut to 32 bits, and a null string must arrive as NULL while ""
  // stays "". StartPlugin is sent without envs, and its handler then gets an empty list.
  const Case cases[] = {
      {"ConnectionDroppedEvent", Json::object({{"serviceRN", 5}, {"remoteRN", 7}}),
       "ConnectionDroppedEvent serviceRN=5 remoteRN=7"},
      {"ConnectionReplyEvent",
       Json::object({{"serviceName", "svc"}, {"localRN", 9}, {"wasFound", 1}, {"is_shared_object", 0},
                     {"wasAccepted", 1}, {"serviceRN", 4}, {"plugin_id", 2}, {"plugin_pid", 77},
                     {"shared_object_name", nullptr}, {"client_cookie", 3}, {"error_msg", ""}}),
       "ConnectionReplyEvent serviceName=\"svc\" localRN=9 wasFound=1 is_shared_object=0 wasAccepted=1 serviceRN=4 "
       "plugin_id=2 plugin_pid=77 shared_object_name=NULL client_cookie=3 error_msg=\"\""},
      {"ConnectionRequestedEvent",
       Json::object({{"requesting_plugin_id", 2}, {"requesting_plugin_pid", 55}, {"serviceRN", 3}, {"remoteRN", 8},
                     {"name_value_pairs", Json::object({{"data", Json::array({"cwd", "/w", "k", nullptr})}})},
                     {"direct_connect", 1}, {"direct_connect_port", 4000}, {"direct_connect_addr", "127.0.0.1"}}),
       "ConnectionRequestedEvent requesting_plugin_id=2 requesting_plugin_pid=55 serviceRN=3 remoteRN=8 "
       "name_value_pairs=[cwd,/w,k,NULL] direct_connect=1 direct_connect_port=4000 direct_connect_addr=\"127.0.0.1\""},
      {"ForwardedRequestValueOfNameOnPlugin",
       Json::object({{"requesting_plugin_id", 4}, {"my_plugin_id", 1}, {"name", "cwd"}}),
       "ForwardedRequestValueOfNameOnPlugin requesting_plugin_id=4 my_plugin_id=1 name=\"cwd\""},
      {"LocationEvent", Json::object({{"hostname", "127.0.0.1"}, {"port", 1234}}),
       "LocationEvent hostname=\"127.0.0.1\" port=1234"},
      {"PluginConnectedEvent", Json::object({{"cookie", 1}, {"pluginID", -1}, {"errors", "no"}}),
       "PluginConnectedEvent cookie=1 pluginID=-1 errors=\"no\""},
      {"PluginId", Json::object({{"plugin_id", 0x12345}}), "PluginId plugin_id=74565"},
      {"PluginIdForServiceReplyEvent",
       Json::object({{"cookie", 2}, {"service_name", "s"}, {"plugin_id", 6}, {"found", 1}}),
       "PluginIdForServiceReplyEvent cookie=2 service_name=\"s\" plugin_id=6 found=1"},
      {"RNBlockReservedEvent", Json::object({{"rn_list", Json::object({{"data", Json::array({10, 11, 12})}})}}),
       "RNBlockReservedEvent rn_list=[10,11,12]"},
      {"RequestLogDump",
       Json::object({{"reason", "r"}, {"trace", 1}, {"trace_filename", "t"}, {"history_dir", nullptr},
                     {"history_buf_size", Json(static_cast<int64_t>(0x100000002LL))}}),
       "RequestLogDump reason=\"r\" trace=1 trace_filename=\"t\" history_dir=NULL history_buf_size=4294967298"},
      {"ShutdownNowEvent", Json::object({{"shutdown_message", "bye"}}), "ShutdownNowEvent shutdown_message=\"bye\""},
      {"StartLogging", Json::object({{"log_full_message", 1}}), "StartLogging log_full_message=1"},
      {"StartPlugin",
       Json::object({{"args", Json::object({{"data", Json::array({"a", "b"})}})}, {"cookie", 5},
                     {"working_dir", "/tmp"}}),
       "StartPlugin args=[a,b] cookie=5 working_dir=\"/tmp\" envs=[]"},
      {"ValueOfNameOnPluginEvent", Json::object({{"plugin_id", 3}, {"name", "cwd"}, {"value", nullptr}}),
       "ValueOfNameOnPluginEvent plugin_id=3 name=\"cwd\" value=NULL"},
  };
  for (const Case &c : cases) {
    // The list already holds earlier calls, so the wait is for one more than before, and back() is
    // the call this message caused.
    size_t before = end->calls.size();
    router->send(link, c.message, c.fields);
    waitCalls(before + 1);
    EXPECT_EQ(end->calls.back(), c.call);
  }
}

TEST_F(PluginEndTest, UnknownIdsOnlyLeaveATrace) {
  CapturingLog log;
  end->setLog(&log);
  // Receive ids run from 0 to 13, so 14 is the first one past the table and -1 lies just below it.
  // The last argument of send puts this id in place of the one that belongs to PluginId.
  for (int id : {14, -1}) {
    router->send(link, "PluginId", Json::object({{"plugin_id", 9}}), Json::object({{"id", id}}));
    for (int i = 0; i < 200 && log.records.empty(); ++i) pumpOnce(10);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0], "RECV: ServiceRouter_plugin_Impl: Received unknown message ID: " + std::to_string(id) +
                                  "\n");
    log.records.clear();
  }
  // Still only the PluginId call from SetUp: neither message was passed on to a handler.
  EXPECT_EQ(end->calls.size(), 1u);
  // The log is a local object, so it has to be detached before it goes out of scope; TearDown
  // still uses the end.
  end->setLog(nullptr);
}

TEST_F(PluginEndTest, EverySenderArrivesWithItsFields) {
  CountedStringList words;
  words.resize(2);
  // A literal that the list does not own. The cast only satisfies the field type, and
  // forgetBorrowed at the end of the test has to drop the pointer.
  words.data[0] = const_cast<char *>("w1");
  words.data[1] = nullptr;
  struct Case {
    const char *message;
    std::function<void()> send;
    Json fields;
  };
  const char *cwd = gen_getcwd();
  // Besides plain values, the cases cover conversions. An RN of -2 arrives unsigned as 0xfffffffe,
  // the history size 1 << 33 needs more than 32 bits, the relative "rel/dir" arrives with the
  // current directory in front, and a null working_dir stays null.
  const Case cases[] = {
      {"ConnectionAcceptedEvent", [&] { end->send_ConnectionAcceptedEvent(3, 4, true, true, nullptr, nullptr); },
       Json::object({{"serviceRN", 3}, {"remoteRN", 4}, {"accept", 1}})},
      {"DebugPlugin", [&] { end->send_DebugPlugin("p", false, "gdb", nullptr, words, true, nullptr, nullptr); },
       Json::object({{"plugin_name", "p"}, {"do_debug", 0}, {"debugger", "gdb"}, {"debugger_opts", nullptr},
                     {"debug_format", Json::object({{"count", 2}, {"data", Json::array({"w1", nullptr})}})}})},
      {"DropServiceConnection", [&] { end->send_DropServiceConnection(5, 6, true, nullptr, nullptr); },
       Json::object({{"localRN", 5}, {"serviceRN", 6}})},
      {"LogMessageEvent", [&] { end->send_LogMessageEvent("text\n", true, nullptr, nullptr); },
       Json::object({{"message", "text\n"}})},
      {"PersistentService", [&] { end->send_PersistentService(true, true, nullptr, nullptr); },
       Json::object({{"persistent", 1}})},
      {"ReleaseRN", [&] { end->send_ReleaseRN(-2, true, nullptr, nullptr); }, Json::object({{"rn", Json(static_cast<int64_t>(0xfffffffeLL))}})},
      {"RequestLocation", [&] { end->send_RequestLocation(true, nullptr, nullptr); }, Json(Json::Object{})},
      {"RequestPluginConnect", [&] { end->send_RequestPluginConnect("h", 80, 9, true, nullptr, nullptr); },
       Json::object({{"host", "h"}, {"port", 80}, {"cookie", 9}})},
      {"RequestPluginIdForService",
       [&] { end->send_RequestPluginIdForService(1, "svc", "rel/dir", true, true, nullptr, nullptr); },
       Json::object({{"cookie", 1}, {"serviceName", "svc"}, {"working_dir", std::string(cwd) + "/rel/dir"},
                     {"startup_if_not_running", 1}})},
      {"ReserveRNBlock", [&] { end->send_ReserveRNBlock(0, true, nullptr, nullptr); }, Json::object({{"count", 0}})},
      {"SetEnvironmentVariable", [&] { end->send_SetEnvironmentVariable("V", "", true, nullptr, nullptr); },
       Json::object({{"variable", "V"}, {"value", ""}})},
      {"SetWorkingDir", [&] { end->send_SetWorkingDir(nullptr, true, nullptr, nullptr); },
       Json::object({{"working_dir", nullptr}})},
      {"StartPluginEvent", [&] { end->send_StartPluginEvent(7, true, "", true, nullptr, nullptr); },
       Json::object({{"cookie", 7}, {"success", 1}, {"error_message", ""}})},
      {"ValueOfNameOnPluginResponseEvent",
       [&] { end->send_ValueOfNameOnPluginResponseEvent(2, 1, "cwd", nullptr, true, nullptr, nullptr); },
       Json::object({{"requesting_plugin_id", 2}, {"plugin_id", 1}, {"name", "cwd"}, {"value", nullptr}})},
      {"DumpPluginLog",
       [&] { end->send_DumpPluginLog(1, "why", false, nullptr, "/h", 1ull << 33, true, nullptr, nullptr); },
       Json::object({{"plugin_id", 1}, {"reason", "why"}, {"trace", 0}, {"trace_filename", nullptr},
                     {"history_dir", "/h"}, {"history_buf_size", Json(static_cast<int64_t>(1ll << 33))}})},
  };
  // A held message is still received and can be fetched with recv, as the DumpPluginLog case
  // needs, but the router does not go on to act on it.
  router->config(Json::object({{"hold", Json::array({"DumpPluginLog"})}}));
  for (const Case &c : cases) {
    c.send();
    Json got = router->recv(c.message, link);
    EXPECT_EQ(fieldsOf(got).dump(), c.fields.dump()) << c.message;
    // Matching fields are not enough: whatever the router found wrong while reading the message is
    // listed under problems, and that list must be empty.
    EXPECT_TRUE(got["problems"].items().empty()) << c.message << ": " << got["problems"].dump();
  }
  // Must run before words is destroyed, because the list would otherwise release a string literal.
  words.forgetBorrowed();
}

TEST_F(PluginEndTest, CallsAnsweredByTheRouter) {
  router->config(Json::object({{"env", Json::object({{"HOME_X", "/home/x"}})}, {"num_persistent", 3}, {"num_total", 5}}));
  int32_t persistent = -1, total = -1;
  STPStatus status;
  end->send_NumPersistentServices(&persistent, &total, nullptr, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(persistent, 3);
  EXPECT_EQ(total, 5);
  char *value = nullptr;
  end->send_GetEnvironmentVariable("HOME_X", &value, nullptr, &status);
  EXPECT_STREQ(value, "/home/x");
  // The reply string belongs to the caller and is released with gen_free_hook.
  gen_free_hook(value);
  // A variable the router does not know is no error: the status stays 0 and the value is NULL. The
  // pointer still holds the address freed above, so the check also proves that the call overwrites
  // it.
  end->send_GetEnvironmentVariable("NOT_SET", &value, nullptr, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(value, nullptr);
  ConnectedPluginInfoList plugins;
  end->send_GetConnectedPluginInfo(&plugins, nullptr, &status);
  ASSERT_EQ(plugins.count, 1);
  EXPECT_EQ(plugins.data[0]._pluginID, 1);
  EXPECT_EQ(plugins.data[0]._pid, getpid());
  EXPECT_TRUE(plugins.data[0]._onSameHostAsCaller);
  // The receive trace of a reply.
  CapturingLog log;
  end->setLog(&log);
  end->send_NumPersistentServices(&persistent, &total, nullptr, &status);
  ASSERT_FALSE(log.records.empty());
  EXPECT_EQ(log.records.back(), "RECV: NumPersistentServices: num_persistent:0x3, num_total:0x5\n");
  end->setLog(nullptr);
}

TEST_F(PluginEndTest, ACallWithoutAReplyKeepsItsPresetsAndScope) {
  router->config(Json::object({{"hold", Json::array({"NumPersistentServices"})}}));
  // The depth is compared again after the failed call. A call that returned early without leaving
  // its scope would make it grow.
  uint32_t depth = OSKEL_StackScope.depth;
  int32_t persistent = -1, total = -1;
  STPStatus status;
  // Ends the wait for the held reply after 300, and the call then reports code 7. The outputs
  // change from -1 to 0, so a caller has to look at the status before it uses them.
  TimeoutSTPRetryHandler rh(transport, 300);
  end->send_NumPersistentServices(&persistent, &total, &rh, &status);
  EXPECT_EQ(status.code, 7);
  EXPECT_EQ(persistent, 0);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(OSKEL_StackScope.depth, depth);
  // The router closing the link during the wait.
  router->config(Json::object({{"hold", Json::array({"GetEnvironmentVariable"})}}));
  // The call below blocks this thread until the link goes, so closing it takes a second thread. It
  // first waits until the request has reached the router, which makes sure that the link breaks
  // during the wait and not before the send. A broken link gives code 5, not the 7 of an expired
  // budget.
  std::thread closer([&] {
    router->recv("GetEnvironmentVariable", link, -1, false);
    router->commandFromThread("close", Json::object({{"link", link}}));
  });
  // A pointer value that is neither NULL nor usable, so the later check proves that the call
  // itself set NULL.
  char *value = reinterpret_cast<char *>(1);
  end->send_GetEnvironmentVariable("X", &value, nullptr, &status);
  closer.join();
  EXPECT_EQ(status.code, 5);
  EXPECT_EQ(value, nullptr);
}

TEST_F(PluginEndTest, FileNameFieldsGoAbsoluteTheTraceShowsTheCallersText) {
  CapturingLog log;
  end->setLog(&log);
  // The trace is written from the argument as given, "sub", while the message carries the current
  // directory with "/sub" added. The two checks below must therefore differ.
  end->send_SetWorkingDir("sub", true, nullptr, nullptr);
  ASSERT_FALSE(log.records.empty());
  EXPECT_EQ(log.records.back(), "SEND: SetWorkingDir: working_dir:\"sub\"\n");
  end->setLog(nullptr);
  EXPECT_EQ(fieldsOf(router->recv("SetWorkingDir", link))["working_dir"].str(), std::string(gen_getcwd()) + "/sub");
}

// Goes through both refusals in turn, first without a transport and then with one that has not
// negotiated. Both give code 3, so only the message text tells them apart.
TEST(ServiceRouterPluginEnd, SendsBeforeNegotiationAreRefused) {
  RecordingEnd *end = new RecordingEnd();
  STPStatus status;
  end->send_ReleaseRN(1, true, nullptr, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.message, "Attempted send on NULL transport.");
  char *value = reinterpret_cast<char *>(1);
  end->send_GetEnvironmentVariable("X", &value, nullptr, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(value, nullptr);
  // Outputs are preset even if nothing is sent: 5 and 6 both become 0.
  int32_t a = 5, b = 6;
  end->send_NumPersistentServices(&a, &b, nullptr, &status);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  STPTransport *t = new STPTransport(STPTransport::kBufferSize);
  end->setTransport(t, 2, 1, 0);
  end->send_ReleaseRN(1, true, nullptr, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_STREQ(status.message, "Attempted send before negotiation is complete.");
  end->release();
  t->release();
}
