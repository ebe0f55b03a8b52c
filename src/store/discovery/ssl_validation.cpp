#include "store/discovery/ssl_validation.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "auth/net/async_http.h"
#include "base/ascii.h"
#include "platform/thread.h"
#include "platform/url_loading.h"
#include "store/store_links.h"
#include "store/store_log.h"

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// A connected non-blocking socket to one of the host's addresses, or -1.
int connectTo(const std::string& host, int port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a && fd < 0 && msLeft(deadline) > 0; a = a->ai_next) {
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS && waitFor(s, POLLOUT, deadline)) {
      int err = 0;
      socklen_t len = sizeof err;
      rc = getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    }
    if (rc == 0)
      fd = s;
    else
      ::close(s);
  }
  freeaddrinfo(list);
  return fd;
}

// What the verification callback saw of the server's chain.
struct Judgement {
  bool evaluated = false;
  bool trusted = true;
  int error = X509_V_OK;
  std::string leafPem;
};

int judgementIndex() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Called once per certificate of the chain, the server's own last. Once the
// chain is judged the handshake is stopped: a client certificate is never
// offered and no request follows.
int onVerify(int preverifyOk, X509_STORE_CTX* ctx) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* j = static_cast<Judgement*>(SSL_get_ex_data(ssl, judgementIndex()));
  if (!j) return 0;
  if (!preverifyOk && j->trusted) {
    j->trusted = false;
    j->error = X509_STORE_CTX_get_error(ctx);
  }
  if (X509_STORE_CTX_get_error_depth(ctx) != 0) return 1;
  j->evaluated = true;
  if (X509* leaf = X509_STORE_CTX_get_current_cert(ctx)) {
    BIO* b = BIO_new(BIO_s_mem());
    if (b && PEM_write_bio_X509(b, leaf) == 1) {
      char* data = nullptr;
      long n = BIO_get_mem_data(b, &data);
      j->leafPem.assign(data, size_t(n));
    }
    BIO_free(b);
  }
  return 0;
}

bool isIpAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The handshake up to the chain's judgement. 2 for no connection or a
// handshake that failed before any judgement.
int32_t probe(const std::string& host, int port, Judgement& j) {
  auto deadline = Clock::now() + std::chrono::seconds(SSLValidation::kTimeoutSeconds);
  int fd = connectTo(host, port, deadline);
  if (fd < 0) {
    STORE_LOG(4, "Certificate probe: no connection to %@:%d.", host.c_str(), port);
    return kSSLValidationFailed;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  int32_t verdict = kSSLValidationFailed;
  if (ctx) {
    SSL_CTX_set_default_verify_paths(ctx);
    for (auto& file : AsyncHTTP::extraTrustAnchors())
      if (SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr) != 1)
        STORE_LOG(2, "Certificate probe: the trust anchor %@ could not be read.", file.c_str());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, onVerify);
    ssl = SSL_new(ctx);
  }
  if (ssl) {
    SSL_set_ex_data(ssl, judgementIndex(), &j);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isIpAddress(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
    SSL_set_fd(ssl, fd);
    for (;;) {
      int rc = SSL_connect(ssl);
      if (rc == 1 || j.evaluated) break;
      int e = SSL_get_error(ssl, rc);
      short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (!events || !waitFor(fd, events, deadline)) break;
    }
    ERR_clear_error();
    if (j.evaluated) {
      verdict = j.trusted ? kSSLValidationTrusted : kSSLValidationNotTrusted;
      if (!j.trusted)
        STORE_LOG(4, "Certificate probe: %@ is not trusted: %@.", host.c_str(),
                  X509_verify_cert_error_string(j.error));
    } else {
      STORE_LOG(4, "Certificate probe: the handshake with %@:%d ended before the chain was judged.", host.c_str(),
                port);
    }
    SSL_set_ex_data(ssl, judgementIndex(), nullptr);
    SSL_free(ssl);
  }
  SSL_CTX_free(ctx);
  ::close(fd);
  return verdict;
}

}  // namespace

std::shared_ptr<SSLValidation> SSLValidation::initWithURLString(const std::string& urlString) {
  std::shared_ptr<SSLValidation> v(new SSLValidation);
  v->urlString = urlString;
  return v;
}

int32_t SSLValidation::performValidation() {
  auto parts = urlString.rfind("https", 0) == 0 ? platform::splitUrl(urlString) : std::nullopt;
  if (!parts || parts->host.empty() || !base::equalsIgnoringCase(parts->scheme, "https")) {
    sslValidationResult = kSSLValidationFailed;
    return sslValidationResult;
  }
  loop_ = platform::MainLoop::currentHandle();
  auto& show = storeLinks().showOverlay;
  if (storeLinked(show, "ApplicationDelegate showOverlay")) show("EditStoreLoadingStoreKey");
  std::string target = parts->host;
  int targetPort = parts->port.value_or(443);
  std::thread([self = shared_from_this(), target, targetPort] {
    platform::setCurrentThreadName("SSLValidation");
    self->run(target, targetPort);
  }).detach();
  return sslValidationResult;
}

void SSLValidation::run(const std::string& target, int targetPort) {
  Judgement j;
  int32_t verdict = probe(target, targetPort, j);
  auto self = shared_from_this();
  auto finish = [self, verdict, j, target, targetPort] {
    self->sslValidationResult = verdict;
    self->isCertificateEvaluated = j.evaluated;
    self->port = targetPort;
    if (j.evaluated) {
      self->host = target;
      if (!j.leafPem.empty()) self->serverCertificatePem = j.leafPem;
    }
    self->end();
  };
  if (auto loop = loop_.lock())
    loop->post(finish);
  else
    STORE_LOG(2, "Certificate probe of %@: its caller's thread is gone.", urlString.c_str());
}

void SSLValidation::end() {
  if (!host) host = urlString;
  auto& hide = storeLinks().endOverlay;
  if (storeLinked(hide, "ApplicationDelegate endOverlay")) hide();
  if (delegate) delegate->sslValidationDone(*this);
}
