#pragma once
// The view that covers the screen from a launch request until the session
// screen takes over or the launch fails: icon, name, status line, progress
// and cancel. For a catalogue item it logs on to the item's store when
// needed, fetches the launch file and hands it to the launcher with the
// launch properties; a given launch file is handed over as it is. Then it
// follows the launcher's notifications and removes itself. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"

class JXApplication;
class JXModalAppLaunchViewController;
class MorvathAppResource;
class RequestViewController;
class Store;

class JXModalAppLaunchViewControllerDelegate {
 public:
  virtual ~JXModalAppLaunchViewControllerDelegate() = default;
  virtual void appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController&) {}
};

class JXModalAppLaunchViewController : public platform::ui::ViewController {
 public:
  static constexpr const char* kLayoutTablet = "JXModalAppLaunchViewController";
  static constexpr const char* kLayoutPhone = "JXModalAppLaunchViewController_iPhone";
  static constexpr const char* kLayoutNoIconTablet = "JXModalAppLaunchViewNoAppIcon_iPad";
  static constexpr const char* kLayoutNoIconPhone = "JXModalAppLaunchViewNoAppIcon_iPhone";
  static constexpr uint64_t kProgressTickMs = 2000;
  static constexpr float kProgressTick = 0.01f;
  static constexpr float kStatusStep = 0.2f;
  static constexpr double kShowAnimationS = 0.33;
  static constexpr uint64_t kStartDelayMs = 300;
  static constexpr const char* kResolutionKey = "settings_resolution";

  // For a catalogue item (held weakly) and its recent flag.
  static std::shared_ptr<JXModalAppLaunchViewController> initWithNibName(const std::string& nibName,
                                                                        const std::shared_ptr<JXApplication>& application,
                                                                        bool recent);
  // For a given launch file.
  static std::shared_ptr<JXModalAppLaunchViewController> initWithNibName(const std::string& nibName,
                                                                        bool fromURLHandler,
                                                                        const std::optional<std::string>& rxpFile);
  // The file-only layout of the device kind, from the URL handler.
  static std::shared_ptr<JXModalAppLaunchViewController> initModalAppLaunchViewControllerForRxpFileOnly(
      const std::optional<std::string>& rxpFile);
  ~JXModalAppLaunchViewController() override;

  // --- outlets
  std::shared_ptr<platform::ui::Label> launchStatus, appTitle;
  std::shared_ptr<platform::ui::ImageView> appIcon, appFrameView, containerImageView;
  std::shared_ptr<platform::ui::ProgressView> progressView;
  std::shared_ptr<platform::ui::Button> cancelButton;
  std::shared_ptr<platform::ui::View> containerView;

  float progress = 0;
  std::weak_ptr<JXApplication> launchApplication;
  std::weak_ptr<RequestViewController> requestController;
  bool launchAndAddToRecents = false;
  JXModalAppLaunchViewControllerDelegate* delegate = nullptr;
  bool launchingFromURLHander = false;
  bool isLaunchingFromURLHandler() const { return launchingFromURLHander; }
  std::optional<std::string> rxpFile;
  std::optional<std::string> commandLineParameter;  // local path of the document to open
  bool doxLaunch = false;
  const std::string& nibName() const { return nibName_; }

  // The process-wide values of the "mobile" keyword.
  static bool mobileFlag();
  static int64_t savedResolution();
  static void resetMobileForTesting();

  void showSessionLaunchingViewFromRect(const platform::ui::Rect& rect, platform::ui::View* view);
  void launchAppAndVerifyCompletion();
  void launchRxpFromURLHandler();
  bool loginAndLaunchApplication();
  bool finishLaunchingWithStore(const std::shared_ptr<Store>& store, bool loggedIn);
  // The documents rewrite; none when the document's path holds a line
  // break (it would add keys to the file).
  std::optional<std::string> updateRXPfile(const std::string& rxpFile) const;
  // The same for a given document path.
  static std::optional<std::string> rewriteForDocument(const std::string& rxpFile, const std::string& documentPath);
  void updateLaunchStatusLabel(const platform::Notification& n);
  void increaseProgress();
  void cancelAppLaunch();
  void hideCancelButton();
  // The notification's user-info "viewController" (a RequestViewController)
  // is presented modally.
  void requestCredentailsWithViewController(const platform::Notification& n);
  void removeLaunchingView();
  void addNotificationObservers();
  bool isProgressTimerRunning() const { return timer_ != 0; }
  // The file went to the launcher.
  bool handedOver() const { return handedOver_; }
  // In a superview and not leaving.
  bool isShown();

  void loadView() override;
  void viewDidLoad() override;

  // Replaces Store loadRXPFile: (tests of the view alone); none restores it.
  using LaunchFileFetch =
      std::function<std::optional<std::string>(Store& store, const std::shared_ptr<MorvathAppResource>& resource)>;
  static void setLaunchFileFetch(LaunchFileFetch fetch);
  // Store loadRXPFile:, or the fetch a test set.
  static std::optional<std::string> fetchLaunchFile(Store& store, const std::shared_ptr<MorvathAppResource>& resource);

 private:
  JXModalAppLaunchViewController() = default;
  void startProgressTimer();
  void stopProgressTimer();
  void removeObservers();
  bool sessionSharingAllowed(bool sharing) const;
  static bool logOn(Store& store);

  std::string nibName_;
  platform::MainLoop::TimerId timer_ = 0;
  std::vector<platform::NotificationCenter::Token> observers_;
  bool removing_ = false;
  bool handedOver_ = false;
};
