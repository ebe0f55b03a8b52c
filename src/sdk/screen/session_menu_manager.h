#pragma once
// The in-session menu of one session screen: it makes the menu controller,
// puts its views into the screen's view, shows and hides the menu, the
// arrow pad (whose origin survives under "menuLocationSave"), the trackpad
// surface and the phone's floating button; shows the network bars on the
// tablet's tab, drives the status overlay, and turns each menu action into
// calls on the session screen, its keyboard manager and its input view.
// On the tablet it also tells whether a mouse click lands on a menu button
// and then presses it. Main thread, except updateNetworkBarsWith, which
// hops there. Animations run on the main loop's clock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>
#include "platform/main_loop.h"
#include "platform/ui/controls.h"
#include "sdk/screen/session_menu_controller.h"
#include "sdk/session_screen.h"

class SessionViewController;
class ZoxSdkAppDelegate;
class ZoxSdkSettings;

// The settings key of the arrow pad's origin and its point dictionary
// {"X", "Y"}; a value that is no such dictionary reads as none.
inline constexpr const char* kMenuLocationSaveKey = "menuLocationSave";
nlohmann::json MenuPointDictionary(platform::ui::Point p);
std::optional<platform::ui::Point> MenuPointFromDictionary(const std::optional<nlohmann::json>& value);

// The small status overlay: white bold text on a rounded black panel.
class SessionStateHUD : public platform::ui::View {
 public:
  explicit SessionStateHUD(const platform::ui::Rect& frame);
  std::shared_ptr<platform::ui::Label> textLabel;
};

class SessionMenuManager : public NetworkBarsDisplay, public RXPSessionMenuControllerDelegate {
 public:
  // initWithSession:
  explicit SessionMenuManager(SessionViewController* session);
  ~SessionMenuManager() override;

  void createSesionMenu();
  void assignTouchPadInput(RXPSessionInputView* input);
  void showMenu(bool animated);
  void hideMenu(bool animated);
  void showFlipMenu();
  void hideFlipMenu();
  void showTouchView();
  void hideTouchView();
  void hideMenuUIForRotation();
  void resetMenuUIPostRotation();
  void fadeOutiPhoneMenuButton();
  void fadeIniPhoneMenuButton();
  // Any thread.
  void updateNetworkBarsWith(int bars) override;
  void createStateHUD();
  void removeStateHUD();
  double widthForCurrentOrientation() const;
  bool getIsMenuVisible() const { return isMenuVisible_; }
  bool isFlipMenuVisible() const { return isFlipMenuVisible_; }
  bool isTouchViewVisible() const { return isTouchViewVisible_; }
  bool isMenuPresentingModal() const { return sessionMenu_ && sessionMenu_->modalVisible(); }
  // A point in the session screen's coordinates; YES when a menu button took it.
  bool interceptMouseClickAt(platform::ui::Point p);
  std::shared_ptr<platform::ui::Button> createImageButton(platform::ui::Rect frame, void (SessionMenuManager::*selector)(),
                                                          const std::string& image);

  SessionStateHUD* stateHUD() const { return stateHUD_.get(); }
  RXPSessionMenuController* sessionMenu() const { return sessionMenu_.get(); }
  SessionViewController* session() const { return session_; }
  platform::ui::Button* iphoneMenuButton() const { return iphoneMenuButton_.get(); }
  // The bar count the tab shows; 255 for none.
  uint8_t lastStrength() const { return lastStrength_; }

  // RXPSessionMenuControllerDelegate.
  void showKeyboardForSessionMenuController(RXPSessionMenuController& c) override;
  void presentExitOptionsForSesionMenuController() override;
  void sessionMenuControllerToggleScrollDelegate(RXPSessionMenuController& c, bool toggleMenu) override;
  void sessionMenuControllerShowMenuAction(RXPSessionMenuController& c) override;
  void toggleNavViewDelegateForSessionMenuController(RXPSessionMenuController& c) override;
  void toggleMouseViewDelegateForSessionMenuController(RXPSessionMenuController& c) override;
  void toggleTouchViewDelegateForSessionMenuController(RXPSessionMenuController& c) override;
  void sessionMenuControllerKeyboardCRAction(RXPSessionMenuController&) override {}
  void sessionMenuControllerKeyboardAltF4Action(RXPSessionMenuController& c) override;
  void sessionMenuControllerDidRotateFromInterfaceOrientation(RXPSessionMenuController&, int) override {}
  void sessionMenuControllerArrowPadDelegate(RXPSessionMenuController& c, int direction) override;
  void showBluetoothForSessionMenuController(RXPSessionMenuController& c) override;
  void sessionMenuControllerToggleMagnifyView(RXPSessionMenuController& c, bool show) override;

 private:
  bool isPad() const;
  platform::ui::Size screenSize() const;
  void toggleMenu(bool animated);
  void zoomOutWhenMultiTouch();
  void showMenuFromButton() { showMenu(true); }

  SessionViewController* session_;
  ZoxSdkAppDelegate* appDelegate_ = nullptr;
  ZoxSdkSettings* settings_ = nullptr;
  std::shared_ptr<RXPSessionMenuController> sessionMenu_;
  std::shared_ptr<SessionStateHUD> stateHUD_;
  std::shared_ptr<platform::ui::Button> iphoneMenuButton_;
  bool isMenuVisible_ = false, isFlipMenuVisible_ = false, isTouchViewVisible_ = false;
  // Shows the bars when the indicator is on; whether the screen changed.
  bool showNetworkBars(int bars);
  uint8_t lastStrength_ = 255;
  // The bars last handed to the main thread: each timing answer reports
  // them, and only a change is worth a wake of the loop (and a redraw).
  std::atomic<int> postedBars_{-1};
  platform::MainLoop::TimerId hudTimer_ = 0;
  // Bar updates that hopped to the main loop check that the manager lives.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
