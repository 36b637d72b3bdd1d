// STPTransport: one STP connection — a connected TCP socket, a listening
// socket that waits for one client, or one half of an in-process buffer pair
// (direct mode) — with its buffers, sequence counter, received-message lists
// and listener table; the status record of the message layer; routing and
// the delivery rule; the in-process pair's C interface.
//
// Everything runs on the thread that calls in: no thread is made, no lock is
// taken, and every wait is a loop of serviceOnce passes or retry-handler
// steps. Routing calls out to listeners, which may send, wait and read again
// on the same transport before they return.
//
// Ownership: reference-counted (addRef/release; the last release deletes).
// The transport owns its buffers, status, lists and the messages on them;
// listeners and the forwarder are borrowed.
#pragma once

#include <cstdint>
#include <map>

#include "shared/gen_switch.h"
#include "shared/libcxxutil/ut_list.h"
#include "shared/libcxxutil/ut_splay.h"
#include "shared/stp_transport/stp_callcontext.h"
#include "shared/stp_transport/stp_message.h"

class RetryHandler;
class RetryCondition;
class STPTransport;

// On by default: processInput holds a reference on its transport while it
// delivers.
KSWITCH_DECLARE(RefTransportForDeliver);

// ---- Status ----------------------------------------------------------------
enum STPStatusCode : int32_t {
  STP_STATUS_OK = 0,
  STP_STATUS_CONNECTION = 1,     // a socket or wait failed, or the stream is corrupt
  STP_STATUS_MISUSE = 3,         // not allowed in this state, or an invalid message
  STP_STATUS_PEER_CLOSED = 5,    // the peer closed the connection
  STP_STATUS_TIMEOUT = 7,        // a retry handler gave up
  STP_STATUS_NOT_SUPPORTED = 8,  // the peer does not receive the message
};

// Result of message-layer operations. Texts read "[operation]: reason" and
// are static; "" with code 0.
struct STPStatus {
  STPStatus() : message(""), code(0) {}
  ~STPStatus() {}
  void set(int32_t c, const char *text) {
    code = c;
    message = text;
  }
  void setOk() { set(0, ""); }
  bool isOk() const { return code == 0; }

  const char *message;  // static text of the last result
  int32_t code;         // STPStatusCode
};

// ---- Listeners ------------------------------------------------------------
// What a transport hands routed messages to (a protocol end's registration).
class ResponseListener {
 public:
  // true when consumed. false asks the transport to hold the message and offer
  // it again later; exclusive says whether that is possible: only the sole
  // listener of a message that no caller awaits can have it held for it.
  virtual bool handleMessage(STPMessage *message, bool exclusive) = 0;
  virtual const char *getName() = 0;
  virtual const char *getMessageName(STPMessage *message) = 0;

 protected:
  ~ResponseListener() = default;  // never deleted by the transport
};

// (srcRN, dstRN, type) of the messages a listener takes: a protocol end
// registers (its remote RN, its local RN, type).
struct ListenerKey {
  int32_t a;
  int32_t b;
  int32_t type;
  bool operator<(const ListenerKey &o) const {
    if (a != o.a) return a < o.a;
    if (b != o.b) return b < o.b;
    return type < o.type;
  }
};

// Names the transport a received packet is passed on to, by its dstRN.
class STPForwardResolver {
 public:
  virtual STPTransport *resolve(int32_t dstRN) = 0;  // NULL: handle it here

 protected:
  ~STPForwardResolver() = default;
};

// ---- The in-process pair's C interface ---------------------------------------
// Each side hands the other the addresses of its output start, length and
// capacity words and of its storage pointer, with a notify function and id.
// The peer collects [*storage + *start, + *length) and sets length and start
// to 0. These are the exchanged items and stay plain C.
extern "C" {
typedef void (*STPNotifyFn)(int32_t id);
// The notify function every transport offers: reads the transport with
// that id (its registry id), which collects and delivers the peer's output.
void directNotify(int32_t id);
}

// Output or input bytes: [storage + start, + length) is pending.
struct STPTransportBuffer {
  int32_t start;        // offset of the first pending byte
  int32_t length;       // pending bytes
  int32_t initialSize;  // size of fresh storage
  int32_t capacity;     // bytes of storage
  char *storage;        // zeroed when made
};

struct STPSyncPair {
  int32_t srcRN;
  int32_t dstRN;
};

// Socket helpers (each sets the status it is given, which may be NULL).
int acceptClient(int listenSocket, bool closeListen, STPStatus *status);  // -1 on failure
int connectToServer(const char *host, int port, STPStatus *status);       // -1 on failure
void closeSocket(int socket, bool noShutdown);
void closeSocketWithStatus(int socket, STPStatus *status);
// Program name, ": ", then the text on standard error.
void printTransportError(const char *format, ...);

class STPTransport {
 public:
  static constexpr int kBufferSize = 0x8000;  // what every caller passes
  // Forwarded output beyond this holds the forwarding transport's reads back.
  static constexpr int32_t kForwardLimit = 0xA00000;

  explicit STPTransport(int bufferSize);
  STPTransport(const STPTransport &) = delete;
  STPTransport &operator=(const STPTransport &) = delete;

  void addRef();
  void release();
  int32_t getRefCount() const { return _refCount; }
  int32_t getId() const { return _id; }  // registry id: 1 for the first transport

  // ---- Connections (a refused call sets code 3 and changes nothing) ---------
  void connect(const char *host, int port, STPStatus *status);
  // Listens on 127.0.0.1 and waits for one client (closing the listening
  // socket after accepting, or when the wait ends without a client).
  void listen(int port, RetryHandler *rh, STPStatus *status);
  void listenOnFD(int socket, bool closeListen, RetryHandler *rh, STPStatus *status);
  void startListenOnFD(int socket, STPStatus *status);
  bool tryAccept(bool closeListen, STPStatus *status);
  void bindFD(int socket, STPStatus *status);  // makes the socket non-blocking
  void serve(int port, STPStatus *status);
  void close(STPStatus *status);
  void resetConnection();
  void setCloseWithoutShutdown() { _closeWithoutShutdown = true; }

  bool isConnected() const { return _connected; }
  bool isListening() const { return _listening; }
  bool isDisconnected() const { return !_connected && !_listening; }
  int getSocket() const;
  STPStatus *getStatus() { return _status; }
  bool getLastSent(int32_t *type, int32_t *id) const;

  const char *getPeerAddress(bool useCache);
  const char *getLocalAddress(bool useCache);
  const char *getPeerHost(bool useCache);

  // A listening socket on 127.0.0.1 (loopbackOnly) or every address; -1 on
  // failure. The second form takes port 0 and reports the chosen port.
  static int getListenSocket(int port, STPStatus *status, bool loopbackOnly);
  static int getListenSocket(int *port, STPStatus *status, bool loopbackOnly);

  // One wait for readiness, then the reads and writes it allows.
  void serviceOnce(int ms, STPStatus *status);
  static void serviceFirst(int ms, const UTList<STPTransport *> *transports, STPStatus *status);

  // ---- Messages ----------------------------------------------------------------
  // A request: originator and depth from the call context.
  STPMessage *newMessage(int32_t srcRN, int32_t dstRN, int32_t type, int32_t id, uint32_t flags);
  // A reply (type -1, id -1) to the request with sequence number replyTo.
  STPMessage *newReply(int32_t srcRN, int32_t dstRN, int32_t replyTo, uint32_t flags);

  int32_t enqueueMessage(STPMessage *message);  // the sequence number; 0 when refused
  int32_t sendMessage(STPMessage *message, RetryHandler *rh, STPStatus *status);
  int32_t sendMessageNoWait(STPMessage *message, int tries, STPStatus *status);
  void handleWrite(STPStatus *status);
  bool hasPendingOutput() const;  // output a socket still has to take
  bool hasOutput() const;         // output not yet taken (by the socket or the peer)
  // The reply to seq (owned by the caller), or NULL with code 5 or 7.
  STPMessage *awaitResponse(int32_t seq, RetryHandler *rh, RetryCondition *condition, STPStatus *status);
  STPMessage *takeResponse(int32_t seq);
  bool redeliverUnclaimed(int32_t srcRN, int32_t dstRN, int32_t type);
  void handleRead(STPStatus *status);
  void processInput(STPStatus *status);
  bool hasBufferedWork();
  bool wantsRead() const;

  // ---- Routing -----------------------------------------------------------------
  void addResponseListener(int32_t a, int32_t b, ResponseListener *listener, int32_t type);
  void removeResponseListener(ResponseListener *listener);
  void routeMessage(STPMessage *message);  // takes ownership
  void deliverToAll(int count, const ListenerKey &key, STPMessage *message, bool exclusive);
  bool canDeliver(STPMessage *message);
  void dropResponses();
  bool hasDeferredMessages() const { return !_deferred.empty(); }

  void sendSync(int32_t srcRN, int32_t dstRN);
  void noteSync(STPMessage *message);
  bool takeSync(int32_t a, int32_t b);
  void awaitSync(int32_t srcRN, int32_t dstRN, RetryHandler *rh, STPStatus *status);

  void setForwarder(STPForwardResolver *resolver) { _forwarder = resolver; }
  void forwardPacket(STPTransport *target, int32_t hdrLen, int32_t bodyLen);

  // ---- In-process pair ------------------------------------------------------------
  static bool bindDirect(STPTransport *transport, bool flag, int32_t *start, int32_t *length,
                         int32_t *capacity, char **storage, STPNotifyFn notify, int32_t notifyId);
  static void getDirectBuffers(STPTransport *transport, int32_t **start, int32_t **length,
                               int32_t **capacity, char ***storage);
  static bool getDirectNotify(STPTransport *transport, STPNotifyFn *notify, int32_t *id);
  static STPTransport *findById(int32_t id);
  static bool createLoopbackPair(STPTransport **first, STPTransport **second);
  static bool joinLoopback(STPTransport *a, STPTransport *b);
  void readDirect();
  bool isDirect() const { return _direct; }

  // Read access for users and tests.
  const STPTransportBuffer &outputBuffer() const { return _output; }
  const STPTransportBuffer &inputBuffer() const { return _input; }
  bool isInputIncomplete() const { return _inputIncomplete; }
  int32_t getSequenceCounter() const { return _sequence; }
  const UTList<STPMessage *> &responses() const { return _responses; }
  const UTList<STPMessage *> &unclaimed() const { return _unclaimed; }
  const UTList<STPMessage *> &deferred() const { return _deferred; }
  int listenerCount(const ListenerKey &key) const { return static_cast<int>(_listeners.count(key)); }

 private:
  ~STPTransport();  // through the last release only

  // The status of input that cannot be cut into packets, from a socket or the peer's buffer.
  static constexpr char kInvalidPacket[] = "[handleRead]: remote host sent invalid packet";

  void copyStatus(STPStatus *status);
  void fail(int32_t code, const char *text);  // close, then the status
  void growOutput(int64_t more);
  // Appends n bytes to the output, padded with zeros to p bytes.
  void queueOutput(const char *bytes, int64_t n, int64_t p);
  // One send; the bytes taken, 0 when the socket takes none now, -1 after a
  // failure (the transport is then closed with its status).
  int64_t writeSome(const char *bytes, size_t n);
  void releaseBlockedSources();  // when the output has drained below the forwarding limit
  void unblockSources();         // every transport this output holds back may read again
  static void freshStorage(STPTransportBuffer *buffer, int32_t capacity);
  // New zeroed storage of capacity bytes with the pending bytes at its start.
  static void moveStorage(STPTransportBuffer *buffer, int64_t capacity);
  void releaseForwardingBlocks();
  bool awaited(int32_t seq) { return _awaited.contains(seq); }
  static void freeMessages(UTList<STPMessage *> *list);
  // An address text of the connected socket, cached in one of the texts.
  const char *cachedAddress(char *cache, bool useCache, bool (*query)(int, uint32_t *, uint16_t *));

  bool _destroying;                    // the count reached 0: addRef and release do nothing
  int32_t _refCount;                   // 1 after construction
  int32_t _id;                         // registry id
  STPStatus *_status;                  // the transport's own status, owned
  int32_t _sequence;                   // last sequence number given; starts at 1
  bool _listening;                     // a listening socket is adopted
  int _listenSocket;                   // -1 until listening
  bool _acceptPending;                 // the listening socket was reported readable
  bool _connected;                     // bound to a socket, or joined in direct mode
  int _socket;                         // the connected socket, -1 when none
  bool _closeWithoutShutdown;          // close without a shutdown first
  char _peerAddress[1024];             // cached dotted peer address ("" until asked)
  char _peerHost[1024];                // cached result of getPeerHost
  char _localAddress[1024];            // cached dotted local address
  bool _sentAny;                       // a message was enqueued at least once
  int32_t _lastType;                   // type of the last enqueued message
  int32_t _lastId;                     // id of the last enqueued message
  STPTransportBuffer _output;          // bytes not yet sent or collected
  STPTransportBuffer _input;           // bytes received, not yet cut into packets
  bool _inputIncomplete;               // the input ends inside a packet
  UTList<STPMessage *> _responses;     // replies not yet taken
  UTList<STPMessage *> _unclaimed;     // non-replies no listener took
  UTList<STPMessage *> _deferred;      // messages whose delivery was deferred
  UTSplayMap<int32_t> _awaited;        // seq values whose replies callers wait for
  std::multimap<ListenerKey, ResponseListener *> _listeners;  // equal keys in insertion order
  UTList<STPSyncPair> _syncs;          // received transport-sync pairs
  STPForwardResolver *_forwarder;      // NULL unless installed
  bool _direct;                        // direct mode
  int32_t *_peerStart;                 // the peer's output start, direct mode
  int32_t *_peerLength;                // the peer's output length
  int32_t *_peerCapacity;              // the peer's output capacity
  char **_peerStorage;                 // the peer's output storage pointer, re-read every time
  STPNotifyFn _peerNotify;             // called after each send, direct mode
  int32_t _peerNotifyId;               // its argument
  UTSplayMap<void *> _forwarding_blocked_by_set;  // transports whose output this one filled past the limit
  UTSplayMap<void *> _forwarding_blocking_set;    // transports held back until this output drains
};
