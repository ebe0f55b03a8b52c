#pragma once
// The documents area's error value: a kind (0 is success) with a title and a
// text for the user. Made once, never changed; shared by pointer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

class StowboxError;
using StowboxErrorRef = std::shared_ptr<const StowboxError>;

class StowboxError {
 public:
  enum Kind : int32_t {
    kNone = 0,
    kNotLoggedIn = 1,
    kNoNetworkConnectivity = 2,
    kDeviceHasBeenWiped = 3,
    kInvalidCredentialsNonSSO = 4,
    kInvalidCredentialsSSO = 5,
    kUnrecognizedQZAPIError = 100,
    kItemNotFound = 1000,
    kDownloadParentNotFound = 1100,
    kDownloadAccessDenied = 1101,
    kDownloadNotEnoughSpace = 1102,
    kUploadParentNotFound = 1200,
    kUploadFileNotFound = 1201,
    kUploadCannotReadFileAttributes = 1202,
    kUploadAccessDenied = 1203,
    kEmployeeAddressBookAccessDenied = 1300,
    kClientAddressBookAccessDenied = 1400,
    kDeleteFileAccessDenied = 1500,
    // Ours: an action refused on a wiped model or on an element not yet
    // populated, answered instead of ending the process.
    kActionNotAllowed = 2000,
    kCancelled = 2001,
  };

  static StowboxErrorRef createWithKind(int32_t kind);
  static StowboxErrorRef internalCreateWithKind(int32_t kind, const std::optional<std::string>& title,
                                                const std::optional<std::string>& text);
  // An SDK failure: error.code is its class (0 service, 1 SDK or transport);
  // its failure reason is userInfo["NSLocalizedFailureReason"].
  static StowboxErrorRef createWithQZAPIError(const base::Error& error, std::optional<long> errorCode, int actionType,
                                              bool isSSO);
  // The one "no error" value (errors never change, so it is shared).
  static StowboxErrorRef success();

  int32_t errorKind() const { return kind_; }
  const std::string& errorTitle() const { return title_; }
  const std::string& errorText() const { return text_; }
  bool isSuccess() const { return kind_ == kNone; }

  StowboxError(int32_t kind, std::string title, std::string text)
      : kind_(kind), title_(std::move(title)), text_(std::move(text)) {}

 private:
  int32_t kind_;
  std::string title_;
  std::string text_;
};

// The failure reason of an SDK error ("" when it has none).
std::string failureReasonOf(const base::Error& error);
