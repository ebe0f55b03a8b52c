// A view's layer shadow: its shape's alpha, blurred by the radius, moved by
// the offset, in the shadow colour at the shadow's opacity, under the view.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"
#include "support/golden.h"

namespace {

using namespace platform::ui;

struct Scene {
  std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 160, 120});
  std::shared_ptr<View> card = std::make_shared<View>(Rect{40, 30, 60, 40});
  Scene() {
    root->setBackgroundColor(Color::white());
    card->setBackgroundColor(Color::rgb(40, 120, 220));
    card->setCornerRadius(8);
    root->addSubview(card);
  }
};

// Darkness of the white background at a pixel: 0 untouched, 255 black.
int shade(const platform::Image& img, int x, int y) { return 255 - img.pixel(x, y)[0]; }

TEST(ViewShadow, TheShapeIsBlurredUnderTheViewAtItsOffset) {
  Scene s;
  s.card->setShadowOpacity(0.8);
  s.card->setShadowOffset({6, 10});
  s.card->setShadowRadius(6);
  testsupport::expectSnapshotMatchesGolden(*s.root, "tests/platform/ui/golden/view_shadow.png");
  platform::Image img = renderSnapshot(*s.root);
  // Below and right of the card the shadow shows, fading with distance.
  EXPECT_GT(shade(img, 70, 73), 120);
  EXPECT_GT(shade(img, 70, 73), shade(img, 70, 80));
  EXPECT_GT(shade(img, 70, 80), 0);
  EXPECT_GT(shade(img, 103, 50), 60);
  // Above and left, beyond the blur, nothing: the offset moved it away.
  EXPECT_EQ(shade(img, 70, 26), 0);
  EXPECT_EQ(shade(img, 36, 50), 0);
  EXPECT_EQ(shade(img, 150, 110), 0);
  // The view itself is drawn over its shadow.
  EXPECT_EQ(img.pixel(70, 50)[2], 220);
}

// No opacity, no shadow; and the shadow takes the view's alpha, its colour
// and the corners of its shape.
TEST(ViewShadow, OpacityAlphaColourAndShape) {
  Scene plain;
  platform::Image none = renderSnapshot(*plain.root);
  Scene zero;
  zero.card->setShadowRadius(6);
  zero.card->setShadowOffset({6, 10});
  EXPECT_EQ(compareImages(renderSnapshot(*zero.root), none, 0).differingPixels, 0);

  Scene full, faded;
  for (Scene* s : {&full, &faded}) {
    s->card->setShadowOpacity(1);
    s->card->setShadowOffset({0, 20});
    s->card->setShadowRadius(0);
  }
  faded.card->setAlpha(0.5);
  platform::Image a = renderSnapshot(*full.root), b = renderSnapshot(*faded.root);
  EXPECT_EQ(shade(a, 70, 80), 255);                    // radius 0: the shape itself, black
  EXPECT_NEAR(shade(b, 70, 80), 128, 2);               // half the view, half the shadow
  EXPECT_LT(shade(a, 41, 89), 128);                    // the rounded corner stays round
  Scene red;
  red.card->setShadowOpacity(1);
  red.card->setShadowOffset({0, 20});
  red.card->setShadowRadius(0);
  red.card->setShadowColor(Color::rgb(255, 0, 0));
  platform::Image c = renderSnapshot(*red.root);
  EXPECT_EQ(c.pixel(70, 80)[0], 255);
  EXPECT_EQ(c.pixel(70, 80)[1], 0);
}

}  // namespace
