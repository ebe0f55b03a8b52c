#include "platform/ui/gestures.h"

#include <algorithm>
#include <cmath>

#include "platform/main_loop.h"
#include "platform/ui/controllers.h"

namespace platform::ui {

namespace {
double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

GestureRecognizer::GestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

GestureRecognizer::~GestureRecognizer() {
  for (auto* o : mustFail_) std::erase(o->waiters_, this);
  for (auto* w : waiters_) std::erase(w->mustFail_, this);
}

void GestureRecognizer::setEnabled(bool e) {
  enabled_ = e;
  if (!e && isActive()) {
    setState(GestureState::Cancelled);
    touches_.clear();
  }
}

void GestureRecognizer::requireGestureRecognizerToFail(GestureRecognizer* other) {
  if (!other || other == this) return;
  mustFail_.push_back(other);
  other->waiters_.push_back(this);
}

bool GestureRecognizer::requiresFailureOf(const GestureRecognizer* other) const {
  return std::find(mustFail_.begin(), mustFail_.end(), other) != mustFail_.end();
}

Point GestureRecognizer::windowLocation() const {
  if (touches_.empty()) return lastLocation_;
  Point c;
  for (auto& t : touches_) c.x += t.location.x, c.y += t.location.y;
  return {c.x / double(touches_.size()), c.y / double(touches_.size())};
}

Point GestureRecognizer::locationInView(const View* v) const {
  Point w = windowLocation();
  return v ? v->fromWindow(w) : w;
}

void GestureRecognizer::handleTouches(const std::vector<Touch>& touches) {
  // Moves of one event are applied together and reported once.
  const Touch* lastMoved = nullptr;
  for (auto& t : touches) {
    if (t.phase != TouchPhase::Moved && t.phase != TouchPhase::Stationary) continue;
    auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Touch& x) { return x.id == t.id; });
    if (it == touches_.end()) continue;
    it->location = t.location;
    it->phase = t.phase;
    it->timestampMs = t.timestampMs;
    lastMoved = &t;
  }
  auto over = [this] {
    return state_ == GestureState::Failed || state_ == GestureState::Ended || state_ == GestureState::Cancelled;
  };
  if (lastMoved) {
    lastLocation_ = windowLocation();
    if (!over()) moved(*lastMoved);
  }
  for (auto& t : touches) {
    if (t.phase == TouchPhase::Began) {
      // A finished gesture starts over with the first new touch.
      if (touches_.empty() && state_ != GestureState::Possible) reset();
      if (delegate_ && !delegate_->shouldReceiveTouch(*this, t)) continue;
      touches_.push_back(t);
      lastLocation_ = windowLocation();
      if (state_ != GestureState::Failed) began(t);
      continue;
    }
    if (t.phase != TouchPhase::Ended && t.phase != TouchPhase::Cancelled) continue;
    auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Touch& x) { return x.id == t.id; });
    if (it == touches_.end()) continue;
    it->location = t.location;
    it->phase = t.phase;
    it->timestampMs = t.timestampMs;
    it->tapCount = t.tapCount;
    lastLocation_ = windowLocation();
    if (!over()) {
      if (t.phase == TouchPhase::Ended) ended(*it);
      else cancelled();
    }
    touches_.erase(std::find_if(touches_.begin(), touches_.end(), [&](const Touch& x) { return x.id == t.id; }));
  }
}

void GestureRecognizer::reset() {
  state_ = GestureState::Possible;
  held_.reset();
  touches_.clear();
  resetState();
}

void GestureRecognizer::setState(GestureState s) {
  if (s == state_ && s != GestureState::Changed) return;
  bool starting = s == GestureState::Began || (s == GestureState::Ended && state_ == GestureState::Possible);
  if (starting) {
    if (delegate_ && !delegate_->gestureRecognizerShouldBegin(*this)) s = GestureState::Failed;
    // Wait for the recognisers that must fail first.
    else if (std::any_of(mustFail_.begin(), mustFail_.end(), [](GestureRecognizer* o) {
               return o->state_ == GestureState::Possible && !o->touches_.empty() ? true
                      : o->state_ == GestureState::Possible ? o->held_.has_value() || o->pendingFailure()
                                                             : false;
             })) {
      held_ = s;
      return;
    } else if (std::any_of(mustFail_.begin(), mustFail_.end(), [](GestureRecognizer* o) {
                 return o->state_ == GestureState::Ended || o->isActive();
               })) {
      s = GestureState::Failed;
    }
  }
  state_ = s;
  if (s != GestureState::Failed && s != GestureState::Possible) fire();
  if (s == GestureState::Failed || s == GestureState::Ended || s == GestureState::Began) {
    auto waiters = waiters_;
    for (auto* w : waiters) w->otherFinished(this, s != GestureState::Failed);
  }
}

void GestureRecognizer::fire() {
  auto actions = actions_;
  for (auto& a : actions)
    if (a) a(*this);
}

void GestureRecognizer::otherFinished(GestureRecognizer* other, bool recognised) {
  if (!held_) return;
  if (recognised) {
    held_.reset();
    state_ = GestureState::Failed;
    return;
  }
  bool stillWaiting = std::any_of(mustFail_.begin(), mustFail_.end(),
                                  [](GestureRecognizer* o) { return o->state_ == GestureState::Possible; });
  if (stillWaiting && std::any_of(mustFail_.begin(), mustFail_.end(), [other](GestureRecognizer* o) {
        return o != other && o->state_ == GestureState::Possible && (!o->touches_.empty() || o->pendingFailure());
      }))
    return;
  GestureState s = *held_;
  held_.reset();
  // One it waited for that took its touch meanwhile (a long press held
  // before the release) leaves it failed, as it would have been had that
  // one finished first.
  if (std::any_of(mustFail_.begin(), mustFail_.end(),
                  [](GestureRecognizer* o) { return o->state_ == GestureState::Ended || o->isActive(); })) {
    state_ = GestureState::Failed;
    return;
  }
  state_ = s;
  fire();
}

// ---- Tap

namespace {
// The multi-taps in their wait for a next tap (main thread only).
std::vector<TapGestureRecognizer*>& waitingTaps() {
  static std::vector<TapGestureRecognizer*> taps;
  return taps;
}
}  // namespace

TapGestureRecognizer::~TapGestureRecognizer() { stopWaiting(); }

void TapGestureRecognizer::stopWaiting() {
  if (failTimer_) MainLoop::main().cancelTimer(failTimer_);
  failTimer_ = 0;
  std::erase(waitingTaps(), this);
}

void TapGestureRecognizer::failWaitingTaps(const std::vector<GestureRecognizer*>& still) {
  auto taps = waitingTaps();
  for (TapGestureRecognizer* t : taps) {
    if (std::find(still.begin(), still.end(), t) != still.end()) continue;
    // An earlier one's failure may have let this one go.
    if (std::find(waitingTaps().begin(), waitingTaps().end(), t) == waitingTaps().end()) continue;
    t->stopWaiting();
    if (t->state() == GestureState::Possible) t->fail();
  }
}

void TapGestureRecognizer::resetState() {
  start_ = {};
  maxTouches_ = 0;
  stopWaiting();
}

bool GestureRecognizer::pendingFailure() const { return false; }
bool TapGestureRecognizer::pendingFailure() const { return failTimer_ != 0; }

void TapGestureRecognizer::began(const Touch& t) {
  stopWaiting();
  if (touches().size() == 1) start_ = t.location;
  maxTouches_ = std::max(maxTouches_, touches().size());
}

void TapGestureRecognizer::moved(const Touch& t) {
  if (dist(t.location, start_) > kAllowableMovement) fail();
}

void TapGestureRecognizer::ended(const Touch& t) {
  if (touches().size() > 1) return;  // wait for the last finger
  if (int(maxTouches_) != numberOfTouchesRequired) {
    fail();
    return;
  }
  if (t.tapCount >= numberOfTapsRequired) {
    setState(GestureState::Ended);
    return;
  }
  // Wait a moment for the next tap of a multi-tap.
  maxTouches_ = 0;
  waitingTaps().push_back(this);
  failTimer_ = MainLoop::main().addTimer(kMultiTapWindowMs, [this] {
    failTimer_ = 0;
    std::erase(waitingTaps(), this);
    if (state() == GestureState::Possible) fail();
  });
}

// ---- Long press

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
  if (timer_) MainLoop::main().cancelTimer(timer_);
}

void LongPressGestureRecognizer::resetState() {
  if (timer_) MainLoop::main().cancelTimer(timer_);
  timer_ = 0;
}

void LongPressGestureRecognizer::began(const Touch& t) {
  start_ = windowLocation();
  if (int(touches().size()) != numberOfTouchesRequired) {
    if (timer_) MainLoop::main().cancelTimer(timer_), timer_ = 0;
    if (int(touches().size()) > numberOfTouchesRequired) fail();
    return;
  }
  timer_ = MainLoop::main().addTimer(minimumPressDurationMs, [this] {
    timer_ = 0;
    if (state() == GestureState::Possible) setState(GestureState::Began);
  });
}

void LongPressGestureRecognizer::moved(const Touch&) {
  if (isActive()) {
    setState(GestureState::Changed);
  } else if (dist(windowLocation(), start_) > allowableMovement) {
    resetState();
    fail();
  }
}

void LongPressGestureRecognizer::ended(const Touch&) {
  if (isActive()) {
    setState(GestureState::Ended);
  } else {
    resetState();
    fail();
  }
}

// ---- Pan

void PanGestureRecognizer::began(const Touch& t) {
  if (touches().size() == 1) {
    if (!acceptsStart(t.location)) {
      fail();
      return;
    }
    start_ = last_ = prev_ = t.location;
    lastMs_ = prevMs_ = t.timestampMs;
  }
  if (touches().size() > maximumNumberOfTouches) fail();
}

void PanGestureRecognizer::moved(const Touch& t) {
  Point p = windowLocation();
  prev_ = last_;
  prevMs_ = lastMs_;
  last_ = p;
  lastMs_ = t.timestampMs;
  if (isActive()) {
    setState(GestureState::Changed);
  } else if (touches().size() >= minimumNumberOfTouches && dist(p, start_) > kHysteresis) {
    setState(GestureState::Began);
  }
}

void PanGestureRecognizer::ended(const Touch&) {
  if (isActive()) setState(GestureState::Ended);
  else fail();
}

Point PanGestureRecognizer::translationInView(const View*) const { return {last_.x - start_.x, last_.y - start_.y}; }

void PanGestureRecognizer::setTranslation(Point t, const View*) { start_ = {last_.x - t.x, last_.y - t.y}; }

Point PanGestureRecognizer::velocityInView(const View*) const {
  if (lastMs_ <= prevMs_) return {};
  double dt = double(lastMs_ - prevMs_) / 1000.0;
  return {(last_.x - prev_.x) / dt, (last_.y - prev_.y) / dt};
}

bool ScreenEdgePanGestureRecognizer::acceptsStart(Point p) const {
  View* v = view();
  Window* w = v ? v->window() : nullptr;
  Size s = w ? w->frame().size : Size{1024, 768};
  return ((edges & kEdgeLeft) && p.x <= kEdgeWidth) || ((edges & kEdgeRight) && p.x >= s.width - kEdgeWidth) ||
         ((edges & kEdgeTop) && p.y <= kEdgeWidth) || ((edges & kEdgeBottom) && p.y >= s.height - kEdgeWidth);
}

// ---- Swipe

void SwipeGestureRecognizer::began(const Touch& t) {
  if (touches().size() == 1) start_ = t.location;
  maxTouches_ = std::max(maxTouches_, touches().size());
}

void SwipeGestureRecognizer::ended(const Touch& t) {
  if (touches().size() > 1) return;
  if (int(maxTouches_) != numberOfTouchesRequired) {
    fail();
    return;
  }
  double dx = t.location.x - start_.x, dy = t.location.y - start_.y;
  unsigned d = 0;
  if (std::abs(dx) >= kMinimumDistance && std::abs(dx) > 2 * std::abs(dy)) d = dx > 0 ? kSwipeRight : kSwipeLeft;
  if (std::abs(dy) >= kMinimumDistance && std::abs(dy) > 2 * std::abs(dx)) d = dy > 0 ? kSwipeDown : kSwipeUp;
  if (d & direction) setState(GestureState::Ended);
  else fail();
}

// ---- Pinch and rotation

bool TwoTouchGestureRecognizer::measure(double& distance, double& angle) const {
  if (touches().size() < 2) return false;
  Point a = touches()[0].location, b = touches()[1].location;
  distance = dist(a, b);
  angle = std::atan2(b.y - a.y, b.x - a.x);
  return distance > 0;
}

void TwoTouchGestureRecognizer::began(const Touch&) {
  if (touches().size() == 2) measure(startDistance_, startAngle_);
  if (touches().size() > 2) fail();
}

void TwoTouchGestureRecognizer::moved(const Touch&) {
  double d, a;
  if (startDistance_ <= 0 || !measure(d, a)) return;
  double delta = a - startAngle_;
  while (delta > M_PI) delta -= 2 * M_PI;
  while (delta < -M_PI) delta += 2 * M_PI;
  update(d / startDistance_, delta);
  setState(isActive() ? GestureState::Changed : GestureState::Began);
}

void TwoTouchGestureRecognizer::ended(const Touch&) {
  if (isActive()) setState(GestureState::Ended);
  else if (touches().size() <= 1 || startDistance_ <= 0) fail();
}

void PinchGestureRecognizer::update(double ratio, double) { scale = ratio; }
void RotationGestureRecognizer::update(double, double angle) { rotation = angle; }

}  // namespace platform::ui
