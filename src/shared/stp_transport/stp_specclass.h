// STPSpecClass: the reference-counted base of every protocol end. A derived
// end names its protocol and tables (setProtocol, from its constructor) and
// implements the handlers of the body forms it receives; the base attaches it
// to a transport under a pair of routing numbers, decides when a received
// message may be handled, calls the handler and sends the reply, negotiates
// the message sets with the peer, and brackets the sends of generated senders
// with their checks, traces and retry handler.
//
// A generated sender of row k, for a call:
//   addRef(); STP_RetryCondition c(this);
//   if (send(&sendTable[k], true, &rh, &c, status)) {
//     OSKEL_ScopeBegin(&OSKEL_StackScope, getSendScopeName(k));
//     ... finish the SEND record, build newMessage(localRN, remoteRN, type,
//     row id, flags), write the body, seq = sendMessage(...), delete it ...
//     if (sendDone(&sendTable[k], true, rh, &c, seq)) { nesting + 1,
//       awaitResponse(seq, rh, &c, status), nesting - 1, decode ... }
//     OSKEL_ScopeEnd(&OSKEL_StackScope);
//   }
//   release();   (c is destroyed on the way out)
//
// Ownership: created with new, deleted by the last release. Owns its retry
// handler, default log, send-table copy, names and tag map; borrows the logs
// set with setLog and the tables handed to setProtocol (static data).
#pragma once

#include <cstdint>

#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_msgtable.h"
#include "shared/stp_transport/stp_transport.h"

class RetryCondition;
class RetryHandler;
class STPSpecClass;

// The registration of one end on its transport: the four keys (remote RN,
// local RN, type) of types 12 to 15.
class STPSpecClass_HandleMessages final : public ResponseListener {
 public:
  explicit STPSpecClass_HandleMessages(STPSpecClass *end);
  ~STPSpecClass_HandleMessages();  // unregisters from the end's transport
  bool handleMessage(STPMessage *message, bool exclusive) override;
  const char *getName() override;
  const char *getMessageName(STPMessage *message) override;

 private:
  STPSpecClass *_end;  // the end it delivers to
};

class STPSpecClass {
 public:
  STPSpecClass();
  STPSpecClass(const STPSpecClass &) = delete;
  STPSpecClass &operator=(const STPSpecClass &) = delete;

  // ---- Virtual operations, in slot order -------------------------------------
  virtual ~STPSpecClass();
  virtual void setRetryHandler(RetryHandler *rt);  // owned from now on
  virtual RetryHandler *getRetryHandler();
  virtual void connectionDown();  // once, from markDown
  virtual int defaultLocalRN() = 0;
  virtual int defaultRemoteRN() = 0;
  virtual void enterHandler();
  virtual void leaveHandler();
  // The handlers read the request and write reply fields (reply NULL when
  // none was asked for); they neither send nor free the reply.
  virtual void handleAsciiMessage(STPMessage *message, STPMessage *reply, int id);
  virtual void handleBinaryMessage(STPMessage *message, STPMessage *reply, int id);
  virtual uint8_t handleCommandMessage(STPMessage *message, STPMessage *reply, int id, int action);

  // ---- Life and attachment ------------------------------------------------------
  // A routing number of 0 takes the end's default.
  void setTransport(STPTransport *transport, int localRN, int remoteRN, uint32_t traceId);
  void setDefaultRetryHandler(RetryHandler *rt);  // deleted instead when the user set one
  STPTransport *getTransport() const { return _transport; }
  int getLocalRN() const { return _localRN; }
  int getRemoteRN() const { return _remoteRN; }
  uint32_t getNestingDepth() const { return _nesting; }
  const char *getGroupName() const { return _groupName; }
  const char *getDisplayName() const { return _displayName; }
  bool isNegotiated() const { return _negotiated; }
  int32_t getNumRefs() const { return _refCount; }
  void addRef();
  void release();

  void setLog(STPLog *log);  // NULL: the end's own default log
  void setSendLog(STPLog *log) { _sendLog = log; }
  void setRecvLog(STPLog *log) { _recvLog = log; }
  void setLogGrowable(bool on);
  STPLog *getSendLog() const { return _sendLog; }
  STPLog *getRecvLog() const { return _recvLog; }

  void markDown();  // both directions; connectionDown once
  void markSendDown() { _sendUp = false; }
  void markRecvDown() { _recvUp = false; }
  bool isDown() const { return !_sendUp && !_recvUp; }
  bool isSendDown() const { return !_sendUp; }
  bool isRecvDown() const { return !_recvUp; }

  // ---- Sending (generated senders) ---------------------------------------------
  // Whether the row may be sent now; else the status says why (codes 3, 3,
  // 1, 5, 8). On success *pRt holds the handler to use and, for a call, the
  // condition is installed on it and the nesting is raised.
  bool send(const STPMessageEntry *row, bool replyExpected, RetryHandler **pRt, RetryCondition *condition,
            STPStatus *status);
  // Closes what send opened; false when seq is 0 (the write failed).
  bool sendDone(const STPMessageEntry *row, bool replyExpected, RetryHandler *rt, RetryCondition *condition,
                int32_t seq);
  void raiseNesting() { ++_nesting; }
  void lowerNesting() { --_nesting; }
  // Kind 0: receive marker, 1: send marker (the trace id as the value).
  void traceMessageEvent(int kind);
  void takeForegroundWindow();
  void allowSetForegroundWindow();
  static int32_t foregroundRequests();  // times a foreground row asked (no window system here)

  // ---- Delivery ------------------------------------------------------------------
  // true when handled; false when it must wait (the transport keeps it).
  bool deliver(STPMessage *message, int type, int id);

  // ---- Tables --------------------------------------------------------------------
  const char *getRecvMessageName(int id) const;
  int findRecvMessageId(const char *text, int length) const;
  int getRecvMessageId(const char *name) const;
  const STPMessageEntry *findSendEntry(const char *name) const;
  const STPMessageEntry *findSendEntryToken(const char *text, int length) const;
  int getRecvMessageCount() const { return _recvCount; }
  const STPMessageEntry *getRecvTable() const { return _recvTable; }
  const STPMessageEntry *getSendTable() const { return _sendTable; }
  int getSendCount() const { return _sendCount; }
  const STPMessageEntry *getExtraPeerMessages() const { return _extraPeer; }
  int getExtraPeerCount() const { return _extraPeerCount; }
  const char *getRecvScopeName(int row) const;
  const char *getSendScopeName(int row) const;
  const int32_t *getTagMap() const { return _tagMap; }
  int getFieldNameCount() const { return _fieldNameCount; }
  // The peer's tag id of own field i (-1 when the peer lacks it).
  int32_t peerTag(int i) const { return i >= 0 && i < _fieldNameCount ? _tagMap[i] : -1; }

  // ---- Negotiation and control messages ---------------------------------------------
  void sendNegotiate(bool synchronous, STPStatus *status);
  void receiveNegotiate(STPMessage *message);
  void awaitTags(RetryHandler *rt, STPStatus *status);
  void negotiate(RetryHandler *rt, STPStatus *status);
  void noNegotiation(RetryHandler *rt);
  void assumeSameInterface();
  // The peer is gone and another may take its place on a new transport:
  // nothing of the old peer's announcement is used until the next one.
  void forgetPeer();
  void requestInterface(RetryHandler *rt, STPStatus *status);
  void receiveInterfaceRequest(STPMessage *message, STPMessage *reply);
  void synchronize(RetryHandler *rt, STPStatus *status);
  void receiveSync();
  const char *getPeerName() const { return _peerName; }
  const char *getPeerVersionStamp() const { return _peerVersionStamp; }
  uint32_t getPeerFlags() const { return _peerFlags; }
  bool isInterfaceReceived() const { return _interfaceReceived; }
  bool isSyncPending() const { return _syncPending; }
  int32_t getDelayedCount() const { return _delayedCount; }
  uint32_t getTraceId() const { return _traceId; }

 protected:
  // For the constructor of a derived end. The receive table and field names
  // are static data shared by all instances; the send table is copied.
  // Tables are sorted by name; generated ids are the row indices.
  void setProtocol(const char *groupName, const char *role, const char *versionStamp, uint32_t flags,
                   const STPMessageEntry *recvTable, int32_t recvCount, const STPMessageEntry *sendTable,
                   int32_t sendCount, const char *const *fieldNames, int32_t fieldNameCount);

 private:
  friend class STPSpecClass_HandleMessages;
  bool deliverMessage(STPMessage *message, int type, int id, bool mayDefer);
  void rebuildNames();
  void note(const char *format, const char *name, const STPMessage *message);
  void clearExtraPeer();
  bool waitFor(const bool *flag, RetryHandler *rt, STPStatus *status);
  void mergePeerTags(STPMessage *message);
  void mergePeerMessages(STPMessage *message);
  void mergeInterface(STPMessage *reply);

  char *_displayName;                   // "STP__group [local,remote]" once attached
  bool _negotiated;                     // the peer's message set is known
  bool _interfaceReceived;              // the peer's schemas were fetched
  bool _syncPending;                    // a CTL_MID_SYNC arrived, not yet consumed
  STPTransport *_transport;             // counted reference, or NULL
  int _localRN;                         // this end's routing number on the transport
  int _remoteRN;                        // the peer's
  STPLog *_sendLog;                     // SEND records; borrowed (or the default)
  STPLog *_recvLog;                     // RECV records; borrowed (or the default)
  uint32_t _nesting;                    // deliveries and waits in progress on this end
  int32_t _refCount;                    // starts at 1
  bool _destroyed;                      // the count reached 0
  bool _retryHandlerSetByUser;          // setRetryHandler was called
  RetryHandler *_retryHandler;          // owned
  STPLog *_defaultLog;                  // owned
  uint32_t _traceId;                    // value of the send and receive markers
  const char *_groupName;               // "FlashDriver", "ServiceRouter"; NULL until set
  int32_t _fieldNameCount;              // binary-body field names
  const char *const *_fieldNames;       // static, sorted
  const char *_role;                    // "server", "plugin"; "" until set
  const char *_versionStamp;            // "1"; "" until set
  uint32_t _flags;                      // announced in negotiation
  int32_t _recvCount;                   // receive rows
  const STPMessageEntry *_recvTable;    // static, shared
  char **_recvScopeNames;               // "group[l,r]::msg_name" per receive row
  char *_peerName;                      // from the peer's negotiation
  char *_peerVersionStamp;              // from the peer's negotiation
  uint32_t _peerFlags;                  // bit 0: rows with id -1 may still be sent
  int32_t *_tagMap;                     // own field index -> peer's index, -1 unknown
  int32_t _sendCount;                   // send rows
  STPMessageEntry *_sendTable;          // owned copy; ids and flags from negotiation
  char **_sendScopeNames;               // "group[l,r]::send_name" per send row
  char **_sendSchemaCopies;             // per send row: the peer's schema when fetched, owned
  int32_t _extraPeerCount;              // peer rows the send table lacks
  STPMessageEntry *_extraPeer;          // owned, with owned names and schemas
  bool _sendUp;                         // send direction of the virtual connection
  bool _recvUp;                         // receive direction
  int32_t _delayedCount;                // deferred deliveries still pending
  STPSpecClass_HandleMessages *_listener;  // owned registration on the transport
};
