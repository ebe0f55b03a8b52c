#pragma once
// The session SDK's entry object: the one manager that creates the SDK's
// lifecycle object and the one session, carries the version, relays settings
// to the host's store, answers the device-integrity question, switches the
// engine trace, and offers launch-file and rectangle helpers.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class ZoxSdkAppDelegate;
class ZoxSdkSession;

struct ZoxSdkVersion {
  int32_t major, minor, revision, buildNumber;
};

struct ZoxSdkRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ZoxSdkRect&) const = default;
};

// The host's settings store. A getter that answers nullopt has not answered
// (the selector is missing); every method is optional.
class ZoxSdkSettingsProtocol {
 public:
  using Json = nlohmann::json;
  virtual ~ZoxSdkSettingsProtocol() = default;
  virtual std::optional<bool> getSettingsBoolForKey(const std::string&) { return std::nullopt; }
  virtual std::optional<int32_t> getSettingsIntegerForKey(const std::string&) { return std::nullopt; }
  // nullopt: nothing stored under the key, or not answered.
  virtual std::optional<Json> getSettingsObjectForKey(const std::string&) { return std::nullopt; }
  virtual std::optional<double> getSettingsDoubleForKey(const std::string&) { return std::nullopt; }
  virtual void setSettingsBool(bool, const std::string&) {}
  virtual void setSettingsInteger(int32_t, const std::string&) {}
  virtual void setSettingsObject(const Json&, const std::string&) {}
  virtual void setSettingsDouble(double, const std::string&) {}
  virtual void synchronizeSettings() {}
  virtual void registerSettingsDefaults(const Json&) {}
};

class ZoxSdkManagerProtocol {
 public:
  virtual ~ZoxSdkManagerProtocol() = default;
  virtual std::optional<bool> isJailbroken() { return std::nullopt; }
};

class ZoxSdkManager {
 public:
  using Json = nlohmann::json;

  // Created on the first call, which must come from the main thread.
  static ZoxSdkManager& sharedInstance();
  // The manager once sharedInstance has made it, else null; never creates it
  // (engine threads ask this).
  static ZoxSdkManager* createdInstance();
  ~ZoxSdkManager();

  static void forceLoadInLib();
  static bool areMultipleSessionsSupported() { return false; }
  static ZoxSdkVersion getVersion() { return {1, 0, 0, 200}; }
  static std::string getVersionString();

  // The one session, or null after the first call (logged as an error). The
  // caller owns it; the app delegate keeps a weak reference.
  std::shared_ptr<ZoxSdkSession> newSessionWithParentViewController(void* parentViewController);

  ZoxSdkAppDelegate* zoxSdkAppDelegate() const { return appDelegate_.get(); }
  ZoxSdkSettingsProtocol* delegate() const { return delegate_; }
  void setDelegate(ZoxSdkSettingsProtocol* d) { delegate_ = d; }
  ZoxSdkManagerProtocol* managerDelegate() const { return managerDelegate_; }
  void setManagerDelegate(ZoxSdkManagerProtocol* d) { managerDelegate_ = d; }
  bool isLocationServiceEnabled() const { return locationServiceEnabled_; }
  void setIsLocationServiceEnabled(bool v) { locationServiceEnabled_ = v; }
  bool hasSessionBeenCreated() const { return hasSessionBeenCreated_; }

  // The settings relay: forwards to the delegate when it answers; logs keys.
  bool getSettingsBoolForKey(const std::string& key);
  int32_t getSettingsIntegerForKey(const std::string& key);
  std::optional<Json> getSettingsObjectForKey(const std::string& key);
  double getSettingsDoubleForKey(const std::string& key);
  void setSettingsBool(bool value, const std::string& key);
  void setSettingsInteger(int32_t value, const std::string& key);
  void setSettingsObject(const Json& value, const std::string& key);
  void setSettingsDouble(double value, const std::string& key);
  void synchronizeSettings();
  void registerSettingsDefaults(const Json& defaults);
  void notifySettingsHaveChanged();

  bool isJailbroken();

  // Launch-file helpers.
  static std::optional<std::string> getInitialProgramFromRxpFile(const std::string& text);
  static std::optional<std::string> getSessionSharingKeyFromRxpFile(const std::string& text);
  static bool isSeamlessModeSupportedInRxpFile(const std::string& text);

  // Trace switches: the engine trace and the system-log capture.
  static void vaRodivEnable();
  static void vaRodivDisable();

  // Rectangles; orientations 1 portrait, 2 upside down, 3/4 landscape.
  static ZoxSdkRect swapRectXyAndWidthHeight(const ZoxSdkRect& r);
  static ZoxSdkRect flipAbsoluteCoordinates(const ZoxSdkRect& r, int orientation);
  static ZoxSdkRect flipAbsoluteCoordinates(const ZoxSdkRect& r);
  static ZoxSdkRect fixOriginRotation(const ZoxSdkRect& r, int orientation, int32_t parentWidth,
                                      int32_t parentHeight);
  // The view's frame in window coordinates (zero without a view), rotated
  // for the current status-bar orientation.
  static ZoxSdkRect translateToRotatedWindowRect(const ZoxSdkRect* viewFrameInWindow,
                                                 const ZoxSdkRect& containingWindowRect);
  // The status-bar orientation as 1-4.
  static int currentInterfaceOrientation();

 private:
  ZoxSdkManager();
  void initSharedInstance();

  std::mutex mu_;
  bool hasSessionBeenCreated_ = false;
  bool locationServiceEnabled_ = false;
  std::unique_ptr<ZoxSdkAppDelegate> appDelegate_;
  ZoxSdkSettingsProtocol* delegate_ = nullptr;
  ZoxSdkManagerProtocol* managerDelegate_ = nullptr;
};
