#include "smartcard/ui/overlay_view.h"

#include <algorithm>
#include <any>
#include <cmath>

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/text.h"

using namespace platform::ui;

namespace {
// Never destroyed: a view destroyed at exit would reach the toolkit's
// animator, a static that may already be gone.
std::shared_ptr<OrvOverlayWindow>& g_window = *new std::shared_ptr<OrvOverlayWindow>;
Window* g_host = nullptr;
double g_opaqueness = 0.4;

Color black(double alpha) { return Color::rgb(0, 0, 0, static_cast<uint8_t>(std::lround(alpha * 255))); }
uint64_t nowMs() { return platform::clock().monotonicMs(); }
uint64_t toMs(double s) { return static_cast<uint64_t>(std::llround(s * 1000)); }
}  // namespace

void OrvOverlayRootView::layoutSubviews() {
  for (const auto& v : subviews()) v->setFrame(bounds());
}

OrvOverlayWindow::OrvOverlayWindow(const Rect& frame) : View(frame) {
  root_ = std::make_shared<OrvOverlayRootView>(Rect{{0, 0}, frame.size});
  addSubview(root_);
}

void OrvOverlayWindow::layoutSubviews() {
  if (superview()) setFrame(superview()->bounds());
  root_->setFrame(bounds());
}

OrvOverlayWindow& OrvOverlayView::overlayWindow() {
  if (!g_window) {
    Window* host = g_host ? g_host : Window::keyWindow();
    g_window = std::make_shared<OrvOverlayWindow>(host ? host->bounds() : Rect{0, 0, 1024, 768});
    g_window->setBackgroundColor(black(g_opaqueness));
    g_window->setHidden(true);
    if (host) host->pushLayer(g_window);
  }
  return *g_window;
}

void OrvOverlayView::setHostWindow(Window* window) {
  if (g_window && g_window->superview()) g_window->removeFromSuperview();
  g_window.reset();
  g_host = window;
}

void OrvOverlayView::setBackgroundOpaqueness(double alpha) {
  if (alpha == g_opaqueness) return;
  g_opaqueness = alpha;
  if (g_window) g_window->setBackgroundColor(black(alpha));
}

double OrvOverlayView::backgroundOpaqueness() { return g_opaqueness; }

void OrvOverlayView::updateOverlayWindowVisibility() {
  if (!g_window) return;
  bool visible = false;
  for (const auto& v : g_window->rootView().subviews()) {
    auto* o = dynamic_cast<OrvOverlayView*>(v.get());
    if (o && !o->hidden() && (o->activeShowID_ != 0 || o->hideAnimationRunning_)) visible = true;
  }
  g_window->setHidden(!visible);
  // Above whatever the application showed since.
  if (visible && g_window->superview()) g_window->superview()->bringSubviewToFront(g_window.get());
}

OrvOverlayView::OrvOverlayView() {
  setBackgroundColor(Color::clear());
  setAlpha(0);
}

OrvOverlayView::~OrvOverlayView() { setObservesKeyboard(false); }

void OrvOverlayView::addToOverlayWindow() {
  auto& root = overlayWindow().rootView();
  root.addSubview(shared_from_this());
  setFrame(root.bounds());
  setNeedsLayout();
  updateOverlayWindowVisibility();
}

void OrvOverlayView::showAnimated(bool animated, bool atFront) {
  uint32_t id = ++nextShowID_;
  activeShowID_ = id;
  if (showStarted_) {
    updateOverlayWindowVisibility();
    return;
  }
  if (delayUntilShown_ > 0) {
    auto self = weakSelf();
    platform::MainLoop::main().addTimer(toMs(delayUntilShown_), [self, id, animated, atFront] {
      auto v = self.lock();
      if (v && v->activeShowID_ == id && !v->showStarted_) v->realShow(animated, atFront);
    });
    updateOverlayWindowVisibility();
  } else {
    realShow(animated, atFront);
  }
}

void OrvOverlayView::realShow(bool animated, bool atFront) {
  setNeedsLayout();
  showStarted_ = nowMs();
  updateOverlayWindowVisibility();
  if (atFront && superview()) superview()->bringSubviewToFront(this);
  if (animated) {
    Animator::removeAllAnimations(this);
    setAlpha(0);
    Animator::animate(0.3, [this] { setAlpha(1); });
  } else {
    setAlpha(1);
  }
  becomeFirstResponder();
}

void OrvOverlayView::hideAnimated(bool animated) {
  activeShowID_ = 0;
  hideAnimationRunning_ = true;
  if (minimumShowTime_ > 0 && showStarted_ && nowMs() - *showStarted_ < toMs(minimumShowTime_)) {
    auto self = weakSelf();
    uint64_t left = toMs(minimumShowTime_) - (nowMs() - *showStarted_);
    platform::MainLoop::main().addTimer(left, [self, animated] {
      auto v = self.lock();
      if (v && v->activeShowID_ == 0) v->realHide(animated);
    });
  } else {
    realHide(animated);
  }
}

void OrvOverlayView::realHide(bool animated) {
  bool shown = showStarted_.has_value();
  showStarted_.reset();
  if (animated && shown) {
    auto self = weakSelf();
    Animator::animate(
        0.3, [this] { setAlpha(0.02); },
        [self](bool) {
          if (auto v = self.lock()) v->finishHide();
        });
  } else {
    finishHide();
  }
}

void OrvOverlayView::finishHide() {
  // A show that came during the fade keeps the view.
  if (activeShowID_ == 0) {
    setAlpha(0);
    if (finishedHidingAction_) finishedHidingAction_(*this);
  }
  hideAnimationRunning_ = false;
  updateOverlayWindowVisibility();
}

void OrvOverlayView::setObservesKeyboard(bool observe) {
  if (observe == (keyboardToken_ != 0)) return;
  auto& nc = platform::NotificationCenter::defaultCenter();
  if (!observe) {
    nc.removeObserver(keyboardToken_);
    nc.removeObserver(keyboardHideToken_);
    keyboardToken_ = keyboardHideToken_ = 0;
    return;
  }
  keyboardToken_ = nc.addObserver(kKeyboardWillShowNotification, [this](const platform::Notification& n) {
    auto it = n.userInfo.find(kKeyboardFrameEndKey);
    if (it == n.userInfo.end() || it->second.type() != typeid(Rect)) return;
    keyboardRect_ = std::any_cast<Rect>(it->second);
    setNeedsLayout();
  });
  keyboardHideToken_ = nc.addObserver(kKeyboardWillHideNotification,
                                      [this](const platform::Notification&) { keyboardRect_.size = {}; });
}

double OrvOverlayView::visibleHeight() const {
  double h = bounds().size.height;
  if (keyboardRect_.size.height <= 0) return h;
  double top = window() ? fromWindow(keyboardRect_.origin).y : keyboardRect_.origin.y;
  return std::min(h, top);
}

Size OrvOverlayView::availableInnerSize() const {
  Size b = bounds().size;
  double w = b.width - 2 * marginToScreen_.width;
  if (maximumBoxSize_.width > 0) w = std::min(w, maximumBoxSize_.width);
  double h = b.height - 2 * marginToScreen_.height;
  if (maximumBoxSize_.height > 0) h = std::min(h, maximumBoxSize_.height);
  return {w - 2 * marginToBox_.width, h - 2 * marginToBox_.height};
}

void OrvOverlayView::setBoxContentWidth(double cw, double ch, bool buttonsAtBottom) {
  Size b = bounds().size;
  double W = b.width, H = b.height, mx = marginToScreen_.width, my = marginToScreen_.height;
  double bx = marginToBox_.width, by = marginToBox_.height;
  double bottom = buttonsAtBottom && runningOnIOS7() ? 0 : by;
  double w = cw + 2 * bx, h = ch + by + bottom;
  double V = visibleHeight();
  if (maximumBoxSize_.width > 0) w = std::min(w, maximumBoxSize_.width);
  if (maximumBoxSize_.height > 0) h = std::min(h, maximumBoxSize_.height);
  if (forceSquareBox_) {
    double w2 = h > W - 2 * mx ? w : std::max(w, h);
    double h2 = w2 > V - 2 * my ? h : std::max(w2, h);
    w = w2;
    h = h2;
  }
  w = std::max(w, minimumBoxSize_.width);
  h = std::max(h, minimumBoxSize_.height);
  double x0 = std::round((W - w) / 2) + boxOffset_.x;
  double y0 = std::round((H - h) / 2) + boxOffset_.y;
  double x = std::min(std::max(x0, mx), W - w);
  if (x < 0) x = x0;
  double y = h >= V - 2 * my ? std::round((V - h) / 2) : std::clamp(y0, my, V - my - h);
  boxRect_ = {x, y, w, h};
}

Rect OrvOverlayView::centeredRectAtPoint(Point p, Size s) const {
  return {std::round(p.x + (boxRect_.size.width - s.width) / 2), p.y, s.width, s.height};
}

std::shared_ptr<Label> OrvOverlayView::haveUILabel(bool want, std::shared_ptr<Label> existing) {
  if (!want) {
    if (existing) existing->removeFromSuperview();
    return nullptr;
  }
  if (existing) return existing;
  auto l = std::make_shared<Label>();
  addSubview(l);
  return l;
}

std::shared_ptr<TextField> OrvOverlayView::haveUITextField(bool want, std::shared_ptr<TextField> existing) {
  if (!want) {
    if (existing) existing->removeFromSuperview();
    return nullptr;
  }
  if (existing) return existing;
  auto f = std::make_shared<TextField>();
  addSubview(f);
  return f;
}

std::shared_ptr<Button> OrvOverlayView::haveUIButton(const std::string& title, std::optional<Font> font,
                                                     std::shared_ptr<Button> existing, bool ok) {
  auto& spare = ok ? spareOkButton_ : spareCancelButton_;
  if (title.empty()) {
    if (existing) {
      existing->removeFromSuperview();
      spare = existing;
    }
    return nullptr;
  }
  auto b = existing;
  if (!b && spare) {
    b = std::move(spare);
    addSubview(b);
  }
  if (!b) {
    b = std::make_shared<Button>(ButtonType::System);
    // A touch that ends on a button this screen no longer shows does nothing.
    b->addTarget(
        [this, ok](Control& c) {
          if (c.superview() != this) return;
          ok ? okButtonPressed() : cancelButtonPressed();
        },
        kEventTouchUpInside);
    addSubview(b);
  }
  b->setTitle(title);
  if (font) b->setFont(*font);
  b->setUserInteractionEnabled(!buttonsDisabled_);
  b->setEnabled(!buttonsDisabled_);
  return b;
}

void OrvOverlayView::updateOkButton() {
  okButton_ = haveUIButton(okText_, okButtonFont_, okButton_, true);
  setNeedsLayout();
}

void OrvOverlayView::updateCancelButton() {
  cancelButton_ = haveUIButton(cancelText_, cancelButtonFont_, cancelButton_, false);
  setNeedsLayout();
}

void OrvOverlayView::okButtonPressed() {
  if (okAction_) okAction_(*this);
}

void OrvOverlayView::cancelButtonPressed() {
  if (cancelAction_) cancelAction_(*this);
}

void OrvOverlayView::resetUIElements() {
  okText_.clear();
  cancelText_.clear();
  buttonsDisabled_ = false;
  updateOkButton();
  updateCancelButton();
}

Size OrvOverlayView::layoutButtonsAtPoint(Point p, bool sizeOnly) {
  Button* buttons[2] = {cancelButton_.get(), okButton_.get()};
  Size sizes[2];
  for (int i = 0; i < 2; ++i) {
    if (!buttons[i]) continue;
    if (sizeOnly) buttons[i]->sizeToFit();
    sizes[i] = buttons[i]->frame().size;
    if (runningOnIOS7()) sizes[i].height = 45;
  }
  int count = (sizes[0].width > 0) + (sizes[1].width > 0);
  Size row;
  if (count == 2)
    row = {2 * std::max(sizes[0].width, sizes[1].width) + 20, std::max(sizes[0].height, sizes[1].height)};
  else if (count == 1)
    row = sizes[0].width > 0 ? sizes[0] : sizes[1];
  if (sizeOnly) return row;
  double boxW = boxRect_.size.width;
  Size out;
  if (count == 2) {
    Rect r = centeredRectAtPoint(p, {boxW, row.height});
    double left = std::round(boxW / 2);
    cancelButton_->setFrame({r.minX(), r.minY(), left, row.height});
    okButton_->setFrame({r.minX() + left, r.minY(), boxW - left, row.height});
    out = {boxW, row.height};
  } else if (count == 1) {
    Button* b = sizes[0].width > 0 ? buttons[0] : buttons[1];
    b->setFrame(centeredRectAtPoint(p, {boxW, row.height}));
    out = {boxW, row.height};
  }
  layoutLinesForButtons(count, p);
  return out;
}

void OrvOverlayView::layoutLinesForButtons(int count, Point p) {
  const Color line = Color::rgb(179, 179, 179);
  auto make = [&](std::shared_ptr<View>& v) {
    if (!v) {
      v = std::make_shared<View>();
      v->setBackgroundColor(line);
      v->setUserInteractionEnabled(false);
      addSubview(v);
    } else {
      bringSubviewToFront(v.get());
    }
  };
  if (count >= 1) {
    make(buttonHorizontalLine_);
    buttonHorizontalLine_->setFrame(centeredRectAtPoint(p, {boxRect_.size.width, 1}));
  } else if (buttonHorizontalLine_) {
    buttonHorizontalLine_->removeFromSuperview();
    buttonHorizontalLine_.reset();
  }
  if (count == 2) {
    make(buttonVerticalLine_);
    buttonVerticalLine_->setFrame(centeredRectAtPoint(p, {1, boxRect_.maxY() - p.y}));
  } else if (buttonVerticalLine_) {
    buttonVerticalLine_->removeFromSuperview();
    buttonVerticalLine_.reset();
  }
}

void OrvOverlayView::draw(Painter& p) const { p.fillRect(boxRect_, boxColor_, 10); }
