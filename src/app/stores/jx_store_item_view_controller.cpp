#include "app/stores/jx_store_item_view_controller.h"

#include <algorithm>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/web/web_interface_store_view_controller.h"
#include "auth/token/device.h"
#include "base/format_text.h"
#include "base/percent.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/resource_images.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

bool isPad() { return ApplicationDelegate::isDeviceiPad(); }
int systemMajor() { return platform::DeviceEnvironment::current().systemVersionComponent(0); }
// Alert controllers from system 8 on, legacy alert views before.
bool alertControllers() { return systemMajor() >= 8; }
// The layouts of system 6 and earlier (Foundation 993 or less).
bool preIos7() { return systemMajor() < 7; }

constexpr double kLegacyDeleteButtonHeight = 44;
constexpr double kDeleteButtonHeight = 50;
// The store editor sitting in a navigation controller of its own.
constexpr int kEditorInOwnNavigation = 0;

std::shared_ptr<Store> listedStore(const void* sender) {
  for (auto& s : StoreManager::sharedStoreManager().storeList())
    if (s.get() == sender) return s;
  return nullptr;
}

// Stand-in for the platform's mail sheet: the message as a reader sees it
// (the HTML body's text, the link wrapped), with Cancel and Send, each
// answered by the composer itself.
class ShareMailSheet : public ui::ViewController {
 public:
  explicit ShareMailSheet(platform::MailComposer* composer) : composer_(composer) {}
  void loadView() override {
    auto v = std::make_shared<ui::View>();
    v->setFrame({0, 0, 540, 400});
    v->setBackgroundColor(ui::Color::white());
    auto subject = std::make_shared<ui::Label>();
    subject->setFrame({16, 12, 508, 24});
    subject->setFont(ui::Font::boldSystem(17));
    subject->setText(composer_->subject());
    v->addSubview(subject);
    auto body = std::make_shared<ui::Label>();
    body->setNumberOfLines(0);
    body->setText(composer_->plainBody());
    // The text starts under the subject, as a mail's does.
    double height = std::min(340.0, ui::textSize(body->text(), body->font(), 508).height);
    body->setFrame({16, 44, 508, height});
    v->addSubview(body);
    setView(v);
  }
  void viewDidLoad() override {
    setTitle(composer_->subject());
    navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
        text("CancelButtonText"), ui::BarButtonStyle::Bordered, [c = composer_](ui::BarButtonItem&) { c->cancel(); }));
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
        text("MailSendButtonText"), ui::BarButtonStyle::Done, [c = composer_](ui::BarButtonItem&) { c->send(); }));
  }

 private:
  platform::MailComposer* composer_;
};

}  // namespace

std::string storeitem::profileValue(const std::string& value) { return base::percentEscape(value, "-._~"); }

std::string JXStoreItemViewController::profileUrlForStore(const Store& s) {
  using storeitem::profileValue;
  std::string url = storeitem::kProfileUrlPrefix + profileValue(s.address.value_or(""));
  url += "&pname=" + profileValue(s.name.value_or(""));
  if (s.useWebInterface)
    url += "&wi=1";
  else if (!s.useDSService)
    url += "&d=" + profileValue(s.domain.value_or(""));
  if (s.useGateway) {
    if (s.gatewayAuth == 1) {
      url += "&gw=0";
    } else {
      int type = s.kqType == 3 ? 2 : s.kqType == 2 ? 1 : 0;
      int auth = s.gatewayAuth == 3 ? 2 : s.gatewayAuth == 5 ? 3 : 1;
      url += "&gw=1&gwt=" + std::to_string(type) + "&gwa=" + std::to_string(auth);
    }
  } else {
    url += s.useDSService ? "&ds=1" : "&gw=0";
  }
  return url;
}

JXStoreItemViewController::JXStoreItemViewController() = default;

JXStoreItemViewController::~JXStoreItemViewController() {
  *alive_ = false;
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (auto t : observers_) nc.removeObserver(t);
  if (tableView) {
    tableView->setTableDelegate(nullptr);
    tableView->setDataSource(nullptr);
  }
  if (composer_) composer_->setMailComposeDelegate(nullptr);
  if (alert_) alert_->setDelegate(nullptr);
  if (editstorecontroller && editstorecontroller->delegate == this) editstorecontroller->delegate = nullptr;
}

void JXStoreItemViewController::loadView() {
  tableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  tableView->setFrame({0, 0, 320, 480});
  tableView->setAccessibilityIdentifier("JXStoreItemViewController");
  tableView->setDataSource(this);
  tableView->setTableDelegate(this);
  setView(tableView);
}

void JXStoreItemViewController::viewDidLoad() {
  auto& nc = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<bool> alive = alive_;
  observers_.push_back(nc.addObserver(storeitem::kDidUpdateStore, [this, alive](const platform::Notification& n) {
    if (auto a = alive.lock(); a && *a) updateStoreAndRefreshView(n);
  }));
  observers_.push_back(nc.addObserver(kDismissEditStore, [this, alive](const platform::Notification& n) {
    if (auto a = alive.lock(); a && *a) dismissEditStoreScreen(n);
  }));
}

void JXStoreItemViewController::viewWillAppear(bool) {
  // Editors replace the listed store with their copy, and the phone's editor
  // reports no save: the listed store of the same identity is the one shown.
  if (store && !store->storeUUID.empty())
    if (auto listed = StoreManager::sharedStoreManager().storeForUUID(store->storeUUID)) store = listed;
  setTitle(store ? store->name.value_or("") : "");
  if (tableView) tableView->reloadData();
  if (!isPad()) return;
  if (!popoverController) APP_LOG(6, "ERROR: popoverController is nil.");
  if (popoverController) popoverController->setPopoverContentSize(storeitem::kPopoverContentSize);
}

void JXStoreItemViewController::viewDidAppear(bool) {
  if (isPad()) adjustHeightOfTableview();
}

bool JXStoreItemViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) {
  return isPad();
}

void JXStoreItemViewController::adjustHeightOfTableview() {
  if (!tableView) return;
  tableView->layoutIfNeeded();
  double content = tableView->contentSize().height;
  auto* nav = navigationController();
  double barHeight = nav && !nav->navigationBarHidden() ? nav->navigationBar().frame().size.height : 0;
  double wanted = content + barHeight;
  auto window = platform::DeviceEnvironment::current().screenBounds();
  if (systemMajor() < 8) window = ApplicationDelegate::getLegacyRectForRect(window);
  double available = window.size.height - window.origin.y;
  wanted = std::min(wanted, available);
  auto frame = tableView->frame();
  if (popoverController) {
    popoverController->setPopoverContentSize({frame.size.width, wanted});
  } else if (nav) {
    bool landscape = platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation());
    setPreferredContentSize({landscape ? 375.0 : 320.0, std::min(content, available)});
    frame.size.width = preferredContentSize().width;
  }
  // The table sits under the bar: it fills what the bar leaves of the
  // popover, so nothing hangs out below it.
  frame.size.height = wanted - barHeight;
  auto table = tableView;
  // The Delete button is made from its row's width: the rows are made again
  // at the new width.
  std::weak_ptr<ui::TableView> weakTable = table;
  ui::Animator::animate(
      storeitem::kAdjustHeightDurationS, [table, frame] { table->setFrame(frame); },
      [weakTable](bool) {
        if (auto t = weakTable.lock()) t->reloadData();
      });
}

// --- table

std::string JXStoreItemViewController::deviceName() const {
  if (!store || !store->useDSServiceViaLegacyKQEE) return {};
  auto device = std::dynamic_pointer_cast<Device>(store->registeredDevice);
  return device && device->name ? *device->name : std::string();
}

bool JXStoreItemViewController::showsDeviceSection() const { return !deviceName().empty(); }

int JXStoreItemViewController::actionsSection() const {
  int d = showsDeviceSection() ? 1 : 0;
  return openingStore && d == 1 ? -1 : d;
}

int JXStoreItemViewController::deleteSection() const { return openingStore ? -1 : (showsDeviceSection() ? 2 : 1); }

int JXStoreItemViewController::numberOfSections(ui::TableView&) {
  if (openingStore) return 1;
  return showsDeviceSection() ? 3 : 2;
}

std::vector<JXStoreItemViewController::Action> JXStoreItemViewController::actions() const {
  if (store && store->storeType() == kStoreTypeStoreServicesViaLegacyGateway)
    return {Action::Edit, Action::Duplicate, Action::Open};
  return {Action::Edit, Action::Share, Action::Duplicate, Action::Open};
}

int JXStoreItemViewController::numberOfRows(ui::TableView&, int section) {
  if (section == actionsSection()) return int(actions().size());
  if (section == deleteSection()) return 1;
  return 0;
}

std::string JXStoreItemViewController::titleForHeader(ui::TableView&, int section) {
  if (section == 0 && showsDeviceSection())
    return base::fillFormat("%@: %@", {text("DeviceNameLabel"), deviceName()});
  if (section == actionsSection()) return text("StoreItemActionsLabel");
  return {};
}

double JXStoreItemViewController::heightForRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.section == deleteSection()) return preIos7() ? kLegacyDeleteButtonHeight : kDeleteButtonHeight;
  return t.rowHeight();
}

std::shared_ptr<ui::TableViewCell> JXStoreItemViewController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.section == deleteSection()) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "DeleteCell");
    cell->setBackgroundColor(ui::Color::clear());
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    // The row's whole width (the content view is not laid out yet).
    cell->contentView().addSubview(redDeleteButtonFromRect({0, 0, t.bounds().size.width, heightForRow(t, ip)}));
    return cell;
  }
  auto cell = t.dequeueReusableCell("Cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  cell->textLabel().setAdjustsFontSizeToFitWidth(true);
  cell->setAccessoryType(ui::AccessoryType::None);
  static const char* const keys[] = {"StoreEditStore", "StoreShareSettings", "StoreDuplicateStore", "StoreOpenStore"};
  auto rows = actions();
  if (ip.row >= 0 && size_t(ip.row) < rows.size()) cell->textLabel().setText(text(keys[int(rows[size_t(ip.row)])]));
  return cell;
}

void JXStoreItemViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  std::weak_ptr<bool> alive = alive_;
  if (ip.section == actionsSection()) {
    auto rows = actions();
    if (ip.row >= 0 && size_t(ip.row) < rows.size()) switch (rows[size_t(ip.row)]) {
        case Action::Edit: editStore(); break;
        case Action::Share: shareStore(); break;
        case Action::Duplicate: cloneStore(); break;
        case Action::Open: openStore(); break;
      }
  } else if (ip.section == deleteSection() && ip.row == 0) {
    deleteStore();
  }
  if (auto a = alive.lock(); a && *a) t.deselectRow(ip, true);
}

std::shared_ptr<ui::Button> JXStoreItemViewController::redDeleteButtonFromRect(ui::Rect rect) {
  auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  button->setTag(storeitem::kDeleteButtonTag);
  if (preIos7()) {
    button->setFrame({rect.origin.x, rect.origin.y, rect.size.width, kLegacyDeleteButtonHeight});
    button->setImage(platform::resourceImage("red_delete_button.png"));
    button->setFont(ui::Font::boldSystem(17));
    button->setTitleColor(ui::Color::white());
  } else {
    button->setFrame({rect.origin.x, rect.origin.y, rect.size.width, kDeleteButtonHeight});
    button->setBackgroundColor(ui::Color::rgb(255, 255, 255, isPad() ? 128 : 255));
    button->setTitleColor(ui::Color::red());
    button->setFont(ui::Font::system(18));
  }
  button->setTitle(text("StoreDeleteStore"));
  std::weak_ptr<bool> alive = alive_;
  button->addTarget(
      [this, alive](ui::Control&) {
        if (auto a = alive.lock(); a && *a) deleteStore();
      },
      ui::kEventTouchUpInside);
  return button;
}

// --- editing

void JXStoreItemViewController::editStoreWithDuplicateMode(bool duplicate) {
  clonedStore = true;
  auto editor = EditStoreController::initWithPresentationStyle(kEditorInOwnNavigation);
  if (!editor) return;
  editstorecontroller = editor;
  editor->store = store;
  if (duplicate)
    editor->duplicateMode = true;
  else
    editor->editMode = true;
  editor->setTitle(store ? store->name.value_or("") : "");
  editor->delegate = this;
  auto nav = std::make_shared<ui::NavigationController>(editor);
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  if (auto* own = navigationController()) own->presentViewController(nav, true);
}

void JXStoreItemViewController::EditStoreControllerStoreSaved(const void*, const std::shared_ptr<Store>&) {
  auto* nav = navigationController();
  if (!nav) return;
  if (nav->presentedViewController()) nav->dismissViewController(true);
  if (nav->topViewController() == this) nav->popViewController(false);
}

void JXStoreItemViewController::EditStoreControllerEditStoreCancelled(const void*, const std::shared_ptr<Store>&) {
  auto* nav = navigationController();
  if (!nav) return;
  if (nav->presentedViewController()) nav->dismissViewController(true);
  if (!store && nav->topViewController() == this) nav->popViewController(true);
}

void JXStoreItemViewController::updateStoreAndRefreshView(const platform::Notification& n) {
  auto updated = listedStore(n.sender);
  if (!updated) return;
  store = updated;
  setTitle(store->name.value_or(""));
  if (tableView) tableView->reloadData();
}

void JXStoreItemViewController::dismissEditStoreScreen(const platform::Notification& n) {
  if (editstorecontroller && n.sender == editstorecontroller.get() && editstorecontroller->delegate == this) return;
  auto* nav = navigationController();
  if (!nav) return;
  auto* presented = dynamic_cast<ui::NavigationController*>(nav->presentedViewController());
  if (!presented || presented->viewControllers().empty()) return;
  if (dynamic_cast<EditStoreController*>(presented->viewControllers().front().get())) nav->dismissViewController(false);
}

// --- sharing

void JXStoreItemViewController::shareStore() {
  if (!store) return;
  std::string url = profileUrlForStore(*store);
  APP_LOG(6, "URL setting to be exported: %@", url.c_str());
  postConfigUrlWithString(url);
}

void JXStoreItemViewController::postConfigUrlWithString(const std::string& url) {
  // The composer is always there on this platform; whether it can send
  // decides. Each value of the link is escaped already, so the link goes in
  // as it is: a second escape would turn their "%" into "%25".
  if (platform::MailComposer::canSendMail()) {
    composer_ = std::make_unique<platform::MailComposer>();
    composer_->setMailComposeDelegate(this);
    composer_->setSubject(text("ShareSettingsEmailSubjectKey"));
    std::string body = text("ShareSettingsEmailMessageBodyKey") + url +
                       base::fillFormat(text("AddProfileEmailMessageFooterKey"), {text("HelpURL")});
    composer_->setMessageBody(body, true);
    auto sheet = std::make_shared<ShareMailSheet>(composer_.get());
    auto nav = std::make_shared<ui::NavigationController>(sheet);
    nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    if (auto* own = navigationController()) own->presentViewController(nav, true);
    return;
  }
  std::string message =
      text(isPad() ? "AddProfileEmailNotAvailableMessageKey" : "AddProfileEmailNotAvailableiPhoneMessageKey");
  APP_LOG(4, "Display alert. message: %@.", message.c_str());
  // Either kind of alert has the one button; its press is only logged.
  auto alert = std::make_shared<ui::AlertView>(text("AddProfileEmailNotAvailableTitleKey"), message, nullptr,
                                               text("DismissButtonText"));
  alert->setTag(0);
  ui::AlertView::showUntilDismissed(alert);
}

void JXStoreItemViewController::mailComposeControllerDidFinish(platform::MailComposer& composer,
                                                               platform::MailComposeResult, const base::Error*) {
  if (composer_.get() != &composer) return;
  composer.setMailComposeDelegate(nullptr);
  if (auto* nav = navigationController(); nav && nav->presentedViewController()) nav->dismissViewController(true);
  // The composer is let go once its call into us has returned.
  platform::MainLoop::main().post([keep = std::shared_ptr<platform::MailComposer>(std::move(composer_))] {});
}

// --- deleting

void JXStoreItemViewController::deleteStore() {
  if (StoreManager::sharedStoreManager().storeCount() != 1) {
    postDeletedLastStoreNotificationAndCleanUpUI();
    return;
  }
  std::string message = text("StoreDeleteStoreWarningMessageKey");
  APP_LOG(4, "Display alert. message: %@.", message.c_str());
  const std::string title = text("StoreDeleteStoreWarningTitleKey");
  const std::string deleteTitle = text("StoreDeleteStoreDeleteButtonLabelKey");
  const std::string cancelTitle = text("CancelButtonText");
  // An alert controller lists Delete first and Cancel second; the legacy
  // alert has Cancel as its cancel button and Delete at index 1.
  if (alertControllers())
    alert_ = std::make_shared<ui::AlertView>(title, message, this, "", std::vector<std::string>{deleteTitle, cancelTitle});
  else
    alert_ = std::make_shared<ui::AlertView>(title, message, this, cancelTitle, std::vector<std::string>{deleteTitle});
  ui::AlertView::showUntilDismissed(alert_);
}

void JXStoreItemViewController::didDismissWithButtonIndex(ui::AlertView& a, int index) {
  if (alert_.get() != &a) return;
  const bool deleting = alertControllers() ? index == 0 : index == 1;
  if (alertControllers()) APP_LOG(5, deleting ? "Clicked Delete" : "Clicked Cancel");
  platform::MainLoop::main().post([keep = std::move(alert_)] {});
  if (deleting) postDeletedLastStoreNotificationAndCleanUpUI();
}

void JXStoreItemViewController::postDeletedLastStoreNotificationAndCleanUpUI() {
  platform::NotificationCenter::defaultCenter().post(storeitem::kDeleteStore, store.get());
}

// --- opening

void JXStoreItemViewController::lockUIForLogin() {
  openingStore = true;
  std::weak_ptr<bool> alive = alive_;
  // What the presenter put there (a popover's Done) comes back on unlock.
  keptRightItems_ = navigationItem().rightBarButtonItems;
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      text("CancelButtonText"), ui::BarButtonStyle::Bordered, [this, alive](ui::BarButtonItem&) {
        if (auto a = alive.lock(); a && *a) cancelOpenStore();
      }));
  if (auto* nav = navigationController()) nav->layoutContent();
  if (tableView) tableView->reloadData();
}

void JXStoreItemViewController::unlockUIPostLogin() {
  openingStore = false;
  navigationItem().rightBarButtonItems = std::move(keptRightItems_);
  keptRightItems_.clear();
  if (auto* nav = navigationController()) nav->layoutContent();
  if (tableView) tableView->reloadData();
}

void JXStoreItemViewController::cancelOpenStore() {
  APP_LOG(6, "Notify: CancelAsyncHTTP.");
  platform::NotificationCenter::defaultCenter().post(storeitem::kCancelAsyncHTTP);
}

void JXStoreItemViewController::openStore() {
  if (!store) return;
  std::weak_ptr<bool> alive = alive_;
  auto keep = store;
  lockUIForLogin();
  if (keep->applicationServices) keep->applicationServices->removeAllApps();
  bool opened = StoreManager::sharedStoreManager().loadAndSetActiveStore(keep);
  if (auto a = alive.lock(); !a || !*a) return;
  if (opened) transitionToStore();
  unlockUIPostLogin();
}

void JXStoreItemViewController::transitionToStore() {
  auto* app = ApplicationDelegate::sharedInstance();
  auto root = app ? app->nav() : nullptr;
  if (!root || !store) return;
  if (dynamic_cast<JXWebPortivoViewController*>(root->topViewController())) {
    if (!store->useWebInterface)
      root->popViewController(false);
    else
      JXWebPortivoViewController::sharedInstance()->loadWebViewWithAddress(store->address.value_or(""),
                                                                           store->ignoreCertErrors);
  } else if (store->useWebInterface) {
    root->pushViewController(JXWebPortivoViewController::sharedInstance(), false);
  }
  if (root->presentedViewController()) root->dismissViewController(true);
}
