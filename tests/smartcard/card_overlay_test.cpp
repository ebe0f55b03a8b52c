// The overlays: where the box goes (the 270-point limit, the keyboard, the
// button row), the PIN field's digits, and the show delay and minimum time
// on a manual clock.

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/text.h"
#include "smartcard/ui/overlay_pin_view.h"
#include "smartcard/ui/overlay_progress_view.h"

using namespace platform::ui;

namespace {

class CardOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::main();
    platform::setClock(&clock);
    window.makeKeyAndVisible();
    OrvOverlayView::setHostWindow(&window);
  }
  void TearDown() override {
    driver.runPending();
    OrvOverlayView::setHostWindow(nullptr);
    platform::setClock(nullptr);
  }
  platform::ManualClock clock;
  Window window{{1024, 768}};
  TestDriver driver{window, &clock};
};

// The base box, from the content size and the settings.
TEST_F(CardOverlay, BoxPlacement) {
  struct Case {
    const char* name;
    Size content;
    Size maximum;
    double keyboardTop;  // 0: no keyboard
    bool buttonsAtBottom;
    Rect expected;
  } cases[] = {
      {"centred", {200, 100}, {}, 0, false, {387, 309, 250, 150}},
      {"buttons close the box", {200, 100}, {}, 0, true, {387, 322, 250, 125}},
      {"never wider than 270", {400, 100}, {270, 999999}, 0, false, {377, 309, 270, 150}},
      // Above the keyboard: from the margin to the margin above it.
      {"fits above the keyboard", {200, 100}, {}, 416, false, {387, 241, 250, 150}},
      {"taller than the space: centred in it", {200, 400}, {}, 416, false, {387, -17, 250, 450}},
  };
  for (const auto& c : cases) {
    auto v = std::make_shared<OrvOverlayView>();
    v->addToOverlayWindow();
    v->setMarginToScreen({25, 25});
    v->setMarginToBox({25, 25});
    v->setMaximumBoxSize(c.maximum);
    v->setObservesKeyboard(true);
    if (c.keyboardTop > 0) {
      platform::UserInfo info;
      info[kKeyboardFrameEndKey] = Rect{0, c.keyboardTop, 1024, 768 - c.keyboardTop};
      platform::NotificationCenter::defaultCenter().post(kKeyboardWillShowNotification, &window, info);
    }
    v->setBoxContentWidth(c.content.width, c.content.height, c.buttonsAtBottom);
    EXPECT_EQ(v->boxRect(), c.expected) << c.name;
    EXPECT_EQ(v->availableInnerSize(), (c.maximum.width > 0 ? Size{220, 668} : Size{924, 668})) << c.name;
    v->removeFromOverlayWindow();
  }
}

// One button spans the box; two split it, the row measured as twice the
// wider title and 20 between; a title made empty takes its button away.
TEST_F(CardOverlay, ButtonRows) {
  auto v = std::make_shared<OrvOverlayView>();
  v->addToOverlayWindow();
  v->setMarginToBox({25, 25});
  v->setOkText("OK");
  Size one = v->buttonsSize();
  EXPECT_EQ(one.height, 45);
  v->setCancelText("Cancel");
  Size two = v->buttonsSize();
  double wider = std::max(v->okButton()->frame().size.width, v->cancelButton()->frame().size.width);
  EXPECT_EQ(two.width, 2 * wider + 20);
  v->setBoxContentWidth(220, 100, true);
  Rect box = v->boxRect();
  EXPECT_EQ(v->layoutButtonsAtPoint({box.minX(), box.maxY() - 45}, false), (Size{box.size.width, 45}));
  EXPECT_EQ(v->cancelButton()->frame(), (Rect{box.minX(), box.maxY() - 45, 135, 45}));
  EXPECT_EQ(v->okButton()->frame(), (Rect{box.minX() + 135, box.maxY() - 45, 135, 45}));
  v->setCancelText("");
  EXPECT_EQ(v->cancelButton(), nullptr);
  v->layoutButtonsAtPoint({box.minX(), 100}, false);
  EXPECT_EQ(v->okButton()->frame(), (Rect{box.minX(), 100, 270, 45}));
}

// The card screens are shown anew whenever log-on requests come and go. A
// finger already on Cancel then still cancels, once; a new screen without
// Cancel takes nothing from that touch.
TEST_F(CardOverlay, ATapAcrossARefreshOfTheScreenCountsOnce) {
  struct Case {
    const char* what;
    bool cancelAfter;
    int cancels;
  } cases[] = {{"the same screen again", true, 1}, {"a screen without Cancel", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = std::make_shared<OrvOverlayPinView>();
    v->addToOverlayWindow();
    v->insertCard = {"Insert Smart Card", "Please insert your smart card to sign on.",
                     "Please insert your smart card to continue.", "Cancel"};
    int cancels = 0;
    v->showInsertCardWithCancel(true, [&] { ++cancels; });
    v->showAnimated(false, false);
    driver.runPending();
    window.layoutPass();
    ASSERT_TRUE(v->cancelButton());
    Button* before = v->cancelButton();
    Point p = before->convertPoint(before->bounds().center(), nullptr);
    auto finger = [&](TouchPhase phase) {
      Touch t;
      t.id = 1;
      t.location = p;
      t.phase = phase;
      t.tapCount = 1;
      t.timestampMs = clock.monotonicMs();
      window.sendTouches({t});
    };
    finger(TouchPhase::Began);
    v->showInsertCardWithCancel(c.cancelAfter, [&] { ++cancels; });
    v->layoutIfNeeded();
    clock.advanceMs(30);
    finger(TouchPhase::Ended);
    driver.runPending();
    EXPECT_EQ(cancels, c.cancels);
    if (c.cancelAfter) {
      EXPECT_EQ(v->cancelButton(), before);  // the same button, not a new one under the finger
      // And a plain tap still works afterwards.
      EXPECT_TRUE(driver.tap(v->cancelButton()));
      EXPECT_EQ(cancels, 2);
    } else {
      EXPECT_EQ(v->cancelButton(), nullptr);
    }
    v->removeFromOverlayWindow();
    driver.runPending();
  }
}

// PIN view: the tries line, digits only, and the check's disabled state.
TEST_F(CardOverlay, PinEntryTriesAndDigits) {
  auto v = std::make_shared<OrvOverlayPinView>();
  v->addToOverlayWindow();
  v->enterPINMessageString = "Enter Smart Card PIN";
  v->enterPINattemptsFormatString = "%d attempts remaining.";
  v->enterPINoneAttemptString = "1 attempt remaining.";
  v->enterPINAttemptsForMessage = 2;
  v->okButtonTitleString = "OK";
  v->cancelButtonTitleString = "Cancel";
  v->cardBlockedString = "Your smart card is blocked.";
  v->wrongPINalertMessageString = "Your PIN is incorrect. Please try again.";
  v->setSpinnerPositionLeftOfOK();
  struct Case {
    int tries;
    const char* message;
    const char* details;
  } cases[] = {
      {3, "Enter Smart Card PIN", ""},
      {2, "Enter Smart Card PIN", "2 attempts remaining."},
      {1, "Enter Smart Card PIN", "1 attempt remaining."},
      {-1, "Enter Smart Card PIN", ""},  // unknown: asked, no line
      {0, "Your smart card is blocked.", ""},
  };
  for (const auto& c : cases) {
    v->showPINEntryWithCancel(true, c.tries, true);
    EXPECT_EQ(v->message(), c.message) << c.tries;
    EXPECT_EQ(v->details(), c.details) << c.tries;
    EXPECT_EQ(v->displayPinEntry(), c.tries != 0) << c.tries;
  }
  v->showPINEntryWithCancel(false, 3, true);
  v->showAnimated(false, false);
  driver.runPending();
  EXPECT_EQ(v->cancelButton(), nullptr);
  TextField* field = v->pinEntry();
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->secureTextEntry());
  EXPECT_FALSE(driver.type(field, "12a4"));
  EXPECT_EQ(field->text(), "124");
  field->setText("");
  EXPECT_TRUE(driver.type(field, "1234"));
  EXPECT_EQ(v->pinString().reveal(), "1234");
  v->showCheckingPINWithCancel(true, 3);
  v->layoutSubviews();
  EXPECT_EQ(field->text(), "1234");  // kept, masked
  EXPECT_FALSE(field->enabled());
  EXPECT_TRUE(v->buttonsDisabled());
  ASSERT_TRUE(v->indicator() && v->okButton());
  // The spinner stands 10 points left of the OK title.
  Rect ok = v->okButton()->frame();
  double title = v->okButton()->sizeThatFits({}).width;
  EXPECT_EQ(v->indicator()->frame().maxX(), ok.minX() + std::round((ok.size.width - title) / 2) - 10);
  v->showWrongPINAlertWithAttempts(2);
  EXPECT_EQ(v->details(), "Your PIN is incorrect. Please try again.\n\n2 attempts remaining.");
  EXPECT_EQ(v->cancelButton(), nullptr);
  EXPECT_TRUE(v->okButton());
  v->wipePin();
  EXPECT_EQ(field->text(), "");
}

// The delay before showing and the least time shown, on the clock.
TEST_F(CardOverlay, ShowDelayAndMinimumTime) {
  auto v = std::make_shared<OrvOverlayProgressView>();
  v->addToOverlayWindow();
  v->setMessage("Please wait...");
  v->setDelayUntilShown(1.0);
  v->setMinimumShowTime(0.25);

  // Hidden within the delay: never appears.
  v->showAnimated(true, true);
  driver.advance(500);
  v->hideAnimated(true);
  driver.advance(1000);
  EXPECT_FALSE(v->isShown());
  EXPECT_EQ(v->alpha(), 0);
  EXPECT_TRUE(OrvOverlayView::overlayWindow().hidden());

  // Two requests in the delay: shown once, after the second's delay.
  v->showAnimated(true, true);
  driver.advance(600);
  v->showAnimated(true, true);
  driver.advance(500);
  EXPECT_FALSE(v->isShown());
  driver.advance(500);
  EXPECT_TRUE(v->isShown());
  EXPECT_FALSE(OrvOverlayView::overlayWindow().hidden());
  driver.advance(300);
  EXPECT_EQ(v->alpha(), 1);

  // Hidden at once after the minimum time; asked earlier, at its end; a show
  // in between keeps it.
  driver.advance(500);
  v->hideAnimated(true);
  EXPECT_FALSE(v->isShown());
  driver.advance(300);
  EXPECT_EQ(v->alpha(), 0);
  EXPECT_TRUE(OrvOverlayView::overlayWindow().hidden());

  v->setDelayUntilShown(0);
  v->showAnimated(false, true);
  driver.advance(100);
  v->hideAnimated(false);
  EXPECT_TRUE(v->isShown());
  driver.advance(100);
  v->showAnimated(false, true);
  driver.advance(200);
  EXPECT_TRUE(v->isShown());
  v->hideAnimated(false);
  EXPECT_FALSE(v->isShown());  // shown long enough already
}

// The message label goes with its text; the spinner then has no gap.
TEST_F(CardOverlay, ProgressAndDisplayLayouts) {
  auto p = std::make_shared<OrvOverlayProgressView>();
  p->addToOverlayWindow();
  p->setMessage("Please wait...");
  p->layoutSubviews();
  ASSERT_TRUE(p->messageLabel() && p->indicator());
  EXPECT_EQ(p->messageLabel()->frame().minY(), p->indicator()->frame().maxY() + 4);
  EXPECT_EQ(p->boxRect().size.height, 40 + 37 + 4 + p->messageLabel()->frame().size.height);
  p->setMessage("");
  p->layoutSubviews();
  EXPECT_EQ(p->messageLabel(), nullptr);
  EXPECT_EQ(p->boxRect().size.height, 40 + 37);

  auto d = std::make_shared<OrvOverlayDisplayView>();
  d->addToOverlayWindow();
  EXPECT_FALSE(d->displaySpinner());
  std::string longText;
  for (int i = 0; i < 2000; ++i) longText += "word ";
  d->setDetails(longText);
  d->setOkText("OK");
  d->layoutSubviews();
  // Measured within 1000 points, then the button row 20 below.
  EXPECT_EQ(d->detailsLabel()->frame().size.height, 1000);
  EXPECT_EQ(d->okButton()->frame().minY(), d->detailsLabel()->frame().maxY() + 20);
}

}  // namespace
