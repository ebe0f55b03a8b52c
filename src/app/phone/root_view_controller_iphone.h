#pragma once
// The phone's favourites (RootViewController_iPhone), the first tab of the
// root tab bar: the active store's favourites as rows, a launch from a tap
// (or by name, for the system search and the widget) through a fresh launch
// pad and tile, removal in the table's edit mode (unsubscribing, with the
// managed-app confirmation and the mandatory notice), the empty state and
// its one-time fill, the reconnection of the user's one running session
// after a logon, and the welcome once the last store is gone. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "app/application_delegate.h"
#include "app/controls/owned_callbacks.h"
#include "app/launch/modal_app_launch_view_controller.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "store/catalogue/jx_application.h"

class JXApplicationServices;
class JXLaunchPadViewController;
class LaunchPadTile;
class Store;

namespace phone {
inline constexpr const char* kRootLayout = "RootViewController_iPhone";
inline constexpr const char* kFeaturedKeyword = "Featured";
inline constexpr uint64_t kDeleteDelayMs = 100;
inline constexpr uint64_t kRefillRefreshMs = 300;
inline constexpr double kEmptyFadeS = 0.5;
inline constexpr double kOverlayAlpha = 0.75;
inline constexpr double kAppIconSide = 40;
inline constexpr double kFolderIconSide = 45;
}  // namespace phone

class RootViewController_iPhone : public platform::ui::ViewController,
                                  public platform::ui::TableViewDataSource,
                                  public platform::ui::TableViewDelegate,
                                  public platform::ui::NavigationControllerDelegate,
                                  public JXModalAppLaunchViewControllerDelegate,
                                  public AppLaunchDelegate {
 public:
  explicit RootViewController_iPhone(const std::string& nibName = phone::kRootLayout);
  ~RootViewController_iPhone() override;

  // --- state, in the screen's order
  ApplicationDelegate* appDelegate = nullptr;
  std::shared_ptr<platform::ui::View> overlayView;
  // Made afresh for each launch; the launch's delegate.
  std::shared_ptr<JXLaunchPadViewController> launchPad;
  std::shared_ptr<platform::ui::View> noRecentsView;
  std::shared_ptr<platform::ui::Label> noRecentsLabel;
  std::shared_ptr<platform::ui::TableView> storeTableView;
  std::shared_ptr<JXApplicationServices> applicationServices;
  std::shared_ptr<Store> store;
  JXApplication::List favoritesApplicationList;
  // The reconnection's launch view while it runs.
  std::shared_ptr<JXModalAppLaunchViewController> modalAppLaunchController;
  platform::ui::TabBarController* rootTabBarController = nullptr;  // the owner

  void loadView() override;
  void viewDidLoad() override;
  // With stores but none offering applications, the store list is shown.
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override {
    return o == platform::InterfaceOrientation::Portrait;
  }

  // --- the list
  void updateFavoritesListForCurrentStore();
  void updateStoreApplications();
  void addNoRecentsViewAnimated(bool animated);
  void addAppsForAnEmptyRecentsList();

  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return true; }
  void commitEditingStyle(platform::ui::TableView& t, platform::ui::EditingStyle style,
                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  // --- edit mode
  void addEditButtonToNavBar();
  void addDoneButtonToNavBar();
  void removeButtonFromNavBar();
  void startTableViewEditMode();
  void endTableViewEditMode();

  // --- removal
  void deleteFavorite(platform::ui::IndexPath ip);
  bool checkForMandatoryAppForAppViewController(const JXApplication& app);
  bool confirmMobileAppUnsubscribeAlert(const std::string& appName);
  bool confirmMandatoryAppUnsubscribeAlert(const std::string& appName);

  // --- launches, reconnection, the last store
  void lauchAppWithAppName(const std::string& displayName) override;
  bool startWorkspaceControlSessions();
  void storeCountChanged();
  void presentWelcomeViewController();
  void showAccountsScreen();
  void appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController& c) override;

  // --- the busy overlay
  void startOverlay();
  void endOverlay();

  // The tile of the last launch (kept while its checks run).
  std::shared_ptr<LaunchPadTile> launchTile() const { return launchTile_; }

 private:
  void launchApplication(const std::shared_ptr<JXApplication>& app);
  // What follows the removal's logon: the mandatory notice, or the
  // unsubscription and the row's deletion.
  void finishDeletion(const std::shared_ptr<JXApplication>& subject, bool mandatory);
  void refreshBar();

  std::string nibName_;
  std::shared_ptr<LaunchPadTile> launchTile_;
  controls::Observers observers_;
  controls::Deferred later_;
  // The card logon's answer comes from its own thread.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
