// The mouse settings: the speed slider's whole numbers, the mouse switch
// that forces left-handed off and greys the rest, and the session's cursor
// while the screen shows.
#include "settings_fixture.h"

#include "app/settings/settings_q9_mouse_view_controller.h"

namespace {

using namespace settingstest;

class SettingsMouse : public SettingsScreenTest {
 protected:
  std::shared_ptr<SettingsQ9MouseViewController> showMouse() {
    auto mouse = std::make_shared<SettingsQ9MouseViewController>();
    show({mouse});
    return mouse;
  }
  static ZoxSdkSession& session() { return *ApplicationDelegate::sharedInstance()->session(); }
};

TEST_F(SettingsMouse, TheSpeedStoresTheNearestWholeNumberAndShowsTheFactor) {
  sdk().setAllowQ9Mouse(true);
  auto mouse = showMouse();
  EXPECT_EQ(mouse->speedSliderCell->slider().minimumValue(), 100.0f);
  EXPECT_EQ(mouse->speedSliderCell->slider().maximumValue(), 300.0f);
  struct Case {
    float to;
    int64_t stored;
    const char* shown;
  } cases[] = {{150.4f, 150, "1.50"}, {150.6f, 151, "1.51"}, {350.0f, 300, "3.00"}, {50.0f, 100, "1.00"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.to);
    mouse->speedSliderCell->slider().userSlide(c.to);
    EXPECT_EQ(prefs().integer("settings_q9MouseSpeed"), c.stored);
    EXPECT_EQ(sdk().q9MouseSpeed(), c.stored);
    EXPECT_EQ(mouse->speedSliderCell->lblSliderValue().text(), c.shown);
  }
}

TEST_F(SettingsMouse, MouseOffForcesLeftHandedOffGreysTheRestAndOnAgainFreesThem) {
  sdk().setAllowQ9Mouse(true);
  sdk().setLeftHandedQ9Mouse(true);
  sdk().setQ9MouseServerSideCursor(true);
  auto mouse = showMouse();
  ASSERT_TRUE(mouse->mouseOrientationSwitch && mouse->useRemoteCursorImageSwitch);
  EXPECT_TRUE(mouse->mouseOrientationSwitch->isOn());
  // The stored value out of step with the switch: the tap stores what the switch shows.
  prefs().setBool("settings_allow_Q9_mouse", false);
  sdk().setAllowQ9Mouse(false);
  ASSERT_TRUE(flip(0, 0));
  EXPECT_FALSE(sdk().allowQ9Mouse());
  EXPECT_FALSE(storedBool("settings_allow_Q9_mouse"));
  EXPECT_FALSE(storedBool("settings_left_handed_Q9_mouse"));
  EXPECT_FALSE(sdk().leftHandedQ9Mouse());
  EXPECT_FALSE(mouse->mouseOrientationSwitch->isOn());
  EXPECT_FALSE(mouse->mouseOrientationSwitch->enabled());
  EXPECT_FALSE(mouse->useRemoteCursorImageSwitch->enabled());
  EXPECT_TRUE(mouse->useRemoteCursorImageSwitch->isOn()) << "its value is kept";
  EXPECT_TRUE(sdk().q9MouseServerSideCursor());
  EXPECT_FALSE(mouse->speedSliderCell->slider().enabled());
  EXPECT_FALSE(session().q9MouseCursorShown());
  // On again: all three usable, left-handed still off.
  ASSERT_TRUE(flip(0, 0));
  EXPECT_TRUE(storedBool("settings_allow_Q9_mouse"));
  EXPECT_TRUE(mouse->mouseOrientationSwitch->enabled());
  EXPECT_FALSE(mouse->mouseOrientationSwitch->isOn());
  EXPECT_TRUE(mouse->useRemoteCursorImageSwitch->enabled());
  EXPECT_TRUE(mouse->speedSliderCell->slider().enabled());
  EXPECT_TRUE(session().q9MouseCursorShown());
  // Each switch stores what it shows, also out of step with the stored value.
  prefs().setBool("settings_left_handed_Q9_mouse", true);
  sdk().setLeftHandedQ9Mouse(true);
  ASSERT_TRUE(flip(0, 1));
  EXPECT_TRUE(storedBool("settings_left_handed_Q9_mouse"));
  EXPECT_TRUE(mouse->mouseOrientationSwitch->isOn());
  ASSERT_TRUE(flip(0, 2));
  EXPECT_FALSE(storedBool("settings_Q9_mouse_server_side_cursor"));
  EXPECT_FALSE(mouse->useRemoteCursorImageSwitch->isOn());
}

TEST_F(SettingsMouse, OpeningShowsTheCursorAndClosingHidesItAllowedOrNot) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    sdk().setAllowQ9Mouse(allowed);
    sdk().setLeftHandedQ9Mouse(true);
    session().displayQ9MouseCursor(false);
    auto mouse = showMouse();
    EXPECT_TRUE(session().q9MouseCursorShown());
    // Showing the row while the mouse is not allowed forces left-handed off.
    EXPECT_EQ(sdk().leftHandedQ9Mouse(), allowed);
    if (!allowed) {
      EXPECT_FALSE(storedBool("settings_left_handed_Q9_mouse"));
    }
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver->advance(500);
    EXPECT_FALSE(session().q9MouseCursorShown());
  }
}

TEST_F(SettingsMouse, OnThePhoneTheBarShowsTheMouseWhileItIsConnected) {
  env().setIdiom(platform::UserInterfaceIdiom::Phone);
  sdk().setAllowQ9Mouse(true);
  session().setQ9MouseConnected(true);
  auto mouse = showMouse();
  EXPECT_EQ(session().q9MouseIndicatorDelegate(), mouse.get());
  // The opening's icon is the SDK's, the indicator's the application's (our
  // images: blue and green outlines).
  auto outline = [&]() -> int {
    auto& items = mouse->navigationItem().rightBarButtonItems;
    if (items.size() != 1 || !items[0]->image()) return -1;
    return items[0]->image()->pixel(14, 3)[1];
  };
  EXPECT_EQ(outline(), 122);
  session().shouldEnableMouseIndicator(false);
  EXPECT_TRUE(mouse->navigationItem().rightBarButtonItems.empty());
  session().shouldEnableMouseIndicator(true);
  EXPECT_EQ(outline(), 199);
  driver.reset();
  nav.reset();
  window.reset();
  mouse.reset();
  EXPECT_EQ(session().q9MouseIndicatorDelegate(), nullptr) << "the screen that went is no longer told";
}

}  // namespace
