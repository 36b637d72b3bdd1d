// The socket step over real sockets, descriptors and the window's queue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>

#include "idle_support.h"
#include "platform/plat.h"
#include "support/child.h"

using namespace idletest;

namespace {

// A listening TCP socket on 127.0.0.1 with a port of the kernel's choosing.
struct TcpListener {
  int fd = -1;
  // Port in host byte order. It stays 0 when bind, listen or getsockname fails, so a test can
  // check it before relying on the listener.
  uint16_t port = 0;
  TcpListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address was zero-initialised, so bind asks for port 0 and the kernel picks a free one;
    // getsockname then overwrites it with the port actually assigned.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~TcpListener() { ::close(fd); }
  // Returns a connected descriptor that the caller must close, or -1 on failure. The connect can
  // finish before anyone calls accept, because the kernel completes the handshake for connections
  // waiting in the backlog of 8; one thread can therefore play both ends.
  int connectClient() const {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ::close(c);
      return -1;
    }
    return c;
  }
};


TEST(IdleSocketStep, AReadableSocketIsDispatchedInTheSameStep) {
  IdleNotifier n(false);
  SocketPair p;
  Log log;
  TestSocket s("s", &log);
  s.fd = p.a;
  s.want_read = true;
  s.on_read = [&] {
    char c;
    // Taking the single byte empties the socket, so a later step would not find it readable again.
    ASSERT_EQ(::read(p.a, &c, 1), 1);
  };
  n.addSocketListener(&s);
  ASSERT_EQ(::write(p.b, "x", 1), 1);
  n.notifySocketActivity(5000, true, true);
  EXPECT_EQ(log, Log{"s.read"});
  EXPECT_EQ(s.last_index, 0);
  EXPECT_TRUE(isNonBlocking(p.a));  // registration made it so, and nothing undid it
}

// A step remembers which sockets it made non-blocking, but a new socket on a
// number it saw before is still made non-blocking: after a close through the
// platform layer, when the listener names another descriptor, when a new
// listener (or the same one again) is registered, and after the wait found a
// remembered descriptor closed behind the layer's back. The new socket takes
// the old number through dup2, which the kernel does not refuse.
TEST(IdleSocketStep, ANewSocketOnAKnownNumberIsMadeNonBlocking) {
  enum How { kClosedThroughPlatform, kOtherDescriptor, kNewListener, kRegisteredAgain, kFoundClosed };
  for (How how : {kClosedThroughPlatform, kOtherDescriptor, kNewListener, kRegisteredAgain, kFoundClosed}) {
    SCOPED_TRACE(how);
    IdleNotifier n(false);
    // The third pair is never given to a listener. It is the control that shows a step leaves
    // unrelated sockets in blocking mode.
    SocketPair first, second, third;
    TestSocket s, other;
    s.fd = first.a;
    s.want_read = other.want_read = true;
    n.addSocketListener(&s);
    n.notifySocketActivity(0, true, true);
    ASSERT_TRUE(isNonBlocking(first.a));
    ASSERT_FALSE(isNonBlocking(second.a));
    // Kept separately because s.fd may change, while the cases that reuse the number still need
    // the original one.
    const int number = first.a;
    switch (how) {
      case kClosedThroughPlatform:
        ASSERT_EQ(plat::sys().close(number), 0);
        // After dup2 both numbers share one open file description. O_NONBLOCK belongs to that
        // description, not to the number, so the mode can be checked through second.a even though
        // the listener names the old number.
        ASSERT_EQ(::dup2(second.a, number), number);
        break;
      case kOtherDescriptor:
        // The listener is changed while registered, without telling the notifier; the next step
        // has to notice from the descriptor it is given.
        s.fd = second.a;
        break;
      case kNewListener:
        n.removeSocketListener(&s);
        ::close(number);
        ASSERT_EQ(::dup2(second.a, number), number);
        other.fd = number;
        n.addSocketListener(&other);
        break;
      case kRegisteredAgain:
        n.removeSocketListener(&s);
        ::close(number);
        ASSERT_EQ(::dup2(second.a, number), number);
        // Same listener and same number as before, so neither one can reveal that a different
        // socket is now behind them; only the new registration can.
        n.addSocketListener(&s);
        break;
      case kFoundClosed:
        ::close(number);
        n.notifySocketActivity(0, true, true);  // the wait reports the number closed
        ASSERT_EQ(::dup2(second.a, number), number);
        break;
    }
    // Guards the check that follows: were the new socket non-blocking already, the test would pass
    // without the step doing anything.
    ASSERT_FALSE(isNonBlocking(second.a));
    n.notifySocketActivity(0, true, true);
    EXPECT_TRUE(isNonBlocking(second.a));  // one open file behind both numbers
    // A listener left as it is keeps its socket non-blocking step after step.
    n.notifySocketActivity(0, true, true);
    EXPECT_TRUE(isNonBlocking(second.a));
    EXPECT_FALSE(isNonBlocking(third.a));
  }
}

TEST(IdleSocketStep, WithoutDispatchASocketIsOnlyFlaggedThenDispatchedWithoutWaiting) {
  IdleNotifier n(false);
  SocketPair p;
  Log log;
  TestSocket s("s", &log);
  s.fd = p.a;
  s.want_read = true;
  n.addSocketListener(&s);
  ASSERT_EQ(::write(p.b, "x", 1), 1);
  // With dispatch off, the non-zero timeout is what makes this step look at the sockets at all. It
  // records readiness in the table and runs no callback.
  n.notifySocketActivity(50, false, true);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(n.socketTable().flags[kReadPending][0], 1);
  EXPECT_TRUE(n.hasPendingSocketWork());
  // The pending flag is dispatched at the start; an infinite timeout would
  // hang if the step went on to wait.
  s.want_read = false;
  // The read callback still runs although the listener no longer wants reads: the flag recorded by
  // the earlier step decides, not the current wish.
  n.notifySocketActivity(-1, true, true);
  EXPECT_EQ(log, Log{"s.read"});
  EXPECT_FALSE(n.hasPendingSocketWork());
}

TEST(IdleSocketStep, NothingAtAllWithoutDispatchTimeoutOrAlwaysPoll) {
  IdleNotifier n(false);
  SocketPair p;
  TestSocket s;
  s.fd = p.a;
  s.want_read = true;
  n.addSocketListener(&s);
  ASSERT_EQ(::write(p.b, "x", 1), 1);
  // With a zero timeout, no dispatch and polling off, the step returns before it creates the
  // window, touches the socket's mode or looks for readiness, even though a byte is waiting.
  n.notifySocketActivity(0, false, true);
  EXPECT_EQ(n.socketTable().flags[kReadPending][0], 0);
  EXPECT_EQ(n.getSocketWindow(), kNoIdleWindow);  // not even the window was made
  EXPECT_FALSE(isNonBlocking(p.a));
  n.setAlwaysPoll(true);
  // The arguments are the same as before; only the always-poll setting differs, and it is enough
  // for the waiting byte to be flagged.
  n.notifySocketActivity(0, false, true);
  EXPECT_EQ(n.socketTable().flags[kReadPending][0], 1);
}

TEST(IdleSocketStep, TcpAcceptConnectWriteAndEndOfStream) {
  IdleNotifier n(false);
  TcpListener server;
  ASSERT_GT(server.port, 0);
  Log log;
  int accepted = -1;
  TestSocket ls("listen", &log), conn("conn", &log), client("client", &log);
  ls.fd = server.fd;
  ls.want_read = true;
  // Registers another listener from inside a callback, so the table grows while the notifier is
  // dispatching from it.
  ls.on_read = [&] {
    accepted = ::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
    conn.fd = accepted;
    conn.want_read = true;
    n.addSocketListener(&conn);
  };
  n.addSocketListener(&ls);
  int c = server.connectClient();
  ASSERT_GE(c, 0);
  // A step may return without the wanted event, so the test repeats it. The bound of 20 turns a
  // missing event into a failed assertion instead of an endless loop.
  for (int i = 0; i < 20 && accepted < 0; ++i) n.notifySocketActivity(1000, true, true);
  ASSERT_GE(accepted, 0);

  // The client end wants to write: writable at once.
  client.fd = c;
  client.want_write = true;
  client.on_write = [&] {
    ASSERT_EQ(::send(c, "hi", 2, MSG_NOSIGNAL), 2);
    // An idle connection stays writable, so without clearing this the callback would send "hi"
    // again on later steps.
    client.want_write = false;
  };
  std::string got;
  // Data is appended because TCP may deliver the two bytes separately. A result of 0 means the
  // peer has closed; an error also ends up in the done branch.
  conn.on_read = [&] {
    char buf[16];
    ssize_t r = ::recv(accepted, buf, sizeof buf, 0);
    if (r > 0)
      got.append(buf, static_cast<size_t>(r));
    else
      conn.done = true;  // end of stream
  };
  // The listener takes itself out of the table from its own callback. That leaves only the
  // listening socket and keeps conn.done from being logged again.
  conn.on_done = [&] { n.removeSocketListener(&conn); };
  n.addSocketListener(&client);
  for (int i = 0; i < 20 && got.size() < 2; ++i) n.notifySocketActivity(1000, true, true);
  EXPECT_EQ(got, "hi");
  n.removeSocketListener(&client);
  ::close(c);
  for (int i = 0; i < 20 && !conn.done; ++i) n.notifySocketActivity(1000, true, true);
  // The loop stops as soon as done is set, which happens in the read callback. This extra step
  // lets on_done run if it has not yet, and the count below shows that it ran exactly once.
  n.notifySocketActivity(0, true, true);
  EXPECT_TRUE(conn.done);
  EXPECT_EQ(std::count(log.begin(), log.end(), "conn.done"), 1);
  EXPECT_EQ(n.socketTable().len, 1);  // only the listening socket is left
  ::close(accepted);
}

TEST(IdleSocketStep, RestoreBlockingPutsTheSocketBackAfterTheWait) {
  struct Case {
    bool restore;
    bool nonBlockingAfter;
  };
  // Without restore the socket is left non-blocking after the step; with restore it is blocking
  // again, both inside the callback and afterwards.
  for (Case c : {Case{false, true}, Case{true, false}}) {
    IdleNotifier n(false);
    SocketPair p;
    TestSocket s;
    s.fd = p.a;
    s.want_read = true;
    s.restore = c.restore;
    bool blockingInCallback = false;
    s.on_read = [&] { blockingInCallback = !isNonBlocking(p.a); };
    n.addSocketListener(&s);
    ASSERT_EQ(::write(p.b, "x", 1), 1);
    n.notifySocketActivity(1000, true, true);
    EXPECT_EQ(isNonBlocking(p.a), c.nonBlockingAfter) << c.restore;
    EXPECT_EQ(blockingInCallback, c.restore);  // restored before any callback
  }
}

TEST(IdleSocketStep, APseudoSocketIsReadyOnEveryStepWithoutBlocking) {
  IdleNotifier n(false);
  Log log;
  TestSocket host("host", &log);
  host.valid = false;
  host.want_read = true;
  n.addSocketListener(&host);
  // The timeout is infinite, so each of the three steps returns only because a listener without a
  // valid socket counts as ready. If it did not, the test would hang here.
  for (int i = 0; i < 3; ++i) n.notifySocketActivity(-1, true, true);
  EXPECT_EQ(log, (Log{"host.read", "host.read", "host.read"}));
}

TEST(IdleSocketStep, ExceptAndBufferedWorkAndDoneInDispatchOrder) {
  IdleNotifier n(false);
  Log log;
  TestSocket s("s", &log);
  s.valid = false;
  s.want_read = s.want_write = s.want_except = true;
  s.buffered = true;
  s.done = true;
  // Removal during dispatch also stops the rest of the step from reaching this listener, which is
  // why no read, write or except entry appears in the first log.
  s.on_done = [&] { n.removeSocketListener(&s); };
  n.addSocketListener(&s);
  n.notifySocketActivity(-1, true, true);
  // The buffered work alone was pending at the start and is dispatched there.
  EXPECT_EQ(log, (Log{"s.buffered", "s.done"}));
  EXPECT_EQ(n.socketTable().len, 0);

  log.clear();
  s.done = false;
  s.on_done = nullptr;
  n.addSocketListener(&s);
  // With done cleared the listener stays registered, and one step reports all three kinds of
  // readiness in a fixed order: read, except, write.
  n.notifySocketActivity(-1, true, true);
  EXPECT_EQ(log, (Log{"s.read", "s.except", "s.write"}));
}

TEST(IdleSocketStep, OutOfBandDataIsAnException) {
  IdleNotifier n(false);
  TcpListener server;
  int c = server.connectClient();
  ASSERT_GE(c, 0);
  int a = ::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(a, 0);
  Log log;
  TestSocket s("s", &log);
  s.fd = a;
  s.want_except = true;
  // The urgent byte is never read, so the condition could persist; dropping the wish keeps the
  // callback from running again.
  s.on_except = [&] { s.want_except = false; };
  n.addSocketListener(&s);
  ASSERT_EQ(::send(c, "!", 1, MSG_OOB | MSG_NOSIGNAL), 1);
  for (int i = 0; i < 20 && log.empty(); ++i) n.notifySocketActivity(1000, true, true);
  EXPECT_EQ(log, Log{"s.except"});
  ::close(a);
  ::close(c);
}

TEST(IdleSocketStep, NoLimitOnTheNumberOfSockets) {
  IdleNotifier n(false);
  constexpr int kCount = 100;
  // Both vectors get their full size up front and never grow. The notifier holds pointers to the
  // listeners, and a reallocation would leave those dangling.
  std::vector<SocketPair> pairs(kCount);
  std::vector<TestSocket> ls(kCount);
  int reads = 0;
  for (int i = 0; i < kCount; ++i) {
    ls[i].fd = pairs[i].a;
    ls[i].want_read = true;
    ls[i].on_read = [&reads] { ++reads; };
    n.addSocketListener(&ls[i]);
    ASSERT_EQ(::write(pairs[i].b, "x", 1), 1);
  }
  // All 100 sockets are readable before this single step, and the callbacks do not read. The count
  // reaches 100 only if the step dispatches every socket once.
  n.notifySocketActivity(1000, true, true);
  EXPECT_EQ(reads, kCount);
}

TEST(IdleSocketStep, AValidSocketThatWantsNothingTakesNoPart) {
  IdleNotifier n(false);
  SocketPair p;
  TestSocket s;
  s.fd = p.a;
  n.addSocketListener(&s);
  ASSERT_EQ(::write(p.b, "x", 1), 1);
  // The waiting byte must not be noticed: a valid socket without wishes is neither flagged nor
  // switched to non-blocking mode.
  n.notifySocketActivity(20, true, true);
  EXPECT_FALSE(isNonBlocking(p.a));
  EXPECT_EQ(n.socketTable().flags[kReadPending][0], 0);
}

TEST(IdleSocketStep, TheFirstStepMakesOneWindowAndLaterStepsReuseIt) {
  IdleNotifier n(false);
  n.notifySocketActivity(0, true, true);
  IdleWindow w = n.getSocketWindow();
  ASSERT_NE(w, kNoIdleWindow);
  // F_GETFD succeeds only on an open descriptor, so this shows that the window is a real one. The
  // next check shows that it is not inherited across exec.
  EXPECT_GE(::fcntl(static_cast<int>(w), F_GETFD), 0);
  EXPECT_TRUE(::fcntl(static_cast<int>(w), F_GETFD) & FD_CLOEXEC);
  n.notifySocketActivity(0, true, true);
  EXPECT_EQ(n.getSocketWindow(), w);
}

// ---- Timers and the wait -----------------------------------------------------------
TEST(IdleSocketStep, ADueTimerCutsTheWait) {
  IdleNotifier n(false);
  Log log;
  RecordingTimer t("t", &log);
  n.addTimer(&t, 30);
  auto t0 = std::chrono::steady_clock::now();
  n.notifySocketActivity(20000, true, true);
  // The limit is far above the timer's 30 ms, to tolerate a loaded machine, yet half the 20 s
  // timeout, so a wait that ignored the timer would still fail.
  EXPECT_LT(msSince(t0), 10000);  // ended near the timer, far from the timeout
  // An alarm-like timer does not cut a wait for nested-only timers.
  n.removeTimer(&t);
  RecordingTimer alarmLike("a", &log, false);
  n.addTimer(&alarmLike, 0);
  // The result -1 means that no eligible timer exists, which differs from 0, a timer due now. The
  // same timer gives either answer depending on whether only nested timers are asked for.
  EXPECT_EQ(n.msUntilNextTimer(true), -1);
  EXPECT_EQ(n.msUntilNextTimer(false), 0);
  n.removeTimer(&alarmLike);
}

TEST(IdleSocketStep, AnEndlessWaitIgnoresEvenADueTimer) {
  IdleNotifier n(false);
  Log log;
  RecordingTimer t("t", &log);
  n.addTimer(&t, 0);  // due at once, and eligible
  SocketPair p;
  TestSocket s("s", &log);
  s.fd = p.a;
  s.want_read = true;
  s.on_read = [&] {
    char c;
    ASSERT_EQ(::read(p.a, &c, 1), 1);
  };
  n.addSocketListener(&s);
  auto t0 = std::chrono::steady_clock::now();
  // The write has to come from another process because this thread is inside the wait. The child
  // leaves with _exit so that it does not run the test program's own exit handlers.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::usleep(40000);
    (void)!::write(p.b, "x", 1);
    _exit(0);
  }
  n.notifySocketActivity(-1, true, false);  // only the socket ends it
  // The child sleeps 40 ms before writing, and the clock was started before the fork; 30 leaves
  // room for rounding. A wait cut short by the due timer would end near 0.
  EXPECT_GE(msSince(t0), 30);
  EXPECT_EQ(log, Log{"s.read"});
  ::waitpid(pid, nullptr, 0);
  n.removeTimer(&t);
}

TEST(IdleSocketStep, ABadDescriptorSpoilsNoOtherSocketsReadiness) {
  // Readiness is established per descriptor: one listener whose socket is not
  // open neither fails the step nor hides the sockets that are ready.
  constexpr int kClosed = 1000;
  // The number must really be unused, or the test would poll some unrelated file and prove
  // nothing.
  ASSERT_LT(::fcntl(kClosed, F_GETFD), 0) << "descriptor " << kClosed << " is open";
  auto r = h7ftest::runInChild([] {
    IdleNotifier n(false);
    Log log;
    SocketPair p;
    TestSocket bad("bad", &log), good("good", &log);
    bad.fd = kClosed;
    bad.want_read = bad.want_write = true;
    good.fd = p.a;
    good.want_read = true;
    n.addSocketListener(&bad);
    n.addSocketListener(&good);
    if (::write(p.b, "x", 1) != 1) _exit(4);
    n.notifySocketActivity(1000, true, true);
    // The child's exit code tells the parent which check failed: 4 for the write, 5 for the log.
    // The closed descriptor must add no entry of its own, although it wanted both reads and
    // writes.
    if (log != Log{"good.read"}) _exit(5);
  });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

// ---- The window's queue ------------------------------------------------------------
int drainCalls = 0;
// The drain callback is a plain function without state of its own, so it reports through these
// globals. A test must reset drainCalls before it counts.
IdleWindow drainedWindow = kNoIdleWindow;
// Records the call and then passes it on to the normal drain, so the queue is still emptied and
// the wake does not repeat.
int countingDrain(IdleWindow w) {
  ++drainCalls;
  drainedWindow = w;
  return drainSocketMessages(w);
}

TEST(IdleSocketWindow, ACallersWindowWakesTheWaitAndIsNeverClosed) {
  // Declared outside the inner block so that it outlives the notifier; the last check can then
  // tell whether the notifier's destructor closed a window it does not own.
  EventFd w;
  {
    IdleNotifier n(false);
    SocketPair p;
    TestSocket s;
    s.fd = p.a;
    s.want_read = true;
    n.addSocketListener(&s);
    // The listener was added before any window existed. Setting one registers it immediately, with
    // no step in between, as the flag and the socket's mode show.
    n.setSocketWindow(w.fd);
    EXPECT_EQ(n.socketTable().flags[kWindowRegistered][0], 1);
    EXPECT_TRUE(isNonBlocking(p.a));
    n.setDrainCallback(countingDrain);
    drainCalls = 0;
    w.signal();
    n.notifySocketActivity(-1, true, true);  // would hang without the wake
    EXPECT_EQ(drainCalls, 1);
    EXPECT_EQ(drainedWindow, static_cast<IdleWindow>(w.fd));
    EXPECT_FALSE(w.consume());  // drained
  }
  EXPECT_GE(::fcntl(w.fd, F_GETFD), 0);
}

TEST(IdleSocketWindow, DrainingABlockingWindowNeverWaits) {
  // A caller's window may be a pipe in blocking mode; its queue is read empty
  // without waiting for more, whether a socket or the window woke the step.
  auto r = h7ftest::runInChild([] {
    ::alarm(10);  // a hang ends the child
    int w[2];
    if (::pipe2(w, O_CLOEXEC) != 0) _exit(3);
    IdleNotifier n(false);
    n.setSocketWindow(w[0]);
    SocketPair p;
    TestSocket s;
    s.fd = p.a;
    s.want_read = true;
    s.on_read = [&] {
      char c;
      if (::read(p.a, &c, 1) != 1) _exit(4);
    };
    n.addSocketListener(&s);
    if (::write(p.b, "x", 1) != 1) _exit(5);
    // The pipe is empty and in blocking mode, so a plain read during the drain would hang until
    // the alarm.
    n.notifySocketActivity(1000, true, true);  // woken by the socket, queue empty
    // Two bytes are written so that a drain which takes only one leaves something behind for the
    // final check to find.
    if (::write(w[1], "mm", 2) != 2) _exit(6);
    n.notifySocketActivity(-1, true, true);  // woken by the queue
    ::fcntl(w[0], F_SETFL, O_NONBLOCK);
    char c;
    // The write end is still open, so an empty pipe gives EAGAIN rather than end of file.
    // Non-blocking mode was set just before, so this probe cannot hang.
    if (::read(w[0], &c, 1) != -1 || errno != EAGAIN) _exit(7);  // drained
  });
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, 0);
}

// ---- Object listeners --------------------------------------------------------------
class TestObject : public ObjectListener {
 public:
  // The event descriptor becomes the initial handle, but getHandle returns the handle member, so a
  // test can point the listener at another descriptor after construction.
  TestObject(std::string n, Log *l, const EventFd *e) : ObjectListener(e->fd), name(std::move(n)), log(l), ev(e) {}
  bool isActive() override { return active; }
  IdleHandle getHandle() override { return handle; }
  // An event descriptor stays readable until it is consumed. Without the consume the next wait
  // would find the same signal again.
  void signalled() override {
    log->push_back(name);
    if (consume) ev->consume();
  }
  std::string name;
  Log *log;
  const EventFd *ev;
  bool active = true;
  bool consume = true;
};

TEST(IdleObjects, ASignalIsFlaggedByTheWaitAndDispatchedByTheNextStep) {
  IdleNotifier n(false);
  Log log;
  EventFd e1, e2;
  TestObject a("a", &log, &e1), b("b", &log, &e2);
  n.addObjectListener(&a);
  n.addObjectListener(&b);
  // Signalled in the opposite order to registration, so that the flag on index 0 shows that
  // position in the table decides, not arrival.
  e2.signal();
  e1.signal();
  n.notifySocketActivity(1000, true, true);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(n.objectTable().flags[0][0], 1);  // the lowest index only
  EXPECT_EQ(n.objectTable().flags[0][1], 0);
  // Dispatch comes first and the wait second: this step runs a, whose signal is consumed, then
  // waits and flags b. The third step runs b, so two signals need three steps.
  n.notifySocketActivity(1000, true, true);
  EXPECT_EQ(log, Log{"a"});
  EXPECT_EQ(n.objectTable().flags[0][1], 1);
  n.notifySocketActivity(1000, true, true);
  EXPECT_EQ(log, (Log{"a", "b"}));
}

TEST(IdleObjects, NoLimitOnTheNumberOfHandles) {
  IdleNotifier n(false);
  constexpr int kCount = 70;
  Log log;
  std::vector<EventFd> evs(kCount);
  std::vector<std::unique_ptr<TestObject>> objs;
  for (int i = 0; i < kCount; ++i) {
    objs.push_back(std::make_unique<TestObject>("o" + std::to_string(i), &log, &evs[i]));
    n.addObjectListener(objs.back().get());
  }
  evs[kCount - 1].signal();
  // Only the last of the 70 handles is signalled, so the wait has to cover all of them to flag
  // index 69.
  n.notifySocketActivity(1000, true, true);
  EXPECT_EQ(n.objectTable().flags[0][kCount - 1], 1);
  // A zero timeout is enough, since the flag from the previous step is dispatched without any
  // waiting.
  n.notifySocketActivity(0, true, true);
  EXPECT_EQ(log, Log{"o69"});
}

TEST(IdleObjects, AnInactiveListenerIsNeverSignalled) {
  IdleNotifier n(false);
  Log log;
  EventFd e;
  TestObject a("a", &log, &e);
  a.active = false;
  n.addObjectListener(&a);
  e.signal();
  n.notifySocketActivity(20, true, true);
  n.notifySocketActivity(20, true, true);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(n.objectTable().flags[0][0], 0);
  // The first removal finds the listener and returns true; the second finds nothing and returns
  // false.
  EXPECT_TRUE(n.removeObjectListener(&a));
  EXPECT_FALSE(n.removeObjectListener(&a));
}

TEST(IdleObjects, AddingTwiceGivesTwoSlots) {
  IdleNotifier n(false);
  Log log;
  EventFd e;
  TestObject a("a", &log, &e);
  n.addObjectListener(&a);
  n.addObjectListener(&a);
  EXPECT_EQ(n.objectTable().len, 2);
  // One removal clears both slots of the listener. The length stays 2 until the dispatch walk
  // compacts the table, and then drops straight to 0.
  EXPECT_TRUE(n.removeObjectListener(&a));
  EXPECT_EQ(n.objectTable().len, 2);  // holes wait for the next walk's end
  n.dispatchSignalled();
  EXPECT_EQ(n.objectTable().len, 0);
}

TEST(IdleObjects, SwitchesSelectTheOlderBehaviour) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string out;
  };
  const Case cases[] = {
      {{}, "FixSocketActivityStarvation=1 FixNotifySocketActivityObjectSignal=1\n"
           "dispatchPending ran=0 signalled=0\nlast handle flagged=1 drains=0\n"},
      // Objects are dispatched with the sockets, by the step that found the signal.
      {{{"VXR_KSW_FixSocketActivityStarvation", "0"}},
       "FixSocketActivityStarvation=0 FixNotifySocketActivityObjectSignal=1\n"
       "dispatchPending ran=0 signalled=1\nlast handle flagged=0 drains=0\n"},
      {{{"VXR_KSW_FixNotifySocketActivityObjectSignal", "0"}},
       "FixSocketActivityStarvation=1 FixNotifySocketActivityObjectSignal=0\n"
       "dispatchPending ran=0 signalled=0\nlast handle flagged=0 drains=1\n"},
  };
  for (const Case &c : cases) {
    // Each case runs in a fresh process with its own environment, and its whole output is
    // compared. The first case sets nothing and so pins the default of both switches to 1.
    auto r = h7ftest::runProgram({H7F_child_idle_switches}, c.env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(IdleObjects, AClosedHandleFailsTheWaitAndTheStepGoesOn) {
  auto r = h7ftest::runInChild([] {
    IdleNotifier n(false);
    Log log;
    EventFd e;
    TestObject a("a", &log, &e);
    // Replaces the valid handle from the constructor, so the wait on objects fails while the event
    // descriptor itself stays open.
    a.handle = 1000;  // not an open descriptor
    n.addObjectListener(&a);
    TestSocket host("host", &log);
    host.valid = false;
    host.want_read = true;
    n.addSocketListener(&host);
    n.notifySocketActivity(1000, true, true);
    if (log != Log{"host.read"}) _exit(5);
  });
  EXPECT_EQ(r.code, 0);
  // The failure is reported once on standard error and does not end the step: the pseudo-socket's
  // read is still dispatched in the same call.
  EXPECT_EQ(r.err, "Wait failed: Bad file descriptor\n");
}

TEST(IdleObjects, AProcessDescriptorIsSignalledWhenTheChildEnds) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::usleep(20000);
    _exit(0);
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The kernel may lack this call or refuse it. The child is reaped before skipping so that no
  // zombie is left for later tests.
  if (pidfd < 0) {
    ::waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "no process descriptors here";
  }
  IdleNotifier n(false);
  Log log;
  // The constructor requires an event descriptor, but this one is never signalled; the handle is
  // replaced by the process descriptor below.
  EventFd unused;
  TestObject child("child", &log, &unused);
  child.handle = pidfd;
  child.consume = false;
  n.addObjectListener(&child);
  // At least two steps are needed, one to flag the child's end and the next to dispatch it.
  for (int i = 0; i < 100 && log.empty(); ++i) {
    n.notifySocketActivity(1000, true, true);
    if (!log.empty()) child.active = false;  // an ended process stays signalled
  }
  EXPECT_EQ(log, Log{"child"});
  int status = -1;
  // The signalled descriptor only announces the end of the process; the child still has to be
  // reaped here.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(pidfd);
}

TEST(IdleSocketStep, ASignalHandlerRunningInsideTheWaitIsNoFailure) {
  auto r = h7ftest::runInChild([] {
    struct sigaction sa {};
    // An empty handler is enough: it keeps SIGALRM from killing the process, yet its delivery
    // still interrupts the wait.
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    // The zero interval makes the timer fire once, after 10000 microseconds. Running in a child
    // keeps the handler and timer out of the other tests.
    itimerval it{{0, 0}, {0, 10000}};
    setitimer(ITIMER_REAL, &it, nullptr);
    IdleNotifier n(false);
    n.notifySocketActivity(2000, true, true);  // interrupted after 10 ms
  });
  EXPECT_EQ(r.code, 0);
  // An interrupted wait must not be reported as a failed one, so nothing may appear on standard
  // error.
  EXPECT_EQ(r.err, "");
}

}  // namespace
