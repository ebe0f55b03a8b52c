#pragma once
// The "ExplicitForms" logon: the server describes step by step the form the
// user fills in, and the answers are posted back until it hands out a
// primary token. Each step is one or more exchanges on the shared request
// object and returns a LoginResult. A server that has forgotten a logon the
// user left too long (more than 60 s, read on platform::clock()) is asked
// afresh and the user's step repeated once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/token/token_messages.h"

class AsyncHTTP;
class CommonFormsParser;

class ExplicitAuthenticator {
 public:
  using Text = std::optional<std::string>;
  static constexpr uint64_t kRestartAfterMs = 60'000;

  // Not initialised: every step fails.
  ExplicitAuthenticator() = default;
  ExplicitAuthenticator(const std::string& explicitURL, std::shared_ptr<AsyncHTTP> httpClient,
                        const Text& tokenServiceId, const Text& tokenServiceURL, const Text& lifeTime,
                        const Text& languageHeader, bool ignoreCertErrors);

  // action: kLoginActionLogin, kLoginActionSubmit or kLoginActionCancel.
  // None when not initialised.
  std::shared_ptr<LoginResult> authenticateWithActionType(int32_t actionType,
                                                          const std::optional<FormValues>& formsParameters);
  // One form post through the request object (no redirects from then on).
  void httpPostRequestWithURL(const std::string& url, const std::optional<FormValues>& formParameters,
                              const std::vector<std::string>& acceptTypes);
  // The state of a form reply, the parsed form through parser.
  int32_t processFormResponseStateWithData(const std::vector<uint8_t>& data,
                                           std::shared_ptr<const CommonFormsParser>* parser);

  // The accepted reply types of every step, in order.
  static const std::vector<std::string>& acceptTypes();

  const Text& currentStateContext() const { return currentStateContext_; }
  int32_t state() const { return state_; }
  bool initialized() const { return initialized_; }
  const std::shared_ptr<AsyncHTTP>& httpClient() const { return httpClient_; }
  const Text& lifeTime() const { return lifeTime_; }
  const std::string& explicitLoginURL() const { return explicitLoginURL_; }
  const std::string& currentFormsURL() const { return currentFormsURL_; }
  const std::string& currentCancelURL() const { return currentCancelURL_; }
  const Text& tokenServiceId() const { return tokenServiceId_; }
  const Text& tokenServiceURL() const { return tokenServiceURL_; }
  const Text& languageHeader() const { return languageHeader_; }
  // platform::clock() monotonic milliseconds of the last reply taken in.
  uint64_t lastResponseReceivedTime() const { return lastResponseReceivedMs_; }
  bool ignoreCertErrors() const { return ignoreCertErrors_; }

 private:
  std::shared_ptr<LoginResult> step(int32_t actionType, const std::optional<FormValues>& formsParameters);
  void takeForm(LoginResult& result, const std::shared_ptr<const CommonFormsParser>& parser);

  Text currentStateContext_;
  int32_t state_ = 0;
  bool initialized_ = false;
  std::shared_ptr<AsyncHTTP> httpClient_;
  Text lifeTime_;
  std::string explicitLoginURL_, currentFormsURL_, currentCancelURL_;
  Text tokenServiceId_, tokenServiceURL_, languageHeader_;
  uint64_t lastResponseReceivedMs_ = 0;
  bool ignoreCertErrors_ = false;
  bool restarting_ = false;
};
