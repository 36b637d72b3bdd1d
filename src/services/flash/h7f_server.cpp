// H7FFlash_Server: the 18 driver operations, the current-server bracket and
// the error-record rule; the static factory of the service.
#include "services/flash/h7f_server.h"

#include "services/flash/flash_api.h"
#include "services/flash/h7f_driver.h"
#include "shared/indgen_string.h"

namespace {

// Unimplemented operations answer only when error information was asked
// for (read_array always); they never reach the driver.
void unimplemented(bool einfo_set, FlashDriver_einfo *einfo, const char *text) {
  // Without a request for error information the reply's einfo stays untouched, so the host gets no
  // sign that the operation did nothing.
  if (!einfo_set) return;
  einfo->id = FLASH_EINFO_UNIMPLEMENTED;
  einfo->str = gen_strdup(text);
}

// Runs work with an error record when error information is wanted (NULL
// otherwise) and hands the record back as the reply's einfo: id 0 and an
// empty text after success.
template <class Work>
void withErrorRecord(bool einfo_set, FlashDriver_einfo *einfo, Work work) {
  // The record starts zeroed because work fills it only on failure; an untouched record is what
  // yields id 0 and an empty text.
  flash_einfo e = {};
  work(einfo_set ? &e : nullptr);
  if (!einfo_set) return;
  einfo->id = e.id;
  // The text must be copied to the heap: e is a local and its buffer ends with this call, while
  // the reply outlives it.
  einfo->str = gen_strdup(e.str);
}

// A request whose address field was missing carries the invalid address:
// such a request does no work on the target.
bool missing(const gadr_t &a) { return a.low == 0xFFFFFFFFu && a.high == 0xFFFFFFFFu; }

// Joins the request's name to a fixed tail, for example "copy_to_flash: an address field is
// missing from the request". The joined string goes into the reply without a second copy.
void refuseMissingAddress(bool einfo_set, FlashDriver_einfo *einfo, const char *request) {
  if (!einfo_set) return;
  einfo->id = FLASH_EINFO_ERROR;
  char *text = gen_strcat2(request, ": an address field is missing from the request");
  einfo->str = text;
}

// Constructed during static initialisation, when its constructor already calls h7f_service_name;
// that function must therefore not rely on objects of other units that are initialised at run
// time.
H7FFlash_ServiceFactory gH7FFlashFactory;

}  // namespace

H7FFlash_Server::H7FFlash_Server(STPTransport *transport, int localRN, int remoteRN)
    : FlashDriver_Server(transport, localRN, remoteRN) {}

H7FFlash_Server::~H7FFlash_Server() = default;

void H7FFlash_Server::connectionDown() {}

void H7FFlash_Server::detect(gadr_t base, uint64_t bi, bool *detected, bool *algorithms_selected,
                             bool *geometry_selected, const char *) {
  if (missing(base)) return;
  // The bracket has to precede the driver call, since h7f_detect reads registers and memory
  // through the flat API, which works on the current server. It lasts until the end of the scope.
  FlashCurrentServer current(this);
  *detected = h7f_detect(base.low, bi, algorithms_selected, geometry_selected);
}

void H7FFlash_Server::get_detect_rank(int32_t *rank) { *rank = kH7fDetectRank; }

// The reply leaves only after bank set-up, unlocking and the erase agent have finished or one of
// them has failed, which is why there is no completion for the host to poll.
void H7FFlash_Server::start_block_erase(uint64_t bi, int32_t block, bool einfo_set, FlashDriver_einfo *einfo) {
  FlashCurrentServer current(this);
  withErrorRecord(einfo_set, einfo, [&](flash_einfo *e) { h7f_erase_block(bi, block, e); });
}

void H7FFlash_Server::block_erase_done(uint64_t, int32_t, bool einfo_set, FlashDriver_einfo *einfo, bool *) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function block erase done");
}

void H7FFlash_Server::copy_to_flash(uint64_t bi, int32_t block, gadr_t buf_start_addr, gadr_t buf_end_addr,
                                    gadr_t flash_start_addr, bool einfo_set, FlashDriver_einfo *einfo) {
  // One missing address refuses the whole request, before any bank set-up or unlocking. Both
  // halves must be all ones to count as missing: low 0xFFFFFFFF with high 0 is passed on as an
  // ordinary address.
  if (missing(buf_start_addr) || missing(buf_end_addr) || missing(flash_start_addr)) {
    refuseMissingAddress(einfo_set, einfo, "copy_to_flash");
    return;
  }
  FlashCurrentServer current(this);
  // Capturing by reference is fine because the work runs before withErrorRecord returns. The
  // buffer end is exclusive: 0x40001000 to 0x40001100 programs 0x100 bytes. The driver keeps only
  // the low 32 bits of each address.
  withErrorRecord(einfo_set, einfo, [&](flash_einfo *e) {
    h7f_program(bi, block, gadr_to_u64(&buf_start_addr), gadr_to_u64(&buf_end_addr), gadr_to_u64(&flash_start_addr),
                e);
  });
}

void H7FFlash_Server::program_direct(uint64_t, int32_t, const FlashDriver_bytes *, gadr_t, bool einfo_set,
                                     FlashDriver_einfo *einfo) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function program direct");
}

void H7FFlash_Server::verify(uint64_t, int32_t, const FlashDriver_bytes *, bool einfo_set, FlashDriver_einfo *einfo,
                             bool *) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function verify");
}

void H7FFlash_Server::reset(uint64_t, int32_t, bool einfo_set, FlashDriver_einfo *einfo) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function reset");
}

// Erase runs to completion inside start_block_erase.
void H7FFlash_Server::asynchronous_erase(uint64_t, bool *async) { *async = false; }

void H7FFlash_Server::driver_valid(uint64_t bi, const FlashDriver_int32s *arch_info, bool *valid, char **err_msg) {
  FlashCurrentServer current(this);
  // Cleared first because h7f_driver_valid writes no message, and the buffer is copied into the
  // reply whatever the result.
  char message[kFlashEinfoText] = {};
  *valid = h7f_driver_valid(bi, message, arch_info->data);
  *err_msg = gen_strdup(message);
}

// A constant answer that never touches the target, so no current server is needed.
void H7FFlash_Server::get_flash_type(uint64_t, int32_t *ftype) { *ftype = h7f_flash_type(); }

void H7FFlash_Server::driver_version(uint64_t, char **, int32_t, bool einfo_set, FlashDriver_einfo *einfo) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function version");
}

void H7FFlash_Server::find_chip_in_db(uint64_t ti, int32_t bank, bool *, bool algorithms_in, bool geometry_in,
                                      bool *algorithms_selected, bool *geometry_selected, const char *userdir,
                                      const char *sitedir, const char *sitedefaultdir) {
  FlashCurrentServer current(this);
  *algorithms_selected = algorithms_in;
  *geometry_selected = geometry_in;
  // Both outputs must already hold the host's selections here: the lookup returns early when the
  // driver data cannot be read or the database has no chip list, and it never writes the algorithm
  // selection.
  h7f_find_chip_in_db(ti, bank, algorithms_selected, geometry_selected, userdir, sitedir, sitedefaultdir);
}

void H7FFlash_Server::get_agent_size(uint64_t bi, int32_t *size) {
  FlashCurrentServer current(this);
  *size = h7f_agent_size(bi);
}

void H7FFlash_Server::block_crc(uint64_t bi, int32_t block, bool einfo_set, FlashDriver_einfo *einfo, uint64_t *crc) {
  FlashCurrentServer current(this);
  // The CRC is stored after a failure too, as 0. Since 0 can also be a genuine CRC, only the error
  // record tells the two apart.
  withErrorRecord(einfo_set, einfo, [&](flash_einfo *e) { *crc = flash_block_crc(bi, block, e); });
}

void H7FFlash_Server::read_array(uint64_t, gadr_t, int32_t, FlashDriver_bytes *, bool, FlashDriver_einfo *einfo) {
  // Passing true ignores the host's flag, so einfo is written on every call and must be a valid
  // pointer.
  unimplemented(true, einfo, "Unimplemented driver function read array");
}

void H7FFlash_Server::block_erased(uint64_t, int32_t, bool einfo_set, FlashDriver_einfo *einfo, bool *erased) {
  *erased = false;
  // The answer was set to false beforehand, so a host that skips the error record does not take
  // the block for blank.
  unimplemented(einfo_set, einfo, "Unimplemented driver function block_erased");
}

void H7FFlash_Server::blank_map(uint64_t, int32_t, int32_t, FlashDriver_bytes *, int32_t, bool einfo_set,
                                FlashDriver_einfo *einfo) {
  unimplemented(einfo_set, einfo, "Unimplemented driver function blank_map");
}

// ---- H7FFlash_ServiceFactory -----------------------------------------------------------

H7FFlash_ServiceFactory::H7FFlash_ServiceFactory() : ServiceFactory(h7f_service_name(), -1, true) {}

H7FFlash_ServiceFactory::~H7FFlash_ServiceFactory() = default;

STPSpecClass *H7FFlash_ServiceFactory::createConnection(STPTransport *transport, int localRN, int remoteRN) {
  // Each connection gets a server of its own, and the factory keeps no pointer to it.
  return new H7FFlash_Server(transport, localRN, remoteRN);
}

const char *h7f_service_name() { return kIsSharedObject ? "h7fFlash_so" : "h7fFlash"; }
