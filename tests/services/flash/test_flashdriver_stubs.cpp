// The 54 call stubs over the real in-process pair: each callback's request
// body as the test host receives it, answered from a table of reply bodies,
// and the outputs decoded from them; the send check's refusals, presets and
// trace scope depth.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "flash_pair.h"
#include "shared/stp_transport/test_end.h"

namespace {

using h7ftest::FlashPair;

// The two handles differ, so a stub that wrote one where the other belongs would produce a
// different request body.
constexpr uint64_t kTi = 0x10;
constexpr uint64_t kBi = 0x20;
// Shortens the address arguments below. The low half comes first, and the high half is 0 unless it
// is given.
const gadr_t kAt(uint32_t low, uint32_t high = 0) { return gadr_t{low, high}; }

// One row describes a complete call: what the server must write, what the host answers and what
// the caller must get. The driving test sets the reply, calls run and then compares the request.
struct StubCase {
  const char *name;
  // Starts with the message name, followed by the input fields in order. Outputs do not appear
  // here.
  const char *request;  // the body the host receives
  const char *reply;    // the body it answers with
  // Output variables in these functions mostly start with a value other than the expected one, so
  // a stub that left them alone would fail.
  std::function<void(H7FFlash_Server *, STPStatus *)> run;  // calls the stub, checks its outputs
};

// A null text demands a null pointer, not an empty string. The function also frees the einfo, so
// it must be called once for a decoded value and the text must not be used afterwards.
void expectEinfo(FlashDriver_einfo *e, int32_t id, const char *text) {
  EXPECT_EQ(e->id, id);
  if (text) {
    EXPECT_STREQ(e->str, text);
  } else {
    EXPECT_EQ(e->str, nullptr);
  }
  FlashDriver_einfo_free(e);
}

// The reply shared by callbacks whose sole output is an einfo without an error.
const char kOk[] = "einfo:{ id:0x0 str:null  } ";

const StubCase kCases[] = {
    {"bank_clear", "bank_clear bi:0x000000020 ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_bank_clear(kBi, nullptr, st); }},
    {"block_erase_elapsed_s", "block_erase_elapsed_s bi:0x000000020 block:0x3 ", "elapsed_s:0x7 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // Starts at -1, which neither the preset 0 nor the reply 7 could be mistaken for.
       int32_t v = -1;
       s->send_block_erase_elapsed_s(kBi, 3, &v, nullptr, st);
       EXPECT_EQ(v, 7);
     }},
    {"block_touched", "block_touched bi:0x000000020 block:0x3 ", "touched:0x1 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       bool v = false;
       s->send_block_touched(kBi, 3, &v, nullptr, st);
       EXPECT_TRUE(v);
     }},
    {"f2_block_address", "f2_block_address bi:0x000000020 block:0x3 ", "address:{ 0x100004000  } ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // Both halves start as 9, so the expected high 1 and low 0x4000 show that the decoder
       // writes both.
       gadr_t a = kAt(9, 9);
       s->send_f2_block_address(kBi, 3, &a, nullptr, st);
       EXPECT_EQ(a.low, 0x4000u);
       EXPECT_EQ(a.high, 1u);
     }},
    {"f2_block_count", "f2_block_count bi:0x000000020 ", "count:0x10002 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       uint16_t v = 0;
       s->send_f2_block_count(kBi, &v, nullptr, st);
       EXPECT_EQ(v, 2);  // the low 16 bits
     }},
    {"f2_block_offset", "f2_block_offset bi:0x000000020 block:0x3 ", "offset:0xc000 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       uint32_t v = 0;
       s->send_f2_block_offset(kBi, 3, &v, nullptr, st);
       EXPECT_EQ(v, 0xc000u);
     }},
    {"f2_block_size", "f2_block_size bi:0x000000020 block:0x3 ", "size:0xffffffff ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // All 32 bits set must come back as the largest unsigned size and not as an error value.
       uint32_t v = 0;
       s->send_f2_block_size(kBi, 3, &v, nullptr, st);
       EXPECT_EQ(v, 0xffffffffu);
     }},
    {"f2_block_valid", "f2_block_valid bi:0x000000020 block:0x3 ", "valid:0x1 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       bool v = false;
       s->send_f2_block_valid(kBi, 3, &v, nullptr, st);
       EXPECT_TRUE(v);
     }},
    {"f2_device_size", "f2_device_size bi:0x000000020 ", "size:0x100000 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       uint32_t v = 0;
       s->send_f2_device_size(kBi, &v, nullptr, st);
       EXPECT_EQ(v, 0x100000u);
     }},
    {"get_agent_start_addr", "get_agent_start_addr ti:0x000000010 ", "addr:{ 0x040000000  } ",
     [](H7FFlash_Server *s, STPStatus *st) {
       gadr_t a = kAt(1);
       s->send_get_agent_start_addr(kTi, &a, nullptr, st);
       EXPECT_EQ(a.low, 0x40000000u);
       EXPECT_EQ(a.high, 0u);
     }},
    {"get_arch_info", "get_arch_info bi:0x000000020 ", "arch_info:{ count:0x2 data:(0x2 )[ 0x5554 0xffffffff  ]  } ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // Left uninitialised because the stub is the one to fill it. The second element,
       // 0xffffffff, is read as the signed value -1.
       FlashDriver_int32s v;
       s->send_get_arch_info(kBi, &v, nullptr, st);
       // Guards the subscripts below. On failure it leaves just this function, and the driving
       // loop goes on with its own checks.
       ASSERT_EQ(v.count, 2);
       EXPECT_EQ(v.data[0], 0x5554);
       EXPECT_EQ(v.data[1], -1);
       // The decoded array was allocated for the caller, who has to free it.
       FlashDriver_int32s_free(&v);
     }},
    {"get_base_address", "get_base_address bi:0x000000020 ", "base_address:{ 0x0c3f88000  } ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The reply has its top bit set within the low half. The high half must become 0 and not be
       // filled by sign extension.
       gadr_t a = kAt(1, 1);
       s->send_get_base_address(kBi, &a, nullptr, st);
       EXPECT_EQ(a.low, 0xc3f88000u);
       EXPECT_EQ(a.high, 0u);
     }},
    {"get_bi", "get_bi ti:0x000000010 bank:0x1 ", "bi:0x100000020 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The reply needs 33 bits. Cut to 32 it would become 0x20, the handle used elsewhere in
       // this table.
       uint64_t v = 0;
       s->send_get_bi(kTi, 1, &v, nullptr, st);
       EXPECT_EQ(v, 0x100000020u);
     }},
    {"get_blank_map", "get_blank_map bi:0x000000020 block:0x3 ",
     "buffer:{ count:0x3 data:(0x3 )[ 0x1 0x2 0x1ff  ]  } bytes_copied:0x3 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The array and bytes_copied are separate outputs. The third element arrives as 0x1ff and
       // keeps its low byte, 0xff.
       FlashDriver_bytes v;
       int32_t copied = 0;
       s->send_get_blank_map(kBi, 3, &v, &copied, nullptr, st);
       ASSERT_EQ(v.count, 3);
       EXPECT_EQ(v.data[2], 0xff);
       EXPECT_EQ(copied, 3);
       FlashDriver_bytes_free(&v);
     }},
    {"get_block_alignment", "get_block_alignment ti:0x000000010 ", "block_alignment:0x8 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       int32_t v = 0;
       s->send_get_block_alignment(kTi, &v, nullptr, st);
       EXPECT_EQ(v, 8);
     }},
    {"get_block_buffer", "get_block_buffer bi:0x000000020 block:0x3 ",
     "buffer:{ count:0x1 data:(0x1 )[ 0xaa  ]  } bytes_copied:0x40 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       FlashDriver_bytes v;
       // The reply says 0x40 bytes were copied but carries one element. Both values are passed on
       // as they came; the stub does not adjust one to the other.
       int32_t copied = 0;
       s->send_get_block_buffer(kBi, 3, &v, &copied, nullptr, st);
       ASSERT_EQ(v.count, 1);
       EXPECT_EQ(v.data[0], 0xaa);
       EXPECT_EQ(copied, 0x40);
       FlashDriver_bytes_free(&v);
     }},
    {"get_block_erase_timeout_s", "get_block_erase_timeout_s bi:0x000000020 ", "timeout_s:0x1e ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // Numbers travel in hex, so 0x1e is 30 seconds.
       int32_t v = 0;
       s->send_get_block_erase_timeout_s(kBi, &v, nullptr, st);
       EXPECT_EQ(v, 30);
     }},
    {"get_chip_bits", "get_chip_bits bi:0x000000020 ", "chip_bits:0x20 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       int32_t v = 0;
       s->send_get_chip_bits(kBi, &v, nullptr, st);
       EXPECT_EQ(v, 32);
     }},
    {"get_cpu_string", "get_cpu_string ti:0x000000010 ", "cpu_string:\"e200 \\\"z6\\\"\" ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // In the reply the inner quotes are escaped with backslashes; the decoder removes these, so
       // the caller sees plain quotes.
       char *v = nullptr;
       s->send_get_cpu_string(kTi, &v, nullptr, st);
       EXPECT_STREQ(v, "e200 \"z6\"");
       // The decoder allocated the string, and the caller releases it through the same hook that
       // the other decoded strings use.
       gen_free_hook(v);
     }},
    {"get_device_bits", "get_device_bits bi:0x000000020 ", "device_bits:0x40 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       int32_t v = 0;
       s->send_get_device_bits(kBi, &v, nullptr, st);
       EXPECT_EQ(v, 64);
     }},
    {"get_page_bytes", "get_page_bytes bi:0x000000020 block:0x3 ", "page_bytes:0x20 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       int32_t v = 0;
       s->send_get_page_bytes(kBi, 3, &v, nullptr, st);
       EXPECT_EQ(v, 32);
     }},
    {"get_target_ram_bytes", "get_target_ram_bytes ti:0x000000010 ", "bytes:0x2a8 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // 0x2a8 is 2*256 + 10*16 + 8 = 680.
       int32_t v = 0;
       s->send_get_target_ram_bytes(kTi, &v, nullptr, st);
       EXPECT_EQ(v, 680);
     }},
    {"get_ti", "get_ti bi:0x000000020 ", "ti:0x000000010 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       uint64_t v = 0;
       s->send_get_ti(kBi, &v, nullptr, st);
       EXPECT_EQ(v, kTi);
     }},
    {"get_timed_block", "get_timed_block bi:0x000000020 ", "block:0x5 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       int32_t v = 0;
       s->send_get_timed_block(kBi, &v, nullptr, st);
       EXPECT_EQ(v, 5);
     }},
    {"is_bank_setup", "is_bank_setup bi:0x000000020 ", "setup:0x100 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The reply 0x100 has a zero low byte, so a stub that narrowed the number to a byte before
       // testing it would report false.
       bool v = false;
       s->send_is_bank_setup(kBi, &v, nullptr, st);
       EXPECT_TRUE(v);  // any value but 0
     }},
    {"is_big_endian", "is_big_endian ti:0x000000010 ", "big_endian:0x1 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       bool v = false;
       s->send_is_big_endian(kTi, &v, nullptr, st);
       EXPECT_TRUE(v);
     }},
    {"is_shadow_bank", "is_shadow_bank bi:0x000000020 ", "shadow:0x1 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       bool v = false;
       s->send_is_shadow_bank(kBi, &v, nullptr, st);
       EXPECT_TRUE(v);
     }},
    {"log_message", "log_message ti:0x000000010 str:\"hello\" ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_log_message(kTi, "hello", nullptr, st); }},
    {"mark_bank_setup", "mark_bank_setup bi:0x000000020 ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_mark_bank_setup(kBi, nullptr, st); }},
    {"print_string",
     "print_string ti:0x000000010 bank:0xffffffff str:\"a \\\"q\\\"\\n\" error:0x1 verbose_only:0x0 ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_print_string(kTi, -1, "a \"q\"\n", 1, 0, nullptr, st); }},
    {"set_arch_info", "set_arch_info bi:0x000000020 arch_info:{ count:0x2 data:(0x2 )[ 0x7 0xfffffffe  ]  } ", "",
     [](H7FFlash_Server *s, STPStatus *st) {
       // A negative element is written as its 32-bit pattern, so -2 becomes 0xfffffffe.
       int32_t words[] = {7, -2};
       // The input array lives on the stack and stays the caller's, so unlike a decoded array it
       // must not be freed.
       FlashDriver_int32s v = {2, words};
       s->send_set_arch_info(kBi, &v, nullptr, st);
     }},
    {"set_big_endian", "set_big_endian ti:0x000000010 big_endian:0x1 ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_set_big_endian(kTi, 1, nullptr, st); }},
    {"set_block_buffer", "set_block_buffer bi:0x000000020 block:0x3 buffer:{ count:0x2 data:(0x2 )[ 0xaa 0x55  ]  } ",
     "bytes_copied:0x2 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The same record form serves as an input here. bytes_copied is the sole output, and its
       // value comes from the host's reply, not from the array's count.
       uint8_t bytes[] = {0xaa, 0x55};
       FlashDriver_bytes v = {2, bytes};
       int32_t copied = 0;
       s->send_set_block_buffer(kBi, 3, &v, &copied, nullptr, st);
       EXPECT_EQ(copied, 2);
     }},
    {"set_block_erase_timeout_s", "set_block_erase_timeout_s bi:0x000000020 timeout_s:0x1e ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_set_block_erase_timeout_s(kBi, 30, nullptr, st); }},
    {"set_device_ports", "set_device_ports bi:0x000000020 device_width:0x0 chip_width:0x0 ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_set_device_ports(kBi, 0, 0, nullptr, st); }},
    {"set_ebr",
     "set_ebr bi:0x000000020 i:0x1 offset:0x40000 first_block:0x10 block_count:0x2 block_size:0x20000 valid:0x1 "
     "page_bytes:0x20 ",
     "", [](H7FFlash_Server *s, STPStatus *st) { s->send_set_ebr(kBi, 1, 0x40000, 16, 2, 0x20000, 1, 32, nullptr, st); }},
    {"set_erased_val", "set_erased_val bi:0x000000020 e_val:0xff ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_set_erased_val(kBi, 0xff, nullptr, st); }},
    {"set_status_message", "set_status_message status:\"Erasing\" ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_set_status_message("Erasing", nullptr, st); }},
    {"start_block_timer", "start_block_timer bi:0x000000020 block:0x3 ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_start_block_timer(kBi, 3, nullptr, st); }},
    {"svc_flash_version", "svc_flash_version ", "version:0x2 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The callback has no inputs, so its request body is just the name and a space.
       int32_t v = 0;
       s->send_svc_flash_version(&v, nullptr, st);
       EXPECT_EQ(v, 2);
     }},
    {"target_clear_bp", "target_clear_bp ti:0x000000010 bpid:0x4 ", "",
     [](H7FFlash_Server *s, STPStatus *st) { s->send_target_clear_bp(kTi, 4, nullptr, st); }},
    {"target_pad_addr32", "target_pad_addr32 ti:0x000000010 addr32:0x80000000 ", "address:{ 0xffffffff80000000  } ",
     [](H7FFlash_Server *s, STPStatus *st) {
       gadr_t a = kAt(0);
       // The address is passed as a signed number but written as 0x80000000. The host's reply is
       // already extended to 64 bits, so the high half is expected to be all ones; the stub does
       // no extension itself.
       s->send_target_pad_addr32(kTi, static_cast<int32_t>(0x80000000u), &a, nullptr, st);
       EXPECT_EQ(a.high, 0xffffffffu);
       EXPECT_EQ(a.low, 0x80000000u);
     }},
    {"target_ptr_bits", "target_ptr_bits ti:0x000000010 einfo_set:0x1 ", "einfo:{ id:0x0 str:null  } bits:0x20 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The einfo has no initial value here: the stub presets it before sending and then decodes
       // the reply into it.
       FlashDriver_einfo e;
       int32_t bits = 0;
       s->send_target_ptr_bits(kTi, 1, &e, &bits, nullptr, st);
       expectEinfo(&e, 0, nullptr);
       EXPECT_EQ(bits, 32);
     }},
    {"target_read", "target_read ti:0x000000010 address:{ 0x0c3f88000  } bits:0x20 einfo_set:0x1 ",
     "einfo:{ id:0x0 str:null  } val:0x000005500 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // Two outputs come from one reply, each found by its field name. The value is 64 bits wide
       // and is written with at least nine digits.
       FlashDriver_einfo e;
       uint64_t v = 0;
       s->send_target_read(kTi, kAt(0xc3f88000), 32, 1, &e, &v, nullptr, st);
       expectEinfo(&e, 0, nullptr);
       EXPECT_EQ(v, 0x5500u);
     }},
    {"target_readarray8", "target_readarray8 ti:0x000000010 address:{ 0x040001000  } size:0x4 einfo_set:0x1 ",
     "data:{ count:0x4 data:(0x4 )[ 0xde 0xad 0xbe 0xef  ]  } einfo:{ id:0x0 str:null  } ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The record called data has a member that is also called data, so the decoder has to look
       // inside the record for the elements. Both outputs may own memory: d is freed here and e by
       // expectEinfo.
       FlashDriver_bytes d;
       FlashDriver_einfo e;
       s->send_target_readarray8(kTi, kAt(0x40001000), 4, &d, 1, &e, nullptr, st);
       ASSERT_EQ(d.count, 4);
       EXPECT_EQ(d.data[3], 0xef);
       FlashDriver_bytes_free(&d);
       expectEinfo(&e, 0, nullptr);
     }},
    {"target_regread", "target_regread ti:0x000000010 regname:\"PVR\" einfo_set:0x0 ",
     "einfo:{ id:0x0 str:null  } val:0x081150000 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // The einfo is decoded from the reply even though einfo_set is 0 in the request.
       FlashDriver_einfo e;
       // The register value has bit 31 set and must arrive as 0x81150000, without sign extension
       // into the upper half.
       uint64_t v = 0;
       s->send_target_regread(kTi, "PVR", 0, &e, &v, nullptr, st);
       expectEinfo(&e, 0, nullptr);
       EXPECT_EQ(v, 0x81150000u);
     }},
    {"target_regwrite",
     "target_regwrite ti:0x000000010 regname:\"R3\" data:0x040000140 is_addr:0x1 einfo_set:0x1 ",
     "einfo:{ id:0xffffffff str:\"no such register\"  } ",
     [](H7FFlash_Server *s, STPStatus *st) {
       // A failed operation is not a failed call: the error is in the einfo as id -1 with its
       // text, while the driving test still expects status 0.
       FlashDriver_einfo e;
       s->send_target_regwrite(kTi, "R3", 0x40000140, 1, 1, &e, nullptr, st);
       expectEinfo(&e, -1, "no such register");
     }},
    {"target_run",
     "target_run ti:0x000000010 agent:{ start_addr:{ 0x040000000  } finish_addr:{ 0x04000011c  } agent_size:0x130 "
     "safe_begin:{ 0x040000000  } safe_length:0x130 wait_cycle_begin_off:0x0 wait_cycle_size:0x0 "
     "timeout_ms:0x1388  } einfo_set:0x1 ",
     kOk,
     [](H7FFlash_Server *s, STPStatus *st) {
       // The members are given by position: start, finish, size, start and length of the safe
       // range, two wait cycle numbers and the timeout. The nested record must show them in that
       // order, with 5000 as 0x1388.
       FlashDriver_agent a = {kAt(0x40000000), kAt(0x4000011c), 0x130, kAt(0x40000000), 0x130, 0, 0, 5000};
       FlashDriver_einfo e;
       s->send_target_run(kTi, &a, 1, &e, nullptr, st);
       expectEinfo(&e, 0, nullptr);
     }},
    {"target_set_bp", "target_set_bp ti:0x000000010 address:{ 0x04000011c  } bits:0x20 einfo_set:0x1 ",
     "einfo:{ id:0x0 str:null  } id:0x7 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       FlashDriver_einfo e;
       // Starts at 0, the same as the id inside the einfo, so a stub that picked up the nested one
       // would not reach the expected 7.
       int32_t id = 0;
       s->send_target_set_bp(kTi, kAt(0x4000011c), 32, 1, &e, &id, nullptr, st);
       expectEinfo(&e, 0, nullptr);  // the einfo's "id" is not the breakpoint's
       EXPECT_EQ(id, 7);
     }},
    {"target_write",
     "target_write ti:0x000000010 address:{ 0x0c3f88000  } bits:0x20 data:0x000003000 einfo_set:0x1 ", kOk,
     [](H7FFlash_Server *s, STPStatus *st) {
       // Address and data are both 64-bit inputs and are padded to nine digits, while the bit
       // width is an ordinary number written without padding.
       FlashDriver_einfo e;
       s->send_target_write(kTi, kAt(0xc3f88000), 32, 0x3000, 1, &e, nullptr, st);
       expectEinfo(&e, 0, nullptr);
     }},
    {"target_writearray16",
     "target_writearray16 ti:0x000000010 address:{ 0x040000000  } data:{ count:0x2 data:(0x2 )[ 0xffff 0x1  ]  } "
     "instructions:0x1 blockwrite:0x1 einfo_set:0x1 ",
     kOk,
     [](H7FFlash_Server *s, STPStatus *st) {
       // The unit 0xffff must be written unsigned, not as a sign-extended 32-bit number.
       uint16_t units[] = {0xffff, 1};
       FlashDriver_int16s d = {2, units};
       FlashDriver_einfo e;
       s->send_target_writearray16(kTi, kAt(0x40000000), &d, 1, 1, 1, &e, nullptr, st);
       expectEinfo(&e, 0, nullptr);
     }},
    {"target_writearray32",
     "target_writearray32 ti:0x000000010 address:{ 0x040000000  } data:{ count:0x2 data:(0x2 )[ 0x7c0802a6 0x0  ]  "
     "} instructions:0x1 blockwrite:0x1 einfo_set:0x1 ",
     kOk,
     [](H7FFlash_Server *s, STPStatus *st) {
       // The second word is 0 and still has to be written; the count of 2 decides how many
       // elements go out, not their values.
       int32_t words[] = {0x7c0802a6, 0};
       FlashDriver_int32s d = {2, words};
       FlashDriver_einfo e;
       s->send_target_writearray32(kTi, kAt(0x40000000), &d, 1, 1, 1, &e, nullptr, st);
       expectEinfo(&e, 0, nullptr);
     }},
    {"target_writearray8",
     "target_writearray8 ti:0x000000010 address:{ 0x040001000  } data:{ count:0x1 data:(0x1 )[ 0x80  ]  } "
     "instructions:0x0 blockwrite:0x1 einfo_set:0x0 ",
     kOk,
     [](H7FFlash_Server *s, STPStatus *st) {
       // The byte 0x80 has its top bit set and must be written as 0x80.
       uint8_t bytes[] = {0x80};
       FlashDriver_bytes d = {1, bytes};
       FlashDriver_einfo e;
       // The flags are 0, 1, 0 here, while the two wider variants pass 1 for all three. This is
       // the row that would show blockwrite exchanged with one of its neighbours.
       s->send_target_writearray8(kTi, kAt(0x40001000), &d, 0, 1, 0, &e, nullptr, st);
       expectEinfo(&e, 0, nullptr);
     }},
    {"unlock_blocks_enabled", "unlock_blocks_enabled bi:0x000000020 ", "unlock:0x1 ",
     [](H7FFlash_Server *s, STPStatus *st) {
       bool v = false;
       s->send_unlock_blocks_enabled(kBi, &v, nullptr, st);
       EXPECT_TRUE(v);
     }},
};

TEST(FlashDriverStubs, EveryCallbackWritesItsRequestAndDecodesItsReply) {
  FlashPair pair;
  // Collects the names that were run, for the comparison with the message table at the end.
  std::set<std::string> covered;
  for (const StubCase &c : kCases) {
    SCOPED_TRACE(c.name);
    covered.insert(c.name);
    // Has to be set before the stub runs, because the host answers while the stub is waiting.
    pair.host.setCannedReply(c.name, c.reply);
    // The log would otherwise keep the requests of earlier rows, and the size check and index 0
    // below would be about the wrong call.
    pair.host.clearLog();
    // A stub opens a trace scope around its call. Comparing the depth before and after shows that
    // the scope was closed again on return.
    uint32_t depth = OSKEL_StackScope.depth;
    // Made anew for every row, so a code left by one call cannot be taken for the result of the
    // next.
    STPStatus status;
    c.run(pair.server, &status);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(OSKEL_StackScope.depth, depth);
    // Exactly one message per call. The check must end the test when it fails, because the next
    // lines read the first log entry.
    ASSERT_EQ(pair.host.log().size(), 1u);
    EXPECT_EQ(pair.host.log()[0].name, c.name);
    EXPECT_EQ(pair.host.log()[0].body, c.request);
  }
  // Checks the other direction: a callback that is added to the table without a row in kCases
  // fails here, with its index in the output.
  for (int i = 0; i < FD_SENT_COUNT; ++i) EXPECT_TRUE(covered.count(kFlashDriverSentTable[i].name)) << i;
}

TEST(FlashDriverStubs, TracesBothDirectionsOfACall) {
  FlashPair pair;
  pair.host.setCannedReply("target_read", "einfo:{ id:0x0 str:null  } val:0x000005500 ");
  pair.host.setCannedReply("bank_clear", "");
  FlashDriver_einfo e;
  uint64_t v = 0;
  // Passes a null status, so the call must work for callers that do not ask for one. The reply has
  // a null text, which leaves nothing in e to free.
  pair.server->send_target_read(kTi, kAt(0xc3f88000), 32, 1, &e, &v, nullptr, nullptr);
  pair.server->send_bank_clear(kBi, nullptr, nullptr);
  // At this end SEND is the request and RECV the host's answer. The traces drop the padding of the
  // message form, so val:0x000005500 becomes 0x5500, and an empty reply still gives a record.
  EXPECT_EQ(pair.log.records,
            (std::vector<std::string>{
                "SEND: target_read: ti:0x10, address:00000000c3f88000, bits:0x20, einfo_set:0x1\n",
                "RECV: target_read: einfo:{id:0x0 str:\"\"}, val:0x5500\n",
                "SEND: bank_clear: bi:0x20\n",
                "RECV: bank_clear: \n",
            }));
}

TEST(FlashDriverStubs, ARefusedCallSendsNothingAndKeepsThePresets) {
  FlashPair pair(false);  // attached, not negotiated
  uint32_t depth = OSKEL_StackScope.depth;
  STPStatus status;
  // The outputs start with values other than 0, so the zeros below show that the stub presets them
  // before it checks whether it may send.
  FlashDriver_einfo e = {5, nullptr};
  uint64_t v = 9;
  // The refusal is reported through the status. The outputs are set all the same, so a caller that
  // ignores the status reads zeros rather than leftovers.
  pair.server->send_target_read(kTi, kAt(0), 32, 1, &e, &v, nullptr, &status);
  EXPECT_EQ(status.code, STP_STATUS_MISUSE);
  EXPECT_STREQ(status.message, "Attempted send before negotiation is complete.");
  EXPECT_EQ(e.id, 0);
  EXPECT_EQ(e.str, nullptr);
  EXPECT_EQ(v, 0u);
  bool b = true;
  pair.server->send_is_bank_setup(kBi, &b, nullptr, &status);
  EXPECT_FALSE(b);
  // Addresses are the exception to the presets: after a refused call the variable still holds
  // whatever the caller put there, so the status has to be checked before it is used.
  gadr_t a = kAt(0x1234, 5);
  pair.server->send_get_base_address(kBi, &a, nullptr, &status);
  EXPECT_EQ(a.low, 0x1234u);  // an address output keeps the caller's value
  EXPECT_EQ(a.high, 5u);
  EXPECT_EQ(OSKEL_StackScope.depth, depth);
  // A refused call leaves a trace record of its own with the stub's name and the reason.
  EXPECT_TRUE(pair.log.has("SEND FAILED: get_base_address (Attempted send before negotiation is complete.)\n"));
  EXPECT_TRUE(pair.host.log().empty());
}

// A host whose announcement lacks two callbacks.
TEST(FlashDriverStubs, ACallbackTheHostDoesNotServeIsRefusedWithCode8) {
  std::vector<STPMessageEntry> rows;
  // Copies the callback table without the two rows. The ids are taken from the size of the new
  // list, so they stay equal to the row positions; copied ids would leave gaps.
  for (const STPMessageEntry &r : kFlashDriverSentTable)
    if (std::string(r.name) != "svc_flash_version" && std::string(r.name) != "target_ptr_bits")
      rows.push_back({r.name, r.schema, static_cast<int32_t>(rows.size()), r.flags});
  // Seen from the client, the reduced list is what it serves, and the server's own table is what
  // it may send.
  h7ftest::Tables tables{"FlashDriver", "client", rows.data(), static_cast<int>(rows.size()),
                         kFlashDriverServedTable, FD_SERVED_COUNT};
  // The numbers mirror each other: the host is 1 and talks to 2, the server is 2 and talks to 1.
  auto *host = new h7ftest::TestEnd(tables, 1, 2);
  auto *ht = new STPTransport(STPTransport::kBufferSize);
  auto *st = new STPTransport(STPTransport::kBufferSize);
  auto *server = new H7FFlash_Server(st, 2, 1);
  h7ftest::joinWithNotify(ht, st);
  host->setTransport(ht, 1, 2, 0);
  // The host announces its tables first, so the announcement is waiting when the server
  // negotiates.
  host->sendNegotiate(true, nullptr);
  server->negotiate(server->getRetryHandler(), nullptr);
  // Without this check a failed negotiation would also make the call below be refused, but for the
  // wrong reason and with the misuse code.
  ASSERT_TRUE(server->isNegotiated());

  STPStatus status;
  // Starts at 5, so the 0 expected afterwards is the stub's preset.
  int32_t version = 5;
  server->send_svc_flash_version(&version, nullptr, &status);
  EXPECT_EQ(status.code, STP_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(version, 0);
  {
    // The free function has no server argument and takes the current one, so a server has to be
    // made current first. The 1 comes from that function; the stub itself gives 0 with a refusal.
    FlashCurrentServer current(server);
    EXPECT_EQ(svc_flash_version(), 1);  // a host without the message counts as version 1
  }
  // Both ends are released before the transports they were built on.
  server->release();
  host->release();
  ht->release();
  st->release();
}

TEST(FlashDriverStubs, AShortReplyGivesTheReadersEmptyValues) {
  FlashPair pair;
  // The host answers these two calls with an empty body, so the stubs get a reply in which every
  // field is missing.
  pair.host.injectFault({"get_base_address", 0, h7ftesthost::Fault::EmptyReply});
  pair.host.injectFault({"target_read", 0, h7ftesthost::Fault::EmptyReply});
  STPStatus status;
  // Starts as a non-zero address. A refused call would keep it, but here a reply did arrive and is
  // decoded, so the missing record turns it into 0.
  gadr_t a = kAt(1, 1);
  pair.server->send_get_base_address(kBi, &a, nullptr, &status);
  // An empty reply still counts as a completed call; the status does not tell the caller that
  // fields were missing.
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(a.low | a.high, 0u);  // the record is absent: address 0
  FlashDriver_einfo e;
  uint64_t v = 1;
  // The missing einfo reads as id 0 with a null text, the same as a reply that reports no error.
  pair.server->send_target_read(kTi, kAt(0), 32, 1, &e, &v, nullptr, &status);
  EXPECT_EQ(v, 0u);
  expectEinfo(&e, 0, nullptr);
}

}  // namespace
