#pragma once
// The credential prompts logon code asks in the middle of a logon, one class
// operation per kind. Each builds its rows, presents the request dialog (the
// new-PIN dialog for a new PIN), waits for the answer and returns the
// answered dialog; callers read didCancel() and fieldValueForName() under
// the row names ("User", "Pass", "Domain", "Token", "Account", "PassCode",
// "OldPass", "NewPass", "VerPass", "NewPIN", "VerPIN", "SingleInputField").
// Callable from any thread; the call blocks it (on the main thread the loop
// keeps turning). Entry lines never carry a password, token or PIN.

#include <cstdint>
#include <memory>
#include <string>

#include "auth/dialogs/new_pin_view_controller.h"
#include "auth/dialogs/request_view_controller.h"

class LoginDialogHelpers {
 public:
  using Dialog = std::shared_ptr<RequestViewController>;

  // Token types of the full credential prompt.
  enum : int32_t {
    kNoToken = 0,
    kHardToken = 1,
    kSoftTokenPinPad = 2,
    kSoftTokenFOB = 6,
    kSoftTokenPinless = 10,
  };

  static Dialog requestUserPasswordWithTitle(const std::string& title, const std::string& message);
  static Dialog requestPasswordForUser(const std::string& user, bool userNameEditable);
  static Dialog requestPassword();
  static Dialog requestPasswordWithMessage(const std::string& message);
  // The title is a localisation key (a text that is none is shown as it is).
  static Dialog requestPasscodeWithTitle(const std::string& title);
  static Dialog requestPasscodeWithTitle(const std::string& title, const std::string& forUser, bool needPassword,
                                         bool userNameEditable);
  static Dialog requestCredentialsWithTitle(const std::string& title, const std::string& forUser, bool needPassword,
                                            int32_t tokenType, bool needDomain, const std::string& storeName,
                                            const std::string& appName,
                                            std::shared_ptr<const platform::Image> appIcon, bool userNameEditable,
                                            const std::string& domainName, bool domainNameEditable);
  // Shown once: returns after one answer whatever was typed.
  static Dialog requestNextPasscode();
  static Dialog requestNextPasscodeForNewPIN();
  static Dialog requestSingleFieldInput(const std::string& title, const std::string& caption,
                                        const std::string& placeHolder);
  // Asked again, with "ChangePasswordPasswordsNotMatch" as its message, until
  // the new password and its confirmation are equal or the user cancels.
  static Dialog requestChangePassword();
  static std::shared_ptr<NewPinViewController> requestNewPIN();
};
