/*
 * Swaps the engine's mouse and keyboard call tables for recorders that write text lines, and gives
 * tests a window, a manual clock and a recording session delegate to drive the input objects with.
 * A test builds its view, sends touches or keys, and reads the result with sent(), which waits for
 * both dispatch queues before it takes the lines. The line list and the engine flags are global to
 * the process, so SetUp resets them and TearDown puts the saved call tables back.
 */
#pragma once
// The session input in a window on a manual clock: the engine's keyboard
// and mouse layers recorded as lines, a session screen that records what the
// input objects ask of it, and touch traces through the window.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/display.h"
#include "engine/core/engine_object.h"
#include "engine/core/message_loop.h"
#include "platform/clock.h"
#include "platform/ui/controllers.h"
#include "platform/ui/test_driver.h"
#include "sdk/app_delegate.h"
#include "sdk/engine_queues.h"
#include "sdk/input/session_input_state.h"
#include "sdk/input/session_input_view.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/zox_sdk_settings.h"
#include "support/temp_dir.h"

namespace inputtest {

// Guards gLines: recorders append from whichever thread makes the engine call, while the test
// thread reads and clears the list.
inline std::mutex gMu;
inline std::vector<std::string> gLines;

inline void line(const std::string& l) {
  std::lock_guard<std::mutex> lk(gMu);
  gLines.push_back(l);
}
// Any nonzero pressed counts as down, so code 16 with pressed 1 gives "mod 16 down". The last
// argument is not recorded.
inline void recUnicode(EngineWindow*, uint16_t code, int pressed, int) {
  line("mod " + std::to_string(code) + (pressed ? " down" : " up"));
}
// Fields are character, scan code and modifiers: "key 27 0 0" is character 27 with no scan code
// and no modifiers.
inline void recScan(EngineWindow*, uint16_t ch, uint32_t scan, uint16_t mods) {
  line("key " + std::to_string(ch) + " " + std::to_string(scan) + " " + std::to_string(mods));
}
// Leaves no line, so a comparison of whole line lists does not show releases.
inline void recRelease(EngineWindow*) {}
// The modifier part appears only when nonzero: 10,20 with button 0 gives "down 10,20 b0", and with
// modifiers 2 "down 10,20 b0 m2".
inline int recDown(EngineWindow*, int32_t x, int32_t y, double, uint16_t mods, int button) {
  line("down " + std::to_string(x) + "," + std::to_string(y) + " b" + std::to_string(button) +
       (mods ? " m" + std::to_string(mods) : ""));
  return 1;
}
inline int recUp(EngineWindow*, int32_t x, int32_t y, double, int button) {
  line("up " + std::to_string(x) + "," + std::to_string(y) + " b" + std::to_string(button));
  return 1;
}
inline void recMove(EngineWindow*, int32_t x, int32_t y) { line("move " + std::to_string(x) + "," + std::to_string(y)); }
inline void recWheel(EngineWindow*, int32_t x, int32_t y, int32_t n) {
  line("wheel " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(n));
}

// What reached the engine's input layers so far (both queues drained).
inline std::vector<std::string> sent() {
  // An empty block run synchronously waits for the work queued before it. The user-action queue
  // goes first, so what its work passes on to the engine queue is still waited for by the next
  // call.
  GetSessionUserAction_dispatch_queue().sync([] {});
  GetEngineMessage_dispatch_queue().sync([] {});
  std::lock_guard<std::mutex> lk(gMu);
  auto out = gLines;
  // Lines are handed out once; the next call returns only what arrived since.
  gLines.clear();
  return out;
}

// The session screen as the input objects see it.
class RecordingSession : public RXPSessionInputViewDelegate {
 public:
  SessionKeyboardManager* keyboardManager() override { return keyboard; }
  RXPSessionInputView* sessionInputView() override { return view; }
  double containerViewWidth() const override { return width; }
  double containerViewHeight() const override { return height; }
  bool interceptMouseClick(platform::ui::Point p) override {
    // The casts drop the fraction, so a click at 10.9,20.2 is recorded as 10,20.
    calls.push_back("intercept " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    return intercept;
  }
  void touchToShowKeyboard(platform::ui::Point p) override {
    calls.push_back("touchToShowKeyboard " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
  }
  void showKeyboardForRXPSessionInputView(RXPSessionInputView&) override { calls.push_back("showKeyboard"); }
  bool presentationMode() const override { return presentation; }
  bool isExtDisplayConnected() const override { return extDisplay; }
  platform::ui::View* keyboardToolbarHost() override { return host; }
  platform::ui::Point lastTouchPoint() const override { return lastTouch; }
  void setLastTouchPoint(platform::ui::Point p) override { lastTouch = p; }
  platform::ui::Rect lastEditFieldRect() const override { return editField; }
  void setLastEditFieldRect(platform::ui::Rect r) override {
    editField = r;
    // Tells a rectangle that was set to zero from one that was never set.
    editFieldSet = true;
  }
  platform::ui::Point getScrollPointForRect(platform::ui::Rect) override { return scrollPoint; }
  platform::ui::ScrollView* sessionScrollView() const override { return scroll; }

  // Not owned. The fixture owns both objects and fills in these pointers once they exist.
  SessionKeyboardManager* keyboard = nullptr;
  RXPSessionInputView* view = nullptr;
  double width = 1024, height = 768;
  bool intercept = false, presentation = false, extDisplay = false;
  std::vector<std::string> calls;
  platform::ui::View* host = nullptr;
  platform::ui::Point lastTouch, scrollPoint;
  platform::ui::Rect editField;
  bool editFieldSet = false;
  platform::ui::ScrollView* scroll = nullptr;
};

class InputTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::setClock(&clock);
    // Both tables must be copied before the recorders go in, or TearDown would have nothing to
    // restore.
    saved_ = Sdk_inputCalls();
    savedSize_ = SessionInput_calls();
    Sdk_inputCalls() = {recUnicode, recScan, recRelease, recDown, recUp, recMove, recWheel};
    {
      std::lock_guard<std::mutex> lk(gMu);
      gLines.clear();
    }
    Wnd_setCurrent(&engineWindow);
    Eng_setFlag(ENG_FLAG_CONNECTED);
    gScrollMode = 0;
    gScrollingOff = false;
    gKeywordMobile = false;
    ZoxSdkSettings::sharedInstance().setTapFeedback(false);
    ZoxSdkSettings::sharedInstance().setResolution(0);
    root = std::make_shared<platform::ui::ViewController>();
    window.setRootViewController(root);
    window.makeKeyAndVisible();
  }
  void TearDown() override {
    // Work still pending runs while the recorders and the manual clock are in place, before the
    // real tables return.
    driver.runPending();
    Wnd_clearCurrent(&engineWindow);
    Eng_clearFlag(ENG_FLAG_CONNECTED);
    Sdk_inputCalls() = saved_;
    SessionInput_calls() = savedSize_;
    // The clock is a member of this fixture, so the platform must let go of it before the fixture
    // is destroyed.
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  // A session input view over the whole root view, with its keyboard manager.
  void makeView() {
    view = std::make_shared<RXPSessionInputView>(platform::ui::Rect{0, 0, 1024, 768});
    root->view().addSubview(view);
    keyboard = std::make_unique<SessionKeyboardManager>(&session);
    session.view = view.get();
    session.keyboard = keyboard.get();
    // Set last, so a callback the view makes on gaining its delegate finds both session pointers
    // filled in.
    view->setDelegate(&session);
    window.layoutPass();
  }

  // Touch traces with one finger at window points.
  void touch(platform::ui::Point p, platform::ui::TouchPhase phase) {
    platform::ui::Touch t;
    t.id = 1;
    t.location = p;
    t.phase = phase;
    t.timestampMs = clock.monotonicNs() / 1000000;
    window.sendTouches({t});
    driver.runPending();
  }
  void wait(uint64_t ms) { driver.advance(ms); }

  platform::ManualClock clock;
  platform::ui::Window window{{1024, 768}};
  std::shared_ptr<platform::ui::ViewController> root;
  platform::ui::TestDriver driver{window, &clock};
  EngineWindow engineWindow{};
  // Declared before the view and the manager, and so destroyed after them; the manager holds a
  // pointer to it.
  RecordingSession session;
  std::shared_ptr<RXPSessionInputView> view;
  std::unique_ptr<SessionKeyboardManager> keyboard;

 private:
  SdkInputCalls saved_{};
  SessionInputCalls savedSize_{};
};

}  // namespace inputtest
