#include "sdk/zox_sdk_manager.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "runtime/log/trace_file.h"
#include "runtime/thread.h"
#include "sdk/app_delegate.h"
#include "sdk/engine_bridge.h"
#include "sdk/launch_lines.h"
#include "sdk/log_capture.h"
#include "sdk/screen/app_switcher.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kTraceIni = "ZoxSdk_VaRodiv.ini";
}

namespace {
std::atomic<ZoxSdkManager*> gCreated{nullptr};
}

ZoxSdkManager& ZoxSdkManager::sharedInstance() {
  static ZoxSdkManager* instance = [] {
    auto* m = new ZoxSdkManager();
    m->initSharedInstance();
    gCreated = m;
    return m;
  }();
  return *instance;
}

ZoxSdkManager* ZoxSdkManager::createdInstance() { return gCreated.load(); }

ZoxSdkManager::ZoxSdkManager() = default;

ZoxSdkManager::~ZoxSdkManager() {
  delegate_ = nullptr;
  appDelegate_.reset();
}

void ZoxSdkManager::initSharedInstance() {
  Mac_ThreadsSaveMainThreadID(pthread_self());
  Mac_Threads_Init_PollingThreadMutex();
  hasSessionBeenCreated_ = false;
  appDelegate_ = std::make_unique<ZoxSdkAppDelegate>();
  EngineBridge_install();
  forceLoadInLib();
}

void ZoxSdkManager::forceLoadInLib() {
  // The session menu view and the app-switcher icon each announce themselves,
  // in the log: standard output carries only the program's own report.
  RXPSessionMenuView::forceLoadInLib();
  JXAppSwitchIconImageView::forceLoadInLib();
}

std::string ZoxSdkManager::getVersionString() {
  ZoxSdkVersion v = getVersion();
  char buf[96];
  std::snprintf(buf, sizeof buf, "ZoxSdk Version %d.%d.%d, Build %d", v.major, v.minor, v.revision, v.buildNumber);
  return buf;
}

std::shared_ptr<ZoxSdkSession> ZoxSdkManager::newSessionWithParentViewController(void* parentViewController) {
  std::lock_guard<std::mutex> lk(mu_);
  if (hasSessionBeenCreated_) {
    SDK_LOG(2, "ERROR: Session already created.");
    return nullptr;
  }
  auto session = std::make_shared<ZoxSdkSession>();
  appDelegate_->setSession(session);
  session->setSessionParentViewController(parentViewController);
  hasSessionBeenCreated_ = true;
  return session;
}

// --- Settings relay: keys are logged, values never (they may be secrets).

bool ZoxSdkManager::getSettingsBoolForKey(const std::string& key) {
  SDK_LOG(15, "getSettingsBoolForKey: %s", key.c_str());
  std::optional<bool> v = delegate_ ? delegate_->getSettingsBoolForKey(key) : std::nullopt;
  return v.value_or(false);
}
int32_t ZoxSdkManager::getSettingsIntegerForKey(const std::string& key) {
  SDK_LOG(15, "getSettingsIntegerForKey: %s", key.c_str());
  std::optional<int32_t> v = delegate_ ? delegate_->getSettingsIntegerForKey(key) : std::nullopt;
  return v.value_or(0);
}
std::optional<nlohmann::json> ZoxSdkManager::getSettingsObjectForKey(const std::string& key) {
  SDK_LOG(15, "getSettingsObjectForKey: %s", key.c_str());
  return delegate_ ? delegate_->getSettingsObjectForKey(key) : std::nullopt;
}
double ZoxSdkManager::getSettingsDoubleForKey(const std::string& key) {
  SDK_LOG(15, "getSettingsDoubleForKey: %s", key.c_str());
  std::optional<double> v = delegate_ ? delegate_->getSettingsDoubleForKey(key) : std::nullopt;
  return v.value_or(0.0);
}
void ZoxSdkManager::setSettingsBool(bool value, const std::string& key) {
  SDK_LOG(15, "setSettingsBool: %s", key.c_str());
  if (delegate_) delegate_->setSettingsBool(value, key);
}
void ZoxSdkManager::setSettingsInteger(int32_t value, const std::string& key) {
  SDK_LOG(15, "setSettingsInteger: %s", key.c_str());
  if (delegate_) delegate_->setSettingsInteger(value, key);
}
void ZoxSdkManager::setSettingsObject(const Json& value, const std::string& key) {
  SDK_LOG(15, "setSettingsObject: %s", key.c_str());
  if (delegate_) delegate_->setSettingsObject(value, key);
}
void ZoxSdkManager::setSettingsDouble(double value, const std::string& key) {
  SDK_LOG(15, "setSettingsDouble: %s", key.c_str());
  if (delegate_) delegate_->setSettingsDouble(value, key);
}
void ZoxSdkManager::synchronizeSettings() {
  SDK_LOG(15, "synchronizeSettings");
  if (delegate_) delegate_->synchronizeSettings();
}
void ZoxSdkManager::registerSettingsDefaults(const Json& defaults) {
  SDK_LOG(15, "registerSettingsDefaults: %zu keys", defaults.size());
  if (delegate_) delegate_->registerSettingsDefaults(defaults);
}

void ZoxSdkManager::notifySettingsHaveChanged() { ZoxSdkSettings::sharedInstance().updateFromUserDefaults(); }

bool ZoxSdkManager::isJailbroken() {
  std::optional<bool> v = managerDelegate_ ? managerDelegate_->isJailbroken() : std::nullopt;
  return v.value_or(false);
}

// --- Launch-file helpers

std::optional<std::string> ZoxSdkManager::getInitialProgramFromRxpFile(const std::string& text) {
  return RXPEngineBridge::getInitialProgram(text);
}
std::optional<std::string> ZoxSdkManager::getSessionSharingKeyFromRxpFile(const std::string& text) {
  return RXPEngineBridge::getSessionSharingKey(text);
}
bool ZoxSdkManager::isSeamlessModeSupportedInRxpFile(const std::string& text) {
  bool on = false;
  return getTWIMode(text.c_str(), &on) == 0 && on;
}

// --- Trace switches

void ZoxSdkManager::vaRodivEnable() {
  if (!Ae_Trace_IsEnabled()) {
    SDK_LOG(4, "Enabling AE Trace");
    fs::path resource = platform::LocalizedStrings::main().resourceDirectory() / kTraceIni;
    std::ifstream in(resource, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      std::string s = text.str();
      if (platform::writeFileAtomically(platform::HostPaths::privateFiles() / kTraceIni, s).empty())
        Ae_Trace_Initialize();
    } else {
      SDK_LOG(2, "Couldn't load ZoxSdk_VaRodiv.ini from resources.  %s", resource.c_str());
    }
  }
  ZoxSdkAslLogCapture::start();
}

void ZoxSdkManager::vaRodivDisable() {
  SDK_LOG(4, "Disabling AE Trace");
  gAeTraceEnabled.store(false);
  std::error_code ec;
  fs::remove(platform::HostPaths::privateFiles() / kTraceIni, ec);
  ZoxSdkAslLogCapture::stop();
}

// --- Rectangles

ZoxSdkRect ZoxSdkManager::swapRectXyAndWidthHeight(const ZoxSdkRect& r) { return {r.y, r.x, r.height, r.width}; }

ZoxSdkRect ZoxSdkManager::flipAbsoluteCoordinates(const ZoxSdkRect& r, int orientation) {
  return orientation == 3 || orientation == 4 ? swapRectXyAndWidthHeight(r) : r;
}

ZoxSdkRect ZoxSdkManager::flipAbsoluteCoordinates(const ZoxSdkRect& r) {
  return flipAbsoluteCoordinates(r, currentInterfaceOrientation());
}

ZoxSdkRect ZoxSdkManager::fixOriginRotation(const ZoxSdkRect& r, int orientation, int32_t parentWidth,
                                            int32_t parentHeight) {
  ZoxSdkRect o = r;
  float w = float(parentWidth), h = float(parentHeight);
  if (orientation == 2 || orientation == 4) o.x = w - (r.x + r.width);
  if (orientation == 2 || orientation == 3) o.y = h - (r.y + r.height);
  return o;
}

ZoxSdkRect ZoxSdkManager::translateToRotatedWindowRect(const ZoxSdkRect* viewFrameInWindow,
                                                       const ZoxSdkRect& containingWindowRect) {
  int o = currentInterfaceOrientation();
  ZoxSdkRect frame = flipAbsoluteCoordinates(viewFrameInWindow ? *viewFrameInWindow : ZoxSdkRect{}, o);
  ZoxSdkRect window = flipAbsoluteCoordinates(containingWindowRect, o);
  return fixOriginRotation(frame, o, int32_t(window.width), int32_t(window.height));
}

int ZoxSdkManager::currentInterfaceOrientation() {
  switch (platform::DeviceEnvironment::current().statusBarOrientation()) {
    case platform::InterfaceOrientation::Portrait: return 1;
    case platform::InterfaceOrientation::PortraitUpsideDown: return 2;
    case platform::InterfaceOrientation::LandscapeRight: return 3;
    case platform::InterfaceOrientation::LandscapeLeft: return 4;
  }
  return 1;
}
