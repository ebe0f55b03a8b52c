// The display settings: sections by device, choice rows and their ticks by
// the custom-resolution flag, what a choice stores, the custom width and
// height screen, the external-display switches, and the stay-awake switch.
#include "settings_fixture.h"

#include "app/settings/settings_resolution_view_controller.h"
#include "support/golden.h"

namespace {

using namespace settingstest;
using platform::InterfaceOrientation;
using platform::UserInterfaceIdiom;

// The member is built before SetUp() runs, so tests that loop over devices or flags set those
// first and then replace it before calling showDisplay().
class SettingsDisplay : public SettingsScreenTest {
 protected:
  std::shared_ptr<SettingsResolutionViewController> display = std::make_shared<SettingsResolutionViewController>();
  void showDisplay() { show({display}); }
};

// Keeps no screen: its test creates the stay-awake screen after setting the starting value.
class SettingsStayAwake : public SettingsScreenTest {};

TEST_F(SettingsDisplay, SectionsAndRowsFollowTheDevice) {
  struct Case {
    const char* name;
    UserInterfaceIdiom idiom;
    // The model is what separates the iPod from the phone, as both have the phone's idiom. With
    // "iPod touch" the external-display section is missing.
    const char* model;
    // Matters here for the tablet, which offers four resolution rows with a rear camera and a
    // single one without.
    bool rearCamera;
    int sections, resolutionRows;
  } cases[] = {
      {"iPod", UserInterfaceIdiom::Phone, "iPod touch", false, 1, 4},
      {"phone", UserInterfaceIdiom::Phone, "", false, 2, 4},
      {"tablet without rear camera", UserInterfaceIdiom::Pad, "", false, 2, 1},
      {"tablet", UserInterfaceIdiom::Pad, "", true, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env().setIdiom(c.idiom);
    env().setModel(c.model);
    env().setRearCamera(c.rearCamera);
    display = std::make_shared<SettingsResolutionViewController>();
    showDisplay();
    EXPECT_EQ(table().numberOfSections(), c.sections);
    EXPECT_EQ(table().numberOfRows(0), c.resolutionRows);
    // Asked only where a second section exists; the iPod has just section 0.
    if (c.sections == 2) { EXPECT_EQ(table().numberOfRows(1), 2); }
  }
}

TEST_F(SettingsDisplay, ChoiceRowsAndTheirTickFollowTheFlag) {
  struct Case {
    UserInterfaceIdiom idiom;
    bool flag;
    uint32_t stored;
    std::vector<std::string> labels;
    // With the flag, a tablet ticks Custom (row 3) for the stored values 1 and 8, and row 1 for 6.
    // In the other cases the row is the stored value less one: 3 ticks row 2 and 1 ticks row 0.
    int ticked;
  } cases[] = {
      {UserInterfaceIdiom::Pad, true, 1, {"Auto-fit Low", "Auto-fit Medium", "Auto-fit High", "Custom"}, 3},
      {UserInterfaceIdiom::Pad, true, 8, {"Auto-fit Low", "Auto-fit Medium", "Auto-fit High", "Custom"}, 3},
      {UserInterfaceIdiom::Pad, true, 6, {"Auto-fit Low", "Auto-fit Medium", "Auto-fit High", "Custom"}, 1},
      {UserInterfaceIdiom::Pad, false, 3, {"Auto-fit", "1280 x 800", "1440 x 900", "1600 x 1200"}, 2},
      {UserInterfaceIdiom::Phone, true, 2, {"Auto-fit", "Small", "Medium", "Large"}, 1},
      {UserInterfaceIdiom::Phone, false, 1, {"Auto-fit", "Small", "Medium", "Large"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.idiom == UserInterfaceIdiom::Pad ? "tablet" : "phone") << " flag " << c.flag
                                    << " stored " << c.stored);
    env().setIdiom(c.idiom);
    // A tablet without a rear camera has one resolution row, and the loop below reads four.
    env().setRearCamera(true);
    flags().setZoxSdkFeatureFlag_iPadCustomResolution(c.flag);
    // The same value goes into the store and the SDK, so the expected tick doesn't depend on which
    // of them the screen reads.
    prefs().setInteger("settings_resolution", c.stored);
    sdk().setResolution(c.stored);
    display = std::make_shared<SettingsResolutionViewController>();
    showDisplay();
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(cell(0, r).textLabel().text(), c.labels[size_t(r)]) << r;
      // Compares booleans for every row, so it fails for a second tick as well as for a missing
      // one.
      EXPECT_EQ(cell(0, r).accessoryType() == ui::AccessoryType::Checkmark, r == c.ticked) << r;
    }
  }
}

TEST_F(SettingsDisplay, TheCustomRowKeepsAutoFitAndOpensTheCustomScreenWithItChecked) {
  env().setRearCamera(true);
  flags().setZoxSdkFeatureFlag_iPadCustomResolution(true);
  // 1 is auto-fit. It already counts as Custom in the list, so tapping that row must open the next
  // screen without changing it to 8.
  sdk().setResolution(1);
  showDisplay();
  ASSERT_TRUE(tapRow(0, 3));
  EXPECT_EQ(sdk().resolution(), 1u);
  EXPECT_EQ(prefs().integer("settings_resolution"), 1);
  auto* custom = dynamic_cast<SettingsCustomResolutionViewController*>(nav->topViewController());
  ASSERT_TRUE(custom);
  // cell() now reads the custom screen, because that is on top; its row 0 is the auto-fit choice.
  EXPECT_EQ(cell(0, 0).accessoryType(), ui::AccessoryType::Checkmark);
}

TEST_F(SettingsDisplay, ThePhonesSmallRowStoresItsPresetOnlyWithTheFlag) {
  env().setIdiom(UserInterfaceIdiom::Phone);
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    flags().setZoxSdkFeatureFlag_iPadCustomResolution(flag);
    // The pass with the flag writes both keys. Left in place, they would make the second pass find
    // a width and height it never stored.
    prefs().remove("settings_resolution_width");
    prefs().remove("settings_resolution_height");
    // Starts at auto-fit, so the tick has to move from row 0 to row 1.
    sdk().setResolution(1);
    display = std::make_shared<SettingsResolutionViewController>();
    showDisplay();
    ASSERT_TRUE(tapRow(0, 1));
    EXPECT_EQ(prefs().integer("settings_resolution"), 2);
    EXPECT_EQ(cell(0, 1).accessoryType(), ui::AccessoryType::Checkmark);
    EXPECT_EQ(cell(0, 0).accessoryType(), ui::AccessoryType::None);
    if (flag) {
      EXPECT_EQ(prefs().integer("settings_resolution_width"), 980);
      EXPECT_EQ(prefs().integer("settings_resolution_height"), 620);
    } else {
      EXPECT_FALSE(prefs().contains("settings_resolution_width"));
      EXPECT_FALSE(prefs().contains("settings_resolution_height"));
    }
  }
}

// Typing 700 is raised to the least width, 800, and the 4:3 screen gives 800 x 3/4 = 600. In
// portrait, 2000 would need a height of about 2667, over the limit of 2048, so the height becomes
// 2048 and the width 2048 x 3/4 = 1536. In the custom case a height of 50 is raised to 600 and the
// width stays at 1024.
TEST_F(SettingsDisplay, CustomSizesAreClampedAndFitTheScreenInAutoFit) {
  struct Case {
    const char* name;
    InterfaceOrientation orientation;
    uint32_t choice;
    bool widthField;
    const char* typed;
    uint32_t width, height;  // shown and stored
  } cases[] = {
      {"landscape auto-fit width", InterfaceOrientation::LandscapeRight, 1, true, "700", 800, 600},
      {"portrait auto-fit width", InterfaceOrientation::Portrait, 1, true, "2000", 1536, 2048},
      {"custom height", InterfaceOrientation::LandscapeRight, 8, false, "50", 1024, 600},
  };
  flags().setZoxSdkFeatureFlag_iPadCustomResolution(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the screen is made, as the orientation decides whether the height is the shorter
    // or the longer side.
    env().setStatusBarOrientation(c.orientation);
    sdk().setResolution(c.choice);
    sdk().setResolution_width(1024);
    sdk().setResolution_height(768);
    auto custom = std::make_shared<SettingsCustomResolutionViewController>();
    show({custom});
    EXPECT_EQ(custom->maximumResolution, 2048u);
    ASSERT_TRUE(custom->resolutionCell);
    ui::TextField& field = c.widthField ? *custom->resolutionCell->tbWidth : *custom->resolutionCell->tbHeight;
    // In auto-fit the height is derived from the width and can't be edited; with choice 8 both can
    // be set independently.
    EXPECT_EQ(custom->resolutionCell->tbHeight->enabled(), c.choice != 1);
    // Empties the field first, so that the typed digits don't join the 1024 or 768 already there.
    field.setText("");
    ASSERT_TRUE(driver->type(&field, c.typed));
    EXPECT_FALSE(driver->type(&field, "x"));  // digits only
    // Ending the edit comes before the checks, because by then the typed number must have been
    // replaced by the corrected one.
    field.resignFirstResponder();
    EXPECT_EQ(custom->resolutionCell->tbWidth->text(), std::to_string(c.width));
    EXPECT_EQ(custom->resolutionCell->tbHeight->text(), std::to_string(c.height));
    EXPECT_EQ(prefs().integer("settings_resolution_height"), c.height);
    // In the height case the width is never edited, so nothing is required of its stored value.
    if (c.widthField) { EXPECT_EQ(prefs().integer("settings_resolution_width"), c.width); }
  }
}

TEST_F(SettingsDisplay, TurningTheScreenInAutoFitSwapsWidthAndHeight) {
  flags().setZoxSdkFeatureFlag_iPadCustomResolution(true);
  sdk().setResolution(8);
  // 1024 x 700 doesn't have the screen's shape, which makes the change visible: auto-fit keeps the
  // width and sets the height to 1024 x 3/4 = 768.
  sdk().setResolution_width(1024);
  sdk().setResolution_height(700);
  auto custom = std::make_shared<SettingsCustomResolutionViewController>();
  show({custom});
  // Into auto-fit: the height follows the width.
  ASSERT_TRUE(tapRow(0, 0));
  EXPECT_EQ(sdk().resolution(), 1u);
  EXPECT_EQ(custom->resolutionCell->tbHeight->text(), "768");
  EXPECT_EQ(prefs().integer("settings_resolution_height"), 768);
  ASSERT_TRUE(window->setOrientation(InterfaceOrientation::Portrait, false));
  EXPECT_EQ(custom->resolutionCell->tbWidth->text(), "768");
  EXPECT_EQ(custom->resolutionCell->tbHeight->text(), "1024");
  EXPECT_EQ(prefs().integer("settings_resolution_width"), 768);
  EXPECT_EQ(prefs().integer("settings_resolution_height"), 1024);
  // Out of auto-fit: turning changes nothing.
  ASSERT_TRUE(tapRow(0, 0));
  // The auto-fit row works as a toggle: the first tap went from 8 to 1 and the second goes back to
  // 8.
  EXPECT_EQ(sdk().resolution(), 8u);
  ASSERT_TRUE(window->setOrientation(InterfaceOrientation::LandscapeRight, false));
  EXPECT_EQ(custom->resolutionCell->tbWidth->text(), "768");
}

// Level 5 is the base size, level 6 about one and a half times it and level 7 twice: 1024x768,
// 1536x1152, 2048x1536. On the larger tablet 1366 x 1.5 would be 2049, but the text must say 2048.
// Portrait orientations put the shorter side first, and lying face up counts as landscape here.
TEST_F(SettingsDisplay, AutoFitSizeTextsByDeviceAndOrientation) {
  struct Case {
    const char* machine;
    platform::DeviceOrientation orientation;
    int level;
    const char* text;
  } cases[] = {
      {"iPad5,3", platform::DeviceOrientation::LandscapeLeft, 5, "1024x768"},
      {"iPad5,3", platform::DeviceOrientation::FaceUp, 6, "1536x1152"},
      {"iPad5,3", platform::DeviceOrientation::LandscapeRight, 7, "2048x1536"},
      {"iPad5,3", platform::DeviceOrientation::Portrait, 6, "1152x1536"},
      {"iPad6,7", platform::DeviceOrientation::LandscapeLeft, 5, "1366x1024"},
      {"iPad6,7", platform::DeviceOrientation::LandscapeLeft, 6, "2048x1536"},
      {"iPad6,8", platform::DeviceOrientation::LandscapeLeft, 7, "2732x2048"},
      {"iPad6,8", platform::DeviceOrientation::PortraitUpsideDown, 7, "2048x2732"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.machine << " level " << c.level);
    ZoxSdkDevice::setMachineCode(c.machine);
    env().setDeviceOrientation(c.orientation);
    // The function is static, so the sizes can be checked without showing a screen.
    EXPECT_EQ(SettingsResolutionViewController::getResolutionForCellLabel(c.level), c.text);
  }
  // The rows show them.
  ZoxSdkDevice::setMachineCode("iPad5,3");
  env().setDeviceOrientation(platform::DeviceOrientation::LandscapeLeft);
  env().setRearCamera(true);
  flags().setZoxSdkFeatureFlag_iPadCustomResolution(true);
  showDisplay();
  EXPECT_EQ(cell(0, 1).detailTextLabel().text(), "1536x1152");
}

TEST_F(SettingsDisplay, ExternalDisplayOffForcesPresentationModeOffAndGreysIt) {
  sdk().setExtDisplay(true);
  sdk().setPresentationMode(true);
  showDisplay();
  ASSERT_TRUE(switchAt(1, 1));
  EXPECT_TRUE(switchAt(1, 1)->isOn());
  EXPECT_TRUE(switchAt(1, 1)->enabled());
  ASSERT_TRUE(flip(1, 0));
  EXPECT_FALSE(storedBool("settings_external_display"));
  // Turning off row 0 must clear presentation mode in memory and in the store, not merely grey its
  // switch.
  EXPECT_FALSE(sdk().presentationMode());
  EXPECT_FALSE(storedBool("settings_presentation_mode"));
  EXPECT_FALSE(switchAt(1, 1)->isOn());
  EXPECT_FALSE(switchAt(1, 1)->enabled());
  EXPECT_FALSE(switchAt(1, 1)->userInteractionEnabled());
  ASSERT_TRUE(flip(1, 0));
  EXPECT_TRUE(switchAt(1, 1)->enabled());
  // One tap is enough to store true, which shows that the switch had stayed off when the external
  // display came back.
  ASSERT_TRUE(flip(1, 1));
  EXPECT_TRUE(storedBool("settings_presentation_mode"));
}

TEST_F(SettingsDisplay, LooksAsDesigned) {
  // Machine, camera, flag and resolution all shape the picture: the sizes in the rows, how many
  // rows there are, their labels and the ticked one, here row 1.
  ZoxSdkDevice::setMachineCode("iPad5,3");
  env().setRearCamera(true);
  flags().setZoxSdkFeatureFlag_iPadCustomResolution(true);
  sdk().setResolution(6);
  display->setTitle(settings::text("SettingsAppearanceTitleKey"));
  showDisplay();
  testsupport::expectSnapshotMatchesGolden(*window, "tests/app/golden/settings_display.png");
}

// Unlike the switches checked with storedBool(), this one must store 0 or 1 as a JSON integer, so
// the raw value is examined.
TEST_F(SettingsStayAwake, TheSwitchStoresWhatItShowsAsAnInteger) {
  sdk().setStayAwake(false);
  show({std::make_shared<SettingsStayAwakeViewController>()});
  ASSERT_TRUE(flip(0, 0));
  auto v = prefs().value("settings_stay_awake");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is_number_integer()) << v->dump();
  EXPECT_EQ(prefs().integer("settings_stay_awake"), 1);
  EXPECT_TRUE(sdk().stayAwake());
  // The setting drifted from the switch: the switch's state is what is stored.
  sdk().setStayAwake(false);
  // The switch is on and the setting off. The tap turns the switch off, so 0 is stored; inverting
  // the setting would give 1.
  ASSERT_TRUE(flip(0, 0));
  EXPECT_FALSE(switchAt(0, 0)->isOn());
  EXPECT_EQ(prefs().integer("settings_stay_awake"), 0);
  EXPECT_FALSE(sdk().stayAwake());
  EXPECT_EQ(table().headerTitle(0), "");
}

}  // namespace
