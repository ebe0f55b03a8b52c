// The pop-up alert's layout, countdown, spinner, slide and buttons; the
// mouse cursor view's hot spot; the object printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "sdk/screen/ich_object_printer.h"
#include "sdk/screen/mouse_cursor_view.h"
#include "sdk/screen/popup_alert.h"
#include "support/golden.h"

namespace {

namespace ui = platform::ui;

class Parent : public ui::ViewController, public PopupAlertDelegate {
 public:
  void userClickedPopupButtonWithTag(uint16_t tag) override { tags.push_back(tag); }
  int getKeyboardHeight() override { return keyboard; }
  void popupAlertDisappeared() override { ++disappeared; }
  std::vector<int> tags;
  int keyboard = 0;
  int disappeared = 0;
};

class PopupAlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
    PopupAlert::resetHideSpeedForTesting();
    parent_ = std::make_shared<Parent>();
    parent_->view().setFrame({0, 0, 1024, 768});
    parent_->view().setBackgroundColor(ui::Color::rgb(40, 90, 140));
    alert_ = PopupAlert::initWithParentView(parent_);
  }
  void TearDown() override {
    alert_->animateSpinner(false);
    advance(200);
    alert_.reset();
    parent_.reset();
    platform::MainLoop::main().runPending();
    platform::setClock(nullptr);
  }
  void advance(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 5) {
      clock_.advanceMs(5);
      platform::MainLoop::main().runPending();
    }
  }
  ui::Button* button(const std::string& title) {
    for (const auto& v : alert_->subviews())
      if (auto* b = dynamic_cast<ui::Button*>(v.get()); b && b->titleForState(ui::kStateNormal) == title) return b;
    return nullptr;
  }
  // The centre of a button in the parent's view.
  ui::Point centreOf(ui::Button* b) {
    ui::Point a = alert_->frame().origin;
    return {a.x + b->frame().midX(), a.y + b->frame().midY()};
  }

  platform::ManualClock clock_{1'000'000'000'000};
  std::shared_ptr<Parent> parent_;
  std::shared_ptr<PopupAlert> alert_;
};

TEST_F(PopupAlertTest, DisconnectTwiceReportsFourThenSix) {
  alert_->showPopupWithWithText("Lost", "Lost", {{"Minimize", 1}, {"Disconnect", 4}}, false);
  ui::Button* d = button("Disconnect");
  ASSERT_NE(d, nullptr);
  ui::Point p = centreOf(d);
  EXPECT_TRUE(alert_->buttonClickedAtPosition(p));
  EXPECT_TRUE(parent_->tags.empty());  // told 50 ms later
  advance(50);
  EXPECT_TRUE(alert_->buttonClickedAtPosition(p));
  advance(50);
  EXPECT_EQ(parent_->tags, (std::vector<int>{4, 6}));
  EXPECT_EQ(d->backgroundColor(), ui::Color::black());
  // Left of or above the alert, or between buttons' rows: nothing.
  EXPECT_FALSE(alert_->buttonClickedAtPosition({alert_->frame().minX() - 1, p.y}));
  EXPECT_FALSE(alert_->buttonClickedAtPosition({p.x, alert_->frame().minY() + 1}));
}

TEST_F(PopupAlertTest, TheLayoutUnitAndTheFullViewsWidthFollowTheScreen) {
  const double u = 46.08;
  for (const std::string text :
       {"Hi", "A long notice that wraps over several lines of the alert because it says a great deal"}) {
    alert_->showPopupWithWithText(text, "", {{"Close", 0}}, false);
    EXPECT_DOUBLE_EQ(alert_->unit(), u);
    double w = alert_->frame().size.width;
    EXPECT_GE(w, 6 * u - 1e-9);
    EXPECT_LE(w, 9 * u + 1e-9);
    EXPECT_NEAR(w, std::clamp(2 * u + alert_->label().frame().size.width, 6 * u, 9 * u), 1e-9);
    // At the bottom left, above the keyboard.
    double b = alert_->frame().size.height;
    EXPECT_DOUBLE_EQ(alert_->frame().minX(), 0.1 * b);
    EXPECT_NEAR(alert_->frame().maxY(), 768 - 0.1 * b, 1e-9);
  }
  parent_->keyboard = 300;
  alert_->refreshView();
  EXPECT_NEAR(alert_->frame().maxY(), 768 - 0.1 * alert_->frame().size.height - 300, 1e-9);
  // A phone, upright, puts it at the top, centred.
  platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Phone);
  parent_->view().setFrame({0, 0, 768, 1024});
  alert_->setupView();
  EXPECT_NEAR(alert_->frame().midX(), 384, 1e-9);
  EXPECT_NEAR(alert_->frame().minY(), 1.1 * alert_->frame().size.height, 1e-9);
}

TEST_F(PopupAlertTest, ANoticeWithoutButtonsSlidesAwayByItself) {
  alert_->showPopupWithWithText("Reconnected to server", "", {}, false);
  EXPECT_TRUE(alert_->inParentView());
  EXPECT_TRUE(alert_->hiding());
  double top = alert_->frame().minY();
  advance(500);
  EXPECT_GT(alert_->frame().minY(), top);  // down, on a tablet, faster and faster
  advance(5000);
  EXPECT_FALSE(alert_->inParentView());
  EXPECT_EQ(alert_->superview(), nullptr);
  EXPECT_EQ(parent_->disappeared, 1);
  // A show during a slide ends the slide.
  alert_->showPopupWithWithText("Poor Connection", "", {}, false);
  advance(100);
  alert_->showPopupWithWithText("Lost", "", {{"Close", 0}}, false);
  EXPECT_FALSE(alert_->hiding());
  advance(5000);
  EXPECT_TRUE(alert_->inParentView());
  // Close hides it, then tells the parent 0.
  alert_->buttonClickedAtPosition(centreOf(button("Close")));
  advance(5000);
  EXPECT_FALSE(alert_->inParentView());
  EXPECT_EQ(parent_->tags, std::vector<int>{0});
}

TEST_F(PopupAlertTest, TheCountdownShowsMinutesAndSecondsAndRunsOut) {
  alert_->showReconnectingWithTimeLeft(180);
  EXPECT_EQ(alert_->shortMessage(), "2:59");
  EXPECT_EQ(alert_->longMessage(),
            "Connection Interrupted\nOrvane Portivo will try to reconnect for 2:59 more minutes.");
  EXPECT_EQ(alert_->getRemainingTimerSeconds(), 179);
  // Minimised: the strip with the countdown and a turning spinner.
  alert_->buttonClickedAtPosition(centreOf(button("Minimize")));
  EXPECT_TRUE(alert_->viewMinimized());
  advance(990 * 60);
  EXPECT_EQ(alert_->shortMessage(), "1:59");
  EXPECT_EQ(alert_->label().text(), "1:59");
  EXPECT_DOUBLE_EQ(alert_->frame().size.height, alert_->unit());
  EXPECT_TRUE(alert_->spinnerIsAnimating());
  uint8_t r = alert_->spinnerRotation();
  advance(180);
  EXPECT_EQ(alert_->spinnerRotation(), (r + 1) % 4);
  testsupport::expectSnapshotMatchesGolden(parent_->view(), "tests/sdk/golden/reconnect_strip.png");
  // Maximise from the strip.
  ASSERT_EQ(alert_->subviews().back()->tag(), kPopupTagMaximize);
  ui::Rect m = alert_->subviews().back()->frame();
  alert_->buttonClickedAtPosition({alert_->frame().minX() + m.midX(), alert_->frame().minY() + m.midY()});
  EXPECT_FALSE(alert_->viewMinimized());
  // A new show stops the countdown.
  alert_->showPopupWithWithText("Poor Connection", "", {{"Close", 0}}, false);
  advance(3000);
  EXPECT_EQ(alert_->longMessage(), "Poor Connection");
  EXPECT_EQ(alert_->getRemainingTimerSeconds(), 0);
  // From 0: at once the end, and the parent is told 5.
  alert_->showReconnectingWithTimeLeft(0);
  EXPECT_EQ(alert_->longMessage(), "Could not Reconnect.");
  EXPECT_NE(button("Close"), nullptr);
  EXPECT_EQ(button("Disconnect"), nullptr);
  EXPECT_EQ(parent_->tags, std::vector<int>{5});
  EXPECT_FALSE(alert_->spinnerIsAnimating() && !alert_->spinner().hidden());
}

TEST(CursorViewTest, TheHotSpotLandsOnTheViewsCentre) {
  auto v = MouseCursorView::initWithFrame({0, 0, 50, 50});
  EXPECT_EQ(v->hotspot(), (ui::Point{25, 25}));
  struct Case {
    int w, h;
    ui::Point hot;
  } cases[] = {{20, 30, {4, 6}}, {32, 32, {0, 0}}, {16, 24, {15, 23}}};
  for (const auto& c : cases) {
    auto img = std::make_shared<platform::Image>(c.w, c.h);
    v->setMouseCursorImage(img, c.hot);
    EXPECT_EQ(v->frame().size, (ui::Size{double(c.w), double(c.h)}));
    ui::Rect f = v->cursorView().frame();
    EXPECT_EQ(f.size, (ui::Size{double(c.w), double(c.h)}));
    // The image's hot spot, in the view, is the view's centre.
    EXPECT_EQ((ui::Point{f.origin.x + c.hot.x, f.origin.y + c.hot.y}), (ui::Point{c.w / 2.0, c.h / 2.0}));
    EXPECT_EQ(v->frame().origin, (ui::Point{0, 0}));  // the view keeps its origin
  }
  // No image: the default cursor with its centre as the hot spot.
  v->setMouseCursorImage(nullptr, {3, 3});
  ASSERT_NE(v->cursorView().image(), nullptr);
  ui::Size s = v->frame().size;
  EXPECT_EQ(v->hotspot(), (ui::Point{s.width / 2, s.height / 2}));
  EXPECT_EQ(v->cursorView().frame().origin, (ui::Point{0, 0}));
  // From another thread the image waits for the main loop.
  auto img = std::make_shared<platform::Image>(40, 40);
  std::thread([&] { v->setMouseCursorImage(img, {10, 10}); }).join();
  EXPECT_EQ(v->frame().size, s);
  platform::MainLoop::main().runPending();
  EXPECT_EQ(v->frame().size, (ui::Size{40, 40}));
  EXPECT_EQ(v->hotspot(), (ui::Point{10, 10}));
}

TEST(CursorViewTest, ItTurnsWithTheStatusBarOnlyBeforeSystemEight) {
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  auto v = MouseCursorView::initWithFrame({0, 0, 50, 50});
  struct Case {
    const char* version;
    platform::InterfaceOrientation o;
    int turns;
  } cases[] = {
      {"7.1", platform::InterfaceOrientation::PortraitUpsideDown, 2},
      {"7.1", platform::InterfaceOrientation::LandscapeRight, 1},
      {"7.1", platform::InterfaceOrientation::LandscapeLeft, 3},
      {"7.1", platform::InterfaceOrientation::Portrait, 0},
      {"12.0", platform::InterfaceOrientation::LandscapeRight, 0},
  };
  for (const auto& c : cases) {
    d.setSystemVersion(c.version);
    d.setStatusBarOrientation(c.o);
    v->rotateAccordingToStatusBarOrientationAndSupportedOrientations();
    EXPECT_EQ(v->quarterTurns(), c.turns) << c.version;
  }
  // The status bar's own notice turns it as well.
  d.setSystemVersion("7.1");
  d.setStatusBarOrientation(platform::InterfaceOrientation::PortraitUpsideDown);
  EXPECT_EQ(v->quarterTurns(), 2);
}

class Described : public ICHDescribable {
 public:
  std::vector<std::pair<std::string, std::string>> declaredProperties() const override {
    return {{"etype", "CLIENT_STATUS_CGP_WARNING"}, {"count", "2"}};
  }
};

TEST(ObjectPrinterTest, ListsTheDeclaredPropertiesInOrder) {
  EXPECT_EQ(ICHObjectPrinter::descriptionForObject(Described()), "\netype = CLIENT_STATUS_CGP_WARNING\ncount = 2");
}

}  // namespace
