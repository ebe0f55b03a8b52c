#include "documents/qz/qz_connection.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/utf.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_logon_requests.h"
#include "documents/qz/qz_utils.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/url_loading.h"

namespace qz {

namespace {

std::mutex gMu;
std::string gControlPlane;
std::string gWebDomain;
bool gOverride = false;

constexpr const char* kInvalidAuthidMessage = "[auth] invalid authid. please log in again.";

std::string text(const char* key) { return platform::localizedString(key, "QZAPIFramework", key); }

void debugLine(const std::string& line) {
  if (QZAPIFramework::sharedFramework().shouldDebugToConsole) std::fprintf(stderr, "%s\n", line.c_str());
}

// URLs in log lines lose their query: it may carry parameters.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

bool hasUnsafeByte(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

base::Error makeError(long type, const std::optional<std::string>& reason) {
  base::Error e(kQZErrorDomain, type);
  if (reason) e.userInfo[kLocalizedFailureReasonKey] = *reason;
  return e;
}

}  // namespace

struct QZAPIConnection::Private : platform::UrlSessionDelegate {
  std::weak_ptr<QZAPIConnection> owner;
  std::unique_ptr<platform::UrlSession> session;
  std::shared_ptr<platform::UrlTask> task;
  platform::UrlRequest urlRequest;
  bool prepared = false;

  void didReceiveChallenge(platform::UrlTask&, const platform::AuthChallenge& challenge,
                           std::function<void(platform::ChallengeDisposition, platform::Credential)> decide) override {
    if (challenge.kind == platform::ChallengeKind::ServerTrust || challenge.kind == platform::ChallengeKind::ClientCertificate) {
      decide(platform::ChallengeDisposition::PerformDefaultHandling, {});
      return;
    }
    // An HTTP authentication challenge is never answered.
    if (auto c = owner.lock()) c->authChallenged_ = true;
    decide(platform::ChallengeDisposition::CancelAuthenticationChallenge, {});
  }
};

std::string QZAPIResponse::reason() const {
  if (!error) return {};
  auto it = error->userInfo.find(kLocalizedFailureReasonKey);
  if (it == error->userInfo.end()) return {};
  auto* s = std::any_cast<std::string>(&it->second);
  return s ? *s : std::string();
}

QZAPIFramework& QZAPIFramework::sharedFramework() {
  static QZAPIFramework framework;
  return framework;
}

std::string QZAPIConnection::getControlPlane() {
  std::lock_guard lock(gMu);
  return gControlPlane;
}
void QZAPIConnection::setControlPlane(const std::string& domain) {
  std::lock_guard lock(gMu);
  gControlPlane = domain;
}
bool QZAPIConnection::shouldOverrideControlPlane() {
  std::lock_guard lock(gMu);
  return gOverride;
}
void QZAPIConnection::setShouldOverrideControlPlane(bool value) {
  std::lock_guard lock(gMu);
  gOverride = value;
}
std::string QZAPIConnection::getWebDomain() {
  std::lock_guard lock(gMu);
  return gWebDomain.empty() ? gControlPlane : gWebDomain;
}
void QZAPIConnection::setWebDomain(const std::string& domain) {
  std::lock_guard lock(gMu);
  gWebDomain = domain;
}

std::string QZAPIConnection::acceptedControlPlane(const std::optional<std::string>& fromReply) {
  std::string configured = getControlPlane();
  if (QZUtils::isStringNullOrEmpty(fromReply)) return configured;
  std::string named = lower(QZUtils::trimString(*fromReply));
  std::string domain = lower(configured);
  if (domain.empty()) return configured;
  bool ok = named == domain || (named.size() > domain.size() + 1 && named.compare(named.size() - domain.size(), domain.size(), domain) == 0 &&
                                named[named.size() - domain.size() - 1] == '.');
  for (char c : named)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) ok = false;
  return ok ? named : configured;
}

std::optional<std::string> QZAPIConnection::getLocalizedErrorReasonForErrorCode(long code) {
  std::string key = "QZAPIConnection_ErrorCode_" + std::to_string(code);
  std::string t = platform::localizedString(key, "QZAPIFramework", key);
  if (t == key) return std::nullopt;
  return t;
}

bool QZAPIConnection::parametersAreSafe(QZAPIRequest& request) {
  // A CR, LF or NUL in a parameter would add header fields of its own.
  auto params = request.getHeaders();
  if (!params) return true;
  for (const auto& [k, v] : params->pairs())
    if (hasUnsafeByte(k) || hasUnsafeByte(v) || k.empty()) return false;
  return true;
}

QZAPIConnection::QZAPIConnection(std::shared_ptr<QZAPIRequest> request, platform::MainLoop* loop)
    : loop_(loop ? loop : &platform::MainLoop::current()), p_(std::make_unique<Private>()) {
  response_.request = std::move(request);
}

QZAPIConnection::~QZAPIConnection() {
  stopExchanges();
  if (reauth_) {
    reauth_->delegate_ = nullptr;
    reauth_->cancelled_ = true;
  }
}

std::shared_ptr<QZAPIConnection> QZAPIConnection::getQZAPIConnectionWithRequest(std::shared_ptr<QZAPIRequest> request,
                                                                               QZAPIConnectionDelegate* delegate,
                                                                               platform::MainLoop* loop) {
  if (!request || !delegate) return nullptr;
  if (!request->isValidRequest() || !parametersAreSafe(*request)) {
    QZAPIResponse r;
    r.request = request;
    auto e = makeError(kQZErrorTypeConnection, text("QZAPIRequest_MissingParams"));
    e.userInfo[kQZAPIConnection_ErrorCodeKey] = long(101);
    r.error = e;
    debugLine("QZAPIConnection: " + text("QZAPIRequest_MissingParams"));
    delegate->finishedWithResponse(nullptr, r);
    return nullptr;
  }
  std::shared_ptr<QZAPIConnection> c(new QZAPIConnection(std::move(request), loop));
  c->delegate_ = delegate;
  c->p_->owner = c;
  c->prepare();
  return c;
}

std::shared_ptr<QZAPIConnection> QZAPIConnection::getQZAPIConnectionWithRequest(std::shared_ptr<QZAPIRequest> request,
                                                                               CompleteBlock block,
                                                                               platform::MainLoop* loop) {
  if (!request || !block) return nullptr;
  if (!request->isValidRequest() || !parametersAreSafe(*request)) {
    QZAPIResponse r;
    r.request = request;
    auto e = makeError(kQZErrorTypeConnection, text("QZAPIRequest_MissingParams"));
    e.userInfo[kQZAPIConnection_ErrorCodeKey] = long(101);
    r.error = e;
    block(nullptr, r);
    return nullptr;
  }
  std::shared_ptr<QZAPIConnection> c(new QZAPIConnection(std::move(request), loop));
  c->block_ = std::move(block);
  c->p_->owner = c;
  c->prepare();
  c->start();
  return c;
}

void QZAPIConnection::prepare() {
  auto& req = *response_.request;
  responseContentType_ = 0;
  currentRequestType_ = req.type;
  expectedTimeout_ = actualTimeout_ = 120.0;
  platform::UrlRequest u;
  u.url = req.getURLString().value_or("");
  u.method = req.httpMethod;
  u.timeoutMs = uint32_t(actualTimeout_ * 1000);
  if (u.method == "POST") {
    if (auto body = req.getPostData()) {
      u.body = std::move(*body);
    } else if (auto form = req.getFormData()) {
      u.body = std::move(*form);
      u.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      u.headers.emplace_back("Content-Length", std::to_string(u.body.size()));
    }
  }
  debugLine("APICONNECTION URL: " + withoutQuery(u.url));
  u.headers.emplace_back("Accept-Encoding", "gzip");
  if (auto params = req.getHeaders())
    for (const auto& [k, v] : params->pairs()) u.headers.emplace_back(k, v);
  if (p_->task) p_->task->cancel();
  p_->task.reset();
  p_->urlRequest = std::move(u);
  p_->prepared = true;
}

void QZAPIConnection::start() {
  if (cancelled_ || finished_) return;
  if (!QZUtils::connectedToNetwork()) {
    returnErrorWithReason(text("QZAPIConnection_NoNetworkConnection"), kQZErrorTypeConnection, 201);
    return;
  }
  if (!p_->prepared) return;
  std::weak_ptr<QZAPIConnection> weak = weak_from_this();
  if (timer_) loop_->cancelTimer(timer_);
  timer_ = loop_->addTimer(uint64_t(expectedTimeout_ * 1000), [weak] {
    auto c = weak.lock();
    if (!c || c->cancelled_ || c->finished_) return;
    c->timer_ = 0;
    if (c->delegate_) c->delegate_->exceededExpectedTimeoutInterval(c.get(), *c->response_.request, c->expectedTimeout_);
  });
  if (!p_->session) {
    platform::UrlSessionConfiguration config;
    config.delegateLoop = loop_;
    config.extraCaFiles = QZAPIFramework::sharedFramework().extraCaFiles;
    p_->session = std::make_unique<platform::UrlSession>(config, p_.get());
  }
  authChallenged_ = false;
  p_->task = p_->session->dataTask(
      p_->urlRequest, [weak](const platform::UrlResponse& response, const std::vector<uint8_t>& body,
                             const std::optional<base::Error>& error) {
        auto c = weak.lock();
        if (!c || c->cancelled_ || c->finished_) return;
        c->handleCompletion(response.statusCode, response.header("content-type").value_or(""), body, error);
      });
  p_->task->resume();
}

void QZAPIConnection::cancel() {
  delegate_ = nullptr;
  block_ = nullptr;
  cancelled_ = true;
  stopExchanges();
  if (reauth_) reauth_->cancel();
}

void QZAPIConnection::stopExchanges() {
  if (timer_ && loop_) loop_->cancelTimer(timer_);
  timer_ = 0;
  if (p_ && p_->task) p_->task->cancel();
}

bool QZAPIConnection::setExpectedTimeout(double expected, double actual) {
  if (!(expected > 0 && actual > 0 && actual > expected)) return false;
  expectedTimeout_ = expected;
  actualTimeout_ = actual;
  return true;
}

void QZAPIConnection::handleCompletion(long, const std::string& contentType, const std::vector<uint8_t>& body,
                                       const std::optional<base::Error>& error) {
  if (timer_) loop_->cancelTimer(timer_);
  timer_ = 0;
  if (authChallenged_) {
    returnErrorWithReason(text("QZAPIConnection_ReceivedAuthenticationChallenge"), kQZErrorTypeConnection, 202);
    return;
  }
  if (error) {
    std::string reason;
    auto it = error->userInfo.find(kLocalizedFailureReasonKey);
    if (it != error->userInfo.end())
      if (auto* s = std::any_cast<std::string>(&it->second)) reason = *s;
    if (reason.empty()) reason = error->description();
    returnErrorWithReason(reason, kQZErrorTypeConnection, 202);
    return;
  }
  responseContentType_ = contentType.empty() || lower(contentType).find("json") != std::string::npos ? 0 : 2;
  handleJSONResponse(body);
}

void QZAPIConnection::handleJSONResponse(const std::vector<uint8_t>& body) {
  try {
    std::string raw(body.begin(), body.end());
    if (!base::isValidUtf8(raw)) {
      returnErrorWithReason(text("QZAPIConnection_NilResponse"), kQZErrorTypeConnection, 301);
      return;
    }
    std::string trimmed = QZUtils::trimString(raw);
    nlohmann::json j = nlohmann::json::parse(trimmed, nullptr, false);
    if (j.is_discarded()) {
      returnErrorWithReason(text("QZAPIConnection_JSONParseError") + " (02)", kQZErrorTypeConnection, 301);
      return;
    }
    if (!j.is_object()) {
      returnErrorWithReason(text("QZAPIConnection_UnknownRsponseFormat"), kQZErrorTypeConnection, 301);
      return;
    }
    if (!flagForKey(j, "error").value_or(false)) {
      static const nlohmann::json kNull;
      auto it = j.find("value");
      std::any result = response_.request->parseResponseFromJSONValue(it != j.end() ? *it : kNull);
      if (!result.has_value()) {
        returnErrorWithReason(text("QZAPIConnection_JSONParseError") + " (01)", kQZErrorTypeConnection, 301);
        return;
      }
      if (response_.request->user) response_.request->user->lastTimestamp = QZUtils::getNowUnixTime();
      response_.result = std::move(result);
      finish();
      return;
    }
    std::optional<long> code = longForKey(j, "errorCode");
    if (!code) {
      if (auto s = stringForKey(j, "errorCode")) code = std::strtol(s->c_str(), nullptr, 10);
    }
    std::string message = stringForKey(j, "errorMessage").value_or("");
    debugLine("APICONNECTION QZERROR: " + message);
    bool isLogon = currentRequestType_ == kQZGetAuthidRequest || currentRequestType_ == kQZGetSAMLAuthidRequest ||
                   currentRequestType_ == kQZGetSSOInfoRequest;
    if ((lower(message) == kInvalidAuthidMessage || code == 124) && !reauthTried_ && !isLogon) {
      reauthenticate(code.value_or(124), message);
      return;
    }
    returnErrorWithReason(message, kQZErrorTypeService, code);
  } catch (const std::exception&) {
    returnErrorWithReason(text("QZAPIConnection_JSONParseError") + " (03)", kQZErrorTypeConnection, 301);
  }
}

void QZAPIConnection::reauthenticate(long code, const std::string& message) {
  reauthTried_ = true;
  if (reauth_) {
    reauth_->delegate_ = nullptr;
    reauth_->cancelled_ = true;
    reauth_.reset();
  }
  auto& req = *response_.request;
  auto user = req.user;
  std::shared_ptr<QZAPIRequest> logon;
  bool saml = user && (user->loginType == std::string(kLoginTypeSamlAdfsBasic) ||
                       user->loginType == std::string(kLoginTypeSamlAdfsBasicPost));
  if (user && !saml && !QZUtils::isStringNullOrEmpty(user->password) && !QZUtils::isStringNullOrEmpty(user->username) &&
      !QZUtils::isStringNullOrEmpty(user->subdomain)) {
    auto r = std::make_shared<QZGetAuthidRequest>();
    r->user = user;
    r->isAutoLogin = true;
    if (req.proxyURL) {
      if (auto pieces = platform::urlPieces(*req.proxyURL)) r->urlHost = pieces->host;
    } else if (req.urlHost) {
      r->urlHost = req.urlHost;
    }
    logon = r;
  }
  if (!logon) {
    returnErrorWithReason(message, kQZErrorTypeService, code);
    return;
  }
  auto c = getQZAPIConnectionWithRequest(logon, static_cast<QZAPIConnectionDelegate*>(this), loop_);
  if (!c) return;  // the validation error already ended this exchange
  c->reauthTried_ = true;  // a logon that meets 124 ends; it never logs on again itself
  reauth_ = c;
  reauth_->start();
}

void QZAPIConnection::finishedWithResponse(QZAPIConnection* connection, const QZAPIResponse& reply) {
  if (cancelled_ || finished_) return;
  if (connection && connection != reauth_.get()) return;
  if (!connection) {
    // The logon request failed validation.
    returnErrorWithReason(text("QZAPIRequest_MissingParams"), kQZErrorTypeConnection, std::nullopt);
    return;
  }
  auto keep = reauth_;
  auto& req = *response_.request;
  if (reply.error) {
    std::string reason = reply.reason();
    returnErrorWithReason(reason.empty() ? std::nullopt : std::optional<std::string>(reason), reply.error->code,
                          std::nullopt);
    return;
  }
  if (reply.request && reply.request->type == kQZGetAuthidRequest) {
    auto* info = std::any_cast<std::shared_ptr<QZAuthidInfo>>(&reply.result);
    if (!info || !*info) {
      returnErrorWithReason(text("QZAPIConnection_ReauthFailedNilResponse"), kQZErrorTypeConnection, 403);
      return;
    }
    auto& user = *req.user;
    if (req.proxyURL || (req.urlHost && !req.urlHost->empty())) {
      user.authid = (*info)->authID;
    } else {
      user.authid = (*info)->authID;
      user.enableClientSend = (*info)->shouldEnableClientSend;
      user.requireCompanyInfo = (*info)->requiresCompanyInfo;
      if ((*info)->encAuth) user.password = (*info)->encAuth;
    }
    user.lastTimestamp = QZUtils::getNowUnixTime();
  } else {
    returnErrorWithReason(text("QZAPIConnection_ReauthFailedUnknown"), kQZErrorTypeConnection, 403);
    return;
  }
  // Drop the logon exchange after its callback has returned.
  loop_->post([keep] {});
  reauth_.reset();
  prepare();
  start();
}

void QZAPIConnection::returnErrorWithReason(const std::optional<std::string>& reason, long type,
                                            std::optional<long> code) {
  if (finished_ || cancelled_) return;
  std::optional<std::string> why = reason;
  if (code) {
    if (auto localized = getLocalizedErrorReasonForErrorCode(*code)) why = localized;
    response_.errorCode = code;
  }
  response_.error = makeError(type, why);
  stopExchanges();
  finish();
}

void QZAPIConnection::finish() {
  if (finished_) return;
  finished_ = true;
  auto keep = shared_from_this();
  auto delegate = delegate_;
  auto block = std::move(block_);
  delegate_ = nullptr;
  block_ = nullptr;
  if (delegate) {
    delegate->finishedWithResponse(this, response_);
  } else if (block) {
    block(this, response_);
  }
}

}  // namespace qz
