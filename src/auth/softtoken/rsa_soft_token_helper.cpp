/*
 * Stands between the application and SecurIDLib: operations ask the engine and turn its status
 * code into a return value, a log line or an alert. Both imports end in the same step, which on
 * success deletes the tokens with other serial numbers, so that operations taking the first of the
 * list find the one just imported. Requests for the current and the next passcode share one
 * private method. The record of the last used passcode lives in RSAPreviousTokenInfo and is
 * written only when a caller reports one.
 */
#include "auth/softtoken/rsa_soft_token_helper.h"

#include <cstdio>

#include "auth/dialogs/galert_view.h"
#include "auth/softtoken/rsa_previous_token_info.h"
#include "auth/softtoken/soft_token_host.h"
#include "platform/localized_strings.h"
#include "platform/url_loading.h"
#include "runtime/log/orv_log.h"

// A macro and not a function, so that __func__ and __LINE__ name the place that logs.
#define RSA_LOG(level, ...) OrvLog("RSASoftTokenHelper", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

std::string text(const std::string& key) { return platform::localizedString(key); }

void showAlert(const std::string& title, const std::string& message) {
  auto alert = std::make_shared<GAlertView>(title, message, GAlertView::Fields{}, std::string(),
                                            text("RequiredFieldErrorButtonTitleKey"));
  alert->showUntilDismissed();
}

}  // namespace

// Looks at the character after each percent sign and returns at the first match, so a percent sign
// inside value is never read as a placeholder. A doubled sign is stepped over as a pair: with
// value 5, "100%% of %d" becomes "100%% of 5", the doubled sign staying as it is. A lone percent
// sign at the end of the text ends the search.
std::string fillPlaceholder(std::string format, const std::string& value) {
  for (size_t p = format.find('%'); p != std::string::npos && p + 1 < format.size(); p = format.find('%', p + 1)) {
    char c = format[p + 1];
    if (c == '@' || c == 'd' || c == 'u') return format.replace(p, 2, value);
    if (c == '%') ++p;
  }
  return format;
}

int32_t RSASoftTokenHelper::importRSATokenFile(const base::SecretString& fileContent, const Password& password) {
  auto& lib = SecurIDLib::getInstance();
  if (getTokenList().empty()) lib.reset();
  std::string serial = kNoTokenImported;
  std::vector<uint8_t> bytes(fileContent.reveal().begin(), fileContent.reveal().end());
  int32_t status = lib.importTokenFromFile(bytes, password, serial);
  // This plain copy of the token file is wiped by hand as soon as the engine has answered,
  // whatever the status.
  base::secureWipe(bytes);
  deleteOthersAfterImport(status, serial);
  return status;
}

int32_t RSASoftTokenHelper::importRSATokenFromCTF(const base::SecretString& tokenLink, const Password& password) {
  auto pieces = platform::urlPieces(tokenLink.reveal());
  const std::string query = pieces && pieces->query ? *pieces->query : std::string();
  size_t eq = query.find('=');
  // Exactly one equals sign may occur. For "ctfData=AB" eq is 7 and the value starts at 8, giving
  // AB; "a=1&b=2" is refused, and so is a value that itself contains an equals sign. A link that
  // cannot be split leaves query empty and ends here too.
  if (eq == std::string::npos || query.find('=', eq + 1) != std::string::npos) {
    RSA_LOG(2, "Token link has no single name and value in its query");
    return kSecurIDGenericError;
  }
  base::SecretString ctf(query.substr(eq + 1));
  std::string serial = kNoTokenImported;
  int32_t status = SecurIDLib::getInstance().importTokenFromCtf(ctf, password, serial);
  deleteOthersAfterImport(status, serial);
  return status;
}

// Runs after both kinds of import. Other tokens go only once the new one is in, so a failed import
// deletes nothing here.
void RSASoftTokenHelper::deleteOthersAfterImport(int32_t status, const std::string& serialNumber) {
  if (status == kSecurIDSuccess) {
    deletePreviousRsaToken(serialNumber);
  } else {
    RSA_LOG(2, "RSA token import failed : %d", int(status));
  }
}

// The serial number must be that of a listed token: with one that matches nothing, every listed
// token is deleted. A deletion that fails is logged and the loop goes on to the rest.
void RSASoftTokenHelper::deletePreviousRsaToken(const std::string& serialNumber) {
  for (auto& token : getTokenList()) {
    std::string serial = token->tokenSerialNumber();
    if (serial == serialNumber) continue;
    int32_t status = SecurIDLib::getInstance().deleteToken(serial);
    if (status != kSecurIDSuccess) RSA_LOG(2, "RSA token deletion status %d :", int(status));
  }
}

void RSASoftTokenHelper::deleteRSAToken() {
  for (auto& token : getTokenList()) {
    std::string serial = token->tokenSerialNumber();
    int32_t status = SecurIDLib::getInstance().deleteToken(serial);
    displayRSADeleteTokenStatus(status, serial);
  }
  RSA_LOG(4, "Reset the counter Zero");
  updateSoftTokenCounter(0);
}

// A failing engine call is logged and answered with an empty list, so callers cannot tell it from
// having no token: the count is then 0 and the type -1.
SecurIDLib::TokenList RSASoftTokenHelper::getTokenList() {
  SecurIDLib::TokenList list;
  int32_t status = SecurIDLib::getInstance().getTokenList(list);
  if (status != kSecurIDSuccess) {
    RSA_LOG(2, "%s", statusDebugString(status).c_str());
    list.clear();
  }
  return list;
}

uint32_t RSASoftTokenHelper::getRSATokenCount() { return uint32_t(getTokenList().size()); }

bool RSASoftTokenHelper::isRSASoftTokenInstalled() { return getRSATokenCount() != 0; }

int32_t RSASoftTokenHelper::getTokenType() {
  auto list = getTokenList();
  return list.empty() ? -1 : list.front()->tokenType();
}

void RSASoftTokenHelper::getRSATokenInfo(std::string& serialNumber, uint32_t& expiration) {
  auto list = getTokenList();
  if (list.empty()) return;
  serialNumber = list.front()->tokenSerialNumber();
  expiration = list.front()->tokenExpirationDate();
}

bool RSASoftTokenHelper::getRSAPasscode(const base::SecretString& pin, base::SecretString& passcode, uint32_t& secs) {
  // The qualified name is needed because the parameter called passcode hides the method of that
  // name.
  return RSASoftTokenHelper::passcode(false, pin, passcode, secs);
}

bool RSASoftTokenHelper::getNextRSAPasscode(const base::SecretString& pin, base::SecretString& passcode,
                                            uint32_t& secs) {
  return RSASoftTokenHelper::passcode(true, pin, passcode, secs);
}

// Works on the first listed token and collects the engine's answer in locals, so passcode and secs
// are written only on success. Each failure path shows its alert before returning, so callers need
// not show another.
bool RSASoftTokenHelper::passcode(bool next, const base::SecretString& pin, base::SecretString& passcode,
                                  uint32_t& secs) {
  auto list = getTokenList();
  if (list.empty()) {
    displayRSAGetTokenError(kSecurIDTokenNotFound);
    return false;
  }
  auto& lib = SecurIDLib::getInstance();
  std::string serial = list.front()->tokenSerialNumber();
  base::SecretString code;
  uint32_t left = 0;
  int32_t status = next ? lib.getNextOtp(serial, pin, code, left) : lib.getOtp(serial, pin, code, left);
  if (status != kSecurIDSuccess) {
    RSA_LOG(2, "%s", statusDebugString(status).c_str());
    displayRSAGetTokenError(status);
    return false;
  }
  passcode = std::move(code);
  secs = left;
  return true;
}

// Statuses without a case of their own share the default text. The returned pointers are string
// literals and stay valid.
const char* RSASoftTokenHelper::passcodeErrorMessageKey(int32_t status) {
  switch (status) {
    case kSecurIDInvalidSerialNumber: return "RSASerialIncorrectError";
    case kSecurIDInvalidOtpParameter: return "RSAOtpParamIncorrectError";
    case kSecurIDInvalidSecondsParameter: return "RSASecondsRemainingError";
    case kSecurIDInvalidPin: return "RSAPinIncorrectError";
    case kSecurIDTokenNotFound: return "RSATokenNotFoundError";
    case kSecurIDTokenExpired: return "RSATokenExpired";
    default: return "RSAPasscodeRetrievalError";
  }
}

void RSASoftTokenHelper::displayRSAGetTokenError(int32_t status) {
  showAlert(text("RSAPasscodeKey"), text(passcodeErrorMessageKey(status)));
}

const char* RSASoftTokenHelper::deleteStatusMessageKey(int32_t status) {
  switch (status) {
    case kSecurIDSuccess: return "RSATokenDeletionSuccess";
    case kSecurIDTokenNotFound: return "RSATokenDeletionNotFoundError";
    case kSecurIDInvalidSerialNumber: return "RSATokenDeletionSerialIncorrectError";
    default: return "RSATokenDeletionFailedError";
  }
}

void RSASoftTokenHelper::displayRSADeleteTokenStatus(int32_t status, const std::string& serialNumber) {
  showAlert(text("ConfirmDeleteTokenTitle"), fillPlaceholder(text(deleteStatusMessageKey(status)), serialNumber));
}

// Wrong passwords for a link and for a file have separate codes but share one message. An empty
// optional means success, so a caller can test the result itself.
std::optional<std::string> RSASoftTokenHelper::handleRSAImportPasswordError(int32_t status) {
  switch (status) {
    case kSecurIDSuccess: return std::nullopt;
    case kSecurIDCtfPasswordError:
    case kSecurIDTokenFilePasswordError: return text("RSATokenImportPasswordError");
    case kSecurIDTokenExpired: return text("RSATokenExpired");
    default: return text("RSATokenImportGeneralFailure");
  }
}

bool RSASoftTokenHelper::isRSAPasscodePreviouslyUsed(const base::SecretString& passcode) {
  return RSAPreviousTokenInfo::sharedInstance().isPasscodePreviouslyUsed(passcode);
}

// Fetching a passcode records nothing; the reuse check knows only what is handed in here.
void RSASoftTokenHelper::updateRSAPasscode(const std::optional<base::SecretString>& passcode) {
  RSAPreviousTokenInfo::sharedInstance().updateRSATokenInfo(passcode);
}

std::optional<base::SecretString> RSASoftTokenHelper::previousPasscode() {
  return RSAPreviousTokenInfo::sharedInstance().passcode();
}

std::string RSASoftTokenHelper::statusDebugString(int32_t status) {
  const char* t;
  switch (status) {
    case 0: t = "Success."; break;
    case 50: t = "Generic error."; break;
    case 51: t = "Invalid parameter error."; break;
    case 52: t = "Invalid CTF parameter error."; break;
    case 53: t = "Invalid serial number parameter error."; break;
    case 54: t = "Invalid URL parameter error."; break;
    case 55: t = "Invalid activation code parameter error."; break;
    case 56: t = "Invalid delegate parameter error."; break;
    case 57: t = "Invalid OTP parameter error."; break;
    case 58: t = "Invalid seconds remaining parameter error."; break;
    case 59: t = "Invalid PIN parameter error."; break;
    case 60: t = "Invalid nickname parameter error."; break;
    case 61: t = "CTF record parsing error."; break;
    case 62: t = "CTF password error."; break;
    case 63: t = "CTF device binding error."; break;
    case 64: t = "CT-KIP wireless service disabled."; break;
    case 65: t = "CT-KIP network error."; break;
    case 66: t = "CT-KIP SSL certificate validation error."; break;
    case 67: t = "CT-KIP unhandled exception error."; break;
    case 68: t = "CT-KIP invalid activation code detected."; break;
    case 69: t = "CT-KIP network packet processing error."; break;
    case 70: t = "CT-KIP device binding error."; break;
    case 71: t = "Token not found."; break;
    case 72: t = "Token expired."; break;
    case 73: t = "Database copy-protection error."; break;
    case 74: t = "Database persistence error."; break;
    case 75: t = "Token exists. Duplicate token error."; break;
    case 76: t = "Maximum token limit reached."; break;
    case 77: t = "Token file parsing error."; break;
    case 78: t = "Token file password error."; break;
    case 79: t = "Token file device binding error."; break;
    case 80: t = "Invalid token file data parameter error."; break;
    case 81: t = "Data protection error."; break;
    case 95: t = "CTF data expiration."; break;
    default: t = "Unknown Error"; break;
  }
  // The code is printed unsigned, as the engine's format does.
  char line[128];
  // A status of -1 therefore reads "securid status: 4294967295 : Unknown Error". The size given to
  // snprintf bounds the line, and the texts above fit in it.
  std::snprintf(line, sizeof line, "securid status: %u : %s", unsigned(status), t);
  return line;
}
