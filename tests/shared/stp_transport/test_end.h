// A protocol end for tests: tables given at construction, handlers as
// functions, and a call helper that runs the steps every generated sender
// runs (check, scope, trace, send, wait, decode).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shared/oskel.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_specclass.h"

namespace h7ftest {

struct Tables {
  const char *group;
  const char *role;
  const STPMessageEntry *recv;
  int recvCount;
  const STPMessageEntry *send;
  int sendCount;
  const char *const *fields = nullptr;
  int fieldCount = 0;
};

class TestEnd : public STPSpecClass {
 public:
  using TextHandler = std::function<void(TestEnd *, STPMessage *, STPMessage *, int)>;
  using CommandHandler = std::function<uint8_t(TestEnd *, STPMessage *, STPMessage *, int, int)>;

  explicit TestEnd(const Tables &t, int localDefault = 2, int remoteDefault = 1)
      : localDefault_(localDefault), remoteDefault_(remoteDefault) {
    setProtocol(t.group, t.role, "1", 0, t.recv, t.recvCount, t.send, t.sendCount, t.fields, t.fieldCount);
  }

  int defaultLocalRN() override { return localDefault_; }
  int defaultRemoteRN() override { return remoteDefault_; }
  void connectionDown() override { ++downCalls; }
  void enterHandler() override { ++handlerCalls; }
  void handleAsciiMessage(STPMessage *m, STPMessage *reply, int id) override {
    if (onText)
      onText(this, m, reply, id);
    else
      STPSpecClass::handleAsciiMessage(m, reply, id);
  }
  void handleBinaryMessage(STPMessage *m, STPMessage *reply, int id) override {
    if (onBinary)
      onBinary(this, m, reply, id);
    else
      STPSpecClass::handleBinaryMessage(m, reply, id);
  }
  uint8_t handleCommandMessage(STPMessage *m, STPMessage *reply, int id, int action) override {
    return onCommand ? onCommand(this, m, reply, id, action) : STPSpecClass::handleCommandMessage(m, reply, id, action);
  }

  // A call (or a one-way message) of send row `name` with a text body: the
  // message name, then what `write` adds. With a reply, `read` decodes it.
  // The status says how it went.
  bool call(const char *name, const std::function<void(STPMessage *)> &write,
            const std::function<void(STPMessage *)> &read, STPStatus *status, RetryHandler *rt = nullptr,
            uint32_t headerFlags = STP_HDR_REPLY_EXPECTED | STP_HDR_STRICT_WAIT, int type = STP_MSG_TEXT) {
    int k = stpFindRowByName(getSendTable(), getSendCount(), name);
    const STPMessageEntry *row = &getSendTable()[k];
    bool replyExpected = (headerFlags & STP_HDR_REPLY_EXPECTED) != 0;
    addRef();
    bool ok = false;
    {
      STP_RetryCondition condition(this);
      if (send(row, replyExpected, &rt, &condition, status)) {
        OSKEL_ScopeBegin(&OSKEL_StackScope, getSendScopeName(k));
        if (getSendLog() && !(row->flags & STP_ROW_NO_TRACE)) {
          getSendLog()->append("\n");
          getSendLog()->logEnd(this, 1);
        }
        STPMessage *m = getTransport()->newMessage(getLocalRN(), getRemoteRN(), type, row->id, headerFlags);
        m->putAsciiWord(name);
        if (write) write(m);
        int32_t seq = getTransport()->sendMessage(m, rt, status);
        delete m;
        if (sendDone(row, replyExpected, rt, &condition, seq)) {
          ok = true;
          if (replyExpected) {
            raiseNesting();
            STPMessage *reply = getTransport()->awaitResponse(seq, rt, &condition, status);
            lowerNesting();
            ok = reply != nullptr;
            if (reply) {
              traceMessageEvent(0);
              if (read) read(reply);
              delete reply;
            }
          }
        }
        OSKEL_ScopeEnd(&OSKEL_StackScope);
      }
    }
    release();
    return ok;
  }

  TextHandler onText;
  TextHandler onBinary;
  CommandHandler onCommand;
  int downCalls = 0;
  int handlerCalls = 0;

 private:
  int localDefault_;
  int remoteDefault_;
};

// Two transports joined as a loaded service and its host join: each calls
// the other's notify after sending, so a call and its reply run inside it.
inline void joinWithNotify(STPTransport *host, STPTransport *service) {
  int32_t *s, *l, *c;
  char **st;
  STPNotifyFn fn;
  int32_t id;
  STPTransport::getDirectBuffers(host, &s, &l, &c, &st);
  STPTransport::getDirectNotify(host, &fn, &id);
  STPTransport::bindDirect(service, false, s, l, c, st, fn, id);
  STPTransport::getDirectBuffers(service, &s, &l, &c, &st);
  STPTransport::getDirectNotify(service, &fn, &id);
  STPTransport::bindDirect(host, true, s, l, c, st, fn, id);
}

}  // namespace h7ftest
