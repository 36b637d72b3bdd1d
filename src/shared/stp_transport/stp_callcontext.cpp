/*
 * Keeps the process-wide state that nested delivery is judged by: a linked stack of call contexts,
 * a few counters and the list of existing transports. Popped entries move to a free list, which
 * pushes draw on before they allocate. The base context stands in for an empty stack, so a caller
 * asking for the current context gets a valid pointer even when idle. The guard joins the parts,
 * raising the message depth only if a transport is registered when it starts.
 */
#include "shared/stp_transport/stp_callcontext.h"

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_list.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

STPCallContext *gTop = nullptr;       // top of the call-context stack
STPCallContext *gFree = nullptr;      // entries kept for reuse
STPCallContext gBase = {0, 0, 0, 0, nullptr};  // "no message in hand"
uint16_t gChainCounter = 0;           // last chain number given

int32_t gMessageDepth = 0;
int32_t gBlockingWriteDepth = 0;
int32_t gStrictWaitCount = 0;

UTList<STPTransport *> *gLiveTransports = nullptr;

}  // namespace

// ---- Call contexts -------------------------------------------------------------

STPCallContext *newCallChainContext() {
  if (gTop) return gTop;
  // After 65535 the 16-bit increment wraps to 0, which is skipped because 0 is what an idle base
  // context holds.
  if (++gChainCounter == 0) gChainCounter = 1;
  // There is one shared base entry, so a second call on an empty stack overwrites the number the
  // first one returned.
  gBase.originatorLow = gChainCounter;
  return &gBase;
}

STPCallContext *currentCallContext() { return gTop ? gTop : &gBase; }

void pushCallContext(int32_t originator, int32_t depth, uint32_t flags) {
  STPCallContext *c = gFree;
  if (c)
    gFree = c->next;
  else
    c = static_cast<STPCallContext *>(gen_calloc_hook(1, sizeof(STPCallContext)));
  // A reused entry still holds old values, so each field is set. An originator of 0x00120005
  // splits into high 0x12 and low 5.
  c->originatorHigh = static_cast<uint16_t>(static_cast<uint32_t>(originator) >> 16);
  c->originatorLow = static_cast<uint16_t>(originator & 0xFFFF);
  c->depth = static_cast<uint16_t>(depth & 0xFFFF);
  c->flags = flags;
  c->next = gTop;
  gTop = c;
}

void popCallContext() {
  STPCallContext *c = gTop;
  if (!c) return;
  gTop = c->next;
  c->next = gFree;
  gFree = c;
  // The chain ends with its last entry; originatorHigh stays, as it belongs to the process.
  if (!gTop) gBase.originatorLow = 0;
}

void setOriginatorId(int32_t id) { gBase.originatorHigh = static_cast<uint16_t>(id); }

bool callContextStackEmpty() { return gTop == nullptr; }

void releaseCallContextFreeList() {
  // Entries still on the stack belong to calls and deliveries that have not
  // unwound yet: their pops come later and must find them.
  while (gFree) {
    STPCallContext *next = gFree->next;
    gen_free_hook(gFree);
    gFree = next;
  }
}

// ---- Counters ------------------------------------------------------------------

void incrementMessageDepth() {
  if (gMessageDepth < 0) gen_fatal(1, "Incrementing with negative message depth! %d", gMessageDepth);
  ++gMessageDepth;
}

void decrementMessageDepth() {
  // Lowered before the check, so an unmatched call at depth 0 reports -1.
  --gMessageDepth;
  if (gMessageDepth < 0) gen_fatal(1, "Decrement with negative message depth! %d", gMessageDepth);
}

int32_t getMessageDepth() { return gMessageDepth; }
bool hasMessageDepth() { return gMessageDepth > 0; }
int32_t getBlockingWriteDepth() { return gBlockingWriteDepth; }
void raiseBlockingWriteDepth() { ++gBlockingWriteDepth; }
void lowerBlockingWriteDepth() { --gBlockingWriteDepth; }
int32_t getStrictWaitCount() { return gStrictWaitCount; }
void raiseStrictWaitCount() { ++gStrictWaitCount; }
void lowerStrictWaitCount() { --gStrictWaitCount; }

// ---- MessageDepthGuard -----------------------------------------------------------

MessageDepthGuard::MessageDepthGuard(bool on_) : on(on_), transport(nullptr), raised_(false) {
  if (on && anyLiveTransport()) {
    incrementMessageDepth();
    raised_ = true;
  }
}

MessageDepthGuard::~MessageDepthGuard() {
  if (!on) return;
  // Goes by raised_ and not by a new look at the list: the last transport may have gone during the
  // wait, and the depth must still come down.
  if (raised_) decrementMessageDepth();
  if (transport) transport->release();
}

// ---- Live transports ---------------------------------------------------------------

void registerLiveTransport(STPTransport *transport) {
  if (!gLiveTransports) gLiveTransports = new UTList<STPTransport *>();
  gLiveTransports->pushBackValue(transport);
}

void unregisterLiveTransport(STPTransport *transport) {
  if (!gLiveTransports) return;
  gLiveTransports->removeValue(transport);
  if (gLiveTransports->empty()) {
    delete gLiveTransports;
    gLiveTransports = nullptr;
  }
}

bool anyLiveTransport() { return gLiveTransports && !gLiveTransports->empty(); }
