#pragma once
// The overlay window of the card prompts and the base of every overlay: a
// full-window transparent view that draws a rounded box in its middle,
// places a row of up to two buttons under its content, keeps the box above
// the on-screen keyboard, and shows and hides itself with a short fade after
// a delay and for a minimum time. The toolkit puts one window on screen, so
// the overlay window is a full-window layer kept on top of the application's
// window. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/notification_center.h"
#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"

class OrvOverlayView;

// The overlay window's root view: every overlay added fills it.
class OrvOverlayRootView : public platform::ui::View {
 public:
  using View::View;
  void layoutSubviews() override;
};

class OrvOverlayWindow : public platform::ui::View {
 public:
  explicit OrvOverlayWindow(const platform::ui::Rect& frame);
  OrvOverlayRootView& rootView() { return *root_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<OrvOverlayRootView> root_;
};

class OrvOverlayView : public platform::ui::View {
 public:
  using Action = std::function<void(OrvOverlayView&)>;

  // The overlay window, made on first use as the top layer of the
  // application's key window (or of the host set for it).
  static OrvOverlayWindow& overlayWindow();
  // The window the overlay window lies over; none: the key window.
  static void setHostWindow(platform::ui::Window* window);
  static void setBackgroundOpaqueness(double alpha);
  static double backgroundOpaqueness();
  // Shown exactly while some overlay is waiting to show, shown or hiding.
  static void updateOverlayWindowVisibility();

  OrvOverlayView();
  ~OrvOverlayView() override;

  void addToOverlayWindow();
  void removeFromOverlayWindow() {
    removeFromSuperview();
    updateOverlayWindowVisibility();
  }
  void showAnimated(bool animated, bool atFront);
  void hideAnimated(bool animated);
  bool canBecomeFirstResponder() const override { return true; }

  // Waiting to show, shown or hiding.
  bool showWanted() const { return activeShowID_ != 0; }
  bool isShown() const { return showStarted_.has_value(); }
  bool hideRunning() const { return hideAnimationRunning_; }

  void setObservesKeyboard(bool observe);
  bool observesKeyboard() const { return keyboardToken_ != 0; }
  void setScaleFactor(double) {}  // the toolkit has no transforms; zoom is a fade

  void setMinimumBoxSize(platform::ui::Size s) {
    minimumBoxSize_ = s;
    setNeedsLayout();
  }
  void setMaximumBoxSize(platform::ui::Size s) {
    maximumBoxSize_ = s;
    setNeedsLayout();
  }
  void setMarginToScreen(platform::ui::Size s) {
    marginToScreen_ = s;
    setNeedsLayout();
  }
  void setMarginToBox(platform::ui::Size s) {
    marginToBox_ = s;
    setNeedsLayout();
  }
  void setForceSquareBox(bool f) {
    forceSquareBox_ = f;
    setNeedsLayout();
  }
  void setBoxOffset(platform::ui::Point p) { boxOffset_ = p; }
  void setBoxColor(platform::ui::Color c) { boxColor_ = c; }
  platform::ui::Size minimumBoxSize() const { return minimumBoxSize_; }
  platform::ui::Size maximumBoxSize() const { return maximumBoxSize_; }
  platform::ui::Size marginToScreen() const { return marginToScreen_; }
  platform::ui::Size marginToBox() const { return marginToBox_; }
  platform::ui::Color boxColor() const { return boxColor_; }
  platform::ui::Rect boxRect() const { return boxRect_; }
  // The toolkit draws in the newer, flat style.
  static bool runningOnIOS7() { return true; }

  void setBoxContentWidth(double width, double height, bool buttonsAtBottom);
  platform::ui::Size availableInnerSize() const;
  platform::ui::Rect centeredRectAtPoint(platform::ui::Point p, platform::ui::Size s) const;

  void setOkText(const std::string& t) {
    okText_ = t;
    updateOkButton();
  }
  void setCancelText(const std::string& t) {
    cancelText_ = t;
    updateCancelButton();
  }
  void setOkButtonFont(std::optional<platform::ui::Font> f) {
    okButtonFont_ = f;
    updateOkButton();
  }
  void setCancelButtonFont(std::optional<platform::ui::Font> f) {
    cancelButtonFont_ = f;
    updateCancelButton();
  }
  void setButtonsDisabled(bool d) {
    buttonsDisabled_ = d;
    updateOkButton();
    updateCancelButton();
  }
  const std::string& okText() const { return okText_; }
  const std::string& cancelText() const { return cancelText_; }
  bool buttonsDisabled() const { return buttonsDisabled_; }
  platform::ui::Button* okButton() const { return okButton_.get(); }
  platform::ui::Button* cancelButton() const { return cancelButton_.get(); }
  void setOkAction(Action a) { okAction_ = std::move(a); }
  void setCancelAction(Action a) { cancelAction_ = std::move(a); }
  void setFinishedHidingAction(Action a) { finishedHidingAction_ = std::move(a); }
  virtual void okButtonPressed();
  virtual void cancelButtonPressed();
  virtual void resetUIElements();

  void setDelayUntilShown(double s) { delayUntilShown_ = s; }
  void setMinimumShowTime(double s) { minimumShowTime_ = s; }
  double delayUntilShown() const { return delayUntilShown_; }
  double minimumShowTime() const { return minimumShowTime_; }
  void setAnimateByZooming(bool z) { animateByZooming_ = z; }

  platform::ui::Size buttonsSize() { return layoutButtonsAtPoint({0, 0}, true); }
  platform::ui::Size layoutButtonsAtPoint(platform::ui::Point p, bool sizeOnly);

  void draw(platform::ui::Painter& p) const override;

 protected:
  // Wanted: the existing one or a new subview; not wanted: removed.
  std::shared_ptr<platform::ui::Label> haveUILabel(bool want, std::shared_ptr<platform::ui::Label> existing);
  std::shared_ptr<platform::ui::TextField> haveUITextField(bool want,
                                                           std::shared_ptr<platform::ui::TextField> existing);
  // The keyboard's top in this view, or its height without one.
  double visibleHeight() const;

 private:
  void realShow(bool animated, bool atFront);
  void realHide(bool animated);
  void finishHide();
  void updateOkButton();
  void updateCancelButton();
  std::shared_ptr<platform::ui::Button> haveUIButton(const std::string& title,
                                                     std::optional<platform::ui::Font> font,
                                                     std::shared_ptr<platform::ui::Button> existing, bool ok);
  void layoutLinesForButtons(int count, platform::ui::Point p);
  std::weak_ptr<OrvOverlayView> weakSelf() {
    return std::static_pointer_cast<OrvOverlayView>(shared_from_this());
  }

  uint32_t nextShowID_ = 0;
  uint32_t activeShowID_ = 0;
  std::optional<uint64_t> showStarted_;  // clock ms
  bool hideAnimationRunning_ = false;
  platform::ui::Rect keyboardRect_;
  std::shared_ptr<platform::ui::Button> okButton_, cancelButton_;
  // A button the screen stopped showing, kept to come back as the same
  // object: a screen shown anew (as every refresh does, through
  // resetUIElements) must not cut a touch that began on its button.
  std::shared_ptr<platform::ui::Button> spareOkButton_, spareCancelButton_;
  std::shared_ptr<platform::ui::View> buttonHorizontalLine_, buttonVerticalLine_;
  bool animateByZooming_ = false;
  bool forceSquareBox_ = false;
  bool buttonsDisabled_ = false;
  platform::NotificationCenter::Token keyboardToken_ = 0, keyboardHideToken_ = 0;
  Action finishedHidingAction_;
  platform::ui::Color boxColor_ = platform::ui::Color::clear();
  std::string okText_, cancelText_;
  std::optional<platform::ui::Font> okButtonFont_, cancelButtonFont_;
  Action okAction_, cancelAction_;
  double delayUntilShown_ = 0;
  double minimumShowTime_ = 0;
  platform::ui::Size minimumBoxSize_, maximumBoxSize_, marginToScreen_, marginToBox_;
  platform::ui::Point boxOffset_;
  platform::ui::Rect boxRect_;
};
