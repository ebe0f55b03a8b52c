#pragma once
// The one prepared alert of failed store and gateway exchanges: prepared
// from an HTTP response and the exchange's error (the server's "Dperrorid"
// identifiers included), or set field by field, then shown through
// GAlertView. Callers read the error code and the credentials flag to decide
// what to forget.
//
// Store exchanges fail on several threads at once, so the fields sit behind
// one lock: a preparation is whole before anyone reads it, and a display
// shows one preparation, never a mix of two.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/url_loading.h"

class AlertMessageWrapper {
 public:
  // Server error codes (vantorErrorKey) callers act on.
  static constexpr int32_t kBadCredentials = 1;
  static constexpr int32_t kCredentialsMustChange = 7;

  // The prepared fields, read together.
  struct Prepared {
    std::string alertMessage, alertPrompt, alertButtonTitle, alertKey;
    int32_t vantorErrorKey = 0;
    bool credentialsError = false;
  };

  static AlertMessageWrapper& sharedInstance();

  void clear();
  // No error, a response, and a status from 200 to 299.
  static bool isHTTPRequestSuccessful(const std::optional<base::Error>& error,
                                      const std::optional<platform::UrlResponse>& response);
  // Prepares the shared instance from a failed exchange and answers it.
  static AlertMessageWrapper& generateHTTPErrorMessageFromUrlResponse(
      const std::optional<platform::UrlResponse>& response, const std::optional<base::Error>& error);
  // Shows the prepared alert (nothing while a cancel of network work is in
  // progress); with wait, blocks until the user dismisses it.
  static void displayErrorAlert(bool wait = true);

  Prepared prepared() const;
  std::string alertMessage() const;
  std::string alertPrompt() const;
  std::string alertButtonTitle() const;
  std::string alertKey() const;
  int32_t vantorErrorKey() const;
  bool isCredentialsError() const;
  void setAlertMessage(std::string s);
  void setAlertPrompt(std::string s);
  void setAlertButtonTitle(std::string s);
  void setAlertKey(std::string s);
  void setVantorErrorKey(int32_t code);
  void setCredentialsError(bool flag);

 private:
  AlertMessageWrapper() = default;
  void prepareLocked(const std::optional<platform::UrlResponse>& response, const std::optional<base::Error>& error);

  mutable std::mutex mu_;
  Prepared p_;
};
