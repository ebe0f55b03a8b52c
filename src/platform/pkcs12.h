#pragma once
// PKCS#12 files through OpenSSL 3 in a library context of its own that has
// the "legacy" provider beside the default one, so files sealed with RC2 or
// 3DES open without changing the algorithms the rest of the process sees.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace platform {

struct Pkcs12Contents {
  std::vector<uint8_t> certificateDer;          // the certificate of the private key
  std::vector<uint8_t> privateKeyDer;           // PKCS#8; wiped when the contents go
  std::vector<std::vector<uint8_t>> chainDer;   // the other certificates, in file order
  Pkcs12Contents() = default;
  Pkcs12Contents(const Pkcs12Contents&) = default;
  Pkcs12Contents& operator=(const Pkcs12Contents&) = default;
  Pkcs12Contents(Pkcs12Contents&&) = default;
  Pkcs12Contents& operator=(Pkcs12Contents&&) = default;
  ~Pkcs12Contents();
};

// Opens DER PKCS#12 data. Success; Decode when it is no PKCS#12 or holds no
// private key with its certificate; AuthFailed when the password is wrong.
// why (if given) gets OpenSSL's reasons of a failure.
SecStatus openPkcs12(std::span<const uint8_t> der, const std::string& password, Pkcs12Contents& out,
                     bool withKey = true, std::vector<std::string>* why = nullptr);

// A new PKCS#12 of the contents (AES-256-CBC under PBKDF2, SHA-256 MAC)
// sealed with password; empty when OpenSSL failed.
std::vector<uint8_t> sealPkcs12(const Pkcs12Contents& contents, const std::string& password);

}  // namespace platform
