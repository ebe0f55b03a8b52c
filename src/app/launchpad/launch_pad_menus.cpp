// The launch pad's menus: the connections menu of the running session and
// the account-switcher and settings popovers (each screen shown in them gets
// one Done button; at most one popover is up), and the meeting popover.

#include "app/app_log.h"
#include "app/launchpad/jx_account_switcher_view_controller.h"
#include "app/launchpad/jx_launch_pad_view_controller.h"
#include "app/welcome/confluo_view_controller_ipad.h"
#include "auth/dialogs/galert_view.h"
#include "base/ascii.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

// Systems before 8 have popover controllers; later ones present popovers.
bool popoverControllers() { return platform::DeviceEnvironment::current().systemVersionComponent(0) < 8; }

ui::Rect inset(ui::Rect r, double by) {
  return {r.origin.x + by, r.origin.y + by, std::max(0.0, r.size.width - 2 * by), std::max(0.0, r.size.height - 2 * by)};
}

}  // namespace

// The tab manager's settings root is the one the settings screens install.
std::function<std::shared_ptr<ui::ViewController>()>& JXLaunchPadViewController::settingsScreenMaker() {
  return tabManagerRoots().makeSettingsViewController;
}

// --- connections menu

void JXLaunchPadViewController::updateConnectionsButton() {
  if (!connectionsButton) return;
  auto session = appDelegate ? appDelegate->session() : nullptr;
  bool show = false;
  if (session && session->isSessionViewPresent() && !session->serverSupportsNewTWICommands() &&
      session->canCurrentAppShareSession()) {
    auto names = session->getApplicationHostAndWindowNames();
    if (names && !names->empty()) {
      auto* context = static_cast<const Store*>(session->userContext);
      auto& active = StoreManager::sharedStoreManager().activeStore();
      show = !context || context->storeUUID.empty() ||
             (active && base::equalsIgnoringCase(context->storeUUID, active->storeUUID));
    }
  }
  connectionsButton->setHidden(!show);
}

void JXLaunchPadViewController::presentConnectionsMenu() {
  auto session = appDelegate ? appDelegate->session() : nullptr;
  auto names = session ? session->getApplicationHostAndWindowNames() : std::nullopt;
  connectionsSheet_ = std::make_shared<ui::ActionSheet>(text("ConnectionsActionSheetTitleKey"), this);
  size_t apps = names ? names->size() : 0;
  if (names)
    for (auto& [id, name] : *names) connectionsSheet_->addButtonWithTitle(name);
  connectionsSheet_->addButtonWithTitle(text("DisconnectButtonText"));
  connectionsSheet_->addButtonWithTitle(text("LogoutButtonText"));
  connectionsSheet_->setTag(launchpad::kConnectionsSheetTag);
  connectionsSheet_->setDestructiveButtonIndex(int(apps) + 1);
  connectionsSheet_->showFromRect(connectionsButton->bounds(), connectionsButton.get(), true);
}

void JXLaunchPadViewController::didDismissWithButtonIndex(ui::ActionSheet& sheet, int index) {
  if (index >= 0) APP_LOG(5, "Clicked %@ button.", sheet.buttonTitleAtIndex(index).c_str());
  if (sheet.tag() != launchpad::kConnectionsSheetTag) return;
  int n = sheet.numberOfButtons();
  auto session = appDelegate ? appDelegate->session() : nullptr;
  if (index == n - 2) {
    if (session) session->disconnect();
    APP_LOG(6, "Disconnected the session.");
    updateConnectionsButton();
  } else if (index == n - 1) {
    std::weak_ptr<bool> alive = alive_;
    platform::MainLoop::main().addTimer(launchpad::kLogoutAlertDelayMs, [this, alive] {
      if (auto a = alive.lock(); a && *a) showLogoutAlert();
    });
  } else if (index != -1) {
    // The application buttons come first, then Disconnect and Log off.
    if (index < n - 2 && session) session->bringToFrontApplicationWithName(sheet.buttonTitleAtIndex(index));
    platform::NotificationCenter::defaultCenter().post("ShowSessionView");
  }
}

void JXLaunchPadViewController::showLogoutAlert() {
  auto alert = std::make_shared<GAlertView>(text("LogoutAlertTitleKey"), text("LogoutAlertMessageKey"),
                                            GAlertView::Fields{}, text("CancelButtonText"), text("LogoutButtonText"));
  std::weak_ptr<bool> alive = alive_;
  alert->display();
  if (auto a = alive.lock(); !a || !*a) return;
  if (alert->didCancel()) return;
  if (auto session = appDelegate ? appDelegate->session() : nullptr) session->logout();
  updateConnectionsButton();
}

// --- popovers

void JXLaunchPadViewController::presentPopover(std::shared_ptr<ui::ViewController> screen,
                                               std::shared_ptr<ui::NavigationController>& nav,
                                               std::shared_ptr<ui::PopoverController>& popover, UIButton& anchor) {
  nav = std::make_shared<ui::NavigationController>(screen);
  nav->setDelegate(this);
  popover = std::make_shared<ui::PopoverController>(nav);
  popover->setDelegate(this);
  // Before 8 the switcher knows its popover controller before it shows; the
  // presentation of later systems has none.
  if (auto* s = dynamic_cast<JXAccountSwitcherViewController*>(screen.get()); s && popoverControllers())
    s->popoverController = popover.get();
  if (auto* s = dynamic_cast<SettingsViewController*>(screen.get()); s && popoverControllers())
    s->popoverController = popover;
  // The root's first showing, its view loaded as showing would.
  screen->view();
  willShowViewController(*nav, *screen, false);
  if (!popoverControllers()) {
    // A presented popover takes the screen's preferred size, no taller
    // than the window.
    auto* s = dynamic_cast<JXAccountSwitcherViewController*>(screen.get());
    double barHeight = 44;
    double window = platform::DeviceEnvironment::current().screenBounds().size.height;
    if (s) {
      auto size = s->contentSizeForViewInPopoverView();
      popover->setPopoverContentSize({size.width, std::min(size.height + barHeight, window)});
    } else {
      popover->setPopoverContentSize(screen->preferredContentSize());
    }
  }
  popover->presentFromRect(inset(anchor.bounds(), launchpad::kPopoverAnchorInset), &anchor,
                           popoverControllers() ? ui::kArrowUp : ui::kArrowAny, true);
}

void JXLaunchPadViewController::changeStore() {
  if (tabManagerViewController) tabManagerViewController->closeTabsViewIfNeeded();
  dismissSettingsPopover();
  jxAccountSwitcherViewController = std::make_shared<JXAccountSwitcherViewController>(ui::TableViewStyle::Grouped);
  auto screen = jxAccountSwitcherViewController;
  presentPopover(screen, accountsNavController, accountsPopover_, *changeStoreButton);
  accountSwitcherPopoverVisible = true;
  storeCountAtSwitcher = StoreManager::sharedStoreManager().storeCount();
  // Told from inside the editor's dismissal: the switcher goes after it.
  screen->newStoreEditorGone = [this, alive = std::weak_ptr<bool>(alive_)] {
    platform::MainLoop::main().post([this, alive] {
      if (auto a = alive.lock(); a && *a) accountAddedFromSwitcher();
    });
  };
}

void JXLaunchPadViewController::presentSettingsPopover() {
  if (tabManagerViewController) tabManagerViewController->closeTabsViewIfNeeded();
  dismissAccountSwitcherPopover();
  auto& make = settingsScreenMaker();
  settingsScreen_ = make ? make() : nullptr;
  if (!settingsScreen_) {
    APP_LOG(3, "WARN: No settings screen to show.");
    return;
  }
  settingsViewController = std::dynamic_pointer_cast<SettingsViewController>(settingsScreen_);
  if (settingsViewController) settingsViewController->delegate = this;
  presentPopover(settingsScreen_, settingsNavController, settingsPopover_, *settingsButton);
  settingsPopoverVisible = true;
}

void JXLaunchPadViewController::presentMeetingPopover() {
  if (tabManagerViewController) tabManagerViewController->closeTabsViewIfNeeded();
  dismissAccountSwitcherPopover();
  dismissSettingsPopover();
  if (meetingPopover_) meetingPopover_->dismiss(false);
  auto screen = std::make_shared<ConfluoViewController_iPad>();
  meetingNavController_ = std::make_shared<ui::NavigationController>(screen);
  meetingPopover_ = std::make_shared<ui::PopoverController>(meetingNavController_);
  // The screen's own size under the bar.
  auto size = screen->contentSizeForViewInPopoverView();
  meetingPopover_->setPopoverContentSize({size.width, size.height + 44});
  // Loaded before it shows, so the popover lays it out at that size.
  meetingNavController_->view();
  meetingPopover_->presentFromRect(inset(meetingButton->bounds(), launchpad::kPopoverAnchorInset), meetingButton.get(),
                                   ui::kArrowUp, true);
}

void JXLaunchPadViewController::settingsTrackpadViewLaunched(SettingsViewController&, ui::ViewController&) {
  dismissSettingsPopover();
}

void JXLaunchPadViewController::dismissPopover(std::shared_ptr<ui::NavigationController>& nav,
                                               std::shared_ptr<ui::PopoverController>& popover) {
  auto keep = popover;
  auto presented = nav;
  if (keep) keep->dismiss(true);
  if (popoverControllers()) {
    if (keep) popoverControllerDidDismiss(*keep);
  } else {
    popoverPresentationControllerDidDismissPopover(presented.get());
  }
}

void JXLaunchPadViewController::dismissSettingsPopover() {
  if (!settingsPopoverVisible) return;
  dismissPopover(settingsNavController, settingsPopover_);
}

void JXLaunchPadViewController::dismissAccountSwitcherPopover() {
  if (!accountSwitcherPopoverVisible) return;
  dismissPopover(accountsNavController, accountsPopover_);
}

void JXLaunchPadViewController::willShowViewController(ui::NavigationController& n, ui::ViewController& vc, bool) {
  n.setPreferredContentSize(vc.preferredContentSize());
  auto items = vc.navigationItem().rightBarButtonItems;
  for (auto& i : items)
    if (i && i->tag() == launchpad::kPopoverDoneTag) return;
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<ui::BarButtonItem> done;
  if (&n == settingsNavController.get()) {
    done = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done, [this, alive](ui::BarButtonItem&) {
      if (auto a = alive.lock(); a && *a) dismissSettingsPopover();
    });
  } else if (&n == accountsNavController.get()) {
    done = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done, [this, alive](ui::BarButtonItem&) {
      if (auto a = alive.lock(); a && *a) dismissAccountSwitcherPopover();
    });
  } else {
    return;
  }
  done->setTag(launchpad::kPopoverDoneTag);
  items.insert(items.begin(), done);
  vc.navigationItem().rightBarButtonItems = items;
  n.layoutContent();
}

void JXLaunchPadViewController::didShowViewController(ui::NavigationController& n, ui::ViewController& vc, bool) {
  if (&n != accountsNavController.get() || !accountsPopover_ || popoverControllers()) return;
  auto size = vc.preferredContentSize();
  double barHeight = n.navigationBarHidden() ? 0 : n.navigationBar().frame().size.height;
  double window = platform::DeviceEnvironment::current().screenBounds().size.height;
  accountsPopover_->setPopoverContentSize({size.width, std::min(size.height + barHeight, window)});
}

void JXLaunchPadViewController::popoverPresentationControllerDidDismissPopover(ui::ViewController* presented) {
  if (!presented) return;
  if (presented == settingsNavController.get()) {
    // The screens shown in it let go of the popover they were handed.
    if (settingsNavController) settings::releasePopover(*settingsNavController);
    if (settingsViewController) settingsViewController->delegate = nullptr;
    settingsPopoverVisible = false;
    settingsViewController = nullptr;
    settingsScreen_ = nullptr;
    settingsNavController = nullptr;
    settingsPopover_ = nullptr;
  } else if (presented == accountsNavController.get()) {
    accountSwitcherPopoverVisible = false;
    jxAccountSwitcherViewController = nullptr;
    accountsNavController = nullptr;
    accountsPopover_ = nullptr;
  }
}

void JXLaunchPadViewController::popoverControllerDidDismiss(ui::PopoverController& p) {
  // Either system: the popover on screen is the presentation.
  if (&p == settingsPopover_.get()) popoverPresentationControllerDidDismissPopover(settingsNavController.get());
  else if (&p == accountsPopover_.get()) popoverPresentationControllerDidDismissPopover(accountsNavController.get());
}

void JXLaunchPadViewController::didRotateFromInterfaceOrientation(Orientation from) {
  bool controllers = popoverControllers();
  if (settingsPopoverVisible && settingsPopover_) {
    if (controllers)
      settingsPopover_->presentFromRect(inset(settingsButton->bounds(), launchpad::kPopoverAnchorInset),
                                        settingsButton.get(), ui::kArrowUp, true);
    if (settingsScreen_) settingsScreen_->didRotateFromInterfaceOrientation(from);
  }
  if (accountSwitcherPopoverVisible && accountsPopover_) {
    if (controllers)
      accountsPopover_->presentFromRect(inset(changeStoreButton->bounds(), launchpad::kPopoverAnchorInset),
                                        changeStoreButton.get(), ui::kArrowUp, true);
    if (jxAccountSwitcherViewController) jxAccountSwitcherViewController->didRotateFromInterfaceOrientation(from);
  }
}
