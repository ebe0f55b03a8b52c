#include "app/controls/loading_view.h"

#include <cmath>

#include "app/app_log.h"

using namespace platform::ui;

std::shared_ptr<LoadingView> LoadingView::initLoadingViewInView(View* parent, const std::string& text) {
  auto v = std::make_shared<LoadingView>();
  if (parent) v->setFrame(parent->bounds());
  v->setUserInteractionEnabled(true);

  v->label_ = std::make_shared<Label>(Rect{0, 0, kBoxSize, kLabelHeight});
  v->label_->setText(text);
  v->label_->setTextColor(Color::white());
  v->label_->setBackgroundColor(Color::clear());
  v->label_->setTextAlignment(TextAlignment::Center);
  v->label_->setFont(Font::boldSystem(17));
  v->label_->setAdjustsFontSizeToFitWidth(true);
  v->addSubview(v->label_);

  v->indicator_ = std::make_shared<ActivityIndicatorView>(Rect{0, 0, kIndicatorSize, kIndicatorSize});
  v->indicator_->setColor(Color::white());
  v->addSubview(v->indicator_);
  v->indicator_->startAnimating();
  v->layoutSubviews();

  if (parent) parent->addSubview(v);
  return v;
}

void LoadingView::layoutSubviews() {
  Size s = frame().size;
  double labelY = std::floor((s.height - (kLabelHeight + kIndicatorSize)) / 2);
  label_->setFrame({std::floor((s.width - kBoxSize) / 2), labelY, kBoxSize, kLabelHeight});
  indicator_->setFrame({(s.width - kIndicatorSize) / 2, labelY + kLabelHeight, kIndicatorSize, kIndicatorSize});
}

void LoadingView::updateTitle(const std::optional<std::string>& text) { label_->setText(text.value_or("")); }

void LoadingView::removeView() { removeFromSuperview(); }

Rect LoadingView::boxRect() const {
  Size parent = superview() ? superview()->frame().size : Size{0, 0};
  return {std::floor(parent.width / 2 - kBoxSize / 2), std::floor(parent.height / 2 - kBoxSize / 2), kBoxSize,
          kBoxSize};
}

void LoadingView::draw(Painter& p) const {
  Rect box = boxRect();
  p.fillRect(box, Color::rgb(0, 0, 0, 217), kBoxCornerRadius);         // black at 0.85
  p.strokeRect(box, Color::rgb(255, 255, 255, 64), 1, kBoxCornerRadius);  // white at 0.25
}

View* LoadingView::hitTest(Point p) {
  if (hidden() || alpha() <= 0 || !userInteractionEnabled() || !pointInside(p)) return nullptr;
  return this;
}

void LoadingView::touchesBegan(const std::vector<Touch>&) { APP_LOG(6, "touched"); }
