#pragma once
// The in-session menu's controller: its views and buttons (built in code as
// the layout "ZoxSdk_RXPSessionMenuController" describes them), the
// buttons' actions, which it hands to its delegate (the menu manager), and
// the gestures of its own view (the trackpad surface): taps click, a long
// press drags, a pan moves the cursor, a pinch zooms, and the user's gesture
// table bound to the session input view. Main thread.
//
// RXPSessionMenuView is the arrow pad's drag handle: a one-finger drag moves
// the pad inside the session screen's view and stores where it ended under
// "menuLocationSave".

#include <memory>
#include <set>
#include <string>

#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"
#include "platform/ui/gestures.h"

class RXPSessionInputView;
class JXAppSwitchIconImageView;
class RXPSessionMenuController;
class SessionViewController;
class GesturesManager;
class ZoxSdkAppDelegate;

class RXPSessionMenuControllerDelegate {
 public:
  virtual ~RXPSessionMenuControllerDelegate() = default;
  virtual void showKeyboardForSessionMenuController(RXPSessionMenuController& c) = 0;
  virtual void presentExitOptionsForSesionMenuController() = 0;
  virtual void sessionMenuControllerToggleScrollDelegate(RXPSessionMenuController& c, bool toggleMenu) = 0;
  virtual void sessionMenuControllerShowMenuAction(RXPSessionMenuController& c) = 0;
  virtual void toggleNavViewDelegateForSessionMenuController(RXPSessionMenuController& c) = 0;
  virtual void toggleMouseViewDelegateForSessionMenuController(RXPSessionMenuController& c) = 0;
  virtual void toggleTouchViewDelegateForSessionMenuController(RXPSessionMenuController& c) = 0;
  virtual void sessionMenuControllerKeyboardCRAction(RXPSessionMenuController& c) = 0;
  virtual void sessionMenuControllerKeyboardAltF4Action(RXPSessionMenuController& c) = 0;
  virtual void sessionMenuControllerDidRotateFromInterfaceOrientation(RXPSessionMenuController& c, int o) = 0;
  virtual void sessionMenuControllerArrowPadDelegate(RXPSessionMenuController& c, int direction) = 0;
  virtual void showBluetoothForSessionMenuController(RXPSessionMenuController& c) = 0;
  virtual void sessionMenuControllerToggleMagnifyView(RXPSessionMenuController& c, bool show) = 0;
};

class SessionViewControllerProtocol {
 public:
  virtual ~SessionViewControllerProtocol() = default;
  virtual void unbindGestures() = 0;
  virtual void bindGestures() = 0;
};

// The arrow pad's drag handle. Its superview is the pad, the pad's the
// session screen's view.
class RXPSessionMenuView : public platform::ui::View {
 public:
  using View::View;
  // Writes its line to the log so that the view is known to be present.
  static void forceLoadInLib();
  void awakeFromNib();
  void touchesBegan(const std::vector<platform::ui::Touch>& t) override;
  void touchesMoved(const std::vector<platform::ui::Touch>& t) override;
  void touchesEnded(const std::vector<platform::ui::Touch>& t) override;
  void touchesCancelled(const std::vector<platform::ui::Touch>& t) override;

 private:
  void finish(const std::vector<platform::ui::Touch>& t);
  bool oneTouch(const std::vector<platform::ui::Touch>& t, bool ending);
  std::set<int> down_;
  bool spoiled_ = false;
  platform::ui::Point touchBeganInWindow_, beganWindow_;
  platform::ui::Size flipViewSize_;
};

class RXPSessionMenuController : public platform::ui::ViewController,
                                 public platform::ui::GestureRecognizerDelegate,
                                 public SessionViewControllerProtocol {
 public:
  using ButtonPtr = std::shared_ptr<platform::ui::Button>;
  using ViewPtr = std::shared_ptr<platform::ui::View>;

  // initWithNibName: "ZoxSdk_RXPSessionMenuController" (the only layout);
  // the phone's buttons sit in its panel, the tablet's in the menu bar.
  static std::shared_ptr<RXPSessionMenuController> initWithNibName(const std::string& name);
  RXPSessionMenuController();
  ~RXPSessionMenuController() override;

  void setDelegate(RXPSessionMenuControllerDelegate* d) { delegate_ = d; }
  RXPSessionMenuControllerDelegate* delegate() const { return delegate_; }
  void setSessionInput(RXPSessionInputView* v) { sessionInput_ = v; }
  RXPSessionInputView* sessionInput() const { return sessionInput_; }
  bool modalVisible() const { return modalVisible_; }
  void setModalVisible(bool v) { modalVisible_ = v; }

  void loadView() override;
  void viewDidLoad() override;
  void addGestureRecognizers();
  void bindGestures() override;
  void unbindGestures() override;

  // Button actions.
  void toggleKeyboard(platform::ui::Control* sender);
  void pairMouse(platform::ui::Control* sender);
  void toggleMouseVisibility(platform::ui::Control* sender);
  void toggleScroll(platform::ui::Control* sender);
  void showAppSwitchActionSheet(platform::ui::Control* sender);
  void closeSession(platform::ui::Control* sender);
  void toggleGestureGuide(platform::ui::Control*) {}
  void toggleMouseView(platform::ui::Control* sender);
  void toggleTouchView(platform::ui::Control* sender);
  void toggleFlipView(platform::ui::Control* sender);
  void arrowLeft(platform::ui::Control*);
  void arrowRight(platform::ui::Control*);
  void arrowUp(platform::ui::Control*);
  void arrowDown(platform::ui::Control*);
  void showMagnifyView(platform::ui::Control* sender);
  void dismissHelp(platform::ui::Control* sender);
  void toggleMenu(platform::ui::Control* sender);
  void sendCRAction(platform::ui::Control* sender);
  void sendAltF4Action(platform::ui::Control* sender);

  // Gesture actions, forwarded to the session input view.
  void primaryMouseClick(platform::ui::GestureRecognizer& r);
  void doublePrimaryMouseClick();
  void sendDragMotion(platform::ui::GestureRecognizer& r);
  void handleTwoFingerTap();
  void toggleKeyboard();
  void handleSwipeFrom(platform::ui::GestureRecognizer& r);
  void handlePinchRecognizer(platform::ui::PinchGestureRecognizer& r);
  void handlePanGestureRecognizer(platform::ui::PanGestureRecognizer& r);

  // Outlets.
  ButtonPtr homeButton, bluetoothButton, appSwitcherButton, pointerButton, arrowsButton, mouseButton,
      keyboardButton, stateButton, tabButton, magnifyButton;
  ButtonPtr leftArrowButton, rightArrowButton, upArrowButton, downArrowButton, closeFlipViewButton;
  std::shared_ptr<platform::ui::Label> stateLabel;
  ViewPtr tabView, menuView, flipView, touchView, iphoneMenu, gesturesGuideView;
  std::shared_ptr<RXPSessionMenuView> flipHandle;
  std::shared_ptr<platform::ui::ImageView> magnifyView;
  // The app-switch button's badge: the number of windows.
  std::shared_ptr<JXAppSwitchIconImageView> appSwitchIconImageView;

  // The recognisers of the controller's view (tests look at them).
  std::shared_ptr<platform::ui::TapGestureRecognizer> twoFingerTap;
  std::shared_ptr<platform::ui::PinchGestureRecognizer> pinch;
  std::shared_ptr<platform::ui::PanGestureRecognizer> pan;

 private:
  SessionViewController* session() const;
  void toggleMenuOfDelegate();
  void bindAction(const std::string& nameKey, void (RXPSessionInputView::*selector)());
  ButtonPtr makeButton(const std::string& title, const std::string& image, platform::ui::Rect frame,
                       void (RXPSessionMenuController::*action)(platform::ui::Control*));

  RXPSessionMenuControllerDelegate* delegate_ = nullptr;
  ZoxSdkAppDelegate* appDelegate_ = nullptr;
  GesturesManager* gesturesManager_ = nullptr;
  RXPSessionInputView* sessionInput_ = nullptr;
  bool modalVisible_ = false;
  platform::ui::Point basePoint_, deltaPoint_;
  // The recognisers bindGestures added to the view, so unbind takes only those.
  std::vector<platform::ui::GestureRecognizer*> bound_;
};
