// Workspace control and session sharing: the switches' keys, the auto-add
// row that follows sharing without losing its stored choice, and portrait only.
#include "settings_fixture.h"

#include "app/settings/settings_session_sharing_view_controller.h"

namespace {

using namespace settingstest;
using platform::InterfaceOrientation;

class SettingsWorkspace : public SettingsScreenTest {};
class SettingsSharing : public SettingsScreenTest {};

TEST_F(SettingsWorkspace, EachSwitchStoresItsReconnectSetting) {
  show({std::make_shared<SettingsWorkspaceControlViewController>()});
  ASSERT_TRUE(flip(0, 0));
  EXPECT_TRUE(storedBool("settings_reconnect_logon"));
  EXPECT_TRUE(Settings().reconnectLogon);
  ASSERT_TRUE(flip(1, 0));
  EXPECT_TRUE(storedBool("settings_reconnect_refresh"));
  ASSERT_TRUE(flip(0, 0));
  EXPECT_FALSE(storedBool("settings_reconnect_logon"));
  EXPECT_TRUE(storedBool("settings_reconnect_refresh"));
}

TEST_F(SettingsWorkspace, BothScreensStayPortrait) {
  SettingsWorkspaceControlViewController workspace;
  SettingsSessionSharingViewController sharing;
  for (auto o : {InterfaceOrientation::Portrait, InterfaceOrientation::PortraitUpsideDown,
                 InterfaceOrientation::LandscapeLeft, InterfaceOrientation::LandscapeRight}) {
    bool portrait = o == InterfaceOrientation::Portrait;
    EXPECT_EQ(workspace.shouldAutorotateToInterfaceOrientation(o), portrait);
    EXPECT_EQ(sharing.shouldAutorotateToInterfaceOrientation(o), portrait);
  }
}

TEST_F(SettingsSharing, SharingOffStoresAutoAddOffAndGreysIt) {
  sdk().setSessionSharing(true);
  prefs().setBool("settings_auto_add_favorites", true);
  show({std::make_shared<SettingsSessionSharingViewController>()});
  ASSERT_TRUE(switchAt(1, 0));
  EXPECT_TRUE(switchAt(1, 0)->isOn());
  ASSERT_TRUE(flip(0, 0));
  EXPECT_FALSE(sdk().sessionSharing());
  EXPECT_FALSE(storedBool("settings_session_sharing"));
  EXPECT_FALSE(storedBool("settings_auto_add_favorites"));
  EXPECT_FALSE(switchAt(1, 0)->isOn());
  EXPECT_FALSE(switchAt(1, 0)->enabled());
  EXPECT_FALSE(switchAt(1, 0)->userInteractionEnabled());
  ASSERT_TRUE(flip(0, 0));
  EXPECT_TRUE(storedBool("settings_session_sharing"));
  EXPECT_FALSE(switchAt(1, 0)->isOn());
  EXPECT_TRUE(switchAt(1, 0)->enabled());
  ASSERT_TRUE(flip(1, 0));
  EXPECT_TRUE(storedBool("settings_auto_add_favorites"));
}

TEST_F(SettingsSharing, StoredSharingOffShowsAutoAddOffAndKeepsItsStoredYes) {
  sdk().setSessionSharing(false);
  prefs().setBool("settings_session_sharing", false);
  prefs().setBool("settings_auto_add_favorites", true);
  show({std::make_shared<SettingsSessionSharingViewController>()});
  ASSERT_TRUE(switchAt(1, 0));
  EXPECT_FALSE(switchAt(1, 0)->isOn());
  EXPECT_FALSE(switchAt(1, 0)->enabled());
  EXPECT_TRUE(storedBool("settings_auto_add_favorites"));
  // Leaving tells the SDK; the stored choice still waits.
  nav->pushViewController(std::make_shared<SettingsWorkspaceControlViewController>(), false);
  driver->advance(500);
  EXPECT_TRUE(storedBool("settings_auto_add_favorites"));
}

}  // namespace
