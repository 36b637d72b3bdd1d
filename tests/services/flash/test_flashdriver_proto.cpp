// The FlashDriver message tables and field types: table order and ids, the
// written schemas against the declared fields, and the text forms, decoders
// and trace texts of the composite types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/flash/flashdriver_proto.h"
#include "shared/stp_transport/stp_bytebuffer.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// The schema text the declared fields give: "name:type " per field, "| "
// where the bar stands.
std::string schemaOf(const FdRowInfo &row) {
  std::string s;
  for (int i = 0; i < row.fieldCount; ++i) {
    // An entry without a name stands for the bar. For get_detect_rank the fields are the bar and
    // then rank, which gives "| rank:%num% ".
    const FdFieldInfo &f = row.fields[i];
    s += f.name ? std::string(f.name) + ":" + f.schema + " " : std::string("| ");
  }
  return s;
}

// Inputs standing after the bar are allowed (the protocol puts some there);
// a reply field before it is not.
bool outputsAfterBar(const FdRowInfo &row) {
  // Becomes true at the nameless entry and stays so. A row without outputs passes even if it has
  // no bar.
  bool bar = false;
  for (int i = 0; i < row.fieldCount; ++i) {
    if (!row.fields[i].name) {
      bar = true;
    } else if (row.fields[i].out && !bar) {
      return false;
    }
  }
  return true;
}

// Pairs a message table with its field descriptions. Both arrays are read with the same index, so
// they must have the same length and order.
struct TableCase {
  const char *what;
  const STPMessageEntry *rows;
  const FdRowInfo *info;
  int count;
};

TEST(FlashDriverTables, SortedWithIdsEqualToIndicesAndSchemasMatchingTheirFields) {
  for (const TableCase &t : {TableCase{"served", kFlashDriverServedTable, kFlashDriverServedInfo, FD_SERVED_COUNT},
                             TableCase{"sent", kFlashDriverSentTable, kFlashDriverSentInfo, FD_SENT_COUNT}}) {
    SCOPED_TRACE(t.what);
    EXPECT_TRUE(stpTableIsGenerated(t.rows, t.count));
    for (int i = 0; i < t.count; ++i) {
      SCOPED_TRACE(t.rows[i].name);
      if (i > 0) {
        // Strictly less, so a duplicate name fails as well as a misplaced one.
        EXPECT_LT(std::strcmp(t.rows[i - 1].name, t.rows[i].name), 0);
      }
      // The index constants are used directly as subscripts of these tables, as the next test
      // does, so a row whose id differs from its position would break them.
      EXPECT_EQ(t.rows[i].id, i);
      EXPECT_EQ(t.rows[i].flags, STP_ROW_CALL);
      EXPECT_STREQ(t.rows[i].name, t.info[i].name);
      EXPECT_STREQ(t.rows[i].schema, t.info[i].schema);
      EXPECT_EQ(schemaOf(t.info[i]), t.rows[i].schema);
      EXPECT_TRUE(outputsAfterBar(t.info[i]));
    }
  }
}

TEST(FlashDriverTables, ByteOrderAndTheInputsAfterTheBar) {
  // Byte order puts "16" before "32" before "8", and "_" before letters.
  EXPECT_EQ(FdSentIdx_target_writearray16 + 1, FdSentIdx_target_writearray32);
  EXPECT_EQ(FdSentIdx_target_writearray32 + 1, FdSentIdx_target_writearray8);
  // After the common "block_erase" the comparison is between '_' (0x5f) and 'd' (0x64), which puts
  // block_erase_done first.
  EXPECT_LT(FdServedIdx_block_erase_done, FdServedIdx_block_erased);
  EXPECT_EQ(std::string(kFlashDriverServedTable[FdServedIdx_get_detect_rank].schema), "| rank:%num% ");
  EXPECT_EQ(std::string(kFlashDriverSentTable[FdSentIdx_svc_flash_version].schema), "| version:%num% ");
  // Inputs after the "|": detect's option, five of find_chip_in_db, einfo_set of target_readarray8.
  EXPECT_FALSE(kFdInfoServed_detect[6].out);
  // Counts named fields after the bar that are not outputs; the bar entry itself has no name and
  // is not counted.
  int inputsAfterBar = 0;
  bool bar = false;
  for (const FdFieldInfo &f : kFdInfoServed_find_chip_in_db) {
    if (!f.name) {
      bar = true;
    } else if (bar && !f.out) {
      ++inputsAfterBar;
    }
  }
  EXPECT_EQ(inputsAfterBar, 5);
  EXPECT_STREQ(kFdInfoSent_target_readarray8[5].name, "einfo_set");
  EXPECT_FALSE(kFdInfoSent_target_readarray8[5].out);
}

// ---- Field types ------------------------------------------------------------------------

std::string bodyOf(STPMessage &m) {
  m.finalize(1);
  return m.getAsciiBody();
}

// Records every trace record the log finishes.
class TextLog : public STPLog {
 public:
  std::string text;
  void write(const char *t) override { text += t; }
};

// Runs one printer between logStart and logEnd and returns the finished record. The value is
// passed as void so that one helper serves all the printers, with printAny restoring the type.
std::string traced(void (*print)(STPLog *, const void *), const void *value) {
  TextLog log;
  log.logStart(nullptr, 1);
  print(&log, value);
  log.logEnd(nullptr, 1);
  return log.text.substr(0, log.text.size() - 1);  // without the line end
}

// The printer is a template argument, so an instantiation is a plain function that fits the
// pointer type traced expects.
template <class T, void (*Print)(STPLog *, const T *)>
void printAny(STPLog *log, const void *v) {
  Print(log, static_cast<const T *>(v));
}

TEST(FlashDriverTypes, TextFormsOfArraysEinfoAndAddresses) {
  uint8_t bytes[] = {1, 2};
  FlashDriver_bytes map = {2, bytes};
  // The text is a string literal, so this einfo must not be passed to FlashDriver_einfo_free.
  FlashDriver_einfo error = {-1, const_cast<char *>("x")};
  FlashDriver_einfo none = {0, nullptr};
  FlashDriver_int32s empty = {0, nullptr};
  // The largest 16-bit value shows that elements are written unsigned: 0xffff, not 0xffffffff.
  uint16_t halves[] = {0xffff};
  FlashDriver_int16s wide = {1, halves};
  gadr_t a = {0x1000, 0};
  STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, 0, 0, 1);
  FdK_BYTES::encode(&m, "map", &map);
  FdK_EINFO::encode(&m, "einfo", &error);
  FdK_EINFO::encode(&m, "ok", &none);
  FdK_I32S::encode(&m, "arch", &empty);
  FdK_I16S::encode(&m, "w", &wide);
  FdK_ADDR::encode(&m, "at", a);
  // The message form keeps a null text apart from an empty one by writing null without quotes. An
  // empty array still writes its data part, and an address has at least nine hex digits, as in
  // 0x000001000.
  EXPECT_EQ(bodyOf(m),
            "map:{ count:0x2 data:(0x2 )[ 0x1 0x2  ]  } einfo:{ id:0xffffffff str:\"x\"  } ok:{ id:0x0 str:null  } "
            "arch:{ count:0x0 data:(0x0 )[  ]  } w:{ count:0x1 data:(0x1 )[ 0xffff  ]  } at:{ 0x000001000  } ");

  // The trace forms differ from the message forms: elements end in commas, a null text becomes "",
  // and an address has sixteen digits without a prefix.
  EXPECT_EQ(traced(printAny<FlashDriver_bytes, FlashDriver_bytes_print>, &map), "{count:0x2 data:0x1, 0x2, }");
  EXPECT_EQ(traced(printAny<FlashDriver_einfo, FlashDriver_einfo_print>, &none), "{id:0x0 str:\"\"}");
  EXPECT_EQ(traced(printAny<FlashDriver_einfo, FlashDriver_einfo_print>, &error), "{id:0xffffffff str:\"x\"}");
  EXPECT_EQ(traced(printAny<gadr_t, FlashDriver_address_print>, &a), "0000000000001000");
}

TEST(FlashDriverTypes, DecodersReadBackAndStayWithinWhatArrived) {
  struct Case {
    const char *text;   // a reply body holding field "f"
    int count;          // elements decoded
    uint32_t first;     // the first one (when count > 0)
  } cases[] = {
      {"f:{ count:0x2 data:(0x2 )[ 0x1 0x1ff  ]  } ", 2, 1},
      {"f:{ count:0x0 data:(0x0 )[  ]  } ", 0, 0},
      {"f:{ count:0x9 data:(0x2 )[ 0x5 0x6  ]  } ", 2, 5},       // count says otherwise
      {"f:{ count:0x2 data:(0x7fffffff )[ 0x8  ]  } ", 1, 8},    // the array carried one
      {"f:{ count:0x2 } ", 0, 0},                                // no data
      {"g:0x1 ", 0, 0},                                          // no record
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    STPMessage *m = STPMessage::forText(c.text);
    FlashDriver_bytes v;
    // v has no initial value, so it is cleared before decoding; the row without a record "f" has
    // nothing to fill it from.
    FdK_BYTES::clear(&v);
    FdK_BYTES::decode(m, "f", &v);
    // The number of elements that arrived decides, not the declared one: a count of 9 with two
    // elements gives 2, and a claimed length of 0x7fffffff with one element gives 1.
    EXPECT_EQ(v.count, c.count);
    // An empty result has a null data pointer, whether the array was empty, its data was left out
    // or the record was absent.
    EXPECT_EQ(v.data == nullptr, c.count == 0);
    if (c.count > 0) {
      EXPECT_EQ(v.data[0], c.first);
    }
    if (c.count == 2 && c.first == 1) {
      EXPECT_EQ(v.data[1], 0xff);  // a byte keeps its low 8 bits
    }
    FdK_BYTES::release(&v);
    delete m;
  }
  // 0xffffffff reads back as the signed id -1, and 0x100004000 splits into high 1 and low 0x4000.
  STPMessage *m = STPMessage::forText("einfo:{ id:0xffffffff str:\"x\"  } a:{ 0x100004000  } ");
  FlashDriver_einfo e;
  FdK_EINFO::decode(m, "einfo", &e);
  EXPECT_EQ(e.id, -1);
  EXPECT_STREQ(e.str, "x");
  FlashDriver_einfo_free(&e);
  // Both start with 7 in the two halves, so a zero found later was written by the decoder.
  gadr_t a = {7, 7}, missing = {7, 7};
  FdK_ADDR::decode(m, "a", &a);
  EXPECT_EQ(a.high, 1u);
  EXPECT_EQ(a.low, 0x4000u);
  FdK_ADDR::decode(m, "nothing", &missing);  // a reply without the record: address 0
  EXPECT_EQ(missing.low | missing.high, 0u);
  gadr_t input;
  // Fills the address with ones before decoding, so that a missing field can be told from a real
  // address 0.
  FdK_ADDR::presetInput(&input);
  FdK_ADDR::decodeInput(m, "nothing", &input);  // a request without it: still invalid
  EXPECT_TRUE(input.low == 0xFFFFFFFFu && input.high == 0xFFFFFFFFu);
  delete m;
}

TEST(FlashDriverTypes, AgentRecordAndBinaryAddressRoundTrip) {
  // A gadr_t lists its low half first, so safe_begin {0x40000000, 1} is written as 0x140000000.
  // The timeout 5000 appears as 0x1388.
  FlashDriver_agent agent = {{0x40000000, 0}, {0x4000011c, 0}, 0x130, {0x40000000, 1}, 0x130, 2, 3, 5000};
  STPMessage m(1, 2, STP_MSG_TEXT, 0, 0, 0, 0, 1);
  FdK_AGENT::encode(&m, "agent", &agent);
  std::string body = bodyOf(m);
  EXPECT_EQ(body,
            "agent:{ start_addr:{ 0x040000000  } finish_addr:{ 0x04000011c  } agent_size:0x130 "
            "safe_begin:{ 0x140000000  } safe_length:0x130 wait_cycle_begin_off:0x2 wait_cycle_size:0x3 "
            "timeout_ms:0x1388  } ");
  STPMessage *r = STPMessage::forText(body.c_str());
  FlashDriver_agent back;
  FdK_AGENT::clear(&back);
  FdK_AGENT::decode(r, "agent", &back);
  // Compares the whole record at once, so a member that was not decoded shows up without being
  // named here.
  EXPECT_EQ(std::memcmp(&back, &agent, sizeof agent), 0);
  delete r;
  EXPECT_EQ(traced(printAny<FlashDriver_agent, FlashDriver_agent_print>, &agent),
            "{start_addr:0000000040000000 finish_addr:000000004000011c agent_size:0x130 "
            "safe_begin:0000000140000000 safe_length:0x130 wait_cycle_begin_off:0x2 wait_cycle_size:0x3 "
            "timeout_ms:0x1388}");
  // Resets the timeout but leaves the start address, so a cleared agent cannot be taken to hold
  // address 0.
  FlashDriver_agent_clear(&agent);
  EXPECT_EQ(agent.timeout_ms, 0);
  EXPECT_EQ(agent.start_addr.low, 0x40000000u);  // addresses are kept

  ByteBuffer b;
  // The halves have different bytes, so exchanging low and high on one side would be noticed. The
  // buffer is read straight after writing, without a rewind.
  gadr_t a = {0x11223344, 0x55667788}, back2 = {0, 0};
  FlashDriver_address_encodeBinary(&b, &a);
  FlashDriver_address_decodeBinary(&b, &back2);
  EXPECT_EQ(back2.low, a.low);
  EXPECT_EQ(back2.high, a.high);
}

}  // namespace
