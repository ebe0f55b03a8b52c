#include "engine/core/message_loop.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <thread>

#include "engine/core/engine_object.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/thread.h"
#include "runtime/activity.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"
#include "runtime/thread.h"
#include "runtime/time.h"

namespace {

enum PassState { kIdle = 0, kRunning = 1, kUnloadWaiting = 2, kUnloaded = 3 };

struct LoopRecord {
  std::atomic<int> running{0};
  pthread_t mainThread{};
};

LoopRecord* gLoop = nullptr;
int gPassState = kIdle;
std::mutex gCondLock;
std::condition_variable gCond;

// Set by the timer pass so that the queue's after-task hook can tell the
// loop's own passes from posted work.
thread_local bool tRanPass = false;

// Work posted to the engine queue may have left output or input for the
// winstation driver: the poll runs after it.
void afterEngineTask() {
  if (tRanPass) {
    tRanPass = false;
    return;
  }
  Thrd_requestPoll();
}

// One pass for the poll requests that came since the last one, queued
// behind the work already on the engine queue.
std::atomic<bool> gRequestPassQueued{false};
// The tick of the last pass, whoever posted it.
std::atomic<uint32_t> gLastPassTick{0};
// Calls of the poll timer's procedure, told from other timers' firings.
std::atomic<uint64_t> gPollTimerCalls{0};
std::atomic<uint64_t> gPasses{0};
void timerPassBody(uint32_t* fired);
void postRequestPass();
void watchInputOnQueue(int fd, bool (*onReadable)(void*), void* context);
std::atomic<platform::SerialQueue*> gEngineQueue{nullptr};
// How long a stop waits for the poll to park.
constexpr int kStopParkMs = 5000;

// Input or posted work makes an idle poll timer fast again, due at once; the
// poll's own statuses slow it down when it finds nothing to do.
bool pollSoon() {
  RXPEngState& e = Eng_state();
  RXPEngSession* s = e.current;
  if (!s || !s->pollTimer || (!s->slowPoll && !s->idleWait)) return false;
  if (e.srDisconnected.load() && e.pollingActive.load()) {
    // Reconnecting, the poll stays slow; but what came (the reconnection's
    // own notices among it) is read at the next tick, not at the next check.
    s->idleDueTick = Time_getMilliseconds();
    Eng_waitIdle(s);
    return true;
  }
  // Polling that stopped ends the loop at the next poll timer call: at once.
  Eng_pollFast(s);
  return true;
}

// What the loop thread learns of the pass it posted.
struct PostedPass {
  std::mutex mu;
  std::condition_variable ran;
  bool done = false;
};

void answerUnloadLocked() {
  std::lock_guard<std::mutex> lk(gCondLock);
  gPassState = kUnloaded;
  gCond.notify_all();
}

}  // namespace

platform::SerialQueue& GetEngineMessage_dispatch_queue() {
  // Lives for the process: the poll thread may still post to it while the
  // process exits with a session open.
  static platform::SerialQueue* queue = [] {
    Thrd_setPollPoster(&postRequestPass);
    gEngineQueue = new platform::SerialQueue("com.orvane.portivo.EngineMessage_dispatch_queue", &afterEngineTask);
    // A watch asked for before the queue was made is put on it now.
    Thrd_setInputWatcher(&watchInputOnQueue);
    return gEngineQueue.load();
  }();
  return *queue;
}

std::mutex& GetEngineWaitersLock() {
  static std::mutex* lock = new std::mutex;  // lives for the process
  return *lock;
}

void IncrementMainThreadEngineWaiters() {
  std::lock_guard<std::mutex> lk(GetEngineWaitersLock());
  ++Eng_state().mainThreadWaiters;
}

void DecrementMainThreadEngineWaiters() {
  std::lock_guard<std::mutex> lk(GetEngineWaitersLock());
  int32_t& n = Eng_state().mainThreadWaiters;
  n = n > 0 ? n - 1 : 0;
}

void ResetMainThreadEngineWaiters() {
  std::lock_guard<std::mutex> lk(GetEngineWaitersLock());
  Eng_state().mainThreadWaiters = 0;
}

bool IsMainThreadWaitingOnEngine() { return MainThreadEngineWaiters() > 0; }

int32_t MainThreadEngineWaiters() {
  std::lock_guard<std::mutex> lk(GetEngineWaitersLock());
  return Eng_state().mainThreadWaiters;
}

void DispatchSyncOnEngineQueue(const std::function<void()>& block) {
  platform::SerialQueue& queue = GetEngineMessage_dispatch_queue();
  if (queue.isCurrent()) {
    block();
    return;
  }
  platform::MainLoop& main = platform::MainLoop::main();
  if (!main.isLoopThread()) {
    queue.sync(block);
    return;
  }
  IncrementMainThreadEngineWaiters();
  struct Done {
    std::atomic<bool> flag{false};
    std::exception_ptr error;
  };
  auto done = std::make_shared<Done>();
  queue.async([&block, done, &main] {
    try {
      block();
    } catch (...) {
      done->error = std::current_exception();
    }
    done->flag = true;
    main.wake();
  });
  main.runUntil([&] { return done->flag.load(); }, UINT64_MAX);
  DecrementMainThreadEngineWaiters();
  if (done->error) std::rethrow_exception(done->error);
}

namespace {
void watchInputOnQueue(int fd, bool (*onReadable)(void*), void* context) {
  gEngineQueue.load()->watchReadable(
      fd, fd >= 0 ? std::function<bool()>([onReadable, context] { return onReadable(context); }) : nullptr);
}

void postRequestPass() {
  if (gRequestPassQueued.exchange(true)) return;
  GetEngineMessage_dispatch_queue().async([] {
    gRequestPassQueued = false;  // a request during the pass queues another
    Thrd_timerPass(nullptr);
    tRanPass = true;
  });
}
}  // namespace

bool Eng_onMainThread() {
  pthread_t main = Mac_ThreadsGetMainThreadID();
  return main != pthread_t{} && pthread_equal(main, pthread_self());
}

int Thrd_load() {
  std::lock_guard<std::mutex> lk(Thrd_loopLock());
  gPassState = kIdle;
  if (!gLoop) {
    gLoop = new (std::nothrow) LoopRecord;
    if (!gLoop) return 1;
    gLoop->mainThread = Mac_ThreadsGetMainThreadID();
  }
  return 0;
}

int Thrd_unload() {
  std::unique_lock<std::mutex> lk(Thrd_loopLock());
  if (gPassState == kRunning) {
    {
      std::lock_guard<std::mutex> c(gCondLock);
      gPassState = kUnloadWaiting;
    }
    lk.unlock();
    {
      std::unique_lock<std::mutex> c(gCondLock);
      gCond.wait(c, [] { return gPassState != kUnloadWaiting; });
    }
    lk.lock();
  }
  gPassState = kUnloaded;
  delete gLoop;
  gLoop = nullptr;
  return 0;
}

int Thrd_stopLoop() {
  {
    std::lock_guard<std::mutex> lk(Thrd_loopLock());
    if (gLoop) gLoop->running = 0;
  }
  Thrd_wakeUp(nullptr);  // a sleeping loop sees the flag
  return 0;
}

uint64_t Thrd_passCount() { return gPasses.load(); }

void Thrd_timerPass(uint32_t* fired) {
  ++gPasses;
  if (Thrd_takePollRequest()) pollSoon();
  const uint64_t timersBefore = Tmr_firedCount();
  const uint64_t pollsBefore = gPollTimerCalls.load();
  timerPassBody(fired);
  // A timer of a driver's that fired may have left output for the poll: an
  // idle poll runs in this pass too.
  if (Tmr_firedCount() - timersBefore > gPollTimerCalls.load() - pollsBefore && pollSoon()) timerPassBody(fired);
}

namespace {
void timerPassBody(uint32_t* fired) {
  std::unique_lock<std::mutex> lk(Thrd_loopLock());
  if (gPassState == kUnloadWaiting) answerUnloadLocked();
  LoopRecord* loop = gLoop;
  if (gPassState == kUnloaded || !loop || !loop->running || !Thrd_loopHeadLocked()) return;
  // Due ticks are read from the clock: a source due now runs in this pass,
  // however little time passed since the last one.
  const uint32_t now = Time_getMilliseconds();
  gLastPassTick = now;
  for (EventSource* s = Thrd_loopHeadLocked(); s;) {
    if (!Thrd_sourceDue(s, now)) {
      s = s->next;
      continue;
    }
    gPassState = kRunning;
    EventSourcePassProc proc = s->passProc;
    void* data = s->passData;
    lk.unlock();
    if (proc) proc(data, s);
    if (fired) ++*fired;
    lk.lock();
    if (gPassState == kUnloadWaiting) {
      answerUnloadLocked();
      return;
    }
    if (gPassState == kUnloaded) return;
    gPassState = kIdle;
    if (!gLoop || gLoop != loop || !loop->running) return;
    // The source may have been removed by its own procedure; then the list
    // head is the safe place to go on from, and a pass that started over is
    // simply a short one.
    EventSource* next = nullptr;
    for (EventSource* x = Thrd_loopHeadLocked(); x; x = x->next)
      if (x == s) next = s->next;
    s = next;
  }
}
}  // namespace

namespace {

void EngineMessageLoopThread() {
  platform::SerialQueue& queue = GetEngineMessage_dispatch_queue();
  LoopRecord* loop;
  {
    std::lock_guard<std::mutex> lk(Thrd_loopLock());
    platform::setCurrentThreadName("RXPEngMessageLoopThread");
    loop = gLoop;
    if (!loop) return;
    loop->running = 1;
  }
  bool first = true;
  while (true) {
    {
      std::lock_guard<std::mutex> lk(Thrd_loopLock());
      if (!gLoop || !gLoop->running) break;
    }
    // The count is taken before the due ticks are read: a wait changed after
    // the reading ends the sleep at once.
    uint64_t seen = Thrd_wakeCount();
    uint32_t due;
    {
      std::lock_guard<std::mutex> lk(Thrd_loopLock());
      due = Thrd_earliestDueLocked();
    }
    // A source due again at once (the poll timer's period 0) runs once per
    // millisecond tick, unless work brings a pass sooner.
    const uint32_t last = gLastPassTick.load();
    if (!first && due != kEventSourceNoWait && due <= last) due = last + 1;
    if (!first && (due == kEventSourceNoWait || Time_getMilliseconds() < due)) {
      // A wake-up only makes the loop read the due ticks again; a pass is
      // posted once one is reached.
      Thrd_sleepUntil(due, seen, loop->running);
      if (!loop->running) break;
      continue;
    }
    first = false;
    auto pass = std::make_shared<PostedPass>();
    queue.async([pass] {
      uint32_t fired = 0;
      Thrd_timerPass(&fired);
      tRanPass = true;
      {
        std::lock_guard<std::mutex> lk(pass->mu);
        pass->done = true;
      }
      pass->ran.notify_one();
    });
    // One pass at a time: due ticks come from the clock, so passes piled up
    // behind a busy queue would find nothing more to do.
    {
      std::unique_lock<std::mutex> lk(pass->mu);
      pass->ran.wait(lk, [&] { return pass->done; });
    }
    if (!loop->running) break;
  }
}

}  // namespace

int32_t srvRXPEngMessageLoop(RXPEngSession* session) {
  RXPEngState& e = Eng_state();
  e.pollingActive = 1;
  session->lastPollStatus = 0;
  TimerHandle timer = nullptr;
  // Timers are touched only on the engine queue.
  GetEngineMessage_dispatch_queue().sync([&] {
    Tmr_create(kEngineLoopList, 0, session, &EngMessageLoopTimerProc, &timer);
    session->pollTimer = timer;
    Tmr_setEnabled(timer, 1);
  });
  e.engineBusy = 1;
  EngineMessageLoopThread();
  // A timer cannot destroy itself while it runs; finish that here, behind
  // every pass already posted.
  GetEngineMessage_dispatch_queue().sync([session] {
    if (session->pollTimer) {
      Tmr_setEnabled(session->pollTimer, 0);
      Tmr_destroy(&session->pollTimer);
    }
  });
  return session->lastPollStatus;
}

void EngMessageLoopTimerProc(void* user, EngineTimer* timer) {
  ++gPollTimerCalls;
  auto* session = static_cast<RXPEngSession*>(user);
  RXPEngState& e = Eng_state();
  bool main = Eng_onMainThread();
  if (!main && e.stopRequest.load()) {
    e.engineBusy = 0;
    platform::MainLoop::main().wake();  // the stop waits in the main loop for this
    while (e.stopRequest.load() && e.engineBusy.load() == 0) Mac_Threads_Yield();
  }
  if (!main) e.engineBusy = 1;
  if (e.pollingActive.load()) {
    // Long protocol work inside the pass yields at a paced rate only.
    NCS_setPollThreadRunning(1);
    int32_t status = Eng_hasFlag(ENG_FLAG_CONNECTED) ? wYVEngPoll() : 0;
    if (e.pollingActive.load() && !Eng_hasFlag(ENG_FLAG_FOCUSED) && e.perPass) e.perPass();
    NCS_setPollThreadRunning(0);
    session->lastPollStatus = status;
    return;
  }
  Tmr_setEnabled(timer, 0);
  TimerHandle t = timer;
  if (Tmr_destroy(&t) == 0) session->pollTimer = nullptr;
  Thrd_stopLoop();
  e.engineBusy = 0;
}

int32_t wYVEngPoll() {
  RXPEngState& e = Eng_state();
  if (!e.pollStarted.load()) {
    e.pollingActive = 1;
    e.pollStarted = 1;
  }
  if (e.wdReady.load() != 1 || !e.pollingActive.load()) return 0;
  uint32_t ticks = Host_getTickCount();
  uint16_t len = 4;
  // A channel's single poll may run inside this one: the outer poll takes
  // the due reports of both.
  static thread_local int depth = 0;
  const bool outer = depth++ == 0;
  if (outer) Thrd_takePollDue();
  int32_t status = ModuleCall(&e.wdLink, DLLxPOLL, &ticks, &len);
  --depth;
  RXPEngSession* cur = e.current;
  if (outer && cur) cur->idleDueTick = Thrd_takePollDue();
  const bool idle = status == CLIENT_STATUS_NO_DATA;
  if (status == CLIENT_STATUS_NO_DATA) {
    if (e.graceDeadline) {
      if (ticks < e.graceDeadline) status = 0;
    } else {
      status = 0;
      e.graceDeadline = ticks + (e.noGrace.load() ? 0 : 100);
      // A deadline of 0 means none: keep a deadline at the current tick set.
      if (e.graceDeadline == 0) e.graceDeadline = 1;
    }
  } else {
    e.graceDeadline = 0;
  }
  if (status != CLIENT_STATUS_CONNECTION_BROKEN_HOST && status < CLIENT_ERROR) {
    StatusMsgProc(e.current, status);
    // Idle, the poll sleeps until a driver's check is due or work comes,
    // grace or not; anything else may have more to do on the next pass.
    if (outer && cur && cur == e.current) {
      if (idle) Eng_waitIdle(cur);
      else if (cur->idleWait && !e.srDisconnected.load()) Eng_pollFast(cur);
      // Reconnecting: the next poll comes with work or a due check.
      else if (cur->idleWait) Eng_waitIdle(cur);
    }
    return status;
  }
  RXP_TRACE(kTraceEngine, kTraceError, "CLIENT_STATUS_CONNECTION_BROKEN_HOST or (rc >= CLIENT_ERROR).  rc: %d.",
            int(status));
  e.wdReady = 0;
  StatusMsgProc(e.current, status);
  StopPolling();
  return status;
}

int RequestStopPolling(int request) {
  if (!Eng_onMainThread()) return 0;
  RXPEngState& e = Eng_state();
  e.stopRequest = request;
  if (request == 1) {
    // The queue parks at the next poll timer call: an idle poll comes now.
    Thrd_requestPoll();
    // A task on the engine queue may be asking the main thread something
    // (a callout, the viewport) before the poll comes: the main loop goes on
    // serving it, and the asks that may are answered from the engine's side.
    // Bounded, so that an engine that never parks cannot hold the stop.
    IncrementMainThreadEngineWaiters();
    bool parked = platform::MainLoop::main().runUntil(
        [&] { return !(e.engineBusy.load() == 1 && e.stopRequest.load()); }, kStopParkMs);
    DecrementMainThreadEngineWaiters();
    if (!parked) RXP_TRACE(kTraceEngine, kTraceError, "RequestStopPolling: the poll did not park within %d ms.", kStopParkMs);
  }
  return 0;
}

int StopPolling() {
  UglyEngineClosedownFunction(Eng_state().current);
  return 0;
}

void UglyEngineClosedownFunction(RXPEngSession* session) {
  wdDisconnect();
  wdDestroyWindow(session ? session->window : nullptr);
  Eng_state().pollingActive = 0;
  Eng_windowCloseDown(session);
  Thrd_requestPoll();  // an idle loop would see the stop only at its next check
}

int32_t EngPollOnce() { return Eng_hasFlag(ENG_FLAG_CONNECTED) ? wYVEngPoll() : 0; }
