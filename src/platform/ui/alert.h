#pragma once
// Alerts and action sheets. A button press calls the delegate's
// clicked-button, will-dismiss and did-dismiss in that order; a dismissal
// by code calls only will-dismiss and did-dismiss. showAndWait keeps the
// main loop turning (nested) until a button is pressed or the alert goes
// away, so other threads' posted work still runs meanwhile.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controllers.h"

namespace platform::ui {

class AlertView;
class ActionSheet;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void willPresentAlertView(AlertView& a) {}
  virtual void didPresentAlertView(AlertView& a) {}
  virtual void clickedButtonAtIndex(AlertView& a, int index) {}
  virtual void willDismissWithButtonIndex(AlertView& a, int index) {}
  virtual void didDismissWithButtonIndex(AlertView& a, int index) {}
  virtual bool shouldEnableFirstOtherButton(AlertView& a) { return true; }
};

enum class AlertViewStyle { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };

class AlertView {
 public:
  // The alert box's width in points.
  static constexpr double kWidth = 270;
  // Titles may be empty: no cancel button (cancel index -1).
  AlertView(std::string title, std::string message, AlertViewDelegate* delegate, std::string cancelButtonTitle,
            std::vector<std::string> otherButtonTitles = {});
  ~AlertView();
  AlertView(const AlertView&) = delete;
  AlertView& operator=(const AlertView&) = delete;

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::string& message() const { return message_; }
  // A change on screen (a count-down in the message) is shown at once.
  void setMessage(std::string m);
  AlertViewDelegate* delegate() const { return delegate_; }
  void setDelegate(AlertViewDelegate* d) { delegate_ = d; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  int addButtonWithTitle(const std::string& title);
  int numberOfButtons() const { return int(buttons_.size()); }
  std::string buttonTitleAtIndex(int i) const;
  int cancelButtonIndex() const { return cancel_; }
  void setCancelButtonIndex(int i) { cancel_ = i; }
  int firstOtherButtonIndex() const;
  AlertViewStyle alertViewStyle() const { return style_; }
  void setAlertViewStyle(AlertViewStyle s);
  // The style's text fields (login first, then password); null past them.
  TextField* textFieldAtIndex(size_t i) const;
  // The alert's body: callers may add their own subviews (tagged fields),
  // placed in the alert box's coordinates over the title and message.
  View& view() { return *view_; }

  bool isVisible() const { return visible_; }
  // Shows in the key window and returns at once; from another thread it
  // waits until the main loop has shown it.
  void show();
  // Shows like show() on the main thread and keeps the alert alive while it
  // is on screen, as the window keeps what it shows: the caller need not
  // hold it.
  static void showUntilDismissed(std::shared_ptr<AlertView> alert);
  // A user's press of a button.
  void pressButton(int index);
  void dismissWithClickedButtonIndex(int index, bool animated);
  // Shows and waits for the answer; returns the pressed index, or -1 when
  // the alert went away without one. Callable from any thread: elsewhere it
  // runs the wait on the main loop and blocks until it ends.
  int showAndWait();
  int clickedButtonIndex() const { return clicked_; }

 private:
  void layoutBody();
  std::string title_, message_;
  AlertViewDelegate* delegate_;
  std::vector<std::string> buttons_;
  int cancel_ = -1;
  int tag_ = 0;
  AlertViewStyle style_ = AlertViewStyle::Default;
  std::vector<std::shared_ptr<TextField>> fields_;
  std::shared_ptr<View> view_;
  std::shared_ptr<View> layer_;
  Window* window_ = nullptr;
  bool visible_ = false;
  int clicked_ = -1;
};

// An alert whose buttons run their actions (in the order given); the alert
// owns what runs them.
std::shared_ptr<AlertView> alertWithActions(const std::string& title, const std::string& message,
                                            std::vector<std::pair<std::string, std::function<void()>>> buttons);
// One more button on an alert made by alertWithActions: its index, or -1
// for an alert made otherwise.
int addButtonWithAction(AlertView& alert, const std::string& title, std::function<void()> action);
// An alert may be let go from inside its own button press: it is released
// once the main loop has finished with that press.
void releaseAfterPress(std::shared_ptr<AlertView> alert);

class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void clickedButtonAtIndex(ActionSheet& s, int index) {}
  virtual void willDismissWithButtonIndex(ActionSheet& s, int index) {}
  virtual void didDismissWithButtonIndex(ActionSheet& s, int index) {}
};

class ActionSheet {
 public:
  ActionSheet(std::string title, ActionSheetDelegate* delegate, std::string cancelButtonTitle = {},
              std::string destructiveButtonTitle = {}, std::vector<std::string> otherButtonTitles = {});
  ~ActionSheet();
  ActionSheet(const ActionSheet&) = delete;
  ActionSheet& operator=(const ActionSheet&) = delete;
  const std::string& title() const { return title_; }
  ActionSheetDelegate* delegate() const { return delegate_; }
  void setDelegate(ActionSheetDelegate* d) { delegate_ = d; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  int addButtonWithTitle(const std::string& title);
  int numberOfButtons() const { return int(buttons_.size()); }
  std::string buttonTitleAtIndex(int i) const;
  int cancelButtonIndex() const { return cancel_; }
  void setCancelButtonIndex(int i) { cancel_ = i; }
  int destructiveButtonIndex() const { return destructive_; }
  void setDestructiveButtonIndex(int i) { destructive_ = i; }
  bool isVisible() const { return visible_; }
  Rect anchorRect() const { return anchor_; }  // window coordinates

  void showFromRect(const Rect& r, View* inView, bool animated);
  void showFromBarButtonItem(BarButtonItem& item, bool animated);
  void showInView(View* v);
  void pressButton(int index);
  // A tap outside the sheet: the cancel index (-1 without a cancel button).
  void tapOutside();
  void dismissWithClickedButtonIndex(int index, bool animated);

 private:
  void present(const Rect& anchor);
  std::string title_;
  ActionSheetDelegate* delegate_;
  std::vector<std::string> buttons_;
  int cancel_ = -1, destructive_ = -1, tag_ = 0;
  std::shared_ptr<View> layer_;
  Window* window_ = nullptr;
  bool visible_ = false;
  Rect anchor_;
};

}  // namespace platform::ui
