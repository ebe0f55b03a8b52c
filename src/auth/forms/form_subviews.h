#pragma once
// The small controllers of the login-form page: one per label, per text
// field and per navigation-bar button.

#include <cstdint>
#include <memory>
#include <string>

#include "auth/token/login_form_model.h"
#include "platform/ui/controllers.h"
#include "platform/ui/text.h"

class KQAuthUISubViewController : public platform::ui::ViewController {
 public:
  // Places the controller's view (x, y, width, height in points).
  virtual void layoutFieldWithOrigin(double x, double y, double fieldWidth, double fieldHeight) = 0;
};

class KQAuthUILabelController : public KQAuthUISubViewController {
 public:
  // The view is made at once.
  KQAuthUILabelController(int32_t labelType, std::string content, bool isHighlighted, bool fullWidthLayout,
                          bool withReadOnlyField = false);
  ~KQAuthUILabelController() override;

  void loadView() override;
  void layoutFieldWithOrigin(double x, double y, double fieldWidth, double fieldHeight) override;
  double viewHeight();
  // The text's height wrapped into width, at least one plain label high.
  double getTextHeightForWidth(double width) const;
  // The text on one line.
  platform::ui::Size popOverSize() const;
  // A tap on a label beside a field whose text does not fit: the whole text
  // in a popover.
  void handleGesture();

  bool highLighted() const { return highLighted_; }
  bool fullWidth() const { return fullWidth_; }
  bool withReadOnlyInputField() const { return withReadOnlyInputField_; }
  int32_t labelType() const { return labelType_; }
  const std::string& labelText() const { return labelText_; }
  platform::ui::Label& uiLabel();
  bool isTappable() const { return tappable_; }
  platform::ui::PopoverController* popover() const { return popover_.get(); }

 private:
  platform::ui::Font font() const;
  int32_t labelType_;
  std::string labelText_;
  bool highLighted_, fullWidth_, withReadOnlyInputField_;
  bool tappable_ = false;
  std::shared_ptr<platform::ui::Label> uiLabel_;
  std::shared_ptr<platform::ui::GestureRecognizer> tap_;
  std::unique_ptr<platform::ui::PopoverController> popover_;
};

class KQAuthUITextFieldController;

class KQAuthUITextFieldDelegate {
 public:
  virtual ~KQAuthUITextFieldDelegate() = default;
  virtual void textFieldReturns(KQAuthUITextFieldController& field) = 0;
  // The person moved into the field (a tap or a key).
  virtual void textFieldDidFocus(KQAuthUITextFieldController& field) {}
};

class KQAuthUITextFieldController : public KQAuthUISubViewController, public platform::ui::TextFieldDelegate {
 public:
  // The full-width flag is accepted and not used.
  KQAuthUITextFieldController(std::string credentialID, int32_t credentialType, std::string constraints,
                              std::string initialValue, std::string assistiveText, bool isSecretField,
                              bool isReadonlyField, bool fullWidthLayout, KQAuthUITextFieldDelegate* delegate);
  ~KQAuthUITextFieldController() override;

  void loadView() override;
  void layoutFieldWithOrigin(double x, double y, double fieldWidth, double fieldHeight) override;
  // identifier -> the field's text ("" when none); empty without an identifier.
  KQAnswerMap getUserCredentials();
  // A typed password (or new password) is handed to the offline-challenge
  // service with the active store's identifier; PINs and passcodes are not
  // passwords and are never kept.
  void storePasswordKeyForOfflineUse();
  void disableUserInput();
  void makeFirstResponder();

  platform::ui::TextField& uiTextField();
  bool secret() const { return secret_; }
  bool readonly() const { return readonly_; }
  bool lastTextField() const { return lastTextField_; }
  void setLastTextField(bool last) { lastTextField_ = last; }
  const std::string& credentialID() const { return credentialID_; }
  int32_t credentialType() const { return credentialType_; }
  const std::string& constraints() const { return constraints_; }
  void setDelegate(KQAuthUITextFieldDelegate* d) { delegate_ = d; }

  void textFieldDidBeginEditing(platform::ui::TextField& f) override;
  bool textFieldShouldReturn(platform::ui::TextField& f) override;

 private:
  bool secret_, readonly_, lastTextField_ = false;
  std::shared_ptr<platform::ui::TextField> uiTextField_;
  std::string assistiveText_, valueStr_, constraints_;
  int32_t credentialType_;
  std::string credentialID_;
  KQAuthUITextFieldDelegate* delegate_;
};

class NavigationButtonController;

class NavigationButtonDelegateProtocol {
 public:
  virtual ~NavigationButtonDelegateProtocol() = default;
  virtual void navigationButtonTapped(NavigationButtonController& button) = 0;
};

class NavigationButtonController : public std::enable_shared_from_this<NavigationButtonController> {
 public:
  static std::shared_ptr<NavigationButtonController> initWithCredentialID(std::string credentialID,
                                                                          int32_t credentialType,
                                                                          std::string buttonTitle,
                                                                          NavigationButtonDelegateProtocol* delegate);
  void enableButton(bool enable) { uiBarButton_->setEnabled(enable); }
  const std::shared_ptr<platform::ui::BarButtonItem>& uiBarButton() const { return uiBarButton_; }
  const std::string& buttonTitle() const { return buttonTitle_; }
  const std::string& credentialID() const { return credentialID_; }
  int32_t credentialType() const { return credentialType_; }
  void setDelegate(NavigationButtonDelegateProtocol* d) { delegate_ = d; }
  void uiBarButtonTapped();

 private:
  std::shared_ptr<platform::ui::BarButtonItem> uiBarButton_;
  std::string buttonTitle_, credentialID_;
  int32_t credentialType_ = 0;
  NavigationButtonDelegateProtocol* delegate_ = nullptr;
};
