#include "smartcard/card/x509_wrapper.h"

std::shared_ptr<X509Wrapper> X509Wrapper::initWithOpenSSLPtr(X509* cert) {
  if (cert && X509_up_ref(cert) != 1) cert = nullptr;
  return std::shared_ptr<X509Wrapper>(new X509Wrapper(cert));
}

X509Wrapper::~X509Wrapper() { X509_free(ptr_); }

X509* X509Wrapper::rawPtr() const {
  std::lock_guard lk(mu_);
  return ptr_;
}

void X509Wrapper::releaseSSLData() {
  std::lock_guard lk(mu_);
  X509_free(ptr_);
  ptr_ = nullptr;
}

std::shared_ptr<PrivKeyWrapper> PrivKeyWrapper::initWithOpenSSLPtr(EVP_PKEY* key) {
  if (key && EVP_PKEY_up_ref(key) != 1) key = nullptr;
  return std::shared_ptr<PrivKeyWrapper>(new PrivKeyWrapper(key));
}

PrivKeyWrapper::~PrivKeyWrapper() { EVP_PKEY_free(ptr_); }

EVP_PKEY* PrivKeyWrapper::rawPtr() const {
  std::lock_guard lk(mu_);
  return ptr_;
}

void PrivKeyWrapper::releaseSSLData() {
  std::lock_guard lk(mu_);
  EVP_PKEY_free(ptr_);
  ptr_ = nullptr;
}
