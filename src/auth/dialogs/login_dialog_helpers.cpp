#include "auth/dialogs/login_dialog_helpers.h"

#include <functional>

#include "auth/dialogs/dialog_host.h"
#include "base/gcc_false_positive.h"
#include "platform/localized_strings.h"
#include "platform/ui/text.h"
#include "runtime/log/orv_log.h"

namespace {

constexpr const char* kTag = "LoginDialogHelpers";
constexpr int kNumbersAndPunctuation = 2;
using Fields = RequestViewController::Fields;

std::string loc(const std::string& key) { return platform::localizedString(key); }
std::string flag(bool b) { return b ? "1" : "0"; }

std::shared_ptr<RequestField> row(const std::string& name, const std::string& placeHolderKey, bool secure = false,
                                  const std::string& text = "", bool enabled = true, int keyboard = 0) {
  auto f = RequestField::fieldDefault();
  f->name = name;
  f->placeHolder = loc(placeHolderKey);
  f->secureEntry = secure;
  f->text = text;
  f->enabledEntry = enabled;
  f->keyboardType = keyboard;
  return f;
}

std::shared_ptr<RequestField> secureNumberRow(const std::string& name, const std::string& placeHolderKey) {
  return row(name, placeHolderKey, true, "", true, kNumbersAndPunctuation);
}

struct Prompt {
  std::string title, message;
  Fields fields;
  std::string okKey = "PromptLoginButtonTitleKey";
  std::string appName;
  std::shared_ptr<const platform::Image> appIcon;
  std::string firstResponder;
  bool once = false;
  // Checked after an answer that is not a cancel; may change the message.
  std::function<bool(RequestViewController&)> accepted;
};

LoginDialogHelpers::Dialog run(Prompt p) {
  auto vc = RequestViewController::requestWithTitle(p.title, p.message, p.fields, loc("PromptCancelButtonTitleKey"),
                                                    loc(p.okKey), p.appName, p.appIcon, p.firstResponder);
  for (;;) {
    vc->display();
    if (p.once || vc->didCancel() || !p.accepted || p.accepted(*vc)) return vc;
    vc->presentAgain();
  }
}

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
void entry(const char* function, const std::string& arguments) {
  logDialogEntry(kTag, __FILE__, function, __LINE__, std::string(kTag) + ":" + function + " Entry. " + arguments);
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

}  // namespace

LoginDialogHelpers::Dialog LoginDialogHelpers::requestUserPasswordWithTitle(const std::string& title,
                                                                            const std::string& message) {
  entry(__func__, "title: " + title + ". message: " + message + ".");
  Prompt p{title, message, {row("User", "UsernameFieldPlaceholderKey"), row("Pass", "PasswordAlertTitleKey", true)}};
  return run(std::move(p));
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestPasswordForUser(const std::string& user, bool userNameEditable) {
  entry(__func__, "user: " + user + ". userNameEditable: " + flag(userNameEditable) + ".");
  Prompt p{loc("PasswordAlertTitleKey"), loc("PasswordAlertMessageKey"),
           {row("User", "UsernameFieldPlaceholderKey", false, user, userNameEditable || user.empty()),
            row("Pass", "PasswordAlertTitleKey", true)}};
  return run(std::move(p));
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestPassword() {
  entry(__func__, "");
  return run({loc("PasswordAlertTitleKey"), loc("PasswordAlertMessageForImportCertificateKey"),
              {row("Pass", "PasswordAlertTitleKey", true)}});
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestPasswordWithMessage(const std::string& message) {
  entry(__func__, "message: " + message + ".");
  return run({loc("PasswordAlertTitleKey"), message, {row("Pass", "PasswordAlertTitleKey", true)}});
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestPasscodeWithTitle(const std::string& title) {
  entry(__func__, "title: " + title + ".");
  return run({loc(title), loc("NextTokenEnterPasscodeKey"), {row("PassCode", "PasscodePromptPassCodeKey", true)}});
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestPasscodeWithTitle(const std::string& title,
                                                                        const std::string& forUser, bool needPassword,
                                                                        bool userNameEditable) {
  entry(__func__, "title: " + title + ". username: " + forUser + ". needPassword: " + flag(needPassword) +
                      ". editUserName: " + flag(userNameEditable) + ".");
  Fields rows{row("User", "PasscodePromptUserNameKey", false, forUser, userNameEditable || forUser.empty())};
  if (needPassword) rows.push_back(row("Pass", "PasswordAlertTitleKey", true));
  rows.push_back(row("PassCode", "PasscodePromptPassCodeKey", true));
  return run({loc(title), loc("StoreEnterCredentialsTitleKey"), rows});
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestCredentialsWithTitle(
    const std::string& title, const std::string& forUser, bool needPassword, int32_t tokenType, bool needDomain,
    const std::string& storeName, const std::string& appName, std::shared_ptr<const platform::Image> appIcon,
    bool userNameEditable, const std::string& domainName, bool domainNameEditable) {
  entry(__func__, "title: " + title + ". username: " + forUser + ". needPassword: " + flag(needPassword) +
                      ". tokenType: " + std::to_string(tokenType) + ". needDomain: " + flag(needDomain) +
                      ". appStore: " + storeName + ". appName: " + appName + ". editUserName: " +
                      flag(userNameEditable) + ". domainName: " + domainName +
                      ". domainNameIsEditable: " + flag(domainNameEditable) + ".");
  Fields rows;
  if (!storeName.empty() && !appName.empty()) {
    std::string account = loc("AccountLabelTitle");
    // The label less its last character (its colon), counted in characters.
    size_t n = platform::ui::utf8Length(account);
    auto accountRow = row("Account", "", false, storeName, false);
    accountRow->placeHolder = n ? platform::ui::utf8Replace(account, {n - 1, 1}, "") : "";
    rows.push_back(accountRow);
  }
  rows.push_back(row("User", "PasscodePromptUserNameKey", false, forUser, userNameEditable || forUser.empty()));
  if (needPassword) rows.push_back(row("Pass", "PasswordAlertTitleKey", true));
  if (needDomain)
    rows.push_back(row("Domain", "EditStoreCellDomainTitleKey", false, domainName,
                       domainNameEditable || domainName.empty()));
  bool tokenRow = tokenType != kNoToken && tokenType != kSoftTokenPinless;
  if (tokenRow) {
    const char* key = tokenType == kHardToken         ? "TokenPlaceholderKey"
                      : tokenType == kSoftTokenPinPad ? "PinPlaceholderKey"
                      : tokenType == kSoftTokenFOB    ? "PinTokenPlaceholderKey"
                                                      : nullptr;
    if (!key) OrvLog(kTag, 2, 1, __FILE__, __func__, __LINE__, "Invalid token type");
    auto token = secureNumberRow("Token", "");
    token->placeHolder = key ? loc(key) : "";
    rows.push_back(token);
  }
  Prompt p{loc(title), "", rows, "StoreItemLogOnLabel", appName, std::move(appIcon)};
  if (forUser.empty()) p.firstResponder = "User";
  else if (needPassword) p.firstResponder = "Pass";
  else if (tokenRow) p.firstResponder = "Token";
  return run(std::move(p));
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestNextPasscode() {
  entry(__func__, "");
  Prompt p{loc("NextTokenTitleKey"), loc("NextTokenMessageKey"), {secureNumberRow("Token", "NextTokenPlaceholderKey")}};
  p.once = true;
  return run(std::move(p));
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestNextPasscodeForNewPIN() {
  entry(__func__, "");
  Prompt p{loc("NextTokenTitleKey"), loc("NextTokenPINChangedMessageKey"),
           {secureNumberRow("Token", "NextTokenPlaceholderKey")}};
  p.once = true;
  return run(std::move(p));
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestSingleFieldInput(const std::string& title,
                                                                       const std::string& caption,
                                                                       const std::string& placeHolder) {
  entry(__func__, "title: " + title + ". caption: " + caption + ". placeHolder: " + placeHolder + ".");
  auto single = secureNumberRow("SingleInputField", "");
  single->placeHolder = placeHolder;
  return run({title, caption, {single}});
}

LoginDialogHelpers::Dialog LoginDialogHelpers::requestChangePassword() {
  entry(__func__, "");
  Prompt p{loc("ChangePasswordPasswordExpiredTitleKey"), loc("ChangePasswordPasswordExpiredMessageKey"),
           {row("OldPass", "ChangePasswordOldPasswordPlaceholderKey", true),
            row("NewPass", "ChangePasswordNewPasswordPlaceholderKey", true),
            row("VerPass", "ChangePasswordConfirmPasswordPlaceholderKey", true)}};
  p.accepted = [](RequestViewController& vc) {
    if (vc.fieldValueForName("NewPass") == vc.fieldValueForName("VerPass")) return true;
    runOnMainThread([&] { vc.setMessage(loc("ChangePasswordPasswordsNotMatch")); });
    return false;
  };
  return run(std::move(p));
}

std::shared_ptr<NewPinViewController> LoginDialogHelpers::requestNewPIN() {
  entry(__func__, "");
  auto vc = NewPinViewController::requestNewPinWithTitle(
      loc("NextTokenEnterNewPINTitleKey"), loc("NextTokenEnterNewPINMessageKey"),
      {secureNumberRow("NewPIN", "NextTokenNewPINKey"), secureNumberRow("VerPIN", "NextTokenConfirmNewPINKey")},
      loc("PromptCancelButtonTitleKey"), loc("PromptLoginButtonTitleKey"));
  vc->display();
  return vc;
}
