#pragma once
// The application's alert: a title, a message, a cancel and an OK button and
// optional text fields. A caller either blocks on display(), which returns
// the pressed button's index, or names a selector that the alert calls on
// its target once a button was pressed and the alert has gone.
//
// The alert and its fields live on the main thread; show, display and
// dismissKeyboard may be called from any thread. Secure fields' texts are
// wiped when the alert goes away: read them before.

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/alert.h"
#include "platform/ui/text.h"

class GAlertView;

// One input field of an alert.
class AlertField {
 public:
  std::string name;         // key under which the caller reads the value back
  std::string text;         // initial text; after a press, what the user left
  std::string placeHolder;
  int32_t keyboardType = 0;  // the platform's keyboard type numbers
  bool secureEntry = false;

  static std::shared_ptr<AlertField> fieldDefault() { return std::make_shared<AlertField>(); }
  // Name, placeholder, keyboard type and secure flag; the text only when the
  // field is not secure.
  std::string description() const;
};

// An object that answers selectors by name, as the alert's callback target.
class AlertCallbackTarget {
 public:
  virtual ~AlertCallbackTarget() = default;
  // The method the selector names, or an empty function when it has none.
  virtual std::function<void(GAlertView&)> methodForSelector(const std::string& selector) = 0;
};

class GAlertView : public std::enable_shared_from_this<GAlertView>,
                   public platform::ui::AlertViewDelegate,
                   public platform::ui::TextFieldDelegate {
 public:
  using Fields = std::vector<std::shared_ptr<AlertField>>;
  static constexpr int kFieldTagBase = 100;
  static constexpr size_t kMaxFieldLength = 32;

  // Empty titles mean no such button. The callback is kept only when both a
  // target and a selector are given.
  GAlertView(const std::string& title, const std::string& message, std::shared_ptr<AlertCallbackTarget> target,
             const std::string& selector, Fields fields, const std::string& cancelButtonTitle,
             const std::string& okButtonTitle);
  GAlertView(const std::string& title, const std::string& message, std::shared_ptr<AlertCallbackTarget> target,
             Fields fields, const std::string& cancelButtonTitle, const std::string& okButtonTitle)
      : GAlertView(title, message, std::move(target), std::string(), std::move(fields), cancelButtonTitle,
                   okButtonTitle) {}
  GAlertView(const std::string& title, const std::string& message, Fields fields,
             const std::string& cancelButtonTitle, const std::string& okButtonTitle)
      : GAlertView(title, message, nullptr, std::string(), std::move(fields), cancelButtonTitle, okButtonTitle) {}
  ~GAlertView() override;
  GAlertView(const GAlertView&) = delete;
  GAlertView& operator=(const GAlertView&) = delete;

  // Shows and returns once it is on screen.
  void show();
  // Shows without waiting; the alert keeps itself until it has gone, so the
  // caller need not hold it.
  void showUntilDismissed();
  // Shows and waits until a button was pressed or the alert went away; false
  // when it could not be shown. On the main thread it nests the main loop;
  // elsewhere it blocks while the main loop runs the alert.
  bool showAndWait();
  // showAndWait from any thread, answering the pressed index, or -1 when the
  // alert went away without a press.
  int display();
  bool didCancel() const;
  int clickedButtonIndex() const { return clicked_; }

  // "" for an index or name that no field has.
  std::string fieldValueForIndex(size_t index) const;
  std::string fieldValueForName(const std::string& name) const;
  // Ends editing and copies the typed texts into the fields.
  void dismissKeyboard();

  const Fields& fields() const { return fields_; }
  const std::string& selectorValue() const { return selector_; }
  const std::shared_ptr<AlertCallbackTarget>& caller() const { return caller_; }
  std::any& userInfo() { return userInfo_; }
  platform::ui::AlertView& alertView() { return *alert_; }
  // The text field of field i (tag 100 + i), or null.
  platform::ui::TextField* textFieldAt(size_t i) const;

  // Platform callbacks.
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;
  void didDismissWithButtonIndex(platform::ui::AlertView& a, int index) override;
  bool shouldChangeCharactersInRange(platform::ui::TextField& f, platform::ui::TextRange range,
                                     const std::string& replacement) override;

 private:
  void build(const std::string& message);
  void showOnMain();
  void dismissKeyboardOnMain();

  std::unique_ptr<platform::ui::AlertView> alert_;
  Fields fields_;
  std::vector<std::shared_ptr<platform::ui::TextField>> textFields_;
  // Written on main, read by a waiting worker under mu_.
  std::atomic<int> clicked_{-1};
  std::atomic<bool> onScreen_{false};
  // Under mu_: the main thread is inside a press's handler, which still
  // uses the alert after the press wakes the worker.
  bool inPress_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string selector_;
  std::shared_ptr<AlertCallbackTarget> caller_;
  std::any userInfo_;
  // Main thread: set while a showUntilDismissed alert is on screen.
  std::shared_ptr<GAlertView> keepAlive_;
};
