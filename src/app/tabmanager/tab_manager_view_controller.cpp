/*
 * Runs a side panel that slides in and out at the left edge and shows one of three tabs, each with
 * its own stack of screens, in a single shared navigation controller. Tab presses, the handle and
 * notifications all end in a change of visible_ followed by adjustFrameForOrientation, which turns
 * that flag into frames. activeTab_ is the tab whose stack is in the navigation controller, while
 * currentTab_ is the one showCurrentTabView opens; 0 in either means none yet. On a switch the
 * leaving tab's stack is saved before the new one goes in, so each tab comes back where it was
 * left.
 */
#include "app/tabmanager/tab_manager_view_controller.h"

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "documents/docs_manager.h"
#include "platform/localized_strings.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "sdk/device_details.h"

namespace ui = platform::ui;
using platform::InterfaceOrientation;

// One shared instance, created on the first call. A factory left empty is allowed: the tab then
// gets an empty titled screen.
TabManagerRoots& tabManagerRoots() {
  static TabManagerRoots roots;
  return roots;
}

namespace {

// Wide enough for the 390 wide background and the tab buttons, which start at 392 and end at 430.
constexpr double kPanelWidth = 432;
constexpr double kTitleFontSize = 15;
// The vertical title sits in the middle of a button of this size.
constexpr double kTabButtonWidth = 38, kTabButtonHeight = 178, kTabGap = 8;
constexpr double kGarageDoorWidth = 20, kGarageDoorHeight = 80;

// The container and background are placed in the panel, but the navigation frame is relative to
// the container, hence its origin of 0, 0.
struct Frames {
  double panelHeight;
  ui::Rect container, navigation, background;
};

Frames framesFor(bool landscape, bool largeTablet) {
  if (landscape)
    return largeTablet ? Frames{1004, {16, 12, 360, 970}, {0, 0, 360, 970}, {0, 0, 390, 994}}
                       : Frames{748, {16, 12, 360, 709}, {0, 0, 360, 709}, {0, 0, 390, 738}};
  return largeTablet ? Frames{1336, {16, 12, 360, 1301}, {0, 0, 360, 1316}, {0, 0, 390, 1326}}
                     : Frames{1004, {16, 12, 360, 965}, {0, 0, 360, 965}, {0, 0, 390, 994}};
}

// The tag is what toggleTabView goes by to tell which tab was pressed, so it must be one of the
// tab constants.
std::shared_ptr<ui::Button> tabButton(int tag, double y) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  b->setTag(tag);
  b->setFrame({0, y, kTabButtonWidth, kTabButtonHeight});
  b->setBackgroundColor(ui::Color::rgb(58, 58, 60));
  b->setCornerRadius(4);
  return b;
}

}  // namespace

JXTabManagerViewController::~JXTabManagerViewController() {
  // The navigation controller is shared and could outlive this object, so it must not keep a
  // pointer to it. The check leaves a delegate set by someone else alone.
  if (navController_ && navController_->delegate() == this) navController_->setDelegate(nullptr);
  delegate_ = nullptr;
  auto& nc = platform::NotificationCenter::defaultCenter();
  // The observers capture a bare this; one left registered would call into a destroyed object.
  for (auto t : observers_) nc.removeObserver(t);
}

// The nib "JXTabManagerViewController": the background on the left, the
// tab buttons in a holder along its right edge.
void JXTabManagerViewController::loadView() {
  // Starts out closed, with the sizes of the smaller tablet in landscape; layoutFrames replaces
  // them with those for the real device and orientation.
  auto v = std::make_shared<ui::View>(ui::Rect{tabmanager::kClosedX, 0, kPanelWidth, 748});
  tabBarImageView = std::make_shared<ui::ImageView>();
  tabBarImageView->setFrame({0, 0, 390, 738});
  tabBarImageView->setBackgroundColor(ui::Color::rgb(28, 28, 30));
  activeViewContainer = std::make_shared<ui::ScrollView>();
  activeViewContainer->setFrame({16, 12, 360, 709});
  // A long list's last row, and a list's pull header above its first,
  // end at the panel's edges.
  activeViewContainer->setClipsToBounds(true);
  // Three buttons of 178 and two gaps of 8 make a height of 550, with the buttons' tops at 0, 186
  // and 372.
  tabHolderView = std::make_shared<ui::View>(
      ui::Rect{392, 40, kTabButtonWidth, 3 * kTabButtonHeight + 2 * kTabGap});
  appsTabButton = tabButton(tabmanager::kAppsTab, 0);
  settingsTabButton = tabButton(tabmanager::kSettingsTab, kTabButtonHeight + kTabGap);
  dataTabButton = tabButton(tabmanager::kDataTab, 2 * (kTabButtonHeight + kTabGap));
  for (auto* b : {appsTabButton.get(), settingsTabButton.get(), dataTabButton.get()})
    b->addTarget([this](ui::Control& sender) { toggleTabView(sender); }, ui::kEventTouchUpInside);
  tabHolderView->addSubview(appsTabButton);
  tabHolderView->addSubview(settingsTabButton);
  tabHolderView->addSubview(dataTabButton);
  // The handle just outside the right edge, so that it shows while the
  // panel is closed: it opens the panel on the current tab, or closes it.
  garageDoorButton = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  garageDoorButton->setFrame({kPanelWidth, (748 - kGarageDoorHeight) / 2, kGarageDoorWidth, kGarageDoorHeight});
  garageDoorButton->setBackgroundColor(ui::Color::rgb(58, 58, 60));
  garageDoorButton->setCornerRadius(4);
  garageDoorButton->addTarget(
      [this](ui::Control&) {
        if (visible_) {
          hideBladeView();
          return;
        }
        // No tab has been chosen yet, so the handle falls back to the applications.
        if (currentTab_ == 0) currentTab_ = tabmanager::kAppsTab;
        showCurrentTabView();
      },
      ui::kEventTouchUpInside);
  v->addSubview(tabBarImageView);
  v->addSubview(activeViewContainer);
  v->addSubview(tabHolderView);
  v->addSubview(garageDoorButton);
  setView(v);
}

void JXTabManagerViewController::viewDidLoad() {
  APP_LOG(6, "Entry.");
  auto& nc = platform::NotificationCenter::defaultCenter();
  auto on = [&](const char* name, void (JXTabManagerViewController::*handler)()) {
    // The token is kept for the destructor. Registration happens once the view has loaded, so the
    // handlers find the buttons and container in place.
    observers_.push_back(nc.addObserver(name, [this, handler](const platform::Notification&) { (this->*handler)(); }));
  };
  on("EditStoreControllerDidSaveNewStoreNotification", &JXTabManagerViewController::showAppsTab);
  on("NewUserSignupCancelNotification", &JXTabManagerViewController::showAppsTab);
  on("DisplayDataTab", &JXTabManagerViewController::showDataTab);
  on("WelcomeViewControllerWillAppearNotification", &JXTabManagerViewController::closeTabsViewIfNeeded);
  on("HelpViewControllerWillAppearNotification", &JXTabManagerViewController::closeTabsViewIfNeeded);
  on("JXApplicationWillLaunchAppNotification", &JXTabManagerViewController::closeTabsViewIfNeeded);
  on("LaunchPadShouldClearUIElementsNotification", &JXTabManagerViewController::closeTabsViewIfNeeded);
  on("JXAppStoreWillLaunchAppNotification", &JXTabManagerViewController::closeTabsViewIfNeeded);
  addTitleToTabs();
  // 0 stands for no tab: the first press then counts as an opening, and saveLeavingTab has nothing
  // to store.
  activeTab_ = 0;
  currentTab_ = 0;
  tabBarImageView->setCornerRadius(4);
  tabBarImageView->setClipsToBounds(true);
  tabButtons_ = {appsTabButton.get(), settingsTabButton.get(), dataTabButton.get()};
  // The documents tab belongs to the documents feature: with its switch off
  // there is nothing behind it.
  dataTabButton->setHidden(!DOXUtility_isDocsFeatureEnabled());
}

void JXTabManagerViewController::addTitleToTabs() {
  setVertiacalTitle(platform::localizedString("PublishedItemsScreenTitleKey"), *appsTabButton, kTitleFontSize);
  setVertiacalTitle(platform::localizedString("SettingsTabTitleKey"), *settingsTabButton, kTitleFontSize);
  setVertiacalTitle(platform::localizedString("DocsTabTitleKey"), *dataTabButton, kTitleFontSize);
}

// Measured and drawn in the snapshot font at that size.
void JXTabManagerViewController::setVertiacalTitle(const std::string& title, ui::Button& button, double fontSize) {
  ui::Font font = ui::Font::system(fontSize);
  double textHeight = ui::textSize(title, font).height;
  // Placed so that its middle matches the button's before it is turned. The width is the button's
  // height, 178, so the middle is at x -70 + 89 = 19, half of 38; with a text height of 18 it is
  // at y 80 + 9 = 89, half of 178.
  auto label = std::make_shared<ui::Label>(ui::Rect{-70, 80, button.frame().size.height, textHeight});
  label->setBackgroundColor(ui::Color::clear());
  label->setTextColor(ui::Color::white());
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setNumberOfLines(1);
  label->setAdjustsFontSizeToFitWidth(false);
  label->setFont(font);
  label->setText(title);
  // Three quarters of a turn in radians (3π/2), which makes the title run along the button's long
  // side.
  label->setRotation(4.712389);
  // The offset of 100 keeps the label's tag apart from that of the button it sits in.
  label->setTag(button.tag() + 100);
  button.addSubview(label);
}

bool JXTabManagerViewController::isPortrait() {
  return !platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation());
}

// Reads visible_ for the panel's x, so callers set the flag before they ask for a layout.
// Everything inside the panel moves along with it.
void JXTabManagerViewController::layoutFrames(InterfaceOrientation orientation) {
  Frames f = framesFor(platform::isLandscape(orientation), ZoxSdkDevice::isDeviceiPadPro());
  view().setFrame({visible_ ? 0 : tabmanager::kClosedX, 0, kPanelWidth, f.panelHeight});
  activeViewContainer->setFrame(f.container);
  // There is no navigation controller until a tab is first shown, though a rotation can come
  // before that.
  if (navController_) navController_->view().setFrame(f.navigation);
  tabBarImageView->setFrame(f.background);
  // Flexible top and bottom margins: it stays in the middle of the panel.
  ui::Rect g = garageDoorButton->frame();
  // On a panel 1004 high the handle's top is at (1004 - 80) / 2 = 462.
  garageDoorButton->setFrame({g.minX(), (f.panelHeight - g.size.height) / 2, g.size.width, g.size.height});
}

// The common end of opening, closing and rotating. Both the first notification and the frames
// depend on visible_, so it must already hold the new value; kRotated is posted on every call, not
// just for a rotation.
void JXTabManagerViewController::adjustFrameForOrientation(InterfaceOrientation orientation, bool animated) {
  auto& nc = platform::NotificationCenter::defaultCenter();
  if (!visible_) nc.post(tabmanager::kWillOpenTab, this);
  // Called for its effect: it loads the view if need be, since layoutFrames uses the subviews that
  // loadView creates.
  view();
  if (animated)
    ui::Animator::animate(tabmanager::kAnimationS, [this, orientation] { layoutFrames(orientation); });
  else
    layoutFrames(orientation);
  nc.post(tabmanager::kRotated, this);
}

void JXTabManagerViewController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation to, double) {
  // Inside the rotation's own animation.
  adjustFrameForOrientation(to, false);
}

// Builds the navigation controller on first use and does nothing later. Every path to showTab must
// pass through here first, because showTab uses navController_ without a check.
void JXTabManagerViewController::createNavigationController() {
  APP_LOG(6, "Entry.");
  if (navController_) return;
  APP_LOG(6, "Allocate navigationController.");
  view();
  navController_ = std::make_shared<ui::NavigationController>();
  navController_->setDelegate(this);
  addChild(navController_);
  // layoutFrames skips the navigation controller while it does not exist, so its first frame has
  // to be set here.
  Frames f = framesFor(!isPortrait(), ZoxSdkDevice::isDeviceiPadPro());
  activeViewContainer->setFrame(f.container);
  navController_->view().setFrame(f.navigation);
  if (ZoxSdkDevice::isDeviceiPadPro()) tabBarImageView->setFrame(f.background);
  navController_->navigationBar().tintColor = ui::Color::black();
  activeViewContainer->addSubview(navController_->viewPtr());
  navController_->layoutContent();
}

std::shared_ptr<ui::ViewController> JXTabManagerViewController::emptyRoot(const std::string& titleKey) {
  auto vc = std::make_shared<ui::ViewController>();
  vc->setTitle(platform::localizedString(titleKey));
  return vc;
}

// Picks the list to fill by activeTab_, so it has to run while that still names the tab being left
// and its screens are still shown.
void JXTabManagerViewController::saveLeavingTab() {
  if (!navController_) return;
  const auto& shown = navController_->viewControllers();
  if (activeTab_ == tabmanager::kAppsTab) {
    APP_LOG(6, "Set lastAppTabControllers.");
    lastAppTabControllers_ = shown;
  } else if (activeTab_ == tabmanager::kSettingsTab) {
    APP_LOG(6, "Set lastSettingTabControllers.");
    lastSettingTabControllers_ = shown;
  } else if (activeTab_ == tabmanager::kDataTab) {
    APP_LOG(6, "Set lastDataTabControllers.");
    lastDataTabControllers_ = shown;
  }
}

// root and saved are the tab's own members, passed by reference so that the first visit fills
// them. Later visits reuse both: leave the settings with two screens pushed, open the
// applications, and on return the same two screens are there.
void JXTabManagerViewController::showTab(int tab, std::shared_ptr<ui::ViewController>& root, Controllers& saved,
                                         const RootFactory& make, const char* allocation, const char* titleKey) {
  APP_LOG(6, "Entry.");
  if (!root) {
    APP_LOG(6, "%s", allocation);
    root = make ? make() : emptyRoot(titleKey);
    saved = {root};
  }
  navController_->setDelegate(this);
  // Must come before setViewControllers, which replaces the very stack being saved, and before
  // activeTab_ changes.
  saveLeavingTab();
  navController_->setViewControllers(saved, false);
  activeTab_ = tab;
  DocsManager::sharedDocsManager().setGtabType(tab);
}

void JXTabManagerViewController::showAppsTabView() {
  auto& make = tabManagerRoots().makeBladeViewController;
  // The factory needs this controller as an argument, hence the wrapper. It is made only when a
  // factory is set: a wrapper around an empty one would itself count as set, and showTab would
  // call it instead of using emptyRoot.
  showTab(tabmanager::kAppsTab, bladeViewController_, lastAppTabControllers_,
          make ? RootFactory([this, &make] { return make(*this); }) : RootFactory(), "Allocate BladeViewController.",
          "PublishedItemsScreenTitleKey");
}

void JXTabManagerViewController::showSettingsTabView() {
  showTab(tabmanager::kSettingsTab, settingsViewController_, lastSettingTabControllers_,
          tabManagerRoots().makeSettingsViewController, "Allocate SettingsViewController.", "SettingsTabTitleKey");
}

void JXTabManagerViewController::showDataTabsView() {
  showTab(tabmanager::kDataTab, dataViewController_, lastDataTabControllers_, tabManagerRoots().makeDocsViewController,
          "Allocate DOXBaseViewController.", "DocsTabTitleKey");
  // Sent after showTab, when the documents stack is in place and activeTab_ already names it.
  platform::NotificationCenter::defaultCenter().post(docs::kDocsTabSelected);
}

// Decides between switching tabs and sliding the panel. Open on the applications, a press on the
// settings only switches; a second press on the settings closes the panel. While the panel is
// closed, a press on either opens it. The flip is worked out before the show methods run, because
// they change activeTab_ and would make every press look like one on the active tab.
void JXTabManagerViewController::toggleTabView(const ui::View& sender) {
  APP_LOG(6, "Entry.");
  createNavigationController();
  int tag = sender.tag();
  // A press on an open panel's other tab switches and leaves it open.
  bool flip = activeTab_ == 0 || activeTab_ == tag || !visible_;
  if (tag == tabmanager::kAppsTab && activeTab_ != tabmanager::kAppsTab) showAppsTabView();
  else if (tag == tabmanager::kSettingsTab && activeTab_ != tabmanager::kSettingsTab) showSettingsTabView();
  if (tag == tabmanager::kDataTab) {
    if (activeTab_ != tabmanager::kDataTab) showDataTabsView();
    // Posted on each press of the documents tab, even when it is already the active one and no
    // switch takes place.
    platform::NotificationCenter::defaultCenter().post(docs::kRefreshDocsBlade);
  }
  if (flip) {
    visible_ = !visible_;
    adjustFrameForOrientation(platform::DeviceEnvironment::current().statusBarOrientation(), true);
  }
}

// Leaves the panel open on currentTab_ whatever its state was. It reuses toggleTabView through a
// throwaway view that carries only the tag. If the panel is already open on that tab, the toggle
// closes it, and setting visible_ to true with a second layout opens it again.
void JXTabManagerViewController::showCurrentTabView() {
  APP_LOG(6, "Entry.");
  createNavigationController();
  ui::View button;
  button.setTag(currentTab_);
  toggleTabView(button);
  visible_ = true;
  adjustFrameForOrientation(platform::DeviceEnvironment::current().statusBarOrientation(), true);
}

void JXTabManagerViewController::showAppsTab() {
  // Off the iPad this does nothing: neither the tab nor the delegate is touched.
  if (!ApplicationDelegate::isDeviceiPad()) return;
  currentTab_ = tabmanager::kAppsTab;
  showCurrentTabView();
  // The delegate is told last, when the tab has been switched and the panel opened.
  if (delegate_) delegate_->showViewForTag(tabmanager::kAppsTab);
}

void JXTabManagerViewController::showDataTab() {
  currentTab_ = tabmanager::kDataTab;
  showCurrentTabView();
  if (delegate_) delegate_->showViewForTag(tabmanager::kDataTab);
}

void JXTabManagerViewController::closeTabsViewIfNeeded() {
  // Several notifications lead here, and with the panel already closed they must not cause another
  // layout or its notifications. hideBladeView has no such check and runs the layout each time.
  if (!visible_) return;
  visible_ = false;
  adjustFrameForOrientation(platform::DeviceEnvironment::current().statusBarOrientation(), true);
}

void JXTabManagerViewController::hideBladeView() {
  visible_ = false;
  adjustFrameForOrientation(platform::DeviceEnvironment::current().statusBarOrientation(), true);
}

void JXTabManagerViewController::dismissBlade() { hideBladeView(); }

// Takes the applications and documents tags only; any other returns before the delegate hears of
// it. While the panel is closed the press does not open it but just records the tab, which the
// handle will open next, and the delegate is still told.
void JXTabManagerViewController::buttonPressed(const ui::View& sender) {
  int tag = sender.tag();
  if (tag == tabmanager::kDataTab) {
    APP_LOG(6, "Clicked dataTab.");
    currentTab_ = tabmanager::kDataTab;
  } else if (tag == tabmanager::kAppsTab) {
    APP_LOG(6, "Clicked appsTab.");
    currentTab_ = tabmanager::kAppsTab;
  } else {
    return;
  }
  if (visible_) showCurrentTabView();
  if (delegate_) delegate_->showViewForTag(tag);
}

// Passes the navigation controller's callback on to the screen being shown, as
// didShowViewController does for the second half. This works only while this object is the
// navigation controller's delegate, which showTab sets again on each switch.
void JXTabManagerViewController::willShowViewController(ui::NavigationController&, ui::ViewController& vc,
                                                        bool animated) {
  APP_LOG(6, "Entry.  Call viewController viewWillAppear directly.");
  vc.viewWillAppear(animated);
}

void JXTabManagerViewController::didShowViewController(ui::NavigationController&, ui::ViewController& vc,
                                                       bool animated) {
  APP_LOG(6, "Entry.  Call viewController.viewDidAppear directly.");
  vc.viewDidAppear(animated);
}
