#include "app/controls/jx_switcher_control.h"

using namespace platform::ui;

void JXSwitcherControl::setButtons(const Buttons& buttons) {
  if (buttons == buttons_) return;
  buttons_ = buttons;
  for (auto& b : buttons_) {
    std::weak_ptr<Button> weak = b;
    b->addTarget(
        [this, weak](Control&) {
          if (auto button = weak.lock()) toggleContent(*button);
        },
        kEventTouchUpInside);
    addSubview(b);
  }
  setNeedsLayout();
}

void JXSwitcherControl::layoutSubviews() {
  for (size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i]->setFrame({double(i) * buttonWidth_, 0, double(buttonWidth_), double(buttonHeight_)});
}

void JXSwitcherControl::toggleContent(Button& button) {
  if (!button.selected()) showButtonWithTag(button.tag());
  if (delegate_) delegate_->buttonPressed(button);
}

void JXSwitcherControl::showButtonWithTag(int tag) {
  for (auto& b : buttons_) b->setSelected(b->tag() == tag);
}
