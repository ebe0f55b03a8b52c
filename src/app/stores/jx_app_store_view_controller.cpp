/*
 * Shows a store's applications in a table, with one controller per level: the root reads the
 * active store's tree, and tapping a folder pushes another controller of this class with that
 * folder's children. applist feeds the main table and filteredList the search results, through one
 * shared data source and delegate. Tapping a row leads to a launch and tapping its button toggles
 * the favourite; when a card logon is needed, both do it on a shared serial queue and return to
 * the main loop for the screen. Notifications bring reloads, search bar resets and the log-off,
 * and updateStoreApps rebuilds the root list from the active store.
 */
#include "app/stores/jx_app_store_view_controller.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/launch/launch_kind.h"
#include "app/settings.h"
#include "app/store_editor/edit_store_services.h"
#include "app/stores/jx_store_list_view_controller.h"
#include "app/stores/pop_over_dialog_controller.h"
#include "app/web/web_app_launcher.h"
#include "auth/manager/authentication_manager.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/resource_images.h"
#include "platform/serial_queue.h"
#include "platform/ui/animation.h"
#include "sdk/zox_sdk_session.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kFolderImage = "folder.png";
constexpr const char* kFavoriteImage = "icon_checkmark.png";
constexpr const char* kNotFavoriteImage = "icon_plus.png";
constexpr const char* kAccountsImage = "SwitcherIcon.png";
constexpr const char* kTabImage = "80-shopping-cart.png";

std::string upper(const std::string& text) {
  std::string out;
  // Whole-string Unicode mapping, not byte by byte: "straße" becomes "STRASSE", so typing
  // "strasse" finds it. Filter and names both go through here, so the locale's rules apply equally
  // to the two.
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getDefault()).toUTF8String(out);
  return out;
}

// The icon of the favourite button: the image view inside it, named by the
// image it shows.
ui::ImageView* imageViewOf(ui::View& button) {
  // Looks at direct subviews alone and gives null when none is an image view, which callers check.
  for (auto& v : button.subviews())
    if (auto* iv = dynamic_cast<ui::ImageView*>(v.get())) return iv;
  return nullptr;
}

std::shared_ptr<ui::Button> favoriteButton(bool favourite) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setFrame({0, 0, stores::kFavoriteButtonSide, stores::kFavoriteButtonSide});
  const char* name = favourite ? kFavoriteImage : kNotFavoriteImage;
  // One image view for every state of the button.
  auto iv = std::make_shared<ui::ImageView>(platform::resourceImage(name));
  iv->setFrame({0, 0, stores::kFavoriteButtonSide, stores::kFavoriteButtonSide});
  iv->setContentMode(ui::ContentMode::Center);
  iv->setAccessibilityIdentifier(name);
  b->addSubview(iv);
  b->setAccessibilityIdentifier(name);
  return b;
}

std::shared_ptr<ZoxSdkSession> currentSession() {
  auto* app = ApplicationDelegate::sharedInstance();
  return app ? app->session() : nullptr;
}

}  // namespace

JXAppStoreViewController::JXAppStoreViewController(std::string nibName)
    : nibName_(nibName.empty() ? layoutForDevice() : std::move(nibName)) {}

// The notification handlers, alert, launch view and search controller hold plain pointers to this
// object, so each is detached here. Without that, a late notification or button press would call
// into freed memory.
JXAppStoreViewController::~JXAppStoreViewController() {
  for (auto t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  if (alert) alert->setDelegate(nullptr);
  if (modalLaunchView) modalLaunchView->delegate = nullptr;
  if (searchController) {
    searchController->setDelegate(nullptr);
    searchController->setSearchResultsUpdater(nullptr);
  }
  stopIconWait();
}

std::string JXAppStoreViewController::layoutForDevice() {
  return ApplicationDelegate::isDeviceiPad() ? stores::kLayoutTablet : stores::kLayoutPhone;
}

std::shared_ptr<JXAppStoreViewController> JXAppStoreViewController::self() {
  // Works just while a shared_ptr owns the controller, so it can't be used from the constructor,
  // nor from the destructor, which is why stopIconWait does without it.
  return std::static_pointer_cast<JXAppStoreViewController>(shared_from_this());
}

platform::SerialQueue& JXAppStoreViewController::smartcardQueue() {
  // One queue for every controller of this class, so card logons from refreshes, favourites and
  // launches run one after another, even across folders. It is never deleted, so a job still
  // running at exit doesn't find it destroyed.
  static platform::SerialQueue* queue = new platform::SerialQueue("JXAppStoreCard");  // lives for the process
  return *queue;
}

// ------------------------------------------------------------ life cycle

void JXAppStoreViewController::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 480});
  v->setBackgroundColor(ui::Color::white());
  storeTableView = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  storeTableView->setFrame(v->bounds());
  storeTableView->setBackgroundColor(ui::Color::white());
  // The pull header above the first row shows only as the list is pulled.
  storeTableView->setClipsToBounds(true);
  v->addSubview(storeTableView);
  setView(v);
}

void JXAppStoreViewController::observe(const char* name, void (JXAppStoreViewController::*action)()) {
  // The handler captures a plain this, so the token must be kept for the destructor to remove.
  observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      name, [this, action](const platform::Notification&) { (this->*action)(); }));
}

// Builds the parts around the table: the refresh header for the root, the phone's accounts button,
// and search. rootStoreView must have its final value by now, because it decides which of these
// exist.
void JXAppStoreViewController::viewDidLoad() {
  APP_LOG(6, "Entry. root: %d", rootStoreView ? 1 : 0);
  observe("StoreDidAddRecentApplication", &JXAppStoreViewController::updateTableViewsAfterAddingOrRemovingFavorites);
  observe("StoreDidRemoveRecentApplication",
          &JXAppStoreViewController::updateTableViewsAfterAddingOrRemovingFavorites);
  observe("JXTabManagerViewControllerWillOpenTab", &JXAppStoreViewController::hideSearchBar);
  observe("JXTabManagerViewControllerRotated", &JXAppStoreViewController::checkSearchBar);
  observe("UpdateCurrentStore", &JXAppStoreViewController::updateStore);

  storeTableView->setDataSource(this);
  storeTableView->setTableDelegate(this);
  storeTableView->setRowHeight(stores::kRowHeight);
  if (rootStoreView) {
    if (!ApplicationDelegate::isDeviceiPad()) {
      accountsButton = std::make_shared<ui::BarButtonItem>(
          "", ui::BarButtonStyle::Bordered, [this](ui::BarButtonItem&) { showAccountsScreen(); });
      accountsButton->setImage(platform::resourceImage(kAccountsImage));
      // Read once, when the view loads: a maker installed later doesn't enable a button that
      // already exists.
      accountsButton->setEnabled(bool(stores::accountsScreenMaker()));
      navigationItem().setLeftBarButtonItem(accountsButton);
    }
    if (!refreshHeaderView) addRefreshHeaderToTableView();
  }
  searchButton = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Search,
                                                     [this](ui::BarButtonItem&) { toggleSearchBar(); });
  navigationItem().setRightBarButtonItem(searchButton);

  searchResultsController = std::make_shared<ui::ViewController>();
  searchResultsTable = std::make_shared<ui::TableView>(ui::TableViewStyle::Plain);
  // Both tables ask this object for rows, so the row methods compare the table's address to choose
  // between filteredList and applist.
  searchResultsTable->setDataSource(this);
  searchResultsTable->setTableDelegate(this);
  searchResultsTable->setRowHeight(stores::kRowHeight);
  searchResultsTable->setBackgroundColor(ui::Color::white());
  searchResultsController->setView(searchResultsTable);
  searchController = std::make_shared<ui::SearchController>(searchResultsController);
  searchController->setSearchResultsUpdater(this);
  searchController->setDelegate(this);
  searchController->setHostView(&view());
  searchController->searchBar().setFrame({0, 0, view().bounds().size.width, ui::SearchBar::kHeight});
  storeTableView->setTableHeaderView(searchController->searchBarPtr());
  storeTableView->setContentInset({0, 0, stores::kBottomInset, 0});
  hideSearchBar();
  // For a folder this merely reloads, as didSelectRow filled its applist before pushing it. The
  // root fetches its list here.
  updateStoreApps();
  appDelegate = ApplicationDelegate::sharedInstance();
}

void JXAppStoreViewController::viewWillAppear(bool) {
  auto active = StoreManager::sharedStoreManager().activeStore();
  if (!rootStoreView || !active) return;
  navigationItem().title = active->name.value_or("");
  if (!ApplicationDelegate::isDeviceiPad()) tabBarItem().image = platform::resourceImage(kTabImage);
  navigationItem().hidesBackButton = true;
  // The list of stores when the active one offers nothing; not from the
  // list's own stack, which pushed this one.
  auto* nav = navigationController();
  if (nav && !nav->viewControllers().empty() &&
      dynamic_cast<JXStoreListViewController*>(nav->viewControllers().front().get()))
    return;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Posted so that the picker is not presented from inside the appearance callback, and checked
  // again because the screen may have gone in between.
  platform::MainLoop::main().post([weak] {
    if (auto me = weak.lock(); me && me->isOnScreen()) storelist::presentPickerIfSelectionForced();
  });
}

void JXAppStoreViewController::viewWillLayoutSubviews() {
  ui::Rect all = view().bounds();
  if (storeTableView) storeTableView->setFrame(all);
  if (searchController) {
    auto& bar = searchController->searchBar();
    // Just the width follows the view; the bar keeps its vertical position, which belongs to the
    // table it scrolls with.
    bar.setFrame({0, bar.frame().origin.y, all.size.width, ui::SearchBar::kHeight});
  }
  // The results view is resized only while it sits directly in this view. It starts below the bar,
  // and its height stops at 0 when the view is shorter than the bar.
  if (searchResultsController && searchResultsController->isViewLoaded() &&
      searchResultsController->view().superview() == &view())
    searchResultsController->view().setFrame(
        {0, ui::SearchBar::kHeight, all.size.width, std::max(0.0, all.size.height - ui::SearchBar::kHeight)});
}

void JXAppStoreViewController::willShowViewController(ui::NavigationController&, ui::ViewController& vc,
                                                      bool animated) {
  // The navigation controller reports each screen it shows, so reports about other screens are
  // ignored.
  if (&vc == this) viewWillAppear(animated);
}

void JXAppStoreViewController::didShowViewController(ui::NavigationController&, ui::ViewController& vc,
                                                     bool animated) {
  if (&vc == this) viewDidAppear(animated);
}

// ------------------------------------------------------------ the list

void JXAppStoreViewController::updateStoreApps() {
  // Taken anew on each call, so a switch of the active store shows at the next update, also in a
  // folder's controller.
  store = StoreManager::sharedStoreManager().activeStore();
  if (rootStoreView) {
    setTitle(store ? store->name.value_or("") : std::string());
    applicationServices =
        store ? std::dynamic_pointer_cast<JXApplicationServices>(store->applicationServices) : nullptr;
    // No store, no services of this type and no fetched list all end as an empty table.
    applist = applicationServices ? applicationServices->fullHierarchicalApps().value_or(List{}) : List{};
    storeTableView->reloadData();
    // This is how a successful refresh ends: the header returns to normal and reloading is
    // cleared.
    cleanUpUIAfterDataSourceLoad();
  } else {
    storeTableView->reloadData();
  }
  if (!ApplicationDelegate::isDeviceiPad() && appDelegate) appDelegate->setupSearch();
}

void JXAppStoreViewController::updateTableViewsAfterAddingOrRemovingFavorites() {
  // The observers are registered before the search table is created, so a notification may arrive
  // while it is still null.
  if (searchResultsTable) searchResultsTable->reloadData();
  if (storeTableView) storeTableView->reloadData();
}

std::shared_ptr<const platform::Image> JXAppStoreViewController::scale(const platform::Image& image, ui::Size size) {
  return std::make_shared<const platform::Image>(image.scaled(int(size.width), int(size.height)));
}

std::string JXAppStoreViewController::folderTitle(const std::string& category) {
  return category == stores::kFeaturedCategory ? platform::localizedString("FeaturedCategoryKey") : category;
}

int JXAppStoreViewController::numberOfRows(ui::TableView& t, int) {
  return int(&t == searchResultsTable.get() ? filteredList.size() : applist.size());
}

// Fills a cell for either a folder or an application. Cells are reused across both kinds, so each
// branch also resets what the other sets: text, image, identifier and accessory.
std::shared_ptr<ui::TableViewCell> JXAppStoreViewController::cellForRow(ui::TableView& t, ui::IndexPath ip) {
  const List& list = &t == searchResultsTable.get() ? filteredList : applist;
  auto reused = std::dynamic_pointer_cast<JXStoreAppLaunchTableViewCell>(
      t.dequeueReusableCell(JXStoreAppLaunchTableViewCell::kReuseIdentifier));
  auto cell = reused ? reused : std::make_shared<JXStoreAppLaunchTableViewCell>();
  cell->textLabel().setFont(ui::Font::system(14));
  // A row beyond the list gives a cell without an application, and didSelectRow ignores taps on
  // such a cell.
  auto item = size_t(ip.row) < list.size() ? list[size_t(ip.row)] : nullptr;
  cell->application = item;
  if (!item) return cell;
  if (item->isCategory()) {
    cell->textLabel().setText(folderTitle(item->category));
    auto folder = platform::resourceImage(kFolderImage);
    cell->imageView().setImage(folder ? scale(*folder, {stores::kFolderIconSide, stores::kFolderIconSide}) : nullptr);
    cell->imageView().setAccessibilityIdentifier(kFolderImage);
    cell->setAccessoryView(nullptr);
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    return cell;
  }
  // The favourite mark comes from the services' own object for this name rather than from the list
  // item.
  auto own = applicationServices ? applicationServices->applicationForUniqueName(item->uniqueAppName()) : nullptr;
  // A folder's controller is pushed without applicationServices, so it gets there through the
  // store.
  if (!own && store) {
    if (auto services = std::dynamic_pointer_cast<JXApplicationServices>(store->applicationServices))
      own = services->applicationForUniqueName(item->uniqueAppName());
  }
  cell->textLabel().setText(item->friendlyAppName());
  auto icon = item->image();
  cell->imageView().setImage(icon ? scale(*icon, {stores::kAppIconSide, stores::kAppIconSide}) : nullptr);
  cell->imageView().setAccessibilityIdentifier({});
  cell->setAccessoryType(ui::AccessoryType::None);
  auto button = favoriteButton(own && own->isRecent());
  button->setTag(ip.row);
  // The handler is stored in the button itself; a strong pointer there would be a cycle and the
  // button would never be freed.
  std::weak_ptr<ui::Button> weak = button;
  button->addTarget(
      [this, weak](ui::Control&) {
        if (auto b = weak.lock()) toggleFavoriteApp(*b);
      },
      ui::kEventTouchUpInside);
  cell->setAccessoryView(button);
  return cell;
}

void JXAppStoreViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  // Shared ownership keeps the cell alive through the launch delay, even if the table drops it
  // meanwhile.
  auto cell = std::dynamic_pointer_cast<JXStoreAppLaunchTableViewCell>(
      t.cellForRow(ip) ? t.cellForRow(ip)->shared_from_this() : nullptr);
  t.deselectRow(ip, true);
  if (!cell || !cell->application) return;
  auto app = cell->application;
  if (app->isCategory()) {
    auto folder = std::make_shared<JXAppStoreViewController>(layoutForDevice());
    folder->applist = *app->children;
    folder->store = StoreManager::sharedStoreManager().activeStore();
    folder->setTitle(folderTitle(app->category));
    // Has to be set before the push, since viewDidLoad and updateStoreApps branch on it.
    folder->rootStoreView = false;
    if (auto* nav = navigationController()) nav->pushViewController(folder, true);
    return;
  }
  auto parms = std::make_shared<PerformSelectorParms>(PerformSelectorParms{ip, cell, app});
  std::weak_ptr<JXAppStoreViewController> weak = self();
  // The launch waits kLaunchDelayMs on the main loop, and is dropped if the screen has been freed
  // by then.
  platform::MainLoop::main().addTimer(stores::kLaunchDelayMs, [weak, parms] {
    if (auto s = weak.lock()) s->launchAppWithParms(parms);
  });
}

// ------------------------------------------------------------ search

JXAppStoreViewController::List JXAppStoreViewController::filterAppList(const List& list,
                                                                      const std::string& filter) const {
  // An empty filter returns the list as it is, featured entries included; the exclusion below
  // applies only once something has been typed.
  if (filter.empty() || list.empty()) return list;
  std::string wanted = upper(filter);
  // In the root of a store with useDSService, items whose category contains the featured name are
  // left out of the matches.
  bool dropFeatured = rootStoreView && store && store->useDSService;
  List out;
  for (auto& item : list) {
    if (!item) continue;
    if (dropFeatured && item->category.find(stores::kFeaturedCategory) != std::string::npos) continue;
    std::string name = item->friendlyAppName();
    if (name.empty()) continue;
    // A match anywhere in the name counts: "mail" becomes "MAIL" and finds "Webmail".
    if (upper(name).find(wanted) != std::string::npos) out.push_back(item);
  }
  return out;
}

void JXAppStoreViewController::updateSearchResultsForSearchController(ui::SearchController& s) {
  List source;
  if (rootStoreView) {
    // The root searches fullApps rather than its visible rows, so applications inside folders can
    // be found. A folder searches just its own entries.
    if (applicationServices) source = applicationServices->fullApps().value_or(List{});
  } else {
    source = applist;
  }
  filteredList = filterAppList(source, s.searchBar().text());
  searchResultsTable->reloadData();
}

void JXAppStoreViewController::setSearchOffset(double y) {
  auto table = storeTableView;
  // Starting from the current state lets a second tap during the animation turn back from where
  // the list is, without a jump.
  ui::Animator::animate(stores::kSearchAnimationS, 0, ui::kAnimationBeginFromCurrentState,
                        [table, y] { table->setContentOffset({0, y}); });
}

void JXAppStoreViewController::toggleSearchBar() {
  searchVisible = true;
  double target = rootStoreView ? stores::kSearchShownOffsetRoot : 0;
  // The bar counts as shown only at exactly the shown offset. From any other position, such as
  // halfway down a long list, the button scrolls up to the bar instead of hiding it.
  if (storeTableView->contentOffset() == ui::Point{0, target}) {
    searchVisible = false;
    target = stores::kSearchHiddenOffset;
  }
  setSearchOffset(target);
}

void JXAppStoreViewController::hideSearchBar() {
  if (searchController) searchController->setActive(false);
  // Moves the list only while part of the bar would show: offset 0 goes to kHeight, but a list
  // scrolled further down stays where it is.
  if (storeTableView && storeTableView->contentOffset().y < ui::SearchBar::kHeight)
    storeTableView->setContentOffset({0, ui::SearchBar::kHeight});
  searchVisible = false;
}

void JXAppStoreViewController::checkSearchBar() {
  // After a rotation just a list resting at the very top is corrected; searchVisible tells whether
  // the bar was opened on purpose or has merely come into view.
  if (!(storeTableView->contentOffset() == ui::Point{0, 0})) return;
  if (searchVisible)
    setSearchOffset(stores::kSearchShownOffsetRoot);
  else
    hideSearchBar();
}

void JXAppStoreViewController::willPresentSearchController(ui::SearchController&) {
  auto table = storeTableView;
  ui::Animator::animate(stores::kSearchAnimationS, 0, ui::kAnimationBeginFromCurrentState, [table] {
    table->setContentOffset({0, 0});
    table->setContentInset({0, 0, stores::kBottomInset, 0});
  });
}

void JXAppStoreViewController::didDismissSearchController(ui::SearchController&) { hideSearchBar(); }

// ------------------------------------------------------------ favourites

void JXAppStoreViewController::toggleFavoriteApp(ui::Button& button) {
  auto b = std::static_pointer_cast<ui::Button>(button.shared_from_this());
  std::weak_ptr<JXAppStoreViewController> weak = self();
  // Runs after the touch handler has returned. The button is held strongly because a reload may
  // take it out of its row before the timer fires.
  platform::MainLoop::main().addTimer(0, [weak, b] {
    if (auto s = weak.lock()) s->toggleFavoriteAppInternal(b);
  });
}

// Shows a spinner in place of the icon, then toggles at once or after a card logon. Every way out
// passes through restoreFavoriteButton, which undoes the spinner, the hidden icon and the blocked
// input.
void JXAppStoreViewController::toggleFavoriteAppInternal(const std::shared_ptr<ui::Button>& button) {
  auto spinner = std::make_shared<ui::ActivityIndicatorView>();
  spinner->setColor(ui::Color::gray());
  spinner->setHidesWhenStopped(true);
  // Centres the 20-point spinner on 27.5, so it spans 17.5 to 37.5 each way.
  spinner->setFrame({27.5 - 10, 27.5 - 10, 20, 20});
  button->addSubview(spinner);
  if (auto* iv = imageViewOf(*button)) iv->setHidden(true);
  // Blocks the whole navigation view, so no second toggle or launch can be tapped while this one
  // runs.
  if (auto* nav = navigationController()) nav->view().setUserInteractionEnabled(false);
  spinner->startAnimating();

  auto* cell = JXStoreAppLaunchTableViewCell::cellOfAccessory(button.get());
  auto app = cell ? cell->application : nullptr;
  if (!app || !store) {
    // Nothing to toggle: the button and the screen come back as they were.
    APP_LOG(2, "ERROR: The favourite button is in no application row.");
    restoreFavoriteButton(button);
    return;
  }
  if (!store->useSmartcardAuth) {
    runFavoriteToggle(button);
    return;
  }
  if (auto session = currentSession()) session->startingSmartCardAuthentication();
  auto keep = self();
  // The job keeps the store it started with, as the member may be replaced by updateStoreApps
  // while the card is in use.
  auto cardStore = store;
  smartcardQueue().async([keep, cardStore, app, button] {
    // The card logs on at the default gateway when gatewayAuth is 10 and a gateway is set, and
    // otherwise at the application's subscription URL.
    std::string server = cardStore->gatewayAuth == 10 && cardStore->defaultGateway && !cardStore->defaultGateway->empty()
                             ? *cardStore->defaultGateway
                             : app->resource ? app->resource->subscriptionURL.value_or("") : std::string();
    Store::Dictionary attributes;
    auto error = logOnSmartcard(&attributes, server);
    platform::MainLoop::main().post([keep, cardStore, button, error, attributes] {
      if (error) {
        APP_LOG(2, "ERROR: Smart-card logon for the favourite failed: %s.", error->description().c_str());
        keep->restoreFavoriteButton(button);
        return;
      }
      // Details the store already holds are not overwritten by this logon.
      if (!cardStore->smartcardCertificateInfo) cardStore->smartcardCertificateInfo = attributes;
      keep->runFavoriteToggle(button);
    });
  });
}

void JXAppStoreViewController::runFavoriteToggle(const std::shared_ptr<ui::Button>& button) {
  // The row is looked up again because the table may have reloaded during the card logon. If the
  // button no longer belongs to a row, nothing is toggled and only the button is restored.
  auto* cell = JXStoreAppLaunchTableViewCell::cellOfAccessory(button.get());
  auto app = cell ? cell->application : nullptr;
  if (app && store) {
    if (app->isRecent()) {
      startOverlay();
      // The local favourite is removed only after the store has accepted the cancellation, so a
      // refusal leaves it marked as before.
      if (store->unSubscribe(*app)) store->removeRecent(*app);
      endOverlay();
    } else {
      subscribeAppAndShowAnimation(app, button.get());
    }
  }
  restoreFavoriteButton(button);
}

void JXAppStoreViewController::restoreFavoriteButton(const std::shared_ptr<ui::Button>& button) {
  // Spinners are collected first and removed afterwards, since removing one changes the subview
  // list being walked.
  std::vector<ui::View*> spinners;
  for (auto& v : button->subviews())
    if (dynamic_cast<ui::ActivityIndicatorView*>(v.get())) spinners.push_back(v.get());
  for (auto* s : spinners) {
    static_cast<ui::ActivityIndicatorView*>(s)->stopAnimating();
    s->removeFromSuperview();
  }
  if (auto* iv = imageViewOf(*button)) iv->setHidden(false);
  if (auto* nav = navigationController()) nav->view().setUserInteractionEnabled(true);
}

bool JXAppStoreViewController::subscribeAppAndShowAnimation(const std::shared_ptr<JXApplication>& app,
                                                            ui::View* button) {
  if (!store || !app) return false;
  startOverlay();
  // Returns false without subscribing when the device state check fails. Each exit after
  // startOverlay ends the overlay exactly once.
  if (!StoreManager::sharedStoreManager().checkForDeviceState(*store)) {
    endOverlay();
    return false;
  }
  bool subscribed = store->subscribe(*app);
  endOverlay();
  if (!subscribed) return false;
  // Recorded locally only after the store has accepted the subscription; the notification then
  // carries the button, or null when no view was given.
  store->addRecent(*app, true);
  platform::NotificationCenter::defaultCenter().post(stores::kToggledFavorite, button);
  return true;
}

// ------------------------------------------------------------ launch

void JXAppStoreViewController::launchAppWithParms(const std::shared_ptr<PerformSelectorParms>& parms) {
  if (!parms || !parms->selectedApp || !store) return;
  // Set before any logon below, so that the authentication manager works for this store.
  AuthenticationManager::sharedAuthenticationManager().setContextForStore(store);
  auto services = std::dynamic_pointer_cast<JXApplicationServices>(store->applicationServices);
  // Looked up again by name, because a catalogue update may have replaced or dropped the
  // application since the tap. If it has gone, the launch ends with a log line.
  auto app = services ? services->applicationForUniqueName(parms->selectedApp->uniqueAppName()) : nullptr;
  if (!app) {
    APP_LOG(3, "WARN: %s is no longer in the store.", parms->selectedApp->uniqueAppName().c_str());
    return;
  }
  if (!StoreManager::sharedStoreManager().checkForDeviceState(*store)) {
    APP_LOG(2, "ERROR: Store locked.");
    return;
  }
  // A card logon can wait on the user, so it leaves the main loop; the launch resumes there only
  // if the store is then logged on. Other stores go straight on.
  if (store->useSmartcardAuth && !store->isLoggedIn()) {
    auto keep = self();
    auto cardStore = store;
    auto cell = parms->appLaunchCell;
    smartcardQueue().async([keep, cardStore, app, cell] {
      cardStore->login();
      if (!cardStore->isLoggedIn()) {
        APP_LOG(2, "ERROR: Smart-card store logon failed.");
        return;
      }
      platform::MainLoop::main().post([keep, app, cell] { keep->finishLaunchingApp(app, cell); });
    });
    return;
  }
  finishLaunchingApp(app, parms->appLaunchCell);
}

// Last step before the launch, run on the main loop. An automatic favourite comes first where the
// settings ask for it, then the kind of resource decides between a store page, a web session and
// the launch view.
void JXAppStoreViewController::finishLaunchingApp(const std::shared_ptr<JXApplication>& app,
                                                  const std::shared_ptr<JXStoreAppLaunchTableViewCell>& cell) {
  if (!app || !store) return;
  if (Settings().autoAddFavorites && ApplicationDelegate::isDeviceiPad() && !app->isRecent()) {
    // On a tablet with automatic favourites, a refused subscription stops the launch as well.
    if (!subscribeAppAndShowAnimation(app, cell ? cell->accessoryView().get() : nullptr)) {
      APP_LOG(3, "WARN: The automatic favourite was refused; no launch.");
      return;
    }
  }
  auto resource = app->resource;
  switch (launchKindOf(resource.get())) {
    case LaunchKind::AppStore: {
      if (!store->checkAppPolicies(*app)) return;
      openAppStoreURL(resource->appStoreURL);
      return;
    }
    case LaunchKind::SaaS:
      if (store->checkAppPolicies(*app)) WebAppLauncher::sharedWebAppLauncher().startWebSessionforSaaSApp(app, *store);
      return;
    case LaunchKind::Web:
      if (store->checkAppPolicies(*app)) WebAppLauncher::sharedWebAppLauncher().startWebSessionforApp(app, *store);
      return;
    case LaunchKind::Remote:
      presentPreLaunchWithApplication(app, cell);
      return;
  }
}

void JXAppStoreViewController::presentPreLaunchWithApplication(
    const std::shared_ptr<JXApplication>& app, const std::shared_ptr<JXStoreAppLaunchTableViewCell>& cell) {
  platform::NotificationCenter::defaultCenter().post(stores::kWillLaunchApp);
  bool tablet = ApplicationDelegate::isDeviceiPad();
  modalLaunchView = JXModalAppLaunchViewController::initWithNibName(
      tablet ? JXModalAppLaunchViewController::kLayoutTablet : JXModalAppLaunchViewController::kLayoutPhone, app, true);
  modalLaunchView->delegate = this;
  // The launch view is laid over the widest view available: the window's root on a tablet, the tab
  // bar controller's on a phone, or this screen's own when neither exists.
  ui::View* anchor = nullptr;
  if (tablet) {
    auto* window = view().window();
    if (window && window->rootViewController()) anchor = &window->rootViewController()->view();
  } else if (auto* tabs = tabBarController()) {
    anchor = &tabs->view();
  }
  if (!anchor) anchor = &view();
  // The launch view opens from the tapped row. A cell no longer in any view has no useful frame,
  // so an empty rectangle is passed.
  ui::Rect from = cell && cell->superview() ? storeTableView->convertRect(cell->frame(), anchor) : ui::Rect{};
  modalLaunchView->showSessionLaunchingViewFromRect(from, anchor);
}

void JXAppStoreViewController::appLaunchControllerViewDidRemoveView(JXModalAppLaunchViewController& c) {
  // A report from an earlier launch view is ignored, so it can't release the one now showing.
  if (modalLaunchView.get() == &c) {
    modalLaunchView->delegate = nullptr;
    // The view reports from inside its own call: let it finish first.
    platform::MainLoop::main().post([keep = std::move(modalLaunchView)] {});
  }
}

// ------------------------------------------------------------ leaving the store

void JXAppStoreViewController::logOut() {
  // The application answers whether a session screen is up.
  auto& present = storeLinks().isSessionViewPresent;
  // An unset link counts as no session on screen, and the store is then left without asking.
  if (present && present()) {
    alert = std::make_shared<ui::AlertView>(
        platform::localizedString("StoreLogoutMessageTitleKey"), platform::localizedString("StoreLogoutMessageKey"),
        this, std::string(),
        std::vector<std::string>{platform::localizedString("CancelButtonText"),
                                 platform::localizedString("LogoutButtonText"),
                                 platform::localizedString("DisconnectButtonText")});
    alert->setTag(stores::kLogOutAlertTag);
    APP_LOG(4, "Display alert. message: %s.", alert->message().c_str());
    alert->show();
    return;
  }
  disconnectAndUpdateStore();
}

// Indexes follow the button order in logOut: 0 cancels, 1 logs the session out, 2 disconnects it.
// Button 0 has work to do only on the refresh alert, where it ends the pull.
void JXAppStoreViewController::clickedButtonAtIndex(ui::AlertView& a, int index) {
  if (index == 0 && a.tag() == stores::kRefreshFailedAlertTag)
    cleanUpUIAfterDataSourceLoad();
  else if (index == 1)
    logOutAndUpdateStore();
  else if (index == 2)
    disconnectAndUpdateStore();
}

void JXAppStoreViewController::logOutAndUpdateStore() {
  // The session is ended before updateStore logs the store itself off; disconnectAndUpdateStore
  // keeps the same order.
  if (auto session = currentSession()) session->logout();
  updateStore();
}

void JXAppStoreViewController::disconnectAndUpdateStore() {
  if (auto session = currentSession()) session->disconnect();
  updateStore();
}

// Also runs directly on the "UpdateCurrentStore" notification, where the session is left alone and
// just the store is logged off.
void JXAppStoreViewController::updateStore() {
  if (store) StoreManager::sharedStoreManager().logoutSingleStore(store);
  // The phone's favourites tab has nothing to show for a logged-off store.
  if (auto* tabs = tabBarController(); tabs && !tabs->tabBar().items.empty()) tabs->tabBar().items[0].enabled = false;
  platform::NotificationCenter::defaultCenter().post(stores::kDidChangeConnectionState);
}

std::function<std::shared_ptr<ui::ViewController>()>& stores::accountsScreenMaker() {
  // Created on first use and returned by reference, so other code can install the maker by
  // assigning to it. Until then it is empty, and callers test for that.
  static std::function<std::shared_ptr<ui::ViewController>()> make;
  return make;
}

void JXAppStoreViewController::showAccountsScreen() {
  auto& make = stores::accountsScreenMaker();
  auto* nav = navigationController();
  if (!make || !nav) {
    APP_LOG(3, "WARN: No account switcher to show.");
    return;
  }
  nav->pushViewController(make(), true);
}

void JXAppStoreViewController::startOverlay() {
  // Falls back to the shared instance because appDelegate is not set until viewDidLoad. Each call
  // needs one matching endOverlay, sometimes from another method, as in a refresh.
  if (auto* app = appDelegate ? appDelegate : ApplicationDelegate::sharedInstance())
    app->showOverlay("StoreItemPleaseWait");
}

void JXAppStoreViewController::endOverlay() {
  if (auto* app = appDelegate ? appDelegate : ApplicationDelegate::sharedInstance()) app->endOverlay();
}
