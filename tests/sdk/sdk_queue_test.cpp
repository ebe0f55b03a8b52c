// The input queues: key actions in one hop onto the engine queue, mouse
// actions through the session user action queue, in order, the main thread
// never waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/message_loop.h"
#include "engine/core/mouse.h"
#include "sdk/engine_queues.h"

namespace {

std::mutex gMu;
std::vector<std::string> gCalls;
std::vector<bool> gOnEngineQueue;

void record(const std::string& line) {
  std::lock_guard<std::mutex> lk(gMu);
  gCalls.push_back(line);
  gOnEngineQueue.push_back(GetEngineMessage_dispatch_queue().isCurrent());
}
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lk(gMu);
  return gCalls;
}

void recUnicode(EngineWindow*, uint16_t code, int pressed, int mode) {
  record("uni " + std::to_string(code) + (pressed ? " down" : " up") + " mode " + std::to_string(mode));
}
void recScan(EngineWindow*, uint16_t ch, uint32_t scan, uint16_t mods) {
  record("scan " + std::to_string(ch) + " " + std::to_string(scan) + " " + std::to_string(mods));
}
void recRelease(EngineWindow*) { record("release"); }
int recDown(EngineWindow*, int32_t x, int32_t y, double t, uint16_t mods, int button) {
  record("down " + std::to_string(x) + "," + std::to_string(y) + " t" + std::to_string(int(t)) + " m" +
         std::to_string(mods) + " b" + std::to_string(button));
  return 1;
}
int recUp(EngineWindow*, int32_t x, int32_t y, double t, int button) {
  record("up " + std::to_string(x) + "," + std::to_string(y) + " t" + std::to_string(int(t)) + " b" +
         std::to_string(button));
  return 1;
}
void recMove(EngineWindow*, int32_t x, int32_t y) { record("move " + std::to_string(x) + "," + std::to_string(y)); }
void recWheel(EngineWindow*, int32_t x, int32_t y, int32_t n) {
  record("wheel " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(n));
}
void recHorizontalWheel(EngineWindow*, int32_t x, int32_t y, int32_t n) {
  record("hwheel " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(n));
}

// Everything queued so far has run on both queues.
void drainQueues() {
  GetSessionUserAction_dispatch_queue().sync([] {});
  GetEngineMessage_dispatch_queue().sync([] {});
}

uint32_t packed(int16_t x, int16_t y) { return uint32_t(uint16_t(x)) << 16 | uint16_t(y); }

class SdkQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Sdk_inputCalls();
    Sdk_inputCalls() = {recUnicode, recScan, recRelease, recDown, recUp, recMove, recWheel, recHorizontalWheel};
    std::lock_guard<std::mutex> lk(gMu);
    gCalls.clear();
    gOnEngineQueue.clear();
  }
  void TearDown() override { Sdk_inputCalls() = saved_; }
  SdkInputCalls saved_{};
  EngineWindow window_;
};

TEST_F(SdkQueue, KeyActionsReachTheKeyboardLayerInOrder) {
  struct Case {
    const char* name;
    uint16_t ch;
    int32_t scan;
    uint32_t mods;
    uint16_t m1, m2;
    std::vector<std::string> expected;
  } cases[] = {
      {"key with two modifiers", 'd', 32, 0x1000, 8, 4,
       {"uni 8 down mode 2", "uni 4 down mode 2", "scan 100 32 4096", "release", "uni 4 up mode 2", "uni 8 up mode 2"}},
      {"a lone modifier", 0, 0, 0, 8, 0, {"uni 8 down mode 2", "uni 8 up mode 2"}},
      {"a character alone", 'x', 0, 0, 0, 0, {"scan 120 0 0", "release"}},
      {"a scan code alone", 0, 53, 0x200, 0, 0, {"scan 0 53 512", "release"}},
      {"an empty action", 0, 0, 0x1000, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    DispatchUserKeyBoardActionToHost(c.ch, c.scan, c.mods, c.m1, c.m2, &window_);
    drainQueues();
    EXPECT_EQ(calls(), c.expected) << c.name;
    std::lock_guard<std::mutex> lk(gMu);
    for (bool onQueue : gOnEngineQueue) EXPECT_TRUE(onQueue) << c.name;
  }

  // The item dispatcher reads the same six fields; without a window nothing goes.
  SetUp();
  EngineKbQueueItem item;
  item.myChar = 'q', item.myScanCode = 12, item.myModifiers = 0x800, item.modifierChar = 8, item.myWnd = &window_;
  EngineKbQueueItem copy = item;
  DispatchKbQueueItem(copy);
  item.myWnd = nullptr;
  DispatchKbQueueItem(item);
  drainQueues();
  EXPECT_EQ(calls(), (std::vector<std::string>{"uni 8 down mode 2", "scan 113 12 2048", "release", "uni 8 up mode 2"}));

  // execute performs the action on the calling thread.
  SetUp();
  copy.execute();
  EXPECT_EQ(calls().size(), 4u);
  EXPECT_FALSE(gOnEngineQueue[0]);
}

TEST_F(SdkQueue, MouseActionsByType) {
  struct Case {
    uint32_t type;
    std::vector<std::string> expected;
  } cases[] = {
      {1, {"down 300,-4 t7 m4608 b1"}},
      {2, {"up 300,-4 t7 b1"}},
      {3, {"move 300,-4"}},
      {4, {"wheel 300,-4 -2"}},
      {5, {"hwheel 300,-4 -2"}},
      {6, {}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    DispatchUserMouseActionToHost(c.type, packed(300, -4), 7.5, 1, -2, 0x1200, &window_);
    DispatchUserMouseActionToHost(c.type, packed(1, 1), 7.5, 1, -2, 0x1200, nullptr);
    drainQueues();
    EXPECT_EQ(calls(), c.expected) << "type " << c.type;
  }
  // A press executed directly carries no modifiers; h is the high half.
  SetUp();
  EngineMouseQueueItem item;
  item.myWnd = &window_;
  item.myOperation = 1;
  item.myCursorPosition.h = 300, item.myCursorPosition.v = -4;
  item.myTime = 7.5;
  item.myButton = 1;
  item.execute();
  item.myOperation = 9;
  item.execute();
  EXPECT_EQ(calls(), (std::vector<std::string>{"down 300,-4 t7 m0 b1"}));
}

// The real mouse layer: each move is reported on the engine queue while the
// user action queue waits for it.
std::vector<std::pair<int, int>> gSeen;
void recordDelivery(void*, const void* event) {
  const auto& e = *static_cast<const WindowEvent*>(event);
  ASSERT_EQ(e.type, kWindowEventMouse);
  const MousePointRecord& r = *WindowEvent_mouseRecords(e);
  EXPECT_EQ(r.buttonCode, kMouseMove);
  std::lock_guard<std::mutex> lk(gMu);
  gSeen.push_back({r.x, r.y});
  gCalls.push_back("engine " + std::to_string(r.x));
  gOnEngineQueue.push_back(GetEngineMessage_dispatch_queue().isCurrent());
}
void moveThenNote(EngineWindow* w, int32_t x, int32_t y) {
  PAL_PostMouseMove(w, x, y);
  std::lock_guard<std::mutex> lk(gMu);
  gCalls.push_back("returned " + std::to_string(x));
  gOnEngineQueue.push_back(GetEngineMessage_dispatch_queue().isCurrent());
}

TEST_F(SdkQueue, TenMovesReachTheEngineInOrderEachAfterThePrevious) {
  Sdk_inputCalls().mouseMove = moveThenNote;
  window_.viewWidth = window_.desktopWidth = 800;
  window_.viewHeight = window_.desktopHeight = 600;
  window_.callback = recordDelivery;
  Eng_setFlag(ENG_FLAG_CONNECTED);
  Wnd_setCurrent(&window_);

  // Hold the engine: the moves queue up behind it, the caller does not wait.
  std::mutex gate;
  std::condition_variable cv;
  bool open = false;
  GetEngineMessage_dispatch_queue().async([&] {
    std::unique_lock<std::mutex> lk(gate);
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return open; });
  });
  for (int i = 0; i < 10; ++i) DispatchUserMouseActionToHost(3, packed(int16_t(10 + i), 20), 0, 0, 0, 0, &window_);
  std::atomic<bool> marker{false};
  GetSessionUserAction_dispatch_queue().async([&] { marker = true; });
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(marker.load()) << "the user action queue waits for the engine";
  {
    std::lock_guard<std::mutex> lk(gate);
    open = true;
  }
  cv.notify_all();
  drainQueues();
  EXPECT_TRUE(marker.load());

  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back("engine " + std::to_string(10 + i));
    expected.push_back("returned " + std::to_string(10 + i));
  }
  EXPECT_EQ(calls(), expected);
  std::lock_guard<std::mutex> lk(gMu);
  for (size_t i = 0; i < gOnEngineQueue.size(); ++i) EXPECT_EQ(gOnEngineQueue[i], i % 2 == 0) << i;
  Wnd_clearCurrent(&window_);
  Eng_clearFlag(ENG_FLAG_CONNECTED);
}

}  // namespace
