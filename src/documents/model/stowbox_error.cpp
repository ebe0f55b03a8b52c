/*
 * Builds the error values shown to the user. A numeric kind is looked up in a fixed table of
 * string keys, and the localized strings become the title and text. SDK failures first go through
 * createWithQZAPIError, which reduces the error class, code and action type to one kind and logs
 * the mapping for the classes it knows, before the same table supplies the strings. The only state
 * kept here is the shared success value.
 */
#include "documents/model/stowbox_error.h"

#include <utility>

#include "documents/qz/qz_connection.h"
#include "platform/localized_strings.h"
#include "runtime/log/orv_log.h"

using namespace qz;

namespace {

struct KindKeys {
  int32_t kind;
  const char* title;
  const char* text;
};

// The numbers must match StowboxError::Kind. The null text key of kind 100 leaves the text to the
// caller. A kind without a row, such as 2000, gets an empty title and text unless they are passed
// in.
constexpr KindKeys kKinds[] = {
    {1, "DOX_GeneralError_NotLoggedIn_Title", "DOX_GeneralError_NotLoggedIn_Text"},
    {2, "DOX_GeneralError_NoNetworkConnectivity_Title", "DOX_GeneralError_NoNetworkConnectivity_Text"},
    {3, "DOX_GeneralError_DeviceHasBeenWiped_Title", "DOX_GeneralError_DeviceHasBeenWiped_Text"},
    {4, "DOX_GeneralError_InvalidCredentials_Title", "DOX_GeneralError_InvalidCredentials_NonSSO_Text"},
    {5, "DOX_GeneralError_InvalidCredentials_Title", "DOX_GeneralError_InvalidCredentials_SSO_Text"},
    {100, "DOX_GeneralError_UnrecognizedQZAPIError_Title", nullptr},
    {1000, "DOX_SyncError_ItemNotFound_Title", "DOX_SyncError_ItemNotFound_Text"},
    {1100, "DOX_DownloadError_Title", "DOX_DownloadError_ParentNotFound_Text"},
    {1101, "DOX_DownloadError_Title", "DOX_DownloadError_AccessDenied_Text"},
    {1102, "DOX_DownloadError_Title", "DOX_DownloadError_NotEnoughSpace_Text"},
    {1200, "DOX_UploadError_Title", "DOX_UploadError_ParentNotFound_Text"},
    {1201, "DOX_UploadError_Title", "DOX_UploadError_FileNotFound_Text"},
    {1202, "DOX_UploadError_Title", "DOX_UploadError_CannotReadFileAttributes_Text"},
    {1203, "DOX_UploadError_Title", "DOX_UploadError_AccessDenied_Text"},
    {1300, "DOX_AddressBookError_Title", "DOX_EmployeeAddressBookError_AccessDenied_Text"},
    {1400, "DOX_AddressBookError_Title", "DOX_ClientAddressBookError_AccessDenied_Text"},
    {1500, "DOX_DeleteFileError_Title", "DOX_DeleteFileError_AccessDenied_Text"},
};

std::string text(const char* key) {
  return key ? platform::LocalizedStrings::main().localizedString(key, "") : std::string();
}

void logMapping(int32_t kind, const base::Error& error, std::optional<long> code, int actionType) {
  // Leave before any string is built, so a mapping costs nothing at level 5 or below.
  if (OrvLogGetLogLevel() <= 5) return;
  const char* source = error.code == 1 ? "QZAPIError" : "QZError";
  std::string reason = failureReasonOf(error);
  if (code) {
    std::string format = std::string("errorKind %i created from ") + source + " %i (%@) during QZCActionType %i.";
    OrvLog("StowboxError", 6, 2, __FILE__, __func__, __LINE__, format.c_str(), int(kind), int(*code), reason.c_str(),
           actionType);
  } else {
    std::string format = std::string("errorKind %i created (no ") + source + " code) (%@) during QZCActionType %i.";
    OrvLog("StowboxError", 6, 2, __FILE__, __func__, __LINE__, format.c_str(), int(kind), reason.c_str(), actionType);
  }
}

}  // namespace

// The value sits in a std::any, so both string types are tried; the pointer form of any_cast
// yields null on a mismatch instead of throwing. A missing key, a null char pointer or another
// type gives an empty string.
std::string failureReasonOf(const base::Error& error) {
  auto it = error.userInfo.find(kLocalizedFailureReasonKey);
  if (it == error.userInfo.end()) return {};
  if (auto* s = std::any_cast<std::string>(&it->second)) return *s;
  if (auto* c = std::any_cast<const char*>(&it->second)) return *c ? *c : "";
  return {};
}

StowboxErrorRef StowboxError::success() {
  // Built once on first use. Test with isSuccess() rather than by pointer, since createWithKind(0)
  // makes a separate object.
  static const StowboxErrorRef none = std::make_shared<const StowboxError>(kNone, std::string(), std::string());
  return none;
}

StowboxErrorRef StowboxError::createWithKind(int32_t kind) { return internalCreateWithKind(kind, {}, {}); }

// A given title or text wins even if it is an empty string; only an absent optional leads to the
// table lookup.
StowboxErrorRef StowboxError::internalCreateWithKind(int32_t kind, const std::optional<std::string>& title,
                                                     const std::optional<std::string>& textGiven) {
  const char* titleKey = nullptr;
  const char* textKey = nullptr;
  for (const auto& k : kKinds) {
    if (k.kind == kind) {
      titleKey = k.title;
      textKey = k.text;
    }
  }
  return std::make_shared<const StowboxError>(kind, title ? *title : text(titleKey),
                                              textGiven ? *textGiven : text(textKey));
}

// Starts at kind 100 and narrows it only for known codes, so a missing code stays 100. The access
// codes also need the action type: service code 250 becomes 1203 for type 7 and 1500 for type 17,
// but stays 100 for type 8.
StowboxErrorRef StowboxError::createWithQZAPIError(const base::Error& error, std::optional<long> code, int actionType,
                                                   bool isSSO) {
  const int32_t credentials = isSSO ? kInvalidCredentialsSSO : kInvalidCredentialsNonSSO;
  int32_t kind = kUnrecognizedQZAPIError;
  if (error.code == kQZErrorTypeConnection) {
    if (code && *code >= 401 && *code <= 403) kind = credentials;
    else if (code && (*code == 201 || *code == 202)) kind = kNoNetworkConnectivity;
  } else if (error.code == kQZErrorTypeService) {
    if (code && *code >= 120 && *code <= 126) {
      kind = credentials;
    } else if (code && (*code == 224 || *code == 250 || *code == 251 || *code == 252)) {
      switch (actionType) {
        case 6: kind = kDownloadAccessDenied; break;
        case 7: kind = kUploadAccessDenied; break;
        case 10: kind = kEmployeeAddressBookAccessDenied; break;
        case 11: kind = kClientAddressBookAccessDenied; break;
        case 17: kind = kDeleteFileAccessDenied; break;
        default: break;
      }
    } else if (code && *code == 350) {
      // This kind ignores the action type. A file whose sync fails with it purges its local copy,
      // so widening this match would delete more local files.
      kind = kItemNotFound;
    }
  } else {
    // A class the SDK never makes: a caller's fault, answered as an
    // unrecognised failure rather than raised into a loop callback.
    return internalCreateWithKind(kUnrecognizedQZAPIError, {}, std::string("Unrecognized inQZAPIError code"));
  }
  logMapping(kind, error, code, actionType);
  // The table has no text for kind 100, so the SDK's own failure reason is passed as the text.
  if (kind == kUnrecognizedQZAPIError) return internalCreateWithKind(kind, {}, failureReasonOf(error));
  return createWithKind(kind);
}
