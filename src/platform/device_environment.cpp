#include "platform/device_environment.h"

#include <cctype>
#include <fstream>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/camera_device.h"
#include "platform/notification_center.h"

#ifndef PORTIVO_VERSION
#error "PORTIVO_VERSION comes from the build"
#endif
#ifndef PORTIVO_BUILD_NUMBER
#error "PORTIVO_BUILD_NUMBER comes from the build"
#endif

namespace platform {

namespace {

// The tablet OS release whose behaviour we offer.
constexpr const char* kSystemVersion = "12.4";
constexpr double kStatusBarHeight = 20;

ui::Size defaultPortrait(UserInterfaceIdiom idiom) {
  return idiom == UserInterfaceIdiom::Pad ? ui::Size{768, 1024} : ui::Size{375, 667};
}

struct Owner {
  std::string login, fullName;
};

Owner owner() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return {};
  Owner o;
  o.login = pw.pw_name ? pw.pw_name : "";
  std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
  o.fullName = gecos.substr(0, gecos.find(','));
  return o;
}

}  // namespace

DeviceEnvironment& DeviceEnvironment::current() {
  static DeviceEnvironment env;
  return env;
}

DeviceEnvironment::DeviceEnvironment() : systemVersion_(kSystemVersion), portrait_(defaultPortrait(idiom_)) {}

UserInterfaceIdiom DeviceEnvironment::idiom() const {
  std::lock_guard l(mu_);
  return idiom_;
}

void DeviceEnvironment::setIdiom(UserInterfaceIdiom idiom) {
  std::lock_guard l(mu_);
  idiom_ = idiom;
  portrait_ = defaultPortrait(idiom);
  scale_ = 2.0;
  orientation_ = idiom == UserInterfaceIdiom::Pad ? InterfaceOrientation::LandscapeRight : InterfaceOrientation::Portrait;
  // Held so that the interface stands upright: device left is interface right.
  deviceOrientation_ = idiom == UserInterfaceIdiom::Pad ? DeviceOrientation::LandscapeLeft : DeviceOrientation::Portrait;
  nativeScale_.reset();
  nativeScaleOffered_ = true;
  statusBarHidden_ = false;
}

std::optional<double> DeviceEnvironment::nativeScale() const {
  std::lock_guard l(mu_);
  if (!nativeScaleOffered_) return std::nullopt;
  return nativeScale_.value_or(scale_);
}

void DeviceEnvironment::setNativeScale(std::optional<double> scale) {
  std::lock_guard l(mu_);
  nativeScaleOffered_ = scale.has_value();
  nativeScale_ = scale;
}

std::optional<ui::Rect> DeviceEnvironment::keyWindowBounds() const {
  std::lock_guard l(mu_);
  return keyWindowBounds_;
}

void DeviceEnvironment::setKeyWindowBounds(std::optional<ui::Rect> bounds) {
  std::lock_guard l(mu_);
  keyWindowBounds_ = bounds;
}

DeviceOrientation DeviceEnvironment::deviceOrientation() const {
  std::lock_guard l(mu_);
  return deviceOrientation_;
}

void DeviceEnvironment::setDeviceOrientation(DeviceOrientation o) {
  {
    std::lock_guard l(mu_);
    if (deviceOrientation_ == o) return;
    deviceOrientation_ = o;
  }
  NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
}

std::string DeviceEnvironment::systemName() const {
  utsname u{};
  return ::uname(&u) == 0 ? u.sysname : "";
}

std::string DeviceEnvironment::systemVersion() const {
  std::lock_guard l(mu_);
  return systemVersion_;
}

void DeviceEnvironment::setSystemVersion(const std::string& version) {
  std::lock_guard l(mu_);
  systemVersion_ = version;
}

double DeviceEnvironment::foundationVersionNumber() const {
  std::lock_guard l(mu_);
  return foundationVersion_;
}

void DeviceEnvironment::setFoundationVersionNumber(double v) {
  std::lock_guard l(mu_);
  foundationVersion_ = v;
}

int DeviceEnvironment::systemVersionComponent(int index) const {
  std::string v = systemVersion();
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    size_t dot = v.find('.', start);
    if (dot == std::string::npos) return 0;
    start = dot + 1;
  }
  long n = 0;
  for (size_t i = start; i < v.size() && v[i] >= '0' && v[i] <= '9' && n < INT_MAX / 10; ++i) n = n * 10 + (v[i] - '0');
  return int(n);
}

std::string DeviceEnvironment::model() const {
  {
    std::lock_guard l(mu_);
    if (!model_.empty()) return model_;
  }
  return idiom() == UserInterfaceIdiom::Pad ? "Tablet" : "Phone";
}

void DeviceEnvironment::setModel(const std::string& model) {
  std::lock_guard l(mu_);
  model_ = model;
}

bool DeviceEnvironment::hasRearCamera() const {
  std::lock_guard l(mu_);
  return rearCamera_;
}

void DeviceEnvironment::setRearCamera(bool present) {
  std::lock_guard l(mu_);
  rearCamera_ = present;
}

std::string DeviceEnvironment::hardwareMachine() const {
  utsname u{};
  return ::uname(&u) == 0 ? u.machine : "";
}

std::string DeviceEnvironment::name() const {
  char buf[256] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return "";
  return buf;
}

std::string DeviceEnvironment::userName() const { return owner().login; }

std::string DeviceEnvironment::userFullName() const { return owner().fullName; }

ui::Rect DeviceEnvironment::screenBounds() const {
  std::lock_guard l(mu_);
  // Bounds follow the interface orientation.
  if (isLandscape(orientation_)) return {0, 0, portrait_.height, portrait_.width};
  return {0, 0, portrait_.width, portrait_.height};
}

double DeviceEnvironment::screenScale() const {
  std::lock_guard l(mu_);
  return scale_;
}

void DeviceEnvironment::setScreen(ui::Size portraitSize, double scale) {
  std::lock_guard l(mu_);
  portrait_ = portraitSize;
  scale_ = scale;
}

InterfaceOrientation DeviceEnvironment::statusBarOrientation() const {
  std::lock_guard l(mu_);
  return orientation_;
}

void DeviceEnvironment::setStatusBarOrientation(InterfaceOrientation o) {
  {
    std::lock_guard l(mu_);
    if (orientation_ == o) return;
    orientation_ = o;
  }
  NotificationCenter::defaultCenter().post(kStatusBarOrientationDidChangeNotification);
}

bool DeviceEnvironment::statusBarHidden() const {
  std::lock_guard l(mu_);
  return statusBarHidden_;
}

void DeviceEnvironment::setStatusBarHidden(bool hidden) {
  std::lock_guard l(mu_);
  statusBarHidden_ = hidden;
}

double DeviceEnvironment::statusBarHeight() const { return kStatusBarHeight; }

ui::Rect DeviceEnvironment::statusBarFrame() const {
  if (statusBarHidden()) return {};
  return {0, 0, screenBounds().size.width, kStatusBarHeight};
}

std::string DeviceEnvironment::bundleIdentifier() const {
  std::lock_guard l(mu_);
  return bundleIdentifier_;
}

void DeviceEnvironment::setBundleIdentifier(const std::string& identifier) {
  std::lock_guard l(mu_);
  bundleIdentifier_ = identifier;
}

std::string DeviceEnvironment::shortVersion() const { return PORTIVO_VERSION; }
std::string DeviceEnvironment::buildVersion() const { return PORTIVO_BUILD_NUMBER; }
std::string DeviceEnvironment::bundleName() const { return "Portivo"; }

std::map<std::string, std::string> DeviceEnvironment::infoDictionary() const {
  return {
      {bundle_key::kIdentifier, bundleIdentifier()}, {bundle_key::kShortVersion, shortVersion()},
      {bundle_key::kVersion, buildVersion()},        {bundle_key::kName, bundleName()},
      {bundle_key::kDisplayName, bundleName()},
  };
}

std::string DeviceEnvironment::infoValue(const std::string& key) const {
  auto info = infoDictionary();
  auto it = info.find(key);
  return it == info.end() ? std::string() : it->second;
}

int DeviceEnvironment::screenCount() const {
  std::lock_guard<std::mutex> lk(mu_);
  return external_ ? 2 : 1;
}

std::optional<ExternalScreen> DeviceEnvironment::externalScreen() const {
  std::lock_guard<std::mutex> lk(mu_);
  return external_;
}

void DeviceEnvironment::connectExternalScreen(std::vector<ui::Size> modes) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    external_ = ExternalScreen{std::move(modes), std::nullopt, 0};
  }
  NotificationCenter::defaultCenter().post(kScreenDidConnectNotification);
}

void DeviceEnvironment::setExternalScreenShown(ui::View* shown) {
  std::lock_guard<std::mutex> lk(mu_);
  if (external_) external_->shown = shown;
}

void DeviceEnvironment::disconnectExternalScreen() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!external_) return;
    external_.reset();
  }
  NotificationCenter::defaultCenter().post(kScreenDidDisconnectNotification);
}

bool DeviceEnvironment::setExternalScreenMode(ui::Size mode, int overscanCompensation) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!external_) return false;
  bool offered = false;
  for (const ui::Size& m : external_->availableModes)
    offered = offered || (m.width == mode.width && m.height == mode.height);
  if (!offered) return false;
  external_->currentMode = mode;
  external_->overscanCompensation = overscanCompensation;
  return true;
}

bool DeviceEnvironment::idleTimerDisabled() const {
  std::lock_guard<std::mutex> lk(mu_);
  return idleTimerDisabled_;
}

void DeviceEnvironment::setIdleTimerDisabled(bool disabled) {
  std::lock_guard<std::mutex> lk(mu_);
  idleTimerDisabled_ = disabled;
}

bool DeviceEnvironment::deviceCompromised() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deviceCompromised_;
}

void DeviceEnvironment::setDeviceCompromised(bool compromised) {
  std::lock_guard<std::mutex> lock(mu_);
  deviceCompromised_ = compromised;
}

std::string DeviceEnvironment::maker() const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!maker_.empty()) return maker_;
  }
  std::ifstream in("/sys/class/dmi/id/sys_vendor");
  std::string vendor;
  std::getline(in, vendor);
  while (!vendor.empty() && std::isspace(static_cast<unsigned char>(vendor.back()))) vendor.pop_back();
  return vendor.empty() ? "Unknown" : vendor;
}

void DeviceEnvironment::setMaker(const std::string& maker) {
  std::lock_guard<std::mutex> lock(mu_);
  maker_ = maker;
}

std::string DeviceEnvironment::carrierName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return carrierName_;
}

void DeviceEnvironment::setCarrierName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  carrierName_ = name;
}

bool DeviceEnvironment::canSendText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return canSendText_;
}

void DeviceEnvironment::setCanSendText(bool v) {
  std::lock_guard<std::mutex> lock(mu_);
  canSendText_ = v;
}

bool DeviceEnvironment::cameraAvailable() const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cameraAvailable_) return true;
  }
  return CameraDevice::available(CameraPosition::Rear);
}

void DeviceEnvironment::setCameraAvailable(bool v) {
  std::lock_guard<std::mutex> lock(mu_);
  cameraAvailable_ = v;
}

bool DeviceEnvironment::frontCameraAvailable() const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (frontCameraAvailable_) return true;
  }
  return CameraDevice::available(CameraPosition::Front);
}

void DeviceEnvironment::setFrontCameraAvailable(bool v) {
  std::lock_guard<std::mutex> lock(mu_);
  frontCameraAvailable_ = v;
}

}  // namespace platform
