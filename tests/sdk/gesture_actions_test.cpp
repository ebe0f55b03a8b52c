// The input view's gesture actions bound from the gesture table, through the
// window's touch path: what each default binding sends, the keyword-mobile
// wheel point, an action left without a gesture; and the redraw hooks'
// effect on a shown magnifier.
#include <gtest/gtest.h>

#include "input_support.h"
#include "sdk/input/gestures_manager.h"
#include "sdk/input/magnifier_view.h"

namespace {

namespace ui = platform::ui;
using Lines = std::vector<std::string>;

class GestureActions : public inputtest::InputTest {
 protected:
  // A swipe or tap of the default table at the view's centre (512, 384).
  Lines swipe(ui::SwipeDirection d) {
    driver.swipeAt({512, 384}, d);
    wait(1000);
    return keysAndWheels();
  }
  Lines twoFingerTap() {
    driver.tapAt({512, 384}, 1, 2);
    wait(1000);
    return keysAndWheels();
  }
  // Keys and wheel steps sent (the moves and clicks of the touch are not the point).
  Lines keysAndWheels() {
    Lines out;
    for (auto& l : inputtest::sent())
      if (l.rfind("key", 0) == 0 || l.rfind("wheel", 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(GestureActions, DefaultBindingsSendTheirKeysAndWheelSteps) {
  makeView();
  view->bindGestures();
  struct Case {
    ui::SwipeDirection d;
    Lines want;
  };
  // Left sends 124 and right 123, as the table has them.
  // The wheel steps go at the cursor, which followed the finger to its end.
  const Case cases[] = {{ui::kSwipeLeft, {"key 0 124 0"}},
                        {ui::kSwipeRight, {"key 0 123 0"}},
                        {ui::kSwipeUp, {"wheel 512,264 -2"}},
                        {ui::kSwipeDown, {"wheel 512,504 2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(swipe(c.d), c.want);
  }
  // The bound two-finger tap and the view's own are one gesture: one Alt+Tab.
  EXPECT_EQ(twoFingerTap(), (Lines{"key 0 48 2048"}));
}

TEST_F(GestureActions, KeywordMobileWheelGoesAtTheOrigin) {
  gKeywordMobile = true;
  makeView();
  view->bindGestures();
  EXPECT_EQ(swipe(ui::kSwipeUp), (Lines{"wheel 0,0 -2"}));
  EXPECT_EQ(swipe(ui::kSwipeDown), (Lines{"wheel 0,0 2"}));
}

TEST_F(GestureActions, AltTabWithoutAGestureBindsNothingTheTwoFingerTapStillSendsIt) {
  makeView();
  auto altTab =
      GesturesManager::sharedInstance().findActionByName(GestureLocalizedName(kGestureAltTabLabelKey));
  ASSERT_TRUE(altTab && altTab->gesture);
  ui::GestureRecognizer* twoFinger = altTab->gesture->gesture.get();
  altTab->gesture.reset();
  size_t before = view->gestureRecognizers().size();
  view->bindGestures();
  EXPECT_EQ(view->gestureRecognizers().size(), before + 5);
  for (auto& g : view->gestureRecognizers()) EXPECT_NE(g.get(), twoFinger);
  // The view's own two-finger tap: one Alt+Tab, none from a binding.
  EXPECT_EQ(twoFingerTap(), (Lines{"key 0 48 2048"}));
}

TEST_F(GestureActions, RedrawHooksAndTheShownMagnifier) {
  makeView();
  auto scroll = std::make_shared<ui::ScrollView>();
  scroll->setFrame({0, 0, 1024, 768});
  root->view().addSubview(scroll);
  view->removeFromSuperview();
  scroll->addSubview(view);
  view->setRxpSessionScrollView(scroll.get());
  view->sessionDepth = 32;
  view->showMagnificationLoop();
  MagnifierView* loop = view->magnificationLoopView();
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->superview(), scroll.get());
  EXPECT_FALSE(loop->hidden());
  EXPECT_TRUE(view->isDraggingMagnificationLoop());

  // The pointer moved without a cursor update: a redraw whose first argument
  // is set does nothing, a UDP display frame re-centres the loop over it.
  view->mousePointerView()->setCenter({300, 200});
  int token = 0;
  view->redrawScreen(&token, false);
  EXPECT_NE(loop->center(), (ui::Point{300, 200}));
  std::vector<uint8_t> bgra(size_t(1024) * 768 * 4);
  for (size_t i = 0; i < bgra.size(); i += 4) bgra[i] = 0xFF, bgra[i + 3] = 0xFF;  // blue
  uint32_t tex = 0;
  view->QHredrawScreen(bgra.data(), &tex, 1024, 768);
  EXPECT_EQ(loop->center(), (ui::Point{300, 200}));
  ASSERT_FALSE(loop->content().empty());
  const uint8_t* mid = loop->content().pixel(50, 50);
  EXPECT_EQ((std::vector<int>{mid[0], mid[1], mid[2]}), (std::vector<int>{0, 0, 255}));

  view->hideMaginficationLoop();
  EXPECT_TRUE(loop->hidden());
  EXPECT_FALSE(view->isDraggingMagnificationLoop());
  view->removeTexture();
}

}  // namespace
