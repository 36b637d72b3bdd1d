// STPSocketListener: plugs one socket transport into the process's
// IdleNotifier, so that every event-loop step waits on its socket, reads and
// writes it when ready and processes buffered input: messages are received
// and delivered without an explicit wait.
//
// Ownership: holds a reference on the transport from construction to
// destruction. Registered from construction until onDone (the transport went
// down) or destruction; its creator deletes it.
#pragma once

#include "shared/libcxxutil/ut_idle.h"

class STPTransport;

class STPSocketListener : public SocketListener {
 public:
  explicit STPSocketListener(STPTransport *transport);
  ~STPSocketListener() override;

  bool isSocketValid() override;  // connected or listening, and not in-process
  int getSocket() override;
  bool wantsRead() override;
  bool wantsWrite() override;
  bool hasBufferedWork() override;
  bool isDone() override;  // the transport is disconnected
  void onReadable(int index) override;
  void onWritable(int index) override;
  void doBufferedWork() override;
  void onDone() override;  // leaves the notifier

  STPTransport *getTransport() const { return _transport; }

 protected:
  STPTransport *_transport;  // counted reference
};
