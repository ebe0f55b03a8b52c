/*
 * Builds the tablet home screen in code and keeps it in step with rotation, tab changes and
 * notifications. loadView makes the bars, buttons and containers; viewDidLoad then fills them with
 * the grids, the side panel, the observers and the localized titles, so it relies on the parts
 * loadView left in the fields. Showing the screen and turning it share one path:
 * willAnimateRotationToInterfaceOrientation lays out the frames, reloads the grid and brings the
 * current page back into range. A press on the switcher is passed to the side panel, while
 * showViewForTag remembers the page of the tab being left. The destructor undoes the delegate and
 * observer registrations, which refer to this object without owning it.
 */
#include "app/launchpad/jx_launch_pad_view_controller.h"

#include <algorithm>
#include <cmath>

#include "app/app_log.h"
#include "app/controls/mouse_indicator.h"
#include "app/review/review_prompt.h"
#include "app/stores/pop_over_dialog_controller.h"
#include "app/welcome/first_time_use_view_controller.h"
#include "app/documents/folder_info_view.h"
#include "documents/docs_manager.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/ui/gestures.h"
#include "sdk/device_details.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

// The list is created on the first call and lives until the program ends; every caller gets a
// reference to the same one, so a change made through it is seen everywhere.
LaunchPadTiles& launchPadTiles() {
  static LaunchPadTiles tiles;
  return tiles;
}

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

ui::Color grey(double v) {
  // Adding 0.5 before the cast rounds to the nearest step instead of cutting off: 0.788 * 255 =
  // 200.94 gives 201, and 0.459 * 255 = 117.05 gives 117. v must stay within 0 to 1 for the result
  // to fit in 8 bits.
  auto c = uint8_t(v * 255 + 0.5);
  return ui::Color::rgb(c, c, c);
}

// A named screen part, so the drive script and tests can find it.
template <typename V>
std::shared_ptr<V> part(const ui::Rect& frame, const char* id) {
  auto v = std::make_shared<V>();
  v->setFrame(frame);
  v->setAccessibilityIdentifier(id);
  return v;
}

std::shared_ptr<ui::Button> button(const ui::Rect& frame, const char* id, const std::string& title = {}) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setFrame(frame);
  b->setAccessibilityIdentifier(id);
  // An empty title is left unset; the buttons with localized titles are made without one and get
  // it in viewDidLoad.
  if (!title.empty()) b->setTitle(title);
  b->setTitleColor(ui::Color::white());
  return b;
}

}  // namespace

JXLaunchPadViewController::JXLaunchPadViewController(const std::string& nibName) : nibName_(nibName) {
  tabBarController = nullptr;
  // Named by its layout (the navigation bar is hidden: the title shows nowhere).
  setTitle(nibName_);
  appDelegate = ApplicationDelegate::sharedInstance();
  // Registers the bare pointer for launches asked for through the application delegate; the
  // destructor withdraws it.
  if (appDelegate) appDelegate->setappLaunchDelegate(this);
}

JXLaunchPadViewController::~JXLaunchPadViewController() {
  *alive_ = false;
  // The model is held weakly, so it may have gone before this screen; the listener is removed only
  // if it still exists.
  if (auto m = listenedModel_.lock()) m->removeListener(this);
  if (docScrollViewController) docScrollViewController->delegate = nullptr;
  if (searchViewController) searchViewController->delegate = nullptr;
  if (dataViewControllerList)
    for (auto& t : *dataViewControllerList) t->delegate = nullptr;
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (auto t : observers_) nc.removeObserver(t);
  // The stored pointer is compared with the current shared instance before it is used, so an
  // application delegate that has been replaced or torn down is not touched.
  if (appDelegate && ApplicationDelegate::sharedInstance() == appDelegate) {
    // Cleared only while it still names this object: a later launch pad may have registered
    // itself, and its registration must survive. The same test guards the other delegates that can
    // be handed on.
    if (appDelegate->appLaunchDelegate() == this) appDelegate->setappLaunchDelegate(nullptr);
    if (auto s = appDelegate->session(); s && s->q9MouseIndicatorDelegate() == this) s->setQ9MouseIndicatorDelegate(nullptr);
  }
  if (scrollViewController) scrollViewController->setDelegate(nullptr);
  if (srLaunchPadViewHelper) srLaunchPadViewHelper->setDelegate(nullptr);
  if (pageControl) pageControl->setDelegate(nullptr);
  if (modalAppLaunchController && modalAppLaunchController->delegate == this) modalAppLaunchController->delegate = nullptr;
  if (switcherControl) switcherControl->setDelegate(nullptr);
  if (tabManagerViewController && tabManagerViewController->delegate() == this) tabManagerViewController->setDelegate(nullptr);
  if (connectionsSheet_) connectionsSheet_->setDelegate(nullptr);
  for (auto* p : {accountsPopover_.get(), settingsPopover_.get()})
    if (p) {
      // The delegate goes first, because a dismissal in code also reports to it and would call
      // back into an object already being destroyed.
      p->setDelegate(nullptr);
      p->dismiss(false);
    }
  for (auto* n : {accountsNavController.get(), settingsNavController.get()})
    if (n && n->delegate() == this) n->setDelegate(nullptr);
  // A settings popover still up at the end: its screens hold it, and it them.
  if (settingsNavController) settings::releasePopover(*settingsNavController);
  if (appViewControllerList)
    for (auto& t : *appViewControllerList)
      if (t->delegate == this) t->delegate = nullptr;
}

// The layout: what the layout resource holds, made in code.
void JXLaunchPadViewController::loadView() {
  auto screen = platform::DeviceEnvironment::current().screenBounds();
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, screen.size.width, screen.size.height});
  root->setBackgroundColor(ui::Color::rgb(38, 44, 52));
  root->setAccessibilityIdentifier(launchpad::kLayout);
  double w = screen.size.width, h = screen.size.height;

  backgroundView = part<ui::ImageView>({0, 0, w, h}, "backgroundView");
  root->addSubview(backgroundView);
  topBarView = part<ui::ImageView>({0, 0, w, 44}, "topBarView");
  topBarView->setBackgroundColor(ui::Color::rgb(20, 24, 30));
  root->addSubview(topBarView);
  bladeButton = button({8, 4, 44, 36}, "bladeButton", "\u2630");
  changeStoreButton = button({60, 4, 150, 36}, "changeStoreButton");
  connectionsButton = button({w - 240, 4, 130, 36}, "connectionsButton");
  settingsButton = button({w - 100, 4, 90, 36}, "settingsButton");
  meetingButton = button({w - 350, 4, 100, 36}, "meetingButton");
  searchDocsButton = button({w - 150, 4, 44, 36}, "searchDocsButton");
  searchCancelButton = button({w - 150, 4, 44, 36}, "searchCancelButton");
  closeButton = button({w - 200, 4, 44, 36}, "closeButton");
  for (auto& b : {bladeButton, changeStoreButton, connectionsButton, settingsButton, meetingButton, searchDocsButton,
                  searchCancelButton, closeButton})
    root->addSubview(b);
  searchDocsButton->setHidden(true);
  searchCancelButton->setHidden(true);
  // The handlers capture a bare this. A shared pointer to the screen would form a cycle, since the
  // screen holds the buttons and the buttons hold their handlers.
  bladeButton->addTarget([this](ui::Control&) { showBlade(); }, ui::kEventTouchUpInside);
  changeStoreButton->addTarget([this](ui::Control&) { changeStore(); }, ui::kEventTouchUpInside);
  connectionsButton->addTarget([this](ui::Control&) { presentConnectionsMenu(); }, ui::kEventTouchUpInside);
  settingsButton->addTarget([this](ui::Control&) { presentSettingsPopover(); }, ui::kEventTouchUpInside);
  meetingButton->addTarget([this](ui::Control&) { presentMeetingPopover(); }, ui::kEventTouchUpInside);
  searchDocsButton->addTarget([this](ui::Control&) { showSearchView(); }, ui::kEventTouchUpInside);
  closeButton->addTarget([this](ui::Control&) { closeDocsViewForBladeNavigation(); }, ui::kEventTouchUpInside);

  contentView = part<ui::View>({0, 44, w, h - 44}, "contentView");
  root->addSubview(contentView);
  // Within contentView the grid stops 40 points short of the bottom: 20 for the page dots and 20
  // left free below them. On a screen 768 high, contentView is 724 high, the grid takes 0 to 684
  // and the dots 684 to 704. layoutFrames repeats these numbers, so change both together.
  scrollViewBase = part<ui::View>({0, 0, w, h - 84}, "scrollViewBase");
  contentView->addSubview(scrollViewBase);
  pageControl = std::make_shared<JXPageControl>(ui::Rect{0, h - 84, w, 20});
  pageControl->setAccessibilityIdentifier("pageControl");
  contentView->addSubview(pageControl);

  // The empty-list view with its first-use hint.
  noAppsView = part<ui::View>({0, 0, w, h - 44}, "noAppsView");
  // Beside the side panel and its handle, so that the panel's tabs leave it
  // in sight when it opens (it points there), in either orientation.
  constexpr double kHintX = 460, kHintWidth = 300;
  auto hint = part<ui::View>({kHintX, 40, kHintWidth, 120}, "containerViewForNoApps");
  auto circle = part<ui::ImageView>({0, 0, 60, 60}, "circleView");
  auto addYour = part<ui::Label>({70, 10, kHintWidth - 110, 30}, "labelAddYour");
  auto favorites = part<ui::Label>({70, 44, kHintWidth - 110, 30}, "labelFavoriteApps");
  for (auto& l : {addYour, favorites}) l->setTextColor(ui::Color::white());
  auto closeFtu = button({kHintWidth - 40, 0, 40, 30}, "btnCloseFTU", "\u00d7");
  closeFtu->addTarget([this](ui::Control&) { closeFTU(); }, ui::kEventTouchUpInside);
  hint->addSubview(circle);
  hint->addSubview(addYour);
  hint->addSubview(favorites);
  hint->addSubview(closeFtu);
  // noAppsView is not added to contentView here; layoutFrames therefore checks for a superview
  // before it sizes it.
  noAppsView->addSubview(hint);
  // These fields are bare pointers into the hint's view tree, which noAppsView keeps alive. They
  // must not be used after noAppsView is released or the hint's parts are taken out of it.
  circleView = circle.get();
  labelAddYour = addYour.get();
  labelFavoriteApps = favorites.get();
  containerViewForNoApps = hint.get();
  btnCloseFTU = closeFtu.get();

  // Two buttons of the minimum width, 89 each; setupSwitcherView places the control again once the
  // titles have been measured.
  switcherControl = part<JXSwitcherControl>({w / 2 - 89, 4, 178, 36}, "switcherControl");
  root->addSubview(switcherControl);

  auto mouse = button({w - 44, h - 44, 36, 36}, "mouseIndicator", "\u25cf");
  mouse->setHidden(true);
  root->addSubview(mouse);
  // Only a weak reference is kept, as the root view owns the button. Users must lock it and cope
  // with null.
  mouseIndicator = mouse;
  setView(root);
}

void JXLaunchPadViewController::viewDidLoad() {
  ui::Rect gridFrame = ZoxSdkDevice::isDeviceiPadPro() ? ui::Rect{0, 0, 1366, 936} : ui::Rect{0, 0, 1024, 680};
  scrollViewController = std::make_shared<JXAppListScrollViewController>(gridFrame);
  scrollViewController->setDelegate(this);
  auto& grid = scrollViewController->view();
  // The device-dependent frame is only the starting one; the grid then takes the size of the
  // container it sits in, and follows it in layoutFrames.
  grid.setFrame(scrollViewBase->bounds());
  scrollViewBase->addSubview(scrollViewController->viewPtr());
  // The documents grid and its folder panel come with the documents
  // feature; both start hidden.
  if (DOXUtility_isDocsFeatureEnabled()) {
    docScrollViewController = std::make_shared<JXDocListScrollViewController>(gridFrame);
    docScrollViewController->delegate = this;
    docScrollViewController->shouldCenterContent = true;
    docScrollViewController->view().setFrame(scrollViewBase->bounds());
    docScrollViewController->view().setHidden(true);
    scrollViewBase->addSubview(docScrollViewController->viewPtr());
    folderInfoView = std::make_shared<FolderInfoView>(FolderInfoView::kLayout);
    auto& panel = folderInfoView->view();
    panel.setFrame({0, 0, view().bounds().size.width, FolderInfoView::kHeight});
    panel.setHidden(true);
    contentView->addSubview(folderInfoView->viewPtr());
    // Created empty here and left null with the documents feature off, as is
    // docScrollViewController, so code that reaches for either has to test it first.
    dataViewControllerList = std::make_shared<std::vector<std::shared_ptr<JXDataViewController>>>();
  }

  pageControl->setDotColorCurrentPage(grey(0.788));
  pageControl->setDotColorOtherPage(grey(0.459));
  pageControl->setDelegate(this);

  addNotificationObservers();
  addGestureRecognizer();

  // The observers are already active at this point, which is one reason why the methods they call
  // test tabManagerViewController for null.
  tabManagerViewController = std::make_shared<JXTabManagerViewController>();
  tabManagerViewController->setDelegate(this);
  view().addSubview(tabManagerViewController->viewPtr());

  connectionsButton->setTitle(text("ConnectionsButtonTitleKey"));
  changeStoreButton->setTitle(text("StoreToolbarStoresButtonTitle"));
  settingsButton->setTitle(text("SettingsTabTitleKey"));
  meetingButton->setTitle(text("ConfluoMeetingButtonTitle"));
  labelAddYour->setText(text("FirstTimeAddYour"));
  labelFavoriteApps->setText(text("FirstTimeFavoriteApps"));

  srLaunchPadViewHelper = std::make_shared<SRLaunchPadViewHelper>();
  srLaunchPadViewHelper->setDelegate(this);

  // Has to follow the creation of both the grid and the side panel: its last step sends the
  // applications button to the panel, and would be skipped if the panel were still null.
  setupSwitcherView();
  closeButton->setHidden(true);
  docsViewType = 0;
  changeStoreButton->setHidden(true);
  updateConnectionsButton();
}

void JXLaunchPadViewController::viewWillAppear(bool) { updateView(); }

void JXLaunchPadViewController::viewDidAppear(bool) {
  // Runs on each appearance, so coming back from the welcome screen with still no store pushes it
  // again.
  presentWelcomeViewController();
  platform::NotificationCenter::defaultCenter().post(launchpad::kDidAppear);
  setupMouseIndicator();
  toggleGuidedAccessMode();
  setFramesForUIOrientation(platform::DeviceEnvironment::current().statusBarOrientation());
  if (PortivoReviewTrigger::sharedTrigger().wasTriggerSetOff()) popupRatingsAndReviewPopover();
}

void JXLaunchPadViewController::viewWillDisappear(bool) { stopWiggleAnimationOfAppIcons(); }

void JXLaunchPadViewController::updateView() {
  // While the documents tab is current, the applications list must not be refilled over it;
  // showViewForTag refreshes it on the way back.
  if (tabManagerViewController && tabManagerViewController->currentTab() == tabmanager::kDataTab) return;
  APP_LOG(4, "JXLaunchPadViewController - viewWillAppear - updateStoreApplications");
  updateStoreApplications();
  // Runs the rotation step with a zero duration although nothing has turned, because that step
  // also lays out the frames, reloads the grid and corrects the page.
  willAnimateRotationToInterfaceOrientation(platform::DeviceEnvironment::current().statusBarOrientation(), 0);
  updateRunninngStateForRecents();
}

bool JXLaunchPadViewController::isPortrait() {
  auto o = platform::DeviceEnvironment::current().statusBarOrientation();
  // Whatever is not landscape counts as portrait here, which is wider than the comparison with
  // Orientation::Portrait alone in willAnimateRotationToInterfaceOrientation.
  return !platform::isLandscape(o);
}

std::string JXLaunchPadViewController::defaultImageForOrientation() const {
  return isPortrait() ? "DefaultLaunchPadPortrait.png" : "DefaultLaunchPadLandscape.png";
}

void JXLaunchPadViewController::disableView() { view().setUserInteractionEnabled(false); }
void JXLaunchPadViewController::enableView() { view().setUserInteractionEnabled(true); }

void JXLaunchPadViewController::showBlade() {
  if (tabManagerViewController) tabManagerViewController->showCurrentTabView();
}

void JXLaunchPadViewController::closeFTU() {
  // Hides the hint only and leaves noAppsView where it is. Hiding the container takes the close
  // button out of sight with it.
  circleView->setHidden(true);
  containerViewForNoApps->setHidden(true);
  labelFavoriteApps->setHidden(true);
  labelAddYour->setHidden(true);
}

void JXLaunchPadViewController::dismissHelpViewController() {
  if (appDelegate && appDelegate->nav()) appDelegate->nav()->dismissViewController(true);
}

// --- switcher

void JXLaunchPadViewController::setupSwitcherView() {
  switcherControl->setButtonHeight(36);
  auto make = [](int tag, const char* key, const char* id) {
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
    b->setTag(tag);
    b->setAccessibilityIdentifier(id);
    b->setTitle(text(key));
    b->setTitleColor(ui::Color::white());
    b->setFont(ui::Font::boldSystem(15));
    return b;
  };
  auto apps = make(tabmanager::kAppsTab, "AppsTabTitleKey", "btn_apps");
  apps->setSelected(true);
  auto docs = make(tabmanager::kDataTab, "DocsTabTitleKey", "btn_docs");
  // Both stay hidden unless the documents account is logged on; with the
  // documents feature off it never is.
  auto account = DocsManager::sharedDocsManager().currentDocsStore();
  // The feature test comes first, then the null test, so isLoggedIn is asked only of an account
  // that exists.
  bool docsLoggedOn = DOXUtility_isDocsFeatureEnabled() && account && account->isLoggedIn();
  apps->setHidden(!docsLoggedOn);
  docs->setHidden(!docsLoggedOn);
  // At least 89 wide, and as wide as the longer title needs (the bold
  // "Documents" does not fit in 89).
  double width = 89;
  // Rounding up keeps a fractional title width from being cut by the int conversion below: a title
  // needing 101.3 makes both buttons 102 wide, while one needing 70 leaves them at 89.
  for (auto& b : {apps, docs}) width = std::max(width, std::ceil(b->sizeThatFits({}).width));
  // The width must be set before placeSwitcher, which reads it back from the control to work out
  // the frame.
  switcherControl->setButtonWidth(int(width));
  placeSwitcher(view().bounds().size.width);
  switcherControl->setButtons({apps, docs});
  switcherControl->setDelegate(this);
  // The side panel's current tab becomes the applications one; the panel
  // stays closed.
  if (tabManagerViewController) tabManagerViewController->buttonPressed(*apps);
}

void JXLaunchPadViewController::buttonPressed(ui::Button& button) {
  if (tabManagerViewController) tabManagerViewController->buttonPressed(button);
}

void JXLaunchPadViewController::displaySwitcher() {
  // Later counterpart of the hiding in setupSwitcherView, driven by the documents logon
  // notifications; buttons with other tags keep their state.
  for (auto& b : switcherControl->buttons())
    if (b->tag() == tabmanager::kAppsTab || b->tag() == tabmanager::kDataTab) b->setHidden(false);
}

void JXLaunchPadViewController::hideSwitcher() {
  for (auto& b : switcherControl->buttons())
    if (b->tag() == tabmanager::kAppsTab || b->tag() == tabmanager::kDataTab) b->setHidden(true);
}

void JXLaunchPadViewController::showViewForTag(int tag) {
  if (tag == tabmanager::kDataTab) {
    // The documents tab exists only with the feature on and its grid made.
    if (!docScrollViewController) return;
    applicationsWigglingForRemoval = false;
    // The applications page is read before the documents replace it, so that the other branch can
    // scroll back to it.
    currentAppScrollViewPage = scrollViewController->currentVisiblePage();
    switcherControl->showButtonWithTag(tabmanager::kDataTab);
    // Offline documents have their own way of filling the grid, so this case leaves before the
    // store refresh and before the saved documents page is restored.
    if (docsViewType == 2) {
      displayOfflineDocuments();
      return;
    }
    updateStoreDocuments(nullptr);
    if (currentDocScrollViewPage != 0) docScrollViewController->scrollToPage(int(currentDocScrollViewPage));
  } else if (tag == tabmanager::kAppsTab) {
    applicationsWigglingForRemoval = false;
    if (docScrollViewController) currentDocScrollViewPage = unsigned(docScrollViewController->currentVisiblePage());
    // Gives up only when the screen is out of sight and there is no documents grid either. With a
    // documents grid the applications are refilled even off screen, since the tab really is
    // changing.
    if (!isOnScreen() && !docScrollViewController) return;
    updateStoreApplications();
    switcherControl->showButtonWithTag(tabmanager::kAppsTab);
    // Scrolling comes after the refill, as the saved page refers to the filled grid; page 0 is
    // skipped as needing no scroll.
    if (currentAppScrollViewPage != 0) scrollViewController->scrollToPage(currentAppScrollViewPage);
  }
}

// --- notifications and gestures

void JXLaunchPadViewController::observe(const char* name, std::function<void(const platform::Notification&)> handler) {
  // Kept beside the tokens purely as a record of what is observed, in order; removal works with
  // the tokens.
  observedNames_.push_back(name);
  observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      name, [alive = std::weak_ptr<bool>(alive_), handler = std::move(handler)](const platform::Notification& n) {
        // Two tests are needed. After destruction the lock fails; during the destructor the member
        // still exists and the lock succeeds, so the flag set to false there is what stops the
        // handler.
        if (auto a = alive.lock(); a && *a) handler(n);
      }));
}

void JXLaunchPadViewController::addNotificationObservers() {
  // Deleting the last store leaves the store count at zero, the one case in which
  // presentWelcomeViewController acts.
  observe("JXStoreItemViewControllerDeletedLastStoreNotification",
          [this](const platform::Notification&) { presentWelcomeViewController(); });
  observe("UIApplicationWillResignActiveNotification", [this](const platform::Notification&) { stopWiggleAnimationOfAppIcons(); });
  observe("StoreManagerActiveStoreDidChangeNotification", [this](const platform::Notification&) { updateView(); });
  observe("SessionViewControllerAppRunStateDidChangeNotification",
          [this](const platform::Notification&) { updateRunninngStateForRecents(); });
  observe("StoreDidAddRecentApplication", [this](const platform::Notification&) { updateStoreApplications(); });
  observe("StoreDidRemoveRecentApplication", [this](const platform::Notification&) { updateStoreApplications(); });
  observe("JXAppStoreDidChangedConnectionState", [this](const platform::Notification&) { updateConnectionsButton(); });
  // The views read the current folder from the model; the node a sender
  // names is that folder already.
  observe("JXDataNavigateIntoFolder", [this](const platform::Notification&) { navigateIntoFolder(nullptr); });
  observe(docs::kDocsTabSelected, [this](const platform::Notification&) { navigateIntoFolder(nullptr); });
  observe(stores::kToggledFavorite, [this](const platform::Notification& n) { doAnimation(n); });
  observe("BrowseSharedDocs", [this](const platform::Notification&) { updateStoreSharedDocuments(nullptr); });
  observe("DOXBladeViewToggledFavorite", [this](const platform::Notification& n) { doAnimationForAddingFavorite(n); });
  observe("JXDataAnimateNavigatingIntoFolder",
          [this](const platform::Notification& n) { doAnimationForNavigatingIntoFolder(n); });
  observe("JXDataToggleDocsView", [this](const platform::Notification&) { toggleDocsView(); });
  observe("DocStoreLoginSuccessful", [this](const platform::Notification&) {
    // With the documents feature off the switcher stays hidden even if a logon is announced,
    // because there is no documents grid to switch to.
    if (DOXUtility_isDocsFeatureEnabled()) displaySwitcher();
  });
  observe("DocStoreLoginNotSuccessful", [this](const platform::Notification&) { hideSwitcher(); });
  observe("StoreCountChanged", [this](const platform::Notification&) { storeCountChanged(); });
  observe("LaunchWIStoreNotification", [this](const platform::Notification&) { launchWIStore(); });
  observe("Logout", [this](const platform::Notification&) { logoutAllStores(); });
  observe("LoginToStore", [this](const platform::Notification& n) { loginToStore(n); });
  observe("DeleteStore", [this](const platform::Notification& n) { deleteStore(n); });
  observe("StoreManagerStoreLoggedIn", [this](const platform::Notification&) { startWorkspaceControlSessions(); });
  observe("UIAccessibilityGuidedAccessStatusDidChangeNotification",
          [this](const platform::Notification&) { toggleGuidedAccessMode(); });
}

void JXLaunchPadViewController::addGestureRecognizer() {
  // The cast to a swipe recognizer holds because this handler is attached to no other kind of
  // recognizer.
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { handleSwipeGesture(static_cast<ui::SwipeGestureRecognizer&>(g).direction); });
  swipe->direction = ui::kSwipeUp;
  swipe->numberOfTouchesRequired = 3;
  view().addGestureRecognizer(swipe);
}

void JXLaunchPadViewController::handleSwipeGesture(unsigned direction) {
  // Only logs: 1, 2 and 4 are told apart, and another value passes silently.
  if (direction == 1) APP_LOG(7, "LaunchpadView ,UISwipe Gesture - Right");
  else if (direction == 4) APP_LOG(7, "LaunchpadView ,UISwipe Gesture - Up");
  else if (direction == 2) APP_LOG(7, "LaunchpadView ,UISwipe Gesture - Left");
}

// --- rotation

void JXLaunchPadViewController::willRotateToInterfaceOrientation(Orientation to, double) {
  setFramesForUIOrientation(to);
}

// Sizes the documents grid, which the documents feature would make.
void JXLaunchPadViewController::setFramesForUIOrientation(Orientation) {}

void JXLaunchPadViewController::willAnimateRotationToInterfaceOrientation(Orientation to, double durationS) {
  updateConnectionsButton();
  // Placed ahead of the early returns so that the side panel turns even when the documents tab is
  // current and the applications grid is left alone.
  if (tabManagerViewController) tabManagerViewController->willAnimateRotationToInterfaceOrientation(to, durationS);
  if (!scrollViewController) return;
  if (tabManagerViewController && tabManagerViewController->currentTab() == tabmanager::kDataTab) return;
  // The page and count of the layout being left.
  currentAppScrollViewPage = scrollViewController->currentVisiblePage();
  unsigned pages = scrollViewController->pageCount();
  // Turning to portrait from the last page steps back one: index 3 of 4 pages becomes 2. Page 0 is
  // left out, since decrementing an unsigned 0 would wrap to a huge page number.
  if (to == Orientation::Portrait && currentAppScrollViewPage != 0 && currentAppScrollViewPage + 1 == pages)
    --currentAppScrollViewPage;
  // The test for pages > 0 comes first because pages - 1 would wrap around on an empty grid.
  if (pages > 0 && currentAppScrollViewPage > pages - 1) --currentAppScrollViewPage;
  // The screen has turned already; the grid takes its new size first.
  auto screen = platform::DeviceEnvironment::current().screenBounds();
  if (view().bounds().size != screen.size) view().setFrame({view().frame().origin, screen.size});
  // The order matters: frames first, then the reload, then a forced layout, so that the page count
  // read next belongs to the new size and not the old one.
  layoutFrames();
  scrollViewController->reloadData();
  scrollViewController->collectionView().layoutIfNeeded();
  // The turned grid may have fewer pages (upside down is not portrait
  // above): a page past its end would show nothing.
  unsigned turned = scrollViewController->pageCount();
  // For example, index 3 of 4 pages turned into a grid of 3 pages becomes index 2, its last page.
  if (turned > 0 && currentAppScrollViewPage > turned - 1) currentAppScrollViewPage = turned - 1;
  scrollViewController->scrollToPage(currentAppScrollViewPage);
}

void JXLaunchPadViewController::viewWillLayoutSubviews() { layoutFrames(); }

// Centred in the top bar, two buttons wide.
void JXLaunchPadViewController::placeSwitcher(double w) {
  // With w = 1024 and buttons 89 wide the frame starts at 512 - 89 = 423 and is 178 wide, so the
  // line between the two buttons falls on the middle of the bar.
  const double b = switcherControl->buttonWidth();
  switcherControl->setFrame({w / 2 - b, 4, 2 * b, 36});
}

void JXLaunchPadViewController::layoutFrames() {
  // A null contentView means that loadView has not made the parts yet, so there is nothing to
  // place.
  if (!contentView) return;
  auto size = view().bounds().size;
  double w = size.width, h = size.height;
  backgroundView->setFrame({0, 0, w, h});
  topBarView->setFrame({0, 0, w, 44});
  // These buttons count from the right edge and have to move with the width; the blade and store
  // buttons count from the left and keep the frames loadView gave them.
  connectionsButton->setFrame({w - 240, 4, 130, 36});
  settingsButton->setFrame({w - 100, 4, 90, 36});
  meetingButton->setFrame({w - 350, 4, 100, 36});
  placeSwitcher(w);
  contentView->setFrame({0, 44, w, h - 44});
  scrollViewBase->setFrame({0, 0, w, h - 84});
  // Only a grid view that is already loaded is resized, so a layout pass does not ask for one too
  // early.
  if (scrollViewController && scrollViewController->isViewLoaded())
    scrollViewController->view().setFrame(scrollViewBase->bounds());
  pageControl->setFrame({0, h - 84, w, 20});
  if (noAppsView->superview()) noAppsView->setFrame(contentView->bounds());
  if (auto m = mouseIndicator.lock()) m->setFrame({w - 44, h - 44, 36, 36});
}

// --- welcome, review, mouse, Guided Access

void JXLaunchPadViewController::presentWelcomeViewController() {
  // Callers need not check for stores themselves: with at least one store this does nothing.
  if (StoreManager::sharedStoreManager().storeCount() != 0) return;
  if (!appDelegate || !appDelegate->nav()) return;
  appDelegate->nav()->pushViewController(std::make_shared<FirstTimeUseViewController>(), true);
}

void JXLaunchPadViewController::popupRatingsAndReviewPopover() {
  auto review = std::make_shared<PortivoReviewViewController>();
  review->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  review->presentationSize = {600, 600};
  review->popUp = true;
  // Called for its effect, not its result: it makes the view exist so that the close button can be
  // found on the next line. popUp is set before it, so the view is built with that value in place.
  review->view();
  if (review->btClose()) review->btClose()->setHidden(false);
  presentViewController(review, true);
}

// The leading :: in the call selects the free function; without it the name would resolve to this
// method. A missing application delegate is passed on as a null session.
void JXLaunchPadViewController::setupMouseIndicator() {
  ::setupMouseIndicator(appDelegate ? appDelegate->session().get() : nullptr, this, mouseIndicator.lock().get());
}

void JXLaunchPadViewController::shouldEnableQ9MouseIndicator(bool enable) { enableMouseIndicator(mouseIndicator.lock().get(), enable); }

// Guided Access is always off here.
bool JXLaunchPadViewController::prefersStatusBarHidden() const { return true; }

void JXLaunchPadViewController::toggleGuidedAccessMode() {
  platform::DeviceEnvironment::current().setStatusBarHidden(true);
  // An offset of 0 gives the view the whole screen height, as the hidden status bar takes no room.
  adjustStatusBar(0);
}

void JXLaunchPadViewController::adjustStatusBar(double offset) {
  auto screen = platform::DeviceEnvironment::current().screenBounds();
  // Inside a navigation controller it is that controller's view that is moved, because this
  // screen's own view lies within it.
  ui::View* target = navigationController() ? &navigationController()->view() : &view();
  auto f = target->frame();
  // The height shrinks by as much as the top moves down, keeping the bottom edge on the screen's:
  // an offset of 20 on a height of 768 gives a top of 20 and a height of 748.
  target->setFrame({f.origin.x, offset, f.size.width, screen.size.height - offset});
}

// --- the service-record helper's requests ----------------------------------------------------------

bool JXLaunchPadViewController::popWelcomeIfOnTop() {
  auto nav = appDelegate ? appDelegate->nav() : nullptr;
  // The cast yields null both for another screen on top and for no screen at all, so either case
  // returns false and nothing is popped.
  if (!nav || !dynamic_cast<FirstTimeUseViewController*>(nav->topViewController())) return false;
  nav->popViewController(true);
  return true;
}
