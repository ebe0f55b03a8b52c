#pragma once
// What the session settings screens share: a grouped table that is the
// screen's view, its rows' switches, the popover sizes, the table-height
// rule by which a table fits the tablet's settings popover, and the hooks
// the screens reach outside themselves (tests replace them). Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"

namespace settings {

// The hooks. Screens made by later work are reached through factories: an
// empty factory leaves its row greyed (trackpad) or without a screen
// (documents accounts).
struct SettingsLinks {
  // Ends the process after a full reset (std::exit unless replaced).
  std::function<void(int status)> exitProcess;
  // The phone-as-trackpad screen.
  std::function<std::shared_ptr<platform::ui::ViewController>()> makeTrackpadViewController;
  // The documents accounts' settings, made with a presentation style.
  std::function<std::shared_ptr<platform::ui::ViewController>(int presentationStyle)> makeDocsSettingsController;
  // Told after each time a screen made the session SDK reread the settings.
  std::function<void()> settingsReread;
};
SettingsLinks& settingsLinks();

// A localised text of the application's table ("" default: the key itself).
std::string text(const std::string& key);

}  // namespace settings

// The settings root that shows the advanced screen in its popover; told when
// the trackpad screen takes over, so that it closes the popover.
class SettingsPopoverParent {
 public:
  virtual ~SettingsPopoverParent() = default;
  virtual void trackpadViewLaunched(platform::ui::ViewController& trackpad) = 0;
};

// Implemented by the first-time settings list: screens pushed from it grey
// what cannot run before an account exists.
class FirstTimeSettingsList {
 public:
  virtual ~FirstTimeSettingsList() = default;
};

class SettingsTableViewController : public platform::ui::ViewController,
                                    public platform::ui::TableViewDataSource,
                                    public platform::ui::TableViewDelegate {
 public:
  // The tablet's settings popover; retained (null on the phone).
  std::shared_ptr<platform::ui::PopoverController> popoverController;

  platform::ui::TableView& tableView();
  void loadView() override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return false; }

  // Fits the table to what the window leaves: pad points are added to the
  // wanted height; alsoContentSize sets the table's content size with its
  // frame (the stay-awake screen's variant).
  void adjustHeightOfTableview(double pad = 0, bool alsoContentSize = false);
  // 320 wide; the table's content height on the tablet, phoneHeight on the phone.
  platform::ui::Size contentSizeForViewInPopoverView(double phoneHeight);

 protected:
  // viewWillAppear's part: the popover's size when there is one; on the
  // tablet a missing popover is logged. False without a popover.
  bool sizePopover(platform::ui::Size size);
  // A new "Cell" of the style with a label of one shrinking line.
  static std::shared_ptr<platform::ui::TableViewCell> makeCell(
      platform::ui::CellStyle style = platform::ui::CellStyle::Default);
  // A switch row: no highlight, a new switch as accessory, on as given,
  // action on its value change.
  static std::shared_ptr<platform::ui::Switch> addSwitch(platform::ui::TableViewCell& cell, bool on,
                                                         std::function<void(platform::ui::Switch&)> action);
  static bool isPad();
  // Rebuilds the rows once the current touch has ended: a switch's action
  // must not free the switch that is still handling its touch.
  void reloadAfterTouch();
  // The application's rotation answer for the screens that follow it.
  static bool appDelegateAllowsRotation(platform::InterfaceOrientation o);
  // Stores the settings and makes the session SDK read them again.
  static void notifySettingsHaveChanged();
  // Switches shown greyed: off, disabled, no user interaction.
  static void setSwitchUsable(platform::ui::Switch& s, bool usable);

  std::shared_ptr<platform::ui::TableView> table_;
};
