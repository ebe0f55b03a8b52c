/*
 * Runs the two settings lists: the full root and the shorter one for first-time use. Each list
 * builds its cells from fixed tables of text keys, and a tap makes the matching screen, hands it
 * the popover controller where it takes one, and pushes it on the navigation stack. The root
 * fetches the settings and preferences objects in viewDidLoad, and its audio row reads and writes
 * through them, so the view must be loaded before rows are made. Row positions tie numberOfRows,
 * cellForRow and didSelectRow together: a row added or moved in one must change in the others.
 */
#include "app/settings/settings_view_controller.h"

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "app/review/review_prompt.h"
#include "app/settings/settings_about_view_controller.h"
#include "app/settings/settings_advanced_view_controller.h"
#include "app/settings/settings_q9_mouse_view_controller.h"
#include "app/settings/settings_resolution_view_controller.h"
#include "app/tabmanager/tab_manager_view_controller.h"
#include "auth/softtoken/rsa_import_token_service.h"
#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/softtoken/rsa_token_management_view_controller.h"
#include "platform/device_environment.h"
#include "sdk/screen/keyboard_settings.h"

namespace ui = platform::ui;

namespace {

// Where toggleAudio saves the switch; the row itself is drawn from the settings object, not from
// this key.
constexpr const char* kAudioStreamKey = "settings_audio_stream";

// Goes by the status bar's orientation, not by the view's size. The screens here use it to choose
// between 375 and 320 points of width.
bool landscape() { return platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation()); }

// What every row starts from: usable, one shrinking line, no highlight,
// no accessory view.
void resetCell(ui::TableViewCell& cell) {
  cell.setUserInteractionEnabled(true);
  cell.textLabel().setEnabled(true);
  cell.textLabel().setNumberOfLines(1);
  cell.textLabel().setAdjustsFontSizeToFitWidth(true);
  cell.setSelectionStyle(ui::CellSelectionStyle::None);
  // The audio row puts its switch here afterwards, so resetCell has to run before a row adds its
  // own accessory.
  cell.setAccessoryView(nullptr);
}

}  // namespace

// --- SettingsViewController

SettingsViewController::SettingsViewController() {
  // Set at construction, so the tab item has its title before the view is loaded.
  tabBarItem().title = settings::text("SettingsTabTitleKey");
  navigationItem().title = settings::text("SettingsTabTitleKey");
  // A token imported while the settings show makes the token row usable.
  importDone_ = platform::NotificationCenter::defaultCenter().addObserver(
      RSAImportTokenService::kImportDoneNotification, [this](const platform::Notification&) { rsaImportNotification(); });
}

SettingsViewController::~SettingsViewController() {
  // The observer captured this and must not outlive it. A token of 0 means that none was
  // registered.
  if (importDone_) platform::NotificationCenter::defaultCenter().removeObserver(importDone_);
}

void SettingsViewController::viewDidLoad() {
  // These pointers are filled before the table is touched below, because the audio row
  // dereferences settings_ as soon as it is made.
  appDelegate_ = ApplicationDelegate::sharedInstance();
  settings_ = &ZoxSdkSettings::sharedInstance();
  defaults_ = &platform::HostPrefs::standard();
  tableView().setFrame({0, 0, 320, 435});
  setTitle(settings::text("SettingsTabTitleKey"));
}

void SettingsViewController::viewWillAppear(bool) {
  // Tokens may have come or gone while another screen was up, so the row at section 1, row 0 is
  // judged again. When the table has no such cell yet, cellForRow makes the same check later.
  if (auto* cell = tableView().cellForRow({1, 0})) checkRSATokenImport(*cell);
  // Inside a popover the width stays 320 in both orientations; only without one does landscape
  // widen the list to 375.
  if (!sizePopover({320, 435})) setPreferredContentSize({landscape() ? 375.0 : 320.0, 435});
}

void SettingsViewController::viewDidAppear(bool) {
  if (isPad()) adjustHeightOfTableview();
}

// toggleAudio changes the settings object and the preference at once, but leaves the session SDK's
// reread to this point, when the list has gone.
void SettingsViewController::viewDidDisappear(bool) { notifySettingsHaveChanged(); }

bool SettingsViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return appDelegateAllowsRotation(o);
}

// These counts must agree with the kRows tables in cellForRow. Section 3 exists but falls to the
// default and stays empty.
int SettingsViewController::numberOfRows(ui::TableView&, int section) {
  switch (section) {
    case 0: return 5;
    case 1: return 1;
    case 2: return 3;
    default: return 0;
  }
}

ui::Size SettingsViewController::contentSizeForViewInPopoverView() {
  // The 435 counts on the phone only; the tablet uses the table's content height. The call names
  // the base class because this overload hides the inherited one.
  return SettingsTableViewController::contentSizeForViewInPopoverView(435);
}

std::shared_ptr<ui::TableViewCell> SettingsViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto cell = makeCell();
  resetCell(*cell);
  // A position outside the tables leaves key null, and the row then comes back blank and without
  // an arrow.
  const char* key = nullptr;
  bool disclosure = true;
  if (ip.section == 0) {
    static const char* const kRows[] = {"SettingsAppearanceTitleKey", "SettingsKeyboardTitleKey",
                                        "SettingsAudioLabelKey", "SettingsAdvancedLabelKey", "SettingsQ9MouseKey"};
    if (ip.row >= 0 && ip.row < 5) key = kRows[ip.row];
    if (ip.row == 2) {
      // Row 2 acts through its switch and opens no screen, so it gets no arrow, and didSelectRow
      // has no branch for it.
      disclosure = false;
      auto s = std::make_shared<ui::Switch>();
      s->setOn(settings_->audioStream());
      // The cast holds because the handler is attached only to the Switch made just above.
      s->addTarget([this](ui::Control& c) { toggleAudio(static_cast<ui::Switch&>(c)); }, ui::kEventValueChanged);
      cell->setAccessoryView(s);
    }
  } else if (ip.section == 1) {
    key = "SettingsTokenManagementLabelKey";
    // Judged while the cell is being made, so the row is already greyed the first time it shows if
    // no token is installed.
    checkRSATokenImport(*cell);
  } else if (ip.section == 2) {
    static const char* const kRows[] = {"SettingsSupportKey", "SettingsAboutLabelKey", "AppReviewLabelKey"};
    if (ip.row >= 0 && ip.row < 3) key = kRows[ip.row];
  }
  if (key) cell->textLabel().setText(settings::text(key));
  if (key && disclosure) cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
  return cell;
}

void SettingsViewController::push(std::shared_ptr<ui::ViewController> screen, const std::string& titleKey,
                                  bool animated) {
  // An empty key leaves the title to the screen itself, as the token and review screens need.
  // Without a navigation controller the new screen is simply dropped.
  if (!titleKey.empty()) screen->setTitle(settings::text(titleKey));
  if (auto* nav = navigationController()) nav->pushViewController(std::move(screen), animated);
}

// Each section and row pair here repeats the order of the tables in cellForRow. For example,
// section 0, row 3 is the advanced entry in both.
void SettingsViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  if (ip.section == 0 && ip.row == 0) {
    APP_LOG(6, "Clicked Display Options.");
    auto s = std::make_shared<SettingsResolutionViewController>();
    s->popoverController = popoverController;
    push(s, "SettingsAppearanceTitleKey");
  } else if (ip.section == 0 && ip.row == 1) {
    if (isPad()) {
      APP_LOG(6, "Clicked iPad keyboard Options.");
      auto s = std::make_shared<ZoxSdkSettingsKeyboardViewController_iPad>();
      s->setPopoverController(popoverController.get());
      push(s, "SettingsKeyboardTitleKey");
    } else {
      // The phone's keyboard screen lives on the stack, never in a popover.
      APP_LOG(6, "Clicked iPhone keyboard Options.");
      push(std::make_shared<ZoxSdkSettingsKeyboardViewController_iPhone>(), "SettingsKeyboardTitleKey");
    }
  } else if (ip.section == 0 && ip.row == 3) {
    APP_LOG(6, "Clicked Advanced Options.");
    auto s = std::make_shared<SettingsAdvancedViewController>();
    s->popoverController = popoverController;
    // Lets the advanced screen report the trackpad back through trackpadViewLaunched, which passes
    // it on to the root's delegate.
    s->parentPopoverView = this;
    push(s, "SettingsAdvancedLabelKey");
  } else if (ip.section == 0 && ip.row == 4) {
    APP_LOG(6, "Clicked Q9 Mouse ");
    auto s = std::make_shared<SettingsQ9MouseViewController>();
    s->popoverController = popoverController;
    s->parentPopoverView = this;
    push(s, "SettingsQ9MouseKey");
  } else if (ip.section == 1 && ip.row == 0) {
    // A greyed row takes no touch; a tap that still arrives without a token does nothing.
    if (RSASoftTokenHelper::getRSATokenCount() != 0) {
      APP_LOG(6, "Clicked Token Management.");
      auto s = RSATokenManagementViewController::initWithNibName();
      s->popoverController = popoverController.get();
      push(s, std::string());
    }
  } else if (ip.section == 2 && ip.row == 0) {
    APP_LOG(6, "Clicked iPhone Help.");
    auto s = std::make_shared<SettingsSupportViewController>();
    s->popoverController = popoverController;
    push(s, "SettingsSupportKey");
  } else if (ip.section == 2 && ip.row == 1) {
    APP_LOG(6, "Clicked iPhone About.");
    auto s = std::make_shared<SettingsAboutViewController>();
    s->popoverController = popoverController;
    push(s, "SettingsAboutScreenTitleKey");
  } else if (ip.section == 2 && ip.row == 2) {
    APP_LOG(6, "Clicked iPhone Rate Portivo.");
    pushReview(false);
  }
  // Reached from every branch, so a tap on a row that opens nothing, such as the audio row, is
  // deselected too.
  t.deselectRow(ip, true);
}

// One screen in two forms: from the list it gets a size, hides its close button and slides in; as
// the pop-up it keeps the button, gets no size here and appears without animation.
void SettingsViewController::pushReview(bool popUp) {
  auto review = std::make_shared<PortivoReviewViewController>();
  review->popUp = popUp;
  if (!popUp) review->presentationSize = {landscape() ? 375.0 : 320.0, 480};
  // Asked for only to make the view load: the close button is looked up next, and popUp and the
  // size are set before the loading.
  review->view();
  if (auto* close = review->btClose()) close->setHidden(!popUp);
  push(review, std::string(), !popUp);
}

void SettingsViewController::presentRatingsAndReviewPopover() { pushReview(true); }

void SettingsViewController::toggleAudio(ui::Switch& s) {
  settings_->setAudioStream(s.isOn());
  // Saves what the settings object answers, not the switch's state, so the preference matches the
  // value the settings really took.
  defaults_->setBool(kAudioStreamKey, settings_->audioStream());
}

void SettingsViewController::checkRSATokenImport(ui::TableViewCell& cell) {
  // With no token, both touch and label are switched off; from one token up, both are on. The two
  // must change together, or the row would look usable and ignore taps, or the reverse.
  bool tokens = RSASoftTokenHelper::getRSATokenCount() != 0;
  cell.setUserInteractionEnabled(tokens);
  cell.textLabel().setEnabled(tokens);
}

void SettingsViewController::rsaImportNotification() {
  // Before the view is loaded there is no row to refresh; cellForRow will count the tokens when it
  // makes one.
  if (!isViewLoaded()) return;
  if (auto* cell = tableView().cellForRow({1, 0})) checkRSATokenImport(*cell);
}

void SettingsViewController::trackpadViewLaunched(ui::ViewController& trackpad) {
  // The delegate is null until an owner sets it, and the report then ends here.
  if (delegate) delegate->settingsTrackpadViewLaunched(*this, trackpad);
}

// --- FirstTimeSettingsViewController

FirstTimeSettingsViewController::FirstTimeSettingsViewController() {
  tabBarItem().title = settings::text("SettingsTabTitleKey");
  navigationItem().title = settings::text("SettingsTabTitleKey");
  setTitle(settings::text("SettingsTabTitleKey"));
}

void FirstTimeSettingsViewController::viewDidLoad() {
  appDelegate_ = ApplicationDelegate::sharedInstance();
  setTitle(settings::text("SettingsTabTitleKey"));
}

double FirstTimeSettingsViewController::getHeightOfNavigationBar() {
  auto* nav = navigationController();
  // Without a navigation controller the bar counts as 0, so popoverSize falls back to a height of
  // 520.
  return nav ? nav->navigationBar().frame().size.height : 0;
}

ui::Size FirstTimeSettingsViewController::popoverSize() {
  // For example, a 44-point bar in portrait gives 320 by 564.
  return {landscape() ? 375.0 : 320.0, getHeightOfNavigationBar() + 520};
}

ui::Size FirstTimeSettingsViewController::contentSizeForViewInPopoverView() { return popoverSize(); }

// One point short first, then the full height: the popover lays itself out
// again once it shows.
void FirstTimeSettingsViewController::viewWillAppear(bool) {
  if (!isPad()) return;
  ui::Size s = popoverSize();
  // With a 564-point target the popover first gets 563, and viewDidAppear then gives it 564.
  // Without a popover there is nothing to lay out twice, so the full size is set at once.
  if (!sizePopover({s.width, s.height - 1})) setPreferredContentSize(s);
  // The bar and the list take the popover's width.
  if (auto* nav = navigationController()) nav->layoutContent();
}

void FirstTimeSettingsViewController::viewDidAppear(bool) {
  if (!isPad()) return;
  ui::Size s = popoverSize();
  // Sets the size directly: sizePopover would log a missing popover, and viewWillAppear has
  // already gone through it.
  if (popoverController) popoverController->setPopoverContentSize(s);
  else setPreferredContentSize(s);
  if (auto* nav = navigationController()) nav->layoutContent();
}

bool FirstTimeSettingsViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return appDelegateAllowsRotation(o);
}

std::shared_ptr<ui::TableViewCell> FirstTimeSettingsViewController::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto cell = makeCell();
  cell->setUserInteractionEnabled(true);
  cell->textLabel().setEnabled(true);
  static const char* const kRows[] = {"SettingsSupportKey", "SettingsPrivacyKey", "SettingsQ9MouseKey",
                                      "SettingsAdvancedLabelKey", "SettingsAboutLabelKey"};
  // The section alone picks the text, since each of the first five sections has one row. The sixth
  // has none, and this check keeps the index within kRows.
  if (ip.section < 0 || ip.section > 4) return cell;
  cell->textLabel().setText(settings::text(kRows[ip.section]));
  bool plain = ip.section == 0 || ip.section == 1 || ip.section == 4;
  if (plain) cell->setSelectionStyle(ui::CellSelectionStyle::None);
  else cell->setAccessoryView(nullptr);
  // Privacy, section 1, pushes no screen from here and therefore shows no arrow.
  if (ip.section != 1) cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
  return cell;
}

void FirstTimeSettingsViewController::push(std::shared_ptr<ui::ViewController> screen, const std::string& titleKey) {
  screen->setTitle(settings::text(titleKey));
  if (auto* nav = navigationController()) nav->pushViewController(std::move(screen), true);
}

void FirstTimeSettingsViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  switch (ip.section) {
    case 0: {
      APP_LOG(6, "Clicked Support Options.");
      auto s = std::make_shared<SettingsSupportViewController>();
      s->popoverController = popoverController;
      push(s, "SettingsSupportKey");
      break;
    }
    case 1:
      APP_LOG(6, "Clicked Privacy Policy Options.");
      if (auto* app = ApplicationDelegate::sharedInstance()) app->openPrivacy();
      break;
    case 2: {
      APP_LOG(6, "Clicked Q9 Mouse ");
      auto s = std::make_shared<SettingsQ9MouseViewController>();
      s->popoverController = popoverController;
      push(s, "SettingsQ9MouseKey");
      break;
    }
    case 3: {
      APP_LOG(6, "Clicked advanced section ");
      auto s = std::make_shared<SettingsAdvancedViewController>();
      s->popoverController = popoverController;
      push(s, "SettingsAdvancedLabelKey");
      break;
    }
    case 4: {
      APP_LOG(6, "Clicked About Options.");
      auto s = std::make_shared<SettingsAboutViewController>();
      s->popoverController = popoverController;
      push(s, "SettingsAboutScreenTitleKey");
      break;
    }
    default:
      break;
  }
  t.deselectRow(ip, true);
}

namespace settings {

void installSettingsRoot() {
  // Every call of the factory makes a new root, so no state carries over from one settings root to
  // the next.
  tabManagerRoots().makeSettingsViewController = [] { return std::make_shared<SettingsViewController>(); };
}

// The screens hold the popover through their popoverController, and one left set would keep a
// closed popover alive. The about screen is tested for separately, and screens of other types are
// passed over.
void releasePopover(ui::NavigationController& nav) {
  for (auto& vc : nav.viewControllers()) {
    if (auto* t = dynamic_cast<SettingsTableViewController*>(vc.get())) t->popoverController = nullptr;
    else if (auto* a = dynamic_cast<SettingsAboutViewController*>(vc.get())) a->popoverController = nullptr;
  }
}

}  // namespace settings
