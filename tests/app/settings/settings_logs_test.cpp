// The log settings: the sliders store whole numbers and reach the logger
// only when the screen goes, the reset, and the level choice whose Debug
// waits for a warning.
#include "settings_fixture.h"

#include "app/settings/settings_logs_view_controller.h"
#include "runtime/log/orv_log.h"

namespace {

using namespace settingstest;

class SettingsLogs : public SettingsScreenTest {
 protected:
  // Returns the screen because the tests reach its sliders by id through slider(), which the
  // fixture's row helpers don't offer.
  std::shared_ptr<SettingsLogsViewController> showLogs() {
    auto logs = std::make_shared<SettingsLogsViewController>();
    show({logs});
    return logs;
  }
  // Covers the log screen, which makes it pass its values to the logger. The controller now on top
  // has no settings table, so table() and cell() can't be used after this.
  void leave() {
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    driver->advance(500);
  }
  // The logger is read through free functions and isn't part of the fixture, so a test first puts
  // it into a known state. The preferences have to be written before the two calls that act on
  // them.
  static void applyLogger(int level, int mode, int count, int size) {  // stored, then applied as at start-up
    prefs().setInteger(settings::kLogLevelKey, level);
    prefs().setInteger(settings::kLogDestinationKey, mode);
    prefs().setInteger(settings::kLogFileCountKey, count);
    prefs().setInteger(settings::kLogFileSizeKey, size);
    ZoxSdkManager::sharedInstance().notifySettingsHaveChanged();
    ApplicationDelegate::sharedInstance()->initializeOrvLogger();
  }
};

TEST_F(SettingsLogs, SlidersStoreTheNearestWholeNumberAndTheLoggerTakesThemAsTheScreenGoes) {
  applyLogger(4, 1, 2, 2);
  auto logs = showLogs();
  // 6.6 rounds up to 7, 4.4 rounds down to 4, and 9.0 is held at 8. The order counts: the last
  // entry moves the file count again, so 8 is the value expected after the loop.
  struct Case {
    int id;
    float to;
    int64_t stored;
    const char* key;
  } cases[] = {{3, 6.6f, 7, settings::kLogFileCountKey}, {4, 4.4f, 4, settings::kLogFileSizeKey},
               {3, 9.0f, 8, settings::kLogFileCountKey}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.to);
    auto* cell = logs->slider(c.id);
    ASSERT_TRUE(cell);
    cell->slider().userSlide(c.to);
    // The store and the SDK change with the slide itself; the logger still holds the 2 and 2 it
    // was given at the start.
    EXPECT_EQ(prefs().integer(c.key), c.stored);
    EXPECT_EQ(cell->sliderValue, c.stored);
    EXPECT_EQ(cell->lblSliderValue().text(), std::to_string(c.stored));
  }
  EXPECT_EQ(sdk().maxNumberOfLogFiles(), 8);
  EXPECT_EQ(OrvLogGetMaxLogFileCount(), 2) << "the logger waits for the screen to go";
  EXPECT_EQ(OrvLogGetMaxLogFileSizeInMB(), 2);
  // A choice screen pushed over it counts as going.
  ASSERT_TRUE(tapRow(0, 1));
  ASSERT_TRUE(dynamic_cast<SettingsLogsDestinationOptionsViewController*>(nav->topViewController()));
  EXPECT_EQ(OrvLogGetMaxLogFileCount(), 8);
  EXPECT_EQ(OrvLogGetMaxLogFileSizeInMB(), 4);
}

TEST_F(SettingsLogs, ResetShowsBothSlidersAtTwoAndTheAlertAndTheDefaultsStayInForce) {
  // Level, destination, count and size all differ from the defaults 4, 1, 2 and 2, so a value that
  // the reset misses will show.
  applyLogger(6, 3, 8, 5);
  auto logs = showLogs();
  EXPECT_EQ(logs->slider(3)->sliderValue, 8);
  ASSERT_TRUE(tapRow(3, 0));
  ui::AlertView* alert = driver->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), settings::text("SettingsLogOptionsResetToDefaultValuesTitleKey"));
  // The sliders are checked while the alert is still open, so the reset has already happened and
  // dismissing only closes the message.
  for (int id : {3, 4}) {
    EXPECT_EQ(logs->slider(id)->sliderValue, 2) << id;
    EXPECT_EQ(logs->slider(id)->slider().value(), 2.0f) << id;
  }
  ASSERT_TRUE(driver->chooseAlertButton(settings::text("DismissButtonText")));
  driver->advance(500);
  // Leaving passes values to the logger, so this is where the old 8 and 5 would come back if the
  // screen still held them.
  leave();
  EXPECT_EQ(OrvLogGetLogLevel(), 4);
  EXPECT_EQ(OrvLogGetLoggingMode(), 1);
  EXPECT_EQ(OrvLogGetMaxLogFileCount(), 2);
  EXPECT_EQ(OrvLogGetMaxLogFileSizeInMB(), 2);
  EXPECT_EQ(prefs().integer(settings::kLogLevelKey), 4);
  EXPECT_EQ(prefs().integer(settings::kLogFileSizeKey), 2);
}

TEST_F(SettingsLogs, LevelChoices) {
  struct Case {
    const char* name;
    int stored;
    // Ids count from 1 and rows from 0, so Debug, id 6, is tapped as row 5.
    int tapped;             // row id, 0: none
    const char* answer;     // the warning's button, null: no warning
    std::vector<int> ticked;
    int inForce;            // stored and in the logger
  } cases[] = {
      {"Debug then cancel keeps the previous", 3, 6, "CancelButtonText", {3}, 3},
      {"Debug then confirm applies 6", 3, 6, "OkButtonText", {6}, 6},
      {"Critical applies at once", 3, 1, nullptr, {1}, 1},
      {"the ticked level does nothing", 3, 3, nullptr, {3}, 3},
      {"a stored level above 6 ticks nothing", 7, 0, nullptr, {}, 7},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    prefs().setInteger(settings::kLogLevelKey, c.stored);
    // The logger gets 4 when the stored level is 7, so the two differ and the last case can show
    // that opening the screen leaves the logger alone.
    OrvLogSetLogLevel(c.stored > 6 ? 4 : c.stored);
    int before = OrvLogGetLogLevel();
    auto level = std::make_shared<SettingsLogsDetailOptionsViewController>();
    show({level});
    if (c.tapped) {
      ASSERT_TRUE(tapRow(0, c.tapped - 1));
    }
    if (c.answer) {
      ui::AlertView* alert = driver->visibleAlert();
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->title(), settings::text("SettingsLogDetailWarningTitle"));
      // Until answered the tick shows Debug, the previous level holds.
      EXPECT_EQ(level->tickedIds(), std::vector<int>{6});
      EXPECT_EQ(prefs().integer(settings::kLogLevelKey), c.stored);
      EXPECT_EQ(OrvLogGetLogLevel(), before);
      ASSERT_TRUE(driver->chooseAlertButton(settings::text(c.answer)));
      driver->advance(500);
    } else {
      EXPECT_FALSE(driver->visibleAlert());
    }
    EXPECT_EQ(level->tickedIds(), c.ticked);
    EXPECT_EQ(prefs().integer(settings::kLogLevelKey), c.inForce);
    // For the stored 7 the logger must still have its earlier 4; in the other cases it must match
    // the stored level.
    EXPECT_EQ(OrvLogGetLogLevel(), c.stored > 6 ? before : c.inForce);
    for (int row = 0; row < 6; ++row) {
      bool ticked = std::find(c.ticked.begin(), c.ticked.end(), row + 1) != c.ticked.end();
      EXPECT_EQ(cell(0, row).accessoryType(), ticked ? ui::AccessoryType::Checkmark : ui::AccessoryType::None) << row;
    }
    // The driver was built on the window, so it goes first, in the same order as in the fixture's
    // TearDown().
    driver.reset();
    nav.reset();
    window.reset();
  }
}

}  // namespace
