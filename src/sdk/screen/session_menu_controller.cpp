#include "sdk/screen/session_menu_controller.h"

#include <functional>

#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "sdk/app_delegate.h"
#include "sdk/input/gestures_manager.h"
#include "sdk/input/session_input_view.h"
#include "sdk/screen/app_switcher.h"
#include "sdk/screen/screen_images.h"
#include "sdk/screen/session_menu_manager.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kNibName = "ZoxSdk_RXPSessionMenuController";

// The layout of "ZoxSdk_RXPSessionMenuController": the tablet's bar of
// eight buttons with the tab under it, the phone's panel of 4 x 2, the
// arrow pad and the trackpad surface.
constexpr double kBarButtonWidth = 80, kBarHeight = 56;
constexpr double kPhoneButtonWidth = 73.5, kPhoneButtonHeight = 49;
constexpr ui::Size kTabSize{110, 30};

ui::Color barColour() { return ui::Color::rgb(30, 36, 46, 235); }

}  // namespace

// ============================================================ the arrow pad's handle

void RXPSessionMenuView::forceLoadInLib() { SDK_LOG(6, "RXPSessionMenuView force load"); }

void RXPSessionMenuView::awakeFromNib() {
  if (superview()) flipViewSize_ = superview()->frame().size;
}

// The window hands touches over one at a time: the view counts the fingers
// down on it, and a drag that ever had a second one counts for nothing
// until every finger is up.
bool RXPSessionMenuView::oneTouch(const std::vector<ui::Touch>& t, bool ending) {
  for (const ui::Touch& x : t) {
    if (x.phase == ui::TouchPhase::Began) down_.insert(x.id);
  }
  if (down_.size() > 1) spoiled_ = true;
  bool counts = t.size() == 1 && down_.size() == 1 && !spoiled_;
  if (ending) {
    for (const ui::Touch& x : t) down_.erase(x.id);
    if (down_.empty()) spoiled_ = false;
  }
  return counts;
}

void RXPSessionMenuView::touchesBegan(const std::vector<ui::Touch>& t) {
  if (!oneTouch(t, false)) return;
  View* pad = superview();
  View* screen = pad ? pad->superview() : nullptr;
  if (!screen) return;
  beganWindow_ = pad->frame().origin;
  touchBeganInWindow_ = screen->fromWindow(t[0].location);
}

void RXPSessionMenuView::touchesMoved(const std::vector<ui::Touch>& t) {
  if (!oneTouch(t, false)) return;
  View* pad = superview();
  View* screen = pad ? pad->superview() : nullptr;
  if (!screen) return;
  ui::Point l = screen->fromWindow(t[0].location);
  ui::Size s = screen->frame().size;
  double x = l.x - touchBeganInWindow_.x + beganWindow_.x;
  double y = l.y - touchBeganInWindow_.y + beganWindow_.y;
  x = std::max(0.0, std::min(x, s.width - flipViewSize_.width));
  y = std::max(0.0, std::min(y, s.height - flipViewSize_.height));
  pad->setFrame({{x, y}, pad->frame().size});
}

void RXPSessionMenuView::touchesEnded(const std::vector<ui::Touch>& t) { finish(t); }
void RXPSessionMenuView::touchesCancelled(const std::vector<ui::Touch>& t) { finish(t); }

void RXPSessionMenuView::finish(const std::vector<ui::Touch>& t) {
  if (!oneTouch(t, true)) return;
  View* pad = superview();
  if (!pad) return;
  touchBeganInWindow_ = {0, 0};
  beganWindow_ = pad->frame().origin;
  ZoxSdkManager::sharedInstance().setSettingsObject(MenuPointDictionary(beganWindow_), kMenuLocationSaveKey);
}

// ============================================================ set-up

std::shared_ptr<RXPSessionMenuController> RXPSessionMenuController::initWithNibName(const std::string& name) {
  if (name != kNibName) return nullptr;
  auto c = std::make_shared<RXPSessionMenuController>();
  c->view();  // the layout's views and outlets
  c->addGestureRecognizers();
  return c;
}

RXPSessionMenuController::RXPSessionMenuController() {
  gesturesManager_ = &GesturesManager::sharedInstance();
  appDelegate_ = ZoxSdkManager::sharedInstance().zoxSdkAppDelegate();
}

RXPSessionMenuController::~RXPSessionMenuController() { delegate_ = nullptr; }

SessionViewController* RXPSessionMenuController::session() const {
  return appDelegate_ ? dynamic_cast<SessionViewController*>(appDelegate_->sessionViewController()) : nullptr;
}

RXPSessionMenuController::ButtonPtr RXPSessionMenuController::makeButton(
    const std::string& title, const std::string& image, ui::Rect frame,
    void (RXPSessionMenuController::*action)(ui::Control*)) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setFrame(frame);
  b->setTitle(title);
  b->setTitleColor(ui::Color::white());
  b->setTitleColor(ui::Color::rgb(255, 204, 51), ui::kStateSelected);
  b->setTitleColor(ui::Color::rgb(128, 128, 128), ui::kStateDisabled);
  b->setFont(ui::Font::system(13));
  if (!image.empty()) b->setImage(ZoxSdkScreenImageNamed(image));
  b->setAccessibilityLabel(title);
  if (action) b->addTarget([this, action](ui::Control& c) { (this->*action)(&c); }, ui::kEventTouchUpInside);
  return b;
}

void RXPSessionMenuController::loadView() {
  bool pad = appDelegate_ && appDelegate_->isDeviceiPad();
  // The controller's own view is the trackpad surface.
  touchView = std::make_shared<ui::View>(ui::Rect{0, 2048, 2048, 2048});
  touchView->setClipsToBounds(true);
  touchView->setCornerRadius(7);
  setView(touchView);

  using C = RXPSessionMenuController;
  keyboardButton = makeButton("Keyboard", "", {}, &C::toggleKeyboard);
  pointerButton = makeButton("Trackpad", "", {}, &C::toggleTouchView);
  mouseButton = makeButton("Mouse", "", {}, &C::toggleMouseView);
  arrowsButton = makeButton("Arrows", "", {}, &C::toggleFlipView);
  magnifyButton = makeButton("Magnifier", "", {}, &C::showMagnifyView);
  appSwitcherButton = makeButton("Apps", "", {}, &C::showAppSwitchActionSheet);
  appSwitchIconImageView = std::make_shared<JXAppSwitchIconImageView>();
  // Top right of the button; it lets touches through to the button.
  appSwitchIconImageView->setFrame({kBarButtonWidth - 28, 4, 22, 22});
  appSwitcherButton->addSubview(appSwitchIconImageView);
  bluetoothButton = makeButton("Pair", "", {}, &C::pairMouse);
  homeButton = makeButton("Exit", "", {}, &C::closeSession);
  stateButton = makeButton("Scroll", "ZoxSdk_051_Panning_104x50", {}, &C::toggleScroll);
  stateLabel = std::make_shared<ui::Label>();
  stateLabel->setTextColor(ui::Color::white());
  stateLabel->setFont(ui::Font::system(12));

  if (pad) {
    // The bar: the eight buttons the Bluetooth mouse may press, left to right.
    menuView = std::make_shared<ui::View>(ui::Rect{0, 0, 8 * kBarButtonWidth, kBarHeight});
    menuView->setBackgroundColor(barColour());
    menuView->setCornerRadius(7);
    int i = 0;
    for (const ButtonPtr& b : {keyboardButton, pointerButton, mouseButton, arrowsButton, magnifyButton,
                               appSwitcherButton, bluetoothButton, homeButton}) {
      b->setFrame({i++ * kBarButtonWidth, 0, kBarButtonWidth, kBarHeight});
      menuView->addSubview(b);
    }
    tabView = std::make_shared<ui::View>(ui::Rect{{0, 0}, kTabSize});
    tabView->setBackgroundColor(barColour());
    tabView->setCornerRadius(7);
    tabButton = makeButton("Menu", "ZoxSdk_session_toolbar_tab_down.png", {{0, 0}, kTabSize}, &C::toggleMenu);
    tabView->addSubview(tabButton);
  } else {
    menuView = std::make_shared<ui::View>(ui::Rect{0, 0, 1, 1});
    tabView = std::make_shared<ui::View>(ui::Rect{{0, 0}, kTabSize});
    tabButton = makeButton("Menu", "", {{0, 0}, kTabSize}, &C::toggleMenu);
    tabView->addSubview(tabButton);
    // The phone's panel: two rows of four.
    iphoneMenu = std::make_shared<ui::View>(ui::Rect{0, 0, 294, 98});
    iphoneMenu->setBackgroundColor(barColour());
    iphoneMenu->setCornerRadius(7);
    auto close = makeButton("Close", "", {}, &C::toggleMenu);
    int i = 0;
    for (const ButtonPtr& b :
         {keyboardButton, pointerButton, mouseButton, arrowsButton, stateButton, magnifyButton, homeButton, close}) {
      b->setFrame({(i % 4) * kPhoneButtonWidth, (i / 4) * kPhoneButtonHeight, kPhoneButtonWidth, kPhoneButtonHeight});
      iphoneMenu->addSubview(b);
      ++i;
    }
  }

  // The arrow pad: the handle on the left, the four arrows, the close button.
  flipView = std::make_shared<ui::View>(ui::Rect{0, 0, 300, 100});
  flipView->setBackgroundColor(barColour());
  flipView->setCornerRadius(7);
  flipHandle = std::make_shared<RXPSessionMenuView>(ui::Rect{0, 0, 60, 100});
  flipHandle->setBackgroundColor(ui::Color::rgb(64, 72, 88));
  flipHandle->setAccessibilityLabel("Move");
  auto grip = std::make_shared<ui::ImageView>(ZoxSdkScreenImageNamed("ZoxSdk_menu_grip.png"));
  grip->setFrame({14, 34, 32, 32});
  flipHandle->addSubview(grip);
  flipView->addSubview(flipHandle);
  leftArrowButton = makeButton("Left", "ZoxSdk_arrow_left.png", {80, 52, 50, 44}, &C::arrowLeft);
  upArrowButton = makeButton("Up", "ZoxSdk_arrow_up.png", {135, 4, 50, 44}, &C::arrowUp);
  downArrowButton = makeButton("Down", "ZoxSdk_arrow_down.png", {135, 52, 50, 44}, &C::arrowDown);
  rightArrowButton = makeButton("Right", "ZoxSdk_arrow_right.png", {190, 52, 50, 44}, &C::arrowRight);
  closeFlipViewButton = makeButton("Close Arrows", "ZoxSdk_menu_close.png", {250, 4, 46, 44}, &C::toggleFlipView);
  // Pictures only; the labels stay for the accessibility tree.
  for (const ButtonPtr& b : {leftArrowButton, upArrowButton, downArrowButton, rightArrowButton, closeFlipViewButton}) {
    b->setTitle("");
    b->setBackgroundColor(ui::Color::rgb(64, 72, 88));
    b->setCornerRadius(6);
    flipView->addSubview(b);
  }
  flipHandle->awakeFromNib();

  // The gesture guide is never opened (toggleGestureGuide does nothing).
  gesturesGuideView = std::make_shared<ui::View>(ui::Rect{0, 0, 300, 200});
  gesturesGuideView->setHidden(true);
  gesturesGuideView->setShadowOpacity(0.8);
  gesturesGuideView->setShadowOffset({2, 2});
  gesturesGuideView->setShadowRadius(2);
  magnifyView = std::make_shared<ui::ImageView>();
}

void RXPSessionMenuController::viewDidLoad() {
  // The session screen enables it once applications run.
  appSwitcherButton->setEnabled(false);
}

void RXPSessionMenuController::addGestureRecognizers() {
  ui::View& v = view();
  auto longPress = std::make_shared<ui::LongPressGestureRecognizer>([this](ui::GestureRecognizer& g) { sendDragMotion(g); });
  longPress->minimumPressDurationMs = 200;
  longPress->delaysTouchesBegan = false;
  longPress->cancelsTouchesInView = false;
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) primaryMouseClick(g);
  });
  auto doubleTap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) doublePrimaryMouseClick();
  });
  doubleTap->numberOfTapsRequired = 2;
  twoFingerTap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) handleTwoFingerTap();
  });
  twoFingerTap->numberOfTouchesRequired = 2;
  auto threeFingerTap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) toggleKeyboard();
  });
  threeFingerTap->numberOfTouchesRequired = 3;
  pan = std::make_shared<ui::PanGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { handlePanGestureRecognizer(static_cast<ui::PanGestureRecognizer&>(g)); });
  pinch = std::make_shared<ui::PinchGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { handlePinchRecognizer(static_cast<ui::PinchGestureRecognizer&>(g)); });
  for (const std::shared_ptr<ui::GestureRecognizer>& g :
       std::vector<std::shared_ptr<ui::GestureRecognizer>>{longPress, tap, doubleTap, twoFingerTap, threeFingerTap,
                                                           pan, pinch}) {
    g->setDelegate(this);
    v.addGestureRecognizer(g);
  }
}

void RXPSessionMenuController::bindAction(const std::string& nameKey, void (RXPSessionInputView::*selector)()) {
  std::shared_ptr<JXAction> action = gesturesManager_->findActionByName(GestureLocalizedName(nameKey));
  if (!action || !action->gesture || !action->gesture->gesture) return;
  std::shared_ptr<ui::GestureRecognizer> g = action->gesture->gesture;
  g->addTarget([this, selector](ui::GestureRecognizer& r) {
    bool done = r.state() == ui::GestureState::Ended || r.state() == ui::GestureState::Began;
    if (done && sessionInput_) std::invoke(selector, *sessionInput_);
  });
  view().addGestureRecognizer(g);
  bound_.push_back(g.get());
}

void RXPSessionMenuController::bindGestures() {
  bindAction(kGestureRightClickLabelKey, &RXPSessionInputView::actionRightClick);
  bindAction(kGestureAltTabLabelKey, &RXPSessionInputView::actionAltTab);
  bindAction(kGestureLeftArrowLabelKey, &RXPSessionInputView::actionLeftArrow);
  bindAction(kGestureRightArrowLabelKey, &RXPSessionInputView::actionRightArrow);
  bindAction(kGestureMouseWheelUpLabelKey, &RXPSessionInputView::actionUpArrow);
  bindAction(kGestureMouseWheelDownLabelKey, &RXPSessionInputView::actionDownArrow);
}

void RXPSessionMenuController::unbindGestures() {
  for (const std::shared_ptr<JXAction>& a : gesturesManager_->actionArray())
    if (a->gesture && a->gesture->gesture) view().removeGestureRecognizer(a->gesture->gesture.get());
  bound_.clear();
}

// ============================================================ button actions

void RXPSessionMenuController::toggleMenuOfDelegate() {
  if (delegate_) delegate_->sessionMenuControllerShowMenuAction(*this);
}

void RXPSessionMenuController::toggleKeyboard(ui::Control*) {
  if (delegate_) delegate_->showKeyboardForSessionMenuController(*this);
  toggleMenuOfDelegate();
}

void RXPSessionMenuController::pairMouse(ui::Control*) {
  if (delegate_) delegate_->showBluetoothForSessionMenuController(*this);
  toggleMenuOfDelegate();
}

void RXPSessionMenuController::toggleMouseVisibility(ui::Control*) {
  // The on-screen mouse is not built: only the menu moves.
  toggleMenuOfDelegate();
}

void RXPSessionMenuController::toggleScroll(ui::Control*) {
  if (SessionViewController* s = session()) s->scrollingOn = !s->scrollingOn;
  if (delegate_) delegate_->sessionMenuControllerToggleScrollDelegate(*this, true);
}

void RXPSessionMenuController::showAppSwitchActionSheet(ui::Control* sender) {
  if (!dynamic_cast<ui::Button*>(sender)) return;
  if (SessionViewController* s = session()) s->showAppSwitcherActionSheet(sender);
}

void RXPSessionMenuController::closeSession(ui::Control*) {
  SDK_LOG(6, "Entry.");
  if (delegate_) delegate_->presentExitOptionsForSesionMenuController();
  toggleMenuOfDelegate();
}

void RXPSessionMenuController::toggleMouseView(ui::Control*) {
  if (delegate_) delegate_->toggleMouseViewDelegateForSessionMenuController(*this);
}

void RXPSessionMenuController::toggleTouchView(ui::Control*) {
  if (magnifyButton->selected()) magnifyButton->setSelected(false);
  if (SessionViewController* s = session()) s->trackpadOn = !s->trackpadOn;
  if (delegate_) delegate_->toggleTouchViewDelegateForSessionMenuController(*this);
}

void RXPSessionMenuController::toggleFlipView(ui::Control*) {
  arrowsButton->setSelected(!arrowsButton->selected());
  if (delegate_) delegate_->toggleNavViewDelegateForSessionMenuController(*this);
}

void RXPSessionMenuController::arrowLeft(ui::Control*) {
  if (delegate_) delegate_->sessionMenuControllerArrowPadDelegate(*this, 1);
}
void RXPSessionMenuController::arrowRight(ui::Control*) {
  if (delegate_) delegate_->sessionMenuControllerArrowPadDelegate(*this, 2);
}
void RXPSessionMenuController::arrowUp(ui::Control*) {
  if (delegate_) delegate_->sessionMenuControllerArrowPadDelegate(*this, 3);
}
void RXPSessionMenuController::arrowDown(ui::Control*) {
  if (delegate_) delegate_->sessionMenuControllerArrowPadDelegate(*this, 4);
}

void RXPSessionMenuController::showMagnifyView(ui::Control* sender) {
  if (sender) sender->setSelected(!sender->selected());
  if (!sessionInput_) return;
  if (!sessionInput_->isMousePointerVisible()) toggleTouchView(nullptr);
  if (!sessionInput_->magnificationLoopShown()) {
    if (delegate_) delegate_->sessionMenuControllerToggleMagnifyView(*this, true);
    magnifyButton->setSelected(true);
  } else {
    if (delegate_) delegate_->sessionMenuControllerToggleMagnifyView(*this, false);
    magnifyButton->setSelected(false);
    if (ZoxSdkManager::sharedInstance().getSettingsIntegerForKey("settings_trackpad_on") == 0) toggleTouchView(nullptr);
  }
}

void RXPSessionMenuController::dismissHelp(ui::Control*) {
  appSwitcherButton->setSelected(!appSwitcherButton->selected());
  if (delegate_)
    delegate_->sessionMenuControllerDidRotateFromInterfaceOrientation(
        *this, int(platform::DeviceEnvironment::current().statusBarOrientation()));
  if (SessionViewController* s = session()) s->dismissViewController(true);
  modalVisible_ = false;
}

void RXPSessionMenuController::toggleMenu(ui::Control*) { toggleMenuOfDelegate(); }

void RXPSessionMenuController::sendCRAction(ui::Control*) {
  if (delegate_) delegate_->sessionMenuControllerKeyboardCRAction(*this);
}

void RXPSessionMenuController::sendAltF4Action(ui::Control*) {
  if (delegate_) delegate_->sessionMenuControllerKeyboardAltF4Action(*this);
}

// ============================================================ gesture actions

void RXPSessionMenuController::primaryMouseClick(ui::GestureRecognizer& r) {
  if (sessionInput_) sessionInput_->primaryMouseClick(&r);
}

void RXPSessionMenuController::doublePrimaryMouseClick() {
  if (!sessionInput_) return;
  sessionInput_->primaryMouseClick(nullptr);
  sessionInput_->primaryMouseClick(nullptr);
}

void RXPSessionMenuController::sendDragMotion(ui::GestureRecognizer& r) {
  if (sessionInput_) sessionInput_->sendDragMotion(r);
}

void RXPSessionMenuController::handleTwoFingerTap() {
  SessionViewController* s = session();
  if (sessionInput_ && !(s && s->presentationMode())) sessionInput_->handleTwoFingerTap();
}

void RXPSessionMenuController::toggleKeyboard() {
  if (sessionInput_) sessionInput_->toggleKeyboard();
}

void RXPSessionMenuController::handleSwipeFrom(ui::GestureRecognizer&) { SDK_LOG(6, "Swipe."); }

void RXPSessionMenuController::handlePinchRecognizer(ui::PinchGestureRecognizer& r) {
  SessionViewController* s = session();
  if (!sessionInput_ || (s && s->presentationMode())) return;
  ui::ScrollView* scroll = sessionInput_->rxpSessionScrollView();
  switch (r.state()) {
    case ui::GestureState::Began:
      if (!sessionInput_->draggingMagnificationLoop() && scroll) r.scale = scroll->zoomScale();
      break;
    case ui::GestureState::Changed:
      if (!sessionInput_->draggingMagnificationLoop() && scroll) scroll->setZoomScale(r.scale, true);
      break;
    case ui::GestureState::Ended:
      if (ui::ImageView* p = sessionInput_->mousePointerView()) sessionInput_->updateMagnificationLoopCenterPoint(p->center());
      break;
    default: break;
  }
}

void RXPSessionMenuController::handlePanGestureRecognizer(ui::PanGestureRecognizer& r) {
  SessionViewController* s = session();
  bool presenting = s && s->presentationMode();
  ui::Point at = r.locationInView(&view());
  if (r.state() == ui::GestureState::Began) {
    deltaPoint_ = {0, 0};
    basePoint_ = at;
    if (!presenting && sessionInput_) sessionInput_->updateCursorWithPoint(basePoint_, {0, 0}, &view());
  } else if (r.state() == ui::GestureState::Changed) {
    deltaPoint_ = {at.x - basePoint_.x, at.y - basePoint_.y};
    basePoint_ = at;
    if (presenting) {
      if (BluetoothCursor* c = SessionInput_bluetoothCursor()) c->updateCursorPos(deltaPoint_);
    } else if (sessionInput_) {
      sessionInput_->updateCursorWithPoint(basePoint_, deltaPoint_, &view());
      if (s) s->updateVideoOut();
    }
  }
}
