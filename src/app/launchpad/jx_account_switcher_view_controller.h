#pragma once
// The account switcher (JXAccountSwitcherViewController): every store of the
// store manager's list, the active one drawn selected; a tap switches to the
// store (or asks for its logon, or opens a web-interface store), the detail
// button opens the store's details, the add button the store editor, and the
// log-out button (a row on phones) posts "Logout". The tablet launch pad shows
// it in a popover; phones push it. It works only through the store manager
// and notifications. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll.h"
#include "app/stores/jx_store_item_view_controller.h"
#include "store/store_links.h"

class Store;

namespace switcher {
inline constexpr const char* kLoginToStore = "LoginToStore";
inline constexpr const char* kLogout = "Logout";
inline constexpr const char* kLaunchWIStore = "LaunchWIStoreNotification";
inline constexpr const char* kActiveStoreDidChange = "StoreManagerActiveStoreDidChangeNotification";
inline constexpr const char* kStoreCountChanged = "StoreCountChanged";
inline constexpr const char* kEditStoreControllerDidDismiss = "EditStoreControllerDidDismiss";
inline constexpr double kPopoverWidth = 320;
// The popover controller's fixed size (319, not 320, as the screen always had).
inline constexpr platform::ui::Size kPopoverContentSize{319, 179};
inline constexpr uint64_t kSelectionDelayMs = 10;
inline constexpr uint64_t kRefreshGatewayDelayMs = 100;
// The store's catalogue holds at least one application (its categories
// wrap the one list, which may be empty).
bool hasApps(const Store* store);
}  // namespace switcher

class JXAccountSwitcherViewController : public platform::ui::ViewController,
                                        public platform::ui::TableViewDataSource,
                                        public platform::ui::TableViewDelegate,
                                        public EditStoreControllerDelegate,
                                        public JXStoreItemViewControllerDelegate {
 public:
  explicit JXAccountSwitcherViewController(platform::ui::TableViewStyle style = platform::ui::TableViewStyle::Grouped);
  ~JXAccountSwitcherViewController() override;

  bool isIPhone = false;
  bool isNewStoreBeingCreated = false;
  std::shared_ptr<platform::ui::BarButtonItem> logoffButton;  // tablets
  // The popover that hosts the screen, when the presenter uses one (set by
  // the presenter, not owned: the popover holds the screen).
  platform::ui::PopoverController* popoverController = nullptr;
  std::shared_ptr<platform::ui::TableView> tableView;
  // The phone's log-out row button, once the row was made.
  platform::ui::Button* logOutRowButton() const { return logOutRowButton_; }

  // --- life cycle
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillAppearLocal();
  void viewDidAppearLocal();
  platform::ui::Size contentSizeForViewInPopoverView();
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  // --- table
  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void willDisplayCell(platform::ui::TableView& t, platform::ui::TableViewCell& c, platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void accessoryButtonTapped(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  // --- actions
  void handleUserCellSelectionWithIndexPath(platform::ui::IndexPath ip);
  void addNewStore();
  void logOut();
  void refreshStores();
  void editStoreControllerDidDismiss();
  // Run after an editor from "+" has gone (the launch pad closes the
  // switcher when it logged a new store on).
  std::function<void()> newStoreEditorGone;
  // Log-out is allowed once one store is logged in or holds a token.
  static bool logOutAllowed();
  void adjustHeightOfTableview();

  // --- delegates: nothing to do
  void EditStoreControllerStoreSaved(const void*, const std::shared_ptr<Store>&) override {}
  void EditStoreControllerEditStoreCancelled(const void*, const std::shared_ptr<Store>&) override {}
  // The details screen reports deletions by notification.
  void JXStoreItemViewControllerLastStoreDeleted(JXStoreItemViewController&, const std::shared_ptr<Store>&) override {}

 private:
  void applyLogOutAvailability();
  platform::ui::TableViewStyle style_;
  platform::ui::Button* logOutRowButton_ = nullptr;
  std::vector<platform::NotificationCenter::Token> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
