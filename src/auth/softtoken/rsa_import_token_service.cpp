#include "auth/softtoken/rsa_import_token_service.h"

#include <algorithm>

#include "auth/softtoken/rsa_soft_token_helper.h"
#include "auth/softtoken/soft_token_host.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "runtime/log/orv_log.h"

#define IMPORT_LOG(level, ...) OrvLog("RSAImportTokenService", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace ui = platform::ui;

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

std::vector<std::shared_ptr<RSAImportAlertView>>& shownAlerts() {
  static std::vector<std::shared_ptr<RSAImportAlertView>> alerts;
  return alerts;
}

void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

}  // namespace

// ---- RSAImportAlertView

RSAImportAlertView::RSAImportAlertView(const std::string& title, const std::string& message,
                                       const std::string& cancelButtonTitle,
                                       std::vector<std::string> otherButtonTitles, int tag,
                                       std::shared_ptr<RSAImportTokenService> context)
    : alert_(std::make_unique<ui::AlertView>(title, message, this, cancelButtonTitle, std::move(otherButtonTitles))),
      context_(std::move(context)) {
  alert_->setTag(tag);
}

RSAImportAlertView::~RSAImportAlertView() {
  alert_->setDelegate(nullptr);
  if (auto* f = passwordField()) {
    f->setDelegate(nullptr);
    f->wipeText();
  }
  if (alert_->isVisible()) alert_->dismissWithClickedButtonIndex(-1, false);
}

void RSAImportAlertView::addSecureTextField() {
  alert_->setAlertViewStyle(ui::AlertViewStyle::SecureTextInput);
  if (auto* f = passwordField()) f->setDelegate(this);
}

void RSAImportAlertView::show() {
  alert_->show();
  if (alert_->isVisible()) shownAlerts().push_back(shared_from_this());
}

size_t RSAImportAlertView::visibleCount() { return shownAlerts().size(); }

void RSAImportAlertView::clickedButtonAtIndex(ui::AlertView&, int index) {
  if (context_) context_->alertClickedButton(*this, index);
}

void RSAImportAlertView::didDismissWithButtonIndex(ui::AlertView&, int) {
  auto& alerts = shownAlerts();
  auto it = std::find_if(alerts.begin(), alerts.end(), [this](const auto& a) { return a.get() == this; });
  if (it == alerts.end()) return;
  // The platform alert is still inside its dismissal: let go afterwards.
  auto keep = std::move(*it);
  alerts.erase(it);
  platform::MainLoop::main().post([keep = std::move(keep)] {});
}

bool RSAImportAlertView::textFieldShouldReturn(ui::TextField& f) {
  f.resignFirstResponder();
  return false;
}

// ---- RSAImportTokenService

std::shared_ptr<RSAImportTokenService> RSAImportTokenService::create() {
  return std::shared_ptr<RSAImportTokenService>(new RSAImportTokenService());
}

std::shared_ptr<RSAImportTokenService> RSAImportTokenService::initWithTokenLink(const base::SecretString& tokenLink,
                                                                               int32_t tokenFormat) {
  auto s = create();
  s->tokenLink = tokenLink;
  s->tokenFormat = tokenFormat;
  return s;
}

int32_t RSAImportTokenService::importRSAToken(const std::optional<base::SecretString>& password) {
  post(kWillBeDeletedNotification);
  int32_t status = tokenFormat == kFormatTokenFile ? RSASoftTokenHelper::importRSATokenFile(tokenLink, password)
                                                   : RSASoftTokenHelper::importRSATokenFromCTF(tokenLink, password);
  post(kRefreshNotification);
  return status;
}

void RSAImportTokenService::startImport() {
  int32_t status = importRSAToken(std::nullopt);
  switch (status) {
    case kSecurIDSuccess:
      showSuccess();
      return;
    case kSecurIDCtfPasswordError:
    case kSecurIDTokenFilePasswordError:
      IMPORT_LOG(4, "Token import requires password");
      post(kNotImportedNotification);
      askPassword();
      return;
    case kSecurIDDuplicateToken:
      showDuplicate();
      return;
    default:
      IMPORT_LOG(2, "%s", RSASoftTokenHelper::statusDebugString(status).c_str());
      showAlert("RSAImportTitle", text("RSAImportTokenFailed"), "DismissButtonText", {}, 0);
      return;
  }
}

void RSAImportTokenService::showAlert(const std::string& titleKey, const std::string& message,
                                      const std::string& cancelKey, std::vector<std::string> otherKeys, int tag) {
  std::vector<std::string> others;
  for (auto& k : otherKeys) others.push_back(text(k));
  auto alert = std::make_shared<RSAImportAlertView>(text(titleKey), message, text(cancelKey), std::move(others), tag,
                                                    shared_from_this());
  if (tag == kTagPasswordPrompt) alert->addSecureTextField();
  alert->show();
}

void RSAImportTokenService::showSuccess() {
  showAlert("RSAImportTitle", text("RSAImportTokenSuccessTitle"), "RSATokenImportContinue", {}, kTagSuccess);
  post(kImportDoneNotification);
}

void RSAImportTokenService::showDuplicate() {
  showAlert("RSAImportTitle", text("RSATokenImportDuplicateError"), "DismissButtonText", {}, 0);
}

void RSAImportTokenService::askPassword() {
  showAlert("RSAImportTitle", text("RSAImportTokenPasswordTitle") + "\n", "CancelButtonText", {"OkButtonText"},
            kTagPasswordPrompt);
}

void RSAImportTokenService::alertClickedButton(RSAImportAlertView& alert, int index) {
  // The alert owns us; stay alive through the step it starts.
  auto self = shared_from_this();
  ui::AlertView& a = alert.alertView();
  if (index >= 0) IMPORT_LOG(5, "Clicked %@ button.", a.buttonTitleAtIndex(index).c_str());
  switch (alert.tag()) {
    case kTagPasswordPrompt: {
      if (index != 1) {
        showAlert("RSACancelTitle", text("RSACancelConfirmTitle"), "YesButtonText", {"NoButtonText"},
                  kTagCancelConfirmation);
        return;
      }
      std::optional<base::SecretString> password;
      if (auto* f = alert.passwordField()) {
        password = base::SecretString(f->text());
        f->wipeText();
      }
      int32_t status = importRSAToken(password);
      if (status == kSecurIDSuccess) {
        updateSoftTokenCounter(int32_t(RSASoftTokenHelper::getRSATokenCount()));
        showSuccess();
      } else if (status == kSecurIDDuplicateToken) {
        showDuplicate();
      } else {
        IMPORT_LOG(2, "%s", RSASoftTokenHelper::statusDebugString(status).c_str());
        showAlert("RSAImportTitle", RSASoftTokenHelper::handleRSAImportPasswordError(status).value_or(""),
                  "DismissButtonText", {}, kTagPasswordError);
      }
      return;
    }
    case kTagCancelConfirmation:
      a.dismissWithClickedButtonIndex(index, false);
      if (index == 1) askPassword();
      return;
    case kTagPasswordError:
      a.dismissWithClickedButtonIndex(index, false);
      askPassword();
      return;
    default:
      return;
  }
}
