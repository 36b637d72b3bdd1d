// Runs the socket step's switch-dependent cases in a fresh process whose
// switches come from its environment, and prints what happened.
#include <cstdio>

#include "idle_support.h"
#include "shared/gen_switch.h"

using namespace idletest;

namespace {
class Obj : public ObjectListener {
 public:
  explicit Obj(const EventFd *e) : ObjectListener(e->fd), ev(e) {}
  bool isActive() override { return true; }
  IdleHandle getHandle() override { return handle; }
  void signalled() override {
    ++calls;
    ev->consume();
  }
  const EventFd *ev;
  int calls = 0;
};

int drains = 0;
int countDrain(IdleWindow w) {
  ++drains;
  return drainSocketMessages(w);
}
}  // namespace

int main(int argc, char **argv) {
  KSwitch_Initialize(&argc, argv);
  std::printf("FixSocketActivityStarvation=%d FixNotifySocketActivityObjectSignal=%d\n",
              KSwitch_GetValue(&FixSocketActivityStarvation),
              KSwitch_GetValue(&FixNotifySocketActivityObjectSignal));
  {
    // A signal found by one step: does dispatchPending deliver it?
    IdleNotifier n(false);
    EventFd e;
    Obj a(&e);
    n.addObjectListener(&a);
    e.signal();
    n.notifySocketActivity(1000, true, true);
    bool ran = n.dispatchPending();
    std::printf("dispatchPending ran=%d signalled=%d\n", ran, a.calls);
  }
  {
    // The last of two handles ends the wait.
    IdleNotifier n(false);
    EventFd e1, e2;
    Obj a(&e1), b(&e2);
    n.addObjectListener(&a);
    n.addObjectListener(&b);
    n.setDrainCallback(countDrain);
    e2.signal();
    n.notifySocketActivity(1000, true, true);
    std::printf("last handle flagged=%d drains=%d\n", n.objectTable().flags[0][1], drains);
  }
  return 0;
}
