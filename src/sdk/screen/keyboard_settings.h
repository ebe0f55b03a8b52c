#pragma once
// The keyboard settings screens: the tablet's keyboard page (in a popover),
// the custom keys list, and the phone's one screen with both. Every switch
// writes through at once, to the shared settings and the host's store; the
// keyboard-extension permission applies at the next start, so granting or
// withdrawing it ends the application after an alert. Main thread.

#include <memory>
#include <string>

#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "sdk/input/keyboard_toolbar.h"

class ZoxSdkManager;
class ZoxSdkSettings;

// How the application ends for the permission (exit by default; tests
// replace it).
struct KeyboardSettingsCalls {
  void (*exitProcess)(int status);
};
KeyboardSettingsCalls& KeyboardSettings_calls();

// What the three screens share: a table as the view, switch rows, the
// permission's alerts.
class KeyboardSettingsTable : public platform::ui::ViewController,
                              public platform::ui::TableViewDataSource,
                              public platform::ui::TableViewDelegate,
                              public platform::ui::PopoverControllerDelegate,
                              public platform::ui::AlertViewDelegate {
 public:
  explicit KeyboardSettingsTable(platform::ui::TableViewStyle style = platform::ui::TableViewStyle::Grouped)
      : style_(style) {}
  void loadView() override;
  void viewDidLoad() override;
  platform::ui::TableView& tableView() { return *table_; }
  platform::ui::PopoverController* popoverController() const { return popoverController_; }
  void setPopoverController(platform::ui::PopoverController* p) { popoverController_ = p; }
  ZoxSdkSettings* settings() const { return settings_; }

  // "Version 8 or later" of the system.
  static bool keyboardExtensionsOffered();

  // toggleUnicode: / toggleSwitch: / setAllowKeyboardExtensions: / exitPortivo.
  void toggleUnicode(platform::ui::Switch& s);
  virtual void toggleSwitch(platform::ui::Switch& s);
  void setAllowKeyboardExtensions(platform::ui::Switch& s);
  void exitPortivo();
  platform::ui::AlertView* alert() const { return alert_.get(); }
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;
  using platform::ui::ViewController::shouldAutorotateToInterfaceOrientation;
  bool shouldAutorotateToInterfaceOrientation(int orientation);
  void viewDidUnload();

 protected:
  // A reusable "Cell" with a switch, or the disclosure row.
  std::shared_ptr<platform::ui::TableViewCell> switchCell(const std::string& text, bool on, int tag,
                                                          void (KeyboardSettingsTable::*action)(platform::ui::Switch&));
  std::shared_ptr<platform::ui::TableViewCell> specialKeyCell(int row);
  void dressSwitchCell(platform::ui::TableViewCell& cell, const std::string& text, bool on, int tag,
                       void (KeyboardSettingsTable::*action)(platform::ui::Switch&));
  platform::ui::TableViewStyle style_;
  std::shared_ptr<platform::ui::TableView> table_;
  platform::ui::PopoverController* popoverController_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
  std::shared_ptr<platform::ui::AlertView> alert_;
  platform::ui::Switch* permissionSwitch_ = nullptr;
};

class ZoxSdkSettingsKeyboardViewController_iPad : public KeyboardSettingsTable {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  int numberOfSections(platform::ui::TableView& t) override { return 2; }
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  // initCellInKeyboardSection:Cell: — section 1's rows; any other is left empty.
  void initCellInKeyboardSection(int row, platform::ui::TableViewCell& cell);
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override;
  void toggleAutomaticKeyboard(platform::ui::Switch& s);
  void adjustHeightOfTableview();
  platform::ui::Size contentSizeForViewInPopoverView();

 private:
  ZoxSdkManager* manager_ = nullptr;
};

class ZoxSdkCustomKeysViewController : public KeyboardSettingsTable {
 public:
  // initWithStyle:size:delegate:
  ZoxSdkCustomKeysViewController(platform::ui::TableViewStyle style, platform::ui::Size size,
                                 ExtendedKeysDelegate* delegate);
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  void toggleSwitch(platform::ui::Switch& s) override;
  void adjustHeightOfTableview();
  platform::ui::Size contentSizeForViewInPopoverView() const { return {320, 400}; }
  bool prefersStatusBarHidden() const { return true; }
  float maxPopoverHeight = 0;
  platform::ui::Size size;
  ExtendedKeysDelegate* delegate() const { return delegate_; }

 private:
  ExtendedKeysDelegate* delegate_;
};

class ZoxSdkSettingsKeyboardViewController_iPhone : public KeyboardSettingsTable {
 public:
  void viewWillAppear(bool animated) override;
  // 2 on a phone; on a tablet only the first section.
  int numberOfSections(platform::ui::TableView& t) override;
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  platform::ui::Size contentSizeForViewInPopoverView() const { return {320, 440}; }
};
