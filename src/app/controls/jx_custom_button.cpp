#include "app/controls/jx_custom_button.h"

#include <algorithm>
#include <cmath>

using namespace platform::ui;

void JXCustomButton::awakeFromNib() {
  gradient_ = GradientLayer{bounds(), {}};
  setCornerRadius(5.0);
  setClipsToBounds(true);
  setBorderWidth(1.0);
}

void JXCustomButton::layoutSubviews() {
  if (gradient_) gradient_->frame = bounds();
}

void JXCustomButton::draw(Painter& p) const {
  if (gradient_ && highColor_ && lowColor_) gradient_->colors = {*highColor_, *lowColor_};
  if (gradient_ && gradient_->colors.size() == 2) {
    const Rect& r = gradient_->frame;
    Color a = gradient_->colors[0], b = gradient_->colors[1];
    int rows = std::max(1, int(std::ceil(r.size.height)));
    auto mix = [](uint8_t x, uint8_t y, double t) { return uint8_t(std::lround(x + (y - x) * t)); };
    for (int i = 0; i < rows; ++i) {
      double t = rows == 1 ? 0 : double(i) / (rows - 1);
      p.fillRect({r.origin.x, r.origin.y + i, r.size.width, 1},
                 Color::rgb(mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)));
    }
  }
  Button::draw(p);
}
