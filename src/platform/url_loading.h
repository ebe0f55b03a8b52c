#pragma once
// HTTP(S) loading over libcurl. One network thread per UrlSession drives a
// curl multi handle; the caller's delegate runs on the SerialQueue or MainLoop
// it named. Redirects, authentication challenges, server trust and client
// certificates are decided by the delegate. TLS decisions cannot pause a
// handshake, so the handshake is aborted, the delegate asked, and the request
// retried with the answer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/secure.h"

namespace platform {

class MainLoop;
class SerialQueue;

// Error domain and codes of URL loading.
inline constexpr const char* kUrlErrorDomain = "UrlErrorDomain";
enum UrlErrorCode : long {
  kUrlErrorUnknown = -1,
  kUrlErrorCancelled = -999,
  kUrlErrorBadUrl = -1000,
  kUrlErrorTimedOut = -1001,
  kUrlErrorUnsupportedUrl = -1002,
  kUrlErrorCannotFindHost = -1003,
  kUrlErrorCannotConnectToHost = -1004,
  kUrlErrorNetworkConnectionLost = -1005,
  kUrlErrorDnsLookupFailed = -1006,
  kUrlErrorTooManyRedirects = -1007,
  kUrlErrorNotConnectedToInternet = -1009,
  kUrlErrorBadServerResponse = -1011,
  kUrlErrorDataLengthExceedsMaximum = -1103,
  kUrlErrorUserCancelledAuthentication = -1012,
  kUrlErrorSecureConnectionRequired = -1022,  // a redirect from https to plain http, refused
  kUrlErrorSecureConnectionFailed = -1200,
  kUrlErrorServerCertificateUntrusted = -1202,
  kUrlErrorClientCertificateRejected = -1205,
  kUrlErrorClientCertificateRequired = -1206,
};

// User-info key of a failed request's error: true when a connection to the
// server was made before it failed (a handshake or reply that never came).
inline constexpr const char* kUrlErrorConnectedKey = "UrlErrorConnected";
// True when the proxy between, not the server, failed the request (a
// SOCKS or CONNECT exchange that broke, a proxy name that did not resolve).
inline constexpr const char* kUrlErrorProxyKey = "UrlErrorProxy";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive look-up; the first match wins.
std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name);
// Replaces the value of the first field of that name (case-insensitive), or appends one.
void setHeader(HeaderList& headers, const std::string& name, const std::string& value);

// The components of a URL text as the application compares them: the scheme
// as written (not lower-cased), the host lower-cased and without IPv6
// brackets (empty when none), the port only when the text names one, the
// path as written without a trailing slash ("" for none or "/"). nullopt
// when the text is not a URL.
struct UrlComponents {
  std::string scheme, host, path;
  std::optional<int> port;
};
std::optional<UrlComponents> splitUrl(const std::string& url);

// A URL's pieces as the parser gives them, for rebuilding it elsewhere: the
// scheme and host as written (IPv6 in brackets), the port only when written,
// the path with its escapes undone ("" for none), the query and fragment
// without their marks (none when absent). nullopt when the text is not a URL.
struct UrlPieces {
  std::string scheme, host, path;
  std::optional<int> port;
  std::optional<std::string> query, fragment;
};
std::optional<UrlPieces> urlPieces(const std::string& url);

struct UrlRequest {
  std::string url;
  std::string method = "GET";
  HeaderList headers;
  std::vector<uint8_t> body;
  uint32_t timeoutMs = 60000;  // the whole exchange; 0: no limit
  // With a value, the exchange fails once no byte has moved for this long
  // (long transfers that must not have a total limit).
  uint32_t idleTimeoutMs = 0;
  // The longest body taken, 0 for no limit: a longer one (by its
  // Content-Length or as it arrives) fails the task with
  // kUrlErrorDataLengthExceedsMaximum before more of it is kept.
  size_t maxBodyBytes = 0;
  bool handleCookies = true;  // send and store cookies through the session's cookie store
  // Only the connection (http or https, through the proxy's tunnel, under
  // the session's trust and its delegate's decisions): once it stands the
  // delegate hears a response of status 0, then each piece the server sends
  // as data, and the task's send() writes; the task completes when either
  // side closes (a protocol that takes a connection over, a WebSocket's).
  // No HTTP request is sent; the time-out bounds the connecting alone.
  bool connectOnly = false;
  // Free-form properties (e.g. a flag that picks a protocol handler).
  std::map<std::string, std::string> properties;
};

// A reference (a Location value, a link) resolved against the URL it was
// met on; nullopt when either is not a URL.
std::optional<std::string> resolveUrl(const std::string& base, const std::string& ref);

// Whether two URLs share an origin: scheme, host and port (the scheme's own
// port when none is written). Not URLs: no.
bool sameOrigin(const std::string& a, const std::string& b);
// Header fields that carry credentials (authorization, cookies given by
// hand, the device's "X-Orvane-" fields): sent only to the origin the
// request was made for.
bool isCredentialHeader(const std::string& name);
// What a redirect with status to the URL `to` sends next: the request with
// the new URL, GET without a body after 303 (and after 301/302 of a POST),
// and without credential fields when `to` is another origin. A body that
// 307/308 would re-send to another origin is not sent at all: nullopt, why
// says so.
std::optional<UrlRequest> redirectedRequest(const UrlRequest& from, long status, const std::string& to,
                                            std::string* why);

struct UrlResponse {
  std::string url;
  long statusCode = 0;
  HeaderList headers;
  // https: the connection's certificate passed only because the delegate
  // accepted it, not through the trust store.
  bool serverTrustAccepted = false;
  std::optional<std::string> header(const std::string& name) const { return findHeader(headers, name); }
};

// A client identity for TLS client authentication, in PEM.
struct ClientIdentity {
  std::string certificatePem;          // leaf first, then any chain certificates
  base::SecretString privateKeyPem;
};

enum class ChallengeKind { HttpBasic, HttpDigest, HttpNtlm, ServerTrust, ClientCertificate };

// Where a credential applies: what a challenge names, and what the
// credential store keys its credentials by.
struct ProtectionSpace {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-cased
  int port = 0;
  std::string realm;
  ChallengeKind method = ChallengeKind::HttpBasic;
  bool proxy = false;
  bool operator==(const ProtectionSpace&) const = default;
};

// What a server certificate failed on, as far as it tells the user more
// than "not trusted".
enum class TrustFailureCause { NotTrusted, UnknownIssuer, WrongName, Expired };

struct AuthChallenge {
  ChallengeKind kind = ChallengeKind::HttpBasic;
  std::string scheme;         // of the URL that met the challenge, lower-cased
  std::string host;
  int port = 0;
  std::string realm;          // HTTP schemes
  bool proxy = false;         // 407
  uint32_t previousFailureCount = 0;
  UrlResponse failureResponse;               // the 401/407 response
  std::vector<std::string> certificateChainPem;  // ServerTrust: the server's chain, leaf first
  std::string trustFailure;                  // ServerTrust: why it did not verify
  TrustFailureCause trustCause = TrustFailureCause::NotTrusted;  // ServerTrust
  std::vector<std::string> acceptableIssuers;    // ClientCertificate: CA names the server sent

  ProtectionSpace protectionSpace() const { return {scheme, host, port, realm, kind, proxy}; }
};

enum class ChallengeDisposition {
  UseCredential,               // with the credential below
  PerformDefaultHandling,      // HTTP: no credential; trust: refuse untrusted; client cert: send none
  CancelAuthenticationChallenge,
  RejectProtectionSpace,       // treated as default handling
};

// How long a credential a delegate answers with is kept by the session's
// credential store (HTTP schemes, once the server accepted it).
enum class CredentialPersistence { None, ForSession, Permanent };

struct Credential {
  std::string user;
  base::SecretString password;            // HTTP schemes
  CredentialPersistence persistence = CredentialPersistence::None;
  bool trustServer = false;               // ServerTrust: accept this server's certificate
  std::optional<ClientIdentity> identity; // ClientCertificate
};

class UrlTask;

class UrlSessionDelegate {
 public:
  virtual ~UrlSessionDelegate() = default;
  // Return the request to follow (possibly changed), or nullopt to stop and
  // deliver the redirect response itself.
  virtual void willPerformRedirect(UrlTask& task, const UrlResponse& response, const UrlRequest& newRequest,
                                   std::function<void(std::optional<UrlRequest>)> decide) {
    decide(newRequest);
  }
  virtual void didReceiveChallenge(UrlTask& task, const AuthChallenge& challenge,
                                   std::function<void(ChallengeDisposition, Credential)> decide) {
    decide(ChallengeDisposition::PerformDefaultHandling, {});
  }
  virtual void didReceiveResponse(UrlTask& task, const UrlResponse& response) {}
  virtual void didReceiveData(UrlTask& task, const std::vector<uint8_t>& data) {}
  virtual void didComplete(UrlTask& task, const std::optional<base::Error>& error) {}
};

// What a protocol handler's loader tells the session that issued the request.
class UrlProtocolClient {
 public:
  virtual ~UrlProtocolClient() = default;
  virtual void wasRedirected(const UrlRequest& newRequest, const UrlResponse& response) = 0;
  virtual void didReceiveResponse(const UrlResponse& response) = 0;
  virtual void didLoadData(const std::vector<uint8_t>& data) = 0;
  virtual void didFinish() = 0;
  virtual void didFail(const base::Error& error) = 0;
};

// The loading of one claimed request, with whatever state it keeps. The
// session starts it once and stops it once: when the request is cancelled,
// redirected elsewhere or done (also after the loader itself finished or
// failed it). Both calls come on the session's network thread; the loader
// may call its client from any thread, and nothing after it was stopped
// reaches the session.
class UrlProtocolLoader {
 public:
  virtual ~UrlProtocolLoader() = default;
  virtual void startLoading() = 0;
  virtual void stopLoading() = 0;
};

// Serves requests in place of the HTTP stack (a registered URL protocol).
class UrlProtocolHandler {
 public:
  virtual ~UrlProtocolHandler() = default;
  virtual bool canHandle(const UrlRequest& request) = 0;
  // A loader of its own for each claimed request. The default one runs
  // startLoading below, for handlers that keep nothing per request.
  virtual std::shared_ptr<UrlProtocolLoader> makeLoader(const UrlRequest& request,
                                                        std::shared_ptr<UrlProtocolClient> client);
  // The stateless form: serves the request at once. By default it fails
  // (kUrlErrorUnsupportedUrl): a handler overrides this or makeLoader.
  virtual void startLoading(const UrlRequest& request, std::shared_ptr<UrlProtocolClient> client);
};

// The handler of a URL protocol class: P::canInitWithRequest claims, and each
// claimed request gets a P of its own, made from P::canonicalRequestForRequest.
template <class P>
class UrlProtocolClassHandler : public UrlProtocolHandler {
 public:
  bool canHandle(const UrlRequest& request) override { return P::canInitWithRequest(request); }
  std::shared_ptr<UrlProtocolLoader> makeLoader(const UrlRequest& request,
                                                std::shared_ptr<UrlProtocolClient> client) override {
    return std::make_shared<P>(P::canonicalRequestForRequest(request), std::move(client));
  }
};

// A handler's process-wide registration for protocols switched on and off
// repeatedly: registered at most once; start and stop from any thread.
class UrlProtocolRegistration {
 public:
  explicit UrlProtocolRegistration(std::shared_ptr<UrlProtocolHandler> handler)
      : handler_(std::move(handler)) {}
  // Registers the handler unless it is registered; stop unregisters it.
  void start();
  void stop();
  bool isStarted() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<UrlProtocolHandler> handler_;
  bool registered_ = false;  // under mu_
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;       // without a leading dot
  bool includeSubdomains = false;
  std::string path = "/";
  bool secure = false;
  bool httpOnly = false;
  int64_t expires = 0;      // Unix seconds; 0 = session cookie
};

// A cookie store: libcurl's own cookie engine in a share handle. Sessions
// may share one (web views, protocols and the store layer use shared()).
class CookieStore {
 public:
  // The process's one shared store.
  static std::shared_ptr<CookieStore> shared();

  CookieStore();
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  std::vector<Cookie> all();
  // The cookies a request to url would carry.
  std::vector<Cookie> cookiesForUrl(const std::string& url);
  void setCookie(const Cookie& cookie);
  // Stores "Set-Cookie" header values as if received from url.
  void storeFromResponse(const std::string& url, const std::vector<std::string>& setCookieValues);
  // The cookies "Set-Cookie" values would set for url (libcurl parses them),
  // by the domain rules: one naming no domain belongs to url's host alone;
  // one naming a domain only when url's host is that domain or (not an
  // address) under it, and the domain holds a dot; a Secure one only over
  // https. A field that ends a cookie gives it with `expires` in the past,
  // which setCookie takes as removing it. Nothing is stored.
  static std::vector<Cookie> cookiesFromResponse(const std::string& url,
                                                 const std::vector<std::string>& setCookieValues);
  // Removes the cookie of that domain, path and name.
  void deleteCookie(const Cookie& cookie);
  // Removes every cookie a request to url would carry.
  size_t deleteCookiesForUrl(const std::string& url);
  void deleteAll();
  // "Cookie" header value for the cookies ("a=1; b=2"); empty for none.
  static std::string headerValue(const std::vector<Cookie>& cookies);

  void* shareHandle() const { return share_; }

 private:
  void addLine(const std::string& line);
  void* share_ = nullptr;
  void* easy_ = nullptr;  // helper handle attached to the share, for queries
  // "Set-Cookie:" lines the helper handle was given; it is replaced before
  // libcurl's per-reply cap (50) would drop the next ones.
  static constexpr unsigned kHeaderLinesPerHelper = 40;
  unsigned headerLines_ = 0;
  std::mutex easyMu_;
  std::mutex locks_[8];
  static void lockCb(void*, int data, int, void* user);
  static void unlockCb(void*, int data, void* user);
};

class UrlSession;
class CredentialStore;

class UrlTask : public std::enable_shared_from_this<UrlTask> {
 public:
  using Completion = std::function<void(const UrlResponse&, const std::vector<uint8_t>&, const std::optional<base::Error>&)>;

  uint64_t identifier() const { return id_; }
  const UrlRequest& originalRequest() const { return original_; }
  // Cancelling completes the task with kUrlErrorCancelled (once).
  void cancel();
  // A connect-only task's bytes to the server, in order, once it stands.
  void send(std::vector<uint8_t> bytes);
  void resume();
  bool finished() const { return finished_.load(); }

 private:
  friend class UrlSession;
  friend struct UrlSessionImpl;
  UrlTask() = default;
  uint64_t id_ = 0;
  UrlRequest original_;
  std::weak_ptr<struct UrlSessionImpl> session_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  Completion completion_;
};

struct UrlSessionConfiguration {
  // Where delegate calls and completions run; with neither, on the network thread.
  SerialQueue* delegateQueue = nullptr;
  MainLoop* delegateLoop = nullptr;
  // Extra trust anchors (PEM files) besides the system's.
  std::vector<std::string> extraCaFiles;
  uint32_t maxRedirects = 16;
  std::string userAgent = "Portivo/1.0";
  // The cookies this session sends and keeps; none: a store of its own.
  std::shared_ptr<CookieStore> cookieStore;
  // Where credentials the delegate answers with are kept (by their
  // persistence, once the server accepted them); none: nowhere.
  std::shared_ptr<CredentialStore> credentialStore;
};

class UrlSession {
 public:
  UrlSession(UrlSessionConfiguration config, UrlSessionDelegate* delegate);
  // Cancels what is running and joins the network thread.
  ~UrlSession();
  UrlSession(const UrlSession&) = delete;
  UrlSession& operator=(const UrlSession&) = delete;

  // Created suspended: call resume().
  std::shared_ptr<UrlTask> dataTask(const UrlRequest& request, UrlTask::Completion completion = nullptr);
  CookieStore& cookies();

  // The program's end: every session's network thread stops and is joined,
  // and sessions made later start none, so that no request is still in the
  // TLS library while the process tears it down. Their tasks never finish.
  static void endAllForExit();

  // Process-wide protocol handlers, asked newest first; the one that claims
  // a request makes a loader for it.
  static void registerProtocol(std::shared_ptr<UrlProtocolHandler> handler);
  static void unregisterProtocol(const std::shared_ptr<UrlProtocolHandler>& handler);

 private:
  std::shared_ptr<struct UrlSessionImpl> impl_;
};

// Where OpenSSL's default paths find the system's roots (SSL_CERT_FILE,
// SSL_CERT_DIR or its own) and how those files stand: a store read from them
// is read again once this differs.
std::string systemTrustStamp();

}  // namespace platform
