/*
 * Runs one request against the service and reports its result or error to a delegate or a block.
 * prepare builds the URL request, start sends it, and the reply passes through handleCompletion
 * and handleJSONResponse to finish. If the service calls the authid invalid, a second connection
 * owned by this one logs on with this one as its delegate, after which the first request is
 * prepared and sent again. A SAML logon may first walk the identity provider's form pages through
 * handleProviderPage. The cancelled and finished flags make late callbacks harmless, and
 * process-wide settings sit behind a mutex.
 */
#include "documents/qz/qz_connection.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/utf.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_logon_requests.h"
#include "documents/qz/qz_saml.h"
#include "base/base64.h"
#include "documents/qz/qz_utils.h"
#include "platform/host_prefs.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/url_loading.h"

namespace qz {

namespace {

// Guards the three settings below. A std::mutex is not recursive, so a function must release it
// before calling another that locks it.
std::mutex gMu;
std::string gControlPlane;
std::string gWebDomain;
bool gOverride = false;

// Compared with the lowercased message of a reply, so this text has to stay in lower case.
constexpr const char* kInvalidAuthidMessage = "[auth] invalid authid. please log in again.";

// The key is also the default, so a key without a translation comes back as itself.
std::string text(const char* key) { return platform::localizedString(key, "QZAPIFramework", key); }

void debugLine(const std::string& line) {
  if (QZAPIFramework::sharedFramework().shouldDebugToConsole) std::fprintf(stderr, "%s\n", line.c_str());
}

// URLs in log lines lose their query: it may carry parameters.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// The explicit length of 3 keeps the NUL in the search set; built from the plain literal, the
// string would end before it.
bool hasUnsafeByte(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A reply's envelope built as a tree, all but its "value", whose parse
// events go to the request's own reader as they come (a repeated "value"
// starts a fresh reader: the last one holds, as in a tree).
class EnvelopeEvents final : public nlohmann::json_sax<nlohmann::json> {
  using json = nlohmann::json;

 public:
  // The false turns off the tree builder's exceptions, so bad input ends in a false return.
  // Envelope and request are held by reference and must outlive the parse.
  EnvelopeEvents(json& envelope, QZAPIRequest& request) : dom_(envelope, false), request_(request) {}

  // While routing, events go to the value's reader, otherwise to the tree. A scalar may be the
  // whole value, so each scalar event passes through scalarEnds.
  bool null() override { return routing_ ? scalarEnds(value_->null()) : dom_.null(); }
  bool boolean(bool v) override { return routing_ ? scalarEnds(value_->boolean(v)) : dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) override {
    return routing_ ? scalarEnds(value_->number_integer(v)) : dom_.number_integer(v);
  }
  bool number_unsigned(json::number_unsigned_t v) override {
    return routing_ ? scalarEnds(value_->number_unsigned(v)) : dom_.number_unsigned(v);
  }
  bool number_float(json::number_float_t v, const json::string_t& s) override {
    return routing_ ? scalarEnds(value_->number_float(v, s)) : dom_.number_float(v, s);
  }
  bool string(json::string_t& v) override { return routing_ ? scalarEnds(value_->string(v)) : dom_.string(v); }
  bool binary(json::binary_t& v) override { return routing_ ? scalarEnds(value_->binary(v)) : dom_.binary(v); }
  bool key(json::string_t& k) override {
    if (routing_) return value_->key(k);
    // Only a "value" directly inside the outermost object is diverted; one nested deeper in the
    // envelope stays in the tree. The key itself is not passed to the tree, so the finished
    // envelope has no "value" entry.
    if (depth_ == 1 && k == "value") {
      value_ = request_.valueEvents();
      // Without a reader the parse is stopped, since the value would have nowhere to go.
      if (!value_) return false;
      routing_ = true;
      valueDepth_ = 0;
      return true;
    }
    return dom_.key(k);
  }
  bool start_object(std::size_t n) override {
    if (!routing_) {
      ++depth_;
      return dom_.start_object(n);
    }
    ++valueDepth_;
    return value_->start_object(n);
  }
  bool start_array(std::size_t n) override {
    if (!routing_) {
      ++depth_;
      return dom_.start_array(n);
    }
    ++valueDepth_;
    return value_->start_array(n);
  }
  bool end_object() override {
    if (routing_) return nestEnds(value_->end_object());
    --depth_;
    return dom_.end_object();
  }
  bool end_array() override {
    if (routing_) return nestEnds(value_->end_array());
    --depth_;
    return dom_.end_array();
  }
  // The false makes sax_parse fail, which handleJSONResponse reports as a JSON parse error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The reader of the last "value"; nullptr when the envelope had none.
  QZValueEvents* value() const { return value_.get(); }

 private:
  // At depth 0 the scalar was the whole value, as in "value":5, and the next key belongs to the
  // envelope again. Deeper scalars leave routing on.
  bool scalarEnds(bool ok) {
    if (valueDepth_ == 0) routing_ = false;
    return ok;
  }
  // For "value":[{"a":1}] the depth goes 1, 2, then back to 1 at the object's end and 0 at the
  // array's end, where routing stops.
  bool nestEnds(bool ok) {
    if (--valueDepth_ == 0) routing_ = false;
    return ok;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  QZAPIRequest& request_;
  std::unique_ptr<QZValueEvents> value_;
  bool routing_ = false;
  // depth_ counts the open containers of the envelope and valueDepth_ those of the value; while
  // one moves, the other stands still.
  int depth_ = 0, valueDepth_ = 0;
};

// The error type becomes the code within the domain. Without a reason the key is left out, and
// QZAPIResponse::reason then gives an empty text.
base::Error makeError(long type, const std::optional<std::string>& reason) {
  base::Error e(kQZErrorDomain, type);
  if (reason) e.userInfo[kLocalizedFailureReasonKey] = *reason;
  return e;
}

}  // namespace

// The delegate that the URL session calls, with the state of the exchange in progress. The
// connection owns it, so it refers back weakly to avoid a cycle.
struct QZAPIConnection::Private : platform::UrlSessionDelegate {
  std::weak_ptr<QZAPIConnection> owner;
  std::unique_ptr<platform::UrlSession> session;
  std::shared_ptr<platform::UrlTask> task;
  // What sendCurrent sends next; prepare fills it, and each provider page replaces it with the
  // following hop.
  platform::UrlRequest urlRequest;
  bool prepared = false;
  // Identity-provider walk: credentials go only over https to this host.
  bool walking = false;
  // Kept in lower case, because isIdpUrl lowers only the URL's side of the comparison.
  std::string idpHost;
  std::string walkUser;
  base::SecretString walkPassword;
  int hops = 0;

  bool isIdpUrl(const std::string& url) const {
    auto pieces = platform::urlPieces(url);
    if (!pieces) return false;
    return lower(pieces->scheme) == "https" && lower(pieces->host) == idpHost;
  }

  void willPerformRedirect(platform::UrlTask&, const platform::UrlResponse&, const platform::UrlRequest& next,
                           std::function<void(std::optional<platform::UrlRequest>)> decide) override {
    platform::UrlRequest r = next;
    // The redirect is followed either way, but once it leaves the provider's host or https, the
    // Authorization header is removed first. Header names are compared without regard to case.
    if (walking && !isIdpUrl(r.url)) {
      platform::HeaderList kept;
      for (auto& h : r.headers)
        if (lower(h.first) != "authorization") kept.push_back(h);
      r.headers = std::move(kept);
    }
    decide(std::move(r));
  }

  void didReceiveChallenge(platform::UrlTask&, const platform::AuthChallenge& challenge,
                           std::function<void(platform::ChallengeDisposition, platform::Credential)> decide) override {
    // Certificate questions are left to the platform's own handling and do not count as a login
    // challenge.
    if (challenge.kind == platform::ChallengeKind::ServerTrust || challenge.kind == platform::ChallengeKind::ClientCertificate) {
      decide(platform::ChallengeDisposition::PerformDefaultHandling, {});
      return;
    }
    // The password is offered once: a challenge with an earlier failure means the provider refused
    // it, and answering again would repeat the same credentials. Proxies and other hosts do not
    // get it.
    if (walking && !challenge.proxy && challenge.previousFailureCount == 0 && lower(challenge.scheme) == "https" &&
        lower(challenge.host) == idpHost) {
      platform::Credential cred;
      cred.user = walkUser;
      cred.password = walkPassword;
      decide(platform::ChallengeDisposition::UseCredential, std::move(cred));
      return;
    }
    // Any other HTTP authentication challenge is never answered.
    if (auto c = owner.lock()) c->authChallenged_ = true;
    decide(platform::ChallengeDisposition::CancelAuthenticationChallenge, {});
  }
};

std::string QZAPIResponse::reason() const {
  if (!error) return {};
  auto it = error->userInfo.find(kLocalizedFailureReasonKey);
  if (it == error->userInfo.end()) return {};
  // The pointer form of any_cast gives null if the entry holds something other than a std::string,
  // so a foreign value reads as no reason instead of throwing.
  auto* s = std::any_cast<std::string>(&it->second);
  return s ? *s : std::string();
}

QZAPIFramework& QZAPIFramework::sharedFramework() {
  // Created on first use; the language makes this initialisation thread-safe.
  static QZAPIFramework framework;
  return framework;
}

std::string QZAPIConnection::getControlPlane() {
  {
    // The inner block ends the lock before the preferences are read.
    std::lock_guard lock(gMu);
    if (!gControlPlane.empty()) return gControlPlane;
  }
  // The deployment's setting, until a caller names one.
  return platform::HostPrefs::standard().string(kControlPlaneSetting);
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
  {
    // The lock must end with this block: the fallback below calls getControlPlane, which takes the
    // same mutex and would deadlock if it were still held.
    std::lock_guard lock(gMu);
    if (!gWebDomain.empty()) return gWebDomain;
  }
  std::string web = platform::HostPrefs::standard().string(kWebDomainSetting);
  return web.empty() ? getControlPlane() : web;
}
void QZAPIConnection::setWebDomain(const std::string& domain) {
  std::lock_guard lock(gMu);
  gWebDomain = domain;
}

// Takes a host named by a reply only if it is the configured domain or lies under it; otherwise
// the configured one is returned unchanged. The accepted name comes back trimmed and in lower
// case.
std::string QZAPIConnection::acceptedControlPlane(const std::optional<std::string>& fromReply) {
  std::string configured = getControlPlane();
  if (QZUtils::isStringNullOrEmpty(fromReply)) return configured;
  std::string named = lower(QZUtils::trimString(*fromReply));
  std::string domain = lower(configured);
  if (domain.empty()) return configured;
  // With "corp.test" configured, "eu.corp.test" passes because the suffix matches and a dot stands
  // before it. "mycorp.test" has the same suffix, but the character before it is "y", so it fails.
  bool ok = named == domain || (named.size() > domain.size() + 1 && named.compare(named.size() - domain.size(), domain.size(), domain) == 0 &&
                                named[named.size() - domain.size() - 1] == '.');
  // A matching suffix is not enough: a name with a slash, an "@" or a space in front of it is
  // refused here. The colon is allowed for a port.
  for (char c : named)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) ok = false;
  return ok ? named : configured;
}

bool QZAPIConnection::isUnderConfiguredDomain(const std::string& url) {
  auto pieces = platform::urlPieces(url);
  if (!pieces) return false;
  std::string domain = lower(getControlPlane());
  // The configured domain may carry a port, whereas the host from urlPieces does not, so the port
  // is cut off before comparing.
  domain = domain.substr(0, domain.find(':'));
  std::string host = lower(pieces->host);
  if (domain.empty() || host.empty()) return false;
  return host == domain ||
         (host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
          host[host.size() - domain.size() - 1] == '.');
}

std::optional<std::string> QZAPIConnection::getLocalizedErrorReasonForErrorCode(long code) {
  std::string key = "QZAPIConnection_ErrorCode_" + std::to_string(code);
  std::string t = platform::localizedString(key, "QZAPIFramework", key);
  // Getting the key back means there is no text for this code. For code 201 the key is
  // "QZAPIConnection_ErrorCode_201".
  if (t == key) return std::nullopt;
  return t;
}

bool QZAPIConnection::parametersAreSafe(QZAPIRequest& request) {
  // A CR, LF or NUL in a parameter would add header fields of its own.
  auto params = request.getHeaders();
  // A request without parameters has nothing to check.
  if (!params) return true;
  for (const auto& [k, v] : params->pairs())
    if (hasUnsafeByte(k) || hasUnsafeByte(v) || k.empty()) return false;
  return true;
}

// Without a loop of the caller's, timers and session callbacks run on the current one. The request
// is moved into the response, which is where the other methods find it.
QZAPIConnection::QZAPIConnection(std::shared_ptr<QZAPIRequest> request, platform::MainLoop* loop)
    : loop_(loop ? loop : &platform::MainLoop::current()), p_(std::make_unique<Private>()) {
  response_.request = std::move(request);
}

QZAPIConnection::~QZAPIConnection() {
  stopExchanges();
  if (reauth_) {
    // The logon exchange can outlive this object, since a closure posted to the loop may still
    // hold it. Its delegate is a raw pointer to this object and has to be cleared.
    reauth_->delegate_ = nullptr;
    reauth_->cancelled_ = true;
  }
}

// Prepares the exchange but does not send it: the caller can still adjust it and must call start.
// A request that fails validation is reported to the delegate before this returns nullptr, with no
// connection given, while a missing request or delegate gives nullptr without a report.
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
  // Needed before sending, so that an authentication challenge can find the connection and mark
  // it.
  c->p_->owner = c;
  c->prepare();
  return c;
}

// Unlike the delegate form, this one also starts the exchange. The callbacks refer to the
// connection weakly, so the caller must keep the returned pointer until the block has run;
// dropping it ends the exchange without a report.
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

// Builds the request to send from the current state of the request object. It runs again after a
// renewed logon, so everything that depends on the user's authid has to be read here and not
// earlier.
void QZAPIConnection::prepare() {
  auto& req = *response_.request;
  responseContentType_ = 0;
  currentRequestType_ = req.type;
  expectedTimeout_ = actualTimeout_ = 120.0;
  platform::UrlRequest u;
  // Must come before the method is read: a configuration request sets its httpMethod while it
  // builds its URL.
  u.url = req.getURLString().value_or("");
  u.method = req.httpMethod;
  u.timeoutMs = uint32_t(actualTimeout_ * 1000);
  p_->walking = false;
  auto* saml = req.type == kQZGetSAMLAuthidRequest ? dynamic_cast<QZGetSAMLAuthidRequest*>(&req) : nullptr;
  // For these two types the first thing sent is a plain request for the provider's page, not the
  // service call. The service's URL and parameters are left for later, hence the early return.
  if (saml && (saml->samlType == 0 || saml->samlType == 2)) {
    if (p_->task) p_->task->cancel();
    p_->task.reset();
    p_->walking = true;
    p_->hops = 0;
    p_->walkUser = req.user->username.value_or("");
    p_->walkPassword = base::SecretString(req.user->password.value_or(""));
    auto pieces = platform::urlPieces(saml->samlRequestTokenURLString.value_or(""));
    p_->idpHost = pieces ? lower(pieces->host) : std::string();
    platform::UrlRequest hop;
    hop.url = saml->samlRequestTokenURLString.value_or("");
    hop.timeoutMs = u.timeoutMs;
    // Runs after idpHost is set and the hop has its URL, since both decide whether credentials are
    // added.
    addHopCredentials(hop);
    p_->urlRequest = std::move(hop);
    p_->prepared = true;
    return;
  }
  // Here the token is already at hand, so it is posted as a form without visiting a provider.
  if (saml && saml->samlType == 1) {
    std::string body = "SAMLResponse=" + urlEncoded(saml->samlAuthToken.value_or(""));
    u.method = "POST";
    u.body.assign(body.begin(), body.end());
    u.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    u.headers.emplace_back("Content-Length", std::to_string(u.body.size()));
  } else if (u.method == "POST") {
    // The first source that gives a body wins: post data, then form data, then the body stream.
    // Only the form gets a content type and length here.
    if (auto body = req.getPostData()) {
      u.body = std::move(*body);
    } else if (auto form = req.getFormData()) {
      u.body = std::move(*form);
      u.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      u.headers.emplace_back("Content-Length", std::to_string(u.body.size()));
    } else if (auto stream = req.getBodyStream()) {
      u.body = std::move(*stream);
    }
  }
  debugLine("APICONNECTION URL: " + withoutQuery(u.url));
  u.headers.emplace_back("Accept-Encoding", "gzip");
  // The request's parameters travel as header fields, which is why parametersAreSafe refuses line
  // breaks in them.
  if (auto params = req.getHeaders())
    for (const auto& [k, v] : params->pairs()) u.headers.emplace_back(k, v);
  // An exchange still under way is cancelled before its request is replaced, so that two replies
  // cannot compete.
  if (p_->task) p_->task->cancel();
  p_->task.reset();
  p_->urlRequest = std::move(u);
  p_->prepared = true;
}

// Used for the first send and again after a renewed logon; the session is then reused. A cancelled
// or finished connection stays silent.
void QZAPIConnection::start() {
  if (cancelled_ || finished_) return;
  if (!QZUtils::connectedToNetwork(p_->urlRequest.url)) {
    returnErrorWithReason(text("QZAPIConnection_NoNetworkConnection"), kQZErrorTypeConnection, 201);
    return;
  }
  if (!p_->prepared) return;
  std::weak_ptr<QZAPIConnection> weak = weak_from_this();
  if (timer_) loop_->cancelTimer(timer_);
  // This timer only tells the delegate that the reply is slow; the exchange goes on. The timer id
  // is cleared first because a timer that has fired has nothing left to cancel.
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
  // Cleared for each start, as a challenge from an earlier attempt would otherwise turn a good
  // reply into an error.
  authChallenged_ = false;
  // Takes up a limit set through setExpectedTimeout between prepare and start.
  if (p_->walking) p_->urlRequest.timeoutMs = uint32_t(actualTimeout_ * 1000);
  sendCurrent();
}

// Sends whatever urlRequest holds. The reply goes to handleProviderPage while the provider walk
// lasts and to handleCompletion otherwise, so walking has to be switched off before the final post
// to the service is sent.
void QZAPIConnection::sendCurrent() {
  std::weak_ptr<QZAPIConnection> weak = weak_from_this();
  p_->task = p_->session->dataTask(
      p_->urlRequest, [weak](const platform::UrlResponse& response, const std::vector<uint8_t>& body,
                             const std::optional<base::Error>& error) {
        auto c = weak.lock();
        // A completion may already be on its way when the exchange is cancelled; it is dropped
        // here.
        if (!c || c->cancelled_ || c->finished_) return;
        if (c->p_->walking) {
          c->handleProviderPage(response, body, error);
          return;
        }
        c->handleCompletion(response.statusCode, response.header("content-type").value_or(""), body, error);
      });
  p_->task->resume();
}

// Ends the exchange without a report. The receivers are cleared before the task is stopped, so a
// callback set off by stopping it finds nobody to call.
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

// Takes 30 and 120, but refuses 120 and 120, since the slow notice must come before the limit. The
// condition is negated as a whole so that NaN, for which each comparison is false, is refused too.
bool QZAPIConnection::setExpectedTimeout(double expected, double actual) {
  if (!(expected > 0 && actual > 0 && actual > expected)) return false;
  expectedTimeout_ = expected;
  actualTimeout_ = actual;
  return true;
}

// The status code is left unnamed because success and failure are read from the transport error
// and the envelope, not from the HTTP status.
void QZAPIConnection::handleCompletion(long, const std::string& contentType, const std::vector<uint8_t>& body,
                                       const std::optional<base::Error>& error) {
  if (timer_) loop_->cancelTimer(timer_);
  timer_ = 0;
  // Checked before the transport error: cancelling a challenge can also end the task with an
  // error, and the challenge is the more telling reason.
  if (authChallenged_) {
    returnErrorWithReason(text("QZAPIConnection_ReceivedAuthenticationChallenge"), kQZErrorTypeConnection, 202);
    return;
  }
  if (error) {
    std::string reason;
    auto it = error->userInfo.find(kLocalizedFailureReasonKey);
    if (it != error->userInfo.end())
      if (auto* s = std::any_cast<std::string>(&it->second)) reason = *s;
    // The described error stands in when no failure reason was supplied.
    if (reason.empty()) reason = error->description();
    returnErrorWithReason(reason, kQZErrorTypeConnection, 202);
    return;
  }
  // A reply without a content type is treated as JSON, value 0; another type gives 2, and a blob
  // of that type is then written without looking for an envelope.
  responseContentType_ = contentType.empty() || lower(contentType).find("json") != std::string::npos ? 0 : 2;
  auto& req = *response_.request;
  if (req.type == kQZGetConfigRequest && req.streamsReplyBody()) {
    // A blob the service types as JSON is still the blob; only the
    // envelope (an object with "error") goes the usual way.
    bool envelope = false;
    if (responseContentType_ == 0) {
      auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
      // One more envelope key is needed beside "error", so a stored blob such as {"error":1} is
      // still delivered as a blob.
      envelope = j.is_object() && j.contains("error") &&
                 (j.contains("value") || j.contains("errorMessage") || j.contains("errorCode"));
    }
    if (!envelope) {
      if (auto out = req.getOutputStream()) {
        out->open();
        // A failed write is an error even though the download succeeded; reporting "OK" would hide
        // an incomplete blob. The stream is closed in both cases.
        bool written = out->write(body.data(), body.size());
        out->close();
        if (!written) {
          returnErrorWithReason(text("QZAPIConnection_NilResponse"), kQZErrorTypeConnection, 301);
          return;
        }
      }
      response_.result = std::string("OK");
      finish();
      return;
    }
  }
  handleJSONResponse(body);
}

void QZAPIConnection::handleJSONResponse(const std::vector<uint8_t>& body) {
  try {
    std::string raw(body.begin(), body.end());
    // Text that is not UTF-8 is refused before the JSON parser sees it.
    if (!base::isValidUtf8(raw)) {
      returnErrorWithReason(text("QZAPIConnection_NilResponse"), kQZErrorTypeConnection, 301);
      return;
    }
    if (currentRequestType_ == kQZGetSAMLAuthidRequest) {
      auto* saml = dynamic_cast<QZGetSAMLAuthidRequest*>(response_.request.get());
      // A SAML logon reply counts only in mode 3, which handleProviderPage sets just before
      // posting the form to the service. Moving on to 4 keeps the same request from taking a
      // second reply.
      if (!saml || saml->samlDanceMode != 3) {
        returnErrorWithReason("QZGetSAMLAuthidRequest " + text("QZAPIConnection_JSONParseError") + " (01).",
                              kQZErrorTypeConnection, 200);
        return;
      }
      saml->samlDanceMode = 4;
    }
    std::string trimmed = QZUtils::trimString(raw);
    nlohmann::json j;
    // A request that reads its value from parse events gets them straight
    // from the text; the rest of the envelope is a small tree either way.
    std::optional<EnvelopeEvents> events;
    // This call only asks whether the request has an event reader; the one made here is discarded,
    // and EnvelopeEvents obtains a fresh one at each "value".
    if (response_.request->valueEvents()) events.emplace(j, *response_.request);
    // Either way a failure gives false: the event parser returns it, and the tree parser, with
    // exceptions off, yields a discarded value.
    bool parsed = events ? nlohmann::json::sax_parse(trimmed, &*events)
                         : !(j = nlohmann::json::parse(trimmed, nullptr, false)).is_discarded();
    if (!parsed) {
      returnErrorWithReason(text("QZAPIConnection_JSONParseError") + " (02)", kQZErrorTypeConnection, 301);
      return;
    }
    if (!j.is_object()) {
      returnErrorWithReason(text("QZAPIConnection_UnknownRsponseFormat"), kQZErrorTypeConnection, 301);
      return;
    }
    // An envelope without "error" counts as a success.
    if (!flagForKey(j, "error").value_or(false)) {
      static const nlohmann::json kNull;
      auto it = j.find("value");
      // With an event reader the value never reached the tree, so its result is taken from the
      // reader. If there was no "value" at all, the request's own parser gets JSON null and
      // decides whether that is acceptable.
      std::any result = events && events->value() ? events->value()->result()
                        : response_.request->parseResponseFromJSONValue(it != j.end() ? *it : kNull);
      // An empty any is how a request says that it could not read the value.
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
      // A code sent as text is converted here: "124" gives 124, and a text without leading digits
      // gives 0.
      if (auto s = stringForKey(j, "errorCode")) code = std::strtol(s->c_str(), nullptr, 10);
    }
    std::string message = stringForKey(j, "errorMessage").value_or("");
    debugLine("APICONNECTION QZERROR: " + message);
    // Logon requests are excluded from the renewed logon below, as an invalid logon cannot be
    // cured by another.
    bool isLogon = currentRequestType_ == kQZGetAuthidRequest || currentRequestType_ == kQZGetSAMLAuthidRequest ||
                   currentRequestType_ == kQZGetSSOInfoRequest;
    // Either the message or the code is enough. If only the message matched, 124 is passed on as
    // the code.
    if ((lower(message) == kInvalidAuthidMessage || code == 124) && !reauthTried_ && !isLogon) {
      reauthenticate(code.value_or(124), message);
      return;
    }
    returnErrorWithReason(message, kQZErrorTypeService, code);
  } catch (const std::exception&) {
    returnErrorWithReason(text("QZAPIConnection_JSONParseError") + " (03)", kQZErrorTypeConnection, 301);
  }
}

// Chooses a logon by what the user record still holds: name, password and subdomain for a plain
// logon; for SAML, name and password lead to a lookup of the provider, and failing those a saved
// token is exchanged. With none of these the service's original error is returned.
void QZAPIConnection::reauthenticate(long code, const std::string& message) {
  // Set before anything is sent, so the repeated request ends with an error if its authid is
  // refused again, instead of looping.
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
    // The logon goes to the same host as the refused request, because that is where the new authid
    // will be used.
    if (req.proxyURL) {
      if (auto pieces = platform::urlPieces(*req.proxyURL)) r->urlHost = pieces->host;
    } else if (req.urlHost) {
      r->urlHost = req.urlHost;
    }
    logon = r;
  }
  if (user && saml && !QZUtils::isStringNullOrEmpty(user->username) && !QZUtils::isStringNullOrEmpty(user->password)) {
    auto r = std::make_shared<QZGetSSOInfoRequest>();
    r->user = user;
    r->extended = true;
    logon = r;
  } else if (user && saml && !QZUtils::isStringNullOrEmpty(user->samlAuthToken)) {
    auto r = QZGetSAMLAuthidRequest::initWithSAMLAuthToken(user->samlAuthToken);
    r->isAutoLogin = true;
    r->user = user;
    logon = r;
  }
  if (!logon) {
    returnErrorWithReason(message, kQZErrorTypeService, code);
    return;
  }
  // If the logon fails validation, this call has already reported to finishedWithResponse with a
  // null connection.
  auto c = getQZAPIConnectionWithRequest(logon, static_cast<QZAPIConnectionDelegate*>(this), loop_);
  if (!c) return;  // the validation error already ended this exchange
  c->reauthTried_ = true;  // a logon that meets 124 ends; it never logs on again itself
  reauth_ = c;
  // Started only after reauth_ is set, since finishedWithResponse ignores a connection that is not
  // the current one.
  reauth_->start();
}

// Receives the outcome of the logon exchange, not of the caller's request. A provider lookup leads
// to a second logon exchange that reports here again; a completed logon updates the user and
// repeats the request.
void QZAPIConnection::finishedWithResponse(QZAPIConnection* connection, const QZAPIResponse& reply) {
  if (cancelled_ || finished_) return;
  // A reply from a replaced logon exchange is ignored.
  if (connection && connection != reauth_.get()) return;
  if (!connection) {
    // The logon request failed validation.
    returnErrorWithReason(text("QZAPIRequest_MissingParams"), kQZErrorTypeConnection, std::nullopt);
    return;
  }
  auto keep = reauth_;
  auto& req = *response_.request;
  // The logon's failure becomes the outcome of the caller's request, with its reason and error
  // type.
  if (reply.error) {
    std::string reason = reply.reason();
    returnErrorWithReason(reason.empty() ? std::nullopt : std::optional<std::string>(reason), reply.error->code,
                          std::nullopt);
    return;
  }
  if (reply.request && (reply.request->type == kQZGetAuthidRequest || reply.request->type == kQZGetSAMLAuthidRequest)) {
    auto* info = std::any_cast<std::shared_ptr<QZAuthidInfo>>(&reply.result);
    if (!info || !*info) {
      returnErrorWithReason(text("QZAPIConnection_ReauthFailedNilResponse"), kQZErrorTypeConnection, 403);
      return;
    }
    // There is a user at this point, because reauthenticate builds no logon without one.
    auto& user = *req.user;
    // After a password logon through a proxy or at a named host, only the authid is taken over;
    // the password and other settings stay as they were.
    if (reply.request->type == kQZGetAuthidRequest && (req.proxyURL || (req.urlHost && !req.urlHost->empty()))) {
      user.authid = (*info)->authID;
    } else {
      user.authid = (*info)->authID;
      user.enableClientSend = (*info)->shouldEnableClientSend;
      user.requireCompanyInfo = (*info)->requiresCompanyInfo;
      // A password logon may return a replacement for the stored password, which later renewals
      // then use.
      if ((*info)->encAuth && reply.request->type == kQZGetAuthidRequest) user.password = (*info)->encAuth;
    }
    user.lastTimestamp = QZUtils::getNowUnixTime();
  } else if (reply.request && reply.request->type == kQZGetSSOInfoRequest) {
    auto* list = std::any_cast<nlohmann::json>(&reply.result);
    auto& user = *req.user;
    std::optional<std::string> app, api, provider;
    int samlType = 0;
    if (list && list->is_array()) {
      // The first value found for each of the two control planes wins, wherever it stands in the
      // list.
      for (const auto& e : *list) {
        if (!app) app = stringForKey(e, "AppCP");
        if (!api) api = stringForKey(e, "ApiCP");
      }
      for (const auto& e : *list) {
        auto key = stringForKey(e, "key");
        auto value = stringForKey(e, "value");
        if (key && value && (*key == "saml-adfs-basic" || *key == "saml-adfs-basic-post")) {
          provider = value;
          // The type chosen here steers the walk: with 0 the credentials go along with each
          // request to the provider, with 2 they wait for a challenge.
          samlType = *key == "saml-adfs-basic" ? 0 : 2;
          break;
        }
      }
    }
    // A name outside the configured domain is replaced by the configured one, so the reply cannot
    // move the user elsewhere.
    if (app) user.appControlPlane = acceptedControlPlane(app);
    if (api) user.apiControlPlane = acceptedControlPlane(api);
    // The provider gets the user's password: only one the configured domain names.
    if (!provider || !isUnderConfiguredDomain(*provider)) {
      returnErrorWithReason(text("QZAPIConnection_ReauthFailedUnsupportedSAML"), kQZErrorTypeConnection, 403);
      return;
    }
    auto saml = std::make_shared<QZGetSAMLAuthidRequest>(samlType);
    saml->samlRequestTokenURLString = provider;
    saml->user = req.user;
    saml->isAutoLogin = true;
    auto c = getQZAPIConnectionWithRequest(saml, static_cast<QZAPIConnectionDelegate*>(this), loop_);
    if (!c) return;
    c->reauthTried_ = true;
    // The assignment below drops the provider lookup, whose callback is still running; the posted
    // closure holds it until a later turn of the loop.
    loop_->post([keep] {});
    reauth_ = c;
    reauth_->start();
    return;
  } else {
    returnErrorWithReason(text("QZAPIConnection_ReauthFailedUnknown"), kQZErrorTypeConnection, 403);
    return;
  }
  // Drop the logon exchange after its callback has returned.
  loop_->post([keep] {});
  reauth_.reset();
  // Preparing again is what puts the new authid into the headers; starting alone would resend the
  // refused one.
  prepare();
  start();
}

void QZAPIConnection::returnErrorWithReason(const std::optional<std::string>& reason, long type,
                                            std::optional<long> code) {
  if (finished_ || cancelled_) return;
  std::optional<std::string> why = reason;
  if (code) {
    // A localised text for the code takes precedence over the given reason, which remains when
    // there is none. The code is kept in the response either way.
    if (auto localized = getLocalizedErrorReasonForErrorCode(*code)) why = localized;
    response_.errorCode = code;
  }
  response_.error = makeError(type, why);
  // Timer and task end before the report, so no slow notice can follow the outcome.
  stopExchanges();
  finish();
}

// Reports once: the flag is set before the callback, and later calls return at once.
void QZAPIConnection::finish() {
  if (finished_) return;
  finished_ = true;
  // The receiver may drop its last pointer to this connection inside the callback; this one keeps
  // the object alive until the function returns.
  auto keep = shared_from_this();
  auto delegate = delegate_;
  // Moved out and cleared before the call, so that whatever the block captured is released
  // afterwards and not held by the connection.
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

namespace qz {

// Adds the Basic header where the walk calls for it. For type 2, or a URL that is not on the
// provider's host over https, the hop is left as it is and didReceiveChallenge decides about
// credentials.
void QZAPIConnection::addHopCredentials(platform::UrlRequest& hop) {
  // Basic goes before any challenge for type 0, and only to the provider.
  auto* saml = dynamic_cast<QZGetSAMLAuthidRequest*>(response_.request.get());
  if (!saml || saml->samlType != 0 || !p_->isIdpUrl(hop.url)) return;
  std::string pair = p_->walkUser + ":" + std::string(p_->walkPassword.reveal());
  base::SecretString header("Basic " + base::base64Encode(std::span<const uint8_t>(
                                           reinterpret_cast<const uint8_t*>(pair.data()), pair.size())));
  // The joined name and password are plain text, so the buffer is wiped as soon as it has been
  // encoded.
  base::secureWipe(pair.data(), pair.size());
  hop.headers.emplace_back("Authorization", header.reveal());
}

// Takes one step of the provider walk: it reads the form on the page and either posts it to the
// service, which ends the walk, or posts it to the provider's next page. The numbers in brackets
// tell the failures apart in the message.
void QZAPIConnection::handleProviderPage(const platform::UrlResponse& response, const std::vector<uint8_t>& body,
                                         const std::optional<base::Error>& error) {
  if (timer_) loop_->cancelTimer(timer_);
  timer_ = 0;
  const std::string failed = "Attempted login was not successful.";
  if (authChallenged_) {
    returnErrorWithReason(failed + " (10)", kQZErrorTypeService, 122);
    return;
  }
  if (error) {
    std::string reason;
    if (error->domain == platform::kUrlErrorDomain && error->code == platform::kUrlErrorTimedOut) {
      reason = "Connection timed out. (01)";
    } else if (error->domain == platform::kUrlErrorDomain &&
               (error->code == platform::kUrlErrorUserCancelledAuthentication)) {
      reason = failed + " (10)";
    } else {
      reason = error->description();
      if (reason.empty()) reason = failed + " (09)";
    }
    returnErrorWithReason(reason, kQZErrorTypeService, 122);
    return;
  }
  std::string page(body.begin(), body.end());
  // Empty pages and pages without a posting form are told apart from forms that cannot be
  // continued, which refuse handles.
  if (page.empty()) {
    returnErrorWithReason(failed + " (05)", kQZErrorTypeService, std::nullopt);
    return;
  }
  if (!isFormPostInHTMLString(page)) {
    returnErrorWithReason(failed + " (04)", kQZErrorTypeService, std::nullopt);
    return;
  }
  QZPostForm form = parsePostFormFromHTMLString(page);
  auto refuse = [&] {
    // The page itself may hold the user's tokens: only where it came from is logged.
    std::fprintf(stderr, "HTML(%ld, %s)\n", response.statusCode, withoutQuery(response.url).c_str());
    returnErrorWithReason(failed + " (03)", kQZErrorTypeService, std::nullopt);
  };
  // To go on, a form needs a target and at least one of the two tokens.
  if (!form.actionurl || form.actionurl->empty() || (!form.actiontoken && !form.posttoken)) {
    refuse();
    return;
  }
  std::string action = *form.actionurl;
  std::string checked = lower(action);
  // A relative target is completed from the address of the page it came from, which after
  // redirects may differ from the one requested.
  if (checked.rfind("http", 0) != 0) {
    auto base = platform::urlPieces(response.url);
    if (!base) {
      refuse();
      return;
    }
    std::string origin = base->scheme + "://" + base->host + (base->port ? ":" + std::to_string(*base->port) : "");
    if (!action.empty() && action[0] == '/') {
      action = origin + action;
    } else {
      // For a page at /adfs/ls/page and the target "next", the directory is /adfs/ls/ and the path
      // becomes /adfs/ls/next. A path without a slash gives an empty directory, replaced by "/".
      std::string dir = base->path.substr(0, base->path.rfind('/') + 1);
      if (dir.empty()) dir = "/";
      action = origin + dir + action;
    }
  }
  if (checked.find("stowbox") != std::string::npos && checked.find("/saml/acs") != std::string::npos) {
    if (!form.posttoken) {
      returnErrorWithReason(failed + " (02)", kQZErrorTypeService, std::nullopt);
      return;
    }
    auto& req = *response_.request;
    platform::UrlRequest post;
    // The token goes to the URL that the request builds itself, not to the one written in the
    // page; the page's target only shows that the walk is over.
    post.url = req.getURLString().value_or("");
    post.method = "POST";
    post.timeoutMs = uint32_t(actualTimeout_ * 1000);
    std::string text;
    for (const auto& [k, v] : form.inputs) {
      // Two inputs a=1 and b=2 become "a=1&b=2"; names and values are both encoded.
      if (!text.empty()) text += "&";
      text += urlEncoded(k) + "=" + urlEncoded(v);
    }
    post.body.assign(text.begin(), text.end());
    base::secureWipe(text.data(), text.size());
    post.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    post.headers.emplace_back("Content-Length", std::to_string(post.body.size()));
    debugLine("URL: " + withoutQuery(post.url));
    if (auto* saml = dynamic_cast<QZGetSAMLAuthidRequest*>(&req)) saml->samlDanceMode = 3;
    // From here the reply is the service's JSON, so it must go to handleCompletion, and the
    // provider's credentials are no longer offered.
    p_->walking = false;
    p_->urlRequest = std::move(post);
    sendCurrent();
    return;
  }
  // Another provider page: only the provider the service named, over https,
  // and never an endless walk.
  if (!p_->isIdpUrl(action) || ++p_->hops > 16) {
    refuse();
    return;
  }
  platform::UrlRequest hop;
  hop.url = action;
  hop.method = "POST";
  std::string text;
  for (const auto& [k, v] : form.inputs) {
    if (!text.empty()) text += "&";
    text += urlEncoded(k) + "=" + urlEncoded(v);
  }
  hop.body.assign(text.begin(), text.end());
  hop.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  hop.timeoutMs = uint32_t(actualTimeout_ * 1000);
  // Each hop is a new request, so the header has to be added again, after the URL is set.
  addHopCredentials(hop);
  p_->urlRequest = std::move(hop);
  sendCurrent();
}

}  // namespace qz
