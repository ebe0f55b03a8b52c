#pragma once
// Holders of the card's certificate and private key. Each holds a reference
// of its own, so releasing a wrapper (or the card state that carries it)
// frees nothing that a TLS context still uses. Copies share the holder.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

class X509Wrapper {
 public:
  // Takes a reference of its own; the caller keeps its reference.
  static std::shared_ptr<X509Wrapper> initWithOpenSSLPtr(X509* cert);
  ~X509Wrapper();
  X509Wrapper(const X509Wrapper&) = delete;
  X509Wrapper& operator=(const X509Wrapper&) = delete;

  // Borrowed; null after releaseSSLData. Callers that keep it take a reference.
  X509* rawPtr() const;
  // Drops the wrapper's reference; every holder then reads null.
  void releaseSSLData();

 private:
  explicit X509Wrapper(X509* cert) : ptr_(cert) {}
  mutable std::mutex mu_;
  X509* ptr_;
};

class PrivKeyWrapper {
 public:
  static std::shared_ptr<PrivKeyWrapper> initWithOpenSSLPtr(EVP_PKEY* key);
  ~PrivKeyWrapper();
  PrivKeyWrapper(const PrivKeyWrapper&) = delete;
  PrivKeyWrapper& operator=(const PrivKeyWrapper&) = delete;

  EVP_PKEY* rawPtr() const;
  void releaseSSLData();

 private:
  explicit PrivKeyWrapper(EVP_PKEY* key) : ptr_(key) {}
  mutable std::mutex mu_;
  EVP_PKEY* ptr_;
};
