#pragma once
// One question of an https URL: does this device trust the server's
// certificate chain for that host? Answered by a TLS handshake that stops
// as soon as the chain has been judged: no request is sent and nothing is
// trusted here. The caller decides what an untrusted chain means.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/main_loop.h"

class SSLValidation;

enum SSLValidationVerdict : int32_t {
  kSSLValidationTrusted = 0,
  kSSLValidationNotTrusted = 1,
  kSSLValidationFailed = 2,
  kSSLValidationNotEvaluated = 3,
};

class SSLValidationDelegate {
 public:
  virtual ~SSLValidationDelegate() = default;
  virtual void sslValidationDone(SSLValidation& validation) = 0;
};

class SSLValidation : public std::enable_shared_from_this<SSLValidation> {
 public:
  // The handshake's bound.
  static constexpr int kTimeoutSeconds = 10;

  // Verdict 3, not evaluated, no delegate.
  static std::shared_ptr<SSLValidation> initWithURLString(const std::string& urlString);

  // 2 at once (no connection, no delegate call) for a URL that is not https;
  // else 3 while the probe runs on its own thread. The final verdict reaches
  // the delegate on the calling thread's loop, which must keep turning. The
  // probe keeps itself alive until then.
  int32_t performValidation();

  std::string urlString;
  int32_t sslValidationResult = kSSLValidationNotEvaluated;
  bool isCertificateEvaluated = false;
  // The host whose certificate was judged; the URL text when none was.
  std::optional<std::string> host;
  // Where it was met, and the server's own certificate (PEM) as seen, for
  // pinning it.
  int port = 0;
  std::optional<std::string> serverCertificatePem;
  SSLValidationDelegate* delegate = nullptr;  // not owned

 private:
  SSLValidation() = default;
  void run(const std::string& host, int port);
  void end();
  std::weak_ptr<platform::MainLoop> loop_;
};
