#pragma once
// The Today widget's one screen: the name and icon of the application or
// desktop the application launched last, read from the app group's shared
// defaults, and a button that asks the application to launch it again.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/image.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"

namespace widget {

// The widget's own bundle identifier.
inline constexpr const char* kBundleIdentifier = "com.orvane.portivo.PortivoWidget";
inline constexpr const char* kDevelopmentGroup = "group.com.orvane.PortivoDevelopment";
// What the application is asked through its URL scheme.
inline constexpr const char* kRelaunchUrl = "ridavozizurov://widgetAppLaunchRequest";
inline constexpr const char* kRelaunchScheme = "ridavozizurov";
// What the view shows before anything is stored.
inline constexpr const char* kDefaultName = "Portivo";

// The app-group suite a widget bundle identifier reads.
std::string groupIdForBundleIdentifier(const std::string& bundleIdentifier);

// The "appIcon" text as an image: Base64 (no options) of an image file;
// nullopt when it is not Base64 or not an image.
std::optional<platform::Image> decodeAppIcon(const std::string& base64);

class TodayViewController : public platform::ui::ViewController {
 public:
  TodayViewController();
  ~TodayViewController() override;

  // The outlets.
  platform::ui::Label* AppName() const { return appName_.get(); }
  platform::ui::ImageView* AppIcon() const { return appIcon_.get(); }
  platform::ui::Button* launchButton() const { return button_.get(); }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void userDefaultsDidChange(const platform::Notification& note);
  // 0: new data.
  void widgetPerformUpdateWithCompletionHandler(const std::function<void(int)>& completion);
  void LaunchPortivo();
  // What the last tap did.
  enum class Tap { None, NothingStored, Opened, NotOpened };
  Tap lastTap() const { return lastTap_; }
  void updateAppInfo();
  // The suite of the widget's own bundle identifier.
  static std::string getGroupId();

  // Shows what the suite holds: no name keeps everything as it is; an icon
  // that does not decode keeps the image.
  void showAppInfo(const std::optional<std::string>& name, const std::optional<std::string>& icon);
  // Called after each refresh from the suite (the program prints it).
  std::function<void()> onRefresh;

 private:
  std::shared_ptr<platform::ui::Label> appName_;
  std::shared_ptr<platform::ui::ImageView> appIcon_;
  std::shared_ptr<platform::ui::Button> button_;
  platform::NotificationCenter::Token observer_ = 0;
  Tap lastTap_ = Tap::None;
};

}  // namespace widget
