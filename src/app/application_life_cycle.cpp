// The life-cycle answers beside the platform's events: the cover shown while
// the application is inactive, the quiet time after an unlock, extension
// points, the continuation of a search result and the notification that a
// session ended. Main thread.
#include <algorithm>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "platform/clock.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/resource_images.h"

unsigned ApplicationDelegate::getDisplayType() {
  const auto& env = platform::DeviceEnvironment::current();
  platform::ui::Rect bounds = env.screenBounds();
  double shorter = std::min(bounds.size.width, bounds.size.height);
  double longer = std::max(bounds.size.width, bounds.size.height);
  if (shorter <= 0) return 0;
  double r = longer / shorter;
  if (env.idiom() == platform::UserInterfaceIdiom::Pad) return r >= 1.32 && r <= 1.34 ? 8 : 9;
  if (r >= 1.778) return 6;
  if (r >= 1.777) return 7;
  if (r < 1.77) return 4;
  return 5;
}

std::string ApplicationDelegate::coverImageName(unsigned displayType, platform::DeviceOrientation orientation) {
  bool landscape = platform::isLandscape(orientation);
  switch (displayType) {
    case 3:
    case 5:
      return "LaunchImage-568h@2x";
    case 6:
      return "LaunchImage-800-667h@2x";
    case 7:
      return landscape ? "LaunchImage-800-Landscape-736h@3x" : "LaunchImage-800-Portrait-736h@3x";
    case 8:
      return landscape ? "splashscreen_portivo_l" : "splashscreen_portivo_p";
    case 9:
      return landscape ? "splashscreen_portivo_l@2x" : "splashscreen_portivo_p@2x";
    default:
      return "LaunchImage@2x";
  }
}

void ApplicationDelegate::coverScreen() {
  if (splashView_) return;
  splashView_ = std::make_shared<platform::ui::ImageView>();
  splashView_->setFrame(window_ ? window_->bounds() : platform::ui::Rect{});
  std::string name = coverImageName(getDisplayType(), platform::DeviceEnvironment::current().deviceOrientation());
  auto image = platform::resourceImage(name + ".png");
  if (!image) APP_LOG(3, "The cover image %s is missing.", name.c_str());
  // The large phone's cover, and the tablet's before system 8, is drawn
  // upright for the device: turned to its orientation first.
  const unsigned type = getDisplayType();
  const auto& env = platform::DeviceEnvironment::current();
  if (image && (type == 7 || ((type == 8 || type == 9) && env.systemVersionComponent(0) < 8))) {
    int turns = 0;
    switch (env.deviceOrientation()) {
      case platform::DeviceOrientation::LandscapeRight: turns = 3; break;
      case platform::DeviceOrientation::LandscapeLeft: turns = 1; break;
      case platform::DeviceOrientation::PortraitUpsideDown: turns = 2; break;
      default: break;
    }
    if (turns) image = std::make_shared<const platform::Image>(image->turned(turns));
  }
  splashView_->setImage(image);
  if (window_) window_->addSubview(splashView_);
}

void ApplicationDelegate::applicationProtectedDataWillBecomeUnavailable() {
  ignoreErrorsBeforeMs_.reset();
}

void ApplicationDelegate::applicationProtectedDataDidBecomeAvailable() {
  ignoreErrorsBeforeMs_ = platform::clock().monotonicMs() + kUnlockQuietMs;
}

void ApplicationDelegate::applicationDidReceiveMemoryWarning() {
  APP_LOG(3, "Function is being completely ignored.");
}

void ApplicationDelegate::applicationSignificantTimeChange() {
  APP_LOG(3, "Function is being completely ignored.");
}

std::function<void(const std::string&)>& ApplicationDelegate::systemEventReporter() {
  static std::function<void(const std::string&)> reporter;
  return reporter;
}

void ApplicationDelegate::followSystemEvents() {
  auto report = [](const char* what) {
    if (auto& r = systemEventReporter()) r(what);
  };
  platform::SystemEventHandlers h;
  h.locked = [this, report] {
    report("locked");
    applicationProtectedDataWillBecomeUnavailable();
  };
  h.unlocked = [this, report] {
    report("unlocked");
    applicationProtectedDataDidBecomeAvailable();
  };
  // These two come at any time (pressure from other programs too): the
  // log has them, the program's lines do not.
  h.memoryWarning = [this] { applicationDidReceiveMemoryWarning(); };
  h.timeChanged = [this] { applicationSignificantTimeChange(); };
  systemEvents_ = std::make_unique<platform::SystemEvents>(std::move(h));
  // One line for whatever the desktop does not tell.
  std::string missing;
  for (const auto& m : systemEvents_->missing()) missing += (missing.empty() ? "" : "; ") + m;
  if (!missing.empty()) APP_LOG(4, "System events not followed: %s", missing.c_str());
}

bool ApplicationDelegate::shouldErrorMessagesBeIgnoredAfterSleep() {
  if (!ignoreErrorsBeforeMs_) return false;
  if (platform::clock().monotonicMs() < *ignoreErrorsBeforeMs_) return true;
  ignoreErrorsBeforeMs_.reset();
  return false;
}

bool ApplicationDelegate::shouldAllowExtensionPointIdentifier(const std::string& identifier) const {
  if (identifier != kKeyboardExtensionPoint) return false;
  return platform::HostPrefs::standard().boolean(kAllowKeyboardExtensionsKey, false);
}

bool ApplicationDelegate::continueUserActivity(const nlohmann::json& activity) {
  platform::MainLoop::main().post([this, activity, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock() || !activity.is_object()) return;
    if (activity.value("activityType", "") != kSearchableItemActionType || !appLaunchDelegate_) return;
    const auto info = activity.value("userInfo", nlohmann::json::object());
    if (!info.is_object()) return;
    std::string name = info.value(kSearchableItemActivityIdentifier, "");
    appLaunchDelegate_->lauchAppWithAppName(name);
  });
  return true;
}

void ApplicationDelegate::sendLocalNotificationForSessionTermination() {
  platform::LocalNotification n;
  n.alertBody = platform::localizedString(kSessionTerminatedKey);
  n.fireDate = platform::clock().wallTime();
  platform::Application::shared().scheduleLocalNotification(std::move(n));
}
