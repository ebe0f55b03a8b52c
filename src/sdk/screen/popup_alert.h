#pragma once
// The non-modal message box the session screen shows over the remote screen
// while the connection is interrupted and for short connection notices. It
// lays itself out in units of the screen size, can shrink to a one-line
// strip with a maximise button, counts the reconnection time down, turns a
// spinner, slides away faster and faster when it hides, and tells its
// parent which button was chosen by tag. Main thread; the countdown, the
// spinner, the hide and the button steps are delayed tasks on the main loop
// that hold the alert until they run.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"

// The alert's parent: a view controller that also adopts this.
class PopupAlertDelegate {
 public:
  virtual ~PopupAlertDelegate() = default;
  virtual void userClickedPopupButtonWithTag(uint16_t tag) = 0;
  virtual int getKeyboardHeight() = 0;
  virtual void popupAlertDisappeared() = 0;
};

// Button tags.
enum : uint16_t {
  kPopupTagClose = 0,
  kPopupTagMinimize = 1,
  kPopupTagMaximize = 2,
  kPopupTagDisconnect = 4,
  kPopupTagTimedOut = 5,
  kPopupTagPressed = 6,
};

class PopupAlert : public platform::ui::View {
 public:
  using ButtonDictionary = std::map<std::string, uint16_t>;

  // parent must be a view controller adopting PopupAlertDelegate; it is held
  // weakly.
  static std::shared_ptr<PopupAlert> initWithParentView(const std::shared_ptr<platform::ui::ViewController>& parent);
  PopupAlert() = default;
  ~PopupAlert() override;

  void showPopupWithWithText(const std::string& longText, const std::string& shortText,
                             const ButtonDictionary& buttons, bool spinner);
  void showReconnectingWithTimeLeft(uint16_t seconds);
  uint16_t getRemainingTimerSeconds() const { return reconnectSecondsLeft_ > 0 ? uint16_t(reconnectSecondsLeft_) : 0; }
  void refreshView();
  void timerCountdownLoop(uint16_t instance);
  void animateSpinner(bool animate);
  void spinnerAnimationLoop();
  void hideView();
  void hideViewLoop();
  // p in the parent's view; true when it pressed a button.
  bool buttonClickedAtPosition(platform::ui::Point p);
  void buttonClicked(platform::ui::Button& button);
  void setupView();

  // What tests and the screen read.
  const std::string& longMessage() const { return longMessage_; }
  const std::string& shortMessage() const { return shortMessage_; }
  const ButtonDictionary& buttonNameDictionary() const { return buttonNameDictionary_; }
  bool viewMinimized() const { return viewMinimized_; }
  bool inParentView() const { return inParentView_; }
  bool hiding() const { return hiding_; }
  bool spinnerIsAnimating() const { return spinnerIsAnimating_; }
  uint8_t spinnerRotation() const { return spinnerRotation_; }
  platform::ui::Label& label() { return *myLabel_; }
  platform::ui::ImageView& spinner() { return *spinner_; }
  // The unit the layout is made of (points).
  double unit() const { return unit_; }
  // Resets the process-wide hide speed (tests).
  static void resetHideSpeedForTesting();

 private:
  void init(const std::shared_ptr<platform::ui::ViewController>& parent);
  PopupAlertDelegate* parentDelegate() const;
  platform::ui::View* parentView() const;
  void finishHiding();
  std::shared_ptr<platform::ui::Button> makeButton(const std::string& title, uint16_t tag);
  std::weak_ptr<PopupAlert> weakSelf() { return std::static_pointer_cast<PopupAlert>(shared_from_this()); }

  std::shared_ptr<platform::ui::Button> maximizeButton_;
  ButtonDictionary buttonNameDictionary_;
  std::string longMessage_, shortMessage_;
  bool viewMinimized_ = false, viewWasMinimized_ = true, refreshButtons_ = true;
  std::shared_ptr<platform::ui::ImageView> spinner_;
  bool spinnerIsAnimating_ = false, spinnerShouldAnimate_ = false;
  uint8_t spinnerRotation_ = 0;
  bool inParentView_ = false;
  float yOffset_ = 0;
  int16_t reconnectSecondsLeft_ = 0;
  bool hiding_ = false, showingTimerInNormalView_ = false;
  std::shared_ptr<platform::ui::Label> myLabel_;
  uint16_t timerLoopInstance_ = 0;
  std::weak_ptr<platform::ui::ViewController> myParent_;
  double unit_ = 0;
  platform::NotificationCenter::Token orientationObserver_ = 0;
};
