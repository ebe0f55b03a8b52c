#include "platform/ui/view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/controllers.h"
#include "platform/ui/gestures.h"

namespace platform::ui {

View::View(const Rect& frame) : frame_(frame) {}

View::~View() {
  Animator::viewDestroyed(this);
  for (auto& s : subviews_) s->superview_ = nullptr;
  for (auto& g : gestures_) g->view_ = nullptr;
}

void View::setFrame(const Rect& r) {
  if (Animator::inAnimationBlock() && !(r == frame_)) Animator::noteFrame(this, frame_, r);
  if (!(r.size == frame_.size)) noteNeedsLayout();
  frame_ = r;
}

void View::setBounds(const Rect& r) {
  boundsOrigin_ = r.origin;
  Size s = quarterTurns_ % 2 ? Size{r.size.height, r.size.width} : r.size;
  if (!(s == frame_.size)) {
    Rect f{frame_.midX() - s.width / 2, frame_.midY() - s.height / 2, s.width, s.height};
    setFrame(f);
  }
}

void View::setRotation(double radians) {
  long turns = std::lround(radians / (M_PI / 2));
  int q = int(((turns % 4) + 4) % 4);
  if ((q % 2) != (quarterTurns_ % 2)) {
    Size s{frame_.size.height, frame_.size.width};
    setFrame({frame_.midX() - s.width / 2, frame_.midY() - s.height / 2, s.width, s.height});
  }
  quarterTurns_ = q;
}

void View::setCenter(Point c) {
  setFrame({c.x - frame_.size.width / 2, c.y - frame_.size.height / 2, frame_.size.width, frame_.size.height});
}

Rect View::presentationFrame() const { return Animator::presentedFrame(this).value_or(frame_); }
double View::presentationAlpha() const { return Animator::presentedAlpha(this).value_or(alpha_); }

void View::setAlpha(double a) {
  a = std::clamp(a, 0.0, 1.0);
  if (Animator::inAnimationBlock() && a != alpha_) Animator::noteAlpha(this, alpha_, a);
  alpha_ = a;
}

void View::setBackgroundColor(std::optional<Color> c) { background_ = c; }

void View::addSubview(std::shared_ptr<View> v) { insertSubview(std::move(v), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> v, size_t index) {
  if (!v || v.get() == this) return;
  if (v->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), v);
    subviews_.erase(it);
  } else if (v->superview_) {
    v->removeFromSuperview();
  }
  Window* before = v->window();
  v->superview_ = this;
  subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), v);
  v->didMoveToSuperview();
  if (v->window() != before) v->notifyMovedToWindow();
  noteNeedsLayout();
}

void View::noteNeedsLayout() {
  needsLayout_ = true;
  noteBranchNeedsLayout();
}

void View::noteBranchNeedsLayout() {
  for (View* v = this; v && !v->branchNeedsLayout_; v = v->superview_) v->branchNeedsLayout_ = true;
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  auto self = shared_from_this();
  if (Window* w = window(); w && w->firstResponder() && w->firstResponder()->isDescendantOf(this))
    w->firstResponder()->resignFirstResponder();
  if (Window* w = window(); w && w->firstResponder() && w->firstResponder()->isDescendantOf(this))
    w->setFirstResponder(nullptr);
  Window* before = window();
  auto it = std::find(parent->subviews_.begin(), parent->subviews_.end(), self);
  if (it != parent->subviews_.end()) parent->subviews_.erase(it);
  superview_ = nullptr;
  didMoveToSuperview();
  if (before) notifyMovedToWindow();
}

void View::notifyMovedToWindow() {
  didMoveToWindow();
  for (auto& s : subviews_) s->notifyMovedToWindow();
}

void View::bringSubviewToFront(View* v) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
}

void View::sendSubviewToBack(View* v) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
}

Window* View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  return const_cast<Window*>(dynamic_cast<const Window*>(v));
}

bool View::isDescendantOf(const View* v) const {
  for (const View* p = this; p; p = p->superview_)
    if (p == v) return true;
  return false;
}

View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (auto& s : subviews_)
    if (View* f = s->viewWithTag(tag)) return f;
  return nullptr;
}

bool View::isVisible() const {
  const View* v = this;
  for (; v; v = v->superview_) {
    if (v->hidden_ || v->alpha_ <= 0.01) return false;
    if (!v->superview_) return dynamic_cast<const Window*>(v) != nullptr;
  }
  return false;
}

bool View::maskContains(Point p) const {
  if (!mask_) return true;
  for (const Rect& r : *mask_)
    if (r.contains(p)) return true;
  return false;
}

View* View::hitTest(Point p) {
  if (hidden_ || alpha_ <= 0.01 || !interaction_) return nullptr;
  // Subviews may stick out of an unclipped view and still take touches.
  if (clips_ && !pointInside(p)) return nullptr;
  if (!maskContains(p)) return nullptr;
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    View* s = it->get();
    Point q{p.x - s->frame_.origin.x + s->boundsOrigin_.x, p.y - s->frame_.origin.y + s->boundsOrigin_.y};
    if (View* hit = s->hitTest(q)) return hit;
  }
  return pointInside(p) ? this : nullptr;
}

namespace {
// This view's bounds point to window (root) coordinates.
Point toRoot(const View* v, Point p) {
  for (; v->superview(); v = v->superview()) {
    p.x += v->frame().origin.x - v->bounds().origin.x;
    p.y += v->frame().origin.y - v->bounds().origin.y;
  }
  return p;
}
}  // namespace

Point View::convertPoint(Point p, const View* to) const {
  Point r = toRoot(this, p);
  if (!to) return r;
  Point origin = toRoot(to, {0, 0});
  return {r.x - origin.x, r.y - origin.y};
}

Point View::fromWindow(Point p) const {
  Point origin = toRoot(this, {0, 0});
  return {p.x - origin.x, p.y - origin.y};
}

Rect View::convertRect(const Rect& r, const View* to) const { return {convertPoint(r.origin, to), r.size}; }

void View::layoutIfNeeded() {
  if (!branchNeedsLayout_) return;
  // Cleared first: a view marked during the pass marks this one again, for
  // the next pass.
  branchNeedsLayout_ = false;
  if (needsLayout_) {
    needsLayout_ = false;
    if (controller_) controller_->viewWillLayoutSubviews();
    layoutSubviews();
    if (controller_) controller_->viewDidLayoutSubviews();
  }
  auto subs = subviews_;
  for (auto& s : subs) s->layoutIfNeeded();
}

void View::sizeToFit() {
  Size s = sizeThatFits(frame_.size);
  setFrame({frame_.origin, s});
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> g) {
  if (!g) return;
  if (g->view_ && g->view_ != this) g->view_->removeGestureRecognizer(g.get());
  g->view_ = this;
  gestures_.push_back(std::move(g));
}

void View::removeGestureRecognizer(GestureRecognizer* g) {
  auto it = std::find_if(gestures_.begin(), gestures_.end(), [&](auto& x) { return x.get() == g; });
  if (it == gestures_.end()) return;
  (*it)->view_ = nullptr;
  gestures_.erase(it);
}

bool View::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  Window* w = window();
  if (!w) return false;
  return w->setFirstResponder(this);
}

bool View::resignFirstResponder() {
  Window* w = window();
  if (w && w->firstResponder() == this) w->setFirstResponder(nullptr);
  return true;
}

bool View::isFirstResponder() const {
  Window* w = window();
  return w && w->firstResponder() == this;
}

bool View::endEditing(bool force) {
  Window* w = window();
  if (!w || !w->firstResponder() || !w->firstResponder()->isDescendantOf(this)) return true;
  View* fr = w->firstResponder();
  bool ok = fr->resignFirstResponder();
  if (!ok && force) w->setFirstResponder(nullptr), ok = true;
  return ok;
}

}  // namespace platform::ui
