#pragma once
// The phone's on-screen mouse: smaller pictures, the pointer two points left
// of the arrow, 20-point margins and no shift from the edges. Instead, while
// a finger holds the mouse against an edge, a loop on the mouse's queue pans
// the session 12 points every 0.01 s, zoomed or not; the overshoot past a
// side edge goes back once the pointer moves away. No body zoom and no
// first-use overlay. Everything else is the tablet's.

#include "sdk/input/mouse_view.h"

class MouseView_iPhone : public MouseView {
 public:
  static std::shared_ptr<MouseView_iPhone> initWithFrame(const Rect& frame);

  void panToMoveGestureHandler(platform::ui::GestureRecognizer& g) override;
  void leftClickAndDrag(platform::ui::GestureRecognizer& g) override;
  void doubleTapToZoomGestureHandler(platform::ui::GestureRecognizer& g) override;
  void centerMouse() override;
  void closeSession() override;

  bool isTouching() const { return state_->isTouching; }
  bool isScrollEnabled() const { return isScrollEnabled_; }
  float smallZoomScaleShiftOffset() const { return smallZoomScaleShiftOffset_; }
  // Starts the edge loop when the mouse is shown and touched.
  void startPhoneLoop();

 protected:
  void setupViews() override;
  void setupGestureRecognizer() override;
  PointF mouseConstrain(PointF origin) override;
  void panShiftBack() override;
  void animatedShiftBack(double duration) override;
  double pointerOffsetX() const override { return 62; }
  Rect cursorRestFrame() const override { return {64, 0, 9.5, 15.5}; }
  void enlargeFadeIn() override;
  bool dragShiftsBack() const override { return false; }

  // One turn from its snapshot: the offset to move to and the bottom's
  // extra room.
  static std::optional<PointF> phoneTurnMove(const LoopSnapshot& s, const MouseLoopState& f, float* smallShift);

  float smallZoomScaleShiftOffset_ = 0;
  bool isScrollEnabled_ = false;
};
