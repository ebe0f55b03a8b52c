#include "platform/url_loading.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/credential_store.h"
#include "platform/curl_global.h"
#include "platform/file_lock.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "platform/thread.h"

namespace platform {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One parse of a URL text by libcurl, read part by part.
class ParsedUrl {
 public:
  explicit ParsedUrl(const std::string& url) : url_(url), u_(curl_url()) {
    ok_ = curl_url_set(u_, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  ~ParsedUrl() { curl_url_cleanup(u_); }
  ParsedUrl(const ParsedUrl&) = delete;
  ParsedUrl& operator=(const ParsedUrl&) = delete;

  bool ok() const { return ok_; }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* v = nullptr;
    if (curl_url_get(u_, part, &v, flags) != CURLUE_OK || !v) return std::nullopt;
    std::string text = v;
    curl_free(v);
    return text;
  }
  // libcurl lower-cases the scheme; the text keeps it as written.
  std::string schemeAsWritten() const {
    std::string scheme = get(CURLUPART_SCHEME).value_or("");
    if (url_.size() >= scheme.size() && lower(url_.substr(0, scheme.size())) == scheme)
      scheme = url_.substr(0, scheme.size());
    return scheme;
  }

 private:
  const std::string& url_;
  CURLU* u_;
  bool ok_ = false;
};

std::optional<UrlComponents> splitUrlKeepingSlash(const std::string& url, int* defaultPort = nullptr) {
  ParsedUrl u(url);
  if (!u.ok()) return std::nullopt;
  UrlComponents c;
  c.scheme = u.schemeAsWritten();
  c.host = lower(u.get(CURLUPART_HOST).value_or(""));
  c.path = u.get(CURLUPART_PATH).value_or("");
  if (auto port = u.get(CURLUPART_PORT)) c.port = std::atoi(port->c_str());
  if (defaultPort)
    if (auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT)) *defaultPort = std::atoi(port->c_str());
  if (c.host.size() >= 2 && c.host.front() == '[' && c.host.back() == ']') c.host = c.host.substr(1, c.host.size() - 2);
  return c;
}

struct UrlParts {
  std::string scheme, host, path;
  int port = 0;
};

// What loading needs: the scheme lower-cased, the scheme's port when none is
// written, the path as written with "/" for none.
std::optional<UrlParts> parseUrl(const std::string& url) {
  int port = 0;
  auto c = splitUrlKeepingSlash(url, &port);
  if (!c) return std::nullopt;
  UrlParts p;
  p.scheme = lower(c->scheme);
  p.host = c->host;
  p.path = c->path.empty() ? "/" : c->path;
  p.port = port;
  return p;
}

std::string originKey(const UrlParts& p) { return p.scheme + "://" + p.host + ":" + std::to_string(p.port); }

bool isIpLiteral(const std::string& host) {
  return host.find(':') != std::string::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

std::string certPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, size_t(n));
  BIO_free(bio);
  return out;
}

std::string certFingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  return std::string(reinterpret_cast<char*>(md), n);
}

base::Error urlError(long code, const std::string& text) { return base::Error(kUrlErrorDomain, code, text); }

long mapCurlError(CURLcode c) {
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT: return kUrlErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return kUrlErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return kUrlErrorCannotConnectToHost;
    case CURLE_URL_MALFORMAT: return kUrlErrorBadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return kUrlErrorUnsupportedUrl;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return kUrlErrorNetworkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: return kUrlErrorSecureConnectionFailed;
    case CURLE_OUT_OF_MEMORY:  // also a reply header past libcurl's limit
    case CURLE_WEIRD_SERVER_REPLY: return kUrlErrorBadServerResponse;
    default: return kUrlErrorUnknown;
  }
}

int clientCertExIndex() {
  static int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// Set on a TLS connection whose certificate passed only by the delegate's acceptance.
int acceptedTrustExIndex() {
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

std::string fileStampText(const std::string& path) {
  FileStamp f = fileStampOf(path);
  if (!f.present) return "-";
  return std::to_string(f.dev) + ":" + std::to_string(f.ino) + ":" + std::to_string(f.size) + ":" +
         std::to_string(f.mtimeNs) + ":" + std::to_string(f.ctimeNs);
}

}  // namespace

std::string systemTrustStamp() {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  std::string stamp;
  for (const char* path : {file ? file : X509_get_default_cert_file(), dir ? dir : X509_get_default_cert_dir()})
    stamp += std::string(path) + "\n" + fileStampText(path) + "\n";
  return stamp;
}

namespace {

// The roots a connection checks against: the system's trust store
// (SSL_CERT_FILE, SSL_CERT_DIR, OpenSSL's default paths) and the extra
// anchors. Read once and shared while none of those files changes: reading
// the system's bundle anew costs more than a loopback exchange itself.
// flags: those libcurl set on the store it made. The caller frees the result.
X509_STORE* sharedTrustStore(const std::vector<std::string>& extraCaFiles, unsigned long flags) {
  std::string key = std::to_string(flags) + "\n" + systemTrustStamp();
  for (const auto& f : extraCaFiles) key += f + "\n" + fileStampText(f) + "\n";
  struct Kept {
    std::string key;
    X509_STORE* store;
  };
  // As long as the process: a connection may be made while it exits.
  static auto* mu = new std::mutex;
  static auto* keptStores = new std::deque<Kept>;  // the latest first
  auto& kept = *keptStores;
  std::lock_guard<std::mutex> l(*mu);
  for (auto& k : kept)
    if (k.key == key) {
      X509_STORE_up_ref(k.store);
      return k.store;
    }
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  X509_STORE_set_flags(store, flags);
  X509_STORE_set_default_paths(store);
  for (const auto& f : extraCaFiles) X509_STORE_load_file(store, f.c_str());
  constexpr size_t kKept = 8;
  if (kept.size() == kKept) {
    X509_STORE_free(kept.back().store);
    kept.pop_back();
  }
  kept.push_front({std::move(key), store});
  X509_STORE_up_ref(store);
  return store;
}

// Whether the connection the easy handle runs on was trusted by acceptance:
// kept connections carry it to later requests.
bool connectionTrustAccepted(CURL* easy) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info || info->backend != CURLSSLBACKEND_OPENSSL ||
      !info->internals)
    return false;
  return SSL_get_ex_data(static_cast<SSL*>(info->internals), acceptedTrustExIndex()) != nullptr;
}

}  // namespace

std::optional<std::string> resolveUrl(const std::string& base, const std::string& ref) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &v, 0) == CURLUE_OK) out = v, curl_free(v);
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<UrlPieces> urlPieces(const std::string& url) {
  ParsedUrl u(url);
  if (!u.ok()) return std::nullopt;
  UrlPieces p;
  p.scheme = u.schemeAsWritten();
  p.host = u.get(CURLUPART_HOST).value_or("");
  if (auto port = u.get(CURLUPART_PORT)) p.port = std::atoi(port->c_str());
  // An escape that does not decode (a NUL) keeps the path as written.
  p.path = u.get(CURLUPART_PATH, CURLU_URLDECODE).value_or(u.get(CURLUPART_PATH).value_or(""));
  // libcurl reports "/" for a URL written without a path.
  if (p.path == "/") {
    auto sep = url.find("://");
    auto end = sep == std::string::npos ? std::string::npos : url.find_first_of("/?#", sep + 3);
    if (end == std::string::npos || url[end] != '/') p.path.clear();
  }
  p.query = u.get(CURLUPART_QUERY);
  p.fragment = u.get(CURLUPART_FRAGMENT);
  return p;
}

std::optional<UrlComponents> splitUrl(const std::string& url) {
  auto c = splitUrlKeepingSlash(url);
  if (c && !c->path.empty() && c->path.back() == '/') c->path.pop_back();
  return c;
}

std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name) {
  std::string n = lower(name);
  for (auto& [k, v] : headers)
    if (lower(k) == n) return v;
  return std::nullopt;
}

void setHeader(HeaderList& headers, const std::string& name, const std::string& value) {
  std::string n = lower(name);
  for (auto& [k, v] : headers) {
    if (lower(k) == n) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

bool sameOrigin(const std::string& a, const std::string& b) {
  auto pa = parseUrl(a), pb = parseUrl(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

bool isCredentialHeader(const std::string& name) {
  std::string n = lower(name);
  return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n.rfind("x-orvane-", 0) == 0;
}

std::optional<UrlRequest> redirectedRequest(const UrlRequest& from, long status, const std::string& to,
                                            std::string* why) {
  UrlRequest nr = from;
  nr.url = to;
  if (status == 303 || ((status == 301 || status == 302) && nr.method == "POST")) {
    nr.method = "GET";
    nr.body.clear();
  }
  if (sameOrigin(from.url, to)) return nr;
  if (!nr.body.empty()) {
    // The body may hold what the first server was trusted with.
    if (why) *why = "the server redirected the request with its body to another origin (" + to + ")";
    return std::nullopt;
  }
  std::erase_if(nr.headers, [](const auto& h) { return isCredentialHeader(h.first); });
  return nr;
}

// ---------------------------------------------------------------------------
// Cookie store

std::shared_ptr<CookieStore> CookieStore::shared() {
  // Lives for the process: a transfer still running at exit keeps its share,
  // which curl would not let go of (and a freed one it would read).
  static auto* store = new std::shared_ptr<CookieStore>(std::make_shared<CookieStore>());
  return *store;
}

CookieStore::CookieStore() {
  platform::curlGlobalReady();
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieStore::lockCb);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieStore::unlockCb);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  easy_ = curl_easy_init();
  curl_easy_setopt(easy_, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
}

CookieStore::~CookieStore() {
  curl_easy_cleanup(easy_);
  curl_share_cleanup(share_);
}

void CookieStore::lockCb(void*, int data, int, void* user) {
  static_cast<CookieStore*>(user)->locks_[size_t(data) % 8].lock();
}
void CookieStore::unlockCb(void*, int data, void* user) {
  static_cast<CookieStore*>(user)->locks_[size_t(data) % 8].unlock();
}

void CookieStore::addLine(const std::string& line) {
  std::lock_guard lk(easyMu_);
  // libcurl counts the "Set-Cookie:" lines a handle is given as one reply's
  // and takes no more past 50 (its cap on one reply): outside a transfer
  // nothing resets that count, so the helper handle is made anew first.
  if (line.rfind("Set-Cookie:", 0) == 0 && ++headerLines_ >= kHeaderLinesPerHelper) {
    if (CURL* fresh = curl_easy_init()) {
      curl_easy_setopt(fresh, CURLOPT_SHARE, share_);
      curl_easy_setopt(fresh, CURLOPT_COOKIEFILE, "");
      curl_easy_cleanup(easy_);
      easy_ = fresh;
      headerLines_ = 1;
    }
  }
  curl_easy_setopt(easy_, CURLOPT_COOKIELIST, line.c_str());
}

std::vector<Cookie> CookieStore::all() {
  std::vector<Cookie> out;
  curl_slist* list = nullptr;
  {
    std::lock_guard lk(easyMu_);
    curl_easy_getinfo(easy_, CURLINFO_COOKIELIST, &list);
  }
  const int64_t now = int64_t(std::time(nullptr));
  for (curl_slist* e = list; e; e = e->next) {
    // libcurl's own jar lines: domain, subdomains, path, secure, expires, name, value.
    std::vector<std::string> f;
    std::string line = e->data;
    size_t start = 0;
    for (int i = 0; i < 6; ++i) {
      size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (f.size() != 6) continue;
    f.push_back(line.substr(start));
    Cookie c;
    std::string domain = f[0];
    const std::string httpOnlyPrefix = "#HttpOnly_";
    if (domain.rfind(httpOnlyPrefix, 0) == 0) {
      c.httpOnly = true;
      domain = domain.substr(httpOnlyPrefix.size());
    }
    if (!domain.empty() && domain[0] == '.') domain = domain.substr(1);
    c.domain = lower(domain);
    c.includeSubdomains = f[1] == "TRUE";
    c.path = f[2];
    c.secure = f[3] == "TRUE";
    c.expires = std::atoll(f[4].c_str());
    c.name = f[5];
    c.value = f[6];
    if (c.expires != 0 && c.expires <= now) continue;
    out.push_back(std::move(c));
  }
  curl_slist_free_all(list);
  return out;
}

std::vector<Cookie> CookieStore::cookiesForUrl(const std::string& url) {
  std::vector<Cookie> out;
  auto parts = parseUrl(url);
  if (!parts) return out;
  for (auto& c : all()) {
    bool hostOk = parts->host == c.domain ||
                  (c.includeSubdomains && parts->host.size() > c.domain.size() &&
                   parts->host.compare(parts->host.size() - c.domain.size(), c.domain.size(), c.domain) == 0 &&
                   parts->host[parts->host.size() - c.domain.size() - 1] == '.');
    if (!hostOk) continue;
    const std::string& p = parts->path;
    // An empty cookie path ("path=") counts as the root.
    bool pathOk = c.path.empty() || c.path == "/" || p == c.path ||
                  (p.rfind(c.path, 0) == 0 && (c.path.back() == '/' || p[c.path.size()] == '/'));
    if (!pathOk) continue;
    if (c.secure && parts->scheme != "https") continue;
    out.push_back(c);
  }
  return out;
}

void CookieStore::setCookie(const Cookie& c) {
  std::ostringstream line;
  line << (c.httpOnly ? "#HttpOnly_" : "") << (c.includeSubdomains ? "." : "") << c.domain << '\t'
       << (c.includeSubdomains ? "TRUE" : "FALSE") << '\t' << (c.path.empty() ? "/" : c.path) << '\t'
       << (c.secure ? "TRUE" : "FALSE") << '\t' << c.expires << '\t' << c.name << '\t' << c.value;
  addLine(line.str());
}

void CookieStore::storeFromResponse(const std::string& url, const std::vector<std::string>& values) {
  auto parts = parseUrl(url);
  if (!parts) return;
  for (auto& v : values) {
    // The jar needs a domain for a header line given outside a transfer.
    std::string line = "Set-Cookie: " + v;
    if (lower(v).find("domain=") == std::string::npos) line += "; domain=" + parts->host;
    addLine(line);
  }
}

std::vector<Cookie> CookieStore::cookiesFromResponse(const std::string& url,
                                                     const std::vector<std::string>& values) {
  std::vector<Cookie> out;
  auto parts = parseUrl(url);
  if (!parts || parts->host.empty()) return out;
  const std::string& host = parts->host;
  const bool address = host.find(':') != std::string::npos ||
                       host.find_first_not_of("0123456789.") == std::string::npos;
  CookieStore scratch;
  auto parse = [&](const std::string& value) {
    scratch.deleteAll();
    scratch.addLine("Set-Cookie: " + value);
    return scratch.all();
  };
  for (auto& v : values) {
    if (v.find_first_of("\r\n") != std::string::npos) continue;
    // Outside a transfer the jar keeps only cookies that name a domain: a
    // value it drops names none, and is the host's alone. It drops expired
    // ones too: a later Max-Age shows which cookie such a value ends.
    bool hostOnly = false, expired = false;
    auto parsed = parse(v);
    if (parsed.empty()) hostOnly = !(parsed = parse(v + "; domain=" + host)).empty();
    if (parsed.empty()) expired = !(parsed = parse(v + "; Max-Age=86400")).empty();
    if (parsed.empty()) expired = hostOnly = !(parsed = parse(v + "; Max-Age=86400; domain=" + host)).empty();
    for (auto& c : parsed) {
      if (expired) c.expires = 1;  // setCookie removes it
      if (hostOnly) {
        c.domain = host;
        c.includeSubdomains = false;
      } else {
        const std::string& d = c.domain;
        bool under = !address && d.find('.') != std::string::npos && host.size() > d.size() &&
                     host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                     host[host.size() - d.size() - 1] == '.';
        if (d != host && !under) continue;
      }
      if (c.secure && parts->scheme != "https") continue;
      out.push_back(std::move(c));
    }
  }
  return out;
}

void CookieStore::deleteCookie(const Cookie& cookie) {
  Cookie c = cookie;
  c.expires = 1;  // in the past: the jar drops it
  c.value.clear();
  setCookie(c);
}

size_t CookieStore::deleteCookiesForUrl(const std::string& url) {
  auto victims = cookiesForUrl(url);
  for (auto& c : victims) deleteCookie(c);
  return victims.size();
}

void CookieStore::deleteAll() { addLine("ALL"); }

std::string CookieStore::headerValue(const std::vector<Cookie>& cookies) {
  std::string out;
  for (auto& c : cookies) {
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Session

namespace {

std::mutex& protocolsMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::shared_ptr<UrlProtocolHandler>>& protocols() {
  static std::vector<std::shared_ptr<UrlProtocolHandler>> list;
  return list;
}

enum class BodyMode { Stream, Hold };

}  // namespace

struct Attempt;

struct TaskState {
  std::shared_ptr<UrlTask> task;
  UrlRequest request;
  uint32_t redirects = 0;
  uint32_t authFailures = 0;
  uint32_t trustAsks = 0;
  uint32_t clientCertAsks = 0;
  long authScheme = 0;
  std::string authUser;
  base::SecretString authPassword;
  std::string authOrigin;  // scheme://host:port the password was given for
  bool cancelled = false;
  bool responseDelivered = false;
  UrlResponse finalResponse;
  std::vector<uint8_t> collected;  // body for completion handlers
  std::unique_ptr<Attempt> attempt;
  std::shared_ptr<UrlProtocolLoader> loader;
  std::shared_ptr<UrlProtocolHandler> handler;  // kept while its loader runs, even once unregistered
  uint64_t loaderGeneration = 0;  // which loader's client may still speak
  // A credential the delegate answered with, kept once the server took it.
  std::optional<std::pair<ProtectionSpace, Credential>> pendingCredential;
  // A connect-only task whose connection stands, and what waits to be sent.
  bool streaming = false;
  std::vector<uint8_t> outgoing;

  void stopLoader() {
    if (auto l = std::move(loader)) l->stopLoading();
    handler.reset();
  }
};

struct Attempt {
  struct UrlSessionImpl* session = nullptr;
  TaskState* state = nullptr;
  CURL* easy = nullptr;
  bool inMulti = false;
  bool spare = false;  // the handle goes back to the session's spares when done
  curl_slist* headers = nullptr;
  char errorBuf[CURL_ERROR_SIZE] = {0};
  UrlParts target;
  UrlResponse response;
  bool headersDone = false;
  BodyMode mode = BodyMode::Hold;
  std::vector<uint8_t> held;
  // Body bytes of the current response, against the request's limit.
  uint64_t bodyBytes = 0;
  bool overLimit = false;
  // TLS outcomes seen during the handshake.
  bool trustFailed = false;
  std::string trustFailure;
  TrustFailureCause trustCause = TrustFailureCause::NotTrusted;
  std::vector<std::string> chain;
  bool clientCertRequested = false;
  std::vector<std::string> issuers;
  bool clientCertAsked = false;  // the server asked and was answered (with or without one)
  bool clientCertSent = false;
  int peerAlert = -1;  // the fatal alert the server sent, if any
  // The TLS handshake began, so a TCP connection was made: whatever fails
  // after it (a stall, a cut, garbage) was said by whoever answered.
  bool handshakeStarted = false;
  // The TLS context this attempt's hooks point at (held, so that a connection
  // that outlives the attempt finds no pointer to it).
  SSL_CTX* sslCtx = nullptr;

  // The request's limit, by the announced length or by what came.
  bool overLimitByLength() {
    size_t limit = state->request.maxBodyBytes;
    auto length = response.header("Content-Length");
    if (limit == 0 || !length) return false;
    char* end = nullptr;
    unsigned long long n = std::strtoull(length->c_str(), &end, 10);
    if (end == length->c_str() || n <= limit) return false;
    overLimit = true;
    return true;
  }
  bool overLimitByBytes() {
    size_t limit = state->request.maxBodyBytes;
    if (limit == 0 || bodyBytes <= limit) return false;
    overLimit = true;
    return true;
  }

  ~Attempt();
};

struct UrlSessionImpl;
static void detachFromMulti(UrlSessionImpl* session, Attempt* a);
static void releaseEasy(UrlSessionImpl* session, CURL* easy, bool spare);

Attempt::~Attempt() {
  // A handle still in the multi leaves it first, so that the count of
  // running ones stays true.
  if (inMulti) detachFromMulti(session, this);
  if (easy) releaseEasy(session, easy, spare);
  curl_slist_free_all(headers);
  if (sslCtx) {
    SSL_CTX_set_ex_data(sslCtx, clientCertExIndex(), nullptr);
    SSL_CTX_free(sslCtx);
  }
}

struct UrlSessionImpl : std::enable_shared_from_this<UrlSessionImpl> {
  UrlSessionConfiguration config;
  UrlSessionDelegate* delegate = nullptr;
  std::shared_ptr<CookieStore> cookies;
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mu;
  std::deque<std::function<void()>> commands;
  // Under mu: the thread is looking at the queue, not waiting in poll, so a
  // command needs no wake-up. hasCommands mirrors !commands.empty().
  bool watching = false;
  std::atomic<bool> hasCommands{false};
  size_t handlesInMulti = 0;  // network thread only
  // Handles of ended plain GETs, kept for the next ones: making and freeing
  // one per request cost more than the request on a kept connection.
  // Network thread only.
  std::vector<CURL*> spareEasy;
  std::atomic<bool> stopping{false};
  std::mutex threadMu;  // the join: the destructor's or endAllForExit's
  std::atomic<uint64_t> nextId{1};
  std::map<uint64_t, std::unique_ptr<TaskState>> tasks;  // network thread only
  std::set<std::string> trustedServers;                   // host:port + leaf fingerprint
  std::map<std::string, std::optional<ClientIdentity>> clientIdentities;  // host:port

  void command(std::function<void()> fn) {
    bool wake;
    {
      std::lock_guard lk(mu);
      commands.push_back(std::move(fn));
      hasCommands.store(true, std::memory_order_release);
      wake = !watching;
    }
    if (wake && multi) curl_multi_wakeup(multi);
  }

  void releaseEasy(CURL* e, bool spare) {
    if (spare && !stopping.load() && spareEasy.size() < 8)
      spareEasy.push_back(e);
    else
      curl_easy_cleanup(e);
  }
  void dropSpares() {
    for (CURL* e : spareEasy) curl_easy_cleanup(e);
    spareEasy.clear();
  }

  void addToMulti(Attempt* a) {
    if (!a->inMulti && curl_multi_add_handle(multi, a->easy) == CURLM_OK) {
      a->inMulti = true;
      ++handlesInMulti;
    }
  }
  void removeFromMulti(Attempt* a) {
    if (!a->inMulti) return;
    curl_multi_remove_handle(multi, a->easy);
    a->inMulti = false;
    --handlesInMulti;
  }

  // Once the last transfer has ended the caller often asks for the next at
  // once (requests issued in turn on a kept connection). The queue is looked
  // at for a short while before the thread sleeps in poll: a request that
  // comes meanwhile is taken without a wake-up of this thread, which on a
  // loaded machine costs more than the exchange itself. True when a
  // command is waiting.
  bool awaitNextCommand() {
    constexpr auto kWatch = std::chrono::microseconds(200);
    {
      std::lock_guard lk(mu);
      if (!commands.empty()) return true;
      watching = true;
    }
    const auto until = std::chrono::steady_clock::now() + kWatch;
    while (!hasCommands.load(std::memory_order_acquire) && !stopping.load() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();  // lets a thread waiting for this CPU run
    std::lock_guard lk(mu);
    watching = false;
    return !commands.empty();
  }

  // Ends the network thread and waits for it; once is enough.
  void stopThread() {
    stopping.store(true);
    if (multi) curl_multi_wakeup(multi);
    std::lock_guard lk(threadMu);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }

  void deliver(std::function<void()> fn) {
    if (config.delegateQueue)
      config.delegateQueue->async(std::move(fn));
    else if (config.delegateLoop)
      config.delegateLoop->post(std::move(fn));
    else
      fn();
  }

  void loop() {
    setCurrentThreadName("url-network");
    while (!stopping.load()) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lk(mu);
        todo.swap(commands);
        hasCommands.store(false, std::memory_order_relaxed);
      }
      for (auto& fn : todo) fn();
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      bool ended = false;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Attempt* a = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&a));
        CURLcode rc = msg->data.result;
        if (a && rc == CURLE_OK && a->state->request.connectOnly && !a->state->cancelled) {
          // The connection stays the handle's only while the handle stays
          // in the multi: taken out, libcurl closes it.
          streamStands(a->state);
          continue;
        }
        if (a)
          removeFromMulti(a);
        else
          curl_multi_remove_handle(multi, msg->easy_handle);
        ended = true;
        if (a) attemptDone(a->state, rc);
      }
      pumpStreams();
      if (ended && handlesInMulti == 0 && awaitNextCommand()) continue;
      std::vector<curl_waitfd> fds;
      for (auto& [id, st] : tasks) {
        if (!st->streaming || !st->attempt) continue;
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(st->attempt->easy, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
          continue;
        fds.push_back({fd, short(CURL_WAIT_POLLIN | (st->outgoing.empty() ? 0 : CURL_WAIT_POLLOUT)), 0});
      }
      curl_multi_poll(multi, fds.data(), unsigned(fds.size()), 1000, nullptr);
    }
    for (auto& [id, st] : tasks) {
      if (st->attempt && st->attempt->easy) removeFromMulti(st->attempt.get());
      st->stopLoader();
      st->task->finished_.store(true);
    }
    tasks.clear();
    dropSpares();
  }

  // --- connections taken over ---------------------------------------------

  void streamStands(TaskState* st) {
    st->streaming = true;
    UrlResponse r;
    r.url = st->request.url;
    deliverResponse(st, r);
  }

  // Reads what the servers sent and writes what waits, for every standing
  // connection; one that closed or failed completes its task.
  void pumpStreams() {
    std::vector<uint64_t> ids;
    for (auto& [id, st] : tasks)
      if (st->streaming) ids.push_back(id);
    for (uint64_t id : ids) {
      auto it = tasks.find(id);
      if (it == tasks.end()) continue;
      pumpStream(it->second.get());
    }
  }
  void pumpStream(TaskState* st) {
    CURL* e = st->attempt ? st->attempt->easy : nullptr;
    if (!e || st->cancelled) return;
    for (;;) {
      uint8_t buf[16384];
      size_t n = 0;
      CURLcode rc = curl_easy_recv(e, buf, sizeof buf, &n);
      if (rc == CURLE_AGAIN) break;
      if (rc != CURLE_OK) return finish(st, urlError(kUrlErrorNetworkConnectionLost, curl_easy_strerror(rc)));
      if (n == 0) return finish(st, std::nullopt);  // the server closed
      deliverData(st, std::vector<uint8_t>(buf, buf + n));
    }
    while (!st->outgoing.empty()) {
      size_t sent = 0;
      CURLcode rc = curl_easy_send(e, st->outgoing.data(), st->outgoing.size(), &sent);
      if (rc == CURLE_AGAIN) break;
      if (rc != CURLE_OK) return finish(st, urlError(kUrlErrorNetworkConnectionLost, curl_easy_strerror(rc)));
      st->outgoing.erase(st->outgoing.begin(), st->outgoing.begin() + std::ptrdiff_t(sent));
    }
  }

  // --- starting ----------------------------------------------------------

  void start(TaskState* st) {
    std::shared_ptr<UrlProtocolHandler> handler;
    st->stopLoader();  // a redirect or retry leaves the old loader behind
    {
      std::lock_guard lk(protocolsMu());
      for (auto it = protocols().rbegin(); it != protocols().rend(); ++it)
        if ((*it)->canHandle(st->request)) {
          handler = *it;
          break;
        }
    }
    if (handler) {
      startWithHandler(st, handler);
      return;
    }
    auto parts = parseUrl(st->request.url);
    if (!parts) {
      finish(st, urlError(kUrlErrorBadUrl, "bad URL"));
      return;
    }
    if (parts->scheme != "http" && parts->scheme != "https") {
      finish(st, urlError(kUrlErrorUnsupportedUrl, "unsupported URL scheme " + parts->scheme));
      return;
    }
    auto a = std::make_unique<Attempt>();
    a->session = this;
    a->state = st;
    a->target = *parts;
    const UrlRequest& r = st->request;
    std::string m = r.method.empty() ? "GET" : r.method;
    const bool withAuth = st->authScheme && st->authOrigin == originKey(*parts);
    // Plain GETs over https share one set of fixed options, so their
    // handles are kept and reused as they are (as one would reuse an easy
    // handle): only what differs per request is set again below.
    a->spare = m == "GET" && r.handleCookies && !r.idleTimeoutMs && !withAuth && parts->scheme == "https" &&
               !r.connectOnly;
    bool reused = false;
    if (a->spare && !spareEasy.empty()) {
      a->easy = spareEasy.back();
      spareEasy.pop_back();
      reused = true;
    } else {
      a->easy = curl_easy_init();
    }
    CURL* e = a->easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, a.get());
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, a->errorBuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Proxies come from the environment as libcurl reads it (http_proxy,
    // https_proxy, ALL_PROXY, no_proxy, either case but http_proxy's): https
    // goes through a CONNECT tunnel, under the same certificate checks.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(r.timeoutMs));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(r.timeoutMs ? r.timeoutMs : r.idleTimeoutMs));
    if (r.idleTimeoutMs) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(std::max<uint32_t>(1, r.idleTimeoutMs / 1000)));
    }
    curl_easy_setopt(e, CURLOPT_USERAGENT, config.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // The proxy's answer to CONNECT is no answer of the server's: a proxy
    // that says 200 and then stays silent would pass for an empty reply.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &UrlSessionImpl::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, a.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &UrlSessionImpl::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, a.get());
    if (r.handleCookies && !reused) {
      curl_easy_setopt(e, CURLOPT_SHARE, cookies->shareHandle());
      curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    }
    if (m == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
      if (!r.body.empty() || m == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
      }
    }
    for (auto& [k, v] : r.headers) {
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      a->headers = curl_slist_append(a->headers, line.c_str());
    }
    a->headers = curl_slist_append(a->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, a->headers);
    if (withAuth) {
      curl_easy_setopt(e, CURLOPT_HTTPAUTH, st->authScheme);
      curl_easy_setopt(e, CURLOPT_USERNAME, st->authUser.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, st->authPassword.reveal().c_str());
    }
    if (parts->scheme == "https") {
      // Our own verify callback decides; libcurl's checks would only repeat it.
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &UrlSessionImpl::onSslCtx);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, a.get());
      // Every handshake goes through the verify callback: no resumed sessions.
      // Connections are kept alive; the hooks of a connection find the
      // attempt that made it only while that attempt lives (Attempt::sslCtx).
      curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    if (r.connectOnly) {
      curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
      // Through a proxy the connection is a tunnel whatever the scheme: the
      // bytes that follow are the server's.
      curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
      // What follows is HTTP/1.1: the handshake offers no other protocol.
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(e, CURLOPT_SSL_ENABLE_ALPN, 0L);
    }
    st->attempt = std::move(a);
    addToMulti(st->attempt.get());
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* a = static_cast<Attempt*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after 100-continue or an internal auth round): start over.
      a->response = UrlResponse();
      a->response.url = a->state->request.url;
      a->headersDone = false;
      a->held.clear();
      a->bodyBytes = 0;
      // The code is three digits; anything else is no status we can read
      // (0), and the reply fails as a bad server response.
      size_t sp = line.find(' ');
      long code = 0;
      if (sp != std::string::npos && line.size() >= sp + 4 && (line.size() == sp + 4 || line[sp + 4] == ' ')) {
        for (size_t i = sp + 1; i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
        if (code < 100) code = 0;
      }
      a->response.statusCode = code;
      return size * n;
    }
    if (line.empty()) {
      long s = a->response.statusCode;
      if (s >= 200) {
        a->headersDone = true;
        if (a->target.scheme == "https") a->response.serverTrustAccepted = connectionTrustAccepted(a->easy);
        bool redirect = s >= 300 && s < 400 && a->response.header("Location");
        bool auth = (s == 401 && a->response.header("WWW-Authenticate")) ||
                    (s == 407 && a->response.header("Proxy-Authenticate"));
        a->mode = (redirect || auth) ? BodyMode::Hold : BodyMode::Stream;
        if (a->mode == BodyMode::Stream) a->session->deliverResponse(a->state, a->response);
        // Refused before any of the body comes, after the answer it
        // belongs to, as a body found too long on the way would be.
        if (a->overLimitByLength()) return 0;
      }
      return size * n;
    }
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string k = line.substr(0, colon);
      size_t vs = line.find_first_not_of(" \t", colon + 1);
      a->response.headers.emplace_back(k, vs == std::string::npos ? "" : line.substr(vs));
    }
    return size * n;
  }

  static size_t onData(char* data, size_t size, size_t n, void* user) {
    auto* a = static_cast<Attempt*>(user);
    if (a->state->cancelled) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    a->bodyBytes += size * n;
    if (a->overLimitByBytes()) return 0;
    if (a->mode == BodyMode::Hold || !a->headersDone)
      a->held.insert(a->held.end(), p, p + size * n);
    else
      a->session->deliverData(a->state, std::vector<uint8_t>(p, p + size * n));
    return size * n;
  }

  // --- TLS hooks -----------------------------------------------------------

  static CURLcode onSslCtx(CURL*, void* sslctx, void* user) {
    auto* a = static_cast<Attempt*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    // libcurl loads no roots while its own check is off: ours go in instead
    // of the empty store it made, with the flags it set on that one.
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(SSL_CTX_get_cert_store(ctx)));
    if (X509_STORE* roots = sharedTrustStore(a->session->config.extraCaFiles, flags)) {
      SSL_CTX_set1_cert_store(ctx, roots);
      X509_STORE_free(roots);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &UrlSessionImpl::onVerify, nullptr);
    SSL_CTX_set_ex_data(ctx, clientCertExIndex(), a);
    if (a->sslCtx != ctx && SSL_CTX_up_ref(ctx) == 1) {
      if (a->sslCtx) SSL_CTX_free(a->sslCtx);
      a->sslCtx = ctx;
    }
    SSL_CTX_set_client_cert_cb(ctx, &UrlSessionImpl::onClientCert);
    SSL_CTX_set_info_callback(ctx, &UrlSessionImpl::onTlsInfo);
    return CURLE_OK;
  }

  static void onTlsInfo(const SSL* ssl, int where, int ret) {
    auto* a = static_cast<Attempt*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), clientCertExIndex()));
    if (!a) return;
    if (where & SSL_CB_HANDSHAKE_START) a->handshakeStarted = true;
    if (!(where & SSL_CB_ALERT) || !(where & SSL_CB_READ) || (ret >> 8) != SSL3_AL_FATAL) return;
    a->peerAlert = ret & 0xff;
  }

  // A failure the server's fatal alert explains as a refused client
  // certificate (one was sent) or a missing one (the request had none).
  static std::optional<long> clientCertFailure(const Attempt& a) {
    if (!a.clientCertAsked || a.peerAlert < 0) return std::nullopt;
    switch (a.peerAlert) {
      case SSL_AD_CERTIFICATE_REQUIRED:
        return kUrlErrorClientCertificateRequired;
      case SSL_AD_BAD_CERTIFICATE:
      case SSL_AD_UNSUPPORTED_CERTIFICATE:
      case SSL_AD_CERTIFICATE_REVOKED:
      case SSL_AD_CERTIFICATE_EXPIRED:
      case SSL_AD_CERTIFICATE_UNKNOWN:
      case SSL_AD_UNKNOWN_CA:
      case SSL_AD_ACCESS_DENIED:
      case SSL_AD_HANDSHAKE_FAILURE:
        return a.clientCertSent ? kUrlErrorClientCertificateRejected : kUrlErrorClientCertificateRequired;
      default:
        return std::nullopt;
    }
  }

  std::string hostKey(const UrlParts& p) { return p.host + ":" + std::to_string(p.port); }

  static int onVerify(X509_STORE_CTX* ctx, void*) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* a = ssl ? static_cast<Attempt*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), clientCertExIndex())) : nullptr;
    // A handshake on a connection whose attempt is gone (a renegotiation)
    // has no one to decide for it: refused.
    if (!a) return 0;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    if (isIpLiteral(a->target.host))
      X509_VERIFY_PARAM_set1_ip_asc(param, a->target.host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, a->target.host.c_str(), 0);
    int ok = X509_verify_cert(ctx);
    if (ok == 1) return 1;
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    if (leaf && a->session->trustedServers.count(a->session->hostKey(a->target) + "|" + certFingerprint(leaf))) {
      static char accepted = 1;
      SSL_set_ex_data(ssl, acceptedTrustExIndex(), &accepted);
      X509_STORE_CTX_set_error(ctx, X509_V_OK);
      return 1;
    }
    a->trustFailed = true;
    int error = X509_STORE_CTX_get_error(ctx);
    a->trustFailure = X509_verify_cert_error_string(error);
    a->trustCause = error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH
                        ? TrustFailureCause::WrongName
                    : error == X509_V_ERR_CERT_HAS_EXPIRED ? TrustFailureCause::Expired
                    : error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
                            error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                            error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
                            error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
                        ? TrustFailureCause::UnknownIssuer
                        : TrustFailureCause::NotTrusted;
    a->chain.clear();
    if (STACK_OF(X509)* peer = X509_STORE_CTX_get0_untrusted(ctx)) {
      for (int i = 0; i < sk_X509_num(peer); ++i) a->chain.push_back(certPem(sk_X509_value(peer, i)));
    } else if (leaf) {
      a->chain.push_back(certPem(leaf));
    }
    return 0;
  }

  static int onClientCert(SSL* ssl, X509** x509, EVP_PKEY** pkey) {
    auto* a = static_cast<Attempt*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), clientCertExIndex()));
    if (!a) return 0;
    auto it = a->session->clientIdentities.find(a->session->hostKey(a->target));
    if (it == a->session->clientIdentities.end()) {
      // Abort the handshake; the delegate is asked and the request retried.
      a->clientCertRequested = true;
      a->issuers.clear();
      if (STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl))
        for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
          char buf[512];
          X509_NAME_oneline(sk_X509_NAME_value(names, i), buf, sizeof buf);
          a->issuers.push_back(buf);
        }
      return -1;
    }
    a->clientCertAsked = true;
    if (!it->second) return 0;
    const ClientIdentity& id = *it->second;
    BIO* cb = BIO_new_mem_buf(id.certificatePem.data(), int(id.certificatePem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    while (X509* extra = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr)) SSL_add0_chain_cert(ssl, extra);
    BIO_free(cb);
    const std::string& kp = id.privateKeyPem.reveal();
    BIO* kb = BIO_new_mem_buf(kp.data(), int(kp.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    if (!cert || !key) {
      X509_free(cert);
      EVP_PKEY_free(key);
      return 0;
    }
    *x509 = cert;
    *pkey = key;
    a->clientCertSent = true;
    return 1;
  }

  // --- outcomes ------------------------------------------------------------

  void deliverResponse(TaskState* st, const UrlResponse& resp) {
    st->responseDelivered = true;
    st->finalResponse = resp;
    if (st->task->completion_) return;
    auto task = st->task;
    auto* d = delegate;
    if (d) deliver([d, task, resp] { d->didReceiveResponse(*task, resp); });
  }

  void deliverData(TaskState* st, std::vector<uint8_t> data) {
    if (st->task->completion_) {
      st->collected.insert(st->collected.end(), data.begin(), data.end());
      return;
    }
    auto task = st->task;
    auto* d = delegate;
    if (d) deliver([d, task, data = std::move(data)] { d->didReceiveData(*task, data); });
  }

  void deliverHeld(TaskState* st, Attempt* a) {
    deliverResponse(st, a->response);
    if (!a->held.empty()) deliverData(st, std::move(a->held));
  }

  void finish(TaskState* st, std::optional<base::Error> error) {
    auto task = st->task;
    if (task->finished_.exchange(true)) return;
    st->stopLoader();
    auto* d = delegate;
    if (task->completion_) {
      auto completion = task->completion_;
      deliver([completion, resp = st->finalResponse, body = std::move(st->collected), error] {
        completion(resp, body, error);
      });
    } else if (d) {
      deliver([d, task, error] { d->didComplete(*task, error); });
    }
    tasks.erase(task->id_);
  }

  // Runs decide on the network thread, if the task is still there.
  template <typename F>
  auto onNetwork(uint64_t id, F fn) {
    std::weak_ptr<UrlSessionImpl> weak = shared_from_this();
    return [weak, id, fn](auto&&... args) {
      auto self = weak.lock();
      if (!self) return;
      auto packed = std::make_shared<std::tuple<std::decay_t<decltype(args)>...>>(std::forward<decltype(args)>(args)...);
      self->command([self = self.get(), id, fn, packed] {
        auto it = self->tasks.find(id);
        if (it == self->tasks.end() || it->second->cancelled) return;
        std::apply([&](auto&... a) { fn(self, it->second.get(), a...); }, *packed);
      });
    };
  }

  void ask(TaskState* st, AuthChallenge ch) {
    auto task = st->task;
    auto* d = delegate;
    auto decide = onNetwork(task->id_, [ch](UrlSessionImpl* self, TaskState* st, ChallengeDisposition disp, Credential& cred) {
      self->answer(st, ch, disp, cred);
    });
    std::function<void(ChallengeDisposition, Credential)> fn = decide;
    if (!d) {
      fn(ChallengeDisposition::PerformDefaultHandling, {});
      return;
    }
    deliver([d, task, ch, fn] { d->didReceiveChallenge(*task, ch, fn); });
  }

  void answer(TaskState* st, const AuthChallenge& ch, ChallengeDisposition disp, Credential& cred) {
    std::unique_ptr<Attempt> a = std::move(st->attempt);
    if (disp == ChallengeDisposition::CancelAuthenticationChallenge) {
      long code = ch.kind == ChallengeKind::ServerTrust         ? kUrlErrorServerCertificateUntrusted
                  : ch.kind == ChallengeKind::ClientCertificate ? kUrlErrorClientCertificateRequired
                                                                : kUrlErrorUserCancelledAuthentication;
      finish(st, urlError(code, "authentication was cancelled"));
      return;
    }
    bool use = disp == ChallengeDisposition::UseCredential;
    switch (ch.kind) {
      case ChallengeKind::ServerTrust:
        if (!use || !cred.trustServer) {
          finish(st, urlError(kUrlErrorServerCertificateUntrusted,
                              "the server certificate is not trusted: " + ch.trustFailure));
          return;
        }
        if (!ch.certificateChainPem.empty()) {
          BIO* b = BIO_new_mem_buf(ch.certificateChainPem[0].data(), int(ch.certificateChainPem[0].size()));
          X509* leaf = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
          BIO_free(b);
          if (leaf) {
            trustedServers.insert(ch.host + ":" + std::to_string(ch.port) + "|" + certFingerprint(leaf));
            X509_free(leaf);
          }
        }
        start(st);
        return;
      case ChallengeKind::ClientCertificate:
        clientIdentities[ch.host + ":" + std::to_string(ch.port)] =
            use && cred.identity ? std::optional<ClientIdentity>(*cred.identity) : std::nullopt;
        start(st);
        return;
      default:
        if (!use) {
          // No credential: the 401 itself is the answer.
          deliverHeld(st, a.get());
          finish(st, std::nullopt);
          return;
        }
        st->authScheme = ch.kind == ChallengeKind::HttpDigest ? CURLAUTH_DIGEST
                         : ch.kind == ChallengeKind::HttpNtlm ? CURLAUTH_NTLM
                                                              : CURLAUTH_BASIC;
        st->authUser = cred.user;
        st->authPassword = cred.password;
        st->authOrigin = ch.scheme + "://" + ch.host + ":" + std::to_string(ch.port);
        if (config.credentialStore && cred.persistence != CredentialPersistence::None)
          st->pendingCredential.emplace(ch.protectionSpace(), cred);
        else
          st->pendingCredential.reset();
        start(st);
        return;
    }
  }

  void attemptDone(TaskState* st, CURLcode rc) {
    Attempt* a = st->attempt.get();
    if (st->cancelled) return;
    if (rc != CURLE_OK) {
      if (a->overLimit) {
        finish(st, urlError(kUrlErrorDataLengthExceedsMaximum,
                            "the reply is longer than " + std::to_string(st->request.maxBodyBytes) + " bytes"));
        return;
      }
      if (a->trustFailed && st->trustAsks++ < 3) {
        AuthChallenge ch;
        ch.kind = ChallengeKind::ServerTrust;
        ch.scheme = a->target.scheme;
        ch.host = a->target.host;
        ch.port = a->target.port;
        ch.certificateChainPem = a->chain;
        ch.trustFailure = a->trustFailure;
        ch.trustCause = a->trustCause;
        ch.previousFailureCount = st->trustAsks - 1;
        ask(st, ch);
        return;
      }
      if (a->trustFailed) {
        finish(st, urlError(kUrlErrorServerCertificateUntrusted, "the server certificate is not trusted: " + a->trustFailure));
        return;
      }
      if (a->clientCertRequested && st->clientCertAsks++ < 3) {
        AuthChallenge ch;
        ch.kind = ChallengeKind::ClientCertificate;
        ch.scheme = a->target.scheme;
        ch.host = a->target.host;
        ch.port = a->target.port;
        ch.acceptableIssuers = a->issuers;
        ch.previousFailureCount = st->clientCertAsks - 1;
        ask(st, ch);
        return;
      }
      std::string text = a->errorBuf[0] ? a->errorBuf : curl_easy_strerror(rc);
      // libcurl says "out of memory" for a reply header line past its limit.
      if (rc == CURLE_OUT_OF_MEMORY && a->response.statusCode)
        text = "the reply has a header field larger than libcurl takes (" + text + ")";
      // libcurl keeps its first words, often a bare socket error: say who.
      const bool proxy = rc == CURLE_PROXY || rc == CURLE_COULDNT_RESOLVE_PROXY;
      if (proxy) text = "The proxy server failed the connection (" + text + ")";
      auto error = urlError(clientCertFailure(*a).value_or(mapCurlError(rc)), text);
      curl_off_t connectedAt = 0;
      // libcurl's connect time covers the TLS phase too: a handshake that
      // began is a connection made even when that time stays 0.
      if (a->handshakeStarted ||
          (curl_easy_getinfo(a->easy, CURLINFO_CONNECT_TIME_T, &connectedAt) == CURLE_OK && connectedAt > 0))
        error.userInfo[kUrlErrorConnectedKey] = true;
      if (proxy) error.userInfo[kUrlErrorProxyKey] = true;
      finish(st, error);
      return;
    }
    long s = a->response.statusCode;
    if (st->pendingCredential) {
      // The server took the credential unless it challenged it once more.
      auto pending = std::move(*st->pendingCredential);
      st->pendingCredential.reset();
      if (s != (pending.first.proxy ? 407 : 401)) config.credentialStore->setCredential(pending.second, pending.first);
    }
    if (a->mode == BodyMode::Stream) {
      finish(st, std::nullopt);
      return;
    }
    if (s >= 300 && s < 400) {
      auto loc = a->response.header("Location");
      auto next = loc ? resolveUrl(st->request.url, *loc) : std::nullopt;
      if (!next) {
        deliverHeld(st, a);
        finish(st, std::nullopt);
        return;
      }
      if (st->redirects >= config.maxRedirects) {
        finish(st, urlError(kUrlErrorTooManyRedirects, "too many redirects"));
        return;
      }
      std::string refused;
      auto redirected = redirectedRequest(st->request, s, *next, &refused);
      if (!redirected) {
        finish(st, urlError(kUrlErrorBadServerResponse, refused));
        return;
      }
      UrlRequest nr = std::move(*redirected);
      auto task = st->task;
      auto* d = delegate;
      auto decide = onNetwork(task->id_, [](UrlSessionImpl* self, TaskState* st, std::optional<UrlRequest>& req) {
        if (!req) {
          self->deliverHeld(st, st->attempt.get());
          self->finish(st, std::nullopt);
          return;
        }
        st->redirects++;
        st->request = *req;
        self->start(st);
      });
      std::function<void(std::optional<UrlRequest>)> fn = decide;
      if (!d) {
        fn(nr);
        return;
      }
      deliver([d, task, resp = a->response, nr, fn] { d->willPerformRedirect(*task, resp, nr, fn); });
      return;
    }
    // 401 / 407 with a challenge. Anything else held here is a reply whose
    // head never ended with a status line we could read.
    auto offered = (s == 401 || s == 407) ? a->response.header(s == 407 ? "Proxy-Authenticate" : "WWW-Authenticate")
                                          : std::nullopt;
    if (!offered) {
      finish(st, urlError(kUrlErrorBadServerResponse, "the server's reply has no readable status line"));
      return;
    }
    std::string header = *offered;
    std::string lh = lower(header);
    AuthChallenge ch;
    ch.proxy = s == 407;
    ch.scheme = a->target.scheme;
    ch.host = a->target.host;
    ch.port = a->target.port;
    ch.failureResponse = a->response;
    ch.previousFailureCount = st->authFailures++;
    // All offered schemes are in the header values; prefer the strongest libcurl has.
    std::string all;
    for (auto& [k, v] : a->response.headers)
      if (lower(k) == lower(ch.proxy ? "Proxy-Authenticate" : "WWW-Authenticate")) all += lower(v) + "\n";
    if (all.find("ntlm") != std::string::npos && (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_NTLM))
      ch.kind = ChallengeKind::HttpNtlm;
    else if (all.find("digest") != std::string::npos)
      ch.kind = ChallengeKind::HttpDigest;
    else if (all.find("basic") != std::string::npos)
      ch.kind = ChallengeKind::HttpBasic;
    else {
      deliverHeld(st, a);
      finish(st, std::nullopt);
      return;
    }
    size_t rp = lh.find("realm=");
    if (rp != std::string::npos) {
      size_t b = rp + 6;
      if (b < header.size() && header[b] == '"') {
        size_t e = header.find('"', b + 1);
        ch.realm = header.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
      } else {
        size_t e = header.find_first_of(", ", b);
        ch.realm = header.substr(b, e == std::string::npos ? std::string::npos : e - b);
      }
    }
    ask(st, ch);
  }

  // Protocol handler path.
  struct HandlerClient : UrlProtocolClient {
    std::weak_ptr<UrlSessionImpl> session;
    uint64_t id = 0;
    uint64_t loaderGeneration = 0;
    // Runs fn on the network thread while this client's loader serves the task.
    template <typename F>
    void run(F fn) {
      auto s = session.lock();
      if (!s) return;
      uint64_t tid = id, gen = loaderGeneration;
      UrlSessionImpl* raw = s.get();
      s->command([raw, tid, gen, fn] {
        auto it = raw->tasks.find(tid);
        if (it == raw->tasks.end() || it->second->cancelled) return;
        if (!it->second->loader || it->second->loaderGeneration != gen) return;
        fn(raw, it->second.get());
      });
    }
    void wasRedirected(const UrlRequest& nr, const UrlResponse& resp) override {
      run([nr, resp](UrlSessionImpl* self, TaskState* st) {
        // A protocol's redirects count as the session's own do.
        if (st->redirects >= self->config.maxRedirects) {
          st->stopLoader();
          self->finish(st, urlError(kUrlErrorTooManyRedirects, "too many redirects"));
          return;
        }
        auto task = st->task;
        auto* d = self->delegate;
        auto decide = self->onNetwork(task->id_, [resp](UrlSessionImpl* self, TaskState* st, std::optional<UrlRequest>& req) {
          if (!req) {
            self->deliverResponse(st, resp);
            self->finish(st, std::nullopt);
            return;
          }
          st->stopLoader();
          st->redirects++;
          st->request = *req;
          self->start(st);
        });
        std::function<void(std::optional<UrlRequest>)> fn = decide;
        if (!d) return fn(nr);
        self->deliver([d, task, resp, nr, fn] { d->willPerformRedirect(*task, resp, nr, fn); });
      });
    }
    void didReceiveResponse(const UrlResponse& resp) override {
      run([resp](UrlSessionImpl* self, TaskState* st) { self->deliverResponse(st, resp); });
    }
    void didLoadData(const std::vector<uint8_t>& data) override {
      run([data](UrlSessionImpl* self, TaskState* st) { self->deliverData(st, data); });
    }
    void didFinish() override {
      run([](UrlSessionImpl* self, TaskState* st) { self->finish(st, std::nullopt); });
    }
    void didFail(const base::Error& error) override {
      run([error](UrlSessionImpl* self, TaskState* st) { self->finish(st, error); });
    }
  };

  void startWithHandler(TaskState* st, const std::shared_ptr<UrlProtocolHandler>& handler) {
    auto client = std::make_shared<HandlerClient>();
    client->session = shared_from_this();
    client->id = st->task->id_;
    client->loaderGeneration = ++st->loaderGeneration;
    auto loader = handler->makeLoader(st->request, client);
    if (!loader) {
      finish(st, urlError(kUrlErrorUnsupportedUrl, "the protocol made no loader"));
      return;
    }
    st->loader = loader;
    st->handler = handler;
    loader->startLoading();
  }

  void cancelTask(uint64_t id) {
    auto it = tasks.find(id);
    if (it == tasks.end()) return;
    TaskState* st = it->second.get();
    st->cancelled = true;
    if (st->attempt && st->attempt->easy) removeFromMulti(st->attempt.get());
    finish(st, urlError(kUrlErrorCancelled, "cancelled"));
  }
};

static void detachFromMulti(UrlSessionImpl* session, Attempt* a) { session->removeFromMulti(a); }
static void releaseEasy(UrlSessionImpl* session, CURL* easy, bool spare) { session->releaseEasy(easy, spare); }

void UrlTask::resume() {
  if (started_.exchange(true)) return;
  auto s = session_.lock();
  if (!s) return;
  auto self = shared_from_this();
  s->command([raw = s.get(), self] {
    auto st = std::make_unique<TaskState>();
    st->task = self;
    st->request = self->original_;
    TaskState* p = st.get();
    raw->tasks[self->id_] = std::move(st);
    if (self->finished_.load()) {  // cancelled before it started
      raw->tasks.erase(self->id_);
      return;
    }
    raw->start(p);
  });
}

void UrlTask::send(std::vector<uint8_t> bytes) {
  auto s = session_.lock();
  if (!s || finished_.load() || bytes.empty()) return;
  s->command([raw = s.get(), id = id_, bytes = std::move(bytes)] {
    auto it = raw->tasks.find(id);
    if (it == raw->tasks.end() || it->second->cancelled) return;
    auto& out = it->second->outgoing;
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (it->second->streaming) raw->pumpStream(it->second.get());
  });
}

void UrlTask::cancel() {
  auto s = session_.lock();
  if (!s || finished_.load()) return;
  if (!started_.load()) {
    // Never started: complete it here.
    started_.store(true);
    if (finished_.exchange(true)) return;
    auto self = shared_from_this();
    auto* d = s->delegate;
    auto err = urlError(kUrlErrorCancelled, "cancelled");
    if (completion_) {
      auto c = completion_;
      s->deliver([c, err] { c(UrlResponse(), {}, err); });
    } else if (d) {
      s->deliver([d, self, err] { d->didComplete(*self, err); });
    }
    return;
  }
  uint64_t id = id_;
  s->command([raw = s.get(), id] { raw->cancelTask(id); });
}

namespace {

// Every session's state, for the stop at the program's end.
std::mutex& liveSessionsMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::weak_ptr<UrlSessionImpl>>& liveSessions() {
  static std::vector<std::weak_ptr<UrlSessionImpl>> list;
  return list;
}
std::atomic<bool> gEndedForExit{false};

}  // namespace

UrlSession::UrlSession(UrlSessionConfiguration config, UrlSessionDelegate* delegate) {
  platform::curlGlobalReady();
  impl_ = std::make_shared<UrlSessionImpl>();
  impl_->config = std::move(config);
  impl_->delegate = delegate;
  impl_->cookies = impl_->config.cookieStore ? impl_->config.cookieStore : std::make_shared<CookieStore>();
  impl_->multi = curl_multi_init();
  std::lock_guard lk(liveSessionsMu());
  // After the end's stop no thread starts: nothing may run into the TLS
  // library's clean-up at exit. Its tasks never run.
  if (gEndedForExit.load()) {
    impl_->stopping.store(true);
    return;
  }
  auto& live = liveSessions();
  std::erase_if(live, [](const std::weak_ptr<UrlSessionImpl>& w) { return w.expired(); });
  live.push_back(impl_);
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

UrlSession::~UrlSession() {
  impl_->stopThread();
  curl_multi_cleanup(impl_->multi);
  impl_->multi = nullptr;
}

void UrlSession::endAllForExit() {
  std::vector<std::shared_ptr<UrlSessionImpl>> running;
  {
    std::lock_guard lk(liveSessionsMu());
    gEndedForExit.store(true);
    for (auto& w : liveSessions())
      if (auto s = w.lock()) running.push_back(std::move(s));
  }
  for (auto& s : running) s->stopThread();
}

std::shared_ptr<UrlTask> UrlSession::dataTask(const UrlRequest& request, UrlTask::Completion completion) {
  std::shared_ptr<UrlTask> t(new UrlTask());
  t->id_ = impl_->nextId++;
  t->original_ = request;
  t->session_ = impl_;
  t->completion_ = std::move(completion);
  return t;
}

CookieStore& UrlSession::cookies() { return *impl_->cookies; }

namespace {

// The loader of a handler that keeps nothing per request.
class StatelessLoader : public UrlProtocolLoader {
 public:
  StatelessLoader(UrlProtocolHandler& handler, UrlRequest request, std::shared_ptr<UrlProtocolClient> client)
      : handler_(handler), request_(std::move(request)), client_(std::move(client)) {}
  void startLoading() override { handler_.startLoading(request_, client_); }
  void stopLoading() override {}

 private:
  UrlProtocolHandler& handler_;  // the task holds the handler while this loader runs
  UrlRequest request_;
  std::shared_ptr<UrlProtocolClient> client_;
};

}  // namespace

std::shared_ptr<UrlProtocolLoader> UrlProtocolHandler::makeLoader(const UrlRequest& request,
                                                                  std::shared_ptr<UrlProtocolClient> client) {
  return std::make_shared<StatelessLoader>(*this, request, std::move(client));
}

void UrlProtocolHandler::startLoading(const UrlRequest& request, std::shared_ptr<UrlProtocolClient> client) {
  client->didFail(urlError(kUrlErrorUnsupportedUrl, "no loader for " + request.url));
}

void UrlProtocolRegistration::start() {
  std::lock_guard lk(mu_);
  if (registered_) return;
  UrlSession::registerProtocol(handler_);
  registered_ = true;
}

void UrlProtocolRegistration::stop() {
  std::lock_guard lk(mu_);
  if (!registered_) return;
  UrlSession::unregisterProtocol(handler_);
  registered_ = false;
}

bool UrlProtocolRegistration::isStarted() const {
  std::lock_guard lk(mu_);
  return registered_;
}

void UrlSession::registerProtocol(std::shared_ptr<UrlProtocolHandler> handler) {
  std::lock_guard lk(protocolsMu());
  protocols().push_back(std::move(handler));
}

void UrlSession::unregisterProtocol(const std::shared_ptr<UrlProtocolHandler>& handler) {
  std::lock_guard lk(protocolsMu());
  auto& p = protocols();
  p.erase(std::remove(p.begin(), p.end(), handler), p.end());
}

}  // namespace platform
