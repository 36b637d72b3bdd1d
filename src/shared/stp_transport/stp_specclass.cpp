// STPSpecClass: attachment, references, directions, the send check and
// delivery of received messages.
#include "shared/stp_transport/stp_specclass.h"

#include <cstring>

#include "shared/gen_format.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/oskel.h"
#include "shared/stp_transport/stp_callcontext.h"
#include "shared/stp_transport/stp_retryhandler.h"

// Turns the condition into 1 or 0 and hands ASSERT the text and source position; the text is
// written out by hand at each use and must be kept in step with the condition.
#define STP_CHECK(expr, text) ASSERT((expr) ? 1 : 0, text, H7F_UNIT_PREFIX __FILE_NAME__, __LINE__, 0)

namespace {
int32_t gForegroundRequests = 0;

// The slots start out null, so rebuildNames can free each one before filling it, even the first
// time. A count of zero gives a null array, which freeScopeNames accepts.
char **newScopeNames(int32_t count) {
  return count > 0 ? static_cast<char **>(gen_calloc_hook(static_cast<uint64_t>(count), sizeof(char *)))
                   : nullptr;
}

void freeScopeNames(char **names, int32_t count) {
  if (!names) return;
  for (int32_t i = 0; i < count; ++i) gen_free_hook(names[i]);
  gen_free_hook(names);
}
}  // namespace

// ---- STPSpecClass_HandleMessages ------------------------------------------------

STPSpecClass_HandleMessages::STPSpecClass_HandleMessages(STPSpecClass *end) : _end(end) {
  STPTransport *t = end->getTransport();
  // The pair is given as remote then local, the reverse of the order used for outgoing messages
  // such as the reply built in deliverMessage.
  for (int32_t type : {STP_MSG_CONTROL, STP_MSG_COMMAND, STP_MSG_TEXT, STP_MSG_BINARY})
    t->addResponseListener(end->getRemoteRN(), end->getLocalRN(), this, type);
}

STPSpecClass_HandleMessages::~STPSpecClass_HandleMessages() {
  // The transport is looked up through the end, so the listener must be deleted while the end
  // still points to the transport it registered with. The destructor and setTransport of
  // STPSpecClass both keep this order.
  if (STPTransport *t = _end->getTransport()) t->removeResponseListener(this);
}

bool STPSpecClass_HandleMessages::handleMessage(STPMessage *message, bool exclusive) {
  // A message the transport cannot hold for this listener alone (it has
  // other listeners, or a caller awaits it) is handled now, never dropped.
  return _end->deliverMessage(message, message->type, message->id, exclusive);
}

const char *STPSpecClass_HandleMessages::getName() { return _end->getGroupName(); }

const char *STPSpecClass_HandleMessages::getMessageName(STPMessage *message) {
  if (message->type != STP_MSG_TEXT && message->type != STP_MSG_BINARY) return nullptr;
  return _end->getRecvMessageName(message->id);
}

// ---- Life and attachment ----------------------------------------------------------

STPSpecClass::STPSpecClass()
    : _displayName(gen_asprintf("Uninitialized STPSpecClass: 0x%I64x", reinterpret_cast<uint64_t>(this))),
      _negotiated(false),
      _interfaceReceived(false),
      _syncPending(false),
      _transport(nullptr),
      _localRN(0),
      _remoteRN(0),
      _sendLog(nullptr),
      _recvLog(nullptr),
      _nesting(0),
      _refCount(1),
      _destroyed(false),
      _retryHandlerSetByUser(false),
      _retryHandler(nullptr),
      _defaultLog(new STPLog()),
      _traceId(0),
      _groupName(nullptr),
      _fieldNameCount(0),
      _fieldNames(nullptr),
      _role(""),
      _versionStamp(""),
      _flags(0),
      _recvCount(0),
      _recvTable(nullptr),
      _recvScopeNames(nullptr),
      _peerName(nullptr),
      _peerVersionStamp(nullptr),
      _peerFlags(0),
      _tagMap(nullptr),
      _sendCount(0),
      _sendTable(nullptr),
      _sendScopeNames(nullptr),
      _sendSchemaCopies(nullptr),
      _extraPeerCount(0),
      _extraPeer(nullptr),
      _sendUp(true),
      _recvUp(true),
      _delayedCount(0),
      _listener(nullptr) {
  _sendLog = _recvLog = _defaultLog;
  // Installed as a default, not through setRetryHandler, so that the user flag stays false and
  // setTransport can replace it with one bound to the transport.
  setDefaultRetryHandler(new STPRetryHandler());
}

STPSpecClass::~STPSpecClass() {
  // The count starts at 1 and release sets it to 0 before deleting, so an end must be given up
  // through release; deleting one directly trips this check.
  STP_CHECK(_refCount == 0, "refCount == 0");
  delete _retryHandler;
  if (_transport) {
    delete _listener;
    _listener = nullptr;
    _transport->release();
    _transport = nullptr;
  }
  gen_free_hook(_peerName);
  gen_free_hook(_peerVersionStamp);
  gen_free_hook(_tagMap);
  gen_free_hook(_sendTable);
  clearExtraPeer();
  delete _defaultLog;
  gen_free_hook(_displayName);
  freeScopeNames(_recvScopeNames, _recvCount);
  freeScopeNames(_sendScopeNames, _sendCount);
  freeScopeNames(_sendSchemaCopies, _sendCount);
}

void STPSpecClass::setProtocol(const char *groupName, const char *role, const char *versionStamp, uint32_t flags,
                               const STPMessageEntry *recvTable, int32_t recvCount,
                               const STPMessageEntry *sendTable, int32_t sendCount,
                               const char *const *fieldNames, int32_t fieldNameCount) {
  // The old arrays are freed first, while the counts still describe their lengths.
  freeScopeNames(_recvScopeNames, _recvCount);
  freeScopeNames(_sendScopeNames, _sendCount);
  freeScopeNames(_sendSchemaCopies, _sendCount);
  gen_free_hook(_sendTable);
  gen_free_hook(_tagMap);
  _groupName = groupName;
  _role = role ? role : "";
  _versionStamp = versionStamp ? versionStamp : "";
  _flags = flags;
  // The receive rows, the field names and the group name are kept as the caller's pointers and
  // must outlive this end or the next setProtocol. The send rows are duplicated into a table this
  // object owns and frees.
  _recvTable = recvTable;
  _recvCount = recvTable && recvCount > 0 ? recvCount : 0;
  _sendCount = sendTable && sendCount > 0 ? sendCount : 0;
  _sendTable = static_cast<STPMessageEntry *>(gen_memdup(sendTable, sizeof(STPMessageEntry) * _sendCount));
  _fieldNames = fieldNames;
  _fieldNameCount = fieldNames && fieldNameCount > 0 ? fieldNameCount : 0;
  _tagMap = _fieldNameCount
                ? static_cast<int32_t *>(gen_calloc_hook(static_cast<uint64_t>(_fieldNameCount), sizeof(int32_t)))
                : nullptr;
  for (int32_t i = 0; i < _fieldNameCount; ++i) _tagMap[i] = -1;
  _recvScopeNames = newScopeNames(_recvCount);
  _sendScopeNames = newScopeNames(_sendCount);
  _sendSchemaCopies = newScopeNames(_sendCount);
  rebuildNames();
}

// Runs after either the protocol or the attachment changes, since the names depend on both. With
// group "G", ends 3 and 7 and a row "Ping", the receive name is "G[3,7]::msg_Ping"; while detached
// it is "G[?,?]::msg_Ping". Old strings are freed, so pointers from getRecvScopeName and
// getSendScopeName do not survive a rebuild.
void STPSpecClass::rebuildNames() {
  const char *group = _groupName ? _groupName : "UnknownGroupName";
  auto fill = [&](char **names, const STPMessageEntry *rows, int32_t count, const char *kind) {
    for (int32_t i = 0; i < count; ++i) {
      gen_free_hook(names[i]);
      names[i] = _transport ? gen_asprintf("%s[%d,%d]::%s%s", group, _localRN, _remoteRN, kind, rows[i].name)
                            : gen_asprintf("%s[?,?]::%s%s", group, kind, rows[i].name);
    }
  };
  fill(_recvScopeNames, _recvTable, _recvCount, "msg_");
  fill(_sendScopeNames, _sendTable, _sendCount, "send_");
}

void STPSpecClass::setTransport(STPTransport *transport, int localRN, int remoteRN, uint32_t traceId) {
  // The new reference is taken before the old one is dropped, so attaching the same transport
  // again cannot destroy it in between.
  if (transport) transport->addRef();
  if (_transport) {
    delete _listener;
    _listener = nullptr;
    _transport->release();
  }
  _transport = transport;
  // Zero stands for "use the default" for either end and cannot be chosen as an explicit number.
  _localRN = localRN ? localRN : defaultLocalRN();
  _remoteRN = remoteRN ? remoteRN : defaultRemoteRN();
  _traceId = traceId;
  // Created only now because its constructor reads the transport and both end numbers from this
  // object.
  if (transport) _listener = new STPSpecClass_HandleMessages(this);
  gen_free_hook(_displayName);
  _displayName = gen_asprintf("STP__%s [%d,%d]", _groupName ? _groupName : "UnknownGroupName", _localRN, _remoteRN);
  rebuildNames();
  setDefaultRetryHandler(new STPRetryHandler(transport));
}

// Takes ownership of the handler. From then on the defaults offered by setTransport are discarded,
// so a user's handler stays in place across a change of transport.
void STPSpecClass::setRetryHandler(RetryHandler *rt) {
  STP_CHECK(rt != nullptr, "rt != NULL");
  delete _retryHandler;
  _retryHandler = rt;
  _retryHandlerSetByUser = true;
}

RetryHandler *STPSpecClass::getRetryHandler() { return _retryHandler; }

// Owns the argument in every case: it is either installed or deleted here, and the caller must not
// use it after the call unless it knows which happened.
void STPSpecClass::setDefaultRetryHandler(RetryHandler *rt) {
  STP_CHECK(rt != nullptr, "rt != NULL");
  if (_retryHandlerSetByUser) {
    delete rt;
    return;
  }
  delete _retryHandler;
  _retryHandler = rt;
}

// Once destruction has begun, references are no longer counted, so a paired addRef and release
// made while the destructor runs cannot delete the object a second time.
void STPSpecClass::addRef() {
  if (!_destroyed) ++_refCount;
}

void STPSpecClass::release() {
  if (_destroyed) return;
  if (--_refCount <= 0) {
    _destroyed = true;
    _refCount = 0;
    delete this;
  }
}

// A null log restores the built-in one. A log passed in is not owned: the destructor deletes only
// the default, so the caller must keep its own alive while it is set.
void STPSpecClass::setLog(STPLog *log) { _sendLog = _recvLog = log ? log : _defaultLog; }

void STPSpecClass::setLogGrowable(bool on) {
  if (_sendLog) _sendLog->setGrowable(on);
  if (_recvLog) _recvLog->setGrowable(on);
}

void STPSpecClass::connectionDown() {}
void STPSpecClass::enterHandler() {}
void STPSpecClass::leaveHandler() {}

void STPSpecClass::handleAsciiMessage(STPMessage *, STPMessage *, int) { gen_warning("unexpected stp ascii message"); }

void STPSpecClass::handleBinaryMessage(STPMessage *, STPMessage *, int) { gen_warning("unexpected stp binary message"); }

// The 0 returned here still travels back to a waiting caller, as the "__ret" value that
// deliverMessage puts into the reply.
uint8_t STPSpecClass::handleCommandMessage(STPMessage *, STPMessage *, int, int) {
  gen_warning("unexpected stp command message");
  return 0;
}

// The flags drop before connectionDown runs, so a nested call returns at once and a send attempted
// from inside the hook is refused.
void STPSpecClass::markDown() {
  if (!_sendUp && !_recvUp) return;
  _sendUp = _recvUp = false;
  connectionDown();
}

// ---- Sending ---------------------------------------------------------------------

bool STPSpecClass::send(const STPMessageEntry *row, bool replyExpected, RetryHandler **pRt,
                        RetryCondition *condition, STPStatus *status) {
  // The checks run from the most basic to the most specific and only the first failure is
  // reported: a detached end gives code 3, whatever else is wrong. The order also ensures that the
  // transport is not touched while it is null.
  int32_t code = 0;
  const char *failure = nullptr;
  if (!_transport) {
    code = 3, failure = "Attempted send on NULL transport.";
  } else if (!_negotiated) {
    // A row marked as a call needs the receiving direction too, while other rows need only the
    // sending one.
    code = 3, failure = "Attempted send before negotiation is complete.";
  } else if (!_sendUp || ((row->flags & STP_ROW_CALL) && !_recvUp)) {
    code = 1, failure = "[send]: virtual connection is down";
  } else if (_transport->isDisconnected()) {
    // A row with id -1 has no number to send; the receiving side finds such a message by the name
    // that begins its body, so it goes out only when bit 0 of the peer's flags is set.
    code = 5, failure = "[send]: physical connection is down";
  } else if (row->id == -1 && !(_peerFlags & 1)) {
    code = 8, failure = "[send]: sending a message the other side does not support";
  }
  bool trace = _sendLog && !(row->flags & STP_ROW_NO_TRACE);
  if (failure) {
    // Nothing has been raised or installed yet at this point, so a send that returns false must
    // not be followed by sendDone.
    if (status) status->set(code, failure);
    if (trace) {
      _sendLog->logStart(this, 1);
      _sendLog->printf("SEND FAILED: %s (%s)\n", row->name, failure);
      _sendLog->logEnd(this, 1);
    }
    return false;
  }
  // On this path logEnd is not called, so the record is still open when send returns true.
  if (trace) {
    _sendLog->logStart(this, 1);
    _sendLog->append("SEND: ");
    _sendLog->append(row->name);
    _sendLog->append(": ");
  }
  traceMessageEvent(1);
  // A null pRt means no retry handler is wanted. A null *pRt is filled with this end's handler,
  // and the caller gets it back to pass on to sendDone.
  if (pRt && !*pRt) {
    *pRt = getRetryHandler();
    STP_CHECK(*pRt != nullptr, "*pRt != NULL");
  }
  if (replyExpected && condition) {
    STP_CHECK(pRt != nullptr && *pRt != nullptr, "(pRt != NULL) && (*pRt != NULL)");
    (*pRt)->installCondition(condition);
  }
  if (replyExpected) ++_nesting;
  return true;
}

// Must follow every send that returned true, with the same replyExpected and condition and the
// handler left in *pRt; otherwise the nesting count stays raised and the condition stays
// installed.
bool STPSpecClass::sendDone(const STPMessageEntry *row, bool replyExpected, RetryHandler *rt,
                            RetryCondition *condition, int32_t seq) {
  // Zero can stand for failure because the transport skips it when numbering: after 0xFFFFFFFF the
  // next sequence is 1.
  if (seq == 0 && _sendLog && !(row->flags & STP_ROW_NO_TRACE)) {
    _sendLog->logStart(this, 1);
    _sendLog->printf("\tFAILED TO SEND: %s, transport indicates error", row->name);
    _sendLog->logEnd(this, 1);
  }
  if (replyExpected) {
    --_nesting;
    if (condition && rt) rt->uninstallCondition(condition);
  }
  return seq != 0;
}

// The marker's flag is the opposite of kind: receiving passes kind 0 and logs 1, sending passes
// kind 1 and logs 0.
void STPSpecClass::traceMessageEvent(int kind) { OSKEL_LogMarker(_traceId, kind == 0 ? 1 : 0); }

// There is no window system to bring forward: the request is only counted.
void STPSpecClass::takeForegroundWindow() {
  allowSetForegroundWindow();
  ++gForegroundRequests;
}

void STPSpecClass::allowSetForegroundWindow() {}

int32_t STPSpecClass::foregroundRequests() { return gForegroundRequests; }

// ---- Tables -------------------------------------------------------------------------

const char *STPSpecClass::getRecvMessageName(int id) const {
  // An unknown id gives an empty string, not null, so the result can always be printed.
  return id >= 0 && id < _recvCount ? _recvTable[id].name : "";
}

int STPSpecClass::findRecvMessageId(const char *text, int length) const {
  // Returns the id stored in the row, not the row's position. deliverMessage uses that id as an
  // index into the same table, so each receive row's id must equal its position.
  int32_t row = stpFindRow(_recvTable, _recvCount, text, length);
  return row < 0 ? -1 : _recvTable[row].id;
}

int STPSpecClass::getRecvMessageId(const char *name) const {
  int32_t row = stpFindRowByName(_recvTable, _recvCount, name);
  return row < 0 ? -1 : _recvTable[row].id;
}

const STPMessageEntry *STPSpecClass::findSendEntryToken(const char *text, int length) const {
  // This end's own rows win over the extra peer rows when a name is in both. The pointer returned
  // is into a table that setProtocol or clearing the extra rows can free.
  int32_t row = stpFindRow(_sendTable, _sendCount, text, length);
  if (row >= 0) return &_sendTable[row];
  row = stpFindRow(_extraPeer, _extraPeerCount, text, length);
  return row >= 0 ? &_extraPeer[row] : nullptr;
}

const STPMessageEntry *STPSpecClass::findSendEntry(const char *name) const {
  if (!name || !*name) return nullptr;
  return findSendEntryToken(name, static_cast<int>(std::strlen(name)));
}

const char *STPSpecClass::getRecvScopeName(int row) const {
  return row >= 0 && row < _recvCount ? _recvScopeNames[row] : nullptr;
}

const char *STPSpecClass::getSendScopeName(int row) const {
  return row >= 0 && row < _sendCount ? _sendScopeNames[row] : nullptr;
}

// ---- Delivery ---------------------------------------------------------------------------

void STPSpecClass::note(const char *format, const char *name, const STPMessage *message) {
  // The format must take a string and two integers, in this order: name, sequence, originator.
  OSKEL_LogStringF(_displayName, format, name, message->seq, message->originator);
}

bool STPSpecClass::deliver(STPMessage *message, int type, int id) { return deliverMessage(message, type, id, true); }

// Returns false only when the message was not handled and has to be offered again; the message is
// never deleted here. True covers unknown ids and types as well, so the caller does not retry
// those.
bool STPSpecClass::deliverMessage(STPMessage *message, int type, int id, bool mayDefer) {
  // A handler may drop the last outside reference, so this one keeps the object alive until the
  // end of the call; both exits give it back.
  addRef();
  // A command body begins with its name: pass it, so that "__action" is
  // found however the id was given (with id -1 the name is looked up too).
  if (type == STP_MSG_COMMAND || (type == STP_MSG_TEXT && id == -1)) {
    int length = 0;
    const char *word = message->peekAsciiWord(&length);
    if (id == -1) {
      id = findRecvMessageId(word, length);
      // Stored in the message so that a deferred one comes back with its number already known. If
      // the name is not found the id stays -1, no row applies, and the handler receives -1.
      message->id = id;
    }
  }
  const STPMessageEntry *row = nullptr;
  if (type == STP_MSG_CONTROL) {
    // Control ids up to 8 may be delivered at any time and higher ones are non-reentrant: 8 gets
    // the first flag, 9 the second. The flags must be in place before canDeliver is asked, since
    // it is given only the message.
    message->flags |= id <= 8 ? STP_HDR_ANY_TIME : STP_HDR_NON_REENTRANT;
  } else if (id >= 0 && id < _recvCount) {
    row = &_recvTable[id];
    // The row bits are copied unchanged into the message flags, so these two must have the same
    // values as their header counterparts.
    message->flags |= row->flags & (STP_ROW_NON_REENTRANT | STP_ROW_ANY_TIME);
  }
  const char *name = row ? row->name : "N/A";
  // Kept in a local because a handler may attach this end elsewhere; the reply must still leave
  // through the transport that was in use when delivery began.
  STPTransport *transport = _transport;
  if (mayDefer && (!transport || !transport->canDeliver(message))) {
    // The mark ensures a message offered several times is counted once. Two deferred messages
    // raise the count to 2 but take a single extra reference, given back when the count returns to
    // 0.
    if (transport && !message->delayed) {
      note("Note: Delaying delivery of %s (%d,%d)", name, message);
      message->delayed = true;
      // The end stays alive until its last deferred message is delivered.
      if (++_delayedCount == 1) addRef();
    }
    release();
    return false;
  }
  if (!_recvUp) note("Note: Delivering when receiving is down: %s (%d,%d)", name, message);
  if (transport) transport->addRef();
  // The context must be pushed before the reply is built, because newReply copies originator and
  // depth from the current one. Messages sent by the handler also continue this call chain.
  incrementMessageDepth();
  pushCallContext(message->originator, message->depth, message->flags);
  // Stays null when the sender expects no answer or there is no transport, so handlers must accept
  // a null reply. Otherwise it carries the request's sequence, by which the sender's awaitResponse
  // picks it out.
  STPMessage *reply = nullptr;
  if (transport && (message->flags & STP_HDR_REPLY_EXPECTED))
    reply = transport->newReply(_localRN, _remoteRN, message->seq, 0);
  if (row && (row->flags & STP_ROW_FOREGROUND)) takeForegroundWindow();
  ++_nesting;
  switch (type) {
    case STP_MSG_CONTROL:
      if (id == CTL_MID_NEGOTIATE) {
        traceMessageEvent(0);
        receiveNegotiate(message);
      } else if (id == CTL_MID_INTERFACE) {
        traceMessageEvent(0);
        receiveInterfaceRequest(message, reply);
      } else if (id == CTL_MID_SYNC) {
        traceMessageEvent(0);
        receiveSync();
      }
      break;
    case STP_MSG_COMMAND: {
      int action = message->getAsciiInt("__action");
      enterHandler();
      uint8_t result = handleCommandMessage(message, reply, id, action);
      leaveHandler();
      // Added after the handler has run, so it follows whatever the handler itself wrote into the
      // reply.
      if (reply) reply->putAsciiInt("__ret", result);
      break;
    }
    case STP_MSG_TEXT:
      enterHandler();
      traceMessageEvent(0);
      handleAsciiMessage(message, reply, id);
      leaveHandler();
      break;
    case STP_MSG_BINARY:
      enterHandler();
      traceMessageEvent(0);
      handleBinaryMessage(message, reply, id);
      leaveHandler();
      break;
    default:
      gen_warning("Unknown STP message type received");
      break;
  }
  --_nesting;
  if (reply) {
    // Tested after the handler, which may have marked the end down; the reply is then dropped
    // unsent but still deleted.
    if (_sendUp) {
      traceMessageEvent(1);
      // At most two writes are tried, without waiting, so a slow peer cannot hold up delivery.
      // What the socket does not take stays queued for later writes.
      transport->sendMessageNoWait(reply, 2, nullptr);
    }
    delete reply;
  }
  popCallContext();
  decrementMessageDepth();
  if (transport) transport->release();
  // The mark on the message tells a delivery that was put off earlier from a fresh one, so only
  // the former lowers the count.
  if (_delayedCount > 0 && message->delayed) {
    note("Note: Delivered delayed message %s (%d,%d)", name, message);
    message->delayed = false;
    if (--_delayedCount == 0) {
      // Two references remain when nobody else holds the end: the one taken on entry and the one
      // for deferred messages. The release below then leaves 1 and the final one destroys the
      // object, so the text is logged while the name still exists.
      OSKEL_LogString(_displayName, _refCount <= 2
                                        ? "Note: Destroying STPSpecClass after delivering last delayed message on connection"
                                        : "Note: Finished delivering all delayed messages on connection");
      release();
    }
  }
  // This may delete the object, so no member may be used after it.
  release();
  return true;
}
