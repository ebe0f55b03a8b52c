#pragma once
// The launch pad's row of mutually exclusive buttons (applications,
// documents); a button's tag names it.

#include <memory>
#include <vector>

#include "platform/ui/controls.h"

class JXSwitcherControlDelegate {
 public:
  virtual ~JXSwitcherControlDelegate() = default;
  virtual void buttonPressed(platform::ui::Button& button) = 0;
};

class JXSwitcherControl : public platform::ui::View {
 public:
  using Buttons = std::vector<std::shared_ptr<platform::ui::Button>>;
  using View::View;

  const Buttons& buttons() const { return buttons_; }
  // A new list is kept and its buttons wired and added; the same list again
  // adds nothing. Buttons of an earlier list stay in the view.
  void setButtons(const Buttons& buttons);
  int buttonWidth() const { return buttonWidth_; }
  void setButtonWidth(int w) { buttonWidth_ = w; }
  int buttonHeight() const { return buttonHeight_; }
  void setButtonHeight(int h) { buttonHeight_ = h; }
  JXSwitcherControlDelegate* delegate() const { return delegate_; }
  void setDelegate(JXSwitcherControlDelegate* d) { delegate_ = d; }

  void toggleContent(platform::ui::Button& button);
  // Selects exactly the buttons with the tag.
  void showButtonWithTag(int tag);
  void layoutSubviews() override;

 private:
  Buttons buttons_;
  int buttonWidth_ = 0, buttonHeight_ = 0;
  JXSwitcherControlDelegate* delegate_ = nullptr;
};
