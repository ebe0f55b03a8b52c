#include "sdk/input/mouse_view_iphone.h"

#include "platform/serial_queue.h"
#include "platform/ui/animation.h"
#include "sdk/input/gesture_view.h"

namespace ui = platform::ui;

namespace {
constexpr uint64_t kPhoneTurnMs = 10;
}

std::shared_ptr<MouseView_iPhone> MouseView_iPhone::initWithFrame(const Rect& frame) {
  auto m = std::make_shared<MouseView_iPhone>();
  m->init(frame);
  m->isScrollEnabled_ = false;
  m->state_->isTouching = false;
  return m;
}

void MouseView_iPhone::setupViews() {
  checkRetina();
  halfWidth_ = 64;
  mouseBodyImage_ = picture("ZoxSdk_MouseBody_iPhone");
  mouseBodyMagnifyImage_ = picture("ZoxSdk_MouseBodyScroll_iPhone");
  mouseBodyMagnifyGlowImage_ = picture("ZoxSdk_MouseBodyScrollGlow_iPhone");
  leftButtonImage_ = picture("ZoxSdk_LeftButton_iPhone");
  leftButtonDownImage_ = picture("ZoxSdk_LeftButtonDown_iPhone");
  rightButtonImage_ = picture("ZoxSdk_RightButton_iPhone");
  rightButtonDownImage_ = picture("ZoxSdk_RightButtonDown_iPhone");
  cursorImage_ = picture("ZoxSdk_MouseCursor_iPhone");
  mouseBodyGlowImage_ = picture("ZoxSdk_MouseGlow_iPhone");
  FTU_V_ = picture("ZoxSdk_FTUPortrait_iPhone");

  // The fade views carry no picture until the multi-touch toggle gives one.
  buildViews({cursorRestFrame(), {12, 40, 52, 56.5}, {64, 40, 52, 56.5}, {12, 96.5, 104, 76.5}, {0, 28, 128, 157},
              false});
  smallZoomScaleShiftOffset_ = 0;
}

void MouseView_iPhone::setupGestureRecognizer() {
  MouseView::setupGestureRecognizer();
  // Made, but the body does not answer double taps.
  touchView_->removeGestureRecognizer(doubleTapToZoomGestureRecognizer_.get());
}

void MouseView_iPhone::panToMoveGestureHandler(ui::GestureRecognizer& g) {
  MouseView::panToMoveGestureHandler(g);
  switch (g.state()) {
    case ui::GestureState::Began:
      state_->isTouching = true;
      startPhoneLoop();
      break;
    case ui::GestureState::Ended:
    case ui::GestureState::Cancelled:
      // A lost finger must not leave the loop panning.
      state_->isTouching = false;
      break;
    default:
      break;
  }
}

void MouseView_iPhone::panShiftBack() {
  const double W = sessionViewSize_.x;
  if (pointer_.x > 124 && pointer_.x < W - 124 && contentOffset().x != 0) animatedShiftBack(0.2);
}

void MouseView_iPhone::leftClickAndDrag(ui::GestureRecognizer& g) {
  if (g.state() == ui::GestureState::Began) {
    state_->isTouching = true;
    startPhoneLoop();
  }
  MouseView::leftClickAndDrag(g);
  if (g.state() == ui::GestureState::Ended || g.state() == ui::GestureState::Cancelled) state_->isTouching = false;
}

MouseView::PointF MouseView_iPhone::mouseConstrain(PointF o) {
  clampToEdges(o, 20);
  return o;
}

void MouseView_iPhone::animatedShiftBack(double d) {
  ui::ScrollView* s = scrollView();
  if (!s || !mainView_) return;
  const PointF o = s->contentOffset();
  const double w = frame().size.width, W = sessionViewSize_.x, IW = mainView_->frame().size.width;
  PointF to;
  if (o.x == -(w / 2 - 20)) to = {0, o.y};
  else if (o.x == (IW - W) + (w / 2 - 20)) to = {IW - W, o.y};
  else return;
  std::weak_ptr<View> weak = weak_from_this();
  ui::Animator::animate(
      d, 0, ui::kAnimationBeginFromCurrentState, [&] { s->setContentOffset(to); },
      [this, weak](bool) {
        if (!weak.expired()) forgetCapturedTouches();
      });
}

void MouseView_iPhone::doubleTapToZoomGestureHandler(ui::GestureRecognizer& g) {
  if (g.state() != ui::GestureState::Ended) return;
  RXPSessionInputViewDelegate* s = screen();
  if (!s || !s->multiTouchModeOn()) return;
  GestureView* capture = s->gestureCaptureView();
  if (!capture) return;
  capture->setHidden(!capture->hidden());
  isScrollEnabled_ = capture->hidden();
  mouseBodyFadeImageView_->setAlpha(isScrollEnabled_ ? 0.9 : 0);
  mouseBodyFadeBaseImageView_->setAlpha(isScrollEnabled_ ? 0 : 0.9);
}

void MouseView_iPhone::enlargeFadeIn() {
  if (isScrollEnabled_) mouseBodyFadeImageView_->setAlpha(0.9);
  else mouseBodyFadeBaseImageView_->setAlpha(0.9);
}

void MouseView_iPhone::centerMouse() {
  const double W = sessionViewSize_.x, H = sessionViewSize_.y;
  const double w = frame().size.width, h = frame().size.height;
  setFrame({(W - w) / 2, (H - h) / 2 - (isPortrait() ? 6 : 0), w, h});
  pointerFromFrame();
  if (isShrinked_) enlargeMouse();
}

void MouseView_iPhone::closeSession() {
  if (ui::ScrollView* s = scrollView()) s->setContentOffset({0, 0});
  state_->isTouching = false;
}

std::optional<MouseView::PointF> MouseView_iPhone::phoneTurnMove(const LoopSnapshot& s, const MouseLoopState& f,
                                                                float* smallShift) {
  const double ox = s.offset.x, oy = s.offset.y;
  PointF to{ox, oy};
  bool moved = false;
  if (f.leftShift) {
    const double limit = -(s.w / 2 - 20), so = ox - 12;
    if (so > limit) to.x = so, moved = true;
    else if (ox > limit) to.x = limit, moved = true;
  } else if (f.rightShift) {
    const double limit = (s.inputWidth - s.W) + (s.w / 2 - 20), so = ox + 12;
    if (so < limit) to.x = so, moved = true;
    else if (ox < limit) to.x = limit, moved = true;
  }
  if (f.upShift) {
    const double so = oy - 12;
    if (so > 0) to.y = so, moved = true;
    else if (oy > 0) to.y = 0, moved = true;
  } else if (f.downShift) {
    *smallShift = s.H > s.inputHeight ? float((s.H - s.inputHeight) / 2) : 0.0f;
    const double limit = (s.inputHeight - s.H) + *smallShift + (s.h - 20), so = oy + 12;
    if (so < limit) to.y = so, moved = true;
    else if (oy < limit) to.y = limit, moved = true;
  }
  if (!moved) return std::nullopt;
  return to;
}

void MouseView_iPhone::startPhoneLoop() {
  std::shared_ptr<MouseLoopState> st = state_;
  auto active = [st] { return st->isMouseVisible && st->isTouching; };
  if (!active() || st->running.exchange(true)) return;
  platform::SerialQueue* q = &loopQueue();
  auto ex = loopExtras();
  std::weak_ptr<View> weak = weak_from_this();
  auto act = [st](MouseView& m, const LoopSnapshot& s) {
    if (s.hidden) return;
    float small = -1;
    auto to = phoneTurnMove(s, *st, &small);
    std::weak_ptr<View> w = m.weak_from_this();
    if (!to && small < 0) return;
    platform::MainLoop::main().post([w, to, small] {
      auto v = w.lock();
      if (!v) return;
      auto& phone = static_cast<MouseView_iPhone&>(*v);
      if (small >= 0) phone.smallZoomScaleShiftOffset_ = small;
      if (to) phone.shiftSessionTo(to->x, to->y);
    });
  };
  // The loop ends with the touch; a touch that came back meanwhile starts
  // it again.
  auto end = [this, weak, st] {
    st->running = false;
    platform::MainLoop::main().post([this, weak] {
      if (!weak.expired()) startPhoneLoop();
    });
  };
  q->async([=] { runLoopTurn(weak, st, ex, q, kPhoneTurnMs, active, end, act); });
}
