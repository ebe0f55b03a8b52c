#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/driver_sections.h"
#include "engine/core/engine_object.h"
#include "engine/core/message_loop.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "platform/clock.h"
#include "runtime/activity.h"
#include "runtime/event_source.h"
#include "runtime/thread.h"
#include "runtime/time.h"

namespace {

// A winstation driver that records every call and answers polls from a script.
struct Recorder {
  std::mutex mu;
  std::vector<uint32_t> setClasses, queryClasses;
  std::deque<int32_t> pollScript;
  int32_t afterScript = 0;
  std::atomic<int> polls{0};
  int32_t setResult = 0;
  uint32_t failClass = 0;
  uint16_t openLength = 0;
  std::function<void()> onPoll;  // runs inside the driver's poll
};
Recorder gWd;

int32_t wdOpen(void*, void* a1, void* a2) {
  auto* b = static_cast<WdOpenBlock*>(a1);
  gWd.openLength = *static_cast<uint16_t*>(a2);
  b->maxVirtualChannels = 16;
  return 0;
}
int32_t wdOk(void*, void*, void*) { return 0; }
int32_t wdPoll(void*, void*, void*) {
  if (gWd.onPoll) gWd.onPoll();
  std::lock_guard<std::mutex> lk(gWd.mu);
  ++gWd.polls;
  if (gWd.pollScript.empty()) return gWd.afterScript;
  int32_t s = gWd.pollScript.front();
  gWd.pollScript.pop_front();
  return s;
}
int32_t wdQuery(void*, void* a1, void*) {
  std::lock_guard<std::mutex> lk(gWd.mu);
  gWd.queryClasses.push_back(static_cast<WdInformation*>(a1)->infoClass);
  return 0;
}
int32_t wdSetInfo(void*, void* a1, void*) {
  std::lock_guard<std::mutex> lk(gWd.mu);
  uint32_t c = static_cast<WdInformation*>(a1)->infoClass;
  gWd.setClasses.push_back(c);
  return c == gWd.failClass ? gWd.setResult : 0;
}
DllProc gWdProcs[8] = {wdOk, wdOk, wdOpen, wdOk, wdOk, wdPoll, wdQuery, wdSetInfo};
int32_t recordingWdLoad(DllLink* link, void*) {
  link->ProcCount = 8;
  link->pProcedures = gWdProcs;
  link->pData = &gWd;
  return 0;
}
const DriverTableEntry kTable[] = {{"RXP 3.0", recordingWdLoad, 0}, {nullptr, nullptr, 0}};

std::vector<int32_t> gUiStatuses;
int32_t uiStatus(void*, int32_t status, void*) {
  gUiStatuses.push_back(status);
  return 0;
}

class RecordingHost : public EngineHost {
 public:
  int errorDialog(int, unsigned, const char* name, const char*) override {
    dialogs.push_back(name ? name : "");
    return 0;
  }
  void quit() override {}
  bool hasSessionEnded() override { return ended.load(); }
  void tellSessionEnded() override { endedTold = true; }
  void tellSessionCouldNotConnect() override { couldNotConnect = true; }
  std::vector<std::string> dialogs;
  std::atomic<bool> ended{true};
  bool endedTold = false, couldNotConnect = false;
};

class EngineLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    Mac_ThreadsSaveMainThreadID(pthread_self());
    // The platform libraries' thread library: the loop state.
    ASSERT_EQ(Thrd_load(), 0);
    RXPEng_ResetToInitialState();
    Eng_setDriverTable(kTable);
    Eng_setHost(&host);
    ASSERT_EQ(RXPEngLoad(), 0);
    EngineOpenBlock open{1, &uiStatus, name, nullptr, "second"};
    ASSERT_EQ(RXPEngOpen(&open, &session), 0);
  }
  void loadWd() {
    DriverRequest r{0, "RXP 3.0", "\0"};
    ASSERT_EQ(RXPEngLoadWd(session, &r), 0);
    EXPECT_EQ(r.resultFlag, 0);
  }
  void TearDown() override {
    RXPEngUnloadDrivers(session);
    RXPEngClose(session);
    RXPEngUnload();
    Thrd_unload();
    Eng_setHost(nullptr);
    platform::setClock(nullptr);
  }
  // Steps the manual clock from another thread while `body` runs.
  template <typename F>
  void withTicking(F body) {
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
      while (!stop) {
        clock.advanceMs(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    body();
    stop = true;
    ticker.join();
  }
  platform::ManualClock clock;
  RecordingHost host;
  char name[32] = "pad#1#";
  RXPEngSession* session = nullptr;
};

TEST_F(EngineLoop, OpenReplacesNumberSignsInTheClientName) {
  EXPECT_STREQ(name, "pad~1~");
  EXPECT_STREQ(Eng_state().clientName, "pad~1~");
}

TEST_F(EngineLoop, RequestsAnswerByDriverState) {
  uint8_t buf[16];
  uint32_t word = 0;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t notLoaded, loaded, connected;
  } cases[] = {
      {"seamless info", [&] { return wdGetSeamlessInfo(buf, sizeof buf); }, 1044, 0, 0},
      {"inactivate", [] { return wdInactivate(); }, 0, 0, 0},
      {"char code", [&] { return wdCharCode(buf, 1, 0); }, 0, 0, 0},
      {"logoff", [] { return wdPnLogoff(); }, 1044, 1045, 0},
      {"full screen", [&] { return wdFullScreenMode(&word); }, 1044, 1045, 0},
      {"display caps", [&] { return vdGetDisplayCaps(buf); }, 1046, 1046, 1046},
      {"tenvex cache", [&] { return vdTenvexCache(buf, sizeof buf); }, 1046, 1046, 1046},
      {"disconnect", [] { return wdDisconnect(); }, 1044, 1045, 0},
  };
  for (auto& c : cases) EXPECT_EQ(c.call(), c.notLoaded) << c.what << " before load";
  EXPECT_TRUE(gWd.setClasses.empty());
  loadWd();
  EXPECT_EQ(gWd.openLength, 36);
  EXPECT_EQ(gWd.setClasses, (std::vector<uint32_t>{28}));  // product id
  for (auto& c : cases)
    if (std::string(c.what) != "disconnect") {
      EXPECT_EQ(c.call(), c.loaded) << c.what << " loaded";
    }
  EXPECT_EQ(wdDisconnect(), 1045);
  ASSERT_EQ(RXPEngConnect(session), 0);
  EXPECT_EQ(wdConnect(nullptr), 1047);
  for (auto& c : cases) EXPECT_EQ(c.call(), c.connected) << c.what << " connected";
  // Keystrokes reach the driver only while connected.
  EXPECT_NE(std::count(gWd.setClasses.begin(), gWd.setClasses.end(), 17u), 0);
}

TEST_F(EngineLoop, FailedConnectLeavesTheWindowInitialised) {
  loadWd();
  gWd.setResult = 1110;
  gWd.failClass = 3;
  EXPECT_EQ(wdConnect(nullptr), 1110);
  EXPECT_FALSE(Eng_hasFlag(ENG_FLAG_CONNECTED));
  EXPECT_TRUE(Eng_hasFlag(ENG_FLAG_WINDOW_INIT));
  gWd.failClass = 0;
  EXPECT_EQ(wdConnect(nullptr), 1047);
}

TEST_F(EngineLoop, IdleGraceAndSlowPoll) {
  loadWd();
  ASSERT_EQ(RXPEngConnect(session), 0);
  GetEngineMessage_dispatch_queue().sync(
      [&] { Tmr_create(kEngineLoopList, 0, session, &EngMessageLoopTimerProc, &session->pollTimer); });
  struct Step {
    uint32_t advanceMs;
    int32_t driver;
    int32_t reported;
    int32_t slow;
  } steps[] = {
      {0, 21, 0, 0},    // grace starts
      {60, 21, 0, 0},   // still inside it
      {40, 21, 21, 1},  // deadline reached: idle, slow poll
      {1, 0, 0, 0},     // data again: fast poll, deadline cleared
      {1, 21, 0, 0},    // a new grace
      {1, 44, 44, 0},   // no more grace
      {1, 21, 0, 0},
      {1, 21, 21, 1},   // the second idle poll is already idle
  };
  for (const auto& s : steps) {
    clock.advanceMs(s.advanceMs);
    gWd.pollScript.push_back(s.driver);
    EXPECT_EQ(wYVEngPoll(), s.reported) << "driver " << s.driver;
    EXPECT_EQ(session->slowPoll, s.slow);
  }
  GetEngineMessage_dispatch_queue().sync([&] { Tmr_destroy(&session->pollTimer); });
}

TEST_F(EngineLoop, YieldsArePacedOnlyInsideThePollPass) {
  loadWd();
  ASSERT_EQ(RXPEngConnect(session), 0);
  Time_getSeconds();
  clock.advanceMs(1000);
  Eng_noteLinkActivity(100, 100);  // a busy link
  auto twoYields = [] {
    uint64_t before = PAL_yieldCount();
    PAL_yieldIfDue(nullptr);
    PAL_yieldIfDue(nullptr);
    return PAL_yieldCount() - before;
  };
  uint64_t inside = 0;
  gWd.onPoll = [&] { inside = twoYields(); };
  Eng_state().pollingActive = 1;
  EngMessageLoopTimerProc(session, nullptr);
  gWd.onPoll = nullptr;
  EXPECT_EQ(inside, 1u);
  clock.advanceMs(1000);
  EXPECT_EQ(twoYields(), 2u);
}

TEST_F(EngineLoop, LoopPollsUntilTheHostBreaksTheConnection) {
  for (int32_t last : {2, 1001}) {
    loadWd();
    ASSERT_EQ(RXPEngConnect(session), 0);
    gWd.polls = 0;
    gWd.pollScript = {0, 0, 0, 0, 0};
    gWd.afterScript = last;
    gUiStatuses.clear();
    Eng_state().pollStarted = 0;
    int32_t result = -1;
    withTicking([&] { result = srvRXPEngMessageLoop(session); });
    EXPECT_EQ(result, last);
    EXPECT_EQ(gWd.polls.load(), 6);
    EXPECT_EQ(Eng_state().wdReady.load(), 0);
    EXPECT_EQ(gUiStatuses.back(), last);
    // Later polls do not reach the driver.
    EXPECT_EQ(wYVEngPoll(), 0);
    EXPECT_EQ(gWd.polls.load(), 6);
    RXPEngUnloadDrivers(session);
    Eng_state().pollingActive = 1;
  }
}

TEST_F(EngineLoop, DisconnectParksTheEngineQueueAndEndsTheLoop) {
  loadWd();
  ASSERT_EQ(RXPEngConnect(session), 0);
  gWd.afterScript = 0;
  std::thread poll([&] { srvRXPEngMessageLoop(session); });
  withTicking([&] {
    while (gWd.polls.load() < 3) std::this_thread::yield();
    // Off the main thread the request does nothing.
    std::thread([] { RequestStopPolling(1); }).join();
    EXPECT_EQ(Eng_state().stopRequest.load(), 0);
    RequestStopPolling(1);
    int parked = gWd.polls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gWd.polls.load(), parked);
    RequestStopPolling(0);
    while (gWd.polls.load() < parked + 2) std::this_thread::yield();
    EXPECT_EQ(RXPEngDisconnect(session), 0);
    poll.join();
  });
  EXPECT_TRUE(host.endedTold);
  EXPECT_FALSE(host.couldNotConnect);
  EXPECT_FALSE(Eng_hasFlag(ENG_FLAG_CONNECTED));
  EXPECT_EQ(Eng_state().pollingActive.load(), 0);
}

// Real-time guard for waits on another thread: a wait that never ends is a
// failure, not a hang.
template <typename F>
bool eventually(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// An idle session runs a pass only when a check of the driver's comes due:
// with a keep-alive due every 50 ms, the driver is polled at each due tick
// and at no other, and the loop runs no pass in between.
TEST_F(EngineLoop, IdleSessionWakesOnlyAtTheDriversDueChecks) {
  loadWd();
  ASSERT_EQ(RXPEngConnect(session), 0);
  constexpr uint32_t kPeriod = 50;  // the driver's keep-alive
  constexpr int kPeriods = 5;
  static uint32_t start;
  static std::vector<uint32_t> pollTicks;
  pollTicks.clear();
  start = Time_getMilliseconds();
  {
    std::lock_guard<std::mutex> lk(gWd.mu);
    gWd.afterScript = CLIENT_STATUS_NO_DATA;
  }
  gWd.onPoll = [] {
    uint32_t now = Time_getMilliseconds();
    pollTicks.push_back(now - start);
    uint32_t next = start + ((now - start) / kPeriod + 1) * kPeriod;
    Thrd_pollDueIn(next - now);
    if (now - start >= kPeriods * kPeriod) {
      std::lock_guard<std::mutex> lk(gWd.mu);
      gWd.afterScript = CLIENT_STATUS_CONNECTION_BROKEN_HOST;
    }
  };
  std::thread poll([&] { srvRXPEngMessageLoop(session); });
  ASSERT_TRUE(eventually([] { return gWd.polls.load() == 1; }));
  // Counted from the first keep-alive to the last but one: the start and the
  // close-down bring passes of their own.
  uint64_t passesBefore = 0, passes = 0;
  for (int k = 1; k <= kPeriods; ++k) {
    if (k == 2) passesBefore = Thrd_passCount();
    if (k == kPeriods) passes = Thrd_passCount() - passesBefore;
    // Up to the tick before the due one, in steps: nothing is due.
    for (int step = 0; step < 7; ++step) clock.advanceMs(7);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(gWd.polls.load(), k) << "polled before the keep-alive was due";
    clock.advanceMs(1);
    ASSERT_TRUE(eventually([&] { return gWd.polls.load() == k + 1; })) << "keep-alive " << k;
  }
  poll.join();
  gWd.onPoll = nullptr;
  std::vector<uint32_t> expected;
  for (int k = 0; k <= kPeriods; ++k) expected.push_back(k * kPeriod);
  EXPECT_EQ(pollTicks, expected);
  // One pass per keep-alive (150 ms of clock): the old loop ran 150.
  RecordProperty("passes", std::to_string(passes));
  EXPECT_EQ(passes, uint64_t(kPeriods - 2));
}

// With no check due an idle loop sleeps with no deadline at all: ten seconds
// of clock bring no pass. A task posted to the engine queue, input from a
// transport thread and a timer coming due each wake it, and the poll runs at
// once.
TEST_F(EngineLoop, IdleSessionWakesForWorkInputAndDueTimers) {
  loadWd();
  ASSERT_EQ(RXPEngConnect(session), 0);
  gWd.afterScript = CLIENT_STATUS_NO_DATA;
  // Read after each poll on the engine queue: a probe posted there would be
  // work that wakes the poll.
  static std::atomic<int32_t> waitSeen{0};
  Eng_state().perPass = [] { waitSeen = Eng_state().current->idleWait; };
  auto waiting = [&] { return waitSeen.load() == 1; };
  const uint64_t start = Thrd_passCount();
  std::thread poll([&] { srvRXPEngMessageLoop(session); });
  ASSERT_TRUE(eventually([] { return gWd.polls.load() > 0; }));
  ASSERT_TRUE(eventually(waiting));
  // The start runs two passes, in either order: the loop thread's first and
  // the one the poll timer's creation (posted work) asks for.
  ASSERT_TRUE(eventually([&] { return Thrd_passCount() - start >= 2; }));
  ASSERT_TRUE(eventually(waiting));
  int before = gWd.polls.load();
  const uint64_t passesBefore = Thrd_passCount();
  // In steps, each looked at by the sleeping loop (it reads a manual clock
  // every real millisecond).
  for (int step = 0; step < 100; ++step) {
    clock.advanceMs(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(gWd.polls.load(), before) << "an idle loop polled with nothing due";
  RecordProperty("passes_in_10s_idle", std::to_string(Thrd_passCount() - passesBefore));
  EXPECT_EQ(Thrd_passCount(), passesBefore) << "an idle loop ran passes with nothing due";

  waitSeen = 0;
  GetEngineMessage_dispatch_queue().async([] {});
  EXPECT_TRUE(eventually([&] { return gWd.polls.load() > before; })) << "posted work";
  ASSERT_TRUE(eventually(waiting));

  before = gWd.polls.load();
  waitSeen = 0;
  std::thread([] { Thrd_requestPoll(); }).join();
  EXPECT_TRUE(eventually([&] { return gWd.polls.load() > before; })) << "transport input";
  ASSERT_TRUE(eventually(waiting));

  // An engine timer fires when the clock reaches its due time, not before,
  // and the poll follows it (it may have left output for the driver).
  std::atomic<int> fired{0};
  TimerHandle t = nullptr;
  auto count = [](void* f, EngineTimer*) { ++*static_cast<std::atomic<int>*>(f); };
  before = gWd.polls.load();
  waitSeen = 0;
  GetEngineMessage_dispatch_queue().sync([&] {
    Tmr_create(kEngineLoopList, 40, &fired, count, &t);
    Tmr_setEnabled(t, 1);
  });
  // The sync is posted work too: its poll comes first.
  ASSERT_TRUE(eventually([&] { return gWd.polls.load() > before; }));
  ASSERT_TRUE(eventually(waiting));
  before = gWd.polls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(fired.load(), 0);
  clock.advanceMs(39);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(fired.load(), 0);
  EXPECT_EQ(gWd.polls.load(), before);
  waitSeen = 0;
  clock.advanceMs(1);
  EXPECT_TRUE(eventually([&] { return fired.load() == 1; })) << "due timer";
  EXPECT_TRUE(eventually([&] { return gWd.polls.load() > before; })) << "poll after the timer";
  GetEngineMessage_dispatch_queue().sync([&] { Tmr_destroy(&t); });
  ASSERT_TRUE(eventually(waiting));

  // The main thread's stop request parks an idle queue too: it waits for the
  // next poll timer call, which comes at once.
  before = gWd.polls.load();
  RequestStopPolling(1);
  EXPECT_EQ(Eng_state().engineBusy.load(), 0);
  RequestStopPolling(0);
  EXPECT_TRUE(eventually([&] { return gWd.polls.load() > before; })) << "parked poll";

  {
    std::lock_guard<std::mutex> lk(gWd.mu);
    gWd.afterScript = CLIENT_STATUS_CONNECTION_BROKEN_HOST;
  }
  Thrd_requestPoll();
  poll.join();
  Eng_state().perPass = nullptr;
}

// While session reliability reconnects the poll stays slow and nothing is
// due, so the loop sleeps; but input (the reconnection's own notice among
// it) still brings one poll, and the notice brings the fast poll back.
TEST_F(EngineLoop, WhileReconnectingInputStillBringsAPoll) {
  loadWd();
  ASSERT_EQ(RXPEngConnect(session), 0);
  {
    std::lock_guard<std::mutex> lk(gWd.mu);
    gWd.pollScript = {CLIENT_STATUS_CGP_DISCONNECT};
    gWd.afterScript = CLIENT_STATUS_NO_DATA;
  }
  const uint64_t start = Thrd_passCount();
  std::thread poll([&] { srvRXPEngMessageLoop(session); });
  // The start's two passes (see above): the second may poll again.
  ASSERT_TRUE(eventually([&] { return Thrd_passCount() - start >= 2 && Eng_state().srDisconnected.load() == 1; }));
  const int first = gWd.polls.load();
  auto stepClock = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      clock.advanceMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  // Ticks until the poll count reaches `want` (the poll is due at the next one).
  // The clock moves 50 ms at most; a loaded machine's loop may take longer
  // to wake, so the wait itself lasts up to eventually()'s guard. A loaded
  // loop may also see a tick more than the one that brought the poll, and a
  // fast poll takes it: whether the slow poll stayed slow is the exact counts
  // after each step's ticks.
  auto tickUntil = [&](int want) {
    for (int i = 0; i < 50 && gWd.polls.load() < want; ++i) {
      clock.advanceMs(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return eventually([&] { return gWd.polls.load() >= want; });
  };
  stepClock(10);
  EXPECT_EQ(gWd.polls.load(), first) << "polled while reconnecting with nothing due";

  std::thread([] { Thrd_requestPoll(); }).join();
  EXPECT_TRUE(tickUntil(first + 1)) << "input while reconnecting was not read";
  stepClock(10);
  EXPECT_EQ(gWd.polls.load(), first + 1) << "the poll went fast while reconnecting";
  EXPECT_EQ(Eng_state().srDisconnected.load(), 1);

  {
    std::lock_guard<std::mutex> lk(gWd.mu);
    gWd.pollScript = {CLIENT_STATUS_CGP_RECONNECT};
  }
  std::thread([] { Thrd_requestPoll(); }).join();
  EXPECT_TRUE(tickUntil(first + 2)) << "the reconnection's notice was not read";
  // The driver counts the poll before the loop takes its answer.
  EXPECT_TRUE(eventually([] { return Eng_state().srDisconnected.load() == 0; }));
  // Fast again: the idle grace polls at each tick.
  EXPECT_TRUE(tickUntil(first + 3)) << "no fast poll after the reconnection";

  // The close-down ends the loop however the poll stood.
  EXPECT_EQ(RXPEngDisconnect(session), 0);
  poll.join();
}

TEST_F(EngineLoop, HotKeysGrowAndKeepTheirKeys) {
  std::vector<HotkeyEntry> block(21);
  for (int i = 0; i < 21; ++i) block[i].scanCode = uint16_t(i + 1);
  ASSERT_EQ(RXPEngSetInformation(session, 10, block.data(), 21 * kHotkeyEntrySize), 0);
  EXPECT_EQ(session->hotkeyCount, 21);
  EXPECT_EQ(session->hotkeyCapacity, 31);
  char data[4] = {'a', 'b', 'c', 'd'};
  for (uint16_t k = 100; k < 115; ++k) {
    HotkeyEntry e{};
    e.scanCode = k;
    e.shiftState = 2;
    e.data = data;
    e.dataLength = 4;
    ASSERT_EQ(RXPEngRegisterHkey(session, &e), 0);
    EXPECT_EQ(e.index, 21 + (k - 100));
  }
  EXPECT_EQ(session->hotkeyCount, 36);
  EXPECT_GE(session->hotkeyCapacity, 36);
  // The same key again updates its entry rather than adding one.
  HotkeyEntry again{};
  again.scanCode = 104;
  again.shiftState = 2;
  again.value = 7;
  ASSERT_EQ(RXPEngRegisterHkey(session, &again), 0);
  EXPECT_EQ(again.index, 25);
  EXPECT_EQ(session->hotkeyCount, 36);
  HotkeyEntry q{};
  q.index = 25;
  ASSERT_EQ(RXPEngQueryInformation(session, 33, &q, sizeof q), 0);
  EXPECT_EQ(q.scanCode, 104);
  EXPECT_EQ(q.shiftState, 2);
  EXPECT_EQ(q.value, 7);
  q.index = 36;
  EXPECT_EQ(RXPEngQueryInformation(session, 33, &q, sizeof q), 1060);
}

TEST_F(EngineLoop, StatusProcedureCases) {
  struct Case {
    int32_t status;
    const char* dialog;
  } cases[] = {{63, "CLIENT_STATUS_CGP_DISCONNECT"}, {64, "CLIENT_STATUS_CGP_RECONNECT"},
               {69, "CLIENT_STATUS_CGP_WARNING"},     {70, "CLIENT_STATUS_CGP_UNWARN"},
               {71, "CLIENT_STATUS_CGP_DISCONNECT_WARN"}};
  GetEngineMessage_dispatch_queue().sync(
      [&] { Tmr_create(kEngineLoopList, 0, session, &EngMessageLoopTimerProc, &session->pollTimer); });
  for (const auto& c : cases) {
    host.dialogs.clear();
    StatusMsgProc(session, c.status);
    ASSERT_EQ(host.dialogs.size(), 1u);
    EXPECT_EQ(host.dialogs[0], c.dialog);
  }
  // Between 63 and 64 data does not restore the fast poll.
  StatusMsgProc(session, 63);
  EXPECT_EQ(session->slowPoll, 1);
  StatusMsgProc(session, 0);
  EXPECT_EQ(session->slowPoll, 1);
  StatusMsgProc(session, 64);
  StatusMsgProc(session, 0);
  EXPECT_EQ(session->slowPoll, 0);
  Eng_state().uiStatus = nullptr;
  EXPECT_EQ(StatusMsgProc(session, 23), 1);
  GetEngineMessage_dispatch_queue().sync([&] { Tmr_destroy(&session->pollTimer); });
}

}  // namespace
