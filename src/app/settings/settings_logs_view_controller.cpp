/*
 * Builds the log settings screen and its two choice screens on one base table, which makes its
 * cells once at load and keeps them in a map by id. The state of a row lives in its cell object,
 * and a reload copies it into what is drawn. Sliders and the destination list write settings and
 * preferences at once, but the logger takes them over when the screen disappears. The level list
 * reaches the logger at once, except that the most detailed level waits for the user's answer to a
 * warning.
 */
#include "app/settings/settings_logs_view_controller.h"

#include <cmath>

#include "app/app_log.h"
#include "app/application_delegate.h"
#include "platform/ui/alert.h"
#include "platform/ui/font.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

namespace {

constexpr double kLabelFontSize = 17;

void dressLabel(ui::Label& l, const std::string& text) {
  l.setNumberOfLines(1);
  l.setText(text);
  l.setAdjustsFontSizeToFitWidth(true);
}

// The warning's answer reaches the level screen while it lives.
class LevelWarningTarget : public AlertCallbackTarget {
 public:
  // Holds the screen weakly, so an open warning does not keep it alive and an answer after it has
  // gone does nothing. The cast below relies on this target being made only by
  // SettingsLogsDetailOptionsViewController.
  explicit LevelWarningTarget(std::weak_ptr<ui::ViewController> screen) : screen_(std::move(screen)) {}
  std::function<void(GAlertView&)> methodForSelector(const std::string& selector) override {
    // The name must match the string given to GAlertView in checkLogLevelAndWarnUser; any other
    // name gets an empty function.
    if (selector != "userDidClickButtonCallbackWithSender:") return {};
    return [weak = screen_](GAlertView& a) {
      if (auto s = weak.lock()) static_cast<SettingsLogsDetailOptionsViewController&>(*s).userDidClickButtonCallbackWithSender(a);
    };
  }

 private:
  std::weak_ptr<ui::ViewController> screen_;
};

}  // namespace

// --- SliderCustomTableViewCell

SliderCustomTableViewCell::SliderCustomTableViewCell()
    : SettingsLogsCustomTableViewCellBase(kReuseIdentifier, kSlider, 0),
      rowName_(std::make_shared<ui::Label>()),
      value_(std::make_shared<ui::Label>()),
      slider_(std::make_shared<ui::Slider>()) {
  value_->setTextAlignment(ui::TextAlignment::Right);
  // The height of 30 set here is already needed by rowHeight, which the table may ask for before
  // the first layout.
  slider_->setFrame({15, 34, 290, 30});
  contentView().addSubview(rowName_);
  contentView().addSubview(value_);
  contentView().addSubview(slider_);
  setSelectionStyle(ui::CellSelectionStyle::None);
}

// Lays the name and the value side by side with the slider below. At a width of 320 the name spans
// 15 to 235, the value 240 to 305 and the slider 15 to 305, which leaves a margin of 15 on both
// sides.
void SliderCustomTableViewCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  double w = contentView().bounds().size.width;
  double nameHeight = platform::ui::lineHeight(rowName_->font());
  // The clamp to zero keeps a cell that has no width yet from getting negative sizes.
  rowName_->setFrame({15, 8, std::max(0.0, w - 100), nameHeight});
  value_->setFrame({std::max(0.0, w - 80), 8, 65, nameHeight});
  slider_->setFrame({15, 12 + nameHeight, std::max(0.0, w - 30), 30});
}

double SliderCustomTableViewCell::rowHeight() const {
  // For a text 20 high this gives 20 + 30 + 25 = 75. The slider ends at 12 + 20 + 30 = 62, so 13
  // remain below it.
  return platform::ui::textSize(rowName_->text(), rowName_->font()).height + slider_->frame().size.height + 25;
}

// --- SettingsLogsTable

void SettingsLogsTable::viewDidLoad() {
  // The pointers must be set before createCells, since the overrides read their starting values
  // through them.
  settings_ = &ZoxSdkSettings::sharedInstance();
  defaults_ = &platform::HostPrefs::standard();
  setTitle(settings::text(titleKey()));
  createCells();
}

void SettingsLogsTable::viewWillAppear(bool) {
  if (!sizePopover({320, 400})) setPreferredContentSize({320, 400});
}

void SettingsLogsTable::viewDidAppear(bool) {
  if (isPad()) adjustHeightOfTableview();
}

ui::Size SettingsLogsTable::contentSizeForViewInPopoverView() {
  return SettingsTableViewController::contentSizeForViewInPopoverView(400);
}

// The map keeps ownership; the raw pointer is good only as long as the entry stays in dictCells.
// An unknown id gives null.
SettingsLogsCustomTableViewCellBase* SettingsLogsTable::cellWithId(int id) {
  auto it = dictCells.find(id);
  return it == dictCells.end() ? nullptr : it->second.get();
}

// Clears the flags only; the ticks on screen change at the next reload.
void SettingsLogsTable::unselectAll() {
  for (auto& [id, cell] : dictCells)
    if (auto* s = dynamic_cast<SettingsLogsCustomTableViewCellSelection*>(cell.get())) s->isSelected = false;
}

std::shared_ptr<SettingsLogsCustomTableViewCellSelection> SettingsLogsTable::createCellOfTypeSelection(
    int id, const std::string& label) {
  auto cell = std::make_shared<SettingsLogsCustomTableViewCellSelection>(id);
  dressLabel(cell->textLabel(), label);
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  // The map key and the cell's own id must be equal, because cellForRow uses the id to find the
  // shared pointer again. A second cell with the same id would replace the first.
  dictCells[id] = cell;
  return cell;
}

std::shared_ptr<ui::TableViewCell> SettingsLogsTable::cellForRow(ui::TableView&, ui::IndexPath ip) {
  auto* cell = getCellForIndexPath(ip);
  if (!cell) {
    // A path without a cell still needs something to return, so one blank cell is made on first
    // use and shared by such paths.
    if (!dummyCell_) dummyCell_ = std::make_shared<ui::TableViewCell>(ui::CellStyle::Default, "dummyCell");
    return dummyCell_;
  }
  switch (cell->cellType) {
    case SettingsLogsCustomTableViewCellBase::kSlider: {
      auto& s = static_cast<SliderCustomTableViewCell&>(*cell);
      // The slider and its text are both redrawn from sliderValue, so code that changes a value
      // needs to set only that field and reload.
      s.slider().setValue(float(s.sliderValue));
      s.lblSliderValue().setText(std::to_string(s.sliderValue));
      break;
    }
    case SettingsLogsCustomTableViewCellBase::kButton: cell->setAccessoryType(ui::AccessoryType::None); break;
    case SettingsLogsCustomTableViewCellBase::kSubmenu:
      cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
      break;
    case SettingsLogsCustomTableViewCellBase::kSelection:
      cell->setAccessoryType(static_cast<SettingsLogsCustomTableViewCellSelection&>(*cell).isSelected
                                 ? ui::AccessoryType::Checkmark
                                 : ui::AccessoryType::None);
      break;
  }
  return dictCells[cell->cellId];
}

double SettingsLogsTable::heightForRow(ui::TableView&, ui::IndexPath ip) {
  auto* cell = getCellForIndexPath(ip);
  // A row without a cell is made almost invisible instead of getting the height of a text row.
  if (!cell) return 0.01;
  if (cell->cellType == SettingsLogsCustomTableViewCellBase::kSlider)
    return static_cast<SliderCustomTableViewCell&>(*cell).rowHeight();
  return platform::ui::textSize(cell->textLabel().text(), cell->textLabel().font()).height + 25;
}

std::shared_ptr<ui::View> SettingsLogsTable::viewForHeader(ui::TableView&, int) {
  auto v = std::make_shared<ui::View>();
  v->setBackgroundColor(ui::Color::rgb(230, 230, 230));
  return v;
}

std::shared_ptr<ui::View> SettingsLogsTable::viewForFooter(ui::TableView& t, int section) {
  return viewForHeader(t, section);
}

void SettingsLogsTable::logParameters() {
  // The logger is queried only if the message would pass the app's level, so the four getters cost
  // nothing at level 3 or below.
  if (gAppLogLevel > 3)
    APP_LOG(4,
            "OrvLogger trace parameters set: logLevel: %d. loggingMode: %d. maxLogFileCount: %d. "
            "maxLogFileSizeInMB: %d.",
            OrvLogGetLogLevel(), OrvLogGetLoggingMode(), OrvLogGetMaxLogFileCount(), OrvLogGetMaxLogFileSizeInMB());
}

// --- SettingsLogsViewController

void SettingsLogsViewController::createCells() {
  // Fills ids 1 to 6 in the order the rows appear; getCellForIndexPath, sliderChanged and
  // didSelectRow depend on these numbers.
  auto submenu = [this](int id, const char* key) {
    auto c = std::make_shared<SettingsLogsCustomTableViewCellSubmenu>(id);
    dressLabel(c->textLabel(), settings::text(key));
    c->setSelectionStyle(ui::CellSelectionStyle::None);
    c->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    dictCells[id] = c;
  };
  submenu(1, "SettingsLogs_LogLevel_Options_Key");
  submenu(2, "SettingsLogs_LogDestination_Options_Key");
  auto slider = [this](int id, const char* key, int64_t value, float max) {
    auto c = std::make_shared<SliderCustomTableViewCell>();
    // The slider cell's constructor sets id 0, so the real one has to be assigned here before the
    // cell goes into the map.
    c->cellId = id;
    c->lblRowName().setFont(ui::Font::system(kLabelFontSize));
    dressLabel(c->lblRowName(), settings::text(key));
    // Both sliders start at 2; the upper end is 8 for the number of files and 5 for the file size.
    c->slider().setMinimumValue(2);
    c->slider().setMaximumValue(max);
    c->slider().setValue(float(value));
    c->slider().setContinuous(true);
    // The tag carries the row id to sliderChanged, which uses it to find the cell and to choose
    // the setting.
    c->slider().setTag(id);
    c->slider().addTarget([this](ui::Control& s) { sliderChanged(static_cast<ui::Slider&>(s)); },
                          ui::kEventValueChanged);
    c->lblSliderValue().setText(std::to_string(value));
    c->sliderValue = value;
    dictCells[id] = c;
  };
  slider(3, "SettingsLogs_MaxLogFiles_Key", settings_->maxNumberOfLogFiles(), 8);
  slider(4, "SettingsLogs_MaxLogFileSize_Key", settings_->maxSizeOfLogFile(), 5);
  auto button = std::make_shared<SettingsLogsCustomTableViewCellButton>(5);
  dressLabel(button->textLabel(), settings::text("SettingsLogs_ResetToDefaults_Key"));
  button->setSelectionStyle(ui::CellSelectionStyle::None);
  dictCells[5] = button;
  // A developer's switch: the multimedia overlay over the next sessions.
  createCellOfTypeSelection(6, settings::text("SettingsLogs_MultimediaOverlay_Key"))->isSelected =
      defaults_->boolean(kMultimediaOverlayKey, false);
}

int SettingsLogsViewController::numberOfRows(ui::TableView&, int section) {
  // Section 0 holds the two submenus, sections 1 to 4 hold one row each, and any other section is
  // empty.
  return section == 0 ? 2 : section >= 1 && section <= 4 ? 1 : 0;
}

double SettingsLogsViewController::heightForHeader(ui::TableView&, int section) {
  static const double kHeights[] = {36, 35, 5, 35, 5};
  return section >= 0 && section < 5 ? kHeights[section] : 0.01;
}

double SettingsLogsViewController::heightForFooter(ui::TableView&, int section) {
  static const double kHeights[] = {1, 1, 1, 36, 36};
  return section >= 0 && section < 5 ? kHeights[section] : 0.01;
}

// Turns a position into a cell id: section 0 rows 0 and 1 are ids 1 and 2, and sections 1 to 4 are
// ids 3 to 6. For example, the reset button in section 3 is 3 + 2 = 5.
SettingsLogsCustomTableViewCellBase* SettingsLogsViewController::getCellForIndexPath(ui::IndexPath ip) {
  if (ip.section == 0) return cellWithId(ip.row + 1);
  if (ip.section >= 1 && ip.section <= 4) return cellWithId(ip.section + 2);
  return nullptr;
}

void SettingsLogsViewController::viewDidAppear(bool) { adjustHeightOfPopover(); }

void SettingsLogsViewController::adjustHeightOfPopover() {
  if (isPad()) adjustHeightOfTableview();
}

void SettingsLogsViewController::sliderChanged(ui::Slider& s) {
  auto* cell = slider(s.tag());
  if (!cell) return;
  // The slider moves through fractions while the settings take whole numbers, so 2.4 is stored as
  // 2 and 2.6 as 3. The knob is not moved here; the next reload puts it on the whole value.
  int64_t n = std::lround(s.value());
  cell->sliderValue = n;
  cell->lblSliderValue().setText(std::to_string(n));
  if (s.tag() == 3) {
    // Only the settings and the preferences change while dragging; the logger gets the final value
    // in viewDidDisappear.
    settings_->setMaxNumberOfLogFiles(int32_t(n));
    defaults_->setInteger(settings::kLogFileCountKey, n);
  } else if (s.tag() == 4) {
    settings_->setMaxSizeOfLogFile(int32_t(n));
    defaults_->setInteger(settings::kLogFileSizeKey, n);
  }
}

void SettingsLogsViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  auto* cell = getCellForIndexPath(ip);
  if (!cell) return;
  // Ids 1 and 2 open the level and destination screens. The sliders, ids 3 and 4, match no branch
  // here, so a tap on their rows does nothing.
  if (cell->cellId == 1 || cell->cellId == 2) {
    std::shared_ptr<SettingsLogsTable> next;
    if (cell->cellId == 1) next = std::make_shared<SettingsLogsDetailOptionsViewController>();
    else next = std::make_shared<SettingsLogsDestinationOptionsViewController>();
    next->popoverController = popoverController;
    if (auto* nav = navigationController()) nav->pushViewController(next, true);
  } else if (cell->cellId == 5) {
    resetToDefaults();
  } else if (auto* overlay = dynamic_cast<SettingsLogsCustomTableViewCellSelection*>(cell); overlay && cell->cellId == 6) {
    overlay->isSelected = !overlay->isSelected;
    // The overlay choice goes to the preferences alone; the reload then redraws the tick from
    // isSelected.
    defaults_->setBool(kMultimediaOverlayKey, overlay->isSelected);
    t.reloadData();
  }
  (void)t;
}

void SettingsLogsViewController::resetToDefaults() {
  // The stored values are reset before the SDK is notified, so the notification goes out with the
  // defaults in place.
  if (auto* app = ApplicationDelegate::sharedInstance()) app->resetLogSettingsToDefaultValues();
  notifySettingsHaveChanged();
  for (int id : {3, 4})
    if (auto* c = slider(id)) c->sliderValue = 2;
  tableView().reloadData();
  adjustHeightOfPopover();
  auto alert = std::make_shared<ui::AlertView>(settings::text("SettingsLogOptionsResetToDefaultValuesTitleKey"),
                                               settings::text("SettingsLogOptionsResetToDefaultValuesMessageKey"),
                                               nullptr, settings::text("DismissButtonText"));
  // The alert is only a notice: it has no delegate and a single button, and the reset is already
  // done when it appears.
  ui::AlertView::showUntilDismissed(alert);
}

// Also when a choice screen is pushed over it.
void SettingsLogsViewController::viewDidDisappear(bool) {
  // The slider limits are handed to the logger here and not in sliderChanged, so one visit causes
  // one change however often a slider moved. They are set before logParameters so that the log
  // line shows the new values.
  OrvLogSetMaxLogFileCount(settings_->maxNumberOfLogFiles());
  OrvLogSetMaxLogFileSizeInMB(settings_->maxSizeOfLogFile());
  logParameters();
  notifySettingsHaveChanged();
}

// --- choice screens

SettingsLogsCustomTableViewCellBase* SettingsLogsChoiceTable::getCellForIndexPath(ui::IndexPath ip) {
  // The choice screens have a single section in which row 0 is id 1, row 1 is id 2 and so on.
  return ip.section == 0 ? cellWithId(ip.row + 1) : nullptr;
}

// The ids come out in the iteration order of dictCells; the list is empty if nothing is ticked.
std::vector<int> SettingsLogsChoiceTable::tickedIds() {
  std::vector<int> ids;
  for (auto& [id, cell] : dictCells)
    if (auto* s = dynamic_cast<SettingsLogsCustomTableViewCellSelection*>(cell.get()); s && s->isSelected)
      ids.push_back(id);
  return ids;
}

void SettingsLogsDestinationOptionsViewController::createCells() {
  static const char* const kLabels[] = {"SettingsLogs_LogDestination_File_Key", "SettingsLogs_LogDestination_Console_Key",
                                        "SettingsLogs_LogDestination_FileAndConsole_Key"};
  // The default of 0 matches none of the ids 1 to 3, so no row is ticked until a destination has
  // been stored.
  int64_t inForce = defaults_->integer(settings::kLogDestinationKey, 0);
  for (int id = 1; id <= 3; ++id) createCellOfTypeSelection(id, settings::text(kLabels[id - 1]))->isSelected = id == inForce;
}

void SettingsLogsDestinationOptionsViewController::didSelectRow(ui::TableView& t, ui::IndexPath ip) {
  auto* cell = dynamic_cast<SettingsLogsCustomTableViewCellSelection*>(getCellForIndexPath(ip));
  if (cell && cell->cellId >= 1 && cell->cellId <= 3) {
    // The old tick is removed before the new one is set, which keeps at most one row selected.
    // Tapping the ticked row again just stores the same value.
    unselectAll();
    settings_->setLogDestination(cell->cellId);
    defaults_->setInteger(settings::kLogDestinationKey, cell->cellId);
    cell->isSelected = true;
  }
  t.reloadData();
}

void SettingsLogsDestinationOptionsViewController::viewDidDisappear(bool) {
  // The logger changes its destination only when the user leaves, so trying several rows switches
  // it once, to the last choice.
  OrvLogSetLoggingMode(settings_->logDestination());
  logParameters();
  notifySettingsHaveChanged();
}

SettingsLogsDetailOptionsViewController::~SettingsLogsDetailOptionsViewController() = default;

void SettingsLogsDetailOptionsViewController::viewDidLoad() {
  defaults_ = &platform::HostPrefs::standard();
  settings_ = &ZoxSdkSettings::sharedInstance();
  // A stored level of 0 counts as not set, and the level then comes from the SDK settings.
  existingLogLevel = int(defaults_->integer(settings::kLogLevelKey, 0));
  if (existingLogLevel == 0) existingLogLevel = settings_->maxLogLevel();
  // existingLogLevel is the level in force and pendingLogLevel the one shown as ticked; they
  // differ only while a choice waits for the answer to the warning.
  pendingLogLevel = existingLogLevel;
  // The base method comes last because it calls createCells, which ticks the row that equals
  // existingLogLevel.
  SettingsLogsTable::viewDidLoad();
}

void SettingsLogsDetailOptionsViewController::createCells() {
  static const char* const kLabels[] = {"SettingsLogs_LogLevel_Critical_Key", "SettingsLogs_LogLevel_Error_Key",
                                        "SettingsLogs_LogLevel_Warning_Key",  "SettingsLogs_LogLevel_Info_Key",
                                        "SettingsLogs_LogLevel_Detail_Key",   "SettingsLogs_LogLevel_Debug_Key"};
  for (int id = 1; id <= 6; ++id)
    createCellOfTypeSelection(id, settings::text(kLabels[id - 1]))->isSelected = id == existingLogLevel;
}

void SettingsLogsDetailOptionsViewController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  auto* cell = getCellForIndexPath(ip);
  // Tapping the level already in force does nothing, so it neither writes the preference nor
  // raises the warning again.
  if (!cell || cell->cellId == existingLogLevel) return;
  // Levels 1 to 5 are committed at once, and 6 is only marked as pending. Going from 4 to 6 moves
  // the tick to 6 while the logger stays at 4 until the user agrees.
  updateORVLogLevel(cell->cellId, cell->cellId != 6);
  checkLogLevelAndWarnUser();
}

void SettingsLogsDetailOptionsViewController::updateORVLogLevel(int level, bool commit) {
  pendingLogLevel = level;
  if (commit) commitORVLogLevel();
  updateListSelection();
}

void SettingsLogsDetailOptionsViewController::commitORVLogLevel() {
  // From here on the new level is also the one a later cancel goes back to.
  existingLogLevel = pendingLogLevel;
  OrvLogSetLogLevel(existingLogLevel);
  defaults_->setInteger(settings::kLogLevelKey, existingLogLevel);
  notifySettingsHaveChanged();
}

void SettingsLogsDetailOptionsViewController::updateListSelection() {
  unselectAll();
  // A level above 6 has no row, so the list is then left without a tick.
  if (pendingLogLevel < 7)
    if (auto* c = dynamic_cast<SettingsLogsCustomTableViewCellSelection*>(cellWithId(pendingLogLevel)))
      c->isSelected = true;
  tableView().reloadData();
}

void SettingsLogsDetailOptionsViewController::checkLogLevelAndWarnUser() {
  APP_LOG(6, "Entry.");
  // Only level 6 gets past this test among the rows of this screen; the others were committed
  // before the call.
  if (pendingLogLevel <= 5) return;
  APP_LOG(6, "Alert the user that Debug log settings are in effect.");
  auto target = std::make_shared<LevelWarningTarget>(weak_from_this());
  // The alert is kept in a member, and it reaches this screen through the weak target, so the two
  // do not keep each other alive.
  alertView = std::make_shared<GAlertView>(settings::text("SettingsLogDetailWarningTitle"),
                                           settings::text("SettingsLogDetailWarningMessage"), target,
                                           "userDidClickButtonCallbackWithSender:", GAlertView::Fields{},
                                           settings::text("CancelButtonText"), settings::text("OkButtonText"));
  alertView->show();
}

void SettingsLogsDetailOptionsViewController::userDidClickButtonCallbackWithSender(GAlertView& alert) {
  bool cancelled = alert.didCancel();
  APP_LOG(6, "Log Level Warning Dialog Complete: restore previous: %d", cancelled ? 1 : 0);
  if (cancelled) {
    // Restores the level still in force: after 4 to 6 and cancel, pending goes back to 4, level 4
    // is written again and the tick returns to its row.
    updateORVLogLevel(existingLogLevel, true);
  } else {
    // The level is set explicitly before the commit, so agreeing gives 6 whatever pendingLogLevel
    // held in the meantime.
    pendingLogLevel = 6;
    commitORVLogLevel();
    updateListSelection();
  }
}

void SettingsLogsDetailOptionsViewController::viewDidDisappear(bool) {
  // The app's own level follows the logger, so a choice that was never confirmed has no effect on
  // it. It is updated before logParameters, which tests it: leaving with level 3 suppresses that
  // line, and leaving with 4 lets it through.
  gAppLogLevel = OrvLogGetLogLevel();
  logParameters();
}
