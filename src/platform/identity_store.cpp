#include "platform/identity_store.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "base/hex.h"
#include "base/secure.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "platform/pkcs12.h"
#include "platform/private_files.h"

namespace platform {

namespace {

constexpr const char* kPasswordService = "IdentityStore";

std::string fileStem(const std::vector<uint8_t>& certDer) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(certDer.data(), certDer.size(), md, &n, EVP_sha256(), nullptr);
  return base::toHex(md, n);
}

// Serial number and subject common name, as the keychain's attributes.
bool describeCertificate(const std::vector<uint8_t>& der, std::vector<uint8_t>& serial, std::string& subject) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, long(der.size()));
  if (!cert) return false;
  const ASN1_INTEGER* s = X509_get0_serialNumber(cert);
  serial.assign(s->data, s->data + s->length);
  char cn[256] = {0};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) subject = cn;
  X509_free(cert);
  return true;
}

SecQuery identityQuery(SecAttributes match) {
  SecQuery q;
  q.cls = SecClass::GenericPassword;
  q.match = std::move(match);
  q.match[secattr::kService] = secBytes(kPasswordService);
  q.all = true;
  return q;
}

std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

IdentityRecord::~IdentityRecord() { base::secureWipe(privateKeyDer); }

IdentityStore::IdentityStore(std::filesystem::path dir, std::filesystem::path keychainDir)
    : dir_(dir.empty() ? HostPaths::library() / "Identities" : std::move(dir)), keychain_(std::move(keychainDir)) {}

SecStatus IdentityStore::importPkcs12(const std::string& label, const std::vector<uint8_t>& pkcs12,
                                      const std::string& password) {
  if (label.empty()) return SecStatus::Param;
  Pkcs12Contents contents;
  if (SecStatus st = openPkcs12(pkcs12, password, contents); st != SecStatus::Success) return st;
  SecItem item;
  item.cls = SecClass::GenericPassword;
  std::string subject;
  std::vector<uint8_t> serial;
  if (!describeCertificate(contents.certificateDer, serial, subject)) return SecStatus::Decode;
  const std::string stem = fileStem(contents.certificateDer);
  item.attributes[secattr::kService] = secBytes(kPasswordService);
  item.attributes[secattr::kAccount] = secBytes(stem);
  item.attributes[secattr::kLabel] = secBytes(label);
  item.attributes[secattr::kSerialNumber] = serial;
  item.attributes[secattr::kSubjectSummary] = secBytes(subject);
  std::vector<uint8_t> key(32);
  if (RAND_bytes(key.data(), int(key.size())) != 1) return SecStatus::IoError;
  std::string sealPassword = base::toHex(key.data(), key.size());
  base::secureWipe(key);
  std::vector<uint8_t> sealed = sealPkcs12(contents, sealPassword);
  if (sealed.empty()) {
    base::secureWipe(sealPassword);
    return SecStatus::Decode;
  }
  item.value.assign(sealPassword.begin(), sealPassword.end());
  base::secureWipe(sealPassword);
  // The keychain item claims the certificate first (a duplicate writes nothing).
  SecStatus st = keychain_.add(item);
  base::secureWipe(item.value);
  if (st != SecStatus::Success) return st;
  makePrivateDirectories(dir_);
  if (!writeFileAtomically(dir_ / (stem + ".p12"), std::span<const uint8_t>(sealed.data(), sealed.size())).empty()) {
    keychain_.remove(identityQuery({{secattr::kAccount, secBytes(stem)}}));
    return SecStatus::IoError;
  }
  return SecStatus::Success;
}

SecStatus IdentityStore::remove(const std::string& label) {
  SecQuery q = identityQuery({{secattr::kLabel, secBytes(label)}});
  std::vector<SecItem> items;
  if (SecStatus st = keychain_.copyMatching(q, items); st != SecStatus::Success) return st;
  for (auto& it : items) {
    base::secureWipe(it.value);
    std::error_code ec;
    std::filesystem::remove(dir_ / (text(it.attributes[secattr::kAccount]) + ".p12"), ec);
  }
  return keychain_.remove(q);
}

SecStatus IdentityStore::removeAll() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
    if (entry.path().extension() == ".p12") std::filesystem::remove(entry.path(), ec);
  SecStatus st = keychain_.remove(identityQuery({}));
  return st == SecStatus::ItemNotFound ? SecStatus::Success : st;
}

SecStatus IdentityStore::copyIdentities(std::vector<IdentityRecord>& out, bool withKeys) {
  return copyMatching({}, out, withKeys, true);
}

SecStatus IdentityStore::copyIdentitiesWithLabel(const std::string& label, std::vector<IdentityRecord>& out,
                                                 bool withKeys) {
  return copyMatching({{secattr::kLabel, secBytes(label)}}, out, withKeys, false);
}

SecStatus IdentityStore::copyIdentitiesWithSerial(const std::vector<uint8_t>& serial,
                                                  std::vector<IdentityRecord>& out, bool withKeys) {
  return copyMatching({{secattr::kSerialNumber, serial}}, out, withKeys, false);
}

SecStatus IdentityStore::copyMatching(SecAttributes match, std::vector<IdentityRecord>& out, bool withKeys,
                                      bool orphans) {
  out.clear();
  problems_.clear();
  std::vector<SecItem> items;
  SecStatus st = keychain_.copyMatching(identityQuery(std::move(match)), items);
  if (st != SecStatus::Success && st != SecStatus::ItemNotFound) return st;
  std::set<std::string> listed;
  for (auto& item : items) {
    std::string stem = text(item.attributes[secattr::kAccount]);
    listed.insert(stem + ".p12");
    std::string password = text(item.value);
    base::secureWipe(item.value);
    auto blob = readFile(dir_ / (stem + ".p12"));
    Pkcs12Contents contents;
    IdentityRecord rec;
    rec.name = text(item.attributes[secattr::kLabel]);
    if (blob && openPkcs12(*blob, password, contents, withKeys) == SecStatus::Success) {
      rec.serialNumber = item.attributes[secattr::kSerialNumber];
      rec.subjectSummary = text(item.attributes[secattr::kSubjectSummary]);
      rec.certificateDer = std::move(contents.certificateDer);
      rec.privateKeyDer = std::move(contents.privateKeyDer);
      rec.chainDer = std::move(contents.chainDer);
      out.push_back(std::move(rec));
    } else {
      problems_.push_back(rec.name + ": cannot be opened");
    }
    base::secureWipe(password);
  }
  if (orphans) {
    // Files without their keychain item cannot be opened any more.
    std::error_code ec;
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
      if (entry.path().extension() == ".p12" && !listed.count(entry.path().filename().string()))
        stray.push_back(entry.path().filename().string());
    std::sort(stray.begin(), stray.end());
    for (auto& s : stray) problems_.push_back(s + ": has no keychain item, cannot be opened");
  }
  return out.empty() ? SecStatus::ItemNotFound : SecStatus::Success;
}

}  // namespace platform
