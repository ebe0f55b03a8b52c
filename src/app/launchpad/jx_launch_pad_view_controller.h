#pragma once
// The tablet's home screen (JXLaunchPadViewController): top bar, Apps/Docs
// switcher, the paged grid of the active store's favourites with its page
// dots, the documents tab (with the documents feature on), the empty-list
// view with its first-use hint, the side panel and the Bluetooth-mouse
// indicator. It pushes the welcome screen while no store
// exists, fills an empty favourites list once with the store's featured
// applications, starts launches from its tiles and by name, and removes
// favourites (unsubscribing managed and mandatory ones). The root of the
// application's navigation controller on tablets; main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/application_delegate.h"
#include "app/controls/jx_switcher_control.h"
#include "app/documents/jx_data_view_controller.h"
#include "app/documents/jx_doc_list_scroll_view_controller.h"
#include "app/documents/search_controller.h"
#include "app/launch/modal_app_launch_view_controller.h"
#include "app/launchpad/jx_app_list_scroll_view_controller.h"
#include "app/launchpad/jx_page_control.h"
#include "app/launchpad/launch_pad_tile.h"
#include "app/launchpad/sr_launch_pad_view_helper.h"
#include "app/settings/settings_view_controller.h"
#include "app/stores/jx_store_app_launch_table_view_cell.h"
#include "app/tabmanager/tab_manager_view_controller.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "sdk/zox_sdk_session.h"

class JXApplication;
class Store;
class JXAppStoreViewController;
class FolderInfoView;
class LoadingView;
class JXAccountSwitcherViewController;
class DocsStore;
class JXWebPortivoViewController;

namespace launchpad {
inline constexpr const char* kLayout = "JXLaunchPadViewController";
inline constexpr const char* kDidAppear = "JXLaunchPadViewDidAppear";
inline constexpr const char* kShouldClearUIElements = "LaunchPadShouldClearUIElementsNotification";
inline constexpr const char* kFeaturedKeyword = "Featured";
inline constexpr uint64_t kRefillRefreshMs = 300;
inline constexpr double kFlyInS = 0.6;
// Menus and popovers.
inline constexpr int kConnectionsSheetTag = 5002;
inline constexpr int kPopoverDoneTag = 12245589;
inline constexpr double kPopoverAnchorInset = 13;
inline constexpr uint64_t kLogoutAlertDelayMs = 100;
// Store actions.
inline constexpr uint64_t kWebStoreRetryMs = 500;
inline constexpr uint64_t kWebStorePushDelayMs = 500;
}  // namespace launchpad

class JXLaunchPadViewController : public platform::ui::ViewController,
                                  public JXAppListScrollViewDelegate,
                                  public LaunchPadTileDelegate,
                                  public JXPageControlDelegate,
                                  public JXSwitcherControlDelegate,
                                  public JXModalAppLaunchViewControllerDelegate,
                                  public JXTabManagerViewControllerDelegate,
                                  public ZoxSdkSessionQ9MouseIndicatorProtocol,
                                  public AppLaunchDelegate,
                                  public SRLaunchPadViewHelperDelegate,
                                  public platform::ui::ActionSheetDelegate,
                                  public platform::ui::NavigationControllerDelegate,
                                  public platform::ui::PopoverControllerDelegate,
                                  public SettingsViewControllerDelegate,
                                  public JXDocListScrollViewDelegate,
                                  public JXDataViewControllerDelegate,
                                  public SearchControllerDelegate,
                                  public DOXFileModelListener {
 public:
  using UIView = platform::ui::View;
  using UIButton = platform::ui::Button;
  using UILabel = platform::ui::Label;
  using UIImageView = platform::ui::ImageView;
  using Orientation = platform::InterfaceOrientation;
  using TileList = std::vector<std::shared_ptr<LaunchPadTile>>;

  explicit JXLaunchPadViewController(const std::string& nibName = launchpad::kLayout);
  ~JXLaunchPadViewController() override;

  // --- fields, in the screen's order
  ApplicationDelegate* appDelegate = nullptr;
  bool settingsPopoverVisible = false;
  bool applicationsWigglingForRemoval = false;
  bool accountSwitcherPopoverVisible = false;
  // The stores listed when the switcher opened: an editor from its "+"
  // that leaves with one more listed has logged a new store on.
  size_t storeCountAtSwitcher = 0;
  std::shared_ptr<UIView> scrollViewBase;
  std::shared_ptr<UIView> contentView;
  std::shared_ptr<JXPageControl> pageControl;
  std::shared_ptr<UIView> noAppsView;
  std::shared_ptr<UIImageView> backgroundView;
  std::shared_ptr<UIButton> connectionsButton;
  // Opens the meeting screen in a popover.
  std::shared_ptr<UIButton> meetingButton;
  std::shared_ptr<UIImageView> topBarView;
  std::shared_ptr<JXAppListScrollViewController> scrollViewController;
  std::shared_ptr<JXDocListScrollViewController> docScrollViewController;
  std::shared_ptr<JXAppStoreViewController> appStoreViewController;  // never set here
  std::shared_ptr<TileList> appViewControllerList;
  std::shared_ptr<std::vector<std::shared_ptr<JXDataViewController>>> dataViewControllerList;
  std::shared_ptr<JXModalAppLaunchViewController> modalAppLaunchController;
  std::shared_ptr<JXTabManagerViewController> tabManagerViewController;
  unsigned currentAppScrollViewPage = 0;
  unsigned currentDocScrollViewPage = 0;
  std::shared_ptr<FolderInfoView> folderInfoView;
  int docsViewType = 0;  // 0 store, 1 shared, 2 offline documents
  std::shared_ptr<SearchController> searchViewController;
  std::shared_ptr<SRLaunchPadViewHelper> srLaunchPadViewHelper;
  std::shared_ptr<StowboxSystemElement> searchElement;
  std::shared_ptr<SettingsViewController> settingsViewController;
  std::shared_ptr<platform::ui::NavigationController> settingsNavController;
  std::shared_ptr<JXAccountSwitcherViewController> jxAccountSwitcherViewController;
  std::shared_ptr<platform::ui::NavigationController> accountsNavController;
  std::shared_ptr<DocsStore> docsStore;
  std::weak_ptr<UIButton> mouseIndicator;
  std::shared_ptr<UIButton> bladeButton, settingsButton, searchDocsButton, searchCancelButton, closeButton,
      changeStoreButton;
  UIImageView* circleView = nullptr;  // not retained
  UILabel* labelAddYour = nullptr;
  UILabel* labelFavoriteApps = nullptr;
  UIView* containerViewForNoApps = nullptr;
  std::shared_ptr<JXSwitcherControl> switcherControl;
  UIButton* btnCloseFTU = nullptr;
  UIButton* btnNavigateToDocsHomeScreen = nullptr;
  std::shared_ptr<platform::ui::TabBarController> tabBarController;  // cleared, never set here

  // --- life cycle and layout
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  // The screen's parts placed for the view's size.
  void placeSwitcher(double width);
  void layoutFrames();
  void updateView();
  static bool isPortrait();
  std::string defaultImageForOrientation() const;
  void disableView() override;
  void enableView() override;
  // Hooks other screens send; they do nothing.
  void updateBackgroundForCurrentOrientation() {}
  void updateJXAppViewControllersOnRefresh() {}
  void updateJXAppViewControllerWithObject() {}
  void initBladeForStoreDisplay() {}

  // --- the service-record helper's requests
  // Pops the welcome when it is on top (a store was imported, or one is
  // active); YES when it did.
  bool popWelcomeIfOnTop();
  void storeNotified(SRLaunchPadViewHelper&, const std::shared_ptr<Store>&, bool) override {
    popWelcomeIfOnTop();
  }
  // The imported store's logon takes the screen: neither popover stays
  // over it (the switcher's "+" leads here too).
  void loginToStore(SRLaunchPadViewHelper&, const std::shared_ptr<Store>& store) override;
  void initBladeForStoreDisplay(SRLaunchPadViewHelper&) override {}
  platform::ui::ViewController* activeViewController(SRLaunchPadViewHelper&) override { return this; }
  // Logs on to the store through the store manager and announces it as the
  // active store once it is logged on.
  void loginStore(const std::shared_ptr<Store>& store);
  // The post-logon step of a logged-on store: with the documents feature
  // on, a tablet and a store through the legacy gateway, openDocs; then the
  // active store is announced and, when set, its sessions reconnected.
  void storeLoggedOn(const std::shared_ptr<Store>& store);
  // An editor from the switcher's "+" has gone: when it logged a new store
  // on, the switcher closes over that store's launch pad.
  void accountAddedFromSwitcher();
  void MouseIndicator() {}

  // --- top bar
  void showBlade();
  void closeFTU();
  void dismissHelpViewController();

  // --- switcher
  void setupSwitcherView();
  void displaySwitcher();
  void hideSwitcher();
  void showViewForTag(int tag) override;
  // The switcher's choice, relayed to the side panel.
  void buttonPressed(platform::ui::Button& button) override;

  // --- notifications and gestures
  void addNotificationObservers();
  void addGestureRecognizer();
  void handleSwipeGesture(unsigned direction);
  // Observed names, in the order they were added.
  const std::vector<std::string>& observedNames() const { return observedNames_; }

  // --- rotation
  bool shouldAutorotateToInterfaceOrientation(Orientation o) override { return true; }
  void willRotateToInterfaceOrientation(Orientation to, double durationS) override;
  void willAnimateRotationToInterfaceOrientation(Orientation to, double durationS) override;
  void setFramesForUIOrientation(Orientation o);

  // --- welcome, review, mouse, Guided Access
  void presentWelcomeViewController();
  void popupRatingsAndReviewPopover();
  void setupMouseIndicator();
  void shouldEnableQ9MouseIndicator(bool enable) override;
  bool prefersStatusBarHidden() const;
  void toggleGuidedAccessMode();
  void adjustStatusBar(double offset);

  // --- favourites
  void updateStoreApplications();
  void setupAppsView();
  void addAppsForAnEmptyRecentsList();
  void createAppViewControllersFromFavoritesList(const std::vector<std::shared_ptr<JXApplication>>& list);
  void updateRunninngStateForRecents();
  unsigned columnCountForScrollViewController(JXAppListScrollViewController& grid) override;
  unsigned rowCountForScrollViewController(JXAppListScrollViewController& grid) override;
  void numberOfPagesInScrollView(JXAppListScrollViewController& grid) override;
  void appListScrollViewDidScrollToPage(unsigned page) override;
  void didTouchOnScrollviewOffContent() override;
  void appClicked(LaunchPadTile& tile) override;
  void presentPreLaunchWithAppViewController(LaunchPadTile& tile);
  void appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController& c) override;
  void lauchAppWithAppName(const std::string& displayName) override;
  bool checkForMandatoryAppForAppViewController(const JXApplication& app);
  void startWiggleAnimationForAppViewRemoval() override;
  void stopWiggleAnimationOfAppIcons();
  void deleteFavoriteForAppViewController(LaunchPadTile& tile) override;
  bool confirmMobileAppUnsubscribeAlert(const std::string& appName);
  void confirmMandatoryAppUnsubscribeAlert(const std::string& appName);
  void confirmMandatoryAppUnsubscribeNotLoggedInAlert(const std::string& appName);
  void doAnimation(const platform::Notification& n);
  // The fly-in itself: an image view from the start point to the view's
  // centre along a quadratic curve, on the loop's clock.
  std::shared_ptr<UIImageView> flyIn(std::shared_ptr<const platform::Image> image, platform::ui::Point start);
  // The fly-in's position after t of its kFlyInS seconds.
  static platform::ui::Point flyInPoint(platform::ui::Point start, platform::ui::Size viewSize, double t);

  // --- documents tab (launch_pad_documents.cpp)
  // Opens the documents account of the store under a loading view: the
  // logon blocks the main thread. "DocStoreLoginSuccessful" or
  // "DocStoreLoginNotSuccessful".
  void openDocs();
  void navigateIntoFolder(const StowboxNodeRef& node);
  void updateStoreDocuments(const StowboxNodeRef& node) { refreshStoreDocuments(node, true); }
  void updateStoreDocumentsKeepingBlade(const StowboxNodeRef& node) { refreshStoreDocuments(node, false); }
  void refreshStoreDocuments(const StowboxNodeRef& unused, bool hideBlade);
  void updateStoreSharedDocuments(const StowboxNodeRef& node);
  void displayOfflineDocuments();
  void toggleDocsView();
  void navigateToDocsHomeScreen();
  void closeDocsViewForBladeNavigation();
  void showSearchView();
  void setSearchElementForView(const StowboxElementRef& element) override { searchElement = element; }
  void setupFolderInfoViewAfterSearch() override;
  void setPageForSearchElement();
  void highlightSearchElement();
  void editDocumentClicked(JXDataViewController& tile) override { presentPreLaunchWithDataViewController(tile); }
  void presentPreLaunchWithDataViewController(JXDataViewController& tile);
  void deleteFavoriteForDataViewController(JXDataViewController* tile) override;
  void createDataViewControllersFromFavoritesList(const StowboxNodeRef& node, int viewType);
  void createDataViewControllersFromOfflineCollection();
  void setupDocsViewForBeltNavigation(bool hideBlade);
  void setupDocsViewForBladeNavigation();
  void setupDocsViewForOfflineDocuments();
  void adjustDocsViewFrame();
  void docListScrollViewDidScrollToPage(unsigned page) override;
  void numberOfPagesInDocScrollView(JXDocListScrollViewController& grid) override;
  void doAnimationForAddingFavorite(const platform::Notification& n);
  void doAnimationForNavigatingIntoFolder(const platform::Notification& n);
  // The add-favourite flight's position after t of its 0.8 s.
  static platform::ui::Point favoriteFlightPoint(platform::ui::Point start, double buttonRowY, double t);
  // The model's shared and favourite refresh (model kind 2).
  bool respondsToNodeKind(int) const override { return false; }
  bool respondsToModelKind(int kind) const override { return kind == 2; }
  void modelChanged(int kind, const StowboxErrorRef& status) override;
  void modelSharedAndFavoriteFolderUpdateComplete(const StowboxErrorRef& status);
  // Whether the documents grid shows the store, shared or offline set
  // next on a toggle: true while on the store documents.
  bool toggleShowsStoreDocuments() const { return toggleOnStore_; }
  std::shared_ptr<LoadingView> docsLoadingView;

  // --- store actions (launch_pad_store_actions.cpp)
  void changeStore();
  void loginToStore(const platform::Notification& n);
  void logoutAllStores();
  void logoffCurrentStore();
  void deleteStore(const platform::Notification& n);
  void storeCountChanged();
  void launchWIStore();
  void launchWebPortivo(const std::shared_ptr<JXWebPortivoViewController>& web);
  void startWorkspaceControlSessions();
  // Reconnects the store's one existing session; YES when it started one.
  bool startWorkspaceControlSessions(const std::shared_ptr<Store>& store);
  void presentWebPortivoViewController();

  // --- menus and popovers (launch_pad_menus.cpp)
  void updateConnectionsButton();
  void presentConnectionsMenu();
  void didDismissWithButtonIndex(platform::ui::ActionSheet& sheet, int index) override;
  void showLogoutAlert();
  void presentSettingsPopover();
  void dismissSettingsPopover();
  void dismissAccountSwitcherPopover();
  void willShowViewController(platform::ui::NavigationController& n, platform::ui::ViewController& vc,
                              bool animated) override;
  // The presented switcher's popover (systems 8 and later) takes the size
  // the screen shown in it prefers, as the presentation follows it.
  void didShowViewController(platform::ui::NavigationController& n, platform::ui::ViewController& vc,
                             bool animated) override;
  // The popover presentation's end (systems 8 and later) and the popover
  // controller's (earlier ones), also after a dismissal in code.
  void popoverPresentationControllerDidDismissPopover(platform::ui::ViewController* presented);
  void popoverControllerDidDismiss(platform::ui::PopoverController& p) override;
  // The trackpad screen takes the place of the settings popover.
  void settingsTrackpadViewLaunched(SettingsViewController& root, platform::ui::ViewController& trackpad) override;
  void didRotateFromInterfaceOrientation(Orientation from) override;
  // The popovers on screen (none when down).
  platform::ui::PopoverController* accountsPopover() const { return accountsPopover_.get(); }
  platform::ui::PopoverController* settingsPopover() const { return settingsPopover_.get(); }
  platform::ui::PopoverController* meetingPopover() const { return meetingPopover_.get(); }
  void presentMeetingPopover();
  platform::ui::ActionSheet* connectionsSheet() const { return connectionsSheet_.get(); }
  // The settings root's screen, made by whoever builds it; none: the
  // settings popover cannot open.
  static std::function<std::shared_ptr<platform::ui::ViewController>()>& settingsScreenMaker();

 private:
  void presentPopover(std::shared_ptr<platform::ui::ViewController> screen,
                      std::shared_ptr<platform::ui::NavigationController>& nav,
                      std::shared_ptr<platform::ui::PopoverController>& popover, UIButton& anchor);
  void dismissPopover(std::shared_ptr<platform::ui::NavigationController>& nav,
                      std::shared_ptr<platform::ui::PopoverController>& popover);
  std::shared_ptr<Store> listedStore(const void* sender) const;
  void removeFavorite(LaunchPadTile& tile, bool mandatory);
  void finishRemoval(LaunchPadTile& tile);
  void observe(const char* name, std::function<void(const platform::Notification&)> handler);
  // Moves iv to at(t) every 20 ms on the loop's clock, t going from 0 to 1
  // over the given seconds, then takes it off its superview.
  static void followPath(const std::shared_ptr<UIImageView>& iv, double seconds,
                         std::function<platform::ui::Point(double)> at);

  std::string nibName_;
  std::vector<platform::NotificationCenter::Token> observers_;
  std::vector<std::string> observedNames_;
  std::shared_ptr<platform::ui::PopoverController> accountsPopover_, settingsPopover_, meetingPopover_;
  std::shared_ptr<platform::ui::NavigationController> meetingNavController_;
  std::shared_ptr<platform::ui::ActionSheet> connectionsSheet_;
  std::shared_ptr<platform::ui::ViewController> settingsScreen_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool toggleOnStore_ = true;
  std::weak_ptr<StowboxModel> listenedModel_;
};
