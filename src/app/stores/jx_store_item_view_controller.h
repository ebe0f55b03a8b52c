#pragma once
// The details of one store (JXStoreItemViewController): the device section of
// a store reached through the legacy gateway, the actions (edit, share the
// store's settings by mail as a profile link) and the red Delete button. It
// also duplicates and opens the store. The account switcher pushes it inside
// its popover on tablets. Deletions go out as "DeleteStore" only; the root
// screens do the deleting. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/mail_composer.h"
#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll.h"
#include "store/store_links.h"

class EditStoreController;
class JXStoreItemViewController;
class Store;

class JXStoreItemViewControllerDelegate {
 public:
  virtual ~JXStoreItemViewControllerDelegate() = default;
  virtual void JXStoreItemViewControllerLastStoreDeleted(JXStoreItemViewController& screen,
                                                         const std::shared_ptr<Store>& store) = 0;
};

namespace storeitem {
inline constexpr const char* kDeleteStore = "DeleteStore";
inline constexpr const char* kCancelAsyncHTTP = "CancelAsyncHTTP";
inline constexpr const char* kDidUpdateStore = "EditStoreControllerDidUpdateStoreNotification";
inline constexpr const char* kProfileUrlPrefix = "ridavozizurov://createprofile?s=";
inline constexpr platform::ui::Size kPopoverContentSize{319, 279};
inline constexpr double kAdjustHeightDurationS = 0.25;
inline constexpr int kDeleteButtonTag = 4343;
// A profile-link value: UTF-8 with everything outside the unreserved set
// escaped, so that the link's own "&", "=" and "+" never come from the store.
std::string profileValue(const std::string& value);
}  // namespace storeitem

class JXStoreItemViewController : public platform::ui::ViewController,
                                  public platform::ui::TableViewDataSource,
                                  public platform::ui::TableViewDelegate,
                                  public platform::ui::AlertViewDelegate,
                                  public platform::MailComposeDelegate,
                                  public EditStoreControllerDelegate {
 public:
  JXStoreItemViewController();
  ~JXStoreItemViewController() override;

  std::shared_ptr<Store> store;
  bool clonedStore = false;
  bool openingStore = false;
  JXStoreItemViewControllerDelegate* delegate = nullptr;
  std::shared_ptr<EditStoreController> editstorecontroller;
  // The popover that hosts the screen on tablets (the presenter's; the
  // popover holds the screen, so it is not owned here).
  platform::ui::PopoverController* popoverController = nullptr;
  std::shared_ptr<platform::ui::TableView> tableView;

  // The share link of a store.
  static std::string profileUrlForStore(const Store& store);

  // --- actions
  void editStore() { editStoreWithDuplicateMode(false); }
  void cloneStore() { editStoreWithDuplicateMode(true); }
  void editStoreWithDuplicateMode(bool duplicate);
  void shareStore();
  void postConfigUrlWithString(const std::string& url);
  void deleteStore();
  void postDeletedLastStoreNotificationAndCleanUpUI();
  void openStore();
  void transitionToStore();
  void lockUIForLogin();
  void unlockUIPostLogin();
  void cancelOpenStore();
  std::shared_ptr<platform::ui::Button> redDeleteButtonFromRect(platform::ui::Rect rect);
  void updateStoreAndRefreshView(const platform::Notification& n);
  void dismissEditStoreScreen(const platform::Notification& n);
  void adjustHeightOfTableview();

  // The composer of the share mail while it is up; none otherwise.
  platform::MailComposer* mailComposer() const { return composer_.get(); }

  // --- life cycle
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  // --- table
  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  // --- delegates
  void EditStoreControllerStoreSaved(const void* controller, const std::shared_ptr<Store>& store) override;
  void EditStoreControllerEditStoreCancelled(const void* controller, const std::shared_ptr<Store>& store) override;
  void mailComposeControllerDidFinish(platform::MailComposer& composer, platform::MailComposeResult result,
                                      const base::Error* error) override;
  void didDismissWithButtonIndex(platform::ui::AlertView& a, int index) override;

  // The sections as laid out now: whether the device section shows, and
  // where the actions and the delete row are (-1 while opening).
  bool showsDeviceSection() const;
  int actionsSection() const;
  int deleteSection() const;
  // The rows of the actions section, in order: Edit, Share (not for a
  // legacy-gateway store), Duplicate, Open.
  enum class Action { Edit, Share, Duplicate, Open };
  std::vector<Action> actions() const;

 private:
  std::string deviceName() const;
  std::unique_ptr<platform::MailComposer> composer_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  std::vector<std::shared_ptr<platform::ui::BarButtonItem>> keptRightItems_;
  std::vector<platform::NotificationCenter::Token> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
