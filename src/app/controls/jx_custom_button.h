#pragma once
// A button with a rounded border over a two-colour vertical gradient (the
// phone's welcome screen).

#include <optional>
#include <vector>

#include "platform/ui/controls.h"

// The gradient drawn beneath the button's content: colours top to bottom,
// none until both ends are set.
struct GradientLayer {
  platform::ui::Rect frame;
  std::vector<platform::ui::Color> colors;
};

class JXCustomButton : public platform::ui::Button {
 public:
  JXCustomButton() : Button(platform::ui::ButtonType::Custom) {}
  // Made from a layout: the gradient over the bounds, corner radius 5,
  // clipped, a 1-point border.
  void awakeFromNib();

  void setHighColor(platform::ui::Color c) { highColor_ = c; }
  void setLowColor(platform::ui::Color c) { lowColor_ = c; }
  const std::optional<platform::ui::Color>& _highColor() const { return highColor_; }
  const std::optional<platform::ui::Color>& _lowColor() const { return lowColor_; }
  const std::optional<GradientLayer>& gradientLayer() const { return gradient_; }

  void layoutSubviews() override;
  void draw(platform::ui::Painter& p) const override;

 private:
  std::optional<platform::ui::Color> highColor_, lowColor_;
  // Drawing fills in the colours once both are set.
  mutable std::optional<GradientLayer> gradient_;
};
