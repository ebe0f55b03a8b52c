#pragma once
// The extended keys panel: over the session view down to the soft
// keyboard, a list of the special keys with a switch each; a switch sets the
// key's bit of keyboardOptions and saves it in the host's store. Few rows
// sit at the left edge just above the keyboard, many fill the height at the
// right edge. Bluetooth mouse clicks, which make no touches, are offered to
// it as taps. ArrowKeys: four arrow buttons onto the in-session menu's
// arrow pad. Main thread.

#include <memory>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/scroll.h"
#include "sdk/input/session_keyboard_manager.h"

class ZoxSdkSettings;

class ZoxSdkExtendedKeysView : public platform::ui::View,
                               public ExtendedKeysPanel,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate {
 public:
  // init is not supported: the console line, and no panel.
  static std::shared_ptr<ZoxSdkExtendedKeysView> init();
  // initWithTitle:andKeyboardHeight:inView: — the panel added to the
  // parent and laid out for the keyboard.
  static std::shared_ptr<ZoxSdkExtendedKeysView> initWithTitle(const std::string& title, float keyboardHeight,
                                                               platform::ui::View& parentView);

  // Nothing for a height below 0 or above the screen's longer side.
  void resizeViewWithKeyboardHeight(float keyboardHeight) override;
  void dismissExtendedKeysView() override;
  bool interceptMouseClickAt(platform::ui::Point p) override;
  void touchesBegan(const std::vector<platform::ui::Touch>& t) override;
  void switchMoved(platform::ui::Switch& s);

  ZoxSdkExtendedKeysViewDelegate* updateDelegate() const { return updateDelegate_; }
  void setUpdateDelegate(ZoxSdkExtendedKeysViewDelegate* d) override { updateDelegate_ = d; }
  platform::ui::TableView& myTable() { return *myTable_; }
  platform::ui::View& shadowView() { return *shadowView_; }
  platform::ui::Button& closeButton() { return *closeButton_; }
  float tableWidth() const { return tableWidth_; }
  float cellHeight() const { return cellHeight_; }
  float buttonHeightToWidthRatio() const { return buttonHeightToWidthRatio_; }
  const std::string& tableTitle() const { return tableTitle_; }

  // The list.
  int numberOfRows(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  double heightForRow(platform::ui::TableView& t, platform::ui::IndexPath ip) override { return cellHeight_; }
  double heightForHeader(platform::ui::TableView& t, int section) override { return cellHeight_ * 0.9; }
  double heightForFooter(platform::ui::TableView& t, int section) override { return 0; }
  std::shared_ptr<platform::ui::View> viewForHeader(platform::ui::TableView& t, int section) override;

  ZoxSdkExtendedKeysView() = default;

 private:
  std::weak_ptr<platform::ui::View> parentView_;
  std::shared_ptr<platform::ui::TableView> myTable_;
  std::shared_ptr<platform::ui::Button> closeButton_;
  float buttonHeightToWidthRatio_ = 1.0f;
  std::shared_ptr<platform::ui::View> shadowView_;
  std::string tableTitle_;
  float cellHeight_ = 44.0f;
  float tableWidth_ = 0;
  ZoxSdkSettings* zoxsdkSettings_ = nullptr;
  ZoxSdkExtendedKeysViewDelegate* updateDelegate_ = nullptr;
  bool dismissed_ = false;
};

// The arrow buttons of a keyboard toolbar: each calls the session menu's
// arrow operation.
class ArrowKeys : public platform::ui::View {
 public:
  ArrowKeys();
  void upButtonClick(platform::ui::Control* sender);
  void leftButtonClick(platform::ui::Control* sender);
  void downButtonClick(platform::ui::Control* sender);
  void rightButtonClick(platform::ui::Control* sender);
  std::shared_ptr<platform::ui::Button> upButton, leftButton, downButton, rightButton;
};
