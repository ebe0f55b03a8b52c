#pragma once
// The log settings: SettingsLogsViewController (the level and destination
// choices, the number of kept log files, the size of one file, a reset to
// the defaults) and its two choice screens,
// SettingsLogsDestinationOptionsViewController and
// SettingsLogsDetailOptionsViewController. Choices are written into
// ZoxSdkSettings and the standard preferences at once; the running logger
// takes them when a screen goes, the level at once (Debug only after a
// warning). The cells are built once per screen, never dequeued.
// SliderCustomTableViewCell is also the mouse screen's speed row. Main
// thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings_table_view_controller.h"
#include "auth/dialogs/galert_view.h"
#include "platform/host_prefs.h"
#include "platform/ui/controls.h"
#include "sdk/zox_sdk_settings.h"

namespace settings {
inline constexpr const char* kLogLevelKey = "settings_log_maxLogLevel";
inline constexpr const char* kLogDestinationKey = "settings_log_logDestination";
inline constexpr const char* kLogFileCountKey = "settings_log_maxNumberOfLogFiles";
inline constexpr const char* kLogFileSizeKey = "settings_log_maxSizeOfLogFile";
}  // namespace settings

class SettingsLogsCustomTableViewCellBase : public platform::ui::TableViewCell {
 public:
  enum : int { kSelection = 1, kSubmenu = 2, kButton = 3, kSlider = 4 };
  SettingsLogsCustomTableViewCellBase(const std::string& reuseIdentifier, int cellType, int cellId)
      : TableViewCell(platform::ui::CellStyle::Default, reuseIdentifier), cellType(cellType), cellId(cellId) {}
  int cellType;
  int cellId;
};

class SettingsLogsCustomTableViewCellSelection : public SettingsLogsCustomTableViewCellBase {
 public:
  explicit SettingsLogsCustomTableViewCellSelection(int cellId)
      : SettingsLogsCustomTableViewCellBase("CellTypeSelection", kSelection, cellId) {}
  bool isSelected = false;
};

class SettingsLogsCustomTableViewCellSubmenu : public SettingsLogsCustomTableViewCellBase {
 public:
  explicit SettingsLogsCustomTableViewCellSubmenu(int cellId)
      : SettingsLogsCustomTableViewCellBase("CellTypeSubmenu", kSubmenu, cellId) {}
};

class SettingsLogsCustomTableViewCellButton : public SettingsLogsCustomTableViewCellBase {
 public:
  explicit SettingsLogsCustomTableViewCellButton(int cellId)
      : SettingsLogsCustomTableViewCellBase("CellTypeButton", kButton, cellId) {}
};

// A row name, the value it stands for and a slider under them.
class SliderCustomTableViewCell : public SettingsLogsCustomTableViewCellBase {
 public:
  static constexpr const char* kReuseIdentifier = "SliderCustomTableViewCell";
  SliderCustomTableViewCell();
  int64_t sliderValue = 0;
  platform::ui::Label& lblRowName() { return *rowName_; }
  platform::ui::Label& lblSliderValue() { return *value_; }
  platform::ui::Slider& slider() { return *slider_; }
  void layoutSubviews() override;
  // The row name's text height plus the slider's plus 25.
  double rowHeight() const;

 private:
  std::shared_ptr<platform::ui::Label> rowName_, value_;
  std::shared_ptr<platform::ui::Slider> slider_;
};

// What the three screens share: the cells by their ids, the popover sizes.
class SettingsLogsTable : public SettingsTableViewController {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  double heightForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  std::shared_ptr<platform::ui::View> viewForHeader(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::View> viewForFooter(platform::ui::TableView& t, int section) override;
  platform::ui::Size contentSizeForViewInPopoverView();

  // The cell of a row, or null.
  virtual SettingsLogsCustomTableViewCellBase* getCellForIndexPath(platform::ui::IndexPath ip) = 0;
  SettingsLogsCustomTableViewCellBase* cellWithId(int id);
  // Clears every selection cell's mark.
  void unselectAll();

 protected:
  virtual void createCells() = 0;
  virtual const char* titleKey() const = 0;
  std::shared_ptr<SettingsLogsCustomTableViewCellSelection> createCellOfTypeSelection(int id, const std::string& label);
  // Logs the logger's parameters in force.
  static void logParameters();

  std::map<int, std::shared_ptr<SettingsLogsCustomTableViewCellBase>> dictCells;
  // The empty cell of a row without one, made once.
  std::shared_ptr<platform::ui::TableViewCell> dummyCell_;
  platform::HostPrefs* defaults_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
};

class SettingsLogsViewController : public SettingsLogsTable {
 public:
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  int numberOfSections(platform::ui::TableView& t) override { return 5; }
  int numberOfRows(platform::ui::TableView& t, int section) override;
  double heightForHeader(platform::ui::TableView& t, int section) override;
  double heightForFooter(platform::ui::TableView& t, int section) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  SettingsLogsCustomTableViewCellBase* getCellForIndexPath(platform::ui::IndexPath ip) override;
  void sliderChanged(platform::ui::Slider& s);
  void adjustHeightOfPopover();
  SliderCustomTableViewCell* slider(int id) { return dynamic_cast<SliderCustomTableViewCell*>(cellWithId(id)); }

 protected:
  void createCells() override;
  const char* titleKey() const override { return "SettingsLogOptionsTitleKey"; }

 private:
  void resetToDefaults();
};

class SettingsLogsChoiceTable : public SettingsLogsTable {
 public:
  double heightForHeader(platform::ui::TableView& t, int section) override { return section == 0 ? 36 : 0.01; }
  double heightForFooter(platform::ui::TableView& t, int section) override { return section == 0 ? 36 : 0.01; }
  SettingsLogsCustomTableViewCellBase* getCellForIndexPath(platform::ui::IndexPath ip) override;
  // The ids of the rows whose mark is set.
  std::vector<int> tickedIds();
};

class SettingsLogsDestinationOptionsViewController : public SettingsLogsChoiceTable {
 public:
  void viewDidDisappear(bool animated) override;
  int numberOfRows(platform::ui::TableView& t, int section) override { return 3; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

 protected:
  void createCells() override;
  const char* titleKey() const override { return "SettingsLogDestinationOptionsTitleKey"; }
};

class SettingsLogsDetailOptionsViewController : public SettingsLogsChoiceTable {
 public:
  ~SettingsLogsDetailOptionsViewController() override;
  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;
  int numberOfRows(platform::ui::TableView& t, int section) override { return 6; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  void updateORVLogLevel(int level, bool commit);
  void commitORVLogLevel();
  void updateListSelection();
  void checkLogLevelAndWarnUser();
  void userDidClickButtonCallbackWithSender(GAlertView& alert);

  int existingLogLevel = 0;
  int pendingLogLevel = 0;
  std::shared_ptr<GAlertView> alertView;

 protected:
  void createCells() override;
  const char* titleKey() const override { return "SettingsLogs_LogLevel_Options_Key"; }
};
