#pragma once
// The blocking request dialog: a grouped table of labelled text fields with
// Cancel and OK in a navigation bar, presented as a form sheet. A caller
// describes the rows as RequestField records, creates and presents the
// dialog with requestWithTitle, then calls display(), which returns once the
// user has answered and the dialog has left the screen. The typed values are
// read back from the same records or by row name.
//
// The dialog and its views live on the main thread. requestWithTitle,
// display and dismissKeyboard may be called from any thread; on the main
// thread display nests the main loop, elsewhere it blocks until the main
// loop has run the dialog. Secure rows are never logged, and their texts
// are wiped when the dialog goes away.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/dialogs/galert_view.h"
#include "platform/image.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/text.h"

// One row of the dialog.
class RequestField {
 public:
  std::string name;         // e.g. "User", "Pass", "Token"
  std::string text;         // initial text; after the dialog, what the user left
  std::string placeHolder;  // the row's label and the field's placeholder
  int keyboardType = 0;     // the platform's keyboard type numbers
  bool secureEntry = false;
  bool enabledEntry = true;

  static std::shared_ptr<RequestField> fieldDefault() { return std::make_shared<RequestField>(); }
  // Name, text (masked when secure), placeholder, keyboard type, secure flag.
  std::string description() const;
};

class RequestViewController : public platform::ui::ViewController,
                              public platform::ui::TableViewDataSource,
                              public platform::ui::TableViewDelegate,
                              public platform::ui::TextFieldDelegate {
 public:
  using Fields = std::vector<std::shared_ptr<RequestField>>;
  // Values of completion().
  static constexpr int kOpen = 1, kCancelled = 2, kAccepted = 3;
  static constexpr int kLabelTag = 100, kFieldTagBase = 200;
  static constexpr size_t kMaxFieldLength = 256;
  static constexpr const char* kWillAppearNotification = "RequestViewControllerWillAppearNotification";
  static constexpr const char* kWillDisappearNotification = "RequestViewControllerWillDisappearNotification";
  static constexpr const char* kDidDisappearNotification = "RequestViewControllerDidDisappearNotification";

  // Creates the dialog and presents it; the caller keeps it while it waits.
  // An application name (or icon) gives the section an application header.
  // The named row takes the keyboard on appearance (the first row if none).
  static std::shared_ptr<RequestViewController> requestWithTitle(
      const std::string& title, const std::string& message, Fields fields, const std::string& cancelButtonTitle,
      const std::string& okButtonTitle, const std::string& appName = {},
      std::shared_ptr<const platform::Image> appIcon = nullptr, const std::string& firstResponderFieldName = {});
  static void setFieldsArrayInVC(Fields fields, RequestViewController& vc) { vc.fields_ = std::move(fields); }

  RequestViewController();
  ~RequestViewController() override;

  // Blocks until the request is answered and the dialog has gone; returns
  // completion() (2 or 3).
  int display();
  bool didCancel() const { return completion_ == kCancelled; }
  int completion() const { return completion_; }
  void setCompletionValue(int value);

  // "" for a name or index that no row has.
  std::string fieldValueForName(const std::string& name) const;
  std::string fieldValueForIndex(size_t index) const;
  // 200 + the index of the first row with the name; 0 when none has it.
  int fieldTagForName(const std::string& name) const;
  // Ends editing and copies the typed texts into the rows.
  void dismissKeyboard();

  // Shows an answered dialog again, open once more and with the texts the
  // rows hold, the way requestWithTitle presented it.
  void presentAgain();
  void setMessage(std::string m) { message_ = std::move(m); }

  // The OK button's action: validates and accepts; false when refused.
  virtual bool okButtonWithValidInput();
  // The Cancel button's action.
  void cancelButton();
  bool isActiveTextFieldTheLastTextField() const;
  // Every row's text field holds a character (true without rows).
  bool allFieldsEdited() const;

  const Fields& fields() const { return fields_; }
  const std::string& firstResponderFieldName() const { return firstResponderFieldName_; }
  void setFirstResponderFieldName(std::string n) { firstResponderFieldName_ = std::move(n); }
  const std::string& message() const { return message_; }
  const std::string& cancelTitle() const { return cancelTitle_; }
  const std::string& okTitle() const { return okTitle_; }
  const std::string& titleAppName() const { return titleAppName_; }
  platform::ui::BarButtonItem* okButton() const { return okButton_.get(); }
  platform::ui::BarButtonItem* cancelBarButton() const { return cancelButton_.get(); }
  platform::ui::TextField* activeField() const { return activeField_; }
  platform::ui::TableView& tableView();
  // The text field of row i (tag 200 + i), or null.
  platform::ui::TextField* textFieldAt(size_t i);
  std::string description() const;

  // View controller and table callbacks.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  int numberOfRows(platform::ui::TableView& t, int section) override { return int(fields_.size()); }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& t,
                                                          platform::ui::IndexPath ip) override;
  std::string titleForHeader(platform::ui::TableView& t, int section) override { return message_; }
  std::string titleForFooter(platform::ui::TableView& t, int section) override { return {}; }
  double heightForHeader(platform::ui::TableView& t, int section) override;
  std::shared_ptr<platform::ui::View> viewForHeader(platform::ui::TableView& t, int section) override;
  void textFieldDidBeginEditing(platform::ui::TextField& f) override;
  bool textFieldShouldReturn(platform::ui::TextField& f) override;
  bool shouldChangeCharactersInRange(platform::ui::TextField& f, platform::ui::TextRange range,
                                     const std::string& replacement) override;

 protected:
  // Stores the arguments and presents the dialog; subclasses' factories
  // create their own controller and hand it here.
  static void present(const std::shared_ptr<RequestViewController>& vc, const std::string& title,
                      const std::string& message, Fields fields, const std::string& cancelButtonTitle,
                      const std::string& okButtonTitle, const std::string& appName,
                      std::shared_ptr<const platform::Image> appIcon, const std::string& firstResponderFieldName = {});
  // Shows the input alert under "ProfilenameErrorTitleKey" with one button
  // "RequiredFieldErrorButtonTitleKey" and keeps the request open.
  void showInputAlert(const std::string& messageKey);
  // The empty-row rule of OK: false (with the alert) when a row is empty.
  bool requireAllRowsFilled();
  // Accepts: completion 3, texts read back, dialog dismissed.
  void acceptInput();

 private:
  // Main thread: wraps the dialog in a form sheet and presents it.
  void presentSheet();
  void setRightBarButtonStyle();
  void showKeyboard();
  void dismissKeyboardInternal();
  // Records the answer, reads the texts back and dismisses the dialog.
  void finish(int completion);
  // Marks the dialog gone and wakes a waiting display().
  void setDisappeared();

  std::shared_ptr<platform::ui::BarButtonItem> cancelButton_, okButton_;
  Fields fields_;
  std::string firstResponderFieldName_;
  std::string message_, cancelTitle_, okTitle_;
  platform::ui::TextField* activeField_ = nullptr;
  std::string titleAppName_;
  std::shared_ptr<const platform::Image> titleAppIcon_;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<GAlertView> inputAlert_;

  // Written on main; a waiting worker reads them under mu_.
  std::atomic<int> completion_{0};
  std::atomic<bool> onScreen_{false};
  std::atomic<bool> requestViewDidDisappear_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};
