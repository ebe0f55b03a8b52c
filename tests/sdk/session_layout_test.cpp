// The session screen's layout: the zoom limits of a framed session, the
// zoom percentage, the caret kept in view, the server resize on rotation
// and the external display's mirror.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/controls.h"
#include "sdk/companion_hooks.h"
#include "sdk/input/session_keyboard_manager.h"
#include "shown_screen.h"
#include "support/golden.h"

namespace {

namespace ui = platform::ui;
using platform::UserInterfaceIdiom;

class SessionLayoutTest : public shown_screen::ShownScreenTest {
 protected:
  static int& resizes() {
    static int n = 0;
    return n;
  }
  void countResizes() {
    resizes() = 0;
    SessionViewController::displayReconfigurationHandler = [] {
      ++resizes();
      return int32_t(0);
    };
  }
  // A key typed into the hidden text view now.
  void typeKey(SessionViewController& s) {
    SessionKeyboardManager& k = *s.keyboardManager();
    k.shouldChangeTextInRange(k.virtualTextView(), {k.virtualTextView().text().size(), 0}, "a");
  }
};

TEST_F(SessionLayoutTest, AFramedSessionOnATabletFitsItsWidthAtTheMinimumZoom) {
  struct Case {
    int sessionWidth;
    double minimum;
  } cases[] = {{1024, 1.0}, {2048, 0.5}, {800, 1.28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sessionWidth);
    SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3, c.sessionWidth, 768);
    ASSERT_EQ(s.view().frame().size.width, 1024);
    s.updateSessionViewLayout();
    ui::ScrollView& scroll = *s.sessionScrollView();
    EXPECT_DOUBLE_EQ(scroll.minimumZoomScale(), c.minimum);
    // A zoom that was at the minimum stays there.
    EXPECT_DOUBLE_EQ(scroll.zoomScale(), std::min(c.minimum, scroll.maximumZoomScale()));
    EXPECT_EQ(resizes(), 0);
    // The mobile-device channel hears of the orientation and the display.
    EXPECT_EQ(shown_screen::events().end()[-2], "orientation 3 3 0 327680");
    EXPECT_EQ(shown_screen::events().back(), "display");
    screen_->disconnectSession();
  }
}

// A framed session's scroll view casts a layer shadow and no longer clips
// what it holds; a fitted one keeps neither.
class ViewShadowFramedSession : public SessionLayoutTest {};
TEST_F(ViewShadowFramedSession, TheFramedScrollViewCastsItsShadow) {
  struct Case {
    uint32_t resolution;
    bool framed;
  } cases[] = {{3, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    SessionViewController& s = screen(UserInterfaceIdiom::Pad, c.resolution);
    s.viewDidAppear(false);
    advance(200);  // the session's settings are read after a start delay
    ui::ScrollView& scroll = *s.sessionScrollView();
    EXPECT_EQ(scroll.shadowOpacity(), c.framed ? 1.0 : 0.0);
    if (c.framed) {
      EXPECT_EQ(scroll.shadowOffset(), (ui::Size{2.0, 4.0}));
      EXPECT_EQ(scroll.shadowRadius(), 8.0);
      EXPECT_FALSE(scroll.clipsToBounds());
    }
    screen_->disconnectSession();
  }
}

TEST_F(SessionLayoutTest, TheZoomPercentagePerDeviceAndResolution) {
  struct Case {
    UserInterfaceIdiom idiom;
    uint32_t resolution;
    double zoom;
    const char* shown;
  } cases[] = {
      {UserInterfaceIdiom::Phone, 3, 0.4, "50%"},  {UserInterfaceIdiom::Phone, 3, 0.7, "70%"},
      {UserInterfaceIdiom::Phone, 3, 3.5, "300%"}, {UserInterfaceIdiom::Pad, 3, 3.5, "300%"},
      {UserInterfaceIdiom::Pad, 1, 0.8, "100%"},   {UserInterfaceIdiom::Pad, 1, 1.5, "150%"},
      {UserInterfaceIdiom::Pad, 3, 0.6, "60%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " at " + std::to_string(c.zoom));
    SessionViewController& s = screen(c.idiom, c.resolution);
    ui::ScrollView& scroll = *s.sessionScrollView();
    scroll.setMinimumZoomScale(0.25);
    scroll.setMaximumZoomScale(4.0);
    scroll.userZoom(c.zoom);
    EXPECT_EQ(s.stateHUDText(), c.shown);
    EXPECT_TRUE(s.stateHUDShown());
    EXPECT_DOUBLE_EQ(s.sessionZoomScale(), c.zoom);
    // The zoomed view stays centred when it is smaller than the scroll view.
    ui::Rect f = s.sessionInputView()->frame();
    EXPECT_DOUBLE_EQ(f.origin.x, std::max(0.0, (scroll.bounds().size.width - f.size.width) / 2));
    EXPECT_EQ(shown_screen::events().back(), "viewport");
    advance(1000);
    EXPECT_FALSE(s.stateHUDShown());
    screen_->disconnectSession();
  }
}

TEST_F(SessionLayoutTest, TheCaretIsFollowedOnlyWhileTheUserTypes) {
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3, 2048, 1536);
  ui::ScrollView& scroll = *s.sessionScrollView();
  scroll.setZoomScale(2.0);
  ASSERT_DOUBLE_EQ(s.sessionZoomScale(), 2.0);
  typeKey(s);
  advance(500);
  // A new y within a second of a key stroke: shown with its margin.
  s.adjustViewportForCaretLocationX(10, 20, 5, 15, false);
  ui::Rect r = s.caretRect();
  EXPECT_EQ(r, ui::Rect(0, 20, 70, 90));
  EXPECT_EQ(s.originalCaretRect(), ui::Rect(10, 20, 5, 15));
  platform::MainLoop::main().runPending();
  scroll.setContentOffset({1000, 1000});
  // The same y never moves the view.
  s.adjustViewportForCaretLocationX(40, 20, 5, 15, false);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(scroll.contentOffset(), (ui::Point{1000, 1000}));
  EXPECT_EQ(s.caretRect(), ui::Rect(0, 20, 70, 90));
  // A new y long after the last key only updates the memory ...
  advance(1100);
  s.adjustViewportForCaretLocationX(40, 300, 5, 15, false);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(scroll.contentOffset(), (ui::Point{1000, 1000}));
  // ... so that a key and the same y later still change nothing.
  typeKey(s);
  s.adjustViewportForCaretLocationX(40, 300, 5, 15, false);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(scroll.contentOffset(), (ui::Point{1000, 1000}));
  // A new, overlapping y while typing: the union, scrolled into view.
  s.adjustViewportForCaretLocationX(12, 25, 5, 15, false);
  EXPECT_EQ(s.originalCaretRect(), ui::Rect(10, 20, 7, 20));
  platform::MainLoop::main().runPending();
  ui::Rect shown = s.caretRect();
  ui::Rect visible = scroll.bounds();
  EXPECT_GE(shown.minX(), visible.minX());
  EXPECT_GE(shown.minY(), visible.minY());
  // The user's own scroll wins over the caret.
  s.keyboardManager()->setViewScrolled(true);
  scroll.setContentOffset({1000, 1000});
  s.makeCaretVisible();
  EXPECT_EQ(scroll.contentOffset(), (ui::Point{1000, 1000}));
}

TEST_F(SessionLayoutTest, AnAutoFitSessionResizesTheServerOnRotationUnlessAnExternalDisplayIsConnected) {
  struct Case {
    bool external;
    int resizes;
  } cases[] = {{false, 1}, {true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.external);
    SessionViewController& s = screen(UserInterfaceIdiom::Pad, 1);
    countResizes();
    if (c.external) platform::DeviceEnvironment::current().connectExternalScreen({{1280, 720}});
    ASSERT_EQ(s.isExtDisplayConnected(), c.external);
    ASSERT_EQ(s.containerViewWidth(), 1024);
    host_->window->setOrientation(platform::InterfaceOrientation::Portrait, false);
    s.updateSessionViewLayout();
    s.updateUIAndSessionForOrientation(1);
    EXPECT_EQ(resizes(), 2 * c.resizes);
    EXPECT_EQ(s.containerViewWidth(), c.external ? 1024 : 768);
    EXPECT_EQ(s.lastDeviceOrientationWasLandscape(), c.external);
    platform::DeviceEnvironment::current().disconnectExternalScreen();
    host_->window->setOrientation(platform::InterfaceOrientation::LandscapeRight, false);
    screen_->disconnectSession();
  }
}

TEST_F(SessionLayoutTest, TheExternalDisplayIsDrivenAtItsWidestModeAndMirrorsTheSession) {
  struct Case {
    std::vector<ui::Size> modes;
    std::optional<ui::Size> chosen;
  } cases[] = {
      {{{1280, 720}, {1920, 1080}}, ui::Size{1920, 1080}},
      {{{1920, 1080}, {1920, 1200}, {800, 600}}, ui::Size{1920, 1080}},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3);
    platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
    d.setIdleTimerDisabled(false);
    shown_screen::events().clear();
    d.connectExternalScreen(c.modes);
    EXPECT_TRUE(s.isExtDisplayConnected());
    EXPECT_TRUE(s.isVideoOutActive());
    EXPECT_EQ(shown_screen::events(), std::vector<std::string>{"display"});
    std::optional<platform::ExternalScreen> ext = d.externalScreen();
    ASSERT_TRUE(ext);
    if (!c.chosen) {
      // No modes: the flags stay set, no mirror.
      EXPECT_EQ(s.extWindow(), nullptr);
      EXPECT_FALSE(ext->currentMode);
      EXPECT_FALSE(d.idleTimerDisabled());
    } else {
      ASSERT_TRUE(ext->currentMode);
      EXPECT_EQ(ext->currentMode->width, c.chosen->width);
      EXPECT_EQ(ext->currentMode->height, c.chosen->height);
      EXPECT_EQ(ext->overscanCompensation, 2);
      ASSERT_NE(s.extWindow(), nullptr);
      ASSERT_NE(s.mirrorView(), nullptr);
      EXPECT_EQ(s.mirrorView()->frame(), ui::Rect(0, 0, c.chosen->width, c.chosen->height));
      EXPECT_FALSE(s.extWindow()->hidden());
      EXPECT_TRUE(d.idleTimerDisabled());
    }
    d.disconnectExternalScreen();
    EXPECT_EQ(s.extWindow(), nullptr);
    EXPECT_EQ(s.mirrorView(), nullptr);
    EXPECT_FALSE(s.isExtDisplayConnected());
    EXPECT_FALSE(s.isVideoOutActive());
    EXPECT_FALSE(d.idleTimerDisabled());  // the stay-awake setting is off
    screen_->disconnectSession();
  }
}

TEST_F(SessionLayoutTest, TheMirrorShowsTheSessionUntilTheSessionDisconnects) {
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3, 1024, 768);
  ZoxSdkSettings::sharedInstance().setStayAwake(true);
  // Something to see in the session view.
  auto desk = std::make_shared<ui::Label>(ui::Rect(312, 334, 400, 100));
  desk->setText("Remote desktop");
  desk->setTextAlignment(ui::TextAlignment::Center);
  desk->setTextColor(ui::Color::black());
  desk->setBackgroundColor(ui::Color::rgb(90, 160, 220));
  s.sessionInputView()->addSubview(desk);
  platform::DeviceEnvironment::current().connectExternalScreen({{1280, 720}});
  ASSERT_NE(s.mirrorView(), nullptr);
  ASSERT_NE(s.mirrorView()->image(), nullptr);
  EXPECT_EQ(s.mirrorView()->image()->width, 1280);
  // A redraw sends the picture again.
  desk->setText("Remote desktop, redrawn");
  s.updateVideoOut();
  platform::MainLoop::main().runPending();
  testsupport::expectSnapshotMatchesGolden(*s.extWindow(), "tests/sdk/golden/external_mirror.png");
  // The session's end takes the mirror down; the screen stays awake as set.
  s.disconnectSession();
  EXPECT_EQ(s.mirrorView(), nullptr);
  EXPECT_EQ(s.extWindow(), nullptr);
  EXPECT_FALSE(s.isVideoOutActive());
  s.updateVideoOut();
  platform::MainLoop::main().runPending();
  platform::DeviceEnvironment::current().disconnectExternalScreen();
}

TEST_F(SessionLayoutTest, ScrollingReportsTheViewportAndItsOrigin) {
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3, 2048, 1536);
  ui::ScrollView& scroll = *s.sessionScrollView();
  shown_screen::events().clear();
  scroll.setContentOffset({100, 50});
  EXPECT_EQ(shown_screen::events(), (std::vector<std::string>{"viewport", "origin 100 50 0"}));
}

}  // namespace

// The Bluetooth mouse's cursor follows the picture to the external display
// and back; without a mouse it stays shown there only as presentation
// mode's pointer.
TEST_F(SessionLayoutTest, TheBluetoothCursorGoesToTheExternalDisplayAndBack) {
  struct Case {
    bool presentation, connected;
    std::vector<std::string> attach, detach;
  } cases[] = {
      {false, false, {"show", "re-add on the external display", "hide"}, {"re-add on the device", "hide"}},
      {true, false, {"show", "re-add on the external display"}, {"re-add on the device", "hide"}},
      {false, true, {"show", "re-add on the external display"}, {"re-add on the device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "presentation " << c.presentation << ", mouse " << c.connected);
    ZoxSdkSettings::sharedInstance().setPresentationMode(c.presentation);
    SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3);
    std::vector<std::string> calls;
    SdkCompanionHooks& h = Sdk_companions();
    h.q9ShowCursor = [&] { calls.push_back("show"); };
    h.q9HideCursor = [&] { calls.push_back("hide"); };
    h.q9MouseConnected = [&] { return c.connected; };
    h.q9ReAddMouseView = [&] {
      calls.push_back(s.isExtDisplayConnected() && s.extWindow() ? "re-add on the external display" : "re-add on the device");
    };
    platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
    d.connectExternalScreen({{1280, 720}});
    EXPECT_EQ(calls, c.attach);
    calls.clear();
    d.disconnectExternalScreen();
    EXPECT_EQ(calls, c.detach);
    h = SdkCompanionHooks{};
    screen_->disconnectSession();
  }
}
