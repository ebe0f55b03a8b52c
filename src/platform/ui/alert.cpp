/*
 * Builds and runs modal alerts and popover action sheets as layers on the key window. Showing lays
 * out a box with one button per title and pushes its layer; a tap goes through pressButton, which
 * tells the delegate and then dismisses. Buttons are known by their index in buttons_, which
 * delegates and actions share. The window's lists and the button callbacks hold plain pointers to
 * the alert or sheet, so dismissal and the destructors take the layer off the window. The
 * functions at the end pair alert buttons with closures through a delegate of their own.
 */
#include "platform/ui/alert.h"

#include <algorithm>

#include "platform/main_loop.h"
#include "platform/ui/font.h"

namespace platform::ui {

namespace {
constexpr double kAlertWidth = AlertView::kWidth;
constexpr double kButtonHeight = 44;

// Covers the window so that nothing below takes touches while it shows.
class ModalLayer : public View {
 public:
  View* hitTest(Point p) override {
    View* hit = View::hitTest(p);
    return hit ? hit : this;
  }
};

// Covers the window around a sheet's box. Touches outside the box land on the layer itself, so
// nothing below gets them, and a touch that also ends outside calls outside.
class SheetLayer : public View {
 public:
  std::function<void()> outside;
  // Not owned: the box is a subview of this layer and lives as long as it does.
  View* box = nullptr;
  View* hitTest(Point p) override {
    if (box && box->frame().contains(p)) return View::hitTest(p);
    return this;
  }
  void touchesEnded(const std::vector<Touch>& t) override {
    // The end point is tested again, so a touch that ends over the box does not close the sheet.
    if (outside && !t.empty() && !(box && box->frame().contains(fromWindow(t.front().location)))) outside();
  }
};

std::shared_ptr<Button> makeButton(const std::string& title, bool bold, Color color, std::function<void()> onTap) {
  auto b = std::make_shared<Button>(ButtonType::System);
  b->setTitle(title);
  b->setTitleColor(color);
  b->setFont(Font{17, bold});
  b->addTarget([onTap](Control&) { onTap(); }, kEventTouchUpInside);
  return b;
}
}  // namespace

// A cancel button takes index 0 and the others follow it. view_ starts empty for the caller's own
// body views, which layoutBody puts into the box.
AlertView::AlertView(std::string title, std::string message, AlertViewDelegate* delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
  view_ = std::make_shared<View>();
  if (!cancelButtonTitle.empty()) {
    buttons_.push_back(cancelButtonTitle);
    cancel_ = 0;
  }
  for (auto& t : otherButtonTitles) buttons_.push_back(t);
}

// An alert destroyed while showing leaves the window without any delegate call. Otherwise the
// window would keep a dangling pointer, and the layer buttons that call into this object.
AlertView::~AlertView() {
  if (visible_ && window_) {
    std::erase(window_->alerts(), this);
    window_->removeLayer(layer_.get());
  }
}

int AlertView::addButtonWithTitle(const std::string& title) {
  buttons_.push_back(title);
  return int(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int i) const {
  return i >= 0 && size_t(i) < buttons_.size() ? buttons_[size_t(i)] : "";
}

// With buttons Cancel and OK and cancel at 0 this gives 1; with Cancel alone it gives -1.
int AlertView::firstOtherButtonIndex() const {
  for (int i = 0; i < numberOfButtons(); ++i)
    if (i != cancel_) return i;
  return -1;
}

// Replaces the fields, and with them any text typed. The new ones reach the box in layoutBody, so
// the style is best set before show. With a login style, field 0 is the login and field 1 the
// password.
void AlertView::setAlertViewStyle(AlertViewStyle s) {
  style_ = s;
  for (auto& f : fields_) f->removeFromSuperview();
  fields_.clear();
  auto add = [this](bool secure, const std::string& placeholder) {
    auto f = std::make_shared<TextField>();
    f->setBorderStyle(TextBorderStyle::Line);
    f->setSecureTextEntry(secure);
    f->setPlaceholder(placeholder);
    f->setFont(Font::system(13));
    fields_.push_back(f);
  };
  switch (s) {
    case AlertViewStyle::Default: break;
    case AlertViewStyle::SecureTextInput: add(true, ""); break;
    case AlertViewStyle::PlainTextInput: add(false, ""); break;
    case AlertViewStyle::LoginAndPasswordInput:
      add(false, "Login");
      add(true, "Password");
      break;
  }
}

TextField* AlertView::textFieldAtIndex(size_t i) const { return i < fields_.size() ? fields_[i].get() : nullptr; }

// Builds a fresh layer and box and stores it in layer_; putting it on the window is the caller's
// part. y runs down the box and ends as its height. For example, with texts ending at y = 80, no
// fields and two buttons, the buttons start at 96 and the box is 140 high; three buttons are
// stacked and make it 228.
void AlertView::layoutBody() {
  auto layer = std::make_shared<ModalLayer>();
  layer->setBackgroundColor(Color::rgb(0, 0, 0, 100));
  auto box = std::make_shared<View>();
  box->setBackgroundColor(Color::rgb(248, 248, 248));
  box->setCornerRadius(12);
  double y = 20;
  auto label = [&](const std::string& text, Font f) {
    if (text.empty()) return;
    auto l = std::make_shared<Label>();
    l->setText(text);
    l->setFont(f);
    l->setNumberOfLines(0);
    l->setTextAlignment(TextAlignment::Center);
    // Measured at the same width the label gets, 16 points in from each side, so that the wrapped
    // lines fit.
    Size s = textSize(text, f, kAlertWidth - 32);
    l->setFrame({16, y, kAlertWidth - 32, s.height});
    box->addSubview(l);
    y += s.height + 4;
  };
  label(title_, Font::boldSystem(17));
  label(message_, Font::system(13));
  // The caller's own body views are laid in the box's coordinates, over the
  // texts (a caller pads the message with blank lines to make room); the
  // buttons go below whichever ends lower.
  double bodyH = 0;
  // Stays 0 without body views, and the texts alone then decide where the buttons go.
  for (auto& s : view_->subviews()) bodyH = std::max(bodyH, s->frame().maxY());
  view_->setFrame({0, 0, kAlertWidth, bodyH});
  box->addSubview(view_);
  y = std::max(y, bodyH);
  for (auto& f : fields_) {
    f->removeFromSuperview();
    f->setFrame({16, y + 4, kAlertWidth - 32, 26});
    box->addSubview(f);
    y += 30;
  }
  y += 16;
  auto sep = [&](Rect r) {
    auto v = std::make_shared<View>(r);
    v->setBackgroundColor(Color::rgb(200, 199, 204));
    box->addSubview(v);
  };
  int n = numberOfButtons();
  bool sideBySide = n == 2;
  for (int i = 0; i < n; ++i) {
    auto b = makeButton(buttons_[size_t(i)], i == cancel_, Color::tint(), [this, i] { pressButton(i); });
    Rect r = sideBySide ? Rect{kAlertWidth / 2 * i, y, kAlertWidth / 2, kButtonHeight}
                        : Rect{0, y + kButtonHeight * i, kAlertWidth, kButtonHeight};
    b->setFrame(r);
    box->addSubview(b);
    // Stacked buttons each get a line above them; a pair shares one line across the top and gets
    // an upright one between.
    if (!sideBySide || i == 0) sep({0, r.minY(), kAlertWidth, 1});
    if (sideBySide && i == 1) sep({kAlertWidth / 2, r.minY(), 1, kButtonHeight});
  }
  y += sideBySide ? kButtonHeight : kButtonHeight * n;
  Rect wb = window_ ? window_->bounds() : Rect{0, 0, 1024, 768};
  // Centred in the height the keyboard leaves. A box of 140 in a window of 768 starts at 314, or
  // at 138 above a keyboard of 352. The clamp below keeps the top of a taller box in the window.
  double top = window_ && window_->keyboardVisible() ? (wb.size.height - window_->keyboardHeight() - y) / 2
                                                      : (wb.size.height - y) / 2;
  box->setFrame({(wb.size.width - kAlertWidth) / 2, std::max(0.0, top), kAlertWidth, y});
  box->setClipsToBounds(true);
  layer->addSubview(box);
  layer_ = layer;
}

// Before the alert shows, storing the text is enough, since show lays it out.
void AlertView::setMessage(std::string m) {
  message_ = std::move(m);
  if (!visible_ || !window_ || !layer_) return;
  // The body is laid out again in the same place among the window's layers.
  auto old = layer_;
  const auto& layers = window_->layers();
  // Looked up before layoutBody replaces layer_. With the alert second of three layers, at is 1;
  // the old layer is removed and the new one goes in at 1, so the order holds. The min covers a
  // layer that was not found.
  size_t at = size_t(std::find(layers.begin(), layers.end(), old) - layers.begin());
  layoutBody();
  window_->removeLayer(old.get());
  layer_->setFrame(window_->bounds());
  window_->insertSubview(layer_, std::min(at, window_->layers().size()));
}

// From another thread the call is carried over to the loop thread and waits there. Showing an
// alert that already shows does nothing.
void AlertView::show() {
  MainLoop& loop = MainLoop::main();
  if (!loop.isLoopThread()) {
    loop.sync([this] { show(); });
    return;
  }
  if (visible_) return;
  window_ = Window::keyWindow();
  // Called before the layout and with visible_ still false, so a message, button or field the
  // delegate changes here is in the box when it is built.
  if (delegate_) delegate_->willPresentAlertView(*this);
  layoutBody();
  visible_ = true;
  if (window_) {
    window_->pushLayer(layer_);
    window_->alerts().push_back(this);
  }
  if (!fields_.empty()) fields_.front()->becomeFirstResponder();
  if (delegate_) delegate_->didPresentAlertView(*this);
}

namespace {
// The alerts shown through showUntilDismissed, until they are dismissed.
std::vector<std::shared_ptr<AlertView>>& keptAlerts() {
  // Allocated and never deleted, so that no alert is destroyed during static destruction at exit.
  static auto* kept = new std::vector<std::shared_ptr<AlertView>>();
  return *kept;
}
}  // namespace

void AlertView::showUntilDismissed(std::shared_ptr<AlertView> alert) {
  // Shown first and kept after, so an alert its delegate dismisses during show is not kept with no
  // later dismissal to release it.
  alert->show();
  // Not shown (no window): no press will come to let it go.
  if (alert->isVisible()) keptAlerts().push_back(std::move(alert));
}

// The delegate hears of the press before the dismissal. If it dismisses the alert itself, the call
// below finds visible_ false and returns. The alert must outlive the delegate's call, as it is
// used again after it.
void AlertView::pressButton(int index) {
  if (!visible_ || index < 0 || index >= numberOfButtons()) return;
  clicked_ = index;
  if (delegate_) delegate_->clickedButtonAtIndex(*this, index);
  dismissWithClickedButtonIndex(index, true);
}

// The delegate's will call comes while the alert is still up, its did call once the layer is gone
// and visible_ is false, so the alert may be shown again from there.
void AlertView::dismissWithClickedButtonIndex(int index, bool) {
  if (!visible_) return;
  if (delegate_) delegate_->willDismissWithButtonIndex(*this, index);
  for (auto& f : fields_) f->resignFirstResponder();
  // Ends editing in the caller's own body views too, which fields_ does not list.
  if (layer_) layer_->endEditing(true);
  visible_ = false;
  if (window_) {
    std::erase(window_->alerts(), this);
    window_->removeLayer(layer_.get());
  }
  // Fields stay readable after the alert is gone.
  for (auto& f : fields_) f->removeFromSuperview();
  // Taken out of the old box so that a later show can lay the same body out again.
  view_->removeFromSuperview();
  layer_.reset();
  // showAndWait may be sitting in runUntil on visible_; this gets the loop to look again.
  MainLoop::main().wake();
  if (delegate_) delegate_->didDismissWithButtonIndex(*this, index);
  // Searched after the delegate calls, since those may show other alerts and so change the list.
  auto& kept = keptAlerts();
  auto it = std::find_if(kept.begin(), kept.end(), [this](const auto& a) { return a.get() == this; });
  if (it != kept.end()) {
    // Let go once the loop is past this call.
    MainLoop::main().post([self = std::move(*it)] {});
    kept.erase(it);
  }
}

// Returns the index pressed, or -1 when the alert was dismissed without a press. It runs the loop
// from inside this call, so other events are handled meanwhile.
int AlertView::showAndWait() {
  MainLoop& loop = MainLoop::main();
  if (!loop.isLoopThread()) {
    int result = -1;
    loop.sync([&] { result = showAndWait(); });
    return result;
  }
  // An earlier press would otherwise end the wait at once.
  clicked_ = -1;
  show();
  loop.runUntil([this] { return clicked_ >= 0 || !visible_; }, UINT64_MAX);
  return clicked_;
}

// ---- ActionSheet

ActionSheet::ActionSheet(std::string title, ActionSheetDelegate* delegate, std::string cancelButtonTitle,
                         std::string destructiveButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), delegate_(delegate) {
  // The order is destructive, others, cancel: Delete, Copy and Cancel get 0, 1 and 2. Buttons
  // added later come after cancel.
  if (!destructiveButtonTitle.empty()) {
    destructive_ = 0;
    buttons_.push_back(destructiveButtonTitle);
  }
  for (auto& t : otherButtonTitles) buttons_.push_back(t);
  if (!cancelButtonTitle.empty()) {
    cancel_ = int(buttons_.size());
    buttons_.push_back(cancelButtonTitle);
  }
}

ActionSheet::~ActionSheet() {
  if (visible_ && window_) {
    std::erase(window_->actionSheets(), this);
    window_->removeLayer(layer_.get());
  }
}

int ActionSheet::addButtonWithTitle(const std::string& title) {
  buttons_.push_back(title);
  return int(buttons_.size()) - 1;
}

std::string ActionSheet::buttonTitleAtIndex(int i) const {
  return i >= 0 && size_t(i) < buttons_.size() ? buttons_[size_t(i)] : "";
}

// The anchor is in window coordinates; the box is placed below or above it.
void ActionSheet::present(const Rect& anchor) {
  window_ = Window::keyWindow();
  if (visible_) return;
  anchor_ = anchor;
  auto layer = std::make_shared<SheetLayer>();
  layer->outside = [this] { tapOutside(); };
  auto box = std::make_shared<View>();
  box->setBackgroundColor(Color::white());
  box->setBorderWidth(1);
  box->setBorderColor(Color::rgb(178, 178, 178));
  box->setCornerRadius(8);
  double y = 0;
  if (!title_.empty()) {
    auto l = std::make_shared<Label>();
    l->setText(title_);
    l->setFont(Font::system(13));
    l->setTextColor(Color::gray());
    l->setTextAlignment(TextAlignment::Center);
    l->setFrame({0, 0, 272, 40});
    box->addSubview(l);
    y = 40;
  }
  // On a tablet the sheet is a popover: its cancel button is a tap outside.
  for (int i = 0; i < numberOfButtons(); ++i) {
    // Skipped but still counted, so the buttons drawn keep their index in buttons_.
    if (i == cancel_) continue;
    auto b = makeButton(buttons_[size_t(i)], false, i == destructive_ ? Color::red() : Color::tint(),
                        [this, i] { pressButton(i); });
    b->setFrame({0, y, 272, kButtonHeight});
    box->addSubview(b);
    y += kButtonHeight;
  }
  Rect wb = window_ ? window_->bounds() : Rect{0, 0, 1024, 768};
  // Centres the 272 wide box on the anchor, at least 8 from either side. With the anchor's middle
  // at 1000 in a window of 1024, 864 is cut to 744 and the box ends at 1016.
  double x = std::clamp(anchor.midX() - 136, 8.0, std::max(8.0, wb.size.width - 280));
  // Below the anchor by 10 if it fits, else above it. For an anchor from 700 to 740 and a box of
  // 132, the lower end would be 882 in a window of 768, so the top becomes 558.
  double top = anchor.maxY() + 10 + y <= wb.size.height ? anchor.maxY() + 10 : std::max(0.0, anchor.minY() - 10 - y);
  box->setFrame({x, top, 272, y});
  layer->box = box.get();
  layer->addSubview(box);
  layer_ = layer;
  visible_ = true;
  if (window_) {
    window_->pushLayer(layer_);
    window_->actionSheets().push_back(this);
  }
}

void ActionSheet::showFromRect(const Rect& r, View* inView, bool) {
  present(inView ? inView->convertRect(r, nullptr) : r);
}

void ActionSheet::showFromBarButtonItem(BarButtonItem& item, bool) { present(item.frameInWindow()); }

// The whole view is the anchor. For a view that fills the window there is no room below or above,
// so the sheet sits at the top, centred. A null view puts it near the top left corner.
void ActionSheet::showInView(View* v) {
  present(v ? v->convertRect(v->bounds(), nullptr) : Rect{});
}

void ActionSheet::pressButton(int index) {
  // A tablet's cancel index may lie past the buttons: its cancel is a tap outside.
  if (!visible_ || index < -1 || (index >= numberOfButtons() && index != cancel_)) return;
  if (delegate_) delegate_->clickedButtonAtIndex(*this, index);
  dismissWithClickedButtonIndex(index, true);
}

// Reports the cancel index to the delegate as a press, though no such button is drawn.
void ActionSheet::tapOutside() {
  if (!visible_) return;
  pressButton(cancel_);
}

void ActionSheet::dismissWithClickedButtonIndex(int index, bool) {
  if (!visible_) return;
  if (delegate_) delegate_->willDismissWithButtonIndex(*this, index);
  visible_ = false;
  if (window_) {
    std::erase(window_->actionSheets(), this);
    window_->removeLayer(layer_.get());
  }
  layer_.reset();
  if (delegate_) delegate_->didDismissWithButtonIndex(*this, index);
}

namespace {
class ActionsDelegate : public AlertViewDelegate {
 public:
  // Runs parallel to the alert's buttons: slot i belongs to button i, and an empty slot does
  // nothing.
  std::vector<std::function<void()>> actions;
  void clickedButtonAtIndex(AlertView&, int index) override {
    if (index >= 0 && size_t(index) < actions.size() && actions[size_t(index)]) {
      auto a = actions[size_t(index)];  // the press may replace the alert
      a();
    }
  }
};
}  // namespace

std::shared_ptr<AlertView> alertWithActions(const std::string& title, const std::string& message,
                                            std::vector<std::pair<std::string, std::function<void()>>> buttons) {
  auto d = std::make_shared<ActionsDelegate>();
  // The deleter owns the delegate, so it lives as long as the alert.
  std::shared_ptr<AlertView> alert(new AlertView(title, message, d.get(), ""), [d](AlertView* a) { delete a; });
  for (auto& [name, action] : buttons) {
    alert->addButtonWithTitle(name);
    d->actions.push_back(std::move(action));
  }
  return alert;
}

// Works on alerts whose delegate is an ActionsDelegate, as alertWithActions makes them; for others
// it adds nothing and returns -1.
int addButtonWithAction(AlertView& alert, const std::string& title, std::function<void()> action) {
  auto* d = dynamic_cast<ActionsDelegate*>(alert.delegate());
  if (!d) return -1;
  int index = alert.addButtonWithTitle(title);
  // Buttons added without an action get empty slots here. With two actions and a plain button at
  // 2, the new one is 3 and slot 2 stays empty.
  d->actions.resize(size_t(index) + 1);
  d->actions[size_t(index)] = std::move(action);
  return index;
}

// For an action that gives up its own alert: pressButton still uses the alert after the action
// returns, so the posted task holds it until the loop gets there.
void releaseAfterPress(std::shared_ptr<AlertView> alert) {
  if (alert) MainLoop::main().post([keep = std::move(alert)] {});
}

}  // namespace platform::ui
