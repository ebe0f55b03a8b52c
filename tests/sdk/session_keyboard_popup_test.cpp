// The session screen's keyboard side: a touch on the host's edit field pops
// the keyboard up, the scroll point reads the renderer's list, and the
// screen's key commands go through the toolkit's key presses.

#include <gtest/gtest.h>

#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/input/session_keyboard_manager.h"
#include "shown_screen.h"

namespace {

using platform::UserInterfaceIdiom;
namespace ui = platform::ui;

class HardwareKeyboardScreen : public shown_screen::ShownScreenTest {
 protected:
  void SetUp() override {
    ShownScreenTest::SetUp();
    ZoxSdkManager::sharedInstance().setDelegate(&store_);
  }
  void TearDown() override {
    ShownScreenTest::TearDown();
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
  }
  SessionViewController& shown() {
    SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3, 1024, 768);
    host_->window->addSubview(s.viewPtr());
    host_->window->layoutPass();
    EXPECT_NE(s.keyboardManager(), nullptr);
    return s;
  }
  std::unique_ptr<platform::HostPrefs> prefs_ = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store_{*prefs_};
};

TEST_F(HardwareKeyboardScreen, ATouchPopsTheKeyboardUpOnlyOnTheKnownFieldOrWithAHardwareKeyboard) {
  struct Case {
    const char* what;
    bool fieldKnown, hardware;
    ui::Point touch;
    bool keyboardUp, touchKept;
  } cases[] = {
      {"no field known, keyboard hidden", false, false, {100, 100}, false, false},
      {"outside the field", true, false, {600, 600}, false, true},
      {"inside the field", true, false, {150, 120}, true, true},
      {"outside, hardware keyboard attached", true, true, {600, 600}, true, true},
      {"no field, hardware keyboard attached", false, true, {600, 600}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionViewController& s = shown();
    SessionKeyboardManager& kb = *s.keyboardManager();
    host_->window->setHardwareKeyboardAttached(c.hardware);
    s.cleanKeyboardCache();
    if (c.fieldKnown) s.setLastEditFieldRect({100, 100, 200, 40});
    s.touchToShowKeyboard(c.touch);
    EXPECT_EQ(kb.isKeyboardVisible(), c.keyboardUp);
    EXPECT_EQ(s.lastTouchPoint().x, c.touchKept ? c.touch.x : 0);
    s.cleanKeyboardCache();
    EXPECT_EQ(s.lastEditFieldRect().size.width, 0);
    EXPECT_EQ(s.lastTouchPoint().x, 0);
    screen_->disconnectSession();
    screen_.reset();
    host_.reset();
    platform::MainLoop::main().runPending();
  }
}

TEST_F(HardwareKeyboardScreen, KeysPressedOnTheWindowLeaveThroughTheScreensCommands) {
  SessionViewController& s = shown();
  host_->window->setHardwareKeyboardAttached(true);
  s.touchToShowKeyboard({10, 10});  // the hidden text view takes the keys
  // The screen's list is the hardware keyboard's, asked at each press.
  EXPECT_EQ(s.keyCommands().size(), 75u);
  EXPECT_TRUE(host_->window->pressKey("c", ui::kModifierControl));
  EXPECT_TRUE(host_->window->pressKey("", ui::kModifierShift));
  EXPECT_TRUE(s.hardwareShiftKeyPressed());
  // A composition in the hidden text view takes the plain up arrow.
  s.keyboardManager()->virtualTextView().setMarkedText(true);
  EXPECT_TRUE(s.isIMECandidateVisible());
  EXPECT_EQ(s.keyCommands().size(), 74u);
  EXPECT_FALSE(s.hardwareShiftKeyPressed());  // every look at the list clears it
  s.keyboardManager()->virtualTextView().setMarkedText(false);
  EXPECT_EQ(s.keyCommands().size(), 75u);
  EXPECT_EQ(s.hardwareKeyboard().indexUpArrowUIkey(), 74u);
}

TEST_F(HardwareKeyboardScreen, TheScrollPointUsesTheScreensHeight) {
  SessionViewController& s = shown();
  const double h = platform::DeviceEnvironment::current().screenBounds().size.height;
  EXPECT_EQ(s.getScrollPointForRect({0, h - 500, 100, 50}).y, h - 450);  // above the band's end
  EXPECT_EQ(s.getScrollPointForRect({0, h - 300, 100, 50}).y, h - 260);  // below it, no text drawn
}

}  // namespace
