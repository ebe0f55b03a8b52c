#pragma once
// What the stack puts into a request's TLS context: the card's certificate
// and private key (holders with references of their own), or none.

#include <memory>

#include "smartcard/card/x509_wrapper.h"

struct DivaRequestAttributes {
  std::shared_ptr<X509Wrapper> certificate;
  std::shared_ptr<PrivKeyWrapper> privateKey;
  bool hasIdentity() const { return certificate && privateKey && certificate->rawPtr() && privateKey->rawPtr(); }
};
