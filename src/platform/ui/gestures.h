#pragma once
// Gesture recognisers fed by the window's scripted touches. Discrete ones
// (tap, swipe) go Possible -> Ended (recognised) or Failed; continuous ones
// (long press, pan, pinch, rotation, screen-edge pan) go Began, Changed...,
// Ended or Cancelled. Actions run at each state change except Failed. A
// recogniser told to wait for another's failure holds its recognition until
// the other fails, and fails itself when the other recognises.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/view.h"

namespace platform::ui {

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

class GestureRecognizer;

class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(GestureRecognizer& g) { return true; }
  virtual bool shouldReceiveTouch(GestureRecognizer& g, const Touch& t) { return true; }
  virtual bool shouldRecognizeSimultaneously(GestureRecognizer& g, GestureRecognizer& other) { return false; }
};

class GestureRecognizer {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  explicit GestureRecognizer(Action action = {});
  virtual ~GestureRecognizer();
  void addTarget(Action a) { actions_.push_back(std::move(a)); }
  GestureState state() const { return state_; }
  View* view() const { return view_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool e);
  bool cancelsTouchesInView = true;
  // A touch this recogniser has recognised on its first contact never
  // reaches the view as began.
  bool delaysTouchesBegan = false;
  GestureRecognizerDelegate* delegate() const { return delegate_; }
  void setDelegate(GestureRecognizerDelegate* d) { delegate_ = d; }
  void requireGestureRecognizerToFail(GestureRecognizer* other);
  bool requiresFailureOf(const GestureRecognizer* other) const;
  // Asked by the window for each other recogniser seeing the same touches;
  // a yes makes this one wait for the other's failure.
  virtual bool shouldRequireFailureOf(GestureRecognizer& other) { return false; }
  Point locationInView(const View* v) const;
  size_t numberOfTouches() const { return touches_.size(); }

  // Fed by the window.
  void handleTouches(const std::vector<Touch>& touches);
  // Back to Possible once a gesture is over.
  void reset();
  bool isActive() const { return state_ == GestureState::Began || state_ == GestureState::Changed; }
  // A discrete recogniser still waiting (a multi-tap between taps).
  virtual bool pendingFailure() const;

 protected:
  virtual void began(const Touch& t) {}
  virtual void moved(const Touch& t) {}
  virtual void ended(const Touch& t) {}
  virtual void cancelled() { if (isActive()) setState(GestureState::Cancelled); else fail(); }
  virtual void resetState() {}
  // Changes state (asking should-begin before Began or a discrete Ended).
  void setState(GestureState s);
  void fail() { setState(GestureState::Failed); }
  const std::vector<Touch>& touches() const { return touches_; }
  Point windowLocation() const;

 private:
  friend class View;
  void fire();
  void otherFinished(GestureRecognizer* other, bool recognised);
  View* view_ = nullptr;
  std::vector<Action> actions_;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  GestureRecognizerDelegate* delegate_ = nullptr;
  std::vector<GestureRecognizer*> mustFail_;
  std::vector<GestureRecognizer*> waiters_;
  std::optional<GestureState> held_;
  std::vector<Touch> touches_;
  Point lastLocation_;
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  int numberOfTapsRequired = 1;
  int numberOfTouchesRequired = 1;
  static constexpr double kAllowableMovement = 10;

 protected:
  void began(const Touch& t) override;
  void moved(const Touch& t) override;
  void ended(const Touch& t) override;
  void resetState() override;

 private:
  Point start_;
  size_t maxTouches_ = 0;
  uint64_t failTimer_ = 0;
 public:
  ~TapGestureRecognizer() override;
  bool pendingFailure() const override;
  // How long a multi-tap waits for its next tap before it fails.
  static constexpr uint64_t kMultiTapWindowMs = 350;
  // Multi-taps still waiting for their next tap fail now, all but those in
  // `still` (the ones a new touch reaches): a touch elsewhere, or the end of
  // what the taps were for, is no next tap, and what waited on them (a
  // single tap held for a double) goes out at once.
  static void failWaitingTaps(const std::vector<GestureRecognizer*>& still = {});

 private:
  void stopWaiting();
};

class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~LongPressGestureRecognizer() override;
  uint64_t minimumPressDurationMs = 500;
  double allowableMovement = 10;
  int numberOfTouchesRequired = 1;

 protected:
  void began(const Touch& t) override;
  void moved(const Touch& t) override;
  void ended(const Touch& t) override;
  void resetState() override;

 private:
  uint64_t timer_ = 0;
  Point start_;
};

class PanGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  size_t minimumNumberOfTouches = 1;
  size_t maximumNumberOfTouches = 10;
  static constexpr double kHysteresis = 10;
  Point translationInView(const View* v) const;
  void setTranslation(Point t, const View* v);
  // Points per second, from the last two samples.
  Point velocityInView(const View* v) const;

 protected:
  void began(const Touch& t) override;
  void moved(const Touch& t) override;
  void ended(const Touch& t) override;
  void resetState() override { start_ = {}; last_ = {}; prev_ = {}; }
  // Whether a touch that began at p may start this pan.
  virtual bool acceptsStart(Point p) const { return true; }

 private:
  Point start_, last_, prev_;
  uint64_t lastMs_ = 0, prevMs_ = 0;
};

enum RectEdge : unsigned { kEdgeTop = 1, kEdgeLeft = 2, kEdgeBottom = 4, kEdgeRight = 8 };

class ScreenEdgePanGestureRecognizer : public PanGestureRecognizer {
 public:
  using PanGestureRecognizer::PanGestureRecognizer;
  unsigned edges = kEdgeLeft;
  static constexpr double kEdgeWidth = 20;

 protected:
  bool acceptsStart(Point p) const override;
};

enum SwipeDirection : unsigned { kSwipeRight = 1, kSwipeLeft = 2, kSwipeUp = 4, kSwipeDown = 8 };

class SwipeGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  unsigned direction = kSwipeRight;
  int numberOfTouchesRequired = 1;
  static constexpr double kMinimumDistance = 50;

 protected:
  void began(const Touch& t) override;
  void ended(const Touch& t) override;
  void resetState() override { start_ = {}; maxTouches_ = 0; }

 private:
  Point start_;
  size_t maxTouches_ = 0;
};

// Two-finger gestures: pinch (scale of the distance) and rotation (radians).
class TwoTouchGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;

 protected:
  void began(const Touch& t) override;
  void moved(const Touch& t) override;
  void ended(const Touch& t) override;
  void resetState() override { startDistance_ = 0; startAngle_ = 0; }
  virtual void update(double distanceRatio, double angleDelta) = 0;

 private:
  bool measure(double& distance, double& angle) const;
  double startDistance_ = 0, startAngle_ = 0;
};

class PinchGestureRecognizer : public TwoTouchGestureRecognizer {
 public:
  using TwoTouchGestureRecognizer::TwoTouchGestureRecognizer;
  double scale = 1;

 protected:
  void update(double ratio, double angle) override;
  void resetState() override { TwoTouchGestureRecognizer::resetState(); scale = 1; }
};

class RotationGestureRecognizer : public TwoTouchGestureRecognizer {
 public:
  using TwoTouchGestureRecognizer::TwoTouchGestureRecognizer;
  double rotation = 0;

 protected:
  void update(double ratio, double angle) override;
  void resetState() override { TwoTouchGestureRecognizer::resetState(); rotation = 0; }
};

}  // namespace platform::ui
