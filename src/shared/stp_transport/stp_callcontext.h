// Call chains and the process-wide counters that decide nested delivery.
//
// Every message carries an originator (high 16 bits: the originator id of the
// process that started its chain; low 16 bits: the chain number) and its depth
// in the chain. The call-context stack holds one entry per call awaited and
// per delivery in progress, innermost on top; it is empty when the thread is
// idle. All of it is process-wide and unlocked: one thread drives it.
#pragma once

#include <cstdint>

struct STPCallContext {
  uint16_t originatorHigh;  // originator id of the process that started the chain
  uint16_t originatorLow;   // chain number
  uint16_t depth;           // depth of the message being handled or awaited
  uint32_t flags;           // header flags of that message
  STPCallContext *next;     // entry below it
};

// The top of the stack; on an empty stack the base context after starting a
// new chain (chain numbers run 1 to 65535, then 1 again).
STPCallContext *newCallChainContext();
// The top of the stack, or the base context ("no message in hand").
STPCallContext *currentCallContext();
void pushCallContext(int32_t originator, int32_t depth, uint32_t flags);
void popCallContext();  // nothing on an empty stack
void setOriginatorId(int32_t id);
bool callContextStackEmpty();
// Frees the entries kept for reuse (entries in use stay): when the last
// transport goes.
void releaseCallContextFreeList();

// Raised for every message being handled or awaited; a value that would go
// negative is a fatal error of the library (the pairs keep it balanced).
void incrementMessageDepth();
void decrementMessageDepth();
int32_t getMessageDepth();
bool hasMessageDepth();
// > 0 while a send waits for a socket to take its output.
int32_t getBlockingWriteDepth();
void raiseBlockingWriteDepth();
void lowerBlockingWriteDepth();
// > 0 while a call whose context has the strict-wait flag awaits its reply.
int32_t getStrictWaitCount();
void raiseStrictWaitCount();
void lowerStrictWaitCount();

class STPTransport;

// Counts a wait outside a transport wait as a message in hand, so that
// messages arriving meanwhile are treated as nested. Does nothing while no
// transport exists; the end lowers exactly what the start raised.
class MessageDepthGuard {
 public:
  explicit MessageDepthGuard(bool on);
  ~MessageDepthGuard();
  MessageDepthGuard(const MessageDepthGuard &) = delete;
  MessageDepthGuard &operator=(const MessageDepthGuard &) = delete;

  bool on;                  // the guard is active
  STPTransport *transport;  // released by the end when set (one reference)

 private:
  bool raised_;  // the start raised the depth
};

// All transports that exist.
void registerLiveTransport(STPTransport *transport);
void unregisterLiveTransport(STPTransport *transport);
bool anyLiveTransport();
