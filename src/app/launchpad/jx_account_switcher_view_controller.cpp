#include "app/launchpad/jx_account_switcher_view_controller.h"

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/stores/jx_store_item_view_controller.h"
#include "auth/manager/authentication_manager.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

bool hasText(const Store::Secret& s) { return s && !s->empty(); }

// Systems whose Foundation is above version 993 draw a plain detail button.
bool detailButtonSystem() { return platform::DeviceEnvironment::current().systemVersionComponent(0) >= 7; }

constexpr int kLogOutButtonTag = 4242;

}  // namespace

bool switcher::hasApps(const Store* store) {
  if (!store || !store->applicationServices) return false;
  for (auto& category : store->applicationServices->fullHierarchicalAppList())
    if (!category.empty()) return true;
  return false;
}

JXAccountSwitcherViewController::JXAccountSwitcherViewController(ui::TableViewStyle style) : style_(style) {}

JXAccountSwitcherViewController::~JXAccountSwitcherViewController() {
  *alive_ = false;
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (auto t : observers_) nc.removeObserver(t);
  if (tableView) {
    tableView->setTableDelegate(nullptr);
    tableView->setDataSource(nullptr);
  }
}

void JXAccountSwitcherViewController::loadView() {
  tableView = std::make_shared<ui::TableView>(style_);
  tableView->setFrame({0, 0, switcher::kPopoverWidth, 480});
  tableView->setAccessibilityIdentifier("JXAccountSwitcherViewController");
  tableView->setDataSource(this);
  tableView->setTableDelegate(this);
  setView(tableView);
}

void JXAccountSwitcherViewController::viewDidLoad() {
  isIPhone = !ApplicationDelegate::isDeviceiPad();
  setTitle(text("StoreToolbarStoresButtonTitle"));
  std::weak_ptr<bool> alive = alive_;
  if (!isIPhone) {
    logoffButton = std::make_shared<ui::BarButtonItem>(text("SettingsLogOutLabelKey"), ui::BarButtonStyle::Bordered,
                                                       [this, alive](ui::BarButtonItem&) {
                                                         if (auto a = alive.lock(); a && *a) logOut();
                                                       });
    navigationItem().setLeftBarButtonItem(logoffButton);
  }
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonSystemItem::Add, [this, alive](ui::BarButtonItem&) {
        if (auto a = alive.lock(); a && *a) addNewStore();
      }));
  auto& nc = platform::NotificationCenter::defaultCenter();
  observers_.push_back(nc.addObserver(switcher::kStoreCountChanged, [this, alive](const platform::Notification&) {
    if (auto a = alive.lock(); a && *a) refreshStores();
  }));
  observers_.push_back(
      nc.addObserver(switcher::kEditStoreControllerDidDismiss, [this, alive](const platform::Notification&) {
        if (auto a = alive.lock(); a && *a) editStoreControllerDidDismiss();
      }));
  tableView->reloadData();
}

void JXAccountSwitcherViewController::viewWillAppear(bool) { viewWillAppearLocal(); }
void JXAccountSwitcherViewController::viewDidAppear(bool) { viewDidAppearLocal(); }

void JXAccountSwitcherViewController::viewWillAppearLocal() {
  applyLogOutAvailability();
  if (!isIPhone && !popoverController) APP_LOG(6, "ERROR: popoverController is nil.");
  if (popoverController) popoverController->setPopoverContentSize(switcher::kPopoverContentSize);
  else if (!isIPhone) adjustHeightOfTableview();
}

void JXAccountSwitcherViewController::viewDidAppearLocal() {
  if (!isIPhone) adjustHeightOfTableview();
}

ui::Size JXAccountSwitcherViewController::contentSizeForViewInPopoverView() {
  view();
  tableView->layoutIfNeeded();
  return {switcher::kPopoverWidth, tableView->contentSize().height};
}

bool JXAccountSwitcherViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) {
  return true;
}

bool JXAccountSwitcherViewController::logOutAllowed() {
  for (auto& s : StoreManager::sharedStoreManager().storeList())
    if (s->isLoggedIn() || hasText(s->authToken) || hasText(s->saaSToken)) return true;
  return false;
}

void JXAccountSwitcherViewController::applyLogOutAvailability() {
  bool allowed = logOutAllowed();
  if (logoffButton) logoffButton->setEnabled(allowed);
  if (logOutRowButton_) logOutRowButton_->setEnabled(allowed);
}

void JXAccountSwitcherViewController::adjustHeightOfTableview() {
  tableView->layoutIfNeeded();
  double content = tableView->contentSize().height;
  auto* nav = navigationController();
  double barHeight = nav && !nav->navigationBarHidden() ? nav->navigationBar().frame().size.height : 0;
  double wanted = content + barHeight;
  // The window's height below its origin; the table's own origin in the
  // window counts before the rotated systems (they report unturned frames).
  auto window = platform::DeviceEnvironment::current().screenBounds();
  double available = window.size.height - window.origin.y;
  if (platform::DeviceEnvironment::current().systemVersionComponent(0) < 8 && tableView->superview())
    available -= tableView->superview()->convertRect(tableView->superview()->bounds(), nullptr).origin.y;
  double height = std::min(wanted, available);
  auto frame = tableView->frame();
  frame.size.height = height;
  if (popoverController) {
    popoverController->setPopoverContentSize({frame.size.width, height});
  } else if (nav) {
    bool landscape = platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation());
    setPreferredContentSize({landscape ? 375.0 : 320.0, content > available ? available : content});
  }
  tableView->setFrame(frame);
}

// --- table

int JXAccountSwitcherViewController::numberOfSections(ui::TableView&) { return isIPhone ? 2 : 1; }

int JXAccountSwitcherViewController::numberOfRows(ui::TableView&, int section) {
  if (section == 0) return int(StoreManager::sharedStoreManager().storeCount());
  return 1;
}

std::shared_ptr<ui::TableViewCell> JXAccountSwitcherViewController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  auto cell = t.dequeueReusableCell("Cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "Cell");
  if (isIPhone) {
    cell->setAccessoryType(ui::AccessoryType::None);
    auto& subs = cell->contentView().subviews();
    if (!subs.empty() && subs.back()->tag() == kLogOutButtonTag) subs.back()->removeFromSuperview();
    cell->setSelectionStyle(ui::CellSelectionStyle::Default);
    cell->textLabel().setText("");
  }
  if (ip.section == 0) {
    auto store = StoreManager::sharedStoreManager().storeAtIndex(size_t(ip.row));
    cell->textLabel().setText(store ? store->name.value_or("") : "");
    cell->setAccessoryType(detailButtonSystem() ? ui::AccessoryType::DetailButton
                                                : ui::AccessoryType::DetailDisclosureButton);
    return cell;
  }
  // The phone's log-out row.
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  button->setTag(kLogOutButtonTag);
  button->setAccessibilityIdentifier("logOutButton");
  // The row's whole width (the content view is not laid out yet).
  button->setFrame({0, 0, t.bounds().size.width, t.rowHeight()});
  button->setBackgroundColor(ui::Color::white());
  button->setTitleColor(ui::Color::red(), ui::kStateNormal);
  button->setTitleColor(ui::Color::gray(), ui::kStateDisabled);
  button->setFont(ui::Font::system(17));
  button->setTitle(text("SettingsLogOutLabelKey"));
  std::weak_ptr<bool> alive = alive_;
  button->addTarget(
      [this, alive](ui::Control&) {
        if (auto a = alive.lock(); a && *a) logOut();
      },
      ui::kEventTouchUpInside);
  button->setEnabled(logOutAllowed());
  logOutRowButton_ = button.get();
  cell->contentView().addSubview(button);
  return cell;
}

void JXAccountSwitcherViewController::willDisplayCell(ui::TableView&, ui::TableViewCell& c, ui::IndexPath ip) {
  if (ip.section != 0) return;
  auto& manager = StoreManager::sharedStoreManager();
  auto store = manager.storeAtIndex(size_t(ip.row));
  if (store && store == manager.activeStore()) c.setSelected(true);
}

void JXAccountSwitcherViewController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  std::weak_ptr<bool> alive = alive_;
  platform::MainLoop::main().addTimer(switcher::kSelectionDelayMs, [this, alive, ip] {
    if (auto a = alive.lock(); a && *a) handleUserCellSelectionWithIndexPath(ip);
  });
}

void JXAccountSwitcherViewController::accessoryButtonTapped(ui::TableView&, ui::IndexPath ip) {
  if (ip.section != 0) return;
  auto store = StoreManager::sharedStoreManager().storeAtIndex(size_t(ip.row));
  auto* nav = navigationController();
  if (!store || !nav) return;
  auto details = std::make_shared<JXStoreItemViewController>();
  details->store = store;
  details->delegate = this;
  details->popoverController = popoverController;
  nav->pushViewController(details, true);
}

// --- actions

void JXAccountSwitcherViewController::handleUserCellSelectionWithIndexPath(ui::IndexPath ip) {
  if (ip.section != 0) return;
  tableView->deselectRow(ip, true);
  auto& manager = StoreManager::sharedStoreManager();
  auto store = manager.storeAtIndex(size_t(ip.row));
  if (!store) return;
  APP_LOG(6, "Selected store: %@.", store->name.value_or("").c_str());
  auto& nc = platform::NotificationCenter::defaultCenter();
  if (store->useWebInterface) {
    APP_LOG(6, "Using web interface.");
    manager.setLastUsedStore(store);
    nc.post(switcher::kLaunchWIStore);
    return;
  }
  if (switcher::hasApps(store.get())) {
    APP_LOG(6, "Store has an app list.");
    manager.setActiveStore(store);
    manager.setLastUsedStore(store);
    StoreManager::setStoreCookiesInCookieStore(*store);
    if (store->defaultGateway && !store->defaultGateway->empty())
      platform::MainLoop::main().addTimer(switcher::kRefreshGatewayDelayMs,
                                          [] { AuthenticationManager::sharedAuthenticationManager().refreshGateway(); });
    APP_LOG(6, "Notify: StoreManagerActiveStoreDidChangeNotification.");
    nc.post(switcher::kActiveStoreDidChange);
    return;
  }
  APP_LOG(6, "No app list.");
  store->setLoggedIn(false);
  store->kqTunnelOpen = false;
  manager.setLastUsedStore(store);
  nc.post(switcher::kLoginToStore, store.get());
}

void JXAccountSwitcherViewController::addNewStore() {
  isNewStoreBeingCreated = true;
  auto editor = EditStoreController::initWithPresentationStyle(0);
  if (!editor) return;
  editor->delegate = this;
  editor->setTitle(text("AddProfileScreenTitleKey"));
  editor->newStore = true;
  auto nav = std::make_shared<ui::NavigationController>(editor);
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  if (auto* own = navigationController()) own->presentViewController(nav, true);
}

void JXAccountSwitcherViewController::logOut() { platform::NotificationCenter::defaultCenter().post(switcher::kLogout); }

void JXAccountSwitcherViewController::refreshStores() {
  if (StoreManager::sharedStoreManager().storeCount() > 0 && tableView) tableView->reloadData();
}

void JXAccountSwitcherViewController::editStoreControllerDidDismiss() {
  if (!isNewStoreBeingCreated) return;
  isNewStoreBeingCreated = false;
  viewWillAppearLocal();
  viewDidAppearLocal();
  if (newStoreEditorGone) newStoreEditorGone();
}
