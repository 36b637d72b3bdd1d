// Negotiation and control messages: CTL_MID_NEGOTIATE (each end announces the
// messages it receives and the field names it knows), CTL_MID_INTERFACE (the
// schemas of the peer's messages) and CTL_MID_SYNC (a barrier). The merges
// walk both sorted tables forward and never move back.
#include <cstring>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/stp_transport/stp_specclass.h"

namespace {

// Byte order of a counted word against a name, as strcmp orders names.
int compareWord(const char *word, int length, const char *name) {
  // Only the shared length is compared; on a tie the shorter one sorts first, as with strcmp: the
  // word "ab" against the name "abc" gives -1. The word is counted because it lies inside a
  // message body and need not end in a NUL.
  size_t n = std::strlen(name), m = static_cast<size_t>(length);
  int c = std::memcmp(word, name, m < n ? m : n);
  if (c != 0) return c;
  return m < n ? -1 : m > n ? 1 : 0;
}

// A row that stands alone, so that synchronize() has an entry to hand to send() and sendDone().
// Its id is the control message number, not a row index.
const STPMessageEntry kSyncRow = {"__synchronize", "", CTL_MID_SYNC, STP_ROW_ONE_WAY | STP_ROW_NO_TRACE};

}  // namespace

// The extra rows own both strings, hence the casts: mergePeerMessages() allocates the names and
// mergeInterface() the schemas. The count has to return to 0 together with the pointer, because
// the growth step makes its first allocation only when it finds a count of 0.
void STPSpecClass::clearExtraPeer() {
  for (int32_t i = 0; i < _extraPeerCount; ++i) {
    gen_free_hook(const_cast<char *>(_extraPeer[i].name));
    gen_free_hook(const_cast<char *>(_extraPeer[i].schema));
  }
  gen_free_hook(_extraPeer);
  _extraPeer = nullptr;
  _extraPeerCount = 0;
}

// ---- CTL_MID_NEGOTIATE ----------------------------------------------------------

void STPSpecClass::sendNegotiate(bool synchronous, STPStatus *status) {
  if (!_transport) {
    if (status) status->set(3, "[sendNegotiate]: cannot send with NULL transport");
    return;
  }
  if (!_sendUp) {
    if (status) status->set(1, "[sendNegotiate]: virtual connection is down");
    return;
  }
  STPMessage *m = _transport->newMessage(_localRN, _remoteRN, STP_MSG_CONTROL, CTL_MID_NEGOTIATE, STP_HDR_ONE_WAY);
  m->putAsciiToken("name", _role);
  m->putAsciiString("vstamp", _versionStamp);
  m->putAsciiInt("flags", _flags);
  // mergePeerTags() on the receiving end records positions in this array, so the names must go out
  // in _fieldNames order and without gaps.
  m->beginAsciiArray("tags", _fieldNameCount);
  for (int32_t i = 0; i < _fieldNameCount; ++i) m->putAsciiWord(_fieldNames[i]);
  m->endAsciiArray();
  // Rows go out in table order because mergePeerMessages() expects ascending names. A name that
  // came too late would find its row already passed and marked as not served.
  m->beginAsciiArray("msgs", _recvCount);
  for (int32_t i = 0; i < _recvCount; ++i) {
    m->beginAsciiRecord();
    m->putAsciiInt("id", static_cast<uint32_t>(_recvTable[i].id));
    m->putAsciiToken("name", _recvTable[i].name);
    m->putAsciiInt("flags", _recvTable[i].flags);
    m->endAsciiRecord();
  }
  m->endAsciiArray();
  // Only the direct send can report through status; the queued form leaves status untouched. The
  // nesting count is raised just for the duration of the send.
  if (synchronous) {
    ++_nesting;
    _transport->sendMessageNoWait(m, 1, status);
    --_nesting;
  } else {
    _transport->enqueueMessage(m);
  }
  delete m;
}

// Sets _tagMap[i] to the peer's position of local field i, or -1 when the peer did not announce
// it. With local names a, c and announced words a, b, c, a maps to 0, b moves i on to c and is
// dropped there, and c maps to 2.
void STPSpecClass::mergePeerTags(STPMessage *message) {
  for (int32_t i = 0; i < _fieldNameCount; ++i) _tagMap[i] = -1;
  const char *saved;
  message->enterAsciiArray(&saved, "tags");
  int32_t i = 0, j = 0;
  for (const char *word; (word = message->nextAsciiElement()) != nullptr; ++j) {
    int length = static_cast<int>(STPMessage::asciiWordEnd(word) - word);
    // An empty element is skipped but still counted by j, so the positions after it remain those
    // of the peer's list.
    if (length == 0) continue;
    while (i < _fieldNameCount) {
      int c = compareWord(word, length, _fieldNames[i]);
      if (c == 0) {
        _tagMap[i] = j;
        break;
      }
      if (c < 0) break;  // a name this end lacks
      ++i;
    }
  }
  message->leaveAsciiArray(saved);
}

// Gives every send row the peer's id or -1, and collects announced names without a send row as
// extra rows. With send rows a, c, e and announced b (id 0) and c (id 1), a gets -1, b becomes an
// extra row, c gets 1, and the loop at the end gives e -1.
void STPSpecClass::mergePeerMessages(STPMessage *message) {
  // Each announcement is complete: rows of an earlier one are not kept twice.
  clearExtraPeer();
  const char *saved;
  message->enterAsciiArray(&saved, "msgs");
  int32_t k = 0;
  while (message->nextAsciiElement()) {
    const char *record;
    message->enterAsciiRecord(&record);
    int32_t id = message->getAsciiInt("id");
    int length = 0;
    const char *name = message->getAsciiToken("name", &length);
    uint32_t flags = static_cast<uint32_t>(message->getAsciiInt("flags"));
    message->leaveAsciiRecord(record);
    if (length == 0) continue;
    bool matched = false;
    while (k < _sendCount) {
      int c = compareWord(name, length, _sendTable[k].name);
      if (c == 0) {
        _sendTable[k].id = id;
        _sendTable[k].flags = flags;
        // The matched row is used up: a repeat of the same name finds nothing to match and becomes
        // an extra row instead of overwriting the id.
        ++k;
        matched = true;
        break;
      }
      // The announced name sorts before row k, so row k may still match a later name and k must
      // stay.
      if (c < 0) break;
      _sendTable[k++].id = -1;  // the peer does not receive it
    }
    if (!matched) {
      // Room doubles at each power of two: an announcement of many rows
      // costs linear time.
      int32_t n = _extraPeerCount;
      if (n == 0 || (n >= 4 && (n & (n - 1)) == 0))
        _extraPeer = static_cast<STPMessageEntry *>(
            gen_realloc_array(_extraPeer, n ? 2 * static_cast<uint64_t>(n) : 4, sizeof(STPMessageEntry)));
      _extraPeer[_extraPeerCount++] = STPMessageEntry{gen_strndup(name, length), nullptr, id, flags};
    }
  }
  message->leaveAsciiArray(saved);
  // Rows sorting after the last announced name were not reached above; without this they would
  // keep the id of an earlier negotiation.
  for (; k < _sendCount; ++k) _sendTable[k].id = -1;
}

// Replaces what was known of the peer, so it can run again on the same end. The old name and
// version stamp are freed first, as this object owns both strings.
void STPSpecClass::receiveNegotiate(STPMessage *message) {
  const char *group = _groupName ? _groupName : "NULL groupName";
  if (_recvLog) {
    _recvLog->logStart(this, 0);
    _recvLog->printf("RECV: CTL_MID_NEGOTIATE from service %s. localRN: 0x%x, remoteRN: 0x%x: ", group, _localRN,
                     _remoteRN);
  }
  int length = 0;
  const char *name = message->getAsciiToken("name", &length);
  gen_free_hook(_peerName);
  _peerName = gen_strndup(name, length);
  gen_free_hook(_peerVersionStamp);
  _peerVersionStamp = message->getAsciiString("vstamp");
  _peerFlags = static_cast<uint32_t>(message->getAsciiInt("flags"));
  if (_recvLog) {
    _recvLog->printf("name: \"%s\", vstamp: \"%s\", flags: %d\n", _peerName,
                     _peerVersionStamp ? _peerVersionStamp : "", static_cast<int32_t>(_peerFlags));
    _recvLog->logEnd(this, 0);
  }
  mergePeerTags(message);
  mergePeerMessages(message);
  // Set last, because awaitTags() waits for this flag and the maps must be complete when a waiter
  // sees it.
  _negotiated = true;
}

// Waits until *flag is set: with rt in its steps, without in transport
// passes until the transport reports an error (which the caller then gets).
bool STPSpecClass::waitFor(const bool *flag, RetryHandler *rt, STPStatus *status) {
  // The local pointer with its own reference keeps the transport usable to the end, even if
  // something run during the wait changes _transport. Leave the loops only by break: the nesting
  // count and the reference are undone at the bottom.
  STPTransport *t = _transport;
  t->addRef();
  ++_nesting;
  bool ok = true;
  if (rt) {
    rt->beginOp();
    while (!*flag) {
      // Each refusal is reported as code 7, whether the time ran out or the handler found its
      // transport dead. The flag is tested first, so a condition met during the last step still
      // counts as success.
      if (!rt->retryOp()) {
        status->set(7, "awaitNegotiate: timed out waiting for reply.");
        ok = false;
        break;
      }
      rt->waitForRetry();
    }
    rt->endOp();
  } else {
    while (!*flag) {
      // There is no overall limit in this branch, only 10 s for a single pass. A transport error
      // ends the wait even when the same pass has set the flag.
      t->serviceOnce(10000, nullptr);
      if (!t->getStatus()->isOk()) {
        *status = *t->getStatus();
        ok = false;
        break;
      }
    }
  }
  --_nesting;
  t->release();
  return ok;
}

// Holds a reference on this end, since messages handled during the wait could otherwise release
// the last one. If the negotiation has already arrived, both loops end on their first test and the
// call returns without waiting.
void STPSpecClass::awaitTags(RetryHandler *rt, STPStatus *status) {
  STPStatus local;
  if (!status) status = &local;
  addRef();
  if (!_transport) {
    status->set(3, "[awaitTags]: cannot receive tags on NULL transport");
  } else if (!_recvUp) {
    status->set(1, "[awaitTags]: virtual connection is down");
  } else {
    // Control messages that came before this end was attached: all of them,
    // so that an early sync or interface request does not hide the
    // negotiation behind it.
    while (!_negotiated && _transport->redeliverUnclaimed(_remoteRN, _localRN, STP_MSG_CONTROL)) {
    }
    waitFor(&_negotiated, rt, status);
  }
  release();
}

// The wait is skipped after a failed send, which keeps the send's error in status. A local status
// replaces a null one because the code has to be read between the two steps.
void STPSpecClass::negotiate(RetryHandler *rt, STPStatus *status) {
  STPStatus local;
  if (!status) status = &local;
  sendNegotiate(true, status);
  if (status->code == 0) awaitTags(rt, status);
}

void STPSpecClass::noNegotiation(RetryHandler *) { assumeSameInterface(); }

// Fills in identity maps in place of an announcement: local field 2 is taken as the peer's field
// 2, and send row 5 goes out under id 5. This holds only if the peer's tables list the same names
// in the same order.
void STPSpecClass::assumeSameInterface() {
  for (int32_t i = 0; i < _fieldNameCount; ++i) _tagMap[i] = i;
  for (int32_t k = 0; k < _sendCount; ++k) _sendTable[k].id = k;
  _negotiated = true;
}

// With _negotiated cleared, the next awaitTags() waits for a new announcement instead of returning
// at once.
void STPSpecClass::forgetPeer() {
  for (int32_t i = 0; i < _fieldNameCount; ++i) _tagMap[i] = -1;
  _negotiated = false;
  _interfaceReceived = false;
}

// ---- CTL_MID_INTERFACE ------------------------------------------------------------

void STPSpecClass::receiveInterfaceRequest(STPMessage *, STPMessage *reply) {
  const char *group = _groupName ? _groupName : "NULL groupName";
  if (_recvLog) {
    _recvLog->logStart(this, 0);
    _recvLog->printf("RECV: %s: localRN: 0x%x, remoteRN: 0x%x. Got CTL_MID_INTERFACE\n", group, _localRN, _remoteRN);
    _recvLog->logEnd(this, 0);
  }
  // A request without a reply message to fill is logged and goes no further.
  if (!reply) return;
  // Table order matters here too: mergeInterface() on the requesting end finds its rows in a
  // single forward walk.
  reply->beginAsciiArray("msgs", _recvCount);
  for (int32_t i = 0; i < _recvCount; ++i) {
    reply->beginAsciiRecord();
    reply->putAsciiToken("name", _recvTable[i].name);
    reply->putAsciiRawString("fmt", _recvTable[i].schema);
    reply->endAsciiRecord();
  }
  reply->endAsciiArray();
  if (_sendLog) {
    _sendLog->logStart(this, 1);
    _sendLog->append("SEND: msgs:");
    _sendLog->printf("(%d)[", _recvCount);
    for (int32_t i = 0; i < _recvCount; ++i) {
      _sendLog->append("{ name:");
      _sendLog->append(_recvTable[i].name);
      _sendLog->append(" fmt:\"");
      _sendLog->append(_recvTable[i].schema);
      _sendLog->append("\"  } ");
    }
    _sendLog->append(" ] ");
    _sendLog->logEnd(this, 1);
  }
}

// Stores the peer's schemas in the send rows, or else in the extra rows. Each schema copy has one
// owner: _sendSchemaCopies for a send row, the row itself for an extra one. Setting the local
// pointer to null marks the copy as handed over.
void STPSpecClass::mergeInterface(STPMessage *reply) {
  const char *saved;
  reply->enterAsciiArray(&saved, "msgs");
  int32_t j = 0, e = 0;
  while (reply->nextAsciiElement()) {
    const char *record;
    reply->enterAsciiRecord(&record);
    int length = 0, fmtLength = 0;
    const char *name = reply->getAsciiToken("name", &length);
    const char *fmt = reply->getAsciiRawString("fmt", &fmtLength);
    reply->leaveAsciiRecord(record);
    if (length == 0) continue;
    char *schema = gen_strndup(fmt, fmtLength);
    // A name that sorts before row j leaves j in place for the next record. With send rows b, c
    // and reply names a, c, the name a stops at b and tries the extra rows, then c passes b and
    // matches.
    for (; j < _sendCount; ++j) {
      int c = compareWord(name, length, _sendTable[j].name);
      if (c < 0) break;
      if (c == 0) {
        // Frees only a copy made from an earlier reply. The row's own pointer may refer to a
        // schema that was not allocated here, so it is replaced and not freed.
        gen_free_hook(_sendSchemaCopies[j]);
        _sendSchemaCopies[j] = schema;
        _sendTable[j].schema = schema;
        schema = nullptr;
        break;
      }
    }
    for (; schema && e < _extraPeerCount; ++e) {
      int c = compareWord(name, length, _extraPeer[e].name);
      if (c < 0) break;
      if (c == 0) {
        gen_free_hook(const_cast<char *>(_extraPeer[e].schema));
        _extraPeer[e].schema = schema;
        schema = nullptr;
        break;
      }
    }
    // Frees a copy that found no row; after a match the pointer is already null.
    gen_free_hook(schema);
  }
  reply->leaveAsciiArray(saved);
}

// Sends the request and blocks until the reply comes or the wait fails. References on this end and
// on the transport are held across both steps, because messages handled meanwhile may drop others.
void STPSpecClass::requestInterface(RetryHandler *rt, STPStatus *status) {
  STPStatus local;
  if (!status) status = &local;
  if (!_transport) {
    status->set(3, "Attempted send on NULL transport.");
    return;
  }
  addRef();
  STPTransport *t = _transport;
  t->addRef();
  STPMessage *m = t->newMessage(_localRN, _remoteRN, STP_MSG_CONTROL, CTL_MID_INTERFACE, STP_HDR_REPLY_EXPECTED);
  ++_nesting;
  int32_t seq = t->sendMessage(m, rt, status);
  --_nesting;
  delete m;
  // A failed send has already closed what it opened: there is no reply to wait for.
  if (seq != 0) {
    ++_nesting;
    STPMessage *reply = t->awaitResponse(seq, rt, nullptr, status);
    --_nesting;
    // Without a reply the schemas and _interfaceReceived stay as they were.
    if (reply) {
      mergeInterface(reply);
      _interfaceReceived = true;
      delete reply;
    }
  }
  t->release();
  release();
}

// ---- CTL_MID_SYNC -------------------------------------------------------------------

void STPSpecClass::synchronize(RetryHandler *rt, STPStatus *status) {
  // A barrier that both ends have to enter: this end sends its sync and then waits until
  // receiveSync() has noted the peer's. A sync that arrived earlier satisfies the wait at once.
  STPStatus local;
  if (!status) status = &local;
  addRef();
  if (send(&kSyncRow, false, nullptr, nullptr, status)) {
    STPMessage *m = _transport->newMessage(_localRN, _remoteRN, STP_MSG_CONTROL, CTL_MID_SYNC, STP_HDR_ONE_WAY);
    if (_sendLog) {
      _sendLog->logStart(this, 1);
      _sendLog->printf("SEND: %s localRN: 0x%x, remoteRN: 0x%x. Sending CTL_MID_SYNC\n",
                       _groupName ? _groupName : "NULL groupName", _localRN, _remoteRN);
      _sendLog->logEnd(this, 1);
    }
    // The enqueue supplies the sequence number that sendDone() needs to complete what send()
    // began, so the three calls must keep this order.
    int32_t seq = _transport->enqueueMessage(m);
    delete m;
    sendDone(&kSyncRow, false, nullptr, nullptr, seq);
    // Clearing the mark uses up the peer's sync. If it stayed set, the next synchronize() would
    // return without waiting for the peer.
    if (waitFor(&_syncPending, rt, status) && status->code == 0) _syncPending = false;
  }
  release();
}

// The mark is a flag and not a count: a second sync that arrives before the first is used up
// brings a warning and merges with it.
void STPSpecClass::receiveSync() {
  static const char kTwice[] = "Received synchronize when we already have a pending unhandled synchronize.\n";
  if (_recvLog) {
    _recvLog->logStart(this, 0);
    _recvLog->printf("RECV: %s: localRN 0x%x, remoteRN: 0x%x. Got CTL_MID_SYNC\n",
                     _groupName ? _groupName : "NULL groupName", _localRN, _remoteRN);
    _recvLog->logEnd(this, 0);
  }
  if (_syncPending) {
    gen_warning(kTwice);
    if (_recvLog) {
      _recvLog->logStart(this, 0);
      _recvLog->printf("WARNING: %s", kTwice);
      _recvLog->logEnd(this, 0);
    }
  }
  _syncPending = true;
}
