/*
 * Shows the first screen's buttons and carries out what they start: a store editor in a form
 * sheet, a demo form pushed on the application's navigation controller, a help page and a settings
 * popover. The editor and the demo form both report through the EditStoreController callbacks, and
 * a saved store pops the navigation controller. The popover and its screens hold one another, so
 * popoverControllerDidDismiss or the destructor has to release them explicitly. The notification
 * and Done handlers check the shared alive_ flag before they touch the screen.
 */
#include "app/welcome/first_time_use_view_controller.h"

#include "app/app_log.h"
#include "app/controls/mouse_indicator.h"
#include "app/application_delegate.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/welcome/jx_demo_registration_controller.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/url_opener.h"

namespace ui = platform::ui;

FirstTimeUseViewController::FirstTimeUseViewController() {
  appDelegate = ApplicationDelegate::sharedInstance();
  // Named by its layout (the navigation bar is hidden: the title shows nowhere).
  setTitle(welcome::kLayout);
}

// The objects below refer to this screen by plain pointer and some can outlive it, so they are
// detached here. alive_ goes false first, which makes the notification and Done handlers do
// nothing while the rest is taken down.
FirstTimeUseViewController::~FirstTimeUseViewController() {
  *alive_ = false;
  if (firstTimeSettingsViewController) firstTimeSettingsViewController->delegate = nullptr;
  // A popover still up at the end: its screens hold it, and it them.
  if (settingsNav_) {
    settings::releasePopover(*settingsNav_);
    settingsNav_->setDelegate(nullptr);
  }
  if (settingsPopoverController) settingsPopoverController->setDelegate(nullptr);
  // The editor may have been given another delegate since, which must stay in place.
  if (editStoreController && editStoreController->delegate == this) editStoreController->delegate = nullptr;
  if (auto form = demoForm_.lock(); form && form->delegate == this) form->delegate = nullptr;
  if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
  // appDelegate is a plain pointer kept since construction; comparing it with the current shared
  // instance avoids using one that has gone.
  if (appDelegate && ApplicationDelegate::sharedInstance() == appDelegate)
    if (auto s = appDelegate->session(); s && s->q9MouseIndicatorDelegate() == this) s->setQ9MouseIndicatorDelegate(nullptr);
}

// The layout: a centred panel with the account button, the demo, settings
// and further buttons, and the mouse indicator in a corner.
void FirstTimeUseViewController::loadView() {
  auto screen = platform::DeviceEnvironment::current().screenBounds();
  double w = screen.size.width, h = screen.size.height;
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, w, h});
  root->setBackgroundColor(ui::Color::rgb(28, 52, 84));
  root->setAccessibilityIdentifier(welcome::kLayout);
  content = std::make_shared<ui::View>(ui::Rect{0, 0, 400, 300});
  content->setAccessibilityIdentifier("content");
  auto make = [](const ui::Rect& r, const char* id) {
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom);
    b->setFrame(r);
    b->setAccessibilityIdentifier(id);
    b->setTitleColor(ui::Color::white());
    b->setBackgroundColor(ui::Color::rgb(46, 110, 180));
    b->setCornerRadius(8);
    return b;
  };
  btnLogOn = make({50, 60, 300, 50}, "btnLogOn");
  btnSignUp = make({50, 130, 300, 50}, "btnSignUp");
  moreInfo = make({50, 200, 300, 40}, "moreInfo");
  btnAbout = make({0, 20, 90, 40}, "btnAbout");
  btnLogOn->addTarget([this](ui::Control&) { addNewStore(); }, ui::kEventTouchUpInside);
  moreInfo->addTarget([this](ui::Control&) { learnMore(); }, ui::kEventTouchUpInside);
  btnAbout->addTarget([this](ui::Control&) { about(); }, ui::kEventTouchUpInside);
  content->addSubview(btnLogOn);
  content->addSubview(btnSignUp);
  content->addSubview(moreInfo);
  root->addSubview(content);
  root->addSubview(btnAbout);
  btnSignUp->addTarget([this](ui::Control&) { getDemoAccount(); }, ui::kEventTouchUpInside);
  auto mouse = make({0, 0, 36, 36}, "mouseIndicator");
  mouse->setTitle("\u25cf");
  mouse->setHidden(true);
  root->addSubview(mouse);
  // Only a weak reference is kept: the root view holds the button, so it has to be in the tree
  // before the local pointer goes.
  mouseIndicator = mouse;
  setView(root);
  // Has to follow setView, since placeButtons measures the view and returns at once while none is
  // loaded.
  placeButtons();
}

// The panel centred, the about button and the indicator in their corners of
// the screen's size now (a desktop window is resized at will).
void FirstTimeUseViewController::placeButtons() {
  if (!isViewLoaded()) return;
  ui::Size s = view().bounds().size;
  // At 1024 by 768 the panel sits at (312, 234), the about button at x 914 and the indicator at
  // (980, 724), 8 points from both edges.
  content->setFrame({s.width / 2 - 200, s.height / 2 - 150, 400, 300});
  btnAbout->setFrame({s.width - 110, 20, 90, 40});
  if (auto mouse = mouseIndicator.lock()) mouse->setFrame({s.width - 44, s.height - 44, 36, 36});
}

void FirstTimeUseViewController::viewWillLayoutSubviews() { placeButtons(); }

void FirstTimeUseViewController::viewDidLoad() {
  btnLogOn->setTitle(platform::localizedString("StoreAddStore"));
  btnSignUp->setTitle(platform::localizedString("TryDemoLabel"));
  moreInfo->setTitle(platform::localizedString("FirstTimeLearnMore"));
  btnAbout->setTitle(platform::localizedString("SettingsTabTitleKey"));
  editStoreController = nullptr;
  observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      welcome::kCreateStoreFromURL, [this, alive = std::weak_ptr<bool>(alive_)](const platform::Notification& n) {
        if (auto a = alive.lock(); a && *a) createStoreFromURL(n);
      });
}

void FirstTimeUseViewController::viewDidAppear(bool) {
  APP_LOG(6, "Entry.");
  setupMouseIndicator();
}

void FirstTimeUseViewController::addNewStore() {
  presentEditor(EditStoreController::initWithPresentationStyle(0));
}

// The member keeps the editor alive, so that the destructor can still detach it. A null editor is
// ignored, and without a navigation controller nothing is presented.
void FirstTimeUseViewController::presentEditor(std::shared_ptr<EditStoreController> editor) {
  if (!editor) return;
  editStoreController = editor;
  auto nav = std::make_shared<ui::NavigationController>(editor);
  nav->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
  editor->newStore = true;
  editor->delegate = this;
  if (appDelegate && appDelegate->nav()) appDelegate->nav()->presentViewController(nav, true);
}

void FirstTimeUseViewController::createStoreFromURL(const platform::Notification& n) {
  // The sender is the editor the URL command filled; it was made shared.
  auto* editor = static_cast<const EditStoreController*>(n.sender);
  if (!editor) return;
  // shared_from_this joins the ownership the editor already has; a new shared_ptr made from the
  // raw pointer would delete it a second time. The downcast is unchecked, so the sender must
  // really be an EditStoreController.
  auto shared = std::const_pointer_cast<ui::ViewController>(editor->shared_from_this());
  presentEditor(std::static_pointer_cast<EditStoreController>(shared));
}

void FirstTimeUseViewController::getDemoAccount() {
  auto form = std::make_shared<JXDemoRegistrationController>(demoreg::kLayout);
  form->delegate = this;
  // The weak reference lets the destructor detach a form that is still alive without keeping it
  // alive from here.
  demoForm_ = form;
  if (appDelegate && appDelegate->nav()) appDelegate->nav()->pushViewController(form, true);
}

void FirstTimeUseViewController::learnMore() {
  platform::UrlOpener::shared().openURL(platform::localizedString("HelpURL"));
}

void FirstTimeUseViewController::about() { presentAboutPopover(); }

void FirstTimeUseViewController::presentAboutPopover() {
  APP_LOG(6, "Entry.");
  dismissAboutPopover();
  firstTimeSettingsViewController = std::make_shared<FirstTimeSettingsViewController>();
  firstTimeSettingsViewController->delegate = this;
  settingsNav_ = std::make_shared<ui::NavigationController>(firstTimeSettingsViewController);
  settingsNav_->setDelegate(this);
  settingsPopoverController = std::make_shared<ui::PopoverController>(settingsNav_);
  settingsPopoverController->setDelegate(this);
  firstTimeSettingsViewController->popoverController = settingsPopoverController;
  firstTimeSettingsViewController->view();
  // The list became the navigation controller's root before the delegate was set, so its Done
  // button is added by a direct call. Should the controller announce the screen as well, the tag
  // check keeps a second button out.
  willShowViewController(*settingsNav_, *firstTimeSettingsViewController, false);
  ui::Rect b = btnAbout->bounds();
  // The anchor shrinks on each side: a 90 by 40 button gives a 64 by 14 rectangle at (13, 13). The
  // max below keeps a button smaller than 26 points from giving a negative size.
  double in = welcome::kPopoverAnchorInset;
  settingsPopoverController->presentFromRect(
      {b.origin.x + in, b.origin.y + in, std::max(0.0, b.size.width - 2 * in), std::max(0.0, b.size.height - 2 * in)},
      btnAbout.get(), ui::kArrowUp, true);
  settingsPopoverVisible = true;
}

// The flag drops first, so a nested call returns at once. The local pointer keeps the popover
// alive while popoverControllerDidDismiss empties the member. That call is made directly; if
// dismiss has already led to it, the member is null and the second call does nothing.
void FirstTimeUseViewController::dismissAboutPopover() {
  if (!settingsPopoverVisible) return;
  settingsPopoverVisible = false;
  auto keep = settingsPopoverController;
  if (!keep) return;
  keep->dismiss(true);
  popoverControllerDidDismiss(*keep);
}

// The list and the screens it opened hold the popover: they let go with it.
void FirstTimeUseViewController::popoverControllerDidDismiss(ui::PopoverController& p) {
  if (&p != settingsPopoverController.get()) return;
  settingsPopoverVisible = false;
  if (settingsNav_) settings::releasePopover(*settingsNav_);
  if (firstTimeSettingsViewController) firstTimeSettingsViewController->delegate = nullptr;
  firstTimeSettingsViewController = nullptr;
  settingsNav_ = nullptr;
  // The popover may be in the middle of one of its own calls here, so a reference goes to the main
  // loop and is dropped after this call chain has ended.
  auto keep = std::move(settingsPopoverController);
  platform::MainLoop::main().post([keep] {});
}

void FirstTimeUseViewController::willShowViewController(ui::NavigationController& n, ui::ViewController& vc, bool) {
  if (&n != settingsNav_.get()) return;
  auto items = vc.navigationItem().rightBarButtonItems;
  // A screen can be shown again when the user goes back to it; the tag tells that it already has
  // its button.
  for (auto& i : items)
    if (i && i->tag() == welcome::kAboutDoneTag) return;
  std::weak_ptr<bool> alive = alive_;
  auto done = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done, [this, alive](ui::BarButtonItem&) {
    if (auto a = alive.lock(); a && *a) dismissAboutPopover();
  });
  done->setTag(welcome::kAboutDoneTag);
  items.insert(items.begin(), done);
  vc.navigationItem().rightBarButtonItems = items;
  n.layoutContent();
}

void FirstTimeUseViewController::firstTimeSettingsTrackpadViewLaunched(FirstTimeSettingsViewController&,
                                                                      ui::ViewController&) {
  dismissAboutPopover();
}

// The arguments must stay unused, or be checked: the demo form passes null for both. That form has
// left the stack by then, so this pop takes away the screen that was under it.
void FirstTimeUseViewController::EditStoreControllerStoreSaved(const void*, const std::shared_ptr<Store>&) {
  APP_LOG(6, "Store saved");
  if (appDelegate && appDelegate->nav()) appDelegate->nav()->popViewController(false);
}

void FirstTimeUseViewController::EditStoreControllerEditStoreCancelled(const void*, const std::shared_ptr<Store>&) {
  APP_LOG(6, "Store not saved");
}

// The leading :: selects the free function; without it the name would find this member. The
// session and the indicator passed on can both be null.
void FirstTimeUseViewController::setupMouseIndicator() {
  // A transition that ends after the application went finds no delegate.
  ApplicationDelegate* live = appDelegate && ApplicationDelegate::sharedInstance() == appDelegate ? appDelegate : nullptr;
  ::setupMouseIndicator(live ? live->session().get() : nullptr, this, mouseIndicator.lock().get());
}

void FirstTimeUseViewController::shouldEnableQ9MouseIndicator(bool enable) { enableMouseIndicator(mouseIndicator.lock().get(), enable); }

void JXLearnMoreViewController::viewDidLoad() {
  cancelButton = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel,
                                                     [this](ui::BarButtonItem&) { cancel(); });
  navigationItem().setLeftBarButtonItem(cancelButton);
}

void JXLearnMoreViewController::cancel() {
  // Outside a navigation controller there is nothing to pop, and Cancel does nothing.
  if (auto* nav = navigationController()) nav->popViewController(true);
}
