#pragma once
// The application's wait overlay: covers its parent, swallows every touch
// and shows a dark rounded box with a text and a spinning indicator.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class LoadingView : public platform::ui::View {
 public:
  static constexpr double kBoxSize = 150;
  static constexpr double kBoxCornerRadius = 15;
  static constexpr double kLabelHeight = 50;
  static constexpr double kIndicatorSize = 37;  // the large indicator

  // Made over the parent's bounds, added as its topmost subview and
  // spinning; a null parent gives a zero-sized overlay shown nowhere.
  static std::shared_ptr<LoadingView> initLoadingViewInView(platform::ui::View* parent, const std::string& text);

  const std::shared_ptr<platform::ui::Label>& loadingLabel() const { return label_; }
  const std::shared_ptr<platform::ui::ActivityIndicatorView>& indicator() const { return indicator_; }
  // None empties the label.
  void updateTitle(const std::optional<std::string>& text);
  void removeView();
  // The box in the overlay's coordinates, from its superview's size.
  platform::ui::Rect boxRect() const;

  void layoutSubviews() override;
  void draw(platform::ui::Painter& p) const override;
  // Touches end here, wherever they land.
  platform::ui::View* hitTest(platform::ui::Point p) override;
  void touchesBegan(const std::vector<platform::ui::Touch>& t) override;
  void touchesMoved(const std::vector<platform::ui::Touch>&) override {}
  void touchesEnded(const std::vector<platform::ui::Touch>&) override {}
  void touchesCancelled(const std::vector<platform::ui::Touch>&) override {}

 private:
  std::shared_ptr<platform::ui::Label> label_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> indicator_;
};
