#pragma once
// Runs one file-sharing service request over HTTPS, reads the JSON reply
// envelope and reports exactly once, on the caller's MainLoop. An invalid
// session identifier (124) is answered by one automatic logon and one resend.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "documents/qz/qz_request.h"

namespace platform {
class MainLoop;
struct UrlRequest;
struct UrlResponse;
class UrlSession;
class UrlTask;
}  // namespace platform

namespace qz {

inline constexpr const char* kQZErrorDomain = "com.stowbox.qzframework";
inline constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr const char* kQZAPIConnection_RequestKey = "kQZAPIConnection_RequestKey";
inline constexpr const char* kQZAPIConnection_Response_ResultKey = "kQZAPIConnection_Response_ResultKey";
inline constexpr const char* kQZAPIConnection_Response_ErrorKey = "kQZAPIConnection_Response_ErrorKey";
inline constexpr const char* kQZAPIConnection_ErrorCodeKey = "kQZAPIConnection_ErrorCodeKey";

enum QZAPIConnectionErrorType : long { kQZErrorTypeService = 0, kQZErrorTypeConnection = 1 };

class QZAPIFramework {
 public:
  static QZAPIFramework& sharedFramework();
  bool shouldDebugToConsole = false;
  int32_t parameterLocationSetting = 0;
  // Trust anchors (PEM files) added to the system's for the service's hosts.
  std::vector<std::string> extraCaFiles;
};

// The reply dictionary.
struct QZAPIResponse {
  std::shared_ptr<QZAPIRequest> request;
  std::any result;                  // kQZAPIConnection_Response_ResultKey
  std::optional<base::Error> error; // kQZAPIConnection_Response_ErrorKey
  std::optional<long> errorCode;    // kQZAPIConnection_ErrorCodeKey
  std::string reason() const;       // the error's failure reason, if any
};

class QZAPIConnection;
class QZRemoteWipeDelegate;
class QZUserLog;

class QZAPIConnectionDelegate {
 public:
  virtual ~QZAPIConnectionDelegate() = default;
  // connection is null when the request failed validation.
  virtual void finishedWithResponse(QZAPIConnection* connection, const QZAPIResponse& response) = 0;
  virtual void exceededExpectedTimeoutInterval(QZAPIConnection*, QZAPIRequest&, double) {}
};

class QZAPIConnection : public std::enable_shared_from_this<QZAPIConnection>, private QZAPIConnectionDelegate {
 public:
  using CompleteBlock = std::function<void(QZAPIConnection*, const QZAPIResponse&)>;

  static std::shared_ptr<QZAPIConnection> getQZAPIConnectionWithRequest(std::shared_ptr<QZAPIRequest> request,
                                                                       QZAPIConnectionDelegate* delegate,
                                                                       platform::MainLoop* loop = nullptr);
  // Starts at once.
  static std::shared_ptr<QZAPIConnection> getQZAPIConnectionWithRequest(std::shared_ptr<QZAPIRequest> request,
                                                                       CompleteBlock block,
                                                                       platform::MainLoop* loop = nullptr);

  // Settings (HostPrefs, standard domain) naming the service's domains; no
  // value is built in.
  static constexpr const char* kControlPlaneSetting = "QZControlPlaneDomain";
  static constexpr const char* kWebDomainSetting = "QZWebDomain";
  // The control-plane domain: the one set here, else the setting.
  static std::string getControlPlane();
  static void setControlPlane(const std::string& domain);
  static bool shouldOverrideControlPlane();
  static void setShouldOverrideControlPlane(bool value);
  // The service's public web domain (logo images); the control plane unless set.
  static std::string getWebDomain();
  static void setWebDomain(const std::string& domain);
  // A control plane a reply names, kept only when it is the configured domain
  // or lies under it; otherwise the configured domain.
  static std::string acceptedControlPlane(const std::optional<std::string>& fromReply);
  // Whether a URL a reply names lies on the configured domain or under it.
  static bool isUnderConfiguredDomain(const std::string& url);
  static std::optional<std::string> getLocalizedErrorReasonForErrorCode(long code);

  // The device page (qz_remote_wipe.cpp): one uncached exchange on the wipe
  // queue each, answered once on MainLoop::main() by the block, else the
  // delegate.
  using WipeStatusBlock = std::function<void(const nlohmann::json& usersToWipe)>;
  using WipeBlock = std::function<void()>;
  static void getRemoteWipeStatus(WipeStatusBlock complete, WipeBlock failure, QZRemoteWipeDelegate* delegate,
                                  const std::optional<std::string>& deviceID,
                                  const std::optional<std::string>& deviceName, const QZParameters& extraParams);
  static void sendRemoteWipeSuccess(WipeBlock complete, WipeBlock failure, QZRemoteWipeDelegate* delegate,
                                    const std::optional<std::string>& deviceID,
                                    const std::optional<std::vector<std::shared_ptr<QZUser>>>& usersWiped,
                                    const std::optional<std::vector<std::shared_ptr<QZUserLog>>>& userLogs,
                                    const QZParameters& extraParams);

  ~QZAPIConnection() override;
  void start();
  void cancel();
  bool setExpectedTimeout(double expected, double actual);
  bool isCancelled() const { return cancelled_; }
  const std::shared_ptr<QZAPIRequest>& request() const { return response_.request; }

  void returnErrorWithReason(const std::optional<std::string>& reason, long type, std::optional<long> code);

  struct Private;

 private:
  QZAPIConnection(std::shared_ptr<QZAPIRequest> request, platform::MainLoop* loop);
  static bool parametersAreSafe(QZAPIRequest& request);
  void prepare();
  void handleCompletion(long status, const std::string& contentType, const std::vector<uint8_t>& body,
                        const std::optional<base::Error>& error);
  void handleJSONResponse(const std::vector<uint8_t>& body);
  void handleProviderPage(const platform::UrlResponse& response, const std::vector<uint8_t>& body,
                          const std::optional<base::Error>& error);
  void addHopCredentials(platform::UrlRequest& hop);
  void sendCurrent();
  void reauthenticate(long code, const std::string& message);
  void finishedWithResponse(QZAPIConnection* connection, const QZAPIResponse& response) override;
  void finish();
  void stopExchanges();

  QZAPIConnectionDelegate* delegate_ = nullptr;
  CompleteBlock block_;
  bool cancelled_ = false;
  bool reauthTried_ = false;
  bool finished_ = false;
  bool authChallenged_ = false;
  platform::MainLoop* loop_ = nullptr;
  std::unique_ptr<Private> p_;
  std::shared_ptr<QZAPIConnection> reauth_;
  QZAPIResponse response_;
  int32_t currentRequestType_ = 0;
  int32_t responseContentType_ = 0;
  double expectedTimeout_ = 120.0, actualTimeout_ = 120.0;
  uint64_t timer_ = 0;
};

}  // namespace qz
