#include "sdk/input/key_panels.h"

#include <algorithm>

#include "sdk/app_delegate.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/session_input_view.h"
#include "sdk/sdk_log.h"

namespace ui = platform::ui;

namespace {
constexpr double kPanelHeight = 44;
// The application delegate's numbering: 1 portrait, 2 upside down, 3/4 landscape.
int orientationCode(platform::InterfaceOrientation o) {
  switch (o) {
    case platform::InterfaceOrientation::Portrait: return 1;
    case platform::InterfaceOrientation::PortraitUpsideDown: return 2;
    case platform::InterfaceOrientation::LandscapeRight: return 3;
    case platform::InterfaceOrientation::LandscapeLeft: return 4;
  }
  return 1;
}
}  // namespace

FunctionKeyViewController::FunctionKeyViewController() {
  lowKeys_ = true;
  for (int i = 1; i <= 20; ++i) selectorArray_.push_back("keyboardF" + std::to_string(i) + "Action:");
}

void FunctionKeyViewController::loadView() {
  ViewController::loadView();
  view().setFrame({0, 0, 768, kPanelHeight});
  view().setBackgroundColor(ui::Color::black());
  toolbar_ = std::make_shared<ui::Toolbar>();
  toolbar_->setFrame({0, 0, 768, kPanelHeight});
  toolbar_->setBarTintColor(ui::Color::rgb(40, 40, 44));
  std::vector<std::shared_ptr<ui::BarButtonItem>> items;
  items.push_back(std::make_shared<ui::BarButtonItem>(
      "F1-F12 | F13-F20", ui::BarButtonStyle::Bordered, [this](ui::BarButtonItem& b) { toggleFunctionKeys(&b); }));
  keys_.clear();
  for (int tag = 1; tag <= 12; ++tag) {
    auto k = std::make_shared<ui::BarButtonItem>("F" + std::to_string(tag), ui::BarButtonStyle::Bordered,
                                                 [this](ui::BarButtonItem& b) { keyPress(b); });
    k->setTag(tag);
    keys_.push_back(k);
    items.push_back(k);
  }
  toolbar_->setItems(std::move(items));
  view().addSubview(toolbar_);
}

void FunctionKeyViewController::viewDidUnload() {
  toolbar_.reset();
  keys_.clear();
}

bool FunctionKeyViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return ZoxSdkAppDelegate::sharedInstance().shouldAutorotateToInterfaceOrientation(orientationCode(o));
}

ui::BarButtonItem* FunctionKeyViewController::key(int tag) const {
  for (auto& k : keys_)
    if (k->tag() == tag) return k.get();
  return nullptr;
}

void FunctionKeyViewController::toggleFunctionKeys(ui::BarButtonItem*) {
  lowKeys_ = !lowKeys_;
  for (int tag = 9; tag <= 12; ++tag)
    if (ui::BarButtonItem* k = key(tag)) k->setEnabled(lowKeys_);
  if (!toolbar_) return;
  const auto& items = toolbar_->items();
  for (size_t i = 1; i <= 12 && i < items.size(); ++i) {
    const int tag = items[i]->tag();
    items[i]->setTitle("F" + std::to_string(lowKeys_ ? tag : tag + 12));
  }
  toolbar_->setNeedsLayout();
}

void FunctionKeyViewController::keyPress(ui::BarButtonItem& key) {
  if (!delegate_) return;
  const int t = key.tag();
  if (lowKeys_ && t >= 1 && t - 1 < 20) delegate_->functionKeyViewControllerWithSelector(*this, selectorArray_[t - 1]);
  else if (!lowKeys_ && t >= 1 && t + 11 < 20)
    delegate_->functionKeyViewControllerWithSelector(*this, selectorArray_[t + 11]);
}

void PageKeyViewController::loadView() {
  ViewController::loadView();
  view().setFrame({0, 0, 440, kPanelHeight});
  view().setBackgroundColor(ui::Color::rgb(40, 40, 44));
  const char* titles[] = {"Page Up", "Page Down", "Home", "End"};
  buttons_.clear();
  for (int tag = 1; tag <= 4; ++tag) {
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
    b->setTitle(titles[tag - 1]);
    b->setAccessibilityLabel(titles[tag - 1]);
    b->setTitleColor(ui::Color::white());
    b->setTitleColor(ui::Color::tint(), ui::kStateHighlighted);
    b->setTag(tag);
    b->setFrame({(tag - 1) * 110.0, 0, 110, kPanelHeight});
    b->addTarget([this](ui::Control& c) { buttonPress(c); }, ui::kEventTouchUpInside);
    buttons_.push_back(b);
    view().addSubview(b);
  }
}

void PageKeyViewController::viewDidLoad() {
  selectorArray_ = {"keyboardPageUpAction:", "keyboardPageDownAction:", "keyboardHomeAction:", "keyboardEndAction:"};
}

bool PageKeyViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return ZoxSdkAppDelegate::sharedInstance().shouldAutorotateToInterfaceOrientation(orientationCode(o));
}

ui::Button* PageKeyViewController::button(int tag) const {
  for (auto& b : buttons_)
    if (b->tag() == tag) return b.get();
  return nullptr;
}

void PageKeyViewController::buttonPress(ui::Control& button) {
  const int t = button.tag();
  if (delegate_ && t >= 1 && t <= 4 && size_t(t) <= selectorArray_.size())
    delegate_->pageKeyViewControllerWithSelector(*this, selectorArray_[t - 1]);
}

// --- The keyboard manager's side: the toolbar's "Fn" and "PgUp" open the
// panels just above the toolbar; the manager is their delegate.

void SessionKeyboardManager::placeKeyPanel(ui::ViewController& panel, bool fullWidth) {
  ui::View* host = session_ ? session_->keyboardToolbarHost() : nullptr;
  if (!host || !toolbar_) return;
  ui::View& v = panel.view();
  const ui::Rect bar = toolbar_->frame();
  const double width = fullWidth ? host->bounds().size.width : std::min(v.frame().size.width, host->bounds().size.width);
  v.setFrame({host->bounds().size.width - width, bar.origin.y - kPanelHeight, width, kPanelHeight});
  if (auto* fn = dynamic_cast<FunctionKeyViewController*>(&panel); fn && fn->toolbar())
    fn->toolbar()->setFrame({0, 0, width, kPanelHeight});
  if (v.superview() != host) host->addSubview(panel.viewPtr());
  host->bringSubviewToFront(&v);
}

void SessionKeyboardManager::toggleFunctionKeyPanel() {
  const bool open = functionKeys_ == nullptr;
  hideKeyPanels();
  if (open) {
    functionKeys_ = std::make_shared<FunctionKeyViewController>();
    functionKeys_->setDelegate(this);
    placeKeyPanel(*functionKeys_, true);
  }
  if (toolbar_) toolbar_->setKeyPanelButtonsSelected(functionKeys_ != nullptr, false);
  SDK_LOG(6, "toggleFunctionKeyPanel: %s", open ? "shown" : "hidden");
}

void SessionKeyboardManager::togglePageKeyPanel() {
  const bool open = pageKeys_ == nullptr;
  hideKeyPanels();
  if (open) {
    pageKeys_ = std::make_shared<PageKeyViewController>();
    pageKeys_->setDelegate(this);
    placeKeyPanel(*pageKeys_, false);
  }
  if (toolbar_) toolbar_->setKeyPanelButtonsSelected(false, pageKeys_ != nullptr);
  SDK_LOG(6, "togglePageKeyPanel: %s", open ? "shown" : "hidden");
}

void SessionKeyboardManager::hideKeyPanels() {
  for (ui::ViewController* p : {static_cast<ui::ViewController*>(functionKeys_.get()),
                                static_cast<ui::ViewController*>(pageKeys_.get())})
    if (p && p->isViewLoaded()) p->view().removeFromSuperview();
  functionKeys_.reset();
  pageKeys_.reset();
  if (toolbar_) toolbar_->setKeyPanelButtonsSelected(false, false);
}

bool SessionKeyboardManager::keyPanelVisible() const { return functionKeys_ || pageKeys_; }

void SessionKeyboardManager::functionKeyViewControllerWithSelector(FunctionKeyViewController&,
                                                                   const std::string& selector) {
  performAction(selector);
}

void SessionKeyboardManager::pageKeyViewControllerWithSelector(PageKeyViewController&, const std::string& selector) {
  performAction(selector);
}
