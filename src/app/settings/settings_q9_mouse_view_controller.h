#pragma once
// The Bluetooth mouse settings (SettingsQ9MouseViewController): the mouse
// allowed, left-handed (never left on while the mouse is not allowed), the
// cursor image from the server, and the pointer speed (100 to 300, shown as
// the factor 1.00 to 3.00). While the screen shows, the session shows the
// mouse cursor; on the phone its bar shows the mouse while it is connected.
// Main thread only.

#include <memory>

#include "app/settings/settings_logs_view_controller.h"
#include "app/settings/settings_table_view_controller.h"
#include "platform/host_prefs.h"
#include "sdk/zox_sdk_session.h"
#include "sdk/zox_sdk_settings.h"

class ApplicationDelegate;

namespace settings {
inline constexpr const char* kAllowQ9MouseKey = "settings_allow_Q9_mouse";
inline constexpr const char* kLeftHandedQ9MouseKey = "settings_left_handed_Q9_mouse";
inline constexpr const char* kQ9MouseServerSideCursorKey = "settings_Q9_mouse_server_side_cursor";
inline constexpr const char* kQ9MouseSpeedKey = "settings_q9MouseSpeed";
}  // namespace settings

class SettingsQ9MouseViewController : public SettingsTableViewController,
                                      public ZoxSdkSessionQ9MouseIndicatorProtocol {
 public:
  SettingsQ9MouseViewController();
  ~SettingsQ9MouseViewController() override;

  SettingsPopoverParent* parentPopoverView = nullptr;
  std::shared_ptr<platform::ui::Switch> mouseOrientationSwitch, useRemoteCursorImageSwitch;
  std::shared_ptr<SliderCustomTableViewCell> speedSliderCell;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  int numberOfSections(platform::ui::TableView& t) override { return 2; }
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;

  void toggleQ9Mouse(platform::ui::Switch& s);
  void togglemouseOrientation(platform::ui::Switch& s);
  void toggleUseServerSideCursor(platform::ui::Switch& s);
  void sliderChanged(platform::ui::Slider& s);
  std::shared_ptr<SliderCustomTableViewCell> createCellOfTypeSlider();
  void shouldEnableQ9MouseIndicator(bool enable) override;
  platform::ui::Size contentSizeForViewInPopoverView();

 private:
  ZoxSdkSession* session() const;
  // The right bar button with that image (a resource name), or none.
  void showMouseIcon(bool show, const std::string& image);

  platform::HostPrefs* defaults_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
  ApplicationDelegate* appDelegate_ = nullptr;
};
