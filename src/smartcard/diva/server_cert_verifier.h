#pragma once
// Replaces OpenSSL's chain check in the TLS contexts of the smart-card
// stack: the server's leaf and the intermediates it sent are checked against
// the host's trust store (the one OpenSSL reads by default, which
// SSL_CERT_FILE and SSL_CERT_DIR may point elsewhere; read at the first
// handshake, and again once it names or holds other files). Roots the server
// sends are never taken as anchors. libcurl checks the host name.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>

class ServerCertVerifier {
 public:
  static ServerCertVerifier& sharedInstance();
  void attachToSslCtx(SSL_CTX* ctx);
  bool verifyServerCert(X509_STORE_CTX* store);
  bool complementChain(X509* leaf, STACK_OF(X509)* peerCertificates);

 private:
  ServerCertVerifier();
  // A new reference to the anchors, or null.
  X509_STORE* trustStore();
  std::mutex mu_;
  X509_STORE* anchors_ = nullptr;
  std::string anchorsStamp_;  // where they were read from, and those files then
};

int certVerifyCallback(X509_STORE_CTX* store, void* arg);
