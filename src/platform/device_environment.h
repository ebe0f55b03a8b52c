#pragma once
// Facts about the device and the application bundle. The device looks like a
// tablet in landscape unless a test or the launcher says otherwise; host
// names come from the running Linux system; the bundle's version and build
// come from the build.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

namespace ui {
class View;
}

enum class UserInterfaceIdiom { Phone, Pad };

enum class InterfaceOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

inline bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

// The device's own orientation, as its sensors report it (not the interface's).
enum class DeviceOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight, FaceUp, FaceDown };

inline bool isLandscape(DeviceOrientation o) {
  return o == DeviceOrientation::LandscapeLeft || o == DeviceOrientation::LandscapeRight;
}

// Keys of the bundle's information dictionary.
namespace bundle_key {
inline constexpr const char* kIdentifier = "CFBundleIdentifier";
inline constexpr const char* kShortVersion = "CFBundleShortVersionString";
inline constexpr const char* kVersion = "CFBundleVersion";
inline constexpr const char* kName = "CFBundleName";
inline constexpr const char* kDisplayName = "CFBundleDisplayName";
}  // namespace bundle_key

// Posted on the default notification center (sender null) when the device
// or the status bar turns to another orientation.
inline constexpr const char* kDeviceOrientationDidChangeNotification = "DeviceOrientationDidChangeNotification";
inline constexpr const char* kStatusBarOrientationDidChangeNotification = "StatusBarOrientationDidChangeNotification";

// Posted on the default notification center when a second screen (an
// external display) is attached or detached; the sender is null.
inline constexpr const char* kScreenDidConnectNotification = "ScreenDidConnectNotification";
inline constexpr const char* kScreenDidDisconnectNotification = "ScreenDidDisconnectNotification";

// The second screen: the modes it offers (sizes in pixels, in its own
// order), the one it is driven at, and its overscan compensation.
struct ExternalScreen {
  std::vector<ui::Size> availableModes;
  std::optional<ui::Size> currentMode;
  int overscanCompensation = 0;
  ui::View* shown = nullptr;  // what the application shows there, if anything
};

class DeviceEnvironment {
 public:
  static constexpr const char* kDefaultBundleIdentifier = "com.orvane.portivo";

  static DeviceEnvironment& current();
  DeviceEnvironment();

  UserInterfaceIdiom idiom() const;
  // Switching idiom also resets the screen and status bar to that idiom's defaults.
  void setIdiom(UserInterfaceIdiom idiom);
  bool isPad() const { return idiom() == UserInterfaceIdiom::Pad; }

  // The running system's name (uname). The version is the one of the tablet
  // OS we stand in for, since it decides which code paths run.
  std::string systemName() const;
  std::string systemVersion() const;
  void setSystemVersion(const std::string& version);
  // Major, minor and patch of systemVersion(); missing parts are 0.
  int systemVersionComponent(int index) const;
  // The system framework's version number, as code that tells older systems
  // apart by it reads it (1556.0 with system 12.4; tests set older ones).
  double foundationVersionNumber() const;
  void setFoundationVersionNumber(double v);

  // "Tablet" or "Phone", unless a test or the launcher named another model
  // ("iPod touch"); empty restores the idiom's.
  std::string model() const;
  void setModel(const std::string& model);
  // Who made the device: the firmware's vendor (/sys/class/dmi/id/sys_vendor),
  // "Unknown" without one, unless a test or the launcher set it.
  std::string maker() const;
  void setMaker(const std::string& maker);
  // The cellular carrier's name; empty: no carrier (none here unless set).
  std::string carrierName() const;
  void setCarrierName(const std::string& name);
  // Whether the device has a rear camera (yes unless set otherwise).
  bool hasRearCamera() const;
  void setRearCamera(bool present);
  // The hardware identifier (uname machine, e.g. "x86_64").
  std::string hardwareMachine() const;
  // The device's name (the host name) and its owner's login and full name.
  std::string name() const;
  std::string userName() const;
  std::string userFullName() const;

  // Screen bounds in points for the current orientation, and the scale.
  ui::Rect screenBounds() const;
  double screenScale() const;
  void setScreen(ui::Size portraitSize, double scale);

  // The native scale when the screen offers one (by default it does, equal
  // to the scale); nullopt: the screen has none.
  std::optional<double> nativeScale() const;
  void setNativeScale(std::optional<double> scale);
  // The key window's bounds in points; nullopt without a key window. The
  // toolkit's window reports them when it becomes key.
  std::optional<ui::Rect> keyWindowBounds() const;
  void setKeyWindowBounds(std::optional<ui::Rect> bounds);
  DeviceOrientation deviceOrientation() const;
  void setDeviceOrientation(DeviceOrientation o);

  InterfaceOrientation statusBarOrientation() const;
  void setStatusBarOrientation(InterfaceOrientation o);
  bool statusBarHidden() const;
  void setStatusBarHidden(bool hidden);
  // Zero when hidden; otherwise the screen width by statusBarHeight().
  ui::Rect statusBarFrame() const;
  double statusBarHeight() const;

  // The device screen and, while one is attached, the external one.
  int screenCount() const;
  std::optional<ExternalScreen> externalScreen() const;
  // Attaches (or replaces) the external screen with its modes, or detaches
  // it; each posts its notice.
  void connectExternalScreen(std::vector<ui::Size> modes);
  void disconnectExternalScreen();
  // Drives the attached external screen at a mode; false without one or
  // for a mode it does not offer.
  bool setExternalScreenMode(ui::Size mode, int overscanCompensation);
  // What the application shows on the attached external screen (nullptr:
  // nothing); kept until it is replaced or the screen goes.
  void setExternalScreenShown(ui::View* shown);

  // The system idle timer's switch (a flag here: nothing dims the screen).
  bool idleTimerDisabled() const;
  void setIdleTimerDisabled(bool disabled);

  // The device-integrity answer: whether the device is compromised (its
  // system modified). Nothing here modifies the system: NO unless set.
  bool deviceCompromised() const;
  void setDeviceCompromised(bool compromised);

  // What the device can do for a remote application: send text messages,
  // take pictures with a camera, and with a front camera. None of them
  // unless set, or (the cameras) unless the camera stand-in's folder holds
  // something for them: requests that need one are dropped as on such a
  // device.
  bool canSendText() const;
  void setCanSendText(bool can);
  bool cameraAvailable() const;
  void setCameraAvailable(bool available);
  bool frontCameraAvailable() const;
  void setFrontCameraAvailable(bool available);

  // The bundle.
  std::string bundleIdentifier() const;
  void setBundleIdentifier(const std::string& identifier);
  std::string shortVersion() const;
  std::string buildVersion() const;
  std::string bundleName() const;
  // Every key of bundle_key with its value.
  std::map<std::string, std::string> infoDictionary() const;
  // One value of the information dictionary, empty when absent.
  std::string infoValue(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Pad;
  std::string systemVersion_;
  double foundationVersion_ = 1556.0;
  std::string model_;
  std::string maker_, carrierName_;
  bool rearCamera_ = true;
  ui::Size portrait_;
  double scale_ = 2.0;
  std::optional<double> nativeScale_;  // unset: equal to scale_
  bool nativeScaleOffered_ = true;
  std::optional<ui::Rect> keyWindowBounds_;
  DeviceOrientation deviceOrientation_ = DeviceOrientation::LandscapeLeft;
  InterfaceOrientation orientation_ = InterfaceOrientation::LandscapeRight;
  bool statusBarHidden_ = false;
  std::optional<ExternalScreen> external_;
  bool idleTimerDisabled_ = false;
  bool deviceCompromised_ = false;
  bool canSendText_ = false, cameraAvailable_ = false, frontCameraAvailable_ = false;
  std::string bundleIdentifier_ = kDefaultBundleIdentifier;
};

}  // namespace platform
