#pragma once
// Logon through the classic gateway's own web pages, as a browser would walk
// them. Keystal is the common base of the three editions: it picks the
// edition from the store's kqType, runs the common start (the root-redirect
// check, the address's cookies removed from the shared cookie store, the
// request-log line), gives the editions their GET and POST helpers, the
// result codes and their messages, the soft token's next code and the URL
// helpers.
//
// One object serves one logon or logout; every call blocks its thread
// (requests turn its loop, dialogs wait for the user). Cookies pass only
// through the shared cookie store, where the store protocols find the
// gateway's session afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secure.h"
#include "platform/url_loading.h"

class AsyncHTTP;
class Store;

// Base and path meet at exactly one "/" (an empty path leaves the base with a
// trailing "/").
std::string URLStringByAppendingURLString(const std::string& base, const std::string& path);

class Keystal {
 public:
  using Secret = std::optional<base::SecretString>;
  using Headers = std::map<std::string, std::string>;

  enum TaskResult : int32_t {
    kStatusNull = 0,
    kStatusSuccess = 1,
    kStatusInvalidAddress = 2,
    kStatusAuthenticationFailed = 3,
    kStatusSSLError = 4,
    kStatusIoException = 5,
    kStatusProtocolException = 6,
    kStatusEpaEnabled = 7,
    kStatusConfigXmlPathNotDetermined = 8,
    kStatusUserCancelled = 9,
    kStatusUnexpectedResponse = 10,
    kStatusPreAuthEnabled = 11,
    kStatusNewPinRequired = 12,
    kStatusNewPinSetupFailed = 13,
    kStatusNextTokencodeRequired = 14,
    kStatusChangePasswordRequired = 15,
    kStatusChangePasswordSucceeded = 16,
    kStatusChangePasswordNotAllowed = 17,
    kStatusOneTimeOrChangePasswordRequired = 18,
  };
  // A gateway that keeps answering with another form gets this many rounds.
  static constexpr int kMaxLogonRounds = 5;
  static constexpr uint32_t kRequestTimeoutMs = 30'000;
  static constexpr uint32_t kLoginPostTimeoutMs = 180'000;

  // The edition for the store's kqType (1 standard, 2 advanced, 3
  // enterprise); none for another value.
  static std::unique_ptr<Keystal> initWithStore(Store& store);
  // The name of a result code; none for an unknown one.
  static std::optional<std::string> getKqTaskResultString(int32_t code);

  explicit Keystal(Store& store);
  virtual ~Keystal();
  Keystal(const Keystal&) = delete;
  Keystal& operator=(const Keystal&) = delete;

  // The configuration URL, or none; taskResult says how it went. The base
  // runs the common start only; each edition calls it first.
  virtual std::optional<std::string> loginToKQWithAddress(const std::string& address, const std::string& user,
                                                          const Secret& password, const Secret& passcode);
  // The base has nothing to log out of.
  virtual void logout(const std::string& address);

  bool isHTTPRequestSuccessful() const;

  // The requests the helpers issue, for a path joined to baseURLString.
  platform::UrlRequest getRequest(const std::optional<std::string>& path,
                                  const std::vector<std::string>& acceptRequestProperties,
                                  const Headers& headers) const;
  platform::UrlRequest postRequest(const std::optional<std::string>& path,
                                   const std::optional<std::vector<uint8_t>>& data) const;

  // https address text for an address with another scheme or none.
  static std::optional<std::string> convertAddressToSecureAddress(const std::string& address);
  // Points baseURLString at the host (and port) of another gateway address.
  void resolveAndUpdateAddress(const std::string& address);

  Store& store;  // not owned
  std::string response;
  std::optional<base::Error> error;
  std::optional<platform::UrlResponse> urlResponse;
  std::string baseURLString;
  std::string suffixURLString;
  int32_t taskResult = kStatusNull;
  std::string configXmlPath;
  std::string tgw_aaac_cookie, tgw_epac_cookie, tgw_dlge_cookie;

 protected:
  // The result's message on the shared alert record (nothing for success).
  virtual void checkLoginResult();
  // The soft token's next code into passcode; no without a soft token or
  // when the token failed (it showed its own error).
  bool handleRSANextTokenCode();
  // Starts another logon round; after kMaxLogonRounds, result 10 and no.
  bool beginLogonRound();
  // The next token code into passcode: the soft token's, else the person's
  // (the dialog's wording after a new PIN when asked so), then marked as
  // used. A cancel is result 9 and no.
  bool nextPasscode(bool afterNewPin);

  std::unique_ptr<AsyncHTTP> httpsGet(const std::optional<std::string>& path,
                                      const std::vector<std::string>& acceptRequestProperties = {},
                                      const Headers& headers = {}, bool redirect = false);
  std::unique_ptr<AsyncHTTP> httpsPost(const std::optional<std::string>& path,
                                       const std::optional<std::vector<uint8_t>>& data, bool redirect = false);
  static std::vector<uint8_t> utf8(const std::string& text) { return {text.begin(), text.end()}; }
  void addNonLegacyClientHeader(platform::UrlRequest& request) const;

  std::string uname;
  Secret pass, passcode;
  int rounds = 0;
  // The common start's redirect probe; an edition that makes no request
  // at all clears it.
  bool probeRootRedirect = true;

 private:
  std::unique_ptr<AsyncHTTP> issue(const platform::UrlRequest& request, bool redirect);
  void handlePossibleTidegateRedirect();
  void deleteCookies();
};
