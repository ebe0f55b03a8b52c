#pragma once
// The import dialogue run when the application is opened with a soft token
// (a token file's text or a token link): it tries without a password, asks
// for one when the engine wants it (again after a wrong one, until the user
// confirms a cancel), and reports success, duplicates and failures.
//
// Main thread only. Nobody keeps the service: each alert of the dialogue
// owns it (RSAImportAlertView::context), and shown alerts keep themselves
// until they have gone, so the service lives exactly as long as its
// dialogue is on screen. The dialogue advances in the alerts' button
// callbacks; nothing waits.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/secure.h"
#include "platform/ui/alert.h"
#include "platform/ui/text.h"

class RSAImportTokenService;

// An alert of the import dialogue, holding the service that showed it.
class RSAImportAlertView : public std::enable_shared_from_this<RSAImportAlertView>,
                           public platform::ui::AlertViewDelegate,
                           public platform::ui::TextFieldDelegate {
 public:
  RSAImportAlertView(const std::string& title, const std::string& message, const std::string& cancelButtonTitle,
                     std::vector<std::string> otherButtonTitles, int tag,
                     std::shared_ptr<RSAImportTokenService> context);
  ~RSAImportAlertView() override;

  // Shows and keeps itself until it has gone.
  void show();
  platform::ui::AlertView& alertView() { return *alert_; }
  int tag() const { return alert_->tag(); }
  const std::shared_ptr<RSAImportTokenService>& context() const { return context_; }
  // The prompt's secure field (null for alerts without one).
  platform::ui::TextField* passwordField() const { return alert_->textFieldAtIndex(0); }
  void addSecureTextField();

  // Alerts of import dialogues that are on screen now.
  static size_t visibleCount();

  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;
  void didDismissWithButtonIndex(platform::ui::AlertView& a, int index) override;
  bool textFieldShouldReturn(platform::ui::TextField& f) override;

 private:
  std::unique_ptr<platform::ui::AlertView> alert_;
  std::shared_ptr<RSAImportTokenService> context_;
};

class RSAImportTokenService : public std::enable_shared_from_this<RSAImportTokenService> {
 public:
  enum : int32_t { kFormatTokenFile = 0, kFormatTokenLink = 1 };
  enum : int { kTagSuccess = 400, kTagPasswordPrompt = 402, kTagCancelConfirmation = 406, kTagPasswordError = 408 };
  static constexpr const char* kWillBeDeletedNotification = "RSATokenWillBeDeleted";
  static constexpr const char* kRefreshNotification = "RefreshRSAImport";
  static constexpr const char* kNotImportedNotification = "RSATokenNotImported";
  static constexpr const char* kImportDoneNotification = "RSAImportDone";

  // An empty link and format 0.
  static std::shared_ptr<RSAImportTokenService> create();
  // For format 0 the token file's text, for any other the token link.
  static std::shared_ptr<RSAImportTokenService> initWithTokenLink(const base::SecretString& tokenLink,
                                                                  int32_t tokenFormat);

  // The first attempt, without a password; what follows is driven by the
  // alerts.
  void startImport();
  // One attempt: "RSATokenWillBeDeleted", the import, "RefreshRSAImport".
  int32_t importRSAToken(const std::optional<base::SecretString>& password);

  bool isSDTID = false;
  base::SecretString tokenLink;
  int32_t tokenFormat = kFormatTokenFile;

  // The dialogue's alert callbacks.
  void alertClickedButton(RSAImportAlertView& alert, int index);

 private:
  RSAImportTokenService() = default;
  void showSuccess();
  void showDuplicate();
  void askPassword();
  void showAlert(const std::string& titleKey, const std::string& message, const std::string& cancelKey,
                 std::vector<std::string> otherKeys, int tag);
};
