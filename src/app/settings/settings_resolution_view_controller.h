/*
 * Declares three table screens that plug into SettingsTableViewController, whose loadView makes
 * the controller the table's data source and delegate, so the row overrides are called by the
 * table. The custom size screen is a text field delegate as well, so one object serves both its
 * table and its fields. The three controllers hold raw pointers to the stored preferences and the
 * SDK settings; these start as null and own nothing, so they must be set before a row or a toggle
 * uses them.
 */
#pragma once
// The display settings: the session's desktop size (SettingsResolutionViewController,
// with the tablet's custom width and height in SettingsCustomResolutionViewController
// and its cell SettingsResolutionCell) and the two external-display switches;
// and the stay-awake switch (SettingsStayAwakeViewController). Each change
// sets ZoxSdkSettings and writes the same value under the setting's key.

#include <cstdint>
#include <memory>
#include <string>

#include "app/settings/settings_table_view_controller.h"
#include "platform/host_prefs.h"
#include "platform/ui/text.h"
#include "sdk/zox_sdk_settings.h"

class SettingsResolutionViewController : public SettingsTableViewController {
 public:
  // Empty at first. addSwitch of the base returns such a pointer while the cell keeps its own, so
  // a switch kept here can outlive the row it was shown in.
  std::shared_ptr<platform::ui::Switch> presentationSwitch;
  int64_t rowHeight = 0;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void didRotateFromInterfaceOrientation(platform::InterfaceOrientation from) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  // The size text of an auto-fit level (5, 6 or 7) for the tablet.
  static std::string getResolutionForCellLabel(int level);
  // Takes the switch itself, the shape of addSwitch's action, so the new state can be read from s.
  void toggleExtDislpay(platform::ui::Switch& s);
  void togglePresentationMode(platform::ui::Switch& s);

 private:
  // Gives a reference, so unlike presentationSwitch it has no way to say that there is no switch.
  platform::ui::Switch& thePresentationSwitch();
  platform::HostPrefs* defaults_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
};

class SettingsResolutionCell : public platform::ui::TableViewCell {
 public:
  SettingsResolutionCell(platform::ui::CellStyle style, std::string reuseIdentifier);
  std::shared_ptr<platform::ui::Label> lblWidth, lblHeight;
  std::shared_ptr<platform::ui::TextField> tbWidth, tbHeight;
  void layoutSubviews() override;
};

class SettingsCustomResolutionViewController : public SettingsTableViewController,
                                               public platform::ui::TextFieldDelegate {
 public:
  static constexpr uint32_t kMinimumResolution = 600;

  std::shared_ptr<platform::ui::TableViewCell> autoFitCell;
  std::shared_ptr<SettingsResolutionCell> resolutionCell;
  // Zero until set, which is below the minimum of 600: the two bounds form a usable range only
  // once this is at least the minimum.
  uint32_t maximumResolution = 0;
  uint32_t minimumResolution = kMinimumResolution;

  void viewDidLoad() override;
  // Two rows in any section, matching the two cells held above; a further row needs this count and
  // cellForRow changed together.
  int numberOfRows(platform::ui::TableView& t, int section) override { return 2; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  bool shouldChangeCharactersInRange(platform::ui::TextField& f, platform::ui::TextRange range,
                                     const std::string& replacement) override;
  void textFieldDidEndEditing(platform::ui::TextField& f) override;
  // Called as the interface turns, with the size the screen will have.
  void viewWillTransitionToSize(platform::ui::Size size);
  void willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation to, double durationS) override;
  static bool isLandscapeOrientation();

 private:
  struct WidthHeight {
    uint32_t width, height;
  };
  // The argument is signed and 64 bits wide, so a negative or very large number arrives as it is:
  // narrowed to uint32_t beforehand, -1 would become 4294967295.
  uint32_t clamp(int64_t v) const;
  // The auto-fit rule: the width bounded for the orientation, the height
  // of the screen's aspect.
  WidthHeight autoFit(uint32_t width) const;
  platform::HostPrefs* defaults_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
};

// Keeps no pointer to its switch: toggleAwake gets it as its argument.
class SettingsStayAwakeViewController : public SettingsTableViewController {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  int numberOfRows(platform::ui::TableView& t, int section) override { return 1; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  std::string titleForFooter(platform::ui::TableView& t, int section) override;
  void toggleAwake(platform::ui::Switch& s);

 private:
  platform::HostPrefs* defaults_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
};
