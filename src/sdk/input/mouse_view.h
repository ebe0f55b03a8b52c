#pragma once
// The tablet's on-screen mouse: a picture of a mouse over the session whose
// arrow is the pointer. Dragging it moves the pointer and sends nothing;
// taps on its buttons click at the pointer, a held button drags with it
// pressed. Pushed against the left, right or bottom edge it shifts the
// session (the scroll view's content offset) so that the edge comes under
// the pointer, and shifts it back once it moves away. A double tap on its
// body zooms the session 1.5 times about the pointer; while zoomed, a loop
// on a serial queue scrolls the session as long as the mouse is held
// against an edge. Idle for 10 s it shrinks to half size; the first show
// ever puts a first-use overlay up instead. Clicks and drags leave through
// the session input view's sendMouseEvent; the screen side comes through the
// input view's delegate. Main thread, except the edge loop's arithmetic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/main_loop.h"
#include "platform/ui/controls.h"
#include "platform/ui/gestures.h"
#include "sdk/input/session_input_view.h"

namespace platform {
class SerialQueue;
}
struct MouseLoopExtras;

// The flags the edge loops read off the main thread, and the loops' own
// bookkeeping; shared with the queued turns so that a turn outliving its
// mouse reads nothing freed.
struct MouseLoopState {
  std::atomic<bool> isZoomed{false}, isPinched{false}, isMouseVisible{false};
  std::atomic<bool> leftShift{false}, rightShift{false}, upShift{false}, downShift{false};
  std::atomic<bool> isTouching{false};
  // A loop of this mouse is scheduled (the phone's; the tablet's holds the
  // process-wide edge-scroll lock instead).
  std::atomic<bool> running{false};
  // Turns that took their snapshot and posted their moves.
  std::atomic<uint64_t> turns{0};
};

class MouseView : public platform::ui::View, public platform::ui::GestureRecognizerDelegate {
 public:
  using Rect = platform::ui::Rect;
  using PointF = platform::ui::Point;

  // The mouse with its pictures, subviews and recognisers (initWithFrame).
  static std::shared_ptr<MouseView> initWithFrame(const Rect& frame);
  MouseView();
  ~MouseView() override;

  // What the session screen calls.
  virtual void showMouse();
  virtual void hideMouse();
  bool isMouseVisible() const { return state_->isMouseVisible; }
  bool isFTU() const { return isFTU_; }
  virtual void centerMouse();
  virtual void updateMouseConstrain();
  void updateSessionViewWidthHeight(float width, float height) { sessionViewSize_ = {width, height}; }
  void setMainView(RXPSessionInputView* v) { mainView_ = v; }
  RXPSessionInputView* mainView() const { return mainView_; }
  void setMinimumZoomScale(float z) { minimumZoomScale_ = z; }
  float minimumZoomScale() const { return minimumZoomScale_; }
  virtual void rotateMouseFTUView();
  virtual void closeSession();

  // Gesture actions.
  virtual void panToMoveGestureHandler(platform::ui::GestureRecognizer& g);
  virtual void panToMoveDuringTransformGestureHandler(platform::ui::GestureRecognizer& g);
  void leftClick(platform::ui::GestureRecognizer& g);
  void doubleLeftClick(platform::ui::GestureRecognizer& g);
  void rightClick(platform::ui::GestureRecognizer& g);
  virtual void leftClickAndDrag(platform::ui::GestureRecognizer& g);
  void rightClickAndDrag(platform::ui::GestureRecognizer& g);
  void singleTapOnTouchViewHandler(platform::ui::GestureRecognizer& g);
  virtual void doubleTapToZoomGestureHandler(platform::ui::GestureRecognizer& g);
  bool shouldReceiveTouch(platform::ui::GestureRecognizer& g, const platform::ui::Touch& t) override;

  // Zoom, shrink and first use.
  void MouseBodyChangeBack();
  virtual void shrinkMouse();
  virtual void enlargeMouse();
  virtual void startMouseFTU();
  virtual void dismissMouseFTU();
  virtual void FTUMouseAnimation();
  // Starts the tablet's edge-scroll loop on its queue (mouseViewLoop there).
  void startEdgeLoop();
  // Sets the session's content offset and makes the capture view forget its
  // fingers (useQueueToShiftView's main-thread half).
  void shiftSessionTo(double x, double y);

  // State, for the screen and for tests.
  PointF pointer() const { return pointer_; }
  Point mousePointer() const { return mousePointer_; }
  PointF sessionViewSize() const { return sessionViewSize_; }
  bool isDragging() const { return isDragging_; }
  bool isZoomed() const { return state_->isZoomed; }
  bool isPinched() const { return state_->isPinched; }
  bool isAnimating() const { return isAnimating_; }
  bool isShrinked() const { return isShrinked_; }
  bool isRetina() const { return isRetina_; }
  bool idleTimerRunning() const { return mouseTimer_ != 0; }
  double transformScale() const { return scale_; }
  // Edge-loop turns taken so far, and whether a loop of this mouse is on.
  uint64_t loopTurns() const { return state_->turns; }
  bool loopRunning() const;
  platform::SerialQueue& loopQueue();
  const std::shared_ptr<MouseLoopState>& loopState() const { return state_; }

  platform::ui::View* cursor() const { return cursor_.get(); }
  platform::ui::View* leftButton() const { return leftButton_.get(); }
  platform::ui::View* rightButton() const { return rightButton_.get(); }
  platform::ui::View* touchView() const { return touchView_.get(); }
  platform::ui::View* tranformOverlay() const { return tranformOverlay_.get(); }
  platform::ui::ImageView* leftButtonImageView() const { return leftButtonImageView_.get(); }
  platform::ui::ImageView* rightButtonImageView() const { return rightButtonImageView_.get(); }
  platform::ui::ImageView* mouseBodyFadeBaseImageView() const { return mouseBodyFadeBaseImageView_.get(); }
  platform::ui::ImageView* mouseBodyFadeImageView() const { return mouseBodyFadeImageView_.get(); }
  platform::ui::ImageView* glowBodyImageView() const { return glowBodyImageView_.get(); }
  platform::ui::View* mouseFTUView() const { return mouseFTUView_.get(); }
  platform::ui::Label* labelFTUGuide() const { return labelFTUGuide_.get(); }
  std::shared_ptr<const platform::Image> cursorImage() const { return cursorImage_; }
  std::shared_ptr<const platform::Image> mouseBody1_0Image() const { return mouseBody1_0Image_; }
  std::shared_ptr<const platform::Image> mouseBody1_5Image() const { return mouseBody1_5Image_; }
  std::shared_ptr<const platform::Image> mouseBodyMagnifyImage() const { return mouseBodyMagnifyImage_; }
  std::shared_ptr<const platform::Image> mouseBodyMagnifyGlowImage() const { return mouseBodyMagnifyGlowImage_; }
  // The button image view's pictures while a click plays (down, then up),
  // and when the play ends.
  std::vector<std::shared_ptr<const platform::Image>> leftButtonArray() const { return leftButtonArray_; }

  // The picture file of a name: "@2x" only at a screen scale of exactly 2.
  static std::string pictureFile(const std::string& name, bool retina);

 protected:
  void init(const Rect& frame);
  virtual void setupViews();
  virtual void setupGestureRecognizer();
  virtual PointF calPointer(PointF p) const;
  virtual PointF mouseConstrain(PointF origin);
  // Which edges a constrained origin met.
  struct EdgesMet {
    bool side = false, top = false, bottom = false;
  };
  // Keeps the origin within `margin` of the session view's edges (the top at
  // 0) and points the loop's shift flags at the edges it met.
  EdgesMet clampToEdges(PointF& origin, double margin);
  void animatedShift(PointF target);
  virtual void animatedShiftBack(double duration);
  // Steps 1 and 2 of a shift: false when the session is zoomed (the edge
  // loop takes over).
  bool shiftMayAnimate();
  void setupTimer();
  void invalidateTimer();
  void checkRetina();
  std::shared_ptr<const platform::Image> picture(const std::string& name) const;
  // The pointer within the mouse (66 on the tablet).
  virtual double pointerOffsetX() const { return halfWidth_; }
  // Sends kind/button at the pointer (mousePointer refreshed first).
  void sendAtPointer(uint32_t kind, uint32_t button);
  void pointerFromFrame() { pointer_ = {frame().origin.x + pointerOffsetX(), frame().origin.y}; }
  // Step 2b of a move: back to (0, 0) once the pointer is away from the
  // side edges.
  void shiftBackRule();
  // The shift back of a pan's move: the variant's (the tablet's rule unless
  // zoomed).
  virtual void panShiftBack();
  void clickAndDrag(platform::ui::GestureRecognizer& g, uint32_t button, bool left);
  void playButton(platform::ui::ImageView& v, bool left, int times);
  // The capture view forgets its fingers (after every shift).
  void forgetCapturedTouches();
  RXPSessionInputViewDelegate* screen() const { return mainView_ ? mainView_->delegate() : nullptr; }
  platform::ui::ScrollView* scrollView() const { return mainView_ ? mainView_->rxpSessionScrollView() : nullptr; }
  PointF contentOffset() const;
  double zoomScale() const;
  bool isPortrait() const;
  void layoutFTU(bool portrait);

  // The shrink's scale about the centre: every subview's frame is its
  // design frame times the scale.
  void setTransformScale(double s);
  void placeSubview(platform::ui::View& v, const Rect& designFrame);
  // The views both layouts share, at their design frames: cursor, the two
  // buttons, the body with its fade views (which get the magnify pictures
  // only when fadePictures) and the glow overlay, and the guide label.
  struct ViewFrames {
    Rect cursor, leftButton, rightButton, body, overlay;
    bool fadePictures;
  };
  void buildViews(const ViewFrames& f);
  Rect designFrameOf(const platform::ui::View* v) const;
  platform::ui::Size designSize_{};

  // What one edge-loop turn reads on the main thread.
  struct LoopSnapshot {
    bool hasInput = false, hidden = false;
    PointF offset;
    double zoom = 0, minimumZoom = 1;
    double w = 0, h = 0, W = 0, H = 0;
    double inputWidth = 0, inputHeight = 0;
    double pointerSessionY = 0;
  };
  LoopSnapshot loopSnapshot() const;
  // One turn of the tablet's loop from its snapshot: the offset to move to.
  static std::optional<PointF> tabletTurnMove(const LoopSnapshot& s, const MouseLoopState& f);
  // A turn of a loop on the mouse's queue: ends (onEnd) unless mayRun, else
  // hands one main-thread snapshot to act (on the main thread, which posts
  // its changes) and queues the next turn periodMs later.
  static void runLoopTurn(std::weak_ptr<View> weak, std::shared_ptr<MouseLoopState> st,
                          std::shared_ptr<MouseLoopExtras> ex, platform::SerialQueue* q, uint64_t periodMs,
                          std::function<bool()> mayRun, std::function<void()> onEnd,
                          std::function<void(MouseView&, const LoopSnapshot&)> act);
  std::shared_ptr<MouseLoopExtras> loopExtras();
  // Where the arrow rests, the fade-in of enlarging, whether a left drag
  // shifts back at its end: the variant's.
  virtual Rect cursorRestFrame() const;
  virtual void enlargeFadeIn();
  virtual bool dragShiftsBack() const { return true; }

  PointF newOriginPoint_, currentPoint_, deltaPoint_, basePoint_, lastPoint_, pointer_, zoomPoint_;
  float deltaX_ = 0, deltaY_ = 0;
  bool isDragging_ = false;
  Point mousePointer_;
  PointF sessionViewSize_;
  float halfWidth_ = 66;
  std::shared_ptr<platform::ui::ImageView> cursor_, leftButtonImageView_, rightButtonImageView_, mouseBodyImageView_,
      mouseBodyFadeImageView_, mouseBodyFadeBaseImageView_, glowBodyImageView_, mouseFTUImageView_;
  std::shared_ptr<platform::ui::View> leftButton_, rightButton_, touchView_, tranformOverlay_, mouseFTUView_,
      mouseFTUBackGroundShade_;
  std::shared_ptr<platform::ui::Label> labelFTUGuide_;
  std::shared_ptr<const platform::Image> mouseBodyImage_, mouseBody1_5Image_, mouseBody1_0Image_,
      mouseBodyMagnifyImage_, mouseBodyMagnifyGlowImage_, leftButtonImage_, leftButtonDownImage_, rightButtonImage_,
      rightButtonDownImage_, cursorImage_, mouseBodyGlowImage_, FTU_V_, FTU_H_;
  bool isEnlarging_ = false;
  bool isShrinked_ = false, isPanning_ = false, isAnimating_ = false, isFTU_ = false, isRetina_ = false;
  std::vector<std::shared_ptr<const platform::Image>> leftButtonArray_, rightButtonArray_;
  float minimumZoomScale_ = 1.0f;
  RXPSessionInputView* mainView_ = nullptr;
  std::shared_ptr<MouseLoopState> state_ = std::make_shared<MouseLoopState>();
  platform::MainLoop::TimerId mouseTimer_ = 0;
  double scale_ = 1;
  std::vector<std::pair<const platform::ui::View*, Rect>> designFrames_;
  std::vector<platform::MainLoop::TimerId> buttonTimers_;

  std::shared_ptr<platform::ui::PanGestureRecognizer> panToMoveGestureRecognizer_,
      panToMoveDuringTransformGestureRecoginzer_;
  std::shared_ptr<platform::ui::TapGestureRecognizer> doubleTapToZoomGestureRecognizer_, leftClickGestureRecognizer_,
      doubleLeftClickGestureRecognizer_, rightClickGestureRecognizer_, singleTapOnTouchViewGestureRecognizer_;
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> leftLongPressToDragGestureRecognizer_,
      rightLongPressToDragGestureRecognizer_;
};

// The setting that the first-use overlay was shown.
inline constexpr const char* kMouseLaunchedBeforeKey = "MOUSE_LAUNCHED_BEFORE";
