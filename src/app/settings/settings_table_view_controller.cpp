/*
 * Gives the settings screens their shared base: it builds a grouped table, sizes it, makes switch
 * rows and passes changes on. loadView makes the controller the table's data source and delegate,
 * so a screen supplies its rows by overriding. A touch runs the action given to addSwitch; the
 * screen may then queue a rebuild with reloadAfterTouch and report with notifySettingsHaveChanged.
 * Hooks shared by the whole process sit in settingsLinks.
 */
#include "app/settings/settings_table_view_controller.h"

#include <algorithm>
#include <cstdlib>

#include "app/app_log.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/ui/animation.h"
#include "sdk/app_delegate.h"
#include "sdk/zox_sdk_manager.h"

namespace ui = platform::ui;

namespace settings {

// Made on the first call and handed out by reference, so a hook set by one caller is seen by the
// others. The first ends the process; the other two start empty and need a test before use.
SettingsLinks& settingsLinks() {
  static SettingsLinks links{[](int status) { std::exit(status); }, {}, {}};
  return links;
}

std::string text(const std::string& key) { return platform::localizedString(key); }

}  // namespace settings

ui::TableView& SettingsTableViewController::tableView() {
  // Called for its effect: table_ has no table until loadView has run.
  view();
  return *table_;
}

void SettingsTableViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::TableViewStyle::Grouped);
  table_->setClipsToBounds(true);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  setView(table_);
}

bool SettingsTableViewController::isPad() { return platform::DeviceEnvironment::current().isPad(); }

bool SettingsTableViewController::appDelegateAllowsRotation(platform::InterfaceOrientation o) {
  using platform::InterfaceOrientation;
  // Orientations not named in the chain become 4.
  int n = o == InterfaceOrientation::Portrait             ? 1
          : o == InterfaceOrientation::PortraitUpsideDown ? 2
          : o == InterfaceOrientation::LandscapeRight     ? 3
                                                          : 4;
  return ZoxSdkAppDelegate::sharedInstance().shouldAutorotateToInterfaceOrientation(n);
}

// Every set reached the store's file at once: telling the SDK is the rest.
void SettingsTableViewController::notifySettingsHaveChanged() {
  ZoxSdkManager& m = ZoxSdkManager::sharedInstance();
  m.synchronizeSettings();
  m.notifySettingsHaveChanged();
  if (auto& told = settings::settingsLinks().settingsReread) told();
}

void SettingsTableViewController::reloadAfterTouch() {
  // Reloading rebuilds the cells, among them the one whose switch is still running its action, so
  // it is posted for later. The weak pointer lets the controller go in the meantime; the reload is
  // then skipped.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  platform::MainLoop::main().post([weak] {
    if (auto self = weak.lock()) static_cast<SettingsTableViewController&>(*self).tableView().reloadData();
  });
}

bool SettingsTableViewController::sizePopover(ui::Size size) {
  if (!popoverController) {
    if (isPad()) APP_LOG(6, "ERROR: popoverController is nil.");
    return false;
  }
  popoverController->setPopoverContentSize(size);
  return true;
}

ui::Size SettingsTableViewController::contentSizeForViewInPopoverView(double phoneHeight) {
  return {320, isPad() ? tableView().contentSize().height : phoneHeight};
}

void SettingsTableViewController::adjustHeightOfTableview(double pad, bool alsoContentSize) {
  ui::TableView& t = tableView();
  if (t.numberOfSections() == 0) t.reloadData();
  ui::View* holder = t.superview();
  ui::Window* window = holder ? holder->window() : nullptr;
  if (!window) return;
  ui::NavigationController* nav = navigationController();
  double tableHeight = t.contentSize().height;
  double wanted = tableHeight + (nav ? nav->navigationBar().frame().size.height : 0) + pad;
  ui::Rect wb = window->bounds();
  double available = wb.size.height - wb.origin.y;
  ui::Rect frame = t.frame();
  // Rows of 500, a bar of 44 and a pad of 50 want 594; a window 568 high cuts this to 568, and a
  // holder with 480 left below the table's top cuts it to 480 further down.
  frame.size.height = std::min(wanted, available);
  if (popoverController) popoverController->setPopoverContentSize({frame.size.width, frame.size.height});
  // A presented popover keeps the size it was shown with while screens are
  // pushed in it: the table ends at its holder's bottom and scrolls the rest.
  double inside = holder->bounds().size.height - frame.origin.y;
  // A holder without room sets no limit; the frame would otherwise get a zero or negative height.
  if (inside > 0) frame.size.height = std::min(frame.size.height, inside);
  if (nav) {
    double width = platform::isLandscape(platform::DeviceEnvironment::current().statusBarOrientation()) ? 375 : 320;
    setPreferredContentSize({width, tableHeight > available ? available : tableHeight});
  }
  ui::Animator::animate(0.25, [&t, frame, alsoContentSize] {
    t.setFrame(frame);
    if (alsoContentSize) t.setContentSize(frame.size);
  });
}

std::shared_ptr<ui::TableViewCell> SettingsTableViewController::makeCell(ui::CellStyle style) {
  auto cell = std::make_shared<ui::TableViewCell>(style, "Cell");
  cell->textLabel().setNumberOfLines(1);
  cell->textLabel().setAdjustsFontSizeToFitWidth(true);
  return cell;
}

std::shared_ptr<ui::Switch> SettingsTableViewController::addSwitch(ui::TableViewCell& cell, bool on,
                                                                   std::function<void(ui::Switch&)> action) {
  cell.setSelectionStyle(ui::CellSelectionStyle::None);
  auto s = std::make_shared<ui::Switch>();
  // Set before the target is added, so giving the starting state cannot run the action.
  s->setOn(on);
  s->addTarget([action = std::move(action)](ui::Control& c) { action(static_cast<ui::Switch&>(c)); },
               ui::kEventValueChanged);
  cell.setAccessoryView(s);
  return s;
}

void SettingsTableViewController::setSwitchUsable(ui::Switch& s, bool usable) {
  // Both flags change together, so a later call with true undoes what false did.
  s.setUserInteractionEnabled(usable);
  s.setEnabled(usable);
}
