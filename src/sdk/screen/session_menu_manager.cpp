#include "sdk/screen/session_menu_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop_idle.h"
#include "platform/notification_center.h"
#include "platform/ui/animation.h"
#include "sdk/app_delegate.h"
#include "sdk/input/mouse_view_iphone.h"
#include "sdk/input/session_input_state.h"
#include "sdk/input/session_input_view.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/screen/screen_images.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kNibName = "ZoxSdk_RXPSessionMenuController";
constexpr double kTouchViewSide = 2048;
constexpr ui::Size kFlipSize{300, 100};
constexpr ui::Size kPhoneMenuSize{294, 98};
constexpr uint64_t kHUDMs = 1000;

std::string localized(const char* key) {
  return platform::LocalizedStrings::main().localizedString(key, key, "ZoxSdk_Localizable");
}

// Strictly inside: a click on the edge is not the button's.
bool strictlyInside(ui::Point p, ui::Point origin, const ui::Rect& b) {
  double x0 = origin.x + b.origin.x, y0 = origin.y + b.origin.y;
  return x0 < p.x && p.x < x0 + b.size.width && y0 < p.y && p.y < y0 + b.size.height;
}

}  // namespace

nlohmann::json MenuPointDictionary(ui::Point p) { return {{"X", p.x}, {"Y", p.y}}; }

std::optional<ui::Point> MenuPointFromDictionary(const std::optional<nlohmann::json>& v) {
  if (!v || !v->is_object()) return std::nullopt;
  auto x = v->find("X"), y = v->find("Y");
  if (x == v->end() || y == v->end() || !x->is_number() || !y->is_number()) return std::nullopt;
  double px = x->get<double>(), py = y->get<double>();
  if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
  return ui::Point{px, py};
}

// ============================================================ the overlay

SessionStateHUD::SessionStateHUD(const ui::Rect& frame) : View(frame) {
  setAlpha(1);
  setClipsToBounds(true);
  setCornerRadius(5);
  setBackgroundColor(ui::Color::rgb(0, 0, 0, 204));
  textLabel = std::make_shared<ui::Label>(ui::Rect{{0, 0}, frame.size});
  textLabel->setTextColor(ui::Color::white());
  textLabel->setBackgroundColor(ui::Color::clear());
  textLabel->setFont(ui::Font::boldSystem(16));
  textLabel->setAdjustsFontSizeToFitWidth(true);
  textLabel->setMinimumScaleFactor(0.5);
  textLabel->setTextAlignment(ui::TextAlignment::Center);
  addSubview(textLabel);
}

// ============================================================ creation

SessionMenuManager::SessionMenuManager(SessionViewController* session) : session_(session) {
  settings_ = &ZoxSdkSettings::sharedInstance();
  appDelegate_ = ZoxSdkManager::sharedInstance().zoxSdkAppDelegate();
}

SessionMenuManager::~SessionMenuManager() {
  if (sessionMenu_) sessionMenu_->setDelegate(nullptr);
  if (hudTimer_) platform::MainLoop::main().cancelTimer(hudTimer_);
  session_ = nullptr;
  isMenuVisible_ = isFlipMenuVisible_ = false;
}

bool SessionMenuManager::isPad() const { return appDelegate_ && appDelegate_->isDeviceiPad(); }

ui::Size SessionMenuManager::screenSize() const {
  return session_ && session_->isViewLoaded() ? session_->view().frame().size : ui::Size{};
}

double SessionMenuManager::widthForCurrentOrientation() const {
  return session_ && session_->isViewLoaded() ? session_->view().bounds().size.width : 0;
}

void SessionMenuManager::createSesionMenu() {
  if (!session_) return;
  sessionMenu_ = RXPSessionMenuController::initWithNibName(kNibName);
  if (!sessionMenu_) return;
  sessionMenu_->setDelegate(this);
  RXPSessionMenuController& m = *sessionMenu_;
  ui::View& v = session_->view();
  ui::Size s = screenSize();
  m.touchView->setFrame({0, kTouchViewSide, kTouchViewSide, kTouchViewSide});
  m.touchView->setAlpha(1);
  v.addSubview(m.touchView);
  isTouchViewVisible_ = false;
  v.addSubview(m.menuView);
  isMenuVisible_ = false;
  m.flipView->setFrame({{s.width / 2 - 371.5, s.height + 105}, kFlipSize});
  m.flipView->setAlpha(1);
  v.addSubview(m.flipView);
  isFlipMenuVisible_ = false;
  hideMenu(false);
  if (isPad()) {
    v.addSubview(m.tabView);
  } else {
    iphoneMenuButton_ = createImageButton({s.width / 2 - 23, s.height - 36, 46, 26}, &SessionMenuManager::showMenuFromButton,
                                          "ZoxSdk_Menu.png");
    iphoneMenuButton_->setAccessibilityLabel("iPhoneMenu");
    v.addSubview(iphoneMenuButton_);
    m.iphoneMenu->setFrame({{s.width / 2 - 147, s.height + 105}, kPhoneMenuSize});
    v.addSubview(m.iphoneMenu);
    m.menuView->removeFromSuperview();
  }
  v.addSubview(m.gesturesGuideView);
}

void SessionMenuManager::assignTouchPadInput(RXPSessionInputView* input) {
  if (sessionMenu_) sessionMenu_->setSessionInput(input);
}

std::shared_ptr<ui::Button> SessionMenuManager::createImageButton(ui::Rect frame, void (SessionMenuManager::*selector)(),
                                                                  const std::string& image) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setFrame(frame);
  b->setTitle("");
  b->setTitleColor(ui::Color::white());
  b->setImage(ZoxSdkScreenImageNamed(image));
  b->setBackgroundColor(ui::Color::clear());
  b->setAlpha(0.7);
  if (selector) b->addTarget([this, selector](ui::Control&) { (this->*selector)(); }, ui::kEventTouchDown);
  return b;
}

// ============================================================ menu

void SessionMenuManager::showMenu(bool animated) {
  if (!sessionMenu_ || !session_) return;
  RXPSessionMenuController& m = *sessionMenu_;
  ui::Size s = screenSize();
  auto change = [&] {
    if (isPad()) {
      double w = widthForCurrentOrientation();
      ui::Rect mf = m.menuView->frame(), tf = m.tabView->frame();
      m.menuView->setFrame({{(w - mf.size.width) / 2, 0}, mf.size});
      m.tabView->setFrame({{(w - tf.size.width) / 2, mf.size.height}, tf.size});
      settings_->updateFromUserDefaults();
      if (!settings_->networkStatusIndicatorEnabled())
        m.tabButton->setImage(ZoxSdkScreenImageNamed("ZoxSdk_session_toolbar_tab_up.png"));
    } else {
      m.iphoneMenu->setFrame({{s.width / 2 - 147, s.height - 105}, kPhoneMenuSize});
      if (iphoneMenuButton_) iphoneMenuButton_->setHidden(true);
    }
  };
  if (animated) ui::Animator::animate(0.3, change);
  else change();
  isMenuVisible_ = true;
  bool on = !session_->presentationMode();
  for (auto* b : {m.pointerButton.get(), m.mouseButton.get(), m.arrowsButton.get(), m.magnifyButton.get()})
    b->setEnabled(on);
}

void SessionMenuManager::hideMenu(bool animated) {
  if (!sessionMenu_ || !session_) return;
  RXPSessionMenuController& m = *sessionMenu_;
  ui::Size s = screenSize();
  auto change = [&] {
    if (isPad()) {
      double w = widthForCurrentOrientation();
      ui::Rect mf = m.menuView->frame(), tf = m.tabView->frame();
      m.menuView->setFrame({{(w - mf.size.width) / 2, -mf.size.height}, mf.size});
      m.tabView->setFrame({{(w - tf.size.width) / 2, 0}, tf.size});
      settings_->updateFromUserDefaults();
      if (!settings_->networkStatusIndicatorEnabled())
        m.tabButton->setImage(ZoxSdkScreenImageNamed("ZoxSdk_session_toolbar_tab_down.png"));
    } else {
      m.iphoneMenu->setFrame({{s.width / 2 - 147, s.height + 105}, kPhoneMenuSize});
      if (iphoneMenuButton_) iphoneMenuButton_->setHidden(false);
    }
  };
  if (animated) ui::Animator::animate(0.6, change);
  else change();
  isMenuVisible_ = false;
  session_->updateVideoOut();
}

void SessionMenuManager::toggleMenu(bool animated) {
  if (isMenuVisible_) hideMenu(animated);
  else showMenu(animated);
}

// ============================================================ arrow pad

void SessionMenuManager::showFlipMenu() {
  if (!sessionMenu_ || !session_) return;
  ui::Size s = screenSize();
  ui::Point want{s.width / 2 - 371.5, s.height - 105};
  if (auto p = MenuPointFromDictionary(ZoxSdkManager::sharedInstance().getSettingsObjectForKey(kMenuLocationSaveKey)))
    want = *p;
  double x = std::max(0.0, std::min(want.x, s.width - kFlipSize.width));
  double y = std::max(0.0, std::min(want.y, s.height - kFlipSize.height));
  ui::View* pad = sessionMenu_->flipView.get();
  ui::Animator::animate(0.5, [&] { pad->setFrame({{x, y}, pad->frame().size}); });
  isFlipMenuVisible_ = true;
  session_->updateVideoOut();
}

void SessionMenuManager::hideFlipMenu() {
  if (!sessionMenu_ || !session_) return;
  ui::View* pad = sessionMenu_->flipView.get();
  if (isFlipMenuVisible_)
    ZoxSdkManager::sharedInstance().setSettingsObject(MenuPointDictionary(pad->frame().origin), kMenuLocationSaveKey);
  double h = screenSize().height;
  ui::Animator::animate(0.5, [&] { pad->setFrame({{pad->frame().origin.x, h + 105}, pad->frame().size}); });
  isFlipMenuVisible_ = false;
  session_->updateVideoOut();
}

// ============================================================ trackpad surface

void SessionMenuManager::showTouchView() {
  if (!sessionMenu_ || !session_) return;
  RXPSessionInputView* input = sessionMenu_->sessionInput();
  ui::Animator::animate(
      0.5,
      [&] {
        if (input) input->showTrackpad();
        isTouchViewVisible_ = input && input->isNativeTrackpadModeVisible();
        if (isTouchViewVisible_) sessionMenu_->touchView->setFrame({0, 0, kTouchViewSide, kTouchViewSide});
        session_->updateVideoOut();
      },
      [](bool) { platform::NotificationCenter::defaultCenter().post(ZOXNot_RepositionViews); });
  if (!isTouchViewVisible_) sessionMenu_->pointerButton->setSelected(false);
}

void SessionMenuManager::hideTouchView() {
  if (!sessionMenu_ || !session_) return;
  // The trackpad stays while an external display is in use.
  if (settings_->extDisplay() && platform::DeviceEnvironment::current().screenCount() > 1) return;
  RXPSessionInputView* input = sessionMenu_->sessionInput();
  ui::Animator::animate(0.5, [&] {
    sessionMenu_->touchView->setFrame({0, kTouchViewSide, kTouchViewSide, kTouchViewSide});
    if (input) input->hideTrackpad();
    isTouchViewVisible_ = input && input->isNativeTrackpadModeVisible();
    sessionMenuControllerToggleMagnifyView(*sessionMenu_, false);
    session_->updateVideoOut();
  });
}

// ============================================================ rotation

void SessionMenuManager::hideMenuUIForRotation() {
  if (!sessionMenu_ || !session_) return;
  RXPSessionMenuController& m = *sessionMenu_;
  ui::Animator::performWithoutAnimation([&] {
    for (ui::View* v : {m.menuView.get(), m.tabView.get(), m.flipView.get(), m.gesturesGuideView.get()}) v->setAlpha(0);
    if (iphoneMenuButton_) iphoneMenuButton_->setAlpha(0);
  });
  session_->updateVideoOut();
}

void SessionMenuManager::resetMenuUIPostRotation() {
  if (!sessionMenu_ || !session_) return;
  RXPSessionMenuController& m = *sessionMenu_;
  if (isMenuVisible_ && !isFlipMenuVisible_) showMenu(false);
  else hideMenu(false);
  if (isFlipMenuVisible_) showFlipMenu();
  else hideFlipMenu();
  if (RXPSessionInputView* input = m.sessionInput()) m.gesturesGuideView->setCenter(input->center());
  ui::Animator::animate(1.0, [&] {
    for (ui::View* v : {m.menuView.get(), m.tabView.get(), m.flipView.get(), m.gesturesGuideView.get()}) v->setAlpha(1);
    if (iphoneMenuButton_) iphoneMenuButton_->setAlpha(0.7);
  });
  ui::Size s = screenSize();
  ui::Animator::performWithoutAnimation([&] {
    if (stateHUD_) stateHUD_->setFrame({s.width / 2 - 30, s.height / 2 - 15, 60, 30});
    if (iphoneMenuButton_) iphoneMenuButton_->setFrame({s.width / 2 - 23, s.height - 36, 46, 26});
  });
  session_->updateVideoOut();
}

// ============================================================ phone button

void SessionMenuManager::fadeOutiPhoneMenuButton() {
  if (!iphoneMenuButton_) return;
  ui::Animator::animate(1.0, [&] { iphoneMenuButton_->setAlpha(0); });
}

void SessionMenuManager::fadeIniPhoneMenuButton() {
  if (!iphoneMenuButton_ || isMenuVisible_) return;
  ui::Animator::animate(1.0, [&] { iphoneMenuButton_->setAlpha(0.7); });
}

// ============================================================ network bars

void SessionMenuManager::updateNetworkBarsWith(int bars) {
  if (!platform::MainLoop::main().isLoopThread()) {
    if (postedBars_.exchange(bars) == bars) return;
    std::weak_ptr<int> alive = life_;
    platform::MainLoop::main().post([this, alive, bars] {
      // A measure that changes no bars on screen (the indicator off, the
      // same bars) is no reason for the window to draw.
      if (alive.expired() || !showNetworkBars(bars)) platform::MainLoop_notWork();
    });
    return;
  }
  showNetworkBars(bars);
}

bool SessionMenuManager::showNetworkBars(int bars) {
  uint8_t n = uint8_t(bars);
  if (isPad() && settings_->networkStatusIndicatorEnabled()) {
    if (n == lastStrength_) return false;
    char name[40];
    std::snprintf(name, sizeof name, "ZoxSdk_NetworkBars%1u.png", unsigned(n));
    if (auto img = ZoxSdkScreenImageNamed(name)) {
      lastStrength_ = n;
      if (sessionMenu_) {
        sessionMenu_->tabButton->setImage(img, ui::kStateNormal);
        return true;
      }
    }
    return false;
  }
  lastStrength_ = 255;
  return false;
}

// ============================================================ overlay and scroll mode

void SessionMenuManager::createStateHUD() {
  if (!session_) return;
  ui::Size s = screenSize();
  stateHUD_ = std::make_shared<SessionStateHUD>(ui::Rect{s.width / 2 - 30, s.height / 2 - 15, 60, 30});
  if (isPad()) stateHUD_->textLabel->setFont(ui::Font::boldSystem(18));
  stateHUD_->setHidden(true);
  session_->view().addSubview(stateHUD_);
}

void SessionMenuManager::removeStateHUD() {
  if (stateHUD_) stateHUD_->setHidden(true);
}

void SessionMenuManager::sessionMenuControllerToggleScrollDelegate(RXPSessionMenuController& c, bool toggleMenu) {
  if (isPad() || !session_) return;
  const char* image;
  const char* text;
  if (session_->multiTouchModeEnabled) {
    session_->setGestureCaptureViewHidden(!session_->gestureCaptureViewHidden());
    bool shown = !session_->gestureCaptureViewHidden();
    image = shown ? "ZoxSdk_051_Scrolling_104x50" : "ZoxSdk_051_Panning_104x50";
    text = shown ? "SessionStateScrollingOn" : "SessionStateScrollingOff";
  } else if (isWheelScrollMode == 1) {
    isWheelScrollMode = 0;
    if (!gKeywordMobile)
      if (ui::ScrollView* s = session_->sessionScrollView()) s->setScrollEnabled(true);
    image = "ZoxSdk_051_Panning_104x50";
    // The text says what the toggle did: one-finger scrolling is now off.
    text = "SessionStateScrollingOff";
  } else {
    isWheelScrollMode = 1;
    if (ui::ScrollView* s = session_->sessionScrollView()) s->setScrollEnabled(false);
    image = "ZoxSdk_051_Scrolling_104x50";
    text = "SessionStateScrollingOn";
  }
  c.stateButton->setImage(ZoxSdkScreenImageNamed(image));
  if (stateHUD_) {
    stateHUD_->textLabel->setText(localized(text));
    stateHUD_->setHidden(false);
  }
  if (hudTimer_) platform::MainLoop::main().cancelTimer(hudTimer_);
  std::weak_ptr<int> alive = life_;
  hudTimer_ = platform::MainLoop::main().addTimer(kHUDMs, [this, alive] {
    if (alive.expired()) return;
    hudTimer_ = 0;
    removeStateHUD();
  });
  if (toggleMenu) sessionMenuControllerShowMenuAction(c);
}

// ============================================================ menu actions

void SessionMenuManager::showKeyboardForSessionMenuController(RXPSessionMenuController& c) {
  c.keyboardButton->setSelected(!c.keyboardButton->selected());
  if (session_)
    if (SessionKeyboardManager* k = session_->keyboardManager()) k->toggleKeyboard();
}

void SessionMenuManager::presentExitOptionsForSesionMenuController() {
  if (!session_) return;
  if (settings_->confirmExit()) {
    session_->showExitSessionAlertController();
  } else {
    SDK_LOG(6, "Call closeSession.");
    session_->closeSession();
  }
}

void SessionMenuManager::sessionMenuControllerShowMenuAction(RXPSessionMenuController&) { toggleMenu(true); }

void SessionMenuManager::toggleNavViewDelegateForSessionMenuController(RXPSessionMenuController&) {
  if (isFlipMenuVisible_) {
    showMenu(true);
    hideFlipMenu();
  } else {
    hideMenu(true);
    showFlipMenu();
  }
}

void SessionMenuManager::zoomOutWhenMultiTouch() {
  if (!session_ || !session_->multitouchOn || !session_->multiTouchModeEnabled) return;
  if (ui::ScrollView* s = session_->sessionScrollView()) s->setZoomScale(s->minimumZoomScale(), true);
}

void SessionMenuManager::toggleMouseViewDelegateForSessionMenuController(RXPSessionMenuController& c) {
  c.mouseButton->setSelected(!c.mouseButton->selected());
  if (c.pointerButton->selected()) {
    c.pointerButton->setSelected(false);
    if (c.magnifyButton->selected()) c.magnifyButton->setSelected(false);
    hideMenu(true);
    hideTouchView();
    zoomOutWhenMultiTouch();
  }
  MouseView* mouse = session_ ? session_->mouse() : nullptr;
  const bool visible = mouse && (isPad() ? mouse->isMouseVisible() : !mouse->hidden());
  hideMenu(true);
  if (!mouse) return;
  if (visible)
    mouse->hideMouse();
  else
    mouse->showMouse();
}

void SessionMenuManager::toggleTouchViewDelegateForSessionMenuController(RXPSessionMenuController& c) {
  c.pointerButton->setSelected(!c.pointerButton->selected());
  if (c.mouseButton->selected()) {
    c.mouseButton->setSelected(false);
    hideMenu(true);
  }
  // The pointer mode takes the place of the on-screen mouse.
  if (!isTouchViewVisible_ && session_)
    if (MouseView* mouse = session_->mouse(); mouse && !mouse->hidden()) mouse->hideMouse();
  if (isTouchViewVisible_) {
    if (c.magnifyButton->selected()) c.magnifyButton->setSelected(false);
    hideMenu(true);
    hideTouchView();
    zoomOutWhenMultiTouch();
  } else {
    hideMenu(true);
    showTouchView();
  }
}

void SessionMenuManager::sessionMenuControllerKeyboardAltF4Action(RXPSessionMenuController&) {
  if (session_)
    if (SessionKeyboardManager* k = session_->keyboardManager()) k->keyboardAltF4Action();
}

void SessionMenuManager::sessionMenuControllerArrowPadDelegate(RXPSessionMenuController& c, int direction) {
  static constexpr int32_t kCodes[] = {123, 124, 126, 125};
  if (direction >= 1 && direction <= 4)
    if (RXPSessionInputView* input = c.sessionInput()) input->sendKey(0, kCodes[direction - 1], 0, 0);
  if (session_)
    if (SessionKeyboardManager* k = session_->keyboardManager()) k->resetText();
}

void SessionMenuManager::showBluetoothForSessionMenuController(RXPSessionMenuController&) {
  if (!sessionMenu_) return;
  if (RXPSessionInputView* input = sessionMenu_->sessionInput()) input->showBluetooth();
}

void SessionMenuManager::sessionMenuControllerToggleMagnifyView(RXPSessionMenuController& c, bool show) {
  if (RXPSessionInputView* input = c.sessionInput()) {
    if (show) input->showMagnificationLoop();
    else input->hideMaginficationLoop();
  }
  hideMenu(true);
}

// ============================================================ mouse clicks

bool SessionMenuManager::interceptMouseClickAt(ui::Point p) {
  if (!isPad() || !sessionMenu_ || !session_) return false;
  session_->dismissExitSessionAlertController();
  RXPSessionMenuController& m = *sessionMenu_;
  ui::Point o = session_->view().frame().origin;
  if (strictlyInside(p, o, m.tabView->frame())) {
    toggleMenu(true);
    return true;
  }
  auto press = [&](ui::Point origin, std::initializer_list<ui::Button*> buttons) {
    for (ui::Button* b : buttons)
      if (strictlyInside(p, origin, b->frame())) {
        b->sendActions(ui::kEventTouchUpInside);
        return true;
      }
    return false;
  };
  if (isMenuVisible_ &&
      press(m.menuView->frame().origin, {m.homeButton.get(), m.bluetoothButton.get(), m.magnifyButton.get(),
                                         m.appSwitcherButton.get(), m.arrowsButton.get(), m.mouseButton.get(),
                                         m.pointerButton.get(), m.keyboardButton.get()}))
    return true;
  if (isFlipMenuVisible_ &&
      press(m.flipView->frame().origin, {m.leftArrowButton.get(), m.rightArrowButton.get(), m.upArrowButton.get(),
                                         m.downArrowButton.get(), m.closeFlipViewButton.get()}))
    return true;
  return false;
}
