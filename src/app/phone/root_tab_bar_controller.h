#pragma once
// The phone's root (RootTabBarController): a tab bar of the favourites
// (RootViewController_iPhone), the store blade (BladeViewController, which
// opens the store's application list) and the settings root, each in a
// navigation controller. It picks the first tab, answers the application's
// store requests ("LaunchWIStoreNotification", "Logout", "LoginToStore",
// "DeleteStore"), finishes an imported service record's walk through its
// SRLaunchPadViewHelper, and opens the review prompt once it is due. The
// arrow under the selected tab exists only on systems before 7. Lives as
// long as the process; main thread only.

#include <memory>
#include <vector>

#include "app/controls/owned_callbacks.h"
#include "app/launchpad/sr_launch_pad_view_helper.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"

class BladeViewController;
class RootViewController_iPhone;
class SettingsViewController;
class Store;

namespace phone {
inline constexpr int kFavoritesTab = 0;
inline constexpr int kStoreTab = 1;
inline constexpr int kSettingsTab = 2;
inline constexpr uint64_t kWebStoreRetryMs = 500;
inline constexpr double kArrowAnimationS = 0.25;
}  // namespace phone

class RootTabBarController : public platform::ui::TabBarController, public SRLaunchPadViewHelperDelegate {
 public:
  RootTabBarController();
  ~RootTabBarController() override;

  // --- state, in the controller's order
  std::shared_ptr<platform::ui::ImageView> tabTip;  // systems before 7 only
  std::shared_ptr<SRLaunchPadViewHelper> srLaunchPadViewHelper;
  std::shared_ptr<BladeViewController> bladeViewController;
  std::shared_ptr<platform::ui::NavigationController> bladeNavController;
  std::shared_ptr<SettingsViewController> settingsViewController;
  std::shared_ptr<platform::ui::NavigationController> settingsNavController;
  // The first tab's screen and its navigation controller.
  std::shared_ptr<RootViewController_iPhone> favoritesViewController;
  std::shared_ptr<platform::ui::NavigationController> favoritesNavController;

  // Systems up to 6.1 draw the arrow under the selected tab.
  static bool drawsTabArrow();

  // The window's root: the screen's size.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override {
    return o == platform::InterfaceOrientation::Portrait;
  }

  void addViewControllers();
  void showAppListOrFavoriteTab();
  void animateArrowIndicatorToIndex(int index);
  // The selected tab's navigation controller becomes the application's nav.
  void makeSelectedTabTheNav();
  // The selected tab's navigation controller (every tab is one).
  platform::ui::NavigationController* selectedNav() const;

  void launchWIStore();
  void logoutAllStores();
  void loginToStore(const platform::Notification& n);
  void loginStore(const std::shared_ptr<Store>& store);
  void deleteStore(const platform::Notification& n);
  void presentRatingsAndReviewPopover();

  void storeNotified(SRLaunchPadViewHelper& helper, const std::shared_ptr<Store>& store, bool isWelcomeView) override;
  void initBladeForStoreDisplay(SRLaunchPadViewHelper& helper) override;
  void loginToStore(SRLaunchPadViewHelper& helper, const std::shared_ptr<Store>& store) override;
  platform::ui::ViewController* activeViewController(SRLaunchPadViewHelper& helper) override;

 private:
  controls::Observers observers_;
  controls::Deferred later_;
  // Observers that read the notification's sender.
  void observe(const char* name, void (RootTabBarController::*action)(const platform::Notification&));
  std::vector<platform::NotificationCenter::Token> senderObservers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
