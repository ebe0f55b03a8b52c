#pragma once
// The list of stores (JXStoreListViewController), one row per store of the
// store manager. As a picker (isInTabController) it follows the last used
// store and, while a store must be chosen, opens the tapped one: busy
// overlay, the list locked (spinner on the row, no taps, no scrolling, tab
// switches refused, a Cancel that posts "CancelAsyncHTTP"), the catalogue
// emptied, the logon, for a store reached through the legacy gateway the
// wait for its icons, then its applications or its web view. As the account
// list it has Add (the store editor) and a row pushes the store's details.
// Main thread; only the icons' report may come from another thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/controls/owned_callbacks.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/stores/jx_store_item_view_controller.h"
#include "documents/model/docs_store.h"
#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

class JXStoreListViewController;
class Store;

class JXStoreListViewControllerDelegate {
 public:
  virtual ~JXStoreListViewControllerDelegate() = default;
  virtual void JXStoreListViewControllerStoreSaved(JXStoreListViewController& list,
                                                   const std::shared_ptr<Store>& store) = 0;
  virtual void JXStoreListViewControllerEditStoreCancelled(JXStoreListViewController& list,
                                                           const std::shared_ptr<Store>& store) = 0;
  virtual void JXStoreListViewControllerLastStoreDeleted(JXStoreListViewController& list,
                                                         const std::shared_ptr<Store>& store) = 0;
};

namespace storelist {
inline constexpr const char* kLayout = "JXStoreListViewController";
inline constexpr const char* kCellIdentifier = "Cell";
inline constexpr const char* kOpenStore = "StoreManagerOpenStoreNotification";
inline constexpr const char* kDidSaveNewStore = "EditStoreControllerDidSaveNewStoreNotification";
inline constexpr const char* kActiveStoreDidChange = "StoreManagerActiveStoreDidChangeNotification";
// The phone's tab bar as the list reaches it: the phone shell (a folder
// above this one) fills these in.
struct PhoneTabs {
  std::function<void()> showAppListOrFavoriteTab;
  std::function<void(int)> animateArrowIndicatorToIndex;
};
PhoneTabs& phoneTabs();
// Presents the picker over the root navigation (in a navigation controller
// of its own) when a store must be chosen and nothing is presented there.
// Answers whether it did.
bool presentPickerIfSelectionForced();
}  // namespace storelist

class JXStoreListViewController : public platform::ui::ViewController,
                                  public platform::ui::TableViewDataSource,
                                  public platform::ui::TableViewDelegate,
                                  public platform::ui::TabBarControllerDelegate,
                                  public EditStoreControllerDelegate,
                                  public JXStoreItemViewControllerDelegate {
 public:
  JXStoreListViewController();
  ~JXStoreListViewController() override;

  bool isInTabController = false;
  bool openingStore = false;
  int openingStoreRow = -1;
  JXStoreListViewControllerDelegate* delegate = nullptr;
  DocsStoreRef docsStore;
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<EditStoreController> editStoreController;

  void openStore(const std::shared_ptr<Store>& store);
  void openStorePostLogin();
  void openLastUsedStoreAnimated(bool animated);
  void openLastUsedStore();
  static bool forceStoreSelection();
  static bool isDSLogonInProcessOnIPhone();
  void addNewStore();
  // Picker mode: pushes the list in account-list mode.
  void pushAccountList();
  void lockUIForLogin();
  void unlockUIPostLogin();
  void cancelOpenStore();
  void presentWelcomeViewController();
  void openDocs();
  void cleanUpUIAfterAddingStoreOniPhone();
  void toggleRecentsTabBarItemEnabled();
  void checkForWebPortivoAndUpdateTableViewData();

  // --- life cycle
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  // --- table
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::string titleForFooter(platform::ui::TableView& t, int section) override;
  // The table draws no footer titles of its own: the text comes as a view.
  double heightForFooter(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::View> viewForFooter(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  // --- delegates
  bool shouldSelectViewController(platform::ui::TabBarController& t, platform::ui::ViewController& vc) override;
  void didSelectViewController(platform::ui::TabBarController& t, platform::ui::ViewController& vc) override;
  void EditStoreControllerStoreSaved(const void* controller, const std::shared_ptr<Store>& store) override;
  void EditStoreControllerEditStoreCancelled(const void* controller, const std::shared_ptr<Store>& store) override;
  void JXStoreItemViewControllerLastStoreDeleted(JXStoreItemViewController& screen,
                                                 const std::shared_ptr<Store>& store) override;

 private:
  void pushAppList(bool animated);
  void iconsReported(Store& s);
  void stopIconWait();

  controls::Observers observers_;
  // Inside loadAndSetActiveStore: a Cancel is the logon's to answer.
  bool loggingOn_ = false;
  // Icons that reported while the logon still ran (its nested loop serves
  // posted tasks): the opening finishes once the logon has answered.
  bool iconsCameDuringLogon_ = false;
  std::mutex iconWaitMu_;
  uint64_t iconWaitToken_ = 0;
  std::shared_ptr<Store> iconWaitStore_;
  // The tab bar whose delegate the list made itself.
  std::weak_ptr<platform::ui::TabBarController> delegateOf_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
