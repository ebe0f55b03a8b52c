// The session screen's answers to the host's device requests: orientation,
// viewport, display metrics, scroll mode, the client's controls, video
// contexts, pickers, phone calls and text messages, notifications, camera
// and capture. Queries fill the dictionary and never wait on the engine;
// events for the host go through the mobile-device channel's senders.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "base/bytes.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "sdk/callouts.h"
#include "sdk/device_callouts.h"
#include "sdk/device_requests.h"
#include "sdk/input/session_input_state.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/mpvc_senders.h"
#include "sdk/request_dictionary.h"
#include "sdk/screen/session_device_requests.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/screen/session_menu_manager.h"
#include "sdk/screen/video_context.h"
#include "sdk/sdk_log.h"

namespace ui = platform::ui;

namespace {

constexpr uint32_t kOrientationAccepted = 0x50000;
constexpr uint32_t kInvalidScrollMode = 0x50001;
constexpr uint32_t kPickerShown = 0xa0000;
constexpr uint32_t kVdoContextSwitched = 0x130000;
constexpr uint32_t kCaptureRemoved = 0;
constexpr uint32_t kCaptureNotRemoved = 0x140005;
constexpr uint64_t kPresentRetryMs = 250;
constexpr double kViewportAnimationS = 0.1;

// Orientations 1-6 pass; anything else is 0.
int16_t orientationNumber(int o) { return int16_t(o >= 1 && o <= 6 ? o : 0); }

bool isPad() { return platform::DeviceEnvironment::current().isPad(); }

// White space out, then percent-escaped as UTF-8 (all but the unreserved).
std::string cleanPhoneNumber(const std::string& number) {
  std::istringstream in(number);
  std::string joined, part;
  while (in >> part) joined += part;
  std::string out;
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : joined) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// ============================================================ video context

std::vector<VdoContextEntry> VdoContext_parse(const uint8_t* block, size_t length) {
  std::vector<VdoContextEntry> entries;
  if (!block || length < 2) {
    if (length) SDK_LOG(2, "Video context of %zu bytes has no count.", length);
    return entries;
  }
  uint16_t count = uint16_t(base::loadLe16(block) & 0xff);
  size_t held = (length - 2) / 6;
  if (count > held) {
    SDK_LOG(2, "Video context counts %u entries; its %zu bytes hold %zu.", unsigned(count), length, held);
    count = uint16_t(held);
  }
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = block + 2 + 6 * size_t(i);
    entries.push_back({uint8_t(base::loadLe16(e) & 0xff), uint8_t(base::loadLe32(e + 2) & 0xff)});
  }
  return entries;
}

std::vector<VdoContextEntry>& VdoContext_default() {
  static std::vector<VdoContextEntry> d{{1, 1},  {4, 3},   {3, 1},  {2, 1},  {3, 2},  {14, 0}, {15, 0},
                                         {9, 100}, {10, 0}, {11, 0}, {13, 0}, {12, 0}, {15, 0}, {14, 0},
                                         {16, 2},  {17, 0}, {18, 0}, {19, 1}, {20, 0}, {21, 0}, {24, 15}};
  return d;
}

int32_t& VdoContext_lastId() {
  static int32_t id = 0;
  return id;
}

// ============================================================ state

SessionViewController::DeviceRequests::~DeviceRequests() {
  // The image picker's retry stops with the screen.
  if (presentRetry) platform::MainLoop::main().cancelTimer(presentRetry);
  // The channel feeds an overlay no more once its screen goes.
  if (overlay) {
    if (QuavaDiagnostics_overlay() == overlay) QuavaDiagnostics_setOverlay(nullptr);
    overlay->tearDownSystemActivityTimer();
  }
}

SessionViewController::DeviceRequests& SessionViewController::deviceRequests() {
  if (!device_) device_ = std::make_shared<DeviceRequests>();
  return *device_;
}

int SessionViewController::orientationFlags() const { return device_ ? device_->orientationFlags : 0; }
bool SessionViewController::isRotationLocked() const { return device_ && device_->isRotationLocked; }
void SessionViewController::setIsRotationLocked(bool v) { deviceRequests().isRotationLocked = v; }
int SessionViewController::supportedOrientationFlags() const {
  return device_ ? device_->supportedOrientationFlags : 0;
}
int SessionViewController::currentDisplayOrientationLockValue() const {
  return device_ ? device_->currentDisplayOrientationLockValue : 0;
}

// ============================================================ orientation

void SessionViewController::getDisplayOrientation(sdk::RequestDictionary& d) {
  d.set("deviceorientation", orientationNumber(getDeviceOrientation()));
  d.set("applicationorientation", orientationNumber(getApplicationOrientation()));
  d.set("orientationflag", int16_t(orientationFlags()));
}

void SessionViewController::setDisplayOrientation(const sdk::RequestDictionary& d) {
  DeviceRequests& r = deviceRequests();
  int16_t app = d.number<int16_t>("apporientation", 0);
  r.orientationFlags = uint16_t(d.number<int16_t>("orientationflags", 0));
  r.supportedOrientationFlags = 0;
  r.isRotationLocked = false;
  if (app >= 1 && app <= 4) r.currentDisplayOrientationLockValue = app;
}

void SessionViewController::setDisplayOrientationZtbV2(int32_t v) {
  DeviceRequests& r = deviceRequests();
  if (v == 15) {
    r.isRotationLocked = false;
    r.supportedOrientationFlags = 0;
    r.orientationFlags = 2;
  } else {
    r.supportedOrientationFlags = uint16_t(v);
    r.orientationFlags = 1;
  }
  MPVCPostSupportedOrientationsChanged(v, kOrientationAccepted);
}

// ============================================================ viewport

void SessionViewController::getViewportOrigin(sdk::RequestDictionary& d) {
  if (!sessionScrollView_) return;
  ui::Point o = sessionScrollView_->contentOffset();
  d.set("xleft", int32_t(o.x));
  d.set("ytop", int32_t(o.y));
  d.set("viewportflags", int16_t(sessionScrollView_->zoomScale() * 100 != 100 ? 1 : 0));
}

void SessionViewController::setViewportOrigin(const sdk::RequestDictionary& d) {
  if (!sessionScrollView_) return;
  int32_t x = d.number<int32_t>("xleft", 0), y = d.number<int32_t>("ytop", 0);
  uint16_t flags = d.number<uint16_t>("viewportflags", 0);
  sdk::RequestDictionary mode{{"scrollmode", int16_t(0)}};
  getScrollMode(mode);
  if (mode.number<int16_t>("scrollmode", 0) == 2) return;
  std::shared_ptr<ui::ScrollView> scroll = sessionScrollView_;
  ui::Animator::animate(kViewportAnimationS, [&] {
    if (flags == 1) scroll->setZoomScale(1.0, true);
    scroll->setContentOffset({double(x), double(y)}, false);
  });
}

void SessionViewController::getViewport(sdk::RequestDictionary& d) {
  if (!sessionScrollView_) return;
  double z = sessionScrollView_->zoomScale();
  ui::Rect r = getScreenResolutionBasedOnOrientation();
  ui::Point o = sessionScrollView_->contentOffset();
  SessionKeyboardManager* k = keyboardManager_.get();
  double keyboard = k && k->isKeyboardVisible() ? getKeyboardHeight() : 0;
  d.set("xServerViewportLeft", int32_t(o.x));
  d.set("yServerViewportTop", int32_t(o.y));
  d.set("xServerViewportRight", int32_t(o.x + r.size.width));
  d.set("yServerViewportBottom", int32_t(o.y + r.size.height));
  d.set("xClientViewportLeft", int32_t(r.origin.x));
  d.set("yClientViewportTop", int32_t(r.origin.y));
  d.set("xClientViewportRight", int32_t(r.origin.x + r.size.width));
  d.set("yClientViewportBottom", int32_t(r.origin.y + r.size.height - keyboard));
  d.set("fieldFlags", int16_t(7));
  d.set("zoomFactor", int16_t(z * 100));
}

void SessionViewController::setViewport(const sdk::RequestDictionary& d) {
  if (!sessionScrollView_) return;
  uint16_t flags = d.number<uint16_t>("fieldFlags", 0);
  int16_t zoom = d.number<int16_t>("zoomFactor", 0);
  int32_t left = d.number<int32_t>("xServerViewportLeft", 0), top = d.number<int32_t>("yServerViewportTop", 0);
  sdk::RequestDictionary mode{{"scrollmode", int16_t(0)}};
  getScrollMode(mode);
  if (mode.number<int16_t>("scrollmode", 0) == 2) return;
  std::shared_ptr<ui::ScrollView> scroll = sessionScrollView_;
  ui::Animator::animate(kViewportAnimationS, [&] {
    if (flags & 0x1) {
      scroll->setZoomScale(zoom / 100.0, false);
      scroll->setZoomScale(zoom / 100.0, true);
      scroll->setContentOffset({0, 0}, false);
    }
    if (flags & 0x2) scroll->setContentOffset({double(left), double(top)}, false);
  });
}

void SessionViewController::getDisplaySettings(sdk::RequestDictionary& d) {
  int16_t orientation = orientationNumber(getDeviceOrientation());
  if (orientation == 0) orientation = orientationNumber(getApplicationOrientation());
  ui::Rect r = getScreenResolutionBasedOnOrientation();
  int32_t ppi = int32_t(getPixelsPerInch());
  d.set("metricsflags", int16_t(63));
  d.set("orientation", orientation);
  d.set("pixelwidth", int32_t(r.size.width));
  d.set("pixelheight", int32_t(r.size.height));
  d.set("colordepth", int16_t(24));
  // The host reads pixels under these keys, not thousandths of an inch.
  d.set("widthmilliInches", int32_t(r.size.width));
  d.set("heightmilliInches", int32_t(r.size.height));
  d.set("pixelsperInch", ppi);
  d.set("horizontalpixelsperinch", ppi);
  d.set("verticalpixelsperinch", ppi);
}

// ============================================================ scroll mode

void SessionViewController::getScrollMode(sdk::RequestDictionary& d) {
  if (isPad()) {
    if (trackpadOn) gScrollMode = dragModeOn ? 2 : 1;
  } else if (scrollingOn) {
    gScrollMode = 1;
  } else if (dragModeOn) {
    gScrollMode = 2;
  }
  d.set("scrollmode", int16_t(gScrollMode.load()));
  if (!gKeywordMobile) gScrollMode = 0;
}

void SessionViewController::setScrollMode(const sdk::RequestDictionary& d) {
  int16_t mode = d.number<int16_t>("scrollmode", 0);
  gScrollMode = uint16_t(mode);
  RXPSessionMenuController* menu = menuManager_ ? menuManager_->sessionMenu() : nullptr;
  auto toggleWheel = [&] {
    if (menu) menuManager_->sessionMenuControllerToggleScrollDelegate(*menu, false);
  };
  auto clearDragMode = [&] {
    if (!dragModeOn) return;
    if (sessionInputView_) sessionInputView_->setZTBDragMode(false);
    dragModeOn = false;
  };
  uint32_t answer = kOrientationAccepted;
  ui::ScrollView* scroll = sessionScrollView_.get();
  switch (mode) {
    case 1:
      if (scroll) scroll->setScrollEnabled(true);
      if (isPad()) trackpadOn = true;
      else scrollingOn = true;
      if (isWheelScrollMode != 1) toggleWheel();
      clearDragMode();
      break;
    case 2:
      if (scroll)
        ui::Animator::animate(kViewportAnimationS, [&] {
          scroll->setZoomScale(1.0, false);
          scroll->setZoomScale(1.0, true);
          scroll->setContentOffset({0, 0}, false);
        });
      if (scroll) scroll->setScrollEnabled(false);
      if (isPad()) {
        trackpadOn = true;
      } else {
        scrollingOn = false;
        if (isWheelScrollMode) toggleWheel();
      }
      if (sessionInputView_) sessionInputView_->setZTBDragMode(true);
      dragModeOn = true;
      break;
    case 3:
      if (scroll) scroll->setScrollEnabled(true);
      if (isPad()) {
        trackpadOn = false;
        if (menu && sessionInputView_ && sessionInputView_->isNativeTrackpadModeVisible())
          menuManager_->toggleTouchViewDelegateForSessionMenuController(*menu);
      } else {
        scrollingOn = false;
        if (isWheelScrollMode) toggleWheel();
      }
      clearDragMode();
      break;
    default:
      answer = kInvalidScrollMode;
  }
  MPVCPostScrollModeChanged(answer, int16_t(gScrollMode.load()));
}

// ============================================================ controls

void SessionViewController::getPortivoControlsState(sdk::RequestDictionary& d) {
  d.set("controlstate", int16_t(isPortivoMenuDisabled ? 0 : 1));
  d.set("returnvalue", int32_t(kControlsDone));
}

void SessionViewController::hidePortivoControls(sdk::RequestDictionary& d) {
  if (menuManager_) {
    menuManager_->hideMenu(true);
    if (!isPad()) menuManager_->fadeOutiPhoneMenuButton();
  }
  isPortivoMenuDisabled = true;
  d.set("returnvalue", int32_t(kControlsDone));
}

void SessionViewController::showPortivoControls(sdk::RequestDictionary& d) {
  if (menuManager_) {
    if (isPad()) menuManager_->showMenu(true);
    else menuManager_->fadeIniPhoneMenuButton();
  }
  isPortivoMenuDisabled = false;
  d.set("returnvalue", int32_t(kControlsDone));
}

// ============================================================ video context

void SessionViewController::vdoContextSetRequest(int32_t id, int16_t type, std::vector<uint8_t> context) {
  std::vector<VdoContextEntry> entries;
  if (type == 0 || type == 1) {
    std::vector<VdoContextEntry>& defaults = VdoContext_default();
    // The default's zoom follows the screen's zoom.
    if (sessionScrollView_) {
      uint8_t percent = uint8_t(int(sessionScrollView_->zoomScale() * 100) & 0xff);
      for (VdoContextEntry& e : defaults)
        if (e.type == 9 && e.value != percent) e.value = percent;
    }
    entries = defaults;
  }
  if (type == 1) {
    std::vector<VdoContextEntry> given = VdoContext_parse(context.data(), context.size());
    entries.insert(entries.end(), given.begin(), given.end());
  }
  if (!entries.empty()) {
    // The current values, which each entry then changes in turn.
    int16_t device = 0, app = 0, orientationFlag = 0;
    ::getDisplayOrientation(&device, &app, &orientationFlag);
    int32_t v[8] = {};
    int16_t fieldFlags = 0, zoom = 100;
    ::getViewport(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &fieldFlags, &zoom);
    int32_t x = 0, y = 0;
    int16_t originFlags = 0;
    ::getViewportOrigin(&x, &y, &originFlags);
    auto viewport = [&] { ::setViewport(v[0], v[1], v[2], v[3], fieldFlags, zoom); };
    for (const VdoContextEntry& e : entries) {
      int32_t value = e.value;
      switch (e.type) {
        case 1:
          if (sessionInputView_) {
            if (value) fadeInButtonsForRXPSessionInputView(*sessionInputView_);
            else fadeOutButtonsForRXPSessionInputView(*sessionInputView_);
          }
          break;
        case 2:
          app = int16_t(value);
          ::setDisplayOrientation(app, orientationFlag);
          break;
        case 3:
          orientationFlag = int16_t(value);
          ::setDisplayOrientation(app, orientationFlag);
          break;
        case 4: ::setScrollMode(int16_t(value)); break;
        case 9: zoom = int16_t(value), viewport(); break;
        case 10: v[1] = value, viewport(); break;
        case 11: v[0] = value, viewport(); break;
        case 12: v[3] = value, viewport(); break;
        case 13: v[2] = value, viewport(); break;
        case 14: x = value, ::setViewportOrigin(x, y, originFlags); break;
        case 15: y = value, ::setViewportOrigin(x, y, originFlags); break;
        case 16: ::setKeyboardType(value); break;
        case 17: ::setKeyboardFlags(value); break;
        case 18: ::setAutoCapitalizationType(value); break;
        case 19: ::setReturnKeyType(value); break;
        case 20: ::setEditField(value, -4096); break;
        case 21: ::setEditField(-4096, value); break;
        case 24: ::setDisplayOrientationZtbV2(value); break;
        default: break;
      }
    }
  }
  MPVCPostVdoContextSwitched(kVdoContextSwitched, id, VdoContext_lastId());
  VdoContext_lastId() = id;
  // The block goes here, with the request.
}

// ============================================================ pickers

void SessionViewController::showPickerControl(const sdk::RequestDictionary& d) {
  DeviceRequests& r = deviceRequests();
  if (isPickerVisible()) {
    if (isPad()) dismissPopover(nullptr);
    else dismissPickerView();
  }
  MobileDeviceUi* factory = MobileDevice_ui();
  if (!factory) {
    SDK_LOG(2, "No mobile-device interface: picker dropped.");
    return;
  }
  static const std::vector<std::string> kNone;
  const auto* found = d.find("comboItems");
  const auto* items = found ? std::get_if<std::vector<std::string>>(found) : nullptr;
  int32_t controlId = d.number<int32_t>("uniqueid", 0), index = d.number<int32_t>("currentlistindex", 0);
  const std::string* title = d.text("combotitle");
  int32_t left = d.number<int32_t>("left", 0), top = d.number<int32_t>("top", 0);
  ui::Rect rect{double(left), double(top), std::fabs(double(d.number<int32_t>("right", 0)) - left),
                std::fabs(double(d.number<int32_t>("bottom", 0)) - top)};
  if (isPad()) {
    r.comboBoxController = factory->makeComboBox(items ? *items : kNone, controlId, index);
    if (!r.comboBoxController) return;
    r.comboBoxController->delegate = this;
    r.comboBoxController->setTitle(title ? *title : std::string());
    std::weak_ptr<ViewController> weak = weak_from_this();
    r.comboBoxController->navigationItem().setLeftBarButtonItem(
        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done, [this, weak](ui::BarButtonItem&) {
          if (!weak.expired()) comboBoxPopoverDone();
        }));
    auto nav = std::make_shared<ui::NavigationController>(r.comboBoxController);
    r.comboPopoverController = std::make_shared<ui::PopoverController>(nav);
    ui::Size wanted = r.comboBoxController->preferredContentSize();
    if (wanted.width > 0 && wanted.height > 0) r.comboPopoverController->setPopoverContentSize(wanted);
    r.comboPopoverController->presentFromRect(rect, &view(), ui::kArrowAny, false);
    // The bar and the list at the popover's size, not the controller's default.
    if (wanted.width > 0 && wanted.height > 0) nav->layoutContent();
  } else {
    r.pctl = factory->makePicker(items ? *items : kNone, controlId);
    if (!r.pctl) return;
    r.pctl->delegate = this;
    ui::View& picker = r.pctl->view();
    view().addSubview(r.pctl->viewPtr());
    ui::Animator::animate(0, [&] {
      ui::Rect f = picker.frame();
      f.origin.x = (view().frame().size.width - f.size.width) / 2;
      f.origin.y = view().bounds().size.height - f.size.height;
      picker.setFrame(f);
    });
    MPVCPostPickerControlState(kPickerShown, 1, 0, controlId);
  }
}

bool SessionViewController::isPickerVisible() {
  if (!device_) return false;
  if (isPad()) return device_->comboPopoverController && device_->comboPopoverController->isPopoverVisible();
  return device_->pctl != nullptr;
}

void SessionViewController::dismissPopover(sdk::RequestDictionary* d) {
  DeviceRequests& r = deviceRequests();
  if (r.comboPopoverController && r.comboPopoverController->isPopoverVisible()) r.comboPopoverController->dismiss(true);
  if (d) d->set("returnValue", !(r.comboPopoverController && r.comboPopoverController->isPopoverVisible()));
}

void SessionViewController::dismissPickerView() {
  DeviceRequests& r = deviceRequests();
  if (r.pctl && r.pctl->isViewLoaded()) r.pctl->view().removeFromSuperview();
  r.pctl.reset();
}

// ============================================================ phone, text, notification

void SessionViewController::makePhoneCall(const sdk::RequestDictionary& d) {
  MobileDeviceUi* factory = MobileDevice_ui();
  if (!factory) return;
  DeviceRequests& r = deviceRequests();
  keepStatusBarHiddenOnViewDisappear = true;
  keepSessionActiveOnViewDisappear = true;
  const std::string* number = d.text("phonenumber");
  std::string clean = cleanPhoneNumber(number ? *number : std::string());
  int32_t uniqueId = d.number<int32_t>("uniqueid", 0);
  int16_t transactionId = d.number<int16_t>("transactionid", 0);
  if (r.phoneAndTextManager) {
    r.phoneAndTextManager->phoneNumber = clean;
    r.phoneAndTextManager->uniqueId = uniqueId;
    r.phoneAndTextManager->transactionId = transactionId;
  } else {
    r.phoneAndTextManager = factory->makePhoneAndTextManager(clean, uniqueId, transactionId);
  }
  if (!r.phoneAndTextManager) return;
  // The call's confirmation sheet shows in this screen's view.
  r.phoneAndTextManager->delegate = this;
  r.phoneAndTextManager->makePhoneCall();
}

void SessionViewController::sendSMS(const sdk::RequestDictionary& d) {
  MobileDeviceUi* factory = MobileDevice_ui();
  if (!factory || !platform::DeviceEnvironment::current().canSendText()) return;
  DeviceRequests& r = deviceRequests();
  platform::DeviceEnvironment::current().setStatusBarHidden(false);
  keepSessionActiveOnViewDisappear = true;
  const std::string* number = d.text("phonenumber");
  std::string clean = cleanPhoneNumber(number ? *number : std::string());
  int32_t uniqueId = d.number<int32_t>("uniqueid", 0);
  int16_t transactionId = d.number<int16_t>("transactionid", 0);
  if (r.phoneAndTextManager) {
    r.phoneAndTextManager->phoneNumber = clean;
    r.phoneAndTextManager->uniqueId = uniqueId;
    r.phoneAndTextManager->transactionId = transactionId;
  } else {
    r.phoneAndTextManager = factory->makePhoneAndTextManager(clean, uniqueId, transactionId);
  }
  if (!r.phoneAndTextManager) return;
  r.phoneAndTextManager->delegate = this;
  r.textMessageComposer = factory->makeMessageComposer(*r.phoneAndTextManager, d.text("textmessage"), clean);
  if (!r.textMessageComposer) return;
  ViewController* host = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
  host->presentViewController(r.textMessageComposer, true);
}

void SessionViewController::DismissMessageComposePopover() {
  if (device_ && device_->textMessageComposer) device_->textMessageComposer->dismissViewController(false);
}

void SessionViewController::sendUserNotification(const sdk::RequestDictionary& d) {
  MobileDeviceUi* factory = MobileDevice_ui();
  if (!factory || !appDelegate_) return;
  const std::string* text = d.text("notificationtext");
  DeviceRequests& r = deviceRequests();
  r.notificationManager = factory->makeNotificationManager(d.number<int16_t>("notificationflag", 0),
                                                           text ? *text : std::string(),
                                                           d.number<int32_t>("notificationid", 0));
  if (r.notificationManager) r.notificationManager->sendUserNotification();
}

// ============================================================ camera and capture

namespace {

bool cameraUsable(bool front) {
  platform::DeviceEnvironment& e = platform::DeviceEnvironment::current();
  return e.cameraAvailable() && (!front || e.frontCameraAvailable());
}

}  // namespace

// Presents the image picker once the screen has appeared, trying again
// every 0.25 s until then; the retry goes with the screen.
static void presentViewControllerSafe(SessionViewController& s) {
  SessionViewController::DeviceRequests& r = s.deviceRequests();
  r.presentRetry = 0;
  if (!r.imagePickerController) return;
  if (s.sessionViewDidAppear()) {
    ui::ViewController* host = s.navigationController() ? static_cast<ui::ViewController*>(s.navigationController()) : &s;
    host->presentViewController(r.imagePickerController, true);
    return;
  }
  std::weak_ptr<ui::ViewController> weak = s.weak_from_this();
  r.presentRetry = platform::MainLoop::main().addTimer(kPresentRetryMs, [&s, weak] {
    if (!weak.expired()) presentViewControllerSafe(s);
  });
}

static void presentImagePicker(SessionViewController& s, ui::ImagePickerControllerDelegate* delegate,
                               const std::function<void(ui::ImagePickerController&)>& setUp) {
  SessionViewController::DeviceRequests& r = s.deviceRequests();
  s.keepStatusBarHiddenOnViewDisappear = true;
  s.keepSessionActiveOnViewDisappear = true;
  if (SessionMenuManager* m = s.sessionMenuManager())
    if (m->sessionMenu()) m->sessionMenu()->setModalVisible(true);
  r.imagePickerController = std::make_shared<ui::ImagePickerController>();
  r.imagePickerController->sourceType = ui::ImagePickerSourceType::Camera;
  r.imagePickerController->delegate = delegate;
  setUp(*r.imagePickerController);
  if (r.presentRetry) platform::MainLoop::main().cancelTimer(r.presentRetry);
  presentViewControllerSafe(s);
}

void SessionViewController::showDeviceCamera(const sdk::RequestDictionary& d) {
  MobileDeviceUi* factory = MobileDevice_ui();
  if (!factory || !appDelegate_ || !cameraUsable(false)) return;
  const std::string* id = d.text("pictureid");
  DeviceRequests& r = deviceRequests();
  r.cameraViewController = factory->makeCamera(id ? *id : std::string(), d.text("imageformat"));
  if (!r.cameraViewController) return;
  r.cameraViewController->delegate = this;
  presentImagePicker(*this, r.cameraViewController.get(), [](ui::ImagePickerController&) {});
}

void SessionViewController::capturePictureRequest(uint64_t id, int16_t quality, int16_t encoding,
                                                  int16_t cameraSelection, int32_t width, int32_t height,
                                                  int16_t thumbnailType, int16_t thumbnailWidth,
                                                  int16_t thumbnailHeight) {
  MobileDeviceUi* factory = MobileDevice_ui();
  bool front = cameraSelection == 1;
  if (!factory || !appDelegate_ || !cameraUsable(front)) return;
  DeviceRequests& r = deviceRequests();
  r.capturePictureViewController = factory->makeCapturePicture(
      {id, quality, encoding, front, width, height, thumbnailType, thumbnailWidth, thumbnailHeight});
  if (!r.capturePictureViewController) return;
  r.capturePictureViewController->delegate = this;
  presentImagePicker(*this, r.capturePictureViewController.get(), [front](ui::ImagePickerController& p) {
    p.cameraDevice = front ? ui::ImagePickerCameraDevice::Front : ui::ImagePickerCameraDevice::Rear;
  });
}

void SessionViewController::captureVideoRequest(uint64_t id, int16_t quality, int16_t, int16_t cameraSelection,
                                                int32_t, int32_t, int32_t durationLimit) {
  MobileDeviceUi* factory = MobileDevice_ui();
  bool front = cameraSelection == 1;
  if (!factory || !appDelegate_ || !cameraUsable(front)) return;
  ui::VideoQuality q = quality >= 1 && quality <= 25   ? ui::VideoQuality::Low
                       : quality >= 26 && quality <= 50 ? ui::VideoQuality::Medium
                                                        : ui::VideoQuality::High;
  DeviceRequests& r = deviceRequests();
  r.captureVideoViewController = factory->makeCaptureVideo(id, q, front);
  if (!r.captureVideoViewController) return;
  r.captureVideoViewController->delegate = this;
  presentImagePicker(*this, r.captureVideoViewController.get(), [=](ui::ImagePickerController& p) {
    p.moviesOnly = true;
    p.videoQuality = q;
    p.cameraDevice = front ? ui::ImagePickerCameraDevice::Front : ui::ImagePickerCameraDevice::Rear;
    if (durationLimit != 0) p.videoMaximumDurationS = durationLimit;
  });
}

void SessionViewController::captureRemoveRequest(uint64_t id) {
  // Only the files stored for this capture: a name pattern of the id would
  // also take every file whose name begins with the same digits.
  std::vector<std::string> names = MobileDevice_takeCaptureFiles(id);
  std::filesystem::path documents = platform::HostPaths::documents();
  bool removed = false;
  for (const std::string& name : names) {
    std::filesystem::path leaf = std::filesystem::path(name).filename();
    std::error_code ec;
    removed = !leaf.empty() && leaf != "." && leaf != ".." && std::filesystem::remove(documents / leaf, ec) && !ec;
  }
  MPVCPostCaptureMediaRemoved(id, removed ? kCaptureRemoved : kCaptureNotRemoved);
}

void SessionViewController::dismissImagePickerPopover() {
  // The picker's presentation kept the session going through its own
  // disappearance; with the menu's modal flag up that disappearance never
  // took the keep back, and the session's real end later left it running
  // (never reported finished).
  keepSessionActiveOnViewDisappear = false;
  keepStatusBarHiddenOnViewDisappear = false;
  if (menuManager_ && menuManager_->sessionMenu()) menuManager_->sessionMenu()->setModalVisible(false);
  if (device_ && device_->imagePickerController) device_->imagePickerController->dismissViewController(false);
}
