#include "app/web/secure_browse_protocol.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "app/web/web_log.h"
#include "app/web/web_view_auth_protocol.h"
#include "auth/net/async_http.h"
#include "platform/serial_queue.h"
#include "platform/ui/web_view.h"
#include "runtime/log/orv_log_backend.h"
#include "store/apps/morvath_app_resource.h"
#include "store/catalogue/jx_application.h"
#include "store/store.h"
#include "store/store_manager.h"

using platform::AuthChallenge;
using platform::ChallengeDisposition;
using platform::ChallengeKind;
using platform::Credential;
using platform::UrlRequest;
using platform::UrlResponse;

#define SB_LOG(level, category, ...) \
  OrvLog("SecureBrowseProtocol.m", level, category, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

using namespace weblog;

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool iequals(const std::string& a, const char* b) { return lower(a) == b; }

bool icontains(const std::string& text, const std::string& part) {
  return lower(text).find(lower(part)) != std::string::npos;
}

std::string masked(const std::string& url) { return orvStringByObfuscatingQueryParameters(url); }

// Header names only: cookie and credential values never reach the log.
std::string headerNames(const platform::HeaderList& headers) {
  std::string out;
  for (auto& [k, v] : headers) out += (out.empty() ? "" : ", ") + k;
  return out;
}

std::mutex gStateMu;
std::shared_ptr<const SecureBrowseProtocol::State> gState =
    std::make_shared<const SecureBrowseProtocol::State>();  // under gStateMu

void publish(std::shared_ptr<const SecureBrowseProtocol::State> s) {
  {
    std::lock_guard lk(gStateMu);
    gState.swap(s);
  }
  // The state replaced ends here, outside the lock.
}

platform::UrlProtocolRegistration& registration() {
  static platform::UrlProtocolRegistration r(
      std::make_shared<platform::UrlProtocolClassHandler<SecureBrowseProtocol>>());
  return r;
}

const char* methodName(ChallengeKind k) {
  switch (k) {
    case ChallengeKind::HttpBasic:
      return "HTTPBasic";
    case ChallengeKind::HttpDigest:
      return "HTTPDigest";
    case ChallengeKind::HttpNtlm:
      return "NTLM";
    case ChallengeKind::ServerTrust:
      return "ServerTrust";
    case ChallengeKind::ClientCertificate:
      return "ClientCertificate";
  }
  return "";
}

}  // namespace

// The delegate of every state's session: hands each callback to the
// instance whose connection it is. It lives for the process, as sessions of
// replaced states may still finish loads.
struct SecureBrowseProtocol::Dispatcher : platform::UrlSessionDelegate {
  std::mutex mu;
  std::map<const platform::UrlTask*, std::weak_ptr<SecureBrowseProtocol>> loaders;

  static Dispatcher& shared() {
    static auto* d = new Dispatcher;
    return *d;
  }
  void add(const platform::UrlTask* task, std::weak_ptr<SecureBrowseProtocol> loader) {
    std::lock_guard lk(mu);
    loaders[task] = std::move(loader);
  }
  void remove(const platform::UrlTask* task) {
    std::lock_guard lk(mu);
    loaders.erase(task);
  }
  // Set while a session's thread is in one of these callbacks.
  static inline thread_local bool inCallback = false;

  // Runs fn with the instance of task, if it is still there.
  template <typename F>
  bool with(platform::UrlTask& task, F fn) {
    struct Mark {
      bool was = inCallback;
      Mark() { inCallback = true; }
      ~Mark() { inCallback = was; }
    } mark;
    std::shared_ptr<SecureBrowseProtocol> loader;
    {
      std::lock_guard lk(mu);
      auto it = loaders.find(&task);
      if (it != loaders.end()) loader = it->second.lock();
    }
    if (!loader) return false;
    fn(*loader);
    return true;
  }

  void willPerformRedirect(platform::UrlTask& task, const UrlResponse& response, const UrlRequest& newRequest,
                           std::function<void(std::optional<UrlRequest>)> decide) override {
    if (!with(task,
              [&](SecureBrowseProtocol& p) { p.willPerformRedirect(task, response, newRequest, decide); }))
      decide(std::nullopt);
  }
  void didReceiveChallenge(platform::UrlTask& task, const AuthChallenge& challenge,
                           std::function<void(ChallengeDisposition, Credential)> decide) override {
    if (!with(task, [&](SecureBrowseProtocol& p) { p.didReceiveChallenge(task, challenge, decide); }))
      decide(ChallengeDisposition::CancelAuthenticationChallenge, {});
  }
  void didReceiveResponse(platform::UrlTask& task, const UrlResponse& response) override {
    with(task, [&](SecureBrowseProtocol& p) { p.didReceiveResponse(task, response); });
  }
  void didReceiveData(platform::UrlTask& task, const std::vector<uint8_t>& data) override {
    with(task, [&](SecureBrowseProtocol& p) { p.didReceiveData(task, data); });
  }
  void didComplete(platform::UrlTask& task, const std::optional<base::Error>& error) override {
    with(task, [&](SecureBrowseProtocol& p) { p.didComplete(task, error); });
    remove(&task);
  }
};

namespace {

// Ends sessions whose last holder let go on a session's own thread (an
// instance ending in a callback), which cannot join itself.
platform::SerialQueue& reaper() {
  static auto* q = new platform::SerialQueue("sb-reaper");
  return *q;
}

void endSession(platform::UrlSession* s) {
  if (SecureBrowseProtocol::inSessionCallback())
    reaper().async([s] { delete s; });
  else
    delete s;
}

std::shared_ptr<platform::UrlSession> newSession() {
  platform::UrlSessionConfiguration cfg;  // no queue: callbacks on the session's own thread
  cfg.extraCaFiles = AsyncHTTP::extraTrustAnchors();
  cfg.userAgent = AsyncHTTP::buildUserAgentString();  // requests name their own
  cfg.cookieStore = platform::CookieStore::shared();  // not used: cookies are sent and kept by hand
  return std::shared_ptr<platform::UrlSession>(
      new platform::UrlSession(cfg, &SecureBrowseProtocol::dispatcher()), &endSession);
}

}  // namespace

platform::UrlSessionDelegate& SecureBrowseProtocol::dispatcher() { return Dispatcher::shared(); }
bool SecureBrowseProtocol::inSessionCallback() { return Dispatcher::inCallback; }

// ---- SBHTTPResponse, SBHTTPCookie ----

SBHTTPResponse::SBHTTPResponse(UrlResponse httpResponse, std::string url)
    : httpResponse_(std::move(httpResponse)), url_(std::move(url)) {
  if (auto type = httpResponse_.header("Content-Type")) {
    std::string t = *type;
    size_t semi = t.find(';');
    std::string media = t.substr(0, semi);
    media.erase(0, media.find_first_not_of(" \t"));
    media.erase(media.find_last_not_of(" \t") + 1);
    mimeType_ = lower(media);
    if (semi != std::string::npos) {
      std::string params = lower(t.substr(semi));
      if (size_t cs = params.find("charset="); cs != std::string::npos) {
        std::string cs_value = params.substr(cs + 8);
        cs_value = cs_value.substr(0, cs_value.find_first_of("; \t"));
        cs_value.erase(std::remove(cs_value.begin(), cs_value.end(), '"'), cs_value.end());
        textEncodingName_ = cs_value;
      }
    }
  }
  if (auto len = httpResponse_.header("Content-Length")) {
    const std::string& l = *len;
    if (!l.empty() && l.size() <= 18 && l.find_first_not_of("0123456789") == std::string::npos)
      expectedContentLength_ = std::stoll(l);
  }
}

UrlResponse SBHTTPResponse::urlResponse() const {
  UrlResponse r = httpResponse_;
  r.url = url_;
  return r;
}

SBHTTPCookie::SBHTTPCookie(const platform::Cookie& properties, bool httpOnly)
    : cookie_(properties), bHttpOnly_(httpOnly) {
  cookie_.httpOnly = httpOnly;
}

// ---- class-wide state and registration ----

std::shared_ptr<const SecureBrowseProtocol::State> SecureBrowseProtocol::state() {
  std::lock_guard lk(gStateMu);
  return gState;
}

void SecureBrowseProtocol::startSecureBrowse(const JXApplication& application) {
  auto store = StoreManager::sharedStoreManager().lastUsedStore();
  SB_LOG(kDebug1, kTrace, "Entry. app.storeName: %@.", store && store->name ? store->name->c_str() : "");
  // The store's side of the claim follows the last used store, whichever
  // protocol is chosen.
  auto next = std::make_shared<State>(*state());
  next->storeType = store ? store->storeType() : 0;
  next->ignoreCertErrors = store && store->ignoreCertErrors;
  next->certId = store ? store->certId : std::nullopt;
  next->store = store;
  next->session = newSession();  // nothing of an earlier store's trust rides on kept connections
  auto resource = application.appResource();
  bool rewrite = resource && resource->isVpn && store && store->useDSServiceViaLegacyKQEE &&
                 !store->isPortivoInternal(nullptr);
  if (!rewrite) {
    publish(next);
    WebViewAuthProtocol::start();
    return;
  }
  SB_LOG(kDebug1, kTrace, "isVpn && LegacyKQEE && notInternal.");
  next->gatewayURL = store->defaultGateway.value_or("");
  next->gatewayHost.clear();
  next->gatewayName.clear();
  // The name as requests are compared by (no IPv6 brackets); the host as
  // URLs and "Host" carry it.
  if (auto g = platform::splitUrl(next->gatewayURL)) next->gatewayName = g->host;
  if (auto g = platform::urlPieces(next->gatewayURL))
    next->gatewayHost = g->port ? g->host + ":" + std::to_string(*g->port) : g->host;
  next->rewritePath = kDefaultRewritePath;
  next->rewriteBase = next->gatewayURL + "/" + next->rewritePath;
  publish(next);
  secureBrowsePath();  // keeps the path and the base in the state
  start();
}

void SecureBrowseProtocol::stopSecureBrowse() {
  SB_LOG(kDebug1, kTrace, "Entry.");
  stop();
  WebViewAuthProtocol::stop();
  // Loads under way keep the state they started with, session included.
  auto next = std::make_shared<State>(*state());
  next->session.reset();
  publish(next);
}

void SecureBrowseProtocol::start() { registration().start(); }
void SecureBrowseProtocol::stop() { registration().stop(); }
bool SecureBrowseProtocol::isStarted() { return registration().isStarted(); }

// ---- the rewrite path ----

bool SecureBrowseProtocol::isUsableRewritePath(const std::string& path) {
  if (path.empty() || path == "." || path == "..") return false;
  return std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

std::optional<std::string> SecureBrowseProtocol::rewritePathFromAnswer(long statusCode,
                                                                       const std::string& body) {
  if (statusCode != 200) return std::nullopt;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon != std::string::npos && line.compare(0, colon, "SB") == 0) {
      std::string second = line.substr(colon + 1);
      second = second.substr(0, second.find(':'));
      // The gateway's text goes into every URL: one plain segment only.
      return isUsableRewritePath(second) ? std::optional<std::string>(second) : std::nullopt;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string SecureBrowseProtocol::secureBrowsePath() {
  SB_LOG(kDebug1, kTrace, "Entry.");
  auto current = state();
  UrlRequest request;
  request.url = "https://" + current->gatewayHost + "/KQServices/rewriteMode";
  request.timeoutMs = uint32_t(kRewriteModeTimeoutSeconds * 1000);
  Store* store = current->store.get();
  auto http = AsyncHTTP::asyncHTTPWithRedirect(false, store);
  http->issueRequest(request, store && store->ignoreCertErrors, kRewriteModeTimeoutSeconds);
  auto path = rewritePathFromAnswer(http->statusCode(), http->dataAsString());
  if (!path) {
    SB_LOG(kDebug1, kTrace, "Warning: Secure Browse not available on server %@",
           current->gatewayHost.c_str());
    path = kDefaultRewritePath;
  }
  auto next = std::make_shared<State>(*state());
  next->rewritePath = *path;
  next->rewriteBase = next->gatewayURL + "/" + *path;
  publish(next);
  SB_LOG(kDebug1, kTrace, "Return path: %@.", path->c_str());
  return *path;
}

// ---- claiming ----

bool SecureBrowseProtocol::canInitWithRequest(const UrlRequest& request) {
  SB_LOG(kDebug1, kTrace, "Entry theRequest: %@.", masked(request.url).c_str());
  auto st = state();
  auto answer = [](bool yes, const char* why) {
    SB_LOG(kDebug1, kTrace, "%@", why);
    return yes;
  };
  if (st->storeType != 6) return answer(false, "Not LegacyKQEE. Return NO.");
  auto parts = platform::splitUrl(request.url);
  if (parts && !parts->host.empty() && parts->host == st->gatewayName)
    return answer(false, "hostfqdn is default. Return NO.");
  auto agent = platform::findHeader(request.headers, "User-Agent");
  if (!agent || !icontains(*agent, platform::ui::kWebViewUserAgentToken))
    return answer(false, "Not a web view. Return NO.");
  if (platform::findHeader(request.headers, kMarkerHeader).value_or("") == "YES")
    return answer(false, "Have secure browse http header. Return NO.");
  if (parts && iequals(parts->scheme, "http")) return answer(true, "Request is HTTP. Return YES.");
  if (parts && iequals(parts->scheme, "https")) return answer(true, "Request is HTTPS. Return YES.");
  return answer(false, "Return NO.");
}

// ---- the pure steps ----

std::string SecureBrowseProtocol::pathFromURL(const std::string& url) {
  std::string path = url;
  size_t colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : lower(url.substr(0, colon));
  if (scheme == "http" && url.size() >= 7)
    path = url.substr(7);
  else if (scheme == "https" && url.size() >= 8)
    path = url.substr(8);
  SB_LOG(kDebug1, kTrace, "Return path: %@.", masked(path).c_str());
  return path;
}

std::string SecureBrowseProtocol::deCVPNizeURL(const std::string& text, const std::string& rewriteBase) {
  // Only a text under the base itself; one that merely holds it elsewhere
  // stays as it is.
  const std::string head = rewriteBase + "/";
  if (rewriteBase.empty() || text.compare(0, head.size(), head) != 0) return text;
  std::string rest = text.substr(head.size());
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return text;
  std::string scheme = rest.substr(0, slash);
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) return text;
  return scheme + "://" + rest.substr(slash + 1);
}

std::string SecureBrowseProtocol::deCVPNizeURL(const std::string& text) const {
  return deCVPNizeURL(text, state_->rewriteBase);
}

std::string SecureBrowseProtocol::redirectTarget(const std::string& originalUrl,
                                                 const std::string& redirectedUrl,
                                                 const std::optional<std::string>& location,
                                                 const std::string& rewriteBase) {
  if (!rewriteBase.empty() && redirectedUrl.find(rewriteBase) != std::string::npos)
    return deCVPNizeURL(redirectedUrl, rewriteBase);
  if (location && !location->empty() && (*location)[0] == '/') {
    if (auto o = platform::urlPieces(originalUrl)) {
      if (o->port) return o->scheme + "://" + o->host + ":" + std::to_string(*o->port) + *location;
      return o->scheme + "://" + o->host + *location;
    }
  }
  return redirectedUrl;
}

// ---- loading ----

SecureBrowseProtocol::SecureBrowseProtocol(UrlRequest request,
                                           std::shared_ptr<platform::UrlProtocolClient> client)
    : request_(std::move(request)), client_(std::move(client)), state_(state()) {}

SecureBrowseProtocol::~SecureBrowseProtocol() {
  {
    std::lock_guard lk(mu_);
    done_ = true;
    // The session is shared: a connection nobody reads must not run on.
    if (connection_ && !connection_->finished()) connection_->cancel();
  }
  cleanup();
}

void SecureBrowseProtocol::startLoading() {
  const std::string& actual = request_.url;
  SB_LOG(kDebug1, kTrace, "actual URL is %@\n", masked(actual).c_str());
  auto parts = platform::splitUrl(actual);
  std::string scheme = parts ? parts->scheme : std::string();
  std::string cvpn = state_->rewriteBase + "/" + scheme + "/" + pathFromURL(actual);
  SB_LOG(kDebug1, kTrace, "cvpn URL is %@\n", masked(cvpn).c_str());

  UrlRequest copy = request_;
  copy.timeoutMs = kTimeoutMs;
  copy.url = cvpn;
  platform::setHeader(copy.headers, "Host", state_->gatewayHost);
  platform::setHeader(copy.headers, kGatewayHeader, state_->gatewayHost);
  platform::setHeader(copy.headers, kMarkerHeader, "YES");
  copy.handleCookies = false;

  auto jar = platform::CookieStore::shared();
  std::string cookies;
  for (const std::string& url : {state_->gatewayURL, actual})
    for (auto& c : jar->cookiesForUrl(url)) cookies += c.name + "=" + c.value + "; ";
  if (!cookies.empty()) {
    auto existing = platform::findHeader(copy.headers, "Cookie");
    platform::setHeader(copy.headers, "Cookie",
                        existing && !existing->empty() ? *existing + "; " + cookies : cookies);
  }

  std::lock_guard lk(mu_);
  if (done_) return;
  if (!state_->session) {
    done_ = true;
    client_->didFail(base::Error(platform::kUrlErrorDomain, platform::kUrlErrorUnknown,
                                 "secure browse was not switched on for a store"));
    return;
  }
  connection_ = state_->session->dataTask(copy);
  Dispatcher::shared().add(connection_.get(), weak_from_this());
  connection_->resume();
}

void SecureBrowseProtocol::stopLoading() {
  {
    std::lock_guard lk(mu_);
    done_ = true;
    if (connection_) connection_->cancel();
  }
  cleanup();
}

void SecureBrowseProtocol::cleanup() {
  std::shared_ptr<platform::UrlTask> connection;
  {
    std::lock_guard lk(mu_);
    connection = std::move(connection_);
  }
  if (connection) Dispatcher::shared().remove(connection.get());
}

void SecureBrowseProtocol::willPerformRedirect(platform::UrlTask&, const UrlResponse& response,
                                               const UrlRequest& newRequest,
                                               std::function<void(std::optional<UrlRequest>)> decide) {
  std::string text =
      redirectTarget(request_.url, newRequest.url, response.header("Location"), state_->rewriteBase);
  // The asking session's own request, not the gateway form with our headers.
  UrlRequest next = request_;
  next.url = text;
  next.method = newRequest.method;
  next.body = newRequest.body;
  platform::setHeader(next.headers, kMarkerHeader, "NO");
  // Stored before the client hears of it: the next request must carry them.
  handleCookiesForResponse(response, text);
  {
    std::lock_guard lk(mu_);
    if (!done_) {
      done_ = true;
      client_->wasRedirected(next, response);
    }
    if (connection_) connection_->cancel();
  }
  decide(std::nullopt);
}

void SecureBrowseProtocol::didReceiveChallenge(platform::UrlTask&, const AuthChallenge& challenge,
                                               std::function<void(ChallengeDisposition, Credential)> decide) {
  SB_LOG(kDebug1, kTrace, "%@", methodName(challenge.kind));
  switch (challenge.kind) {
    case ChallengeKind::ServerTrust: {
      // Only a certificate that failed evaluation is asked about. It passes
      // for a store that ignores errors, and then only when it is the one
      // the store's exchanges pinned.
      if (challenge.host == state_->gatewayName && state_->ignoreCertErrors &&
          AsyncHTTP::isAcceptedCertificate(state_->store.get(), challenge)) {
        Credential c;
        c.trustServer = true;
        decide(ChallengeDisposition::UseCredential, c);
        return;
      }
      decide(ChallengeDisposition::PerformDefaultHandling, {});
      return;
    }
    case ChallengeKind::ClientCertificate: {
      if (state_->certId && !state_->certId->empty()) {
        if (auto c = AsyncHTTP::certificateforCertId(*state_->certId); c && c->identity) {
          decide(ChallengeDisposition::UseCredential, *c);
          return;
        }
      }
      decide(ChallengeDisposition::PerformDefaultHandling, {});
      return;
    }
    default:
      decide(ChallengeDisposition::PerformDefaultHandling, {});
  }
}

void SecureBrowseProtocol::didReceiveResponse(platform::UrlTask&, const UrlResponse& response) {
  SBHTTPResponse sb(response, request_.url);
  SB_LOG(kDebug1, kTrace, "Received response: %@\n %@\n %@\n %@", masked(response.url).c_str(),
         masked(sb.url()).c_str(), std::to_string(response.statusCode).c_str(),
         headerNames(response.headers).c_str());
  handleCookiesForResponse(response, request_.url);
  std::lock_guard lk(mu_);
  if (!done_) client_->didReceiveResponse(sb.urlResponse());
}

void SecureBrowseProtocol::didReceiveData(platform::UrlTask&, const std::vector<uint8_t>& data) {
  SB_LOG(kDebug1, kTrace, "Received %lu bytes of data", static_cast<unsigned long>(data.size()));
  std::lock_guard lk(mu_);
  if (!done_) client_->didLoadData(data);
}

void SecureBrowseProtocol::didComplete(platform::UrlTask&, const std::optional<base::Error>& error) {
  {
    std::lock_guard lk(mu_);
    if (done_) return;
    done_ = true;
    if (error) {
      SB_LOG(kDebug1, kTrace, "SecureBrowseProtocol Connection failed! Error - %@ %@",
             error->description().c_str(), masked(request_.url).c_str());
      client_->didFail(*error);
    } else {
      client_->didFinish();
    }
  }
  cleanup();
}

// ---- cookies ----

void SecureBrowseProtocol::handleCookiesForResponse(const UrlResponse& response,
                                                    const std::string& url) const {
  if (response.headers.empty()) return;
  std::vector<std::string> values;
  for (auto& [k, v] : response.headers)
    if (iequals(k, "set-cookie")) values.push_back(v);
  // libcurl parses them, and only what the domain rules allow for url is kept.
  auto parsed = platform::CookieStore::cookiesFromResponse(url, values);
  if (parsed.empty()) return;
  auto jar = platform::CookieStore::shared();
  for (auto& stored : jar->cookiesForUrl(state_->gatewayURL)) {
    bool again = std::any_of(parsed.begin(), parsed.end(), [&](const platform::Cookie& p) {
      return p.name == stored.name && p.value == stored.value;
    });
    if (again) jar->deleteCookie(stored);
  }
  for (auto& p : parsed) jar->setCookie(SBHTTPCookie(p, p.httpOnly).cookie());
}
