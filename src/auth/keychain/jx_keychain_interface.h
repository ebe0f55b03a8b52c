#pragma once
// The one place the application reads and writes the keychain
// (platform::SecretStore). Passwords per account, in a plain family and a
// family protected by the owner's fingerprint, and symmetric-key items per
// account (keychain_keys.h), and client identities from PKCS#12 files
// (platform::IdentityStore, where the session keystore reads them too) with
// the user principal name of each kept as the password of "UPN_<label>"; no
// fingerprint reader exists
// here, so that family's template is absent and every call on it fails
// (nothing found, nothing written). Instances are made per use and hold only
// their item templates.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/keychain/keychain_keys.h"
#include "base/secure.h"
#include "platform/identity_store.h"
#include "platform/secret_store.h"

typedef struct x509_st X509;

// The certificate information of an identity ("certId", "certName",
// "certUser", "certUpn").
struct CertificateInfo {
  std::vector<uint8_t> certId;  // the certificate's serial number as the keychain keeps it
  std::string certName;         // the label
  std::optional<std::string> certUser;  // the subject summary
  std::optional<std::string> certUpn;   // the stored user principal name
};

class JXKeychainInterface {
 public:
  // Generic-attribute markers of the two password families.
  static constexpr const char* kPasswordMarker = "com.orvane.iOS.password";
  static constexpr const char* kTouchIDPasswordMarker = "com.orvane.iOS.touch_id_flag";

  // A new instance (there is no shared one); dir as for the constructor.
  static std::unique_ptr<JXKeychainInterface> keychainInterface(const std::filesystem::path& dir = {});
  // keychainDirectory: where the SecretStore lives; empty for its default.
  explicit JXKeychainInterface(std::filesystem::path keychainDirectory = {});

  // NO, and nothing written, when the password or the account is empty.
  bool addPassword(const base::SecretString& password, const std::string& account, bool useTouchID);
  // YES only when an item was removed.
  bool deletePasswordForAccount(const std::string& account, bool useTouchID);
  // None for a missing item, a refused read or bytes that are not UTF-8.
  std::optional<base::SecretString> passwordForAccount(const std::string& account, bool requiresTouchID);

  // 16 bytes from the secure random generator; nothing is stored. Empty
  // when the generator failed. Needs no keychain: a new store's identifiers
  // made one each (its folders looked at) on every store decoded.
  static std::vector<uint8_t> createKeyForAES128();

  // Key items. A key or an account shorter than 2 stores nothing and answers
  // false; writeKey has no such rule (the feature flags keep one byte).
  bool addKey(const std::vector<uint8_t>& key, const std::string& account) {
    return auth::addKeyForAccount(store_, key, account);
  }
  bool writeKey(const std::vector<uint8_t>& key, const std::string& account) {
    return auth::writeKeyItem(store_, key, account);
  }
  std::optional<std::vector<uint8_t>> keyForAccount(const std::string& account) {
    return auth::keyForAccount(store_, account);
  }
  bool deleteKeyForAccount(const std::string& account) { return auth::deleteKeyForAccount(store_, account); }

  // Client identities. addCertificate answers 0 or the keychain's code:
  // -25293 wrong password, -26275 data that is no PKCS#12, -25299 identity
  // already stored, -50 empty label; nothing is written unless it is 0.
  int32_t addCertificate(const std::vector<uint8_t>& pkcs12, const std::string& label,
                         const base::SecretString& password);
  // Removes the identities of the label and its "UPN_<label>" item; true when
  // an identity was removed.
  bool deleteCertificateForCertLabel(const std::string& label);
  // None unless exactly one identity carries the label.
  std::optional<CertificateInfo> certInfoforCertLabel(const std::string& label);
  // One per identity, in the keychain's order; empty when there is none.
  std::vector<CertificateInfo> certificateArray();
  // The certificates (DER, leaf first, then its issuers among the file's
  // certificates) of the one identity whose serial is certId, which goes to
  // *identity. None when the look-up fails; an empty list and no identity
  // when several match.
  std::optional<std::vector<std::vector<uint8_t>>> certificateAndIdentity(platform::IdentityRecord* identity,
                                                                          const std::vector<uint8_t>& certId);
  bool certExistsWithLabel(const std::string& label);
  std::optional<std::string> getUpnFromKeychainUsingLabel(const std::string& label);
  // The user principal name of the file's certificate; false when there is
  // none or the file does not open (principalName is then empty).
  bool extractPrincipalNameFromCertData(const std::vector<uint8_t>& pkcs12, std::string* principalName,
                                        const base::SecretString& password);
  // Every identity, certificate, key and password item (the application reset).
  static void resetCredentials(const std::filesystem::path& keychainDirectory = {});

  // The text the log lines put beside a keychain result code.
  std::string errorText(int32_t code) const;

 private:
  // The template of a password family; none when the family is not available.
  const std::optional<platform::SecItem>& passwordTemplate(bool useTouchID) const;
  platform::SecQuery passwordQuery(const platform::SecItem& tmpl, const std::string& account) const;
  bool writeToKeychain(const platform::SecItem& item);
  CertificateInfo certInfo(const platform::IdentityRecord& record);

  // Made on first use: most instances (a store's password rule) never ask
  // for an identity.
  platform::IdentityStore& identities();

  std::filesystem::path keychainDirectory_;
  platform::SecretStore store_;
  std::optional<platform::IdentityStore> identities_;
  std::optional<platform::SecItem> passwordTypePrototype_;
  std::optional<platform::SecItem> passwordTouchIDTypePrototype_;
};

// The first user principal name in the certificate's subjectAltName: an
// otherName 1.3.6.1.4.1.311.20.2.3 whose value is a UTF8String, a
// PrintableString or an OCTET STRING of UTF-8 (other types are skipped).
std::optional<std::string> certificateUpn(X509* certificate);
