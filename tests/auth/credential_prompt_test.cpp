// The credential prompts, asked from a worker as logon code does and from
// the main thread, answered by a scripted person.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "auth/dialogs/login_dialog_helpers.h"
#include "dialog_fixture.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "support/golden.h"

using namespace platform::ui;
using Dialog = LoginDialogHelpers::Dialog;

namespace {

std::string str(const std::string& key) { return platform::localizedString(key); }

class CredentialPrompt : public DialogTest {
 protected:
  // The request dialog on screen and open, if any.
  RequestViewController* shown() {
    auto* nav = dynamic_cast<NavigationController*>(window.topViewController());
    auto* d = nav ? dynamic_cast<RequestViewController*>(nav->topViewController()) : nullptr;
    return d && d->isAppeared() && d->completion() == RequestViewController::kOpen ? d : nullptr;
  }
  TextField* field(int i) { return driver.findByTagAs<TextField>(RequestViewController::kFieldTagBase + i); }

  // Asks on a worker; the person answers every time a dialog is up.
  template <typename D>
  std::shared_ptr<D> ask(const std::function<std::shared_ptr<D>()>& prompt,
                         const std::function<void(RequestViewController&)>& person, int* rounds = nullptr) {
    std::shared_ptr<D> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = prompt();
      done = true;
      platform::MainLoop::main().wake();
    });
    int answered = 0;
    for (int i = 0; i < 2000 && !done; ++i) {
      driver.advance(20);
      if (auto* d = shown()) {
        settle();
        person(*d);
        ++answered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    settle();
    if (rounds) *rounds = answered;
    return result;
  }
  // Fills every empty editable row alike (pairs that must match do) and
  // presses OK.
  void fillAndAccept(RequestViewController& d) {
    for (size_t i = 0; i < d.fields().size(); ++i)
      if (field(int(i))->enabled() && field(int(i))->text().empty()) driver.type(field(int(i)), "answer");
    driver.tapItem(*d.okButton());
  }
};

struct Row {
  std::string name, placeHolder, text;
  bool secure = false;
  int keyboard = 0;
  bool enabled = true;
};

Row plain(const std::string& n, const std::string& key, const std::string& text = "", bool enabled = true) {
  return {n, str(key), text, false, 0, enabled};
}
Row secret(const std::string& n, const std::string& key, int keyboard = 0) { return {n, str(key), "", true, keyboard, true}; }

TEST_F(CredentialPrompt, RowsOfEveryPrompt) {
  auto icon = std::make_shared<platform::Image>(48, 48);
  using L = LoginDialogHelpers;
  struct Case {
    const char* what;
    std::function<Dialog()> prompt;
    std::string title, message, ok;
    std::vector<Row> rows;
    int focused;  // row index, -1 for none
  } cases[] = {
      {"user and password", [] { return L::requestUserPasswordWithTitle("Sign In", "For the store"); }, "Sign In",
       "For the store", "PromptLoginButtonTitleKey",
       {plain("User", "UsernameFieldPlaceholderKey"), secret("Pass", "PasswordAlertTitleKey")}, 0},
      {"password for a fixed user", [] { return L::requestPasswordForUser("alice", false); },
       str("PasswordAlertTitleKey"), str("PasswordAlertMessageKey"), "PromptLoginButtonTitleKey",
       {plain("User", "UsernameFieldPlaceholderKey", "alice", false), secret("Pass", "PasswordAlertTitleKey")},
       -1},  // the default first row is disabled: no field takes the keyboard
      {"password for an empty user: editable whatever the flag", [] { return L::requestPasswordForUser("", false); },
       str("PasswordAlertTitleKey"), str("PasswordAlertMessageKey"), "PromptLoginButtonTitleKey",
       {plain("User", "UsernameFieldPlaceholderKey"), secret("Pass", "PasswordAlertTitleKey")}, 0},
      {"certificate password", [] { return L::requestPassword(); }, str("PasswordAlertTitleKey"),
       str("PasswordAlertMessageForImportCertificateKey"), "PromptLoginButtonTitleKey",
       {secret("Pass", "PasswordAlertTitleKey")}, 0},
      {"password with a message", [] { return L::requestPasswordWithMessage("Offline check"); },
       str("PasswordAlertTitleKey"), "Offline check", "PromptLoginButtonTitleKey",
       {secret("Pass", "PasswordAlertTitleKey")}, 0},
      {"passcode, title looked up", [] { return L::requestPasscodeWithTitle("NextTokenTitleKey"); },
       str("NextTokenTitleKey"), str("NextTokenEnterPasscodeKey"), "PromptLoginButtonTitleKey",
       {secret("PassCode", "PasscodePromptPassCodeKey")}, 0},
      {"passcode with user and password", [] { return L::requestPasscodeWithTitle("Token", "bob", true, true); },
       "Token", str("StoreEnterCredentialsTitleKey"), "PromptLoginButtonTitleKey",
       {plain("User", "PasscodePromptUserNameKey", "bob"), secret("Pass", "PasswordAlertTitleKey"),
        secret("PassCode", "PasscodePromptPassCodeKey")},
       0},
      {"full prompt with Account, hard token, fixed domain",
       [icon] {
         return L::requestCredentialsWithTitle("StoreItemLogOnLabel", "alice", true, 1, true, "Payroll Store",
                                               "Payroll", icon, false, "CORP", false);
       },
       str("StoreItemLogOnLabel"), "", "StoreItemLogOnLabel",
       {{"Account", "Account", "Payroll Store", false, 0, false},
        plain("User", "PasscodePromptUserNameKey", "alice", false), secret("Pass", "PasswordAlertTitleKey"),
        plain("Domain", "EditStoreCellDomainTitleKey", "CORP", false), secret("Token", "TokenPlaceholderKey", 2)},
       2},
      {"no Account without an application; empty user and domain editable; PIN pad",
       [] { return L::requestCredentialsWithTitle("Log On", "", true, 2, true, "Store", "", nullptr, false, "", false); },
       "Log On", "", "StoreItemLogOnLabel",
       {plain("User", "PasscodePromptUserNameKey"), secret("Pass", "PasswordAlertTitleKey"),
        plain("Domain", "EditStoreCellDomainTitleKey"), secret("Token", "PinPlaceholderKey", 2)},
       0},
      {"token type 6, no password: the token gets the keyboard",
       [] { return L::requestCredentialsWithTitle("Log On", "carol", false, 6, false, "", "", nullptr, true, "", true); },
       "Log On", "", "StoreItemLogOnLabel",
       {plain("User", "PasscodePromptUserNameKey", "carol"), secret("Token", "PinTokenPlaceholderKey", 2)}, 1},
      {"token types 0 and 10 have no token row",
       [] { return L::requestCredentialsWithTitle("Log On", "dan", false, 10, false, "", "", nullptr, true, "", true); },
       "Log On", "", "StoreItemLogOnLabel", {plain("User", "PasscodePromptUserNameKey", "dan")}, 0},
      {"token type 0",
       [] { return L::requestCredentialsWithTitle("Log On", "dan", true, 0, false, "", "", nullptr, true, "", true); },
       "Log On", "", "StoreItemLogOnLabel",
       {plain("User", "PasscodePromptUserNameKey", "dan"), secret("Pass", "PasswordAlertTitleKey")}, 1},
      {"an unknown token type: a row without placeholder",
       [] { return L::requestCredentialsWithTitle("Log On", "dan", false, 7, false, "", "", nullptr, true, "", true); },
       "Log On", "", "StoreItemLogOnLabel", {plain("User", "PasscodePromptUserNameKey", "dan"), {"Token", "", "", true, 2, true}},
       1},
      {"next passcode", [] { return L::requestNextPasscode(); }, str("NextTokenTitleKey"), str("NextTokenMessageKey"),
       "PromptLoginButtonTitleKey", {secret("Token", "NextTokenPlaceholderKey", 2)}, 0},
      {"next passcode after a new PIN", [] { return L::requestNextPasscodeForNewPIN(); }, str("NextTokenTitleKey"),
       str("NextTokenPINChangedMessageKey"), "PromptLoginButtonTitleKey", {secret("Token", "NextTokenPlaceholderKey", 2)},
       0},
      {"single field", [] { return L::requestSingleFieldInput("One-Time Password", "Sent by text", "Code"); },
       "One-Time Password", "Sent by text", "PromptLoginButtonTitleKey",
       {{"SingleInputField", "Code", "", true, 2, true}}, 0},
      {"change password", [] { return L::requestChangePassword(); }, str("ChangePasswordPasswordExpiredTitleKey"),
       str("ChangePasswordPasswordExpiredMessageKey"), "PromptLoginButtonTitleKey",
       {secret("OldPass", "ChangePasswordOldPasswordPlaceholderKey"),
        secret("NewPass", "ChangePasswordNewPasswordPlaceholderKey"),
        secret("VerPass", "ChangePasswordConfirmPasswordPlaceholderKey")},
       0},
      {"new PIN", [] { return Dialog(L::requestNewPIN()); }, str("NextTokenEnterNewPINTitleKey"),
       str("NextTokenEnterNewPINMessageKey"), "PromptLoginButtonTitleKey",
       {secret("NewPIN", "NextTokenNewPINKey", 2), secret("VerPIN", "NextTokenConfirmNewPINKey", 2)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = ask<RequestViewController>(c.prompt, [&](RequestViewController& d) {
      EXPECT_EQ(d.title(), c.title);
      EXPECT_EQ(d.message(), c.message);
      EXPECT_EQ(d.okButton()->title(), str(c.ok));
      EXPECT_EQ(d.cancelTitle(), str("PromptCancelButtonTitleKey"));
      ASSERT_EQ(d.fields().size(), c.rows.size());
      for (size_t i = 0; i < c.rows.size(); ++i) {
        SCOPED_TRACE(c.rows[i].name);
        const auto& f = *d.fields()[i];
        EXPECT_EQ(f.name, c.rows[i].name);
        EXPECT_EQ(f.placeHolder, c.rows[i].placeHolder);
        EXPECT_EQ(field(int(i))->text(), c.rows[i].text);
        EXPECT_EQ(f.secureEntry, c.rows[i].secure);
        EXPECT_EQ(f.keyboardType, c.rows[i].keyboard);
        EXPECT_EQ(field(int(i))->enabled(), c.rows[i].enabled);
      }
      EXPECT_EQ(window.firstResponder(), c.focused < 0 ? nullptr : field(c.focused));
      fillAndAccept(d);
    });
    ASSERT_TRUE(d);
    EXPECT_EQ(d->completion(), RequestViewController::kAccepted);
  }
}

TEST_F(CredentialPrompt, AnswersFromMainAndCancelsKeepWhatWasTyped) {
  // On the main thread the loop keeps turning while the prompt waits.
  platform::MainLoop::main().post([&] {
    settle();
    driver.type(field(0), "123456");
    driver.tapItem(*shown()->cancelBarButton());
    settle();
  });
  auto d = LoginDialogHelpers::requestNextPasscode();
  EXPECT_TRUE(d->didCancel());
  EXPECT_EQ(d->fieldValueForName("Token"), "123456");
  // Shown once: an answer returns whatever was typed.
  int rounds = 0;
  d = ask<RequestViewController>([] { return LoginDialogHelpers::requestNextPasscode(); },
                                 [&](RequestViewController& r) {
                                   driver.type(field(0), "000");
                                   driver.tapItem(*r.okButton());
                                 },
                                 &rounds);
  EXPECT_EQ(rounds, 1);
  EXPECT_FALSE(d->didCancel());
  EXPECT_EQ(d->fieldValueForName("Token"), "000");
}

TEST_F(CredentialPrompt, ChangePasswordAsksAgainUntilTheNewPasswordsMatch) {
  int rounds = 0;
  auto d = ask<RequestViewController>(
      [] { return LoginDialogHelpers::requestChangePassword(); },
      [&](RequestViewController& r) {
        if (rounds == 0) {
          driver.type(field(0), "old");
          driver.type(field(1), "Secret1");
          driver.type(field(2), "secret1");
        } else {
          // Asked again with the texts kept and the not-match message.
          EXPECT_EQ(r.message(), str("ChangePasswordPasswordsNotMatch"));
          EXPECT_EQ(field(1)->text(), "Secret1");
          EXPECT_EQ(field(2)->text(), "secret1");
          field(2)->setText("Secret1");
        }
        ++rounds;
        driver.tapItem(*r.okButton());
      });
  EXPECT_EQ(rounds, 2);
  EXPECT_FALSE(d->didCancel());
  EXPECT_EQ(d->fieldValueForName("NewPass"), "Secret1");
  EXPECT_EQ(d->fieldValueForName("OldPass"), "old");
}

TEST_F(CredentialPrompt, NewPinRefusesTwoDifferentPins) {
  int rounds = 0;
  auto d = ask<NewPinViewController>([] { return LoginDialogHelpers::requestNewPIN(); },
                                     [&](RequestViewController& r) {
                                       ++rounds;
                                       driver.type(field(0), "1234");
                                       driver.type(field(1), "4321");
                                       driver.tapItem(*r.okButton());
                                       ASSERT_TRUE(driver.visibleAlert());
                                       EXPECT_EQ(driver.visibleAlert()->message().rfind(str("NextTokenPINsNotMatch"), 0), 0u);
                                       driver.chooseAlertButton(0);
                                       driver.tapItem(*r.cancelBarButton());
                                     });
  EXPECT_EQ(rounds, 1);
  EXPECT_TRUE(d->didCancel());
}

TEST_F(CredentialPrompt, SnapshotOfTheFullPrompt) {
  platform::Image icon(48, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      uint8_t* p = icon.pixel(x, y);
      p[0] = uint8_t(200 - x * 2), p[1] = uint8_t(80 + y * 2), p[2] = 60, p[3] = 255;
    }
  auto shared = std::make_shared<platform::Image>(icon);
  ask<RequestViewController>(
      [shared] {
        return LoginDialogHelpers::requestCredentialsWithTitle("StoreItemLogOnLabel", "alice", true, 1, true,
                                                               "Payroll Store", "Payroll", shared, false, "CORP", false);
      },
      [&](RequestViewController& r) {
        driver.type(field(2), "s3cret");
        driver.type(field(4), "123456");
        field(4)->resignFirstResponder();
        settle();
        testsupport::expectSnapshotMatchesGolden(window, "tests/auth/golden/credential_prompt_full.png");
        driver.tapItem(*r.cancelBarButton());
      });
}

}  // namespace
