#include "sdk/bluetooth_mouse/q9_mouse_controller.h"

#include <cmath>

#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/desktop_window.h"
#include "sdk/app_delegate.h"
#include "sdk/bluetooth_mouse/q9_mouse.h"
#include "sdk/companion_hooks.h"
#include "sdk/device_details.h"
#include "sdk/engine_queries.h"
#include "sdk/engine_queues.h"
#include "sdk/feature_flags.h"
#include "sdk/screen/mouse_cursor_view.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_settings.h"

namespace ui = platform::ui;

namespace {

std::shared_ptr<MouseCursorView> newCursorView() {
  auto v = MouseCursorView::initWithFrame({0, 0, 50, 50});
  return v;
}

ui::Window* mainWindow() {
  ui::Window* w = ui::Window::keyWindow();
  return w;
}

SessionViewController* currentScreen() {
  return dynamic_cast<SessionViewController*>(ZoxSdkAppDelegate::sharedInstance().sessionViewController());
}

std::optional<ui::Size> externalModeSize() {
  auto ext = platform::DeviceEnvironment::current().externalScreen();
  if (!ext || !ext->currentMode) return std::nullopt;
  return ext->currentMode;
}

}  // namespace

Q9MouseController& Q9MouseController::sharedQ9MouseController() {
  static Q9MouseController* c = new Q9MouseController();  // lives for the process
  return *c;
}

Q9MouseController::Q9MouseController() {
  mouseView_ = newCursorView();
  useServerSideCursor_ = ZoxSdkSettings::sharedInstance().q9MouseServerSideCursor();
}

void Q9MouseController::install() {
  Q9MouseController& c = sharedQ9MouseController();
  SdkCompanionHooks& h = Sdk_companions();
  h.q9InitMouse = [&c] { c.initQ9Mouse(); };
  h.q9CleanUpMouse = [&c] { c.cleanUpQ9Mouse(); };
  h.q9ReAddMouseView = [&c] { c.reAddQ9MouseView(); };
  h.q9MouseConnected = [&c] { return c.isMouseConnected(); };
  h.q9ShowCursor = [&c] { c.showMouseCursor(); };
  h.q9HideCursor = [&c] { c.hideMouseCursor(); };
  h.q9ShowMouseIndicator = [&c](bool on) { c.showMouseIndicator(on); };
  h.q9SetMouseOrientation = [&c](bool left) {
    if (c.q9Mouse_) c.q9Mouse_->setMouseOrientation(left);
  };
  h.q9SetShowServerSideCursor = [&c](bool on) { c.setShowServerSideCursor(on); };
  h.q9SetSettingsViewVisible = [&c](bool visible) {
    SDK_LOG(6, "Mouse settings %s; mouse %s.", visible ? "shown" : "closed",
            c.isMouseConnected() ? "connected" : "not connected");
    if (c.q9Mouse_) c.q9Mouse_->setIsSettingsViewVisible(visible);
    if (!isQ9MouseSettingsEnabled()) return;
    c.reAddQ9MouseView();
    if (c.isMouseConnected()) c.showMouseCursor();
  };
  SessionInput_setBluetoothCursor(&c);
  Cursor_setMouseController(&c);
  if (!ble::BleCentral_factory()) Q9Mouse_logMissingCentral();
}

bool Q9MouseController::isMouseConnected() const { return q9Mouse_ && q9Mouse_->isConnected(); }

void Q9MouseController::initQ9Mouse() {
  if (q9Mouse_) {
    q9Mouse_->removeCBDelegate();
    q9Mouse_.reset();
  }
  q9Mouse_ = std::make_unique<Q9Mouse>(mouseView_);
  if (ui::Window* w = mainWindow()) w->addSubview(mouseView_);
  q9Mouse_->setMouseEnabled(false);
  SDK_LOG(7, "Init Q9 mouse");
}

void Q9MouseController::reAddQ9MouseView() {
  if (!q9Mouse_) return;
  bool hidden = mouseView_ ? mouseView_->hidden() : true;
  if (mouseView_) mouseView_->removeFromSuperview();
  mouseView_ = newCursorView();
  q9Mouse_->setMouseCursor(mouseView_);
  mouseView_->setHidden(hidden);
  SessionViewController* s = currentScreen();
  ui::View* host = nullptr;
  if (s && s->isExtDisplayConnected() && s->extWindow()) host = s->extWindow();
  else host = mainWindow();
  if (host) host->addSubview(mouseView_);
  mouseView_->setFrame({0, 0, 50, 50});
  if (ui::Window* key = ui::Window::keyWindow()) mouseView_->setCenter(key->bounds().center());
}

bool Q9MouseController::isQ9MouseSettingsEnabled() { return ZoxSdkSettings::sharedInstance().allowQ9Mouse(); }

void Q9MouseController::cleanUpQ9Mouse() {
  if (mouseView_) mouseView_->removeFromSuperview();
  if (q9Mouse_) {
    q9Mouse_->removeCBDelegate();
    q9Mouse_.reset();
  }
}

void Q9MouseController::hideMouseCursor() {
  if (mouseView_) mouseView_->setHidden(true);
}

void Q9MouseController::showMouseCursor() {
  if (mouseView_) mouseView_->setHidden(false);
}

void Q9MouseController::showMouseIndicator(bool enable) {
  if (indicatorDelegate_) indicatorDelegate_->shouldEnableMouseIndicator(enable);
  else ZoxSdkAppDelegate::sharedInstance().shouldEnableMouseIndicator(enable);
}

void Q9MouseController::setMouseCursorImage(std::shared_ptr<const platform::Image> image, float hx, float hy) {
  platform::MainLoop& main = platform::MainLoop::main();
  if (!main.isLoopThread()) {
    main.post([this, image, hx, hy] { setMouseCursorImage(image, hx, hy); });
    return;
  }
  // A window on the desktop shows the host's cursor as its pointer.
  platform::ui::DesktopWindow::setPointerImage(image.get(), hx, hy);
  if (!mouseView_) return;
  mouseView_->setMouseCursorImage(useServerSideCursor_ ? image : nullptr, {double(hx), double(hy)});
}

void Q9MouseController::setMouseCursorImage(const CursorImage& c, float hx, float hy) {
  std::shared_ptr<platform::Image> image;
  if (c.size > 0 && c.argb.size() >= size_t(c.size) * size_t(c.size) * 4) {
    image = std::make_shared<platform::Image>(c.size, c.size);
    for (size_t i = 0; i < size_t(c.size) * size_t(c.size); ++i) {
      const uint8_t* s = &c.argb[i * 4];
      uint8_t* d = &image->rgba[i * 4];
      d[0] = s[1], d[1] = s[2], d[2] = s[3], d[3] = s[0];
    }
  }
  setMouseCursorImage(std::shared_ptr<const platform::Image>(std::move(image)), hx, hy);
}

void Q9MouseController::GetCurrentSessionWidth(int32_t* width, int32_t* height, int32_t* extWidth,
                                               int32_t* extHeight) {
  int32_t w = 1024, h = 768;
  bool ext = IsExtDisplayConnected() != 0;
  if (ZoxSdkFeatureFlags::sharedInstance().ZoxSdkFeatureFlag_iPadCustomResolution()) {
    GetSessionResolutionSize(&h, &w);
  } else {
    bool pad = platform::DeviceEnvironment::current().isPad();
    bool pro = ZoxSdkDevice::isDeviceiPadPro();
    auto screen = [&] {
      ui::Rect b = SessionViewController::getScreenBoundsBasedOnOrientation();
      w = int32_t(std::lround(b.size.width));
      h = int32_t(std::lround(b.size.height));
    };
    switch (GetSessionResolutionMode()) {
      case 0:
        if (!pad) break;
        if (ext) {
          if (pro) w = 1600, h = 1200;
        } else {
          screen();
        }
        break;
      case 1:
        if (ext) {
          if (pro) w = 1366, h = 1024;
        } else {
          screen();
        }
        break;
      case 2: w = 980, h = 620; break;
      case 4: w = 1280, h = 720; break;
      case 8: w = 1280, h = 800; break;
      case 9: w = 1440, h = 900; break;
      case 10: w = 1600, h = 1200; break;
      default: break;
    }
  }
  std::optional<ui::Size> mode = externalModeSize();
  if (width) *width = w;
  if (height) *height = h;
  if (extWidth) *extWidth = mode ? int32_t(mode->width) : 0;
  if (extHeight) *extHeight = mode ? int32_t(mode->height) : 0;
}

Point Q9MouseController::getCursorPos() {
  if (!mouseView_) return {};
  int32_t ws = 0, hs = 0, we = 0, he = 0;
  GetCurrentSessionWidth(&ws, &hs, &we, &he);
  ui::Point c = mouseView_->center();
  if (we != 0 && he != 0) c = {c.x * ws / we, c.y * hs / he};
  return {int16_t(c.y), int16_t(c.x)};
}

void Q9MouseController::updateCursorPos(ui::Point d) {
  if (!mouseView_) return;
  ui::Point p = mouseView_->center();
  SessionViewController* s = currentScreen();
  bool ext = s && s->isExtDisplayConnected();
  ui::Rect area = ext && s->extWindow() ? s->extWindow()->bounds() : platform::DeviceEnvironment::current().screenBounds();
  p.x = std::max(0.0, std::min(p.x, area.size.width - 1)) + d.x;
  p.y = std::max(0.0, std::min(p.y, area.size.height - 1)) + d.y;
  int32_t ws = 0, hs = 0, we = 0, he = 0;
  GetCurrentSessionWidth(&ws, &hs, &we, &he);
  double x = p.x, y = p.y;
  platform::DeviceEnvironment& env = platform::DeviceEnvironment::current();
  RXPSessionInputView* input = Q9Mouse_inputView();
  if (!ext && env.systemVersionComponent(0) < 8) {
    ui::Rect sb = env.screenBounds();
    double sw = sb.size.width, sh = sb.size.height;
    if (env.statusBarOrientation() == platform::InterfaceOrientation::LandscapeLeft) {
      double nx = sh - y;
      y = x, x = nx;
    } else if (env.statusBarOrientation() == platform::InterfaceOrientation::LandscapeRight) {
      double nx = y;
      y = sw - x, x = nx;
    }
  }
  if (ext) {
    if (we != 0 && he != 0) x = double(int64_t(x) * ws / we), y = double(int64_t(y) * hs / he);
  } else if (input && input->rxpSessionScrollView()) {
    double z = input->rxpSessionScrollView()->zoomScale();
    if (z != 0) {
      x /= z, y /= z;
      SDK_LOG(7, "\n zoomscale %f", z);
    }
  }
  if (input) {
    Point at{int16_t(int32_t(y)), int16_t(int32_t(x))};
    input->sendMouseEvent(kMouseActionMove, 0, at.packed(), 0);
  }
  mouseView_->setHidden(false);
  mouseView_->setCenter({std::max(0.0, p.x), std::max(0.0, p.y)});
}
