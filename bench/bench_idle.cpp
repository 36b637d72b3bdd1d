// One event-loop step with N idle socket listeners (nothing readable), against
// a bare poll over the same descriptors; and the cost of adding and removing
// a timer with a few others in the queue.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "shared/libcxxutil/ut_idle.h"

namespace {

class IdleSocket : public SocketListener {
 public:
  explicit IdleSocket(int f) : fd(f) {}
  bool isSocketValid() override { return true; }
  int getSocket() override { return fd; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasBufferedWork() override { return false; }
  bool isDone() override { return false; }
  void onReadable(int) override {}
  void onWritable(int) override {}
  void doBufferedWork() override {}
  void onDone() override {}
  int fd;
};

class NullTimer : public TimerListener {
 public:
  void timerFired(int) override {}
};

struct Pairs {
  std::vector<int> ends;  // the listened end of each pair first, then the peers
  explicit Pairs(int n) {
    for (int i = 0; i < n; ++i) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) break;
      ends.push_back(sv[0]);
      ends.push_back(sv[1]);
    }
  }
  ~Pairs() {
    for (int fd : ends) ::close(fd);
  }
  int count() const { return static_cast<int>(ends.size() / 2); }
  int listened(int i) const { return ends[2 * i]; }
};

void raiseDescriptorLimit() {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

void BM_LoopStepIdleSockets(benchmark::State &state) {
  raiseDescriptorLimit();
  int n = static_cast<int>(state.range(0));
  Pairs pairs(n);
  if (pairs.count() < n) {
    state.SkipWithError("not enough descriptors");
    return;
  }
  IdleNotifier notifier(false);
  std::vector<IdleSocket> ls;
  ls.reserve(n);
  for (int i = 0; i < n; ++i) ls.emplace_back(pairs.listened(i));
  for (IdleSocket &l : ls) notifier.addSocketListener(&l);
  for (auto _ : state) {
    notifier.notifyIdle(false);
    notifier.notifyTimers(false);
    notifier.notifySocketActivity(0, true, true);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoopStepIdleSockets)->Arg(1)->Arg(64)->Arg(1024);

// The peer: two zero-timeout polls over the same descriptors, what a step
// cannot do with less (one wait, one readiness pass).
void BM_BarePollIdleSockets(benchmark::State &state) {
  raiseDescriptorLimit();
  int n = static_cast<int>(state.range(0));
  Pairs pairs(n);
  if (pairs.count() < n) {
    state.SkipWithError("not enough descriptors");
    return;
  }
  std::vector<pollfd> fds(n);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) fds[i] = pollfd{pairs.listened(i), POLLIN, 0};
    benchmark::DoNotOptimize(::poll(fds.data(), fds.size(), 0));
    for (int i = 0; i < n; ++i) fds[i] = pollfd{pairs.listened(i), POLLIN, 0};
    benchmark::DoNotOptimize(::poll(fds.data(), fds.size(), 0));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BarePollIdleSockets)->Arg(1)->Arg(64)->Arg(1024);

void BM_TimerAddRemove(benchmark::State &state) {
  IdleNotifier notifier(false);
  std::vector<NullTimer> others(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < others.size(); ++i) notifier.addTimer(&others[i], static_cast<int>(100 + 10 * i));
  NullTimer t;
  for (auto _ : state) {
    notifier.addTimer(&t, 50);
    benchmark::DoNotOptimize(notifier.removeTimer(&t));
  }
  for (NullTimer &o : others) notifier.removeTimer(&o);
}
BENCHMARK(BM_TimerAddRemove)->Arg(0)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
