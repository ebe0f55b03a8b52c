/*
 * Shows an on-screen mouse over the session and turns gestures on its body and buttons into mouse
 * events at the tip of its cursor. Moves and drags pass through mouseConstrain, which holds the
 * frame at the session's edges and records the edges met in state_. With the session unzoomed an
 * edge hit shifts the content once; zoomed in, a loop on a per-mouse serial queue reads those
 * flags and keeps scrolling. The loop takes its view data in a main-thread snapshot and posts its
 * changes back there. Timers and animations check weak_from_this, so the object must be owned by a
 * shared_ptr.
 */
#include "sdk/input/mouse_view.h"

#include <cmath>
#include <map>

#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/resource_images.h"
#include "platform/serial_queue.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "sdk/input/gesture_view.h"
#include "sdk/zox_sdk_manager.h"

namespace ui = platform::ui;

namespace {

constexpr uint32_t kDown = 1, kUp = 2, kMove = 3;
// Equals the x of the cursor's design frame, so the point lies at the cursor picture's left edge.
constexpr double kTabletPointerX = 66;
constexpr uint64_t kIdleMs = 10000;
constexpr uint64_t kTabletTurnMs = 20;

// At most one tablet edge-scroll loop runs in the process; it is only ever
// tried.
std::atomic<bool>& edgeScrollLock() {
  static std::atomic<bool> lock{false};
  return lock;
}

// Scales the origin as well as the size, so a whole layout shrinks towards its parent's origin
// with its proportions kept.
ui::Rect scaled(const ui::Rect& r, double s) {
  return {r.origin.x * s, r.origin.y * s, r.size.width * s, r.size.height * s};
}

}  // namespace

// The bookkeeping of a mouse's queued turns beside the shared flags:
// whether a turn is between its first flag read and its end, and whether the
// mouse's tablet loop holds the process-wide lock.
struct MouseLoopExtras {
  // Raised before a turn reads the shared flags. The destructor lowers those flags and then waits
  // on this one, so a turn is either waited for or finds the mouse hidden.
  std::atomic<bool> inTurn{false};
  // Cleared with exchange by both the loop's end and the destructor, so just one of them releases
  // the process-wide lock.
  std::atomic<bool> holdsLock{false};
};

namespace {

// Lowers the flag on every way out of a turn; a return that left it raised would keep the
// destructor waiting forever.
struct TurnGuard {
  explicit TurnGuard(std::atomic<bool>& f) : flag(f) { flag = true; }
  ~TurnGuard() { flag = false; }
  std::atomic<bool>& flag;
};

// One queue per mouse for its loops (made at the first loop).
struct MouseLoopQueue {
  platform::SerialQueue queue{"MouseEdgeLoop"};
  // Shared, because queued closures keep their own reference and may outlive the map entry.
  std::shared_ptr<MouseLoopExtras> extras = std::make_shared<MouseLoopExtras>();
};

}  // namespace

namespace {
// Never destroyed: a mouse that outlives the statics at exit still finds it.
std::map<const MouseView*, std::unique_ptr<MouseLoopQueue>>& loopQueues() {
  // The map has no lock. Queued turns get the queue pointer and the shared state handed to them
  // and do not look anything up here.
  static auto* q = new std::map<const MouseView*, std::unique_ptr<MouseLoopQueue>>;
  return *q;
}
}  // namespace

std::string MouseView::pictureFile(const std::string& name, bool retina) {
  return name + (retina ? "@2x" : "") + ".png";
}

std::shared_ptr<MouseView> MouseView::initWithFrame(const Rect& frame) {
  // Building is a separate step after make_shared, because weak_from_this is empty until a
  // shared_ptr owns the object.
  auto m = std::make_shared<MouseView>();
  m->init(frame);
  return m;
}

MouseView::MouseView() = default;

MouseView::~MouseView() {
  // Lowered before anything else: a queued turn tests this flag first and then ends without asking
  // for a snapshot.
  state_->isMouseVisible = false;
  state_->isTouching = false;
  if (mouseTimer_) platform::MainLoop::main().cancelTimer(mouseTimer_);
  for (auto t : buttonTimers_) platform::MainLoop::main().cancelTimer(t);
  auto it = loopQueues().find(this);
  if (it != loopQueues().end()) {
    // A turn past its flag read may be waiting for the main thread: serve it
    // until it is done; later turns see the mouse hidden and end at once.
    auto extras = it->second->extras;
    while (extras->inTurn) platform::MainLoop::main().runPending();
    // The map is keyed by address, so the entry must go before another mouse can be created at the
    // same place and inherit this queue.
    loopQueues().erase(it);
    // If the loop was still holding the lock, it is given back here; otherwise no other mouse
    // could start a loop for the rest of the process.
    if (extras->holdsLock.exchange(false)) edgeScrollLock() = false;
  }
  // removeAllGestureRecognizers
  for (auto* v : std::initializer_list<ui::View*>{this, touchView_.get(), leftButton_.get(), rightButton_.get(),
                                                  tranformOverlay_.get()}) {
    // The parts are null when init has not run.
    if (!v) continue;
    // A copy of the list, since the next line changes the view's own. The recognizers' callbacks
    // hold a bare this, so they must not stay attached to a part that someone else keeps alive.
    auto gs = v->gestureRecognizers();
    for (auto& g : gs) v->removeGestureRecognizer(g.get());
  }
}

platform::SerialQueue& MouseView::loopQueue() {
  // The lookup inserts an empty entry for a new mouse, which the next line fills.
  auto& q = loopQueues()[this];
  if (!q) q = std::make_unique<MouseLoopQueue>();
  return q->queue;
}

std::shared_ptr<MouseLoopExtras> MouseView::loopExtras() {
  // Called for its effect: it makes sure the entry exists before it is dereferenced.
  loopQueue();
  return loopQueues()[this]->extras;
}

bool MouseView::loopRunning() const {
  if (state_->running) return true;
  // Uses find, so that asking does not create a queue.
  auto it = loopQueues().find(this);
  return it != loopQueues().end() && it->second->extras->holdsLock;
}

void MouseView::init(const Rect& frame) {
  setFrame(frame);
  designSize_ = frame.size;
  setupViews();
  setupGestureRecognizer();
  pointerFromFrame();
  isDragging_ = isShrinked_ = isPanning_ = isAnimating_ = isFTU_ = false;
  state_->isZoomed = state_->isPinched = state_->isMouseVisible = false;
  state_->leftShift = state_->rightShift = state_->upShift = state_->downShift = false;
  minimumZoomScale_ = 1.0f;
}

// Decides both which picture files are loaded and whether layoutFTU halves the picture's pixel
// size.
void MouseView::checkRetina() { isRetina_ = platform::DeviceEnvironment::current().screenScale() == 2.0; }

std::shared_ptr<const platform::Image> MouseView::picture(const std::string& name) const {
  return platform::resourceImage(pictureFile(name, isRetina_));
}

// Records the part's frame in unscaled design units and applies it at the current scale: {66, 40,
// 58, 68.5} at scale 0.5 is set as {33, 20, 29, 34.25}. A view placed again replaces its entry.
// Move parts through here, as a frame set directly is overwritten by the next setTransformScale.
void MouseView::placeSubview(ui::View& v, const Rect& designFrame) {
  bool found = false;
  for (auto& [view, r] : designFrames_)
    if (view == &v) {
      r = designFrame;
      found = true;
    }
  if (!found) designFrames_.emplace_back(&v, designFrame);
  v.setFrame(scaled(designFrame, scale_));
}

MouseView::Rect MouseView::designFrameOf(const ui::View* v) const {
  for (auto& [view, r] : designFrames_)
    if (view == v) return r;
  // A view that was not placed reports its actual frame, and null gives an empty one.
  return v ? v->frame() : Rect{};
}

// Resizes about the centre and always works from the design sizes, so repeated shrinking and
// enlarging adds up no rounding. A 132 × 214 mouse at (100, 100) has its centre at (166, 207); at
// scale 0.5 it becomes 66 × 107 at (133, 153.5).
void MouseView::setTransformScale(double s) {
  scale_ = s;
  ui::Point c = frame().center();
  double w = designSize_.width * s, h = designSize_.height * s;
  setFrame({c.x - w / 2, c.y - h / 2, w, h});
  for (auto& [view, r] : designFrames_) const_cast<ui::View*>(view)->setFrame(scaled(r, s));
}

void MouseView::setupViews() {
  // Must come before the pictures, whose file names depend on the result.
  checkRetina();
  mouseBodyImage_ = picture("ZoxSdk_MouseBody");
  mouseBody1_5Image_ = picture("ZoxSdk_MouseBodyMagnify1_5x");
  mouseBody1_0Image_ = picture("ZoxSdk_MouseBodyMagnify1x");
  mouseBodyMagnifyImage_ = picture("ZoxSdk_MouseBodyMagnify");
  mouseBodyMagnifyGlowImage_ = picture("ZoxSdk_MouseBodyMagnifyGlow");
  leftButtonImage_ = picture("ZoxSdk_LeftButton");
  leftButtonDownImage_ = picture("ZoxSdk_LeftButtonDown");
  rightButtonImage_ = picture("ZoxSdk_RightButton");
  rightButtonDownImage_ = picture("ZoxSdk_RightButtonDown");
  cursorImage_ = picture("ZoxSdk_MouseCursor");
  mouseBodyGlowImage_ = picture("ZoxSdk_MouseGlow");
  FTU_H_ = picture("ZoxSdk_FTU");
  FTU_V_ = picture("ZoxSdk_FTU");

  // The first rectangle must equal cursorRestFrame, where the show and enlarge animations leave
  // the cursor. The label and the fade views exist only after this call, so their settings follow
  // it.
  buildViews({{66, 0, 11, 18}, {8, 40, 58, 68.5}, {66, 40, 58, 68.5}, {8, 108, 116, 97.5}, {0, 31, 132, 182}, true});
  mouseBodyFadeBaseImageView_->setAlpha(0.9);
  labelFTUGuide_->setText(platform::localizedString("MouseViewFTUGuide", "ZoxSdk_Localizable", ""));
  labelFTUGuide_->setBackgroundColor(ui::Color::clear());
}

void MouseView::buildViews(const ViewFrames& f) {
  cursor_ = std::make_shared<ui::ImageView>(cursorImage_);
  placeSubview(*cursor_, f.cursor);
  addSubview(cursor_);

  auto button = [&](std::shared_ptr<ui::View>& b, std::shared_ptr<ui::ImageView>& iv, const Rect& r,
                    std::shared_ptr<const platform::Image> img, const char* label) {
    b = std::make_shared<ui::View>();
    b->setAlpha(0.9);
    b->setAccessibilityLabel(label);
    placeSubview(*b, r);
    iv = std::make_shared<ui::ImageView>(std::move(img));
    // Placed from zero, because the picture lives in the button's own coordinates, and through
    // placeSubview so that it shrinks with the button.
    placeSubview(*iv, {0, 0, r.size.width, r.size.height});
    b->addSubview(iv);
    addSubview(b);
  };
  button(leftButton_, leftButtonImageView_, f.leftButton, leftButtonImage_, "Mouse Left Button");
  button(rightButton_, rightButtonImageView_, f.rightButton, rightButtonImage_, "Mouse Right Button");

  touchView_ = std::make_shared<ui::View>();
  touchView_->setAlpha(0.9);
  touchView_->setAccessibilityLabel("Mouse Body");
  placeSubview(*touchView_, f.body);
  mouseBodyImageView_ = std::make_shared<ui::ImageView>(mouseBodyImage_);
  // Without fade pictures the views are still created, just empty, so that the zoom and shrink
  // code can set alpha and images with no null checks.
  mouseBodyFadeBaseImageView_ =
      f.fadePictures ? std::make_shared<ui::ImageView>(mouseBodyMagnifyImage_) : std::make_shared<ui::ImageView>();
  mouseBodyFadeImageView_ =
      f.fadePictures ? std::make_shared<ui::ImageView>(mouseBodyMagnifyGlowImage_) : std::make_shared<ui::ImageView>();
  mouseBodyFadeImageView_->setAlpha(0);
  for (auto* iv : {&mouseBodyImageView_, &mouseBodyFadeBaseImageView_, &mouseBodyFadeImageView_}) {
    placeSubview(**iv, {0, 0, f.body.size.width, f.body.size.height});
    touchView_->addSubview(*iv);
  }
  addSubview(touchView_);

  tranformOverlay_ = std::make_shared<ui::View>();
  // Hidden until shrinkMouse shows it. Added last, it then lies over the buttons and the body and
  // takes the pan that moves the small mouse.
  tranformOverlay_->setHidden(true);
  tranformOverlay_->setBackgroundColor(ui::Color::clear());
  placeSubview(*tranformOverlay_, f.overlay);
  glowBodyImageView_ = std::make_shared<ui::ImageView>(mouseBodyGlowImage_);
  glowBodyImageView_->setAlpha(0);
  placeSubview(*glowBodyImageView_, {0, 0, f.overlay.size.width, f.overlay.size.height});
  tranformOverlay_->addSubview(glowBodyImageView_);
  addSubview(tranformOverlay_);

  // Not added to any view here: startMouseFTU puts it into the first-use view, and layoutFTU
  // replaces this frame with one fitted to the text.
  labelFTUGuide_ = std::make_shared<ui::Label>(Rect{0, 0, 300, 50});
  labelFTUGuide_->setFont(ui::Font::system(20));
  labelFTUGuide_->setTextColor(ui::Color::white());

  // The order matters to playButton: index 0 is the pressed picture and index 1 the released one.
  leftButtonArray_ = {leftButtonDownImage_, leftButtonImage_};
  rightButtonArray_ = {rightButtonDownImage_, rightButtonImage_};
}

void MouseView::setupGestureRecognizer() {
  panToMoveGestureRecognizer_ =
      std::make_shared<ui::PanGestureRecognizer>([this](ui::GestureRecognizer& g) { panToMoveGestureHandler(g); });
  doubleTapToZoomGestureRecognizer_ = std::make_shared<ui::TapGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { doubleTapToZoomGestureHandler(g); });
  doubleTapToZoomGestureRecognizer_->numberOfTapsRequired = 2;
  singleTapOnTouchViewGestureRecognizer_ = std::make_shared<ui::TapGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { singleTapOnTouchViewHandler(g); });
  // A single tap has to wait until a double tap is ruled out; otherwise the first tap of a double
  // would count by itself. The left button's two taps are tied in the same way below.
  singleTapOnTouchViewGestureRecognizer_->requireGestureRecognizerToFail(doubleTapToZoomGestureRecognizer_.get());
  panToMoveDuringTransformGestureRecoginzer_ = std::make_shared<ui::PanGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { panToMoveDuringTransformGestureHandler(g); });
  doubleLeftClickGestureRecognizer_ =
      std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) { doubleLeftClick(g); });
  doubleLeftClickGestureRecognizer_->numberOfTapsRequired = 2;
  leftClickGestureRecognizer_ =
      std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) { leftClick(g); });
  leftClickGestureRecognizer_->requireGestureRecognizerToFail(doubleLeftClickGestureRecognizer_.get());
  rightClickGestureRecognizer_ =
      std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) { rightClick(g); });
  leftLongPressToDragGestureRecognizer_ =
      std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) { leftClickAndDrag(g); });
  leftLongPressToDragGestureRecognizer_->minimumPressDurationMs = 300;
  rightLongPressToDragGestureRecognizer_ =
      std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) { rightClickAndDrag(g); });
  rightLongPressToDragGestureRecognizer_->minimumPressDurationMs = 300;
  // One gesture per touch: a held button is a drag, not also a tap or a
  // move of the mouse.
  for (ui::GestureRecognizer* g : std::initializer_list<ui::GestureRecognizer*>{
           panToMoveGestureRecognizer_.get(), leftClickGestureRecognizer_.get(), doubleLeftClickGestureRecognizer_.get(),
           rightClickGestureRecognizer_.get()}) {
    g->requireGestureRecognizerToFail(leftLongPressToDragGestureRecognizer_.get());
    g->requireGestureRecognizerToFail(rightLongPressToDragGestureRecognizer_.get());
  }
  // Every recognizer reports to this object, so that shouldReceiveTouch sees each touch and can
  // wake a shrunken mouse or stop the idle timer.
  for (ui::GestureRecognizer* g : std::initializer_list<ui::GestureRecognizer*>{
           panToMoveGestureRecognizer_.get(), doubleTapToZoomGestureRecognizer_.get(),
        singleTapOnTouchViewGestureRecognizer_.get(), panToMoveDuringTransformGestureRecoginzer_.get(),
        doubleLeftClickGestureRecognizer_.get(), leftClickGestureRecognizer_.get(), rightClickGestureRecognizer_.get(),
        leftLongPressToDragGestureRecognizer_.get(), rightLongPressToDragGestureRecognizer_.get()})
    g->setDelegate(this);
  // The move belongs to the whole mouse, so it can start on a button too; the press recognizers
  // sit on the buttons they serve.
  addGestureRecognizer(panToMoveGestureRecognizer_);
  touchView_->addGestureRecognizer(doubleTapToZoomGestureRecognizer_);
  touchView_->addGestureRecognizer(singleTapOnTouchViewGestureRecognizer_);
  tranformOverlay_->addGestureRecognizer(panToMoveDuringTransformGestureRecoginzer_);
  leftButton_->addGestureRecognizer(doubleLeftClickGestureRecognizer_);
  leftButton_->addGestureRecognizer(leftClickGestureRecognizer_);
  rightButton_->addGestureRecognizer(rightClickGestureRecognizer_);
  leftButton_->addGestureRecognizer(leftLongPressToDragGestureRecognizer_);
  rightButton_->addGestureRecognizer(rightLongPressToDragGestureRecognizer_);
}

// ------------------------------------------------------------ helpers

MouseView::PointF MouseView::calPointer(PointF p) const {
  // The pointer is kept in the superview's coordinates, while events need those of the session's
  // input view, which may be scrolled or zoomed. The screen's input view is preferred to
  // mainView_; with no superview or no target the result is (0, 0).
  if (!superview()) return {};
  const ui::View* to = mainView_;
  if (RXPSessionInputViewDelegate* s = screen())
    if (RXPSessionInputView* v = s->sessionInputView()) to = v;
  if (!to) return {};
  return superview()->convertPoint(p, to);
}

void MouseView::sendAtPointer(uint32_t kind, uint32_t button) {
  // Converted anew for each event, so callers must bring pointer_ up to date first. The fraction
  // is cut towards zero to fit the 16-bit fields: 120.9 is sent as 120. The stored point is
  // updated even when there is no view to send to.
  PointF p = calPointer(pointer_);
  mousePointer_.h = int16_t(std::trunc(p.x));
  mousePointer_.v = int16_t(std::trunc(p.y));
  if (mainView_) mainView_->sendMouseEvent(kind, button, mousePointer_.packed(), 0);
}

MouseView::PointF MouseView::contentOffset() const {
  ui::ScrollView* s = scrollView();
  return s ? s->contentOffset() : PointF{};
}

double MouseView::zoomScale() const {
  ui::ScrollView* s = scrollView();
  // Zero stands for no scroll view. It is neither above nor equal to a minimum of 1, so
  // shiftMayAnimate then lets the animation go ahead, and that finds nothing to move.
  return s ? s->zoomScale() : 0;
}

void MouseView::forgetCapturedTouches() {
  if (RXPSessionInputViewDelegate* s = screen())
    if (GestureView* g = s->gestureCaptureView()) g->removeAllTouches();
}

bool MouseView::isPortrait() const {
  auto& env = platform::DeviceEnvironment::current();
  auto d = env.deviceOrientation();
  // A device lying flat says nothing about portrait or landscape, so the status bar decides.
  if (d == platform::DeviceOrientation::Unknown || d == platform::DeviceOrientation::FaceUp ||
      d == platform::DeviceOrientation::FaceDown)
    return !platform::isLandscape(env.statusBarOrientation());
  return !platform::isLandscape(d);
}

void MouseView::setupTimer() {
  // Drops the running countdown first, so that there is one idle timer at a time and each call
  // starts the ten seconds again.
  invalidateTimer();
  std::weak_ptr<View> weak = weak_from_this();
  mouseTimer_ = platform::MainLoop::main().addTimer(
      kIdleMs,
      [this, weak] {
        // The closure holds a bare this; the weak pointer tells whether it may still be used.
        if (!weak.expired()) shrinkMouse();
      },
      kIdleMs);
}

void MouseView::invalidateTimer() {
  if (mouseTimer_) platform::MainLoop::main().cancelTimer(mouseTimer_);
  mouseTimer_ = 0;
}

// Shows the pressed picture at once and schedules the rest. For two clicks the pictures change to
// released at 100 ms, pressed at 200, released at 300, and a last released at 400 closes the run.
// The timers hold the image view weakly, so they do nothing once it is gone.
void MouseView::playButton(ui::ImageView& v, bool left, int times) {
  auto& frames = left ? leftButtonArray_ : rightButtonArray_;
  for (auto t : buttonTimers_) platform::MainLoop::main().cancelTimer(t);
  buttonTimers_.clear();
  v.setImage(frames[0]);
  std::weak_ptr<View> weak = v.weak_from_this();
  // Two pictures over 0.2 s, once per click.
  for (int i = 0; i < times; ++i) {
    for (int f = 0; f < 2; ++f) {
      uint64_t at = uint64_t(i) * 200 + uint64_t(f) * 100;
      // The first pressed picture was already set above without a timer.
      if (at == 0) continue;
      auto img = frames[f];
      buttonTimers_.push_back(platform::MainLoop::main().addTimer(at, [weak, img] {
        if (auto p = weak.lock()) static_cast<ui::ImageView&>(*p).setImage(img);
      }));
    }
  }
  auto up = frames[1];
  buttonTimers_.push_back(platform::MainLoop::main().addTimer(uint64_t(times) * 200, [weak, up] {
    if (auto p = weak.lock()) static_cast<ui::ImageView&>(*p).setImage(up);
  }));
}

// ------------------------------------------------------------ moving

void MouseView::shiftBackRule() {
  // Brings shifted content back to (0, 0) once the pointer is well inside the session: with W =
  // 1024, between 132 and 892. If the content is also scrolled for the bottom edge, the pointer
  // must have risen far enough as well: H = 768 and h = 214 ask for y below 768 - 428 - 33 = 307.
  // Without that the content would jump back while the user still works near the edge.
  const double W = sessionViewSize_.x, H = sessionViewSize_.y, h = frame().size.height;
  if (!(pointer_.x > 132 && pointer_.x < W - 132)) return;
  if (contentOffset().y > 0) {
    if (pointer_.y < H - 2 * h - 33) animatedShiftBack(0.2);
  } else {
    animatedShiftBack(0.2);
  }
}

void MouseView::panShiftBack() {
  // While the body zoom is on, the offset belongs to the edge loop and is left alone.
  if (!state_->isZoomed) shiftBackRule();
}

void MouseView::panToMoveGestureHandler(ui::GestureRecognizer& g) {
  // The mouse must not shrink under a moving finger; the countdown starts again when the pan ends.
  invalidateTimer();
  switch (g.state()) {
    case ui::GestureState::Began:
      lastPoint_ = frame().origin;
      deltaPoint_ = {};
      basePoint_ = g.locationInView(superview());
      break;
    case ui::GestureState::Changed: {
      currentPoint_ = g.locationInView(superview());
      // Runs before the frame moves, so it judges the pointer where the previous step left it.
      panShiftBack();
      // Taken from the pan's start and not from the last step. A finger that went 40 points past
      // an edge must therefore come back those 40 before the mouse leaves the edge.
      deltaPoint_ = {currentPoint_.x - basePoint_.x, currentPoint_.y - basePoint_.y};
      newOriginPoint_ = mouseConstrain({lastPoint_.x + deltaPoint_.x, lastPoint_.y + deltaPoint_.y});
      setFrame({newOriginPoint_, frame().size});
      pointerFromFrame();
      break;
    }
    case ui::GestureState::Ended:
      pointerFromFrame();
      setupTimer();
      break;
    default:
      break;
  }
}

void MouseView::panToMoveDuringTransformGestureHandler(ui::GestureRecognizer& g) {
  // Tells the end of enlargeMouse not to hide the overlay while this pan, which is attached to it,
  // is still going on; it is hidden when the pan ends instead.
  if (g.state() == ui::GestureState::Began) isPanning_ = true;
  panToMoveGestureHandler(g);
  if (g.state() == ui::GestureState::Ended) {
    tranformOverlay_->setHidden(true);
    isPanning_ = false;
  }
}

MouseView::EdgesMet MouseView::clampToEdges(PointF& o, double margin) {
  // Left, right and bottom let the frame hang over by the margin, but the top does not, since the
  // pointer sits at the frame's upper edge. With W = 1024, w = 132 and margin 16, x stays within
  // -16 and 908. Each call rewrites all four flags, so opposite edges are not set together, and
  // moving off an edge stops the loop's scrolling in that direction.
  const double W = sessionViewSize_.x, H = sessionViewSize_.y;
  const double w = frame().size.width, h = frame().size.height;
  MouseLoopState& f = *state_;
  EdgesMet met;
  if (o.x < -margin) {
    o.x = -margin;
    f.leftShift = true;
    f.rightShift = false;
    met.side = true;
  } else if (o.x + w - margin > W) {
    o.x = W - w + margin;
    f.rightShift = true;
    f.leftShift = false;
    met.side = true;
  } else {
    f.leftShift = f.rightShift = false;
  }
  if (o.y < 0) {
    o.y = 0;
    f.upShift = true;
    f.downShift = false;
    met.top = true;
  } else if (o.y + h - margin > H) {
    o.y = H - h + margin;
    f.downShift = true;
    f.upShift = false;
    met.bottom = true;
  } else {
    f.upShift = f.downShift = false;
  }
  return met;
}

MouseView::PointF MouseView::mouseConstrain(PointF o) {
  const double w = frame().size.width, h = frame().size.height;
  const MouseLoopState& f = *state_;
  const auto [side, top, bottom] = clampToEdges(o, 16);
  // One shift at a time: pan steps keep coming during the animation, and each would start it
  // again. When the body zoom is on, the edge loop scrolls instead.
  if (!isAnimating_ && !f.isZoomed && (side || bottom || top)) {
    isAnimating_ = true;
    const PointF now = contentOffset();
    // With w = 132 this is 50. At the left stop the frame is at -16 and its pointer at -16 + 66 =
    // 50, so an offset of -50 brings the session's first column under the pointer. The right edge
    // mirrors this, and h - 16 does the same for the last row.
    const double sx = w / 2 - 16;
    PointF c;
    if (side) {
      c.x = f.leftShift ? -sx : sx;
      // Keeps a vertical shift made earlier: a side hit with the content already scrolled down
      // stays at h - 16 instead of falling back to 0. The bottom branch keeps the horizontal shift
      // likewise.
      c.y = bottom ? h - 16 : top ? 0 : (now.y == 0 ? 0 : h - 16);
    } else if (bottom) {
      c.y = h - 16;
      c.x = now.x < 0 ? -sx : now.x > 0 ? sx : 0;
    } else {
      isAnimating_ = false;  // the top edge alone never shifts
      return o;
    }
    animatedShift(c);
  }
  return o;
}

bool MouseView::shiftMayAnimate() {
  // Chooses between the two ways of scrolling. Above the minimum zoom the loop is started and the
  // caller must not animate, or both would set the offset. At the minimum both zoom flags are
  // cleared, which also makes a running loop end at its next turn.
  const double z = zoomScale();
  if (z > minimumZoomScale_) {
    state_->isPinched = true;
    startEdgeLoop();
    return false;
  }
  if (z == minimumZoomScale_) state_->isPinched = state_->isZoomed = false;
  return true;
}

void MouseView::animatedShift(PointF target) {
  // isAnimating stays set until the shift has ended, so that edge hits
  // during it only clamp.
  if (!shiftMayAnimate()) return;
  ui::ScrollView* s = scrollView();
  std::weak_ptr<View> weak = weak_from_this();
  // The change closure borrows locals by reference and so depends on running inside this call. The
  // completion comes later, which is why it captures by value and checks that the mouse still
  // exists.
  ui::Animator::animate(
      0.2, 0, ui::kAnimationBeginFromCurrentState,
      [&] {
        if (s) s->setContentOffset(target);
      },
      [this, weak](bool) {
        if (weak.expired()) return;
        isAnimating_ = false;
        forgetCapturedTouches();
      });
}

void MouseView::animatedShiftBack(double d) {
  if (!shiftMayAnimate()) return;
  // Released at the start and not at the end, so that an edge met during the way back can begin a
  // new shift.
  if (zoomScale() == minimumZoomScale_) isAnimating_ = false;
  ui::ScrollView* s = scrollView();
  std::weak_ptr<View> weak = weak_from_this();
  ui::Animator::animate(
      d, 0, ui::kAnimationBeginFromCurrentState,
      [&] {
        if (s) s->setContentOffset({0, 0});
      },
      [this, weak](bool) {
        if (!weak.expired()) forgetCapturedTouches();
      });
}

// ------------------------------------------------------------ clicks

void MouseView::leftClick(ui::GestureRecognizer& g) {
  if (g.state() != ui::GestureState::Ended) return;
  invalidateTimer();
  playButton(*leftButtonImageView_, true, 1);
  sendAtPointer(kDown, 0);
  sendAtPointer(kUp, 0);
  if (mainView_) mainView_->drawTapFeedbackAtPoint(calPointer(pointer_));
  // Comes after the sends, because it passes on the session point that sendAtPointer stored.
  if (RXPSessionInputViewDelegate* s = screen()) s->touchToShowKeyboard({double(mousePointer_.h), double(mousePointer_.v)});
  setupTimer();
}

void MouseView::doubleLeftClick(ui::GestureRecognizer& g) {
  if (g.state() != ui::GestureState::Ended) return;
  invalidateTimer();
  playButton(*leftButtonImageView_, true, 2);
  // Sends two complete clicks in a row. The single-tap recognizer waits for this one to fail, so
  // no third click is added.
  for (int i = 0; i < 2; ++i) {
    sendAtPointer(kDown, 0);
    sendAtPointer(kUp, 0);
  }
  if (mainView_) mainView_->drawTapFeedbackAtPoint(calPointer(pointer_));
  setupTimer();
}

void MouseView::rightClick(ui::GestureRecognizer& g) {
  if (g.state() != ui::GestureState::Ended) return;
  invalidateTimer();
  playButton(*rightButtonImageView_, false, 1);
  sendAtPointer(kDown, 1);
  sendAtPointer(kUp, 1);
  if (mainView_) mainView_->drawTapFeedbackAtPoint(calPointer(pointer_));
  setupTimer();
}

void MouseView::leftClickAndDrag(ui::GestureRecognizer& g) { clickAndDrag(g, 0, true); }
void MouseView::rightClickAndDrag(ui::GestureRecognizer& g) { clickAndDrag(g, 1, false); }

// Serves both buttons. The press is held back until the first movement, so that a hold without
// movement can end as a plain click. For a right drag from origin (200, 300) moved 10 to the
// right, the press goes out at (266, 300) and the first move at (276, 300).
void MouseView::clickAndDrag(ui::GestureRecognizer& g, uint32_t button, bool left) {
  invalidateTimer();
  ui::ImageView& iv = left ? *leftButtonImageView_ : *rightButtonImageView_;
  const auto& up = left ? leftButtonImage_ : rightButtonImage_;
  const auto& down = left ? leftButtonDownImage_ : rightButtonDownImage_;
  // The left drag's pointer is the variant's; the right one keeps the
  // tablet's.
  const double px = left ? pointerOffsetX() : kTabletPointerX;
  auto pointerHere = [&] { pointer_ = {frame().origin.x + px, frame().origin.y}; };
  switch (g.state()) {
    case ui::GestureState::Began:
      lastPoint_ = frame().origin;
      deltaPoint_ = {};
      basePoint_ = g.locationInView(superview());
      iv.setImage(down);
      break;
    case ui::GestureState::Changed:
      if (!isDragging_) {
        // Taken before the frame moves, so that the press lands where the drag began and picks up
        // the object under the cursor there.
        pointerHere();
        sendAtPointer(kDown, button);
        isDragging_ = true;
      }
      currentPoint_ = g.locationInView(superview());
      deltaPoint_ = {currentPoint_.x - basePoint_.x, currentPoint_.y - basePoint_.y};
      newOriginPoint_ = mouseConstrain({lastPoint_.x + deltaPoint_.x, lastPoint_.y + deltaPoint_.y});
      setFrame({newOriginPoint_, frame().size});
      // Must follow setFrame, since the event reports the pointer's new place.
      pointerHere();
      sendAtPointer(kMove, button);
      break;
    case ui::GestureState::Ended:
      iv.setImage(up);
      pointerHere();
      if (isDragging_) {
        isDragging_ = false;
        sendAtPointer(kUp, button);
      } else {
        // Held still: a click, since a lone up is dropped by the bridge.
        sendAtPointer(kDown, button);
        sendAtPointer(kUp, button);
      }
      // Whether a left drag may bring the content back is left to dragShiftsBack; a right drag
      // applies the rule whenever the body zoom is off.
      if (left && dragShiftsBack() && !state_->isZoomed) shiftBackRule();
      if (!left && !state_->isZoomed) shiftBackRule();
      setupTimer();
      break;
    case ui::GestureState::Cancelled:
      // The press must not stay down, nor block the next drag's press.
      iv.setImage(up);
      if (isDragging_) {
        isDragging_ = false;
        sendAtPointer(kUp, button);
      }
      setupTimer();
      break;
    default:
      break;
  }
}

void MouseView::singleTapOnTouchViewHandler(ui::GestureRecognizer& g) {
  // A touch on the body stopped the idle timer in shouldReceiveTouch; with no other action
  // following, this starts it again.
  if (g.state() == ui::GestureState::Ended) setupTimer();
}

bool MouseView::shouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch&) {
  // Asked once for each recognizer interested in a touch, so isEnlarging_ keeps one touch from
  // starting the enlargement several times. The touch is still accepted, so the gesture that wakes
  // the mouse also takes effect.
  if (isShrinked_) {
    if (!isEnlarging_) enlargeMouse();
  } else {
    invalidateTimer();
  }
  return true;
}

// ------------------------------------------------------------ show, hide, centre

void MouseView::showMouse() {
  ZoxSdkManager& mgr = ZoxSdkManager::sharedInstance();
  if (!mgr.getSettingsBoolForKey(kMouseLaunchedBeforeKey) && platform::DeviceEnvironment::current().isPad()) {
    // Stored before the introduction starts: dismissMouseFTU calls showMouse again, and that call
    // has to get past this branch.
    mgr.setSettingsBool(true, kMouseLaunchedBeforeKey);
    startMouseFTU();
    return;
  }
  // The cursor is tested as well, because the introduction hides the cursor while the mouse itself
  // may already be visible.
  if (!cursor_->hidden() && !hidden()) return;
  // Set before the loop is started, whose first check needs it.
  state_->isMouseVisible = true;
  startEdgeLoop();
  cursor_->setHidden(false);
  centerMouse();
  Rect rest = cursorRestFrame();
  // Starts the cursor 45 design units down, over the body, from where the animation lifts it to
  // its place.
  placeSubview(*cursor_, {rest.origin.x, 45, rest.size.width, rest.size.height});
  setHidden(false);
  ui::Animator::animate(0.2, 0, ui::kAnimationCurveEaseInOut, [&] {
    cursor_->setAlpha(1);
    placeSubview(*cursor_, rest);
  });
  setupTimer();
}

void MouseView::hideMouse() {
  mouseBodyFadeImageView_->setAlpha(0);
  mouseBodyFadeBaseImageView_->setAlpha(0.9);
  if (state_->isZoomed) {
    state_->isZoomed = false;
    if (ui::ScrollView* s = scrollView()) {
      // Offset and zoom are put back together, so that the session is not left enlarged with no
      // mouse to scroll it.
      s->setContentOffset({0, 0});
      s->setZoomScale(minimumZoomScale_, true);
    }
  }
  // Ends the edge loop at its next turn; with the flags cleared as well, a later loop does not
  // begin by scrolling towards an old edge.
  state_->isMouseVisible = false;
  state_->leftShift = state_->rightShift = state_->upShift = state_->downShift = false;
  Rect rest = cursorRestFrame();
  std::weak_ptr<View> weak = weak_from_this();
  ui::Animator::animate(
      0.3,
      [&] {
        cursor_->setAlpha(0);
        placeSubview(*cursor_, {rest.origin.x, 45, rest.size.width, rest.size.height});
      },
      [this, weak](bool) {
        if (weak.expired()) return;
        // Hidden after the fade, as hiding at once would cut the animation off.
        setHidden(true);
        invalidateTimer();
      });
}

void MouseView::centerMouse() {
  const double W = sessionViewSize_.x, H = sessionViewSize_.y;
  const double w = frame().size.width, h = frame().size.height;
  const bool portrait = isPortrait();
  // A 132 × 214 mouse in a 1024 × 768 landscape session lands at (446 - 2, 277 - 18) = (444, 259).
  setFrame({(W - w) / 2 - 2, (H - h) / 2 - (portrait ? 26 : 18), w, h});
  pointerFromFrame();
  if (isShrinked_) enlargeMouse();
  if (state_->isZoomed) {
    if (minimumZoomScale_ == 1)
      if (ui::ScrollView* s = scrollView()) {
        s->setZoomScale(minimumZoomScale_);
        s->setContentOffset({0, 0});
      }
    mouseBodyFadeBaseImageView_->setImage(mouseBodyMagnifyImage_);
    mouseBodyFadeBaseImageView_->setHidden(false);
    mouseBodyFadeBaseImageView_->setAlpha(0.9);
    mouseBodyFadeImageView_->setAlpha(0);
    state_->isZoomed = false;
  }
  // A shift cut short by the recentring must not go on blocking new ones, and with isPinched
  // cleared too the edge loop stops.
  isAnimating_ = false;
  state_->isPinched = false;
}

void MouseView::updateMouseConstrain() {
  Rect b;
  if (RXPSessionInputViewDelegate* s = screen()) b = s->screenBoundsForOrientation();
  if (b.empty() && superview()) b = superview()->bounds();
  // The new size has to be in place before centerMouse, which computes from it. The superview's
  // bounds stand in when the screen gives none.
  updateSessionViewWidthHeight(float(b.size.width), float(b.size.height));
  centerMouse();
}

void MouseView::closeSession() {
  if (state_->isZoomed) {
    if (ui::ScrollView* s = scrollView()) {
      s->setContentOffset({0, 0});
      s->setZoomScale(minimumZoomScale_);
    }
    // Clearing this and isPinched ends the edge loop; the scroll view is set straight back without
    // animation.
    state_->isZoomed = false;
    MouseBodyChangeBack();
  }
  state_->isPinched = false;
}

// ------------------------------------------------------------ body zoom

void MouseView::doubleTapToZoomGestureHandler(ui::GestureRecognizer& g) {
  if (g.state() != ui::GestureState::Ended) return;
  invalidateTimer();
  ui::ScrollView* s = scrollView();
  // Does nothing when the session cannot zoom, or when it is already beyond 1.5 by some other way
  // than this gesture; the idle countdown still restarts.
  if (!s || s->maximumZoomScale() == 1 || (s->zoomScale() > 1.5 && !state_->isZoomed)) {
    setupTimer();
    return;
  }
  if (state_->isZoomed) {
    s->setContentOffset({0, 0});
    s->setZoomScale(minimumZoomScale_);
    state_->isZoomed = false;
    MouseBodyChangeBack();
  } else {
    const double W = sessionViewSize_.x, H = sessionViewSize_.y;
    // Distance of the pointer from the middle of the session view; the vertical one includes the
    // offset already scrolled.
    deltaX_ = float(pointer_.x - W / 2);
    deltaY_ = float(pointer_.y - H / 2 + s->contentOffset().y);
    s->setZoomScale(minimumZoomScale_ * 1.5);
    // Read after the zoom change, which may move the offset itself. Enlarging by 1.5 carries a
    // point 200 from the middle to 300, so with a minimum of 1 the content scrolls 0.5 × 200 = 100
    // further and the same spot stays under the pointer.
    zoomPoint_ = s->contentOffset();
    s->setContentOffset({zoomPoint_.x + minimumZoomScale_ * 0.5 * deltaX_, zoomPoint_.y + minimumZoomScale_ * 0.5 * deltaY_});
    // Must precede startEdgeLoop, whose check ends the loop at once if neither zoom flag is set.
    state_->isZoomed = true;
    startEdgeLoop();
    mouseBodyFadeBaseImageView_->setAlpha(0);
    std::weak_ptr<View> weak = weak_from_this();
    ui::Animator::animate(
        0.3, 0, ui::kAnimationCurveLinear,
        [&] {
          mouseBodyFadeImageView_->setImage(mouseBody1_5Image_);
          mouseBodyFadeImageView_->setAlpha(0.9);
        },
        [this, weak](bool) {
          if (weak.expired()) return;
          // Swapped while invisible, so that MouseBodyChangeBack has the 1x picture ready to fade
          // in.
          mouseBodyFadeBaseImageView_->setImage(mouseBody1_0Image_);
          mouseBodyFadeBaseImageView_->setHidden(true);
        });
  }
  setupTimer();
  forgetCapturedTouches();
}

void MouseView::MouseBodyChangeBack() {
  std::weak_ptr<View> weak = weak_from_this();
  // The zoom's completion hid this layer, so raising its alpha alone would show nothing.
  mouseBodyFadeBaseImageView_->setHidden(false);
  // Runs in three linked steps: the 1.5x picture gives way to the 1x one, which stays for a second
  // and fades out, and then the normal body picture fades in. The last picture is exchanged at
  // alpha 0, so no jump is seen. Each later step checks that the mouse still exists.
  ui::Animator::animate(
      0.3, 0, ui::kAnimationCurveLinear,
      [&] {
        mouseBodyFadeImageView_->setAlpha(0);
        mouseBodyFadeBaseImageView_->setAlpha(0.9);
      },
      [this, weak](bool) {
        if (weak.expired()) return;
        ui::Animator::animate(
            0.3, 1.0, ui::kAnimationCurveLinear, [&] { mouseBodyFadeBaseImageView_->setAlpha(0); },
            [this, weak](bool) {
              if (weak.expired()) return;
              mouseBodyFadeBaseImageView_->setImage(mouseBodyMagnifyImage_);
              ui::Animator::animate(0.3, 0, ui::kAnimationCurveLinear,
                                    [&] { mouseBodyFadeBaseImageView_->setAlpha(0.9); });
            });
      });
}

// ------------------------------------------------------------ edge-scroll loop

MouseView::LoopSnapshot MouseView::loopSnapshot() const {
  // Must run on the main thread, as it reads views. Copying the values into one struct lets a turn
  // decide from a single moment.
  LoopSnapshot s;
  s.hasInput = mainView_ != nullptr;
  s.hidden = hidden();
  s.offset = contentOffset();
  s.zoom = zoomScale();
  s.minimumZoom = minimumZoomScale_;
  s.w = frame().size.width;
  s.h = frame().size.height;
  s.W = sessionViewSize_.x;
  s.H = sessionViewSize_.y;
  if (mainView_) {
    s.inputWidth = mainView_->frame().size.width;
    s.inputHeight = mainView_->frame().size.height;
  }
  s.pointerSessionY = calPointer(pointer_).y;
  return s;
}

std::optional<MouseView::PointF> MouseView::tabletTurnMove(const LoopSnapshot& s, const MouseLoopState& f) {
  const double ox = s.offset.x, oy = s.offset.y, z = s.zoom, m = s.minimumZoom;
  // The zoom beyond the minimum as a share of it: 1.5 over 1 gives 0.5, so a session 1024 wide has
  // 512 more to scroll. A minimum of zero gives 0 instead of a division by zero.
  const double k = m != 0 ? (z - m) / m : 0;
  // Both directions come from the offset read at the turn's start; one move
  // carries both, so that a corner scrolls both ways.
  PointF to{ox, oy};
  bool moved = false;
  if (f.leftShift) {
    // Moves 16 a turn and lands exactly on the limit: for w = 132 the limit is -50, so an offset
    // of -40 goes to -50, not -56. Once there, nothing moves.
    const double limit = -(s.w / 2 - 16), so = ox - 16;
    if (so > limit) to.x = so, moved = true;
    else if (ox > limit) to.x = limit, moved = true;
  } else if (f.rightShift) {
    // For W = 1024, w = 132 and k = 0.5 the limit is 512 + 50 = 562, so 550 goes to 562.
    const double limit = s.W * k + (s.w / 2 - 16), so = ox + 16;
    if (so < limit) to.x = so, moved = true;
    else if (ox < limit) to.x = limit, moved = true;
  }
  if (f.upShift) {
    const double so = oy - 16;
    if (so > 0) to.y = so, moved = true;
    else if (oy > 0) to.y = 0, moved = true;
  } else if (f.downShift) {
    // For H = 768, h = 214 and k = 0.5 the limit is 198 + 384 = 582. The test below also stops the
    // scrolling once the pointer's zoomed row reaches the input view's height.
    const double limit = (s.h - 16) + s.H * k, so = oy + 16;
    if (z * s.pointerSessionY < s.inputHeight) {
      if (so < limit) to.y = so, moved = true;
      else if (oy < limit) to.y = limit, moved = true;
    }
  }
  // No value means that no flag asked for a move or that the limits are reached, so the caller
  // leaves the offset and the captured touches alone.
  if (!moved) return std::nullopt;
  return to;
}

void MouseView::shiftSessionTo(double x, double y) {
  if (ui::ScrollView* s = scrollView()) s->setContentOffset({x, y});
  forgetCapturedTouches();
}

void MouseView::runLoopTurn(std::weak_ptr<View> weak, std::shared_ptr<MouseLoopState> st,
                            std::shared_ptr<MouseLoopExtras> ex, platform::SerialQueue* q, uint64_t periodMs,
                            std::function<bool()> mayRun, std::function<void()> onEnd,
                            std::function<void(MouseView&, const LoopSnapshot&)> act) {
  // Raised before mayRun, in the order the destructor relies on. That also protects q, a bare
  // pointer into the map entry which the destructor erases after the turn has ended.
  TurnGuard guard(ex->inTurn);
  if (!mayRun()) {
    onEnd();
    return;
  }
  // A main thread waiting on this queue cannot serve a snapshot: this turn
  // passes. (The check and the wait are not one step, so the main thread
  // never waits on this queue; only the mouse's teardown waits, serving.)
  if (q->mainThreadWaiters() == 0) {
    bool have = false;
    // Blocks until the main thread has run the closure, which makes the captures by reference
    // valid. The locked pointer keeps the mouse alive during the snapshot and the decision.
    platform::MainLoop::main().sync([&] {
      auto v = weak.lock();
      auto* m = dynamic_cast<MouseView*>(v.get());
      if (!m) return;
      have = true;
      LoopSnapshot snap = m->loopSnapshot();
      act(*m, snap);
    });
    // The mouse is gone: the lock is released and no further turn is queued.
    if (!have) {
      onEnd();
      return;
    }
  }
  // The next turn is queued before this one counts, so that a clock moved on
  // by whoever watches the count finds it waiting.
  q->after(periodMs, [=] { runLoopTurn(weak, st, ex, q, periodMs, mayRun, onEnd, act); });
  // Counts turns that passed without a snapshot as well.
  ++st->turns;
  platform::MainLoop::main().wake();
}

// May be called again while a loop runs: the later start finds the lock taken and returns. A start
// refused because of another mouse's loop is dropped and not kept waiting. The closures take the
// shared state and a weak pointer, so a queued turn does not keep the mouse alive.
void MouseView::startEdgeLoop() {
  platform::SerialQueue* q = &loopQueue();
  auto ex = loopExtras();
  std::shared_ptr<MouseLoopState> st = state_;
  std::weak_ptr<View> weak = weak_from_this();
  q->async([weak, st, ex, q] {
    auto active = [st] { return st->isMouseVisible && (st->isZoomed || st->isPinched); };
    if (!active()) return;
    // Exchange tests and takes the lock in one step; getting true back means it was already held.
    if (edgeScrollLock().exchange(true)) return;  // another loop runs
    ex->holdsLock = true;
    auto end = [ex] {
      if (ex->holdsLock.exchange(false)) edgeScrollLock() = false;
    };
    auto act = [st](MouseView& m, const LoopSnapshot& s) {
      std::weak_ptr<View> w = m.weak_from_this();
      // The snapshot was taken on the main thread; the changes are posted
      // to it, never made here.
      if (!s.hasInput) {
        // With no input view left the mouse takes itself off the screen. This is posted, so the
        // view tree changes after the snapshot has finished.
        platform::MainLoop::main().post([w] {
          if (auto v = w.lock()) v->removeFromSuperview();
        });
        return;
      }
      if (auto to = tabletTurnMove(s, *st))
        platform::MainLoop::main().post([w, to = *to] {
          if (auto v = w.lock()) static_cast<MouseView&>(*v).shiftSessionTo(to.x, to.y);
        });
    };
    runLoopTurn(weak, st, ex, q, kTabletTurnMs, active, end, act);
  });
}

// ------------------------------------------------------------ shrink and enlarge

void MouseView::shrinkMouse() {
  // The idle timer may fire when there is nothing to shrink, and during the introduction the mouse
  // has to keep its size.
  if (!state_->isMouseVisible || hidden() || isShrinked_ || isFTU_) return;
  ui::Animator::removeAllAnimations(mouseBodyImageView_.get());
  tranformOverlay_->setHidden(false);
  ui::Animator::animate(0.3, 0, ui::kAnimationCurveEaseInOut, [&] { glowBodyImageView_->setAlpha(0.9); });
  Rect rest = cursorRestFrame();
  ui::Animator::animate(0.3, 0, ui::kAnimationCurveEaseInOut, [&] {
    cursor_->setAlpha(0);
    placeSubview(*cursor_, {rest.origin.x, 45, rest.size.width, rest.size.height});
  });
  ui::Animator::animate(0.7, [&] { setTransformScale(0.5); });
  ui::Animator::animate(0.7, 0, ui::kAnimationBeginFromCurrentState | ui::kAnimationCurveLinear, [&] {
    mouseBodyFadeBaseImageView_->setAlpha(0);
    mouseBodyFadeImageView_->setAlpha(0);
  });
  // The glow marks the small mouse for about five seconds and then fades, leaving the mouse itself
  // faint.
  ui::Animator::animate(1.0, 5.0, ui::kAnimationCurveEaseInOut, [&] { glowBodyImageView_->setAlpha(0); });
  // Set at once and not when the animation ends, so that a touch during the shrinking already
  // enlarges the mouse again.
  isShrinked_ = true;
  invalidateTimer();
}

MouseView::Rect MouseView::cursorRestFrame() const { return {66, 0, 11, 18}; }

void MouseView::enlargeFadeIn() {
  // Restores the layer in use: the body zoom shows the fade layer, the normal state the base one.
  // Raising both would lay two pictures over each other.
  if (state_->isZoomed) mouseBodyFadeImageView_->setAlpha(0.9);
  else mouseBodyFadeBaseImageView_->setAlpha(1.0);
}

void MouseView::enlargeMouse() {
  // Stays set until the animation has ended, and isShrinked_ stays true as long, so touches in
  // between neither start it again nor count as touches on a full-size mouse.
  isEnlarging_ = true;
  glowBodyImageView_->setAlpha(0);
  Rect rest = cursorRestFrame();
  ui::Animator::animate(0.2, 0.2, ui::kAnimationCurveEaseInOut, [&] {
    cursor_->setAlpha(1);
    placeSubview(*cursor_, rest);
  });
  // Begins from the current state, since the fade of an unfinished shrink may still be running.
  ui::Animator::animate(0.4, 0, ui::kAnimationBeginFromCurrentState | ui::kAnimationCurveLinear,
                        [&] { enlargeFadeIn(); });
  std::weak_ptr<View> weak = weak_from_this();
  ui::Animator::animate(
      0.4, 0, ui::kAnimationAllowUserInteraction, [&] { setTransformScale(1); },
      [this, weak](bool) {
        if (weak.expired()) return;
        isShrinked_ = false;
        isEnlarging_ = false;
        if (!isPanning_) tranformOverlay_->setHidden(true);
        setupTimer();
      });
}

// ------------------------------------------------------------ first use

void MouseView::layoutFTU(bool portrait) {
  const double W = sessionViewSize_.x;
  const double th = labelFTUGuide_->text().empty() ? 0 : ui::lineHeight(labelFTUGuide_->font());
  const double tw = ui::textWidth(labelFTUGuide_->text(), labelFTUGuide_->font());
  // Picture sizes are in pixels: 400 pixels on a retina screen take up 200 points.
  const double div = isRetina_ ? 2 : 1;
  const double iw = FTU_H_ ? FTU_H_->width / div : 0, ih = FTU_H_ ? FTU_H_->height / div : 0;
  const double x = portrait ? 146 : 274, y = portrait ? 313 : 193;
  mouseFTUImageView_->setFrame({x, y, iw, ih});
  mouseFTUImageView_->setImage(FTU_H_);
  // Centres the text and puts its lower edge 73 above the picture's. With y = 193, a picture 200
  // high and a line height of 24, the label starts at 193 + 200 - 73 - 24 = 296.
  labelFTUGuide_->setFrame({W / 2 - tw / 2, y + ih - 73 - th, tw, th});
}

void MouseView::startMouseFTU() {
  isFTU_ = true;
  const double W = sessionViewSize_.x, H = sessionViewSize_.y;
  ui::View* host = nullptr;
  // Preferably covers the whole session screen; the mouse's own superview is the fallback.
  if (RXPSessionInputViewDelegate* s = screen()) host = s->screenView();
  if (!host) host = superview();
  mouseFTUView_ = std::make_shared<ui::View>(Rect{0, 0, W, H});
  mouseFTUView_->setHidden(true);
  mouseFTUView_->setAccessibilityIdentifier("MouseFTU");
  std::weak_ptr<View> weak = weak_from_this();
  // The host also holds this view, so a tap can arrive after the mouse has gone; hence the weak
  // check.
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this, weak](ui::GestureRecognizer& g) {
    if (!weak.expired() && g.state() == ui::GestureState::Ended) dismissMouseFTU();
  });
  mouseFTUView_->addGestureRecognizer(tap);
  if (host) host->addSubview(mouseFTUView_);
  mouseFTUImageView_ = std::make_shared<ui::ImageView>();
  layoutFTU(isPortrait());
  mouseFTUBackGroundShade_ = std::make_shared<ui::View>(mouseFTUView_->frame());
  mouseFTUBackGroundShade_->setBackgroundColor(ui::Color::black());
  mouseFTUBackGroundShade_->setAlpha(0.3);
  mouseFTUBackGroundShade_->setUserInteractionEnabled(false);
  mouseFTUView_->setAlpha(1);
  mouseFTUView_->addSubview(mouseFTUBackGroundShade_);
  mouseFTUView_->addSubview(mouseFTUImageView_);
  mouseFTUView_->addSubview(labelFTUGuide_);
  mouseFTUView_->setHidden(false);
  cursor_->setHidden(true);
  Rect rest = cursorRestFrame();
  // Leaves the cursor low, ready for the rise that showMouse animates once the introduction is
  // dismissed.
  placeSubview(*cursor_, {rest.origin.x, 45, rest.size.width, rest.size.height});
  // The mouse ignores touches until dismissMouseFTU turns them on again.
  setUserInteractionEnabled(false);
}

void MouseView::dismissMouseFTU() {
  if (!mouseFTUView_) return;
  std::weak_ptr<View> weak = weak_from_this();
  ui::Animator::animate(
      1.0, 0, ui::kAnimationAllowUserInteraction, [&] { mouseFTUView_->setAlpha(0); },
      [this, weak](bool) {
        if (weak.expired()) return;
        mouseFTUView_->setHidden(true);
        // Cleared before the mouse is shown and the idle timer set, because shrinkMouse refuses to
        // run while it is set. The view is hidden but kept, so rotateMouseFTUView can still lay it
        // out.
        isFTU_ = false;
        showMouse();
        setUserInteractionEnabled(true);
        setupTimer();
        FTUMouseAnimation();
      });
}

void MouseView::FTUMouseAnimation() {
  // Both pictures are set again, because the body zoom puts others into the same two layers. The
  // glow then comes in over one second, waits half a second and fades out over another.
  mouseBodyFadeBaseImageView_->setImage(mouseBodyMagnifyImage_);
  mouseBodyFadeBaseImageView_->setAlpha(0.9);
  mouseBodyFadeImageView_->setImage(mouseBodyMagnifyGlowImage_);
  mouseBodyFadeImageView_->setAlpha(0);
  std::weak_ptr<View> weak = weak_from_this();
  ui::Animator::animate(
      1.0, [&] { mouseBodyFadeImageView_->setAlpha(0.9); },
      [this, weak](bool) {
        if (weak.expired()) return;
        ui::Animator::animate(1.0, 0.5, ui::kAnimationCurveEaseInOut, [&] { mouseBodyFadeImageView_->setAlpha(0); });
      });
}

void MouseView::rotateMouseFTUView() {
  if (!mouseFTUView_) return;
  // Uses the stored session size, so updateMouseConstrain has to run first after a rotation. The
  // view starts at (0, 0), which is why its frame also fits the shade inside it.
  mouseFTUView_->setFrame({0, 0, sessionViewSize_.x, sessionViewSize_.y});
  mouseFTUBackGroundShade_->setFrame(mouseFTUView_->frame());
  layoutFTU(isPortrait());
}
