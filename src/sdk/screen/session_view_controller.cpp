#include "sdk/screen/session_view_controller.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "channels/smartcard/orv_bai_communicator.h"
#include "channels/tenvex/tw_draw.h"
#include "channels/tenvex/tw_state.h"
#include "channels/twi/twi.h"
#include "engine/core/host_glue.h"
#include "engine/core/keyboard.h"
#include "engine/core/message_loop.h"
#include "engine/core/ncs.h"
#include "engine/core/session_sharing.h"
#include "engine/core/status.h"
#include "graphics/screen.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/pasteboard.h"
#include "runtime/thread.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/companion_hooks.h"
#include "sdk/engine_bridge.h"
#include "sdk/engine_queries.h"
#include "sdk/engine_queues.h"
#include "sdk/feature_flags.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/magnifier_view.h"
#include "sdk/input/mouse_view_iphone.h"
#include "sdk/input/session_input_state.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/screen/app_switcher.h"
#include "sdk/screen/coach_marks.h"
#include "sdk/screen/ich_object_printer.h"
#include "sdk/screen/screen_images.h"
#include "sdk/screen/session_desktop_input.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/screen/session_menu_manager.h"
#include "sdk/sdk_log.h"
#include "sdk/seamless_callouts.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"
#include "transport/cgp/cgp_socket.h"
#include "wd/wdrxp/wd.h"

namespace ui = platform::ui;

std::atomic<int32_t> gLastInterfaceOrientation{0};
std::atomic<int> isWheelScrollMode{0};

namespace {

constexpr const char* kTable = "ZoxSdk_Localizable";
constexpr uint64_t kStartDelayMs = 100;
// The delay is a 32-bit 0.3 widened.
constexpr double kLeaveDelaySeconds = double(0.3f);

std::string localized(const char* key) { return platform::localizedString(key, kTable); }

uint64_t toMs(double seconds) { return uint64_t(std::llround(seconds * 1000.0)); }

bool customResolutionFlag() { return ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_iPadCustomResolution(); }

bool autoFit(uint32_t r) { return SessionViewController::isAutoFitResolution(r); }

std::mutex& ownedMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::shared_ptr<SessionViewController>>& owned() {
  static std::vector<std::shared_ptr<SessionViewController>> v;
  return v;
}

// The presentation container the screen sits in: full screen, no bar.
class SessionNavigationController : public ui::NavigationController {
 public:
  using ui::NavigationController::NavigationController;
};

}  // namespace

// ============================================================ ownership

void SessionViewController::keep(std::shared_ptr<SessionViewController> screen) {
  std::lock_guard<std::mutex> lk(ownedMu());
  owned().push_back(std::move(screen));
}

void SessionViewController::release(SessionViewController* screen) {
  std::shared_ptr<SessionViewController> held;
  {
    std::lock_guard<std::mutex> lk(ownedMu());
    auto& v = owned();
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == screen; });
    if (it == v.end()) return;
    held = std::move(*it);
    v.erase(it);
  }
  platform::MainLoop::main().post([held] {});
}

// ============================================================ scale and resolution

bool SessionViewController::isAutoFitResolution(uint32_t r) {
  if (customResolutionFlag()) return r == 1 || r == 5 || r == 6 || r == 7;
  return r == 1;
}

double SessionViewController::getScale() {
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  double s = d.nativeScale().value_or(d.screenScale());
  if (customResolutionFlag()) {
    ZoxSdkSettings& settings = ZoxSdkSettings::sharedInstance();
    uint32_t i = settings.resolution();
    if (i >= 5 && i <= 7) {
      if (s > 2) return s / 3 * double(i - 4);
      if (s > 1) return i == 5 ? 1.0 : i == 6 ? 1.5 : 2.0;
      return 1.0;
    }
    if (i == 1 && d.isPad()) {
      ui::Size screen = d.screenBounds().size;
      double longer = std::max(screen.width, screen.height);
      if (longer <= 0) return 1.0;
      return double(std::max(settings.resolution_width(), settings.resolution_height())) / longer;
    }
    return 1.0;
  }
  if (d.isPad() && s > 1) return 1.0;
  return s;
}

ui::Rect SessionViewController::getScreenBoundsBasedOnOrientation() {
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  ui::Rect r = d.keyWindowBounds().value_or(ui::Rect{0, 0, 0, 0});
  ui::Size s = d.screenBounds().size;
  auto swap = [](ui::Rect& x) { std::swap(x.size.width, x.size.height); };
  bool matches = (s.width == r.size.width && s.height == r.size.height) ||
                 (s.width == r.size.height && s.height == r.size.width);
  if (matches) {
    int o = gLastInterfaceOrientation.load();
    bool portrait = o == 1 || o == 2, landscape = o == 3 || o == 4;
    if ((portrait && r.size.width > r.size.height) || (landscape && r.size.width < r.size.height)) swap(r);
  }
  if (d.isPad()) return r;
  int bar = ZoxSdkManager::currentInterfaceOrientation();
  if ((bar == 1 || bar == 2) && platform::isLandscape(d.deviceOrientation())) swap(r);
  return r;
}

ui::Rect SessionViewController::getScreenResolutionBasedOnOrientation() {
  ui::Rect r = getScreenBoundsBasedOnOrientation();
  double scale = getScale();
  r.size.width *= scale;
  r.size.height *= scale;
  return r;
}

double SessionViewController::getPixelsPerInch() const {
  return platform::DeviceEnvironment::current().isPad() ? 132 : 163;
}

int SessionViewController::getallowJailBrokenLaunch(const std::optional<std::string>& text, bool* allow) {
  if (allow) *allow = true;
  if (!text) return 1;
  if (!RXP_isLaunchFile(*text)) return 2;
  // Only a key at the start of a line counts: the text of another value
  // (an initial program's arguments) must not decide the device policy.
  std::optional<std::string> value = RXP_findValue(*text, "AllowJailBrokenDevices");
  if (!value || value->empty()) return 1;
  if (allow) *allow = value->size() == 2 && strncasecmp(value->data(), "On", 2) == 0;
  return 0;
}

// ============================================================ creation

// The application delegate is known from the start, so a screen asked to end
// before its launch began finds it.
SessionViewController::SessionViewController() : appDelegate_(ZoxSdkManager::sharedInstance().zoxSdkAppDelegate()) {}

std::shared_ptr<SessionViewController> SessionViewController::initWithRXPFile(const std::string& rxpFile) {
  auto s = std::make_shared<SessionViewController>();
  s->init(rxpFile);
  return s;
}

void SessionViewController::init(const std::string& rxpFile) {
  appDelegate_ = ZoxSdkManager::sharedInstance().zoxSdkAppDelegate();
  // Made on the main thread, which also starts the engine.
  uiThread_ = std::this_thread::get_id();
  virtualPlatform_ = nullptr;
  gScrollMode = 0;
  settings_ = &ZoxSdkSettings::sharedInstance();
  if (!appDelegate_->isDeviceiPad()) settings_->setSessionSharing(false);
  resetAutoSwitchToSessionViewAtLaunchState();
  platform::NotificationCenter& nc = platform::NotificationCenter::defaultCenter();
  for (const char* name : {"RDPLaunched", ZOXNot_RDPLaunched})
    observers_.push_back(nc.addObserver(name, [](const platform::Notification&) { SDK_LOG(6, "Entry."); }));
  // Posted from the engine queue; the handler hops to the main thread.
  observers_.push_back(nc.addObserver(ZOXNot_RXPEngineBridgeCGPNotification,
                                      [this](const platform::Notification& n) { handleCGPNotification(n); }));
  observers_.push_back(nc.addObserver(platform::kScreenDidConnectNotification,
                                      [this](const platform::Notification&) { extDisplayConnected(); }));
  observers_.push_back(nc.addObserver(platform::kScreenDidDisconnectNotification,
                                      [this](const platform::Notification&) { extDisplayDisconnected(); }));
  // The graphics channel's caret hints reach the screen as the callout.
  TwDrawServices draw = Tw_draw();
  draw.adjustViewportForCaret = AdjustViewportForCaretLocation;
  Tw_setDrawServices(&draw);
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  lastDeviceOrientationWasLandscape_ = platform::isLandscape(d.statusBarOrientation());
  if (!d.isPad() && platform::isLandscape(d.deviceOrientation()))
    lastDeviceOrientationWasLandscape_ = !lastDeviceOrientationWasLandscape_;
  RXPEngineBridge::setSessionController(this);
  isWheelScrollMode = 0;
  Tw2SetInitFlag(0);
  isTWIModeOn = rxpFile.find("TWIMode=On") != std::string::npos;
  // A store that logs on with the card keeps the reader to itself.
  if (IsCurrentStoreUsingSmartCard()) OrvBaiCommunicator::sharedInstance().stopPcscService();
  else if (settings_->useSmartCardInsideSession()) OrvBaiCommunicator::sharedInstance().startPcscService();
  std::weak_ptr<ViewController> weak = weak_from_this();
  startTimer_ = platform::MainLoop::main().addTimer(kStartDelayMs, [this, weak, rxpFile] {
    if (weak.expired()) return;
    startTimer_ = 0;
    startEngine(rxpFile);
  });
}

SessionViewController::~SessionViewController() {
  desktopInput_.reset();
  for (auto t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  if (reachability_) reachability_->stopNotifier();
  if (popupAlert_) {
    popupAlert_->animateSpinner(false);
    popupAlert_->removeFromSuperview();
  }
  if (hudTimer_) platform::MainLoop::main().cancelTimer(hudTimer_);
  stopSetRecentAppTimer();
  if (auto& g = seamless_.leftEdgeSwipe) {
    g->setDelegate(nullptr);
    g->setEnabled(false);
    if (g->view()) g->view()->removeGestureRecognizer(g.get());
  }
  if (appSwitcher_) appSwitcher_->forgetScreen();
  // The listener's last pass ends with the queue, before what it reads goes.
  networkQueue_.reset();
  platform::MainLoop& main = platform::MainLoop::main();
  if (startTimer_) main.cancelTimer(startTimer_);
  for (auto id : delayed_) main.cancelTimer(id);
  exitSheet_.reset();
  if (sessionInputView_) sessionInputView_->setDelegate(nullptr);
  if (sessionScrollView_) sessionScrollView_->setDelegate(nullptr);
  if (dataSaveAlert_) dataSaveAlert_->setDelegate(nullptr);
  invalidateShowSessionTimer();
  invalidateHideTUITimer();
  deleteSessionEndedTimer();
  if (RXPEngineBridge::sessionController() == this) RXPEngineBridge::releaseSessionController();
  if (appDelegate_ && appDelegate_->sessionViewController() == this) appDelegate_->setSessionViewController(nullptr);
}

void SessionViewController::post(const char* name, std::optional<std::string> object) {
  platform::UserInfo info;
  if (object) info[kZoxNotObject] = *object;
  platform::NotificationCenter::defaultCenter().post(name, this, std::move(info));
}

// ============================================================ engine start

void SessionViewController::startEngine(const std::string& rxpFile) {
  WdResetCompressionState();
  int r = rxp_lines_to_c_strings(rxpFile);
  if (r == 2) errorMessage = localized("GatewaySessionExpiredErrorMessageKey");
  if (r == 0 && ZoxSdkManager::sharedInstance().isJailbroken()) {
    bool allow = true;
    if (getallowJailBrokenLaunch(rxpFile, &allow) == 0 && !allow) {
      errorMessage = localized("SecurityAlertJailbreakMessageKey");
      tearDownViewForSessionThatCouldNotLaunch(false, errorMessage);
      return;
    }
  }
  if (!appDelegate_->launchInProgress()) {
    SDK_LOG(6, "The launch was cancelled.");
    return;
  }
  if (r != 0) {
    tearDownViewForSessionThatCouldNotLaunch(false, r == 2 ? std::optional<std::string>(errorMessage) : std::nullopt);
    return;
  }
  uiThread_ = std::this_thread::get_id();
  // The engine hands the handle back: it must be the screen interface itself.
  Engine_setSessionController(static_cast<SessionScreen*>(this));
  engineStartCalled_ = true;
  // The seamless channel's windows, processes and previews come to this screen.
  Seamless_installCallouts();
  makeMultimediaOverlay();
  Mac_StartRXPClient(this);
}

bool SessionViewController::useSmartCardInsideSession() const {
  return settings_ && settings_->useSmartCardInsideSession();
}

bool SessionViewController::isTopViewController() const {
  ui::NavigationController* n = navigationController();
  return n && n->topViewController() == this;
}

// ============================================================ views

void SessionViewController::loadView() {
  ViewController::loadView();
  view().setFrame(getScreenBoundsBasedOnOrientation());
}

void SessionViewController::showSessionWithOptionsWithWidth(int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  if (std::this_thread::get_id() != uiThread_ || appDelegate_->sessionVisible() || sessionScrollView_) return;
  appDelegate_->setEngineLoaded(true);
  setupShowSessionTimer(7.0);
  bool fit = autoFit(settings_->resolution());
  if (fit) {
    ui::Size b = getScreenBoundsBasedOnOrientation().size;
    containerViewWidth_ = float(b.width);
    containerViewHeight_ = float(b.height);
  } else {
    containerViewWidth_ = float(width);
    containerViewHeight_ = float(height);
  }
  ui::Rect frame{0, 0, containerViewWidth_.load(), containerViewHeight_.load()};
  auto scroll = std::make_shared<ui::ScrollView>();
  scroll->setFrame(frame);
  auto input = std::make_shared<RXPSessionInputView>(frame);
  if (fit) input->setContentScaleFactor(getScale());
  scroll->setBounces(true);
  scroll->setMaximumZoomScale(3.0);
  // Around a picture smaller than the screen: black, as the desktop's edge.
  scroll->setBackgroundColor(ui::Color::black());
  scroll->setDelegate(this);
  // The pointer of trackpad mode and the wireless trackpad.
  input->mousePointerView()->setImage(ZoxSdkScreenImageNamed("ZoxSdk_cursor.png"));
  input->setupGestureRecognizers();
  input->setDelegate(this);
  input->bindGestures();
  if (MagnifierView* loop = input->magnificationLoopView()) loop->setScaleSource(&SessionViewController::getScale);
  scroll->addSubview(input);
  scroll->setContentSize(fit ? view().frame().size : frame.size);
  sessionInputView_ = input;
  input->setRxpSessionScrollView(scroll.get());
  sessionScrollView_ = scroll;
  view().addSubview(scroll);
  view().sendSubviewToBack(scroll.get());
  addQUAVAView();
  addMultimediaOverlay();
  std::weak_ptr<ViewController> weak = weak_from_this();
  delayed_.push_back(platform::MainLoop::main().addTimer(kStartDelayMs, [this, weak] {
    if (!weak.expired()) setupSessionControlsAndElements();
  }));
}

void SessionViewController::enableMultiTouchGestureCapture() {
  if (!sessionInputView_) return;
  if (!gestureCaptureView_) {
    gestureCaptureView_ = std::make_shared<GestureView>(getScreenBoundsBasedOnOrientation());
    gestureCaptureView_->setMainView(sessionInputView_.get());
    gestureCaptureView_->setScaleSource(&SessionViewController::getScale);
    // Just above the session, under the menu and the keyboard's bars.
    size_t above = 0;
    const auto& views = view().subviews();
    for (size_t i = 0; i < views.size(); ++i)
      if (views[i].get() == sessionScrollView_.get()) above = i + 1;
    view().insertSubview(gestureCaptureView_, above);
  }
  sessionInputView_->switchToMultiTouchMode();
  gestureCaptureView_->switchToMultiTouchMode();
}

void SessionViewController::setupSessionControlsAndElements() {
  if (!keyboardManager_) {
    keyboardManager_ = std::make_unique<SessionKeyboardManager>(this);
    keyboardManager_->createTextView();
    // A keyboard dock already attached brings the toolbar up.
    keyboardManager_->checkForPhysicalKeyboard();
  }
  setupMouseView();
  bool pad = appDelegate_ && appDelegate_->isDeviceiPad();
  if (pad) setupAppSwitcher();
  if (!popupAlert_) popupAlert_ = PopupAlert::initWithParentView(shared_from_this());
  if (!objectPrinter_) objectPrinter_ = std::make_unique<ICHObjectPrinter>();
  if (!menuManager_) {
    menuManager_ = std::make_unique<SessionMenuManager>(this);
    menuManager_->createSesionMenu();
    menuManager_->createStateHUD();
    menuManager_->assignTouchPadInput(sessionInputView_.get());
    // Above the menu's touch view, under its bars: the pop-up alert.
    if (popupAlert_) view().bringSubviewToFront(popupAlert_.get());
    // The switcher (and its backdrop) just above the menu's touch view.
    RXPSessionMenuController* m = menuManager_->sessionMenu();
    if (pad && appSwitcher_ && m && m->touchView) {
      const auto& views = view().subviews();
      auto at =
          std::find_if(views.begin(), views.end(), [&](auto& v) { return v.get() == m->touchView.get(); });
      if (at != views.end()) {
        size_t i = size_t(at - views.begin()) + 1;
        auto backdrop = appSwitcher_->appSwitcherBackground()->shared_from_this();
        backdrop->removeFromSuperview();
        view().insertSubview(backdrop, i);
        appSwitcher_->removeFromSuperview();
        view().insertSubview(appSwitcher_, i + 1);
      }
    }
    // Windows reported before the menu existed: its button and badge learn
    // their number now (else they stay at none until the next change).
    updateAppSwitchingButtonWithNumberOfApps();
  }
  if (!reachability_) {
    reachability_ = platform::Reachability::forInternetConnection();
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        platform::kZoxSdkNetworkReachabilityChangedNotification,
        [this](const platform::Notification& n) { handleReachabilityNotification(n); }));
    reachability_->startNotifier(nullptr, &platform::MainLoop::main());
  }
  if (sessionInputView_) sessionInputView_->setScrollViewScale(1.0f);
  PAL_setModifierPassThrough(1);
}

void SessionViewController::setupMouseView() {
  if (mouse_ || !sessionInputView_) return;
  if (appDelegate_->isDeviceiPad())
    mouse_ = MouseView::initWithFrame({0, 0, 132, 214});
  else
    mouse_ = MouseView_iPhone::initWithFrame({0, 0, 128, 185});
  mouse_->setHidden(true);
  mouse_->setMainView(sessionInputView_.get());
  view().addSubview(mouse_);
  mouse_->updateMouseConstrain();
}

void SessionViewController::loadSessionSettings() {
  uint32_t r = settings_->resolution();
  bool f = customResolutionFlag();
  ui::ScrollView* scroll = sessionScrollView_.get();
  if (scroll && autoFit(r)) scroll->setScrollEnabled(scroll->zoomScale() != 1.0);
  if (settings_->scrollingOn()) {
    scrollingOn = true;
    if (isWheelScrollMode != 1 && menuManager_ && menuManager_->sessionMenu())
      menuManager_->sessionMenuControllerToggleScrollDelegate(*menuManager_->sessionMenu(), false);
  }
  // A screen attached before the session began is mirrored from here.
  if (settings_->extDisplay() && !isExtDisplayConnected_ && platform::DeviceEnvironment::current().screenCount() > 1)
    extDisplayConnected();
  if (settings_->multitouchOn()) multitouchOn = true;
  bool pad = appDelegate_->isDeviceiPad();
  if (pad) attachLeftEdgeSwipe();
  // The framed session casts a shadow on what is around it.
  bool framedShown = false;
  auto framed = [&] {
    if (!scroll) return;
    framedShown = true;
    scroll->setMinimumZoomScale(1.0);
    scroll->setZoomScale(1.0);
    scroll->setShadowOpacity(1.0);
    scroll->setShadowOffset({2.0, 4.0});
    scroll->setShadowRadius(8.0);
    scroll->setClipsToBounds(false);
  };
  // A phone shows the whole width of the session at first, and lets it be
  // made no smaller.
  auto fitWidth = [&] {
    const double w = containerViewWidth_.load();
    const double m = w > 0 ? view().frame().size.width / w : 0.5;
    scroll->setMinimumZoomScale(m);
    scroll->setZoomScale(m);
  };
  if (scroll) {
    if (f) {
      bool fitted = r == 1 || (r >= 5 && r <= 7);
      if (pad) {
        if (fitted) scroll->setMinimumZoomScale(1.0);
        else framed();
      } else if (!fitted) {
        fitWidth();
      }
    } else {
      if (r > 4) {
        settings_->updateFromUserDefaults();
        r = settings_->resolution();
      }
      if (pad) {
        if (r == 1) scroll->setMinimumZoomScale(1.0);
        else framed();
      } else if (r != 1) {
        fitWidth();
      }
    }
    zoomScale_ = scroll->zoomScale();
  }
  // In a desktop window, sized at will (maybe already before this), the
  // framed session starts as a resize leaves it: whole.
  framedInWindow_ = framedShown && platform::ui::DesktopWindow::current();
  if (framedInWindow_) fitFramedSessionToView();
  if (gKeywordMobile) {
    ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
    m.setSettingsInteger(gPreviousSettingsResolution.load(), "settings_resolution");
    m.synchronizeSettings();
  }
  bringToFrontApplicationWithName(appDelegate_->currentRXPInitialProgram);
}

void SessionViewController::viewWillAppear(bool) {
  gScrollMode = gKeywordMobile ? 2 : 3;
  appDelegate_->setCurrentViewSupportsAllInterfaceOrientations(true);
  fitScrollViewToView();
}

void SessionViewController::viewDidAppear(bool) {
  gLastInterfaceOrientation = ZoxSdkManager::currentInterfaceOrientation();
  std::weak_ptr<ViewController> weak = weak_from_this();
  delayed_.push_back(platform::MainLoop::main().addTimer(kStartDelayMs, [this, weak] {
    if (!weak.expired()) loadSessionSettings();
  }));
  sessionViewDidAppear_ = true;
  if (!desktopInput_) desktopInput_ = std::make_unique<SessionDesktopInput>(*this);
  desktopInput_->shown(true);
  // Without session reliability the listener tells the user about the
  // network; with it the reliability events do.
  if (!gSessionReliabilityActive.load()) startNetworkListenerTask();
  if (sessionInputView_) {
    sessionInputView_->setNeedsLayout();
    // The host redraws the whole session for the view that is now on screen.
    GetEngineMessage_dispatch_queue().async([] { GA_MacAPI_RefreshSessionWindowFromServer(); });
  }
  if (menuManager_) menuManager_->resetMenuUIPostRotation();
  // The Bluetooth mouse's cursor goes over the session now on screen.
  if (ZoxSdkSettings::sharedInstance().allowQ9Mouse()) {
    SdkCompanionHooks& h = Sdk_companions();
    Sdk_call(h.q9ReAddMouseView);
    if (Sdk_q9MouseConnected()) Sdk_call(h.q9ShowCursor);
  }
}

void SessionViewController::fitScrollViewToView() {
  if (sessionScrollView_ && isViewLoaded()) sessionScrollView_->setFrame(view().frame());
}

std::shared_ptr<ui::ViewController> SessionViewController::wrapInNavigationController() {
  if (ui::NavigationController* n = navigationController()) return n->shared_from_this();
  navigation_ = std::make_shared<SessionNavigationController>(shared_from_this());
  navigation_->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
  navigation_->setNavigationBarHidden(true);
  return navigation_;
}

void SessionViewController::setBackgroundImageWithName(const std::string& name) { backgroundImageName = name; }

void SessionViewController::seamlessIsStartingWithExtendedProcessProtocol(bool extended) {
  resetSwitchBetweenSessionAndStoreViewsState();
  enableAutoSwitchToStoreView_ = extended;
}

void SessionViewController::updateUIAndSessionForOrientation(int o) {
  gLastInterfaceOrientation = o;
  if (isAutoFit() && !isExtDisplayConnected_) triggerServerScreenResize(o);
  if (menuManager_) menuManager_->resetMenuUIPostRotation();
}

// The input view's toggleKeyboard asks here: the keyboard manager answers
// (asking the view back would never end).
void SessionViewController::showKeyboardForRXPSessionInputView(RXPSessionInputView&) {
  if (keyboardManager_) keyboardManager_->toggleKeyboard();
}

// ============================================================ the in-session menu

NetworkBarsDisplay* SessionViewController::menuManager() { return menuManager_.get(); }

void SessionViewController::showPortivoControls() {
  if (menuManager_) menuManager_->showMenu(true);
}

void SessionViewController::hidePortivoControls() {
  if (menuManager_) menuManager_->hideMenu(true);
}

void SessionViewController::motionEnded(int motionType) {
  if (motionType == 1 && !isPortivoMenuDisabled && menuManager_) menuManager_->showMenu(true);
}

void SessionViewController::toggleTrackpadView(ui::Control* sender) {
  if (menuManager_ && menuManager_->sessionMenu()) menuManager_->sessionMenu()->toggleTouchView(sender);
}

void SessionViewController::hideMenuForTouchInRXPSessionInputView(RXPSessionInputView&) {
  if (menuManager_) menuManager_->hideMenu(true);
}

void SessionViewController::fadeInButtonsForRXPSessionInputView(RXPSessionInputView&) {
  if (!isPortivoMenuDisabled && menuManager_) menuManager_->fadeIniPhoneMenuButton();
}

void SessionViewController::fadeOutButtonsForRXPSessionInputView(RXPSessionInputView&) {
  if (menuManager_) menuManager_->fadeOutiPhoneMenuButton();
}

void SessionViewController::deselectPointerButton() {
  if (menuManager_ && menuManager_->sessionMenu() && menuManager_->sessionMenu()->pointerButton)
    menuManager_->sessionMenu()->pointerButton->setSelected(false);
}

bool SessionViewController::interceptMouseClick(ui::Point windowPoint) {
  // Only the Bluetooth mouse's clicks on a tablet are offered to the controls.
  if (!appDelegate_->isDeviceiPad() || !Sdk_q9MouseConnected()) return false;
  ui::Point p = isViewLoaded() ? view().superview() ? view().superview()->fromWindow(windowPoint) : windowPoint
                               : windowPoint;
  if (popupAlert_ && popupAlert_->buttonClickedAtPosition(p)) return true;
  if (ExtendedKeysPanel* panel = keyboardManager_ ? keyboardManager_->getExtendedKeysView() : nullptr)
    if (isViewLoaded() && panel->interceptMouseClickAt(view().fromWindow(windowPoint))) return true;
  if (menuManager_ && menuManager_->interceptMouseClickAt(p)) return true;
  KeyboardToolbar* bar = keyboardManager_ ? keyboardManager_->getKeyboardToolbar() : nullptr;
  return bar && bar->interceptMouseClickAt(windowPoint);
}

// ============================================================ progress and showing

void SessionViewController::updateLaunchProgressWithTUIStatusMessage(const std::string& text) {
  if (sessionViewWasShown_) return;
  showLaunchStatus(text, takeLaunchStatus(text.empty()));
}

bool SessionViewController::takeLaunchStatus(bool empty) {
  if (autoSwitchState_ == kStateAutoSwitchToSessionViewAtLaunch_SessionShown) return false;
  if (empty) {
    statusMessageSeen_ = false;
    int idle = kStateAutoSwitchToSessionViewAtLaunch_Idle;
    return ctlBindCommitSeen_ &&
           autoSwitchState_.compare_exchange_strong(idle, kStateAutoSwitchToSessionViewAtLaunch_WaitingForTenvexFrames);
  }
  statusMessageSeen_ = true;
  autoSwitchState_ = kStateAutoSwitchToSessionViewAtLaunch_Idle;
  return false;
}

void SessionViewController::showLaunchStatus(const std::string& text, bool framesShow) {
  if (sessionViewWasShown_) return;
  if (!tuiTimerSetup_ && !appDelegate_->sessionVisible()) {
    setupShowSessionTimer(40.0);
    tuiTimerSetup_ = true;
  }
  invalidateHideTUITimer();
  updateLaunchStatus(text);
  if (framesShow) return;
  setupHideTUITimer(text.empty() ? 7.0 : 14.0);
}

void SessionViewController::updateLaunchStatus(const std::string& text) {
  platform::UserInfo info{{kZoxNotObject, text}};
  platform::NotificationCenter::defaultCenter().post(ZOXNot_JXUpdateLaunchStatus, nullptr, std::move(info));
}

void SessionViewController::setupShowSessionTimer(double seconds) {
  invalidateShowSessionTimer();
  showSessionSeconds_ = seconds;
  std::weak_ptr<ViewController> weak = weak_from_this();
  showSessionTimer_ = platform::MainLoop::main().addTimer(toMs(seconds), [this, weak] {
    if (weak.expired()) return;
    showSessionTimer_ = 0;
    makeSessionVisible("the show timer");
  });
}

void SessionViewController::setupHideTUITimer(double seconds) {
  hideTUISeconds_ = seconds;
  std::weak_ptr<ViewController> weak = weak_from_this();
  hideTUITimer_ = platform::MainLoop::main().addTimer(toMs(seconds), [this, weak] {
    if (weak.expired()) return;
    hideTUITimer_ = 0;
    makeSessionVisible("the status timer");
  });
}

void SessionViewController::invalidateShowSessionTimer() {
  if (showSessionTimer_) platform::MainLoop::main().cancelTimer(showSessionTimer_);
  showSessionTimer_ = 0;
}

void SessionViewController::invalidateHideTUITimer() {
  if (hideTUITimer_) platform::MainLoop::main().cancelTimer(hideTUITimer_);
  hideTUITimer_ = 0;
}

void SessionViewController::makeSessionVisible(const char* by) {
  if (!appDelegate_->sessionVisible() && appDelegate_->engineLoaded()) {
    sessionState_ = 1;
    SDK_LOG(4, "makeSessionVisible: shown by %s.", by);
    platform::NotificationCenter::defaultCenter().post(ZOXNot_ShowSessionView, nullptr,
                                                       {{kZoxNotShownBy, std::string(by)}});
  } else if (!appDelegate_->sessionVisible()) {
    sessionState_ = 3;
    post(ZOXNot_JXAppLauncherConnectionDidFailNotification, localized("ConnectionErrorAlertMessage2Key"));
  }
  // A screen already on view is no failure: a late timer changes nothing.
  autoSwitchState_ = kStateAutoSwitchToSessionViewAtLaunch_SessionShown;
  invalidateShowSessionTimer();
  invalidateHideTUITimer();
}

// ============================================================ launch auto-switch

void SessionViewController::resetAutoSwitchToSessionViewAtLaunchState() {
  statusMessageSeen_ = false;
  ctlBindCommitSeen_ = false;
  ctlBindCommitStoodIn_ = false;
  framesFlushed_ = false;
  autoSwitchState_ = kStateAutoSwitchToSessionViewAtLaunch_Idle;
}

void SessionViewController::receivedCtlBindCommit() {
  ctlBindCommitSeen_ = true;
  int idle = kStateAutoSwitchToSessionViewAtLaunch_Idle;
  if (!statusMessageSeen_)
    autoSwitchState_.compare_exchange_strong(idle, kStateAutoSwitchToSessionViewAtLaunch_WaitingForTenvexFrames);
}

void SessionViewController::standInForCtlBindCommit() {
  if (ctlBindCommitSeen_ || ctlBindCommitStoodIn_.exchange(true)) return;
  receivedCtlBindCommit();
  // The engine may parse the host's first frames before it shows the
  // window, and a host at rest draws nothing more: the frames already on
  // screen show the session, as a frame after this would.
  if (!framesFlushed_) return;
  armAutoSwitchToSessionViewAtLaunch();
  if (!signalAutoSwitchToSessionViewAtLaunch()) return;
  SDK_TRACE("standInForCtlBindCommit: frames came first; schedule the show.");
  std::weak_ptr<ViewController> weak = weak_from_this();
  platform::MainLoop::main().post([this, weak] {
    if (!weak.expired()) requestAutoSwitchToSessionViewAtLaunch();
  });
}

void SessionViewController::armAutoSwitchToSessionViewAtLaunch() {
  int waiting = kStateAutoSwitchToSessionViewAtLaunch_WaitingForTenvexFrames;
  autoSwitchState_.compare_exchange_strong(waiting, kStateAutoSwitchToSessionViewAtLaunch_Armed);
}

bool SessionViewController::signalAutoSwitchToSessionViewAtLaunch() {
  framesFlushed_ = true;
  int armed = kStateAutoSwitchToSessionViewAtLaunch_Armed;
  return autoSwitchState_.compare_exchange_strong(armed, kStateAutoSwitchToSessionViewAtLaunch_ShowSessionHasBeenScheduled);
}

void SessionViewController::requestAutoSwitchToSessionViewAtLaunch() {
  if (autoSwitchState_ == kStateAutoSwitchToSessionViewAtLaunch_ShowSessionHasBeenScheduled &&
      !appDelegate_->sessionVisible() && !sessionViewWasShown_)
    makeSessionVisible(ctlBindCommitStoodIn_ ? "the first frames (no control channel)"
                                             : "the first frames after the control channel's bind commit");
}

// ============================================================ leaving

void SessionViewController::viewWillDisappear(bool) {
  if (presentedViewController()) return;
  appDelegate_->setCurrentViewSupportsAllInterfaceOrientations(false);
  if (keyboardManager_ && keyboardManager_->extendedKeysPopoverVisible()) keyboardManager_->hideExtendedKeysPopover();
}

void SessionViewController::viewDidDisappear(bool) {
  sessionViewDidAppear_ = false;
  if (desktopInput_) desktopInput_->shown(false);
  // A screen the menu presented over the session leaves it as it is.
  if (menuManager_ && menuManager_->isMenuPresentingModal()) return;
  dismissExitSessionAlertController();
  platform::DeviceEnvironment& d = platform::DeviceEnvironment::current();
  if (keepStatusBarHiddenOnViewDisappear) keepStatusBarHiddenOnViewDisappear = false;
  else d.setStatusBarHidden(false);
  RXP_freeLineList();
  bool keep = (!sessionEnded_ && settings_->sessionSharing()) || keepSessionActiveOnViewDisappear;
  if (keep) {
    keepSessionActiveOnViewDisappear = false;
    appDelegate_->setSessionVisible(false);
  } else {
    disconnectSession();
    platform::NotificationCenter::defaultCenter().post(ZOXNot_SessionViewDidDisappear);
  }
  if (appSwitcher_ && !appSwitcher_->hidden()) appSwitcher_->hideAppSwitcher();
}

void SessionViewController::showExitSessionAlertController() {
  bool pad = appDelegate_->isDeviceiPad();
  exitSheet_ = std::make_shared<ui::ActionSheet>(localized("SessionExitAlertTitleKey"), this);
  exitSheetMessage_ = localized(pad ? "SessionExitAlertMessageKeyIpad" : "SessionExitAlertMessageKeyIphone");
  exitSheet_->addButtonWithTitle(localized("SessionExitAlertBackButtonTitleKey_VJ"));
  if (pad) {
    exitSheet_->showFromRect(view().bounds(), &view(), false);
  } else {
    exitSheet_->setCancelButtonIndex(exitSheet_->addButtonWithTitle(localized("SessionExitAlertCancelButtonTitleKey")));
    exitSheet_->showInView(&view());
  }
}

void SessionViewController::dismissExitSessionAlertController() {
  if (exitSheet_ && exitSheet_->isVisible()) exitSheet_->dismissWithClickedButtonIndex(-1, false);
}

void SessionViewController::clickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
  if (&sheet != exitSheet_.get()) return;
  if (index == 0) closeSession();
  // The cancel action only dismisses the sheet.
}

void SessionViewController::clickedButtonAtIndex(ui::AlertView& alert, int index) {
  if (&alert != dataSaveAlert_.get()) return;
  leaveAfterDelay(index == 0);
}

void SessionViewController::leaveAfterDelay(bool saveData) {
  std::weak_ptr<ViewController> weak = weak_from_this();
  delayed_.push_back(platform::MainLoop::main().addTimer(toMs(kLeaveDelaySeconds), [this, weak, saveData] {
    if (weak.expired()) return;
    transitionBackToPreviousView();
    if (saveData) dataSaveAction();
  }));
}

void SessionViewController::closeSession() {
  if (mouse_) mouse_->closeSession();
  if (appSwitcher_) appSwitcher_->hideAppSwitcher();
  if (!keyboardManager_) return;
  std::optional<std::string> text = keyboardManager_->copyTextFromVirtualTextView();
  if (text && text->size() >= 2) {
    dataSaveAlert_ = std::make_shared<ui::AlertView>(
        localized("DataSaveAlertTitleKey"), localized("DataSaveAlertMessageKey"), this, "",
        std::vector<std::string>{localized("DataSaveAlertOKButtonLabelKey"),
                                 localized("DataSaveAlertCancelButtonLabelKey")});
    dataSaveAlert_->show();
    return;
  }
  leaveAfterDelay(false);
}

void SessionViewController::dataSaveAction() {
  if (!keyboardManager_) return;
  std::optional<std::string> text = keyboardManager_->copyTextFromVirtualTextView();
  if (text && text->size() > 1) platform::Pasteboard::general()->setString(*text);
}

void SessionViewController::transitionBackToPreviousView() {
  if (keyboardManager_ && keyboardManager_->extendedKeysPopoverVisible()) keyboardManager_->hideExtendedKeysPopover();
  appDelegate_->setCurrentViewSupportsAllInterfaceOrientations(false);
  platform::DeviceEnvironment::current().setStatusBarHidden(false);
  if (ui::NavigationController* n = navigationController()) n->dismissViewController(true);
  post(ZOXNot_SessionViewControllerSessionViewDidClose);
}

namespace {
// The session ended on a time-out: the host did not negotiate, or then went
// silent.
bool hostWentSilent() {
  const int32_t last = NCS_state().lastPollStatus.load();
  return last == 1058 || last == 1061;
}
}  // namespace

void SessionViewController::sessionEndedTimerDetectedSessionEnded() {
  // A shown session the connection ended, not the host's own end (a logoff)
  // nor ours, says so and why before the screen goes.
  const int32_t last = NCS_state().lastPollStatus.load();
  if (sessionViewWasShown_ && sessionState_ < 2 && last >= CLIENT_ERROR) {
    const bool silent = hostWentSilent();
    char number[64];
    std::snprintf(number, sizeof number, localized("Error Number: %d").c_str(), int(last));
    post(ZOXNot_RXPEngineBridgeNetworkErrorNotification,
         localized(silent ? "SessionHostSilentKey" : "SessionConnectionLostKey") + "\n" + number);
  }
  if (appDelegate_->sessionVisible())
    transitionBackToPreviousView();
  else
    disconnectSession();
}

void SessionViewController::setSessionEndedTimer(TAbstractTimer* t) {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  sessionEndedTimer_ = t;
}

TAbstractTimer* SessionViewController::sessionEndedTimer() const {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  return sessionEndedTimer_;
}

void SessionViewController::deleteSessionEndedTimer() {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  if (sessionEndedTimer_) Mac_destroyTimer(&sessionEndedTimer_);
  sessionEndedTimer_ = nullptr;
}

void SessionViewController::disconnectSession() {
  // A screen that gave up before the engine ended still owns a running
  // engine: that one is shut down all the same.
  if (sessionState_ == 3 && !virtualPlatform_.load()) return;
  // A click held for a double tap that never came goes out before the end.
  if (sessionState_ != 2) {
    ui::TapGestureRecognizer::failWaitingTaps();
    GetSessionUserAction_dispatch_queue().sync([] {});
  }
  sessionState_ = 2;
  gCgpStopReconnecting = true;
  if (isExtDisplayConnected_) extDisplayDisconnected();
  gKeywordMobile = false;
  if (appDelegate_->sessionVisible())
    if (ui::NavigationController* n = navigationController()) n->dismissViewController(true);
  if (virtualPlatform_.load()) {
    deleteSessionEndedTimer();
    EngineBridge_stopEngine(this);
  }
  if (!sessionViewWasShown_) {
    errorMessage = localized("ServerErrorKey");
    // A host that went silent did not disconnect: the time-out is the cause.
    detailedServerError = localized(hostWentSilent() ? "TheServerStoppedAnsweringKey" : "TheServerDisconnectedTheSessionKey");
    tearDownViewForSessionThatCouldNotLaunch(false, errorMessage);
  }
  if (engineStartCalled_) {
    Seamless_removeCallouts();
    // Previews still on their queue are in the books before they are told.
    previewProcessor()->getPreviewProcessQueue().sync([] {});
    for (const std::string& line : describeSeamlessBooks()) SDK_LOG(4, "Seamless books: %s", line.c_str());
  }
  applicationHostProcessIDsDict.clear();
  resetSwitchBetweenSessionAndStoreViewsState();
  resetAutoSwitchToSessionViewAtLaunchState();
  appDelegate_->setSessionVisible(false);
  platform::DeviceEnvironment::current().setIdleTimerDisabled(false);
  appDelegate_->setEngineLoaded(false);
  appRunStateDidChange();
  ResetSeamlessLoggedIn();
  cleanUpOpenGLTexturesinSessionInInputView();
  sessionViewWasShown_ = false;
  if (appDelegate_->sessionViewController())
    post(ZOXNot_SessionViewControllerDidFinishDisconnectNotification, localized("DisconnectCompleteKey"));
  if (!appDelegate_->disconnectUrl.empty()) appDelegate_->disconnectUrl.clear();
  RXPEngineBridge::releaseSessionController();
  sessionState_ = 3;
}

void SessionViewController::logoutSession() {
  GetEngineMessage_dispatch_queue().async([] { TWI_SendLogoff(); });
  if (appDelegate_->engineLoaded() && !appDelegate_->sessionVisible())
    platform::NotificationCenter::defaultCenter().post(ZOXNot_ShowSessionView);
}

void SessionViewController::tearDownViewForSessionThatCouldNotLaunch(bool, const std::optional<std::string>& error) {
  std::string message = error ? errorMessage : localized("UnableToLaunchApplicationMessageKey");
  post(ZOXNot_SessionViewControllerLaunchError, message + "; " + detailedServerError + ".");
  hideSessionViewAction();
}

void SessionViewController::hideSessionViewAction() {
  if (appDelegate_->sessionVisible())
    transitionBackToPreviousView();
  else
    platform::NotificationCenter::defaultCenter().post(ZOXNot_SessionViewControllerDidFailToLaunchNotification);
}

void SessionViewController::cleanUpOpenGLTexturesinSessionInInputView() {
  if (sessionInputView_) sessionInputView_->removeTexture();
}

void SessionViewController::appRunStateDidChange() {
  post(ZOXNot_SessionViewControllerAppRunStateDidChangeNotification);
}
