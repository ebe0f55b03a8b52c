#pragma once
// The store's application list (JXAppStoreViewController): one table of the
// active store's folders and applications, a search bar in the table's
// header with a results table, a favourite button on every application row
// and a tap that launches the application by its kind. The root instance
// shows the whole catalogue and owns the pull-to-refresh header (the
// refresh lives in app_store_refresh.cpp); a folder's tap pushes a further
// instance with that folder's children. Main thread, apart from the
// refresh's catalogue update (a named thread of its own) and the card
// logons (a serial queue); both come back to the main loop for screen work.

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/launch/modal_app_launch_view_controller.h"
#include "app/stores/jx_store_app_launch_table_view_cell.h"
#include "app/stores/refresh_table_header_view.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/search.h"
#include "store/catalogue/jx_application_services.h"

class ApplicationDelegate;
class Store;
namespace platform {
class SerialQueue;
}

namespace stores {
inline constexpr const char* kLayoutPhone = "JXAppStoreViewController";
inline constexpr const char* kLayoutTablet = "JXAppStoreViewController_iPad";
inline constexpr const char* kFeaturedCategory = "Featured";
inline constexpr const char* kWillLaunchApp = "JXAppStoreWillLaunchAppNotification";
inline constexpr const char* kDidChangeConnectionState = "JXAppStoreDidChangedConnectionState";
inline constexpr const char* kStoreLoggedIn = "StoreManagerStoreLoggedIn";
inline constexpr double kRowHeight = 60;
inline constexpr double kAppIconSide = 40;
inline constexpr double kFolderIconSide = 45;
inline constexpr double kFavoriteButtonSide = 55;
inline constexpr double kBottomInset = 80;
inline constexpr double kSearchShownOffsetRoot = -60;
inline constexpr double kSearchHiddenOffset = 44;
inline constexpr double kSearchAnimationS = 0.5;
inline constexpr uint64_t kLaunchDelayMs = 100;
// The refresh.
inline constexpr double kPullThreshold = -75;
inline constexpr double kLoadingInsetTop = 60;
inline constexpr double kLoadingInsetS = 0.2;
inline constexpr double kEndRefreshS = 0.3;
inline constexpr int kRefreshFailedAlertTag = 5001;
inline constexpr int kLogOutAlertTag = 5002;
// The phone root's accounts screen, made by the account switcher's owner
// (the launch pad's folder, which sits above this one).
std::function<std::shared_ptr<platform::ui::ViewController>()>& accountsScreenMaker();
}  // namespace stores

// A launch on its way from the row tap to the deferred launch.
struct PerformSelectorParms {
  platform::ui::IndexPath indexPath;
  std::shared_ptr<JXStoreAppLaunchTableViewCell> appLaunchCell;
  std::shared_ptr<JXApplication> selectedApp;
};

class JXAppStoreViewController : public platform::ui::ViewController,
                                 public platform::ui::TableViewDataSource,
                                 public platform::ui::TableViewDelegate,
                                 public platform::ui::SearchResultsUpdating,
                                 public platform::ui::SearchControllerDelegate,
                                 public platform::ui::AlertViewDelegate,
                                 public platform::ui::NavigationControllerDelegate,
                                 public JXModalAppLaunchViewControllerDelegate {
 public:
  using List = JXApplication::List;

  // With the device's layout name (stores::kLayoutPhone / kLayoutTablet).
  explicit JXAppStoreViewController(std::string nibName = {});
  ~JXAppStoreViewController() override;
  static std::string layoutForDevice();

  // --- state, in the screen's order
  std::shared_ptr<RefreshTableHeaderView> refreshHeaderView;  // root instance only
  bool rootStoreView = false;
  bool isRootStoreView() const { return rootStoreView; }
  bool reloading = false;
  bool searchVisible = false;
  ApplicationDelegate* appDelegate = nullptr;
  std::shared_ptr<platform::ui::AlertView> alert;
  std::shared_ptr<JXApplicationServices> applicationServices;
  std::shared_ptr<platform::ui::TableView> storeTableView;
  List filteredList;
  List applist;
  std::shared_ptr<Store> store;
  std::shared_ptr<JXModalAppLaunchViewController> modalLaunchView;
  std::shared_ptr<platform::ui::SearchController> searchController;
  std::shared_ptr<platform::ui::ViewController> searchResultsController;
  std::shared_ptr<platform::ui::TableView> searchResultsTable;
  // The phone root's accounts button: pushes the account switcher.
  std::shared_ptr<platform::ui::BarButtonItem> accountsButton;
  std::shared_ptr<platform::ui::BarButtonItem> searchButton;

  // --- life cycle
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The table fills the view; the search results lie below the bar.
  void viewWillLayoutSubviews() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  // --- list
  void updateStoreApps();
  void updateTableViewsAfterAddingOrRemovingFavorites();
  static std::shared_ptr<const platform::Image> scale(const platform::Image& image, platform::ui::Size size);
  // The row's text for a folder: "Featured" shows its localised name.
  static std::string folderTitle(const std::string& category);
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return stores::kRowHeight; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  // --- search
  // Items whose display name holds the text, upper-cased by the current
  // locale; folders never match; in a store-services root the copies in
  // "Featured" are dropped; order kept. Empty text or list: the list.
  List filterAppList(const List& list, const std::string& filter) const;
  void updateSearchResultsForSearchController(platform::ui::SearchController& s) override;
  void willPresentSearchController(platform::ui::SearchController& s) override;
  void didDismissSearchController(platform::ui::SearchController& s) override;
  void toggleSearchBar();
  void hideSearchBar();
  void checkSearchBar();

  // --- favourites
  void toggleFavoriteApp(platform::ui::Button& button);
  void toggleFavoriteAppInternal(const std::shared_ptr<platform::ui::Button>& button);
  bool subscribeAppAndShowAnimation(const std::shared_ptr<JXApplication>& app, platform::ui::View* button);

  // --- launch
  void launchAppWithParms(const std::shared_ptr<PerformSelectorParms>& parms);
  void finishLaunchingApp(const std::shared_ptr<JXApplication>& app,
                          const std::shared_ptr<JXStoreAppLaunchTableViewCell>& cell);
  void presentPreLaunchWithApplication(const std::shared_ptr<JXApplication>& app,
                                       const std::shared_ptr<JXStoreAppLaunchTableViewCell>& cell);
  void appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController& c) override;

  // --- leaving the store
  void logOut();
  void logOutAndUpdateStore();
  void disconnectAndUpdateStore();
  void updateStore();
  void showAccountsScreen();
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;

  void startOverlay();
  void endOverlay();

  // --- navigation
  void willShowViewController(platform::ui::NavigationController&, platform::ui::ViewController& vc,
                              bool animated) override;
  void didShowViewController(platform::ui::NavigationController&, platform::ui::ViewController& vc,
                             bool animated) override;

  // --- the refresh (app_store_refresh.cpp)
  void addRefreshHeaderToTableView();
  void scrollViewDidScroll(platform::ui::ScrollView& s) override;
  void scrollViewDidEndDragging(platform::ui::ScrollView& s, bool willDecelerate) override;
  void refreshApps();
  // The catalogue fetch, on the calling (background) thread.
  void updateAppList();
  void cleanUpUIAfterDataSourceLoad();
  void displayUpdateApplistDidFailAlert();
  void postStoreManagerStoreLoggedIn();
  // A catalogue update thread is running.
  bool isUpdatingAppList() const { return updating_.load(); }

  // The queue the card logons run on.
  static platform::SerialQueue& smartcardQueue();

 private:
  std::shared_ptr<JXAppStoreViewController> self();
  void observe(const char* name, void (JXAppStoreViewController::*action)());
  void restoreFavoriteButton(const std::shared_ptr<platform::ui::Button>& button);
  void runFavoriteToggle(const std::shared_ptr<platform::ui::Button>& button);
  void setSearchOffset(double y);
  // Refresh steps.
  void refreshAfterLogon();
  void startUpdateThread();
  void iconsRefreshed(Store& s);
  void stopIconWait();

  std::string nibName_;
  std::vector<platform::NotificationCenter::Token> observers_;
  std::atomic<bool> updating_{false};
  std::mutex iconWaitMu_;
  uint64_t iconWaitToken_ = 0;
  std::shared_ptr<Store> iconWaitStore_;
};
