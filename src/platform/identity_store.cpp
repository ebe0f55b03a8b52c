#include "platform/identity_store.h"
#include "platform/private_files.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <system_error>

#include "base/secure.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"

namespace platform {

namespace {

constexpr const char* kPasswordService = "IdentityStore";

bool plainName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::vector<uint8_t> derOf(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) return {};
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// Opens a PKCS#12 blob; false when the password or the content is wrong.
bool openPkcs12(const std::vector<uint8_t>& blob, const std::string& password, IdentityRecord& out, bool withKey) {
  const unsigned char* p = blob.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(blob.size()));
  if (!p12) {
    ERR_clear_error();
    return false;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  bool ok = PKCS12_parse(p12, password.c_str(), &key, &cert, &ca) == 1 && cert;
  if (ok) {
    out.certificateDer = derOf(cert);
    for (int i = 0; i < sk_X509_num(ca); ++i) out.chainDer.push_back(derOf(sk_X509_value(ca, i)));
    if (withKey && key) {
      unsigned char* der = nullptr;
      int n = i2d_PrivateKey(key, &der);
      if (n > 0) {
        out.privateKeyDer.assign(der, der + n);
        OPENSSL_clear_free(der, n);
      }
    }
    ok = !out.certificateDer.empty();
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(ca, X509_free);
  PKCS12_free(p12);
  ERR_clear_error();
  return ok;
}

SecQuery passwordQuery(const std::string& name) {
  SecQuery q;
  q.cls = SecClass::GenericPassword;
  q.match[secattr::kService] = secBytes(kPasswordService);
  q.match[secattr::kAccount] = secBytes(name);
  return q;
}

}  // namespace

IdentityRecord::~IdentityRecord() {
  if (!privateKeyDer.empty()) base::secureWipe(privateKeyDer.data(), privateKeyDer.size());
}

IdentityStore::IdentityStore(std::filesystem::path dir, std::filesystem::path keychainDir)
    : dir_(dir.empty() ? HostPaths::library() / "Identities" : std::move(dir)), keychain_(std::move(keychainDir)) {}

SecStatus IdentityStore::importPkcs12(const std::string& name, const std::vector<uint8_t>& pkcs12,
                                      const std::string& password) {
  if (!plainName(name)) return SecStatus::Param;
  IdentityRecord probe;
  if (!openPkcs12(pkcs12, password, probe, false)) return SecStatus::AuthFailed;
  makePrivateDirectories(dir_);
  if (!writeFileAtomically(dir_ / (name + ".p12"), std::span<const uint8_t>(pkcs12.data(), pkcs12.size())).empty())
    return SecStatus::IoError;
  SecQuery q = passwordQuery(name);
  keychain_.remove(q);
  SecItem item;
  item.cls = SecClass::GenericPassword;
  item.attributes = q.match;
  item.value.assign(password.begin(), password.end());
  SecStatus st = keychain_.add(item);
  base::secureWipe(item.value.data(), item.value.size());
  return st;
}

SecStatus IdentityStore::remove(const std::string& name) {
  if (!plainName(name)) return SecStatus::Param;
  std::error_code ec;
  bool gone = std::filesystem::remove(dir_ / (name + ".p12"), ec);
  keychain_.remove(passwordQuery(name));
  return gone ? SecStatus::Success : SecStatus::ItemNotFound;
}

SecStatus IdentityStore::copyIdentities(std::vector<IdentityRecord>& out, bool withKeys) {
  out.clear();
  problems_.clear();
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
    if (entry.path().extension() == ".p12") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string name = file.stem().string();
    std::vector<SecItem> items;
    std::string password;
    if (keychain_.copyMatching(passwordQuery(name), items) == SecStatus::Success && !items.empty()) {
      password.assign(items[0].value.begin(), items[0].value.end());
      for (auto& i : items) base::secureWipe(i.value.data(), i.value.size());
    }
    auto blob = readFile(file);
    IdentityRecord rec;
    rec.name = name;
    if (blob && openPkcs12(*blob, password, rec, withKeys)) out.push_back(std::move(rec));
    else problems_.push_back(name + ": cannot be opened");
    base::secureWipe(password);
  }
  return out.empty() ? SecStatus::ItemNotFound : SecStatus::Success;
}

}  // namespace platform
